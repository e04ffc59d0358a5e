#pragma once

#include <algorithm>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/record.h"

namespace kestrane::base {

// The top-level arguments of one call (a JSON object keyed by camelCase argument name). Every refusal is the
// shell's plain-text argument error, naming the key and the command and carrying the reader's message:
//   invalid args `<key>` for command `<command>`: <message>
// where a missing required key has the message "command <command> missing required key <key>" and a key given twice
// "duplicate field `<key>`". Keys the command does not read are ignored; arguments that are no JSON object count as
// an empty object.
//
// Two departures serve the window's own facility commands, which keep rules of their own: a reading may let the
// first of a repeated key count (RepeatedKeys::FirstCounts), and a type with
// `static std::expected<T, std::string> from_absent()` decides itself what a missing key means (a value, or its own
// refusal text in place of the missing-key message).
enum class RepeatedKeys { Refused, FirstCounts };

template <class T>
concept ReadsAbsence = requires {
  { T::from_absent() } -> std::same_as<std::expected<T, std::string>>;
};

class CommandArguments {
 public:
  CommandArguments(std::string_view command, const Json& args, RepeatedKeys repeated = RepeatedKeys::Refused)
      : command_(command), args_(&args), repeated_(repeated) {}
  // Reads the arguments of a call that owns them and reads each once: their texts are taken over, not copied (a
  // text sent by the page may be hundreds of megabytes). A key taken once cannot be read again.
  CommandArguments(std::string_view command, Json& args, RepeatedKeys repeated = RepeatedKeys::Refused)
      : command_(command), args_(&args), owned_(&args), repeated_(repeated) {}

  // A required argument; an std::optional<T> target makes it optional (absent or null gives none).
  template <JsonReadable T>
  std::expected<T, std::string> get(std::string_view key) {
    const Json* value = nullptr;
    if (args_->is_object()) {
      // The parse keeps a repeated key as a second member, so a repeat is seen here.
      for (auto it = args_->begin(); it != args_->end(); ++it) {
        if (it.key() != key) continue;
        if (value != nullptr) return std::unexpected(argument_error(key, duplicate_field_message(key)));
        value = &*it;
        if (repeated_ == RepeatedKeys::FirstCounts) break;
      }
    }
    if (value == nullptr) {
      if constexpr (is_optional<T>::value) {
        return T();
      } else if constexpr (ReadsAbsence<T>) {
        auto absent = T::from_absent();
        if (!absent) return std::unexpected(argument_error(key, absent.error()));
        return absent;
      } else {
        return std::unexpected(argument_error(key, fmt::format("command {} missing required key {}", command_, key)));
      }
    }
    std::expected<T, std::string> read;
    if (owned_ != nullptr) {
      if (std::find(taken_.begin(), taken_.end(), key) != taken_.end()) {
        return std::unexpected(argument_error(key, "read twice"));  // a fault of the command's reading
      }
      taken_.emplace_back(key);
      read = take_json<T>(const_cast<Json&>(*value));  // `value` points into *owned_
    } else {
      read = JsonRead<T>::read(*value);
    }
    if (!read) return std::unexpected(argument_error(key, read.error()));
    return read;
  }

  std::string_view command() const { return command_; }

 private:
  std::string argument_error(std::string_view key, std::string_view message) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
  }

  std::string_view command_;
  const Json* args_;
  Json* owned_ = nullptr;  // set when the texts may be taken over
  RepeatedKeys repeated_;
  std::vector<std::string> taken_;  // the keys taken so far
};

// The arguments of a call as one record: the members of the record's table are read as top-level keys, one by one
// in declared order, each as `CommandArguments::get` reads it, and the first refusal is the answer. A member is
// required unless it is a std::optional; the table's other options (unknown keys, the sequence form, the check
// order) are the top level's own here and are not consulted.
template <TabledRecord Args>
std::expected<Args, std::string> read_arguments(CommandArguments& arguments) {
  Args out{};
  std::string refusal;
  const bool read = std::apply(
      [&](const auto&... fields) {
        return ([&](const auto& f) {
          using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
          auto value = arguments.get<Member>(f.key);
          if (!value) {
            refusal = std::move(value.error());
            return false;
          }
          out.*(f.member) = std::move(*value);
          return true;
        }(fields) &&
                ...);
      },
      RecordTable<Args>::table.fields);
  if (!read) return std::unexpected(std::move(refusal));
  return out;
}

}  // namespace kestrane::base
