#include "read_api/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "base/call_json.h"
#include "base/os_error.h"
#include "core/ipv4_socket_address.h"
#include "core/json_writer.h"
#include "core/torque_unit.h"

namespace kestrane::read_api {

namespace {

using base::Json;

// Where a fault lies: 1-based line and column (bytes) of the byte concerned.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The position of byte `offset` of `text`; the end of the text lies one column after its last byte.
TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition position;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

std::string at(std::string_view what, TextPosition position) {
  return fmt::format("{} at line {} column {}", what, position.line, position.column);
}

// The settings file's texts of the faults of its JSON text, a row for each kind in the order of the kinds. An end of
// text or an unexpected byte names what was expected instead ("{}").
constexpr std::array<std::string_view, 10> kFaultTexts = {
    "end of file while parsing {}",   // EndOfText
    "expected {}",                    // Unexpected
    "trailing characters",            // TrailingText
    "control character in a string",  // ControlCharacter
    "invalid escape",                 // InvalidEscape
    "lone surrogate",                 // LoneSurrogate
    "invalid UTF-8 in a string",      // InvalidUtf8
    "invalid number",                 // InvalidNumber
    "number out of range",            // NumberOutOfRange
    "nesting too deep",               // TooDeep
};
static_assert(static_cast<std::size_t>(base::JsonTextFaultKind::TooDeep) + 1 == kFaultTexts.size());

constexpr std::array<std::string_view, 8> kExpectedTexts = {
    "", "a value", "a string", "an escape", "a string key", "`:`", "`,` or `}`", "`,` or `]`",
};
static_assert(static_cast<std::size_t>(base::JsonTextExpected::CommaOrArrayEnd) + 1 == kExpectedTexts.size());

std::string fault_text(std::string_view text, const base::JsonTextFault& fault) {
  const std::string what = fmt::format(fmt::runtime(kFaultTexts.at(static_cast<std::size_t>(fault.kind))),
                                       kExpectedTexts.at(static_cast<std::size_t>(fault.expected)));
  return at(what, position_of(text, fault.offset));
}

// Arrays and objects nested deeper than this are refused; the settings are one level deep.
constexpr std::size_t kMaxDepth = 64;

// A key given twice stays in the object (in input order) for the record reader to refuse; a byte order mark is
// refused; arrays stay arrays, so that the members can be read back one by one.
constexpr base::JsonTextOptions kTextOptions{
    .max_depth = kMaxDepth, .skip_byte_order_mark = false, .compact_arrays = false};

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The last byte before `at` that is no white space (`at` follows a value).
std::size_t last_before(std::string_view text, std::size_t at) {
  while (at > 0 && is_white_space(text[at - 1])) --at;
  return at == 0 ? 0 : at - 1;
}

// Where each member of the outermost value ends, as byte offsets of their last bytes.
struct MemberEnds {
  std::vector<std::size_t> keys;    // objects only
  std::vector<std::size_t> values;  // objects and arrays
  std::size_t document = 0;
};

// The members' ends in `text`, which was read whole without fault: each key and value is read again on its own,
// and the parse, stopping at the byte that follows it (a `:`, a `,` or the closing bracket), tells where it ended.
MemberEnds member_ends(std::string_view text) {
  MemberEnds ends;
  ends.document = last_before(text, text.size());
  const auto skip_white_space = [&](std::size_t at) {
    while (at < text.size() && is_white_space(text[at])) ++at;
    return at;
  };
  // The byte after the key or value that starts at `at` and the white space after it.
  const auto after_item = [&](std::size_t at) {
    const auto read = base::parse_json_text(text.substr(at), kTextOptions);
    if (read || read.error().kind != base::JsonTextFaultKind::TrailingText) return text.size();
    return at + read.error().offset;
  };
  std::size_t at = skip_white_space(0);
  if (at >= text.size() || (text[at] != '{' && text[at] != '[')) return ends;
  const bool object = text[at] == '{';
  at = skip_white_space(at + 1);
  while (at < text.size() && text[at] != '}' && text[at] != ']') {
    if (object) {
      at = after_item(at);  // the `:`
      if (at >= text.size()) break;
      ends.keys.push_back(last_before(text, at));
      at = skip_white_space(at + 1);
    }
    at = after_item(at);  // the `,` or the closing bracket
    if (at >= text.size()) break;
    ends.values.push_back(last_before(text, at));
    if (text[at] == ',') at = skip_white_space(at + 1);
  }
  return ends;
}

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

// Where the record reader's fault `message` lies (a byte offset): at the first member whose reading gives it, or,
// for a member missing or a length that does not fit, at the end of the value.
std::size_t fault_offset(const Json& value, const std::string& message, const MemberEnds& ends) {
  if (message.starts_with("missing field") || message.starts_with("invalid length")) return ends.document;
  if (!value.is_object() && !value.is_array()) return ends.document;
  const auto& table = base::RecordTable<ReadApiSettings>::table;
  for (std::size_t count = 1; count <= ends.values.size(); ++count) {
    const Json prefix = leading_members(value, count);
    const auto read = base::read_record(table, prefix);
    if (read || read.error() != message) continue;
    const bool names_key = message.starts_with("unknown field") || message.starts_with("duplicate field");
    if (names_key && count <= ends.keys.size()) return ends.keys[count - 1];
    return ends.values[count - 1];
  }
  return ends.document;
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
  auto value = base::parse_json_text(text, kTextOptions);
  if (!value) return std::unexpected(fault_text(text, value.error()));
  const Json& json = *value;
  auto settings = base::read_record(base::RecordTable<ReadApiSettings>::table, json);
  if (settings) return std::move(*settings);
  const std::size_t offset = fault_offset(json, settings.error(), member_ends(text));
  return std::unexpected(at(settings.error(), position_of(text, offset)));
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
