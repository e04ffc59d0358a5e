#pragma once

// Records described once: every input record of the command interface is read, and every answer record written,
// through a table declared next to the record. Every command family (accounts, profiles, captures, batch,
// inspection, settings, PLC and any later one) declares its records here and writes no reader or writer by hand.
//
// An input record is a table of its type name (as the reader's messages quote it, after "struct ") and its members,
// each a key, a member pointer and, through the member's C++ type, its kind: text (std::string), boolean, f64,
// u8/u16/u32/u64/i8/i16/i32/i64, std::optional<T> (null reads as none), std::vector<T> (a list) or another record
// with a table (nested). For example:
//
//   template <>
//   struct RecordTable<LoginUserInput> {
//     static constexpr auto table = record<LoginUserInput>("LoginUserInput",
//         field("username", &LoginUserInput::username), field("password", &LoginUserInput::password));
//   };
//
// after which JsonRead<LoginUserInput> (and so CommandArguments::get, lists and nested records) reads it.
//
// The reading rules, and the texts they give byte for byte:
//   - A JSON object: its members are walked in input order. A key that names no member is skipped, or refused with
//     "unknown field `k`, expected one of `a`, `b`" (see unknown_field_message) when the table says so. A member
//     given twice is refused with "duplicate field `k`". Each value must have its member's kind (see
//     json_reader.h for "invalid type: ..." and "invalid value: ..."), so a wrong kind is reported before a missing
//     member. After the last key, the first required member in declared order that did not appear is reported as
//     "missing field `k`". A std::optional member that did not appear is none; a member marked `defaulted()` that
//     did not appear keeps the value the record's default constructor gives it.
//   - A JSON array (the sequence form, when the table accepts it; also the bytes or compact list that the call parse
//     keeps a long array as, base/compact_list.h): the values are the members in declared order, read one by one. When
//     the array ends before a member that is not `defaulted()`, it is refused with "invalid length N, expected struct X
//     with M elements" (N the array's length, M the number of members); only trailing `defaulted()` members may be left
//     out, so an optional member is present in an array (null for none). After the members, a longer array is refused
//     with "invalid length N, expected fewer elements in array".
//   - Any other JSON value: "invalid type: <value>, expected struct X".
// A record inside a list or another record reports its own problem only; the message does not say where it sits.
//
// A table may instead ask for members in declared order (`CheckOrder::Declared`): each member in turn is looked up
// and is missing, repeated or read, then unknown keys are checked. Use it only for a record whose own rules say so.
//
// An answer record is a table of keys and member pointers in the key order the answer gives (see `answer` below).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json_reader.h"

namespace kestrane::base {

// Whether a member may be left out.
enum class Presence {
  Required,   // must appear; for a std::optional member: may be left out of an object, not out of an array
  Defaulted,  // may be left out of an object and, when it trails, out of an array; keeps its default value
};

enum class UnknownKeys { Skip, Refuse };
enum class SequenceForm { Accepted, Refused };
enum class CheckOrder { Input, Declared };

struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::Skip;
  SequenceForm sequence_form = SequenceForm::Accepted;
  CheckOrder order = CheckOrder::Input;
};

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;

  std::string_view key;
  Member Record::*member;
  Presence presence = Presence::Required;

  // The member may be left out (see Presence::Defaulted).
  constexpr Field defaulted() const {
    Field copy = *this;
    copy.presence = Presence::Defaulted;
    return copy;
  }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member, Presence::Required};
}

template <class Record, class... Fields>
struct RecordSpec {
  std::string_view name;
  std::tuple<Fields...> fields;
  RecordOptions options;

  static constexpr std::size_t kSize = sizeof...(Fields);
  static_assert(kSize <= 64, "a record table holds at most 64 members");

  constexpr RecordSpec with_unknown_keys(UnknownKeys value) const {
    RecordSpec copy = *this;
    copy.options.unknown_keys = value;
    return copy;
  }
  constexpr RecordSpec with_sequence_form(SequenceForm value) const {
    RecordSpec copy = *this;
    copy.options.sequence_form = value;
    return copy;
  }
  constexpr RecordSpec with_order(CheckOrder value) const {
    RecordSpec copy = *this;
    copy.options.order = value;
    return copy;
  }

  // The keys in declared order, for the unknown-field message.
  constexpr std::array<std::string_view, kSize> keys() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, kSize>{f.key...}; }, fields);
  }
};

template <class Record, class... Fields>
requires(std::is_same_v<Record, typename Fields::record_type>&&...) constexpr RecordSpec<Record, Fields...> record(
    std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...), {}};
}

// Specialize with `static constexpr auto table = record<T>(...)` to make T readable by JsonRead.
template <class T>
struct RecordTable;

// A record may instead declare its table itself, as `static constexpr auto record_table()` (a function, so that the
// table can name the members of the record it is declared in); the command argument records do so.
template <class T>
requires requires {
  T::record_table();
}
struct RecordTable<T> {
  static constexpr auto table = T::record_table();
};

template <class T>
concept TabledRecord = requires {
  RecordTable<T>::table;
};

namespace detail {

// `JsonT` is `const Json` (the value is copied from) or `Json` (its texts are taken over, see take_json).
template <class JsonT>
concept JsonValueRef = std::is_same_v<std::remove_const_t<JsonT>, Json>;

template <class Member, class Record, JsonValueRef JsonT>
std::expected<void, std::string> read_member(Record& out, Member Record::*member, JsonT& value) {
  std::expected<Member, std::string> read;
  if constexpr (std::is_const_v<JsonT>) {
    read = JsonRead<Member>::read(value);
  } else {
    read = take_json<Member>(value);
  }
  if (!read) return std::unexpected(std::move(read.error()));
  out.*member = std::move(*read);
  return {};
}

// Reads `value` into the member at index I.
template <std::size_t I, class Spec, class Record, JsonValueRef JsonT>
std::expected<void, std::string> read_at(const Spec& spec, Record& out, JsonT& value) {
  return read_member(out, std::get<I>(spec.fields).member, value);
}

// One reading function per member, indexed by the member's place in the table.
template <class Record, class Spec, JsonValueRef JsonT, std::size_t... I>
constexpr auto member_readers(std::index_sequence<I...>) {
  using Reader = std::expected<void, std::string> (*)(const Spec&, Record&, JsonT&);
  return std::array<Reader, sizeof...(I)>{&read_at<I, Spec, Record, JsonT>...};
}

// The index of the member named `key` in `keys`, or the number of members when none is.
template <std::size_t N>
std::size_t find_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return i;
  }
  return keys.size();
}

template <class Spec>
std::string unknown_field(const Spec& spec, std::string_view key) {
  const auto keys = spec.keys();
  return unknown_field_message(key, keys.data(), keys.size());
}

// The first required member in declared order whose bit is not in `seen`.
template <class Spec, std::size_t... I>
std::expected<void, std::string> check_missing(const Spec& spec, std::uint64_t seen, std::index_sequence<I...>) {
  std::expected<void, std::string> result;
  const auto check = [&](std::size_t index, const auto& field, bool optional_member) {
    if (((seen >> index) & 1U) != 0 || field.presence != Presence::Required || optional_member) return false;
    result = std::unexpected(missing_field_message(field.key));
    return true;
  };
  static_cast<void>((check(I, std::get<I>(spec.fields),
                           is_optional<typename std::tuple_element_t<I, decltype(spec.fields)>::member_type>::value) ||
                     ...));
  return result;
}

template <class Record, class Spec, JsonValueRef JsonT>
std::expected<Record, std::string> read_object_in_input_order(const Spec& spec, JsonT& json) {
  constexpr auto indices = std::make_index_sequence<Spec::kSize>();
  static constexpr auto kReaders = member_readers<Record, Spec, JsonT>(indices);
  Record out{};
  std::uint64_t seen = 0;
  const auto keys = spec.keys();
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    const std::size_t index = find_key(keys, key);
    if (index == Spec::kSize) {
      if (spec.options.unknown_keys == UnknownKeys::Refuse) return std::unexpected(unknown_field(spec, key));
      continue;
    }
    if ((seen >> index) & 1U) return std::unexpected(duplicate_field_message(key));
    seen |= std::uint64_t{1} << index;
    if (auto read = kReaders[index](spec, out, *it); !read) return std::unexpected(std::move(read.error()));
  }
  if (auto missing = check_missing(spec, seen, indices); !missing) return std::unexpected(std::move(missing.error()));
  return out;
}

template <class Record, class Spec, JsonValueRef JsonT>
std::expected<Record, std::string> read_object_in_declared_order(const Spec& spec, JsonT& json) {
  Record out{};
  std::expected<void, std::string> result;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           std::size_t count = 0;
           JsonT* value = nullptr;
           for (auto it = json.begin(); it != json.end(); ++it) {
             if (it.key() != f.key) continue;
             if (++count == 1) value = &*it;
           }
           using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
           if (value == nullptr) {
             if (f.presence == Presence::Defaulted || is_optional<Member>::value) return true;
             result = std::unexpected(missing_field_message(f.key));
             return false;
           }
           if (count > 1) {
             result = std::unexpected(duplicate_field_message(f.key));
             return false;
           }
           result = read_member(out, f.member, *value);
           return result.has_value();
         }()) &&
         ...);
      },
      spec.fields);
  if (!result) return std::unexpected(std::move(result.error()));
  if (spec.options.unknown_keys == UnknownKeys::Refuse) {
    const auto keys = spec.keys();
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (find_key(keys, it.key()) == Spec::kSize) return std::unexpected(unknown_field(spec, it.key()));
    }
  }
  return out;
}

// `json` is an array, bytes or a compact list (base/compact_list.h), read item by item in each case.
template <class Record, class Spec, JsonValueRef JsonT>
std::expected<Record, std::string> read_sequence(const Spec& spec, JsonT& json, std::size_t length) {
  Record out{};
  SequenceItems<JsonT> items(json);
  std::expected<void, std::string> result;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           const std::size_t at = index++;
           if (at >= length) {
             if (f.presence == Presence::Defaulted) return true;
             result = std::unexpected(too_short_message(length, spec.name, Spec::kSize));
             return false;
           }
           result = read_member(out, f.member, *items.next());
           return result.has_value();
         }()) &&
         ...);
      },
      spec.fields);
  if (!result) return std::unexpected(std::move(result.error()));
  if (length > Spec::kSize) return std::unexpected(too_long_message(length));
  return out;
}

}  // namespace detail

// Reads `json` as the record the table describes (see the rules at the top of this file). A non-const `json` has
// its texts taken over instead of copied (see take_json).
template <class Record, class... Fields, detail::JsonValueRef JsonT>
std::expected<Record, std::string> read_record(const RecordSpec<Record, Fields...>& spec, JsonT& json) {
  if (json.is_object()) {
    if (spec.options.order == CheckOrder::Declared) return detail::read_object_in_declared_order<Record>(spec, json);
    return detail::read_object_in_input_order<Record>(spec, json);
  }
  if (spec.options.sequence_form == SequenceForm::Accepted) {
    if (const auto length = sequence_length(json)) return detail::read_sequence<Record>(spec, json, *length);
  }
  return std::unexpected(invalid_type_message(json, expected_struct(spec.name)));
}

template <TabledRecord T>
struct JsonRead<T> {
  static std::expected<T, std::string> read(const Json& json) { return read_record(RecordTable<T>::table, json); }
  static std::expected<T, std::string> take(Json& json) { return read_record(RecordTable<T>::table, json); }
};

// ---- Answers ----------------------------------------------------------------------------------------------------
//
// An answer record is a table of (key, member) in the key order of the answer. A member is written as its JSON
// value: texts as strings, integers as integers, reals as JSON numbers, std::optional as the value or null, lists
// as arrays, a record with an answer table as a nested object, and any other type through a `to_json` given with
// the member (`out(key, &T::member, convert)`).
//
// Reals: an answer built as a JSON value carries the double itself, and the doors write it in its shortest round-
// trip form with ".0" kept on whole values. `write_answer_text` writes the text directly and lets a member choose
// its number form: NumberForm::Shortest (core::json_float_text: "12", "1e+16", null when not finite) or
// NumberForm::JsonNumberText (core::json_number_text: "12.0", "0.00001", null when not finite).

enum class NumberForm { Shortest, JsonNumberText };

template <class Record, class Member, class Convert>
struct OutField {
  using record_type = Record;
  std::string_view key;
  Member Record::*member;
  Convert convert;
  NumberForm number_form = NumberForm::JsonNumberText;

  constexpr OutField with_number_form(NumberForm form) const {
    OutField copy = *this;
    copy.number_form = form;
    return copy;
  }
};

// The member as it is.
struct AsIs {};

template <class Record, class Member>
constexpr OutField<Record, Member, AsIs> out(std::string_view key, Member Record::*member) {
  return {key, member, AsIs{}};
}
// The member through `convert(const Member&) -> Json`.
template <class Record, class Member, class Convert>
constexpr OutField<Record, Member, Convert> out(std::string_view key, Member Record::*member, Convert convert) {
  return {key, member, convert};
}

template <class Record, class... Fields>
struct AnswerSpec {
  std::tuple<Fields...> fields;
};

template <class Record, class... Fields>
requires(std::is_same_v<Record, typename Fields::record_type>&&...) constexpr AnswerSpec<Record, Fields...> answer(
    Fields... fields) {
  return {std::tuple<Fields...>(fields...)};
}

// Specialize with `static constexpr auto table = answer<T>(...)` to make T writable as a nested answer.
template <class T>
struct AnswerTable;

template <class T>
concept TabledAnswer = requires {
  AnswerTable<T>::table;
};

template <class Record, class... Fields>
Json write_answer(const AnswerSpec<Record, Fields...>& spec, const Record& value);

namespace detail {

template <class T>
Json answer_value(const T& value) {
  if constexpr (TabledAnswer<T>) {
    return write_answer(AnswerTable<T>::table, value);
  } else if constexpr (is_optional<T>::value) {
    return value ? answer_value(*value) : Json(nullptr);
  } else if constexpr (requires { value.begin(); } && !std::is_convertible_v<T, std::string_view>) {
    Json array = Json::array();
    for (const auto& item : value) array.push_back(answer_value(item));
    return array;
  } else {
    return Json(value);
  }
}

template <class Field, class Record>
Json field_value(const Field& f, const Record& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.convert)>, AsIs>) {
    return answer_value(value.*(f.member));
  } else {
    return Json(f.convert(value.*(f.member)));
  }
}

void append_answer_text(std::string& out, const Json& value, NumberForm form);

}  // namespace detail

// The answer as a JSON object with the table's keys in the table's order.
template <class Record, class... Fields>
Json write_answer(const AnswerSpec<Record, Fields...>& spec, const Record& value) {
  Json object = Json::object();
  // The object keeps its members in one vector: grown once here instead of copying every key at each doubling.
  object.get_ref<Json::object_t&>().reserve(sizeof...(Fields));
  std::apply([&](const auto&... f) { (object.emplace(std::string(f.key), detail::field_value(f, value)), ...); },
             spec.fields);
  return object;
}

// The answer as compact JSON text (no blanks), each real member in its number form.
template <class Record, class... Fields>
std::string write_answer_text(const AnswerSpec<Record, Fields...>& spec, const Record& value) {
  std::string text = "{";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        ((text += first ? "" : ",", first = false,
          detail::append_answer_text(text, Json(std::string(f.key)), NumberForm::Shortest), text += ':',
          detail::append_answer_text(text, detail::field_value(f, value), f.number_form)),
         ...);
      },
      spec.fields);
  text += '}';
  return text;
}

}  // namespace kestrane::base
