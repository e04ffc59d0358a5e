#include "read_api/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "base/os_error.h"
#include "core/ipv4_socket_address.h"
#include "core/json_writer.h"
#include "core/torque_unit.h"
#include "core/utf8.h"

namespace kestrane::read_api {

namespace {

using base::Json;

// Where a fault lies: 1-based line and column (bytes) of the byte concerned.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

std::string at(std::string_view what, TextPosition position) {
  return fmt::format("{} at line {} column {}", what, position.line, position.column);
}

// Arrays and objects nested deeper than this are refused; the settings are one level deep.
constexpr std::size_t kMaxDepth = 64;

// Where each member of the outermost value ends, so that a fault that the record reader finds in a member can be
// placed at it.
struct MemberPlaces {
  std::vector<TextPosition> key_ends;    // objects only
  std::vector<TextPosition> value_ends;  // objects and arrays
};

// A strict JSON reader that keeps what the record reader needs: a key given twice stays in the object (in input
// order), and every fault has a line and a column.
class SettingsTextReader {
 public:
  explicit SettingsTextReader(std::string_view text) : text_(text) {}

  std::expected<Json, std::string> read_document() {
    skip_white_space();
    auto value = read_value(0, &places_);
    if (!value) return value;
    skip_white_space();
    if (at_ < text_.size()) return std::unexpected(at("trailing characters", here()));
    return value;
  }

  const MemberPlaces& places() const { return places_; }
  TextPosition end_of_document() const { return end_of_value_; }

 private:
  TextPosition here() const { return position_of(at_); }

  // The position of byte `index`; the end of the text lies one column after its last byte.
  TextPosition position_of(std::size_t index) const {
    TextPosition position;
    for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++position.line;
        position.column = 1;
      } else {
        ++position.column;
      }
    }
    return position;
  }

  // The position of the last byte read.
  TextPosition last_read() const { return position_of(at_ == 0 ? 0 : at_ - 1); }

  void skip_white_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }

  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(
        at(at_ >= text_.size() ? fmt::format("end of file while parsing {}", what) : fmt::format("expected {}", what),
           here()));
  }

  std::expected<Json, std::string> read_value(std::size_t depth, MemberPlaces* places) {
    if (at_ >= text_.size()) return fail("a value");
    const char c = text_[at_];
    std::expected<Json, std::string> value;
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return std::unexpected(at("nesting too deep", here()));
      value = c == '{' ? read_object(depth, places) : read_array(depth, places);
    } else if (c == '"') {
      auto text = read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      value = Json(std::move(*text));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value = read_number();
    } else if (text_.substr(at_, 4) == "true") {
      at_ += 4;
      value = Json(true);
    } else if (text_.substr(at_, 5) == "false") {
      at_ += 5;
      value = Json(false);
    } else if (text_.substr(at_, 4) == "null") {
      at_ += 4;
      value = Json(nullptr);
    } else {
      return fail("a value");
    }
    if (value && depth == 0) end_of_value_ = last_read();
    return value;
  }

  std::expected<Json, std::string> read_object(std::size_t depth, MemberPlaces* places) {
    ++at_;  // "{"
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    skip_white_space();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return object;
    }
    while (true) {
      skip_white_space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a string key");
      auto key = read_string();
      if (!key) return std::unexpected(std::move(key.error()));
      if (places != nullptr) places->key_ends.push_back(last_read());
      skip_white_space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("`:`");
      ++at_;
      skip_white_space();
      auto value = read_value(depth + 1, nullptr);
      if (!value) return value;
      if (places != nullptr) places->value_ends.push_back(last_read());
      // Kept even when the key came before: the record reader refuses the repeat.
      members.Json::object_t::Container::emplace_back(std::move(*key), std::move(*value));
      skip_white_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return object;
      }
      return fail("`,` or `}`");
    }
  }

  std::expected<Json, std::string> read_array(std::size_t depth, MemberPlaces* places) {
    ++at_;  // "["
    Json array = Json::array();
    skip_white_space();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return array;
    }
    while (true) {
      skip_white_space();
      auto value = read_value(depth + 1, nullptr);
      if (!value) return value;
      if (places != nullptr) places->value_ends.push_back(last_read());
      array.push_back(std::move(*value));
      skip_white_space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return array;
      }
      return fail("`,` or `]`");
    }
  }

  std::optional<std::uint32_t> read_hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return code;
  }

  std::expected<std::string, std::string> read_string() {
    const std::size_t start = at_;
    ++at_;  // the opening quotation mark
    std::string out;
    while (true) {
      if (at_ >= text_.size()) return fail("a string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        break;
      }
      if (c < 0x20) return std::unexpected(at("control character in a string", here()));
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return fail("an escape");
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::optional<std::uint32_t> code = read_hex4();
          if (!code) return std::unexpected(at("invalid escape", last_read()));
          if (*code >= 0xDC00 && *code <= 0xDFFF) return std::unexpected(at("lone surrogate", last_read()));
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (text_.substr(at_, 2) != "\\u") return std::unexpected(at("lone surrogate", last_read()));
            at_ += 2;
            const std::optional<std::uint32_t> low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::unexpected(at("lone surrogate", last_read()));
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          core::append_utf8(*code, out);
          break;
        }
        default:
          return std::unexpected(at("invalid escape", last_read()));
      }
    }
    if (core::first_invalid_utf8(out).has_value()) {
      return std::unexpected(at("invalid UTF-8 in a string", position_of(start)));
    }
    return out;
  }

  std::expected<Json, std::string> read_number() {
    const std::size_t start = at_;
    const auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    if (!digit()) return std::unexpected(at("invalid number", here()));
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (digit()) ++at_;
    }
    bool integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      integral = false;
      ++at_;
      if (!digit()) return std::unexpected(at("invalid number", here()));
      while (digit()) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integral = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digit()) return std::unexpected(at("invalid number", here()));
      while (digit()) ++at_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
      }
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) {
      return std::unexpected(at("number out of range", last_read()));
    }
    return Json(value);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  MemberPlaces places_;
  TextPosition end_of_value_;
};

// The first `count` members of the outermost object or array.
Json leading_members(const Json& value, std::size_t count) {
  if (value.is_array()) {
    Json prefix = Json::array();
    for (std::size_t i = 0; i < count; ++i) prefix.push_back(value[i]);
    return prefix;
  }
  Json prefix = Json::object();
  auto& members = prefix.get_ref<Json::object_t&>();
  const auto& all = value.get_ref<const Json::object_t&>();
  auto member = all.begin();
  for (std::size_t i = 0; i < count && member != all.end(); ++i, ++member) {
    members.Json::object_t::Container::emplace_back(member->first, member->second);
  }
  return prefix;
}

// Where the record reader's fault `message` lies: at the first member whose reading gives it, or, for a member
// missing or a length that does not fit, at the end of the value.
TextPosition fault_position(const Json& value, const std::string& message, const MemberPlaces& places,
                            TextPosition end) {
  if (message.starts_with("missing field") || message.starts_with("invalid length")) return end;
  if (!value.is_object() && !value.is_array()) return end;
  const auto& table = base::RecordTable<ReadApiSettings>::table;
  for (std::size_t count = 1; count <= places.value_ends.size(); ++count) {
    const Json prefix = leading_members(value, count);
    const auto read = base::read_record(table, prefix);
    if (read || read.error() != message) continue;
    const bool names_key = message.starts_with("unknown field") || message.starts_with("duplicate field");
    if (names_key && count <= places.key_ends.size()) return places.key_ends[count - 1];
    return places.value_ends[count - 1];
  }
  return end;
}

std::atomic<std::uint64_t> save_counter{0};

// Writes all of `data`, repeating interrupted and short writes; the error number of a failure.
std::optional<int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

ReadApiError not_saved(int code, const std::filesystem::path& temporary) {
  ReadApiError error{ReadApiErrorKind::SettingsNotSaved, base::os_error_text(code)};
  if (::unlink(temporary.c_str()) != 0) {
    error.kind = ReadApiErrorKind::SettingsCleanup;
    error.cleanup = base::os_error_text(errno);
  }
  return error;
}

}  // namespace

ReadApiSettings default_read_api_settings() {
  return ReadApiSettings{};
}

bool is_loopback_or_private(const std::array<std::uint8_t, 4>& octets) {
  const std::uint8_t first = octets[0];
  const std::uint8_t second = octets[1];
  return first == 127 || first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

std::expected<std::array<std::uint8_t, 4>, ReadApiError> check_read_api_bind_address(std::string_view bind_ip) {
  const std::optional<std::array<std::uint8_t, 4>> address = core::parse_ipv4_address(bind_ip);
  if (!address.has_value() || !is_loopback_or_private(*address)) {
    return std::unexpected(ReadApiError{ReadApiErrorKind::BindAddress});
  }
  return *address;
}

std::expected<ReadApiSettings, ReadApiError> validate_read_api_settings(ReadApiSettings settings) {
  const auto address = check_read_api_bind_address(settings.bind_ip);
  if (!address) return std::unexpected(address.error());
  if (settings.port == 0) return std::unexpected(ReadApiError{ReadApiErrorKind::PortZero});
  settings.bind_ip = fmt::format("{}.{}.{}.{}", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
  const std::optional<std::string_view> unit = core::canonical_torque_unit(settings.unit);
  if (!unit.has_value()) return std::unexpected(ReadApiError{ReadApiErrorKind::UnsupportedUnit});
  settings.unit = std::string(*unit);
  return settings;
}

std::expected<ReadApiSettings, std::string> parse_read_api_settings(std::string_view text) {
  SettingsTextReader reader(text);
  auto value = reader.read_document();
  if (!value) return std::unexpected(std::move(value.error()));
  const Json& json = *value;
  auto settings = base::read_record(base::RecordTable<ReadApiSettings>::table, json);
  if (settings) return std::move(*settings);
  return std::unexpected(
      at(settings.error(), fault_position(json, settings.error(), reader.places(), reader.end_of_document())));
}

std::string read_api_settings_file_text(const ReadApiSettings& settings) {
  return fmt::format("{{\n  \"enabled\": {},\n  \"bindIp\": {},\n  \"port\": {},\n  \"unit\": {}\n}}",
                     settings.enabled ? "true" : "false", core::write_json(Json(settings.bind_ip)), settings.port,
                     core::write_json(Json(settings.unit)));
}

std::expected<ReadApiSettings, ReadApiError> load_read_api_settings_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return default_read_api_settings();
    return std::unexpected(ReadApiError{ReadApiErrorKind::SettingsUnreadable, base::os_error_text(errno)});
  }
  std::string bytes(kReadApiSettingsMaxBytes + 1, '\0');
  std::size_t filled = 0;
  std::optional<int> failure;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (failure)
    return std::unexpected(ReadApiError{ReadApiErrorKind::SettingsUnreadable, base::os_error_text(*failure)});
  if (filled > kReadApiSettingsMaxBytes) return std::unexpected(ReadApiError{ReadApiErrorKind::SettingsTooLarge});
  bytes.resize(filled);
  auto settings = parse_read_api_settings(bytes);
  if (!settings) return std::unexpected(ReadApiError{ReadApiErrorKind::SettingsInvalid, std::move(settings.error())});
  return std::move(*settings);
}

std::filesystem::path read_api_settings_temporary_path(const std::filesystem::path& path, std::uint64_t counter) {
  std::filesystem::path temporary = path;
  temporary.replace_extension(fmt::format("{}-{}.tmp", ::getpid(), counter));
  return temporary;
}

std::uint64_t next_read_api_settings_save_counter() {
  return save_counter.load();
}

std::expected<void, ReadApiError> save_read_api_settings_file(const std::filesystem::path& path,
                                                              const ReadApiSettings& settings) {
  const std::filesystem::path temporary = read_api_settings_temporary_path(path, save_counter.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ReadApiError{ReadApiErrorKind::SettingsNotSaved, base::os_error_text(errno)});
  const std::string text = read_api_settings_file_text(settings);
  std::optional<int> failure = write_all(fd, text);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (failure) return std::unexpected(not_saved(*failure, temporary));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(not_saved(errno, temporary));
  return {};
}

}  // namespace kestrane::read_api
