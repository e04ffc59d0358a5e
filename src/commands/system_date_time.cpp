#include "commands/system_date_time.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "settings/icu_date_time_formatter.h"
#include "settings/system_date_time.h"

namespace kestrane::base {

// One value to format, as an object with exactly the members `timestamp_ms` and optionally `utc`, or as an array of
// one or two elements in that order.
template <>
struct JsonRead<settings::SystemDateTimeRequest> {
  static constexpr std::string_view kTypeName = "struct SystemDateTimeRequest";

  static std::expected<settings::SystemDateTimeRequest, std::string> read(const Json& json) {
    if (json.is_object()) return read_object(json);
    if (json.is_array()) return read_array(json);
    return std::unexpected(invalid_type_message(json, kTypeName));
  }

 private:
  static std::expected<settings::SystemDateTimeRequest, std::string> read_object(const Json& json) {
    settings::SystemDateTimeRequest request;
    bool has_timestamp = false;
    for (const auto& [key, value] : json.items()) {
      if (key == "timestamp_ms") {
        auto timestamp = JsonRead<std::int64_t>::read(value);
        if (!timestamp) return std::unexpected(std::move(timestamp.error()));
        request.timestamp_ms = *timestamp;
        has_timestamp = true;
      } else if (key == "utc") {
        auto utc = JsonRead<bool>::read(value);
        if (!utc) return std::unexpected(std::move(utc.error()));
        request.utc = *utc;
      } else {
        return std::unexpected(fmt::format("unknown field `{}`, expected `timestamp_ms` or `utc`", key));
      }
    }
    if (!has_timestamp) return std::unexpected(missing_field_message("timestamp_ms"));
    return request;
  }

  static std::expected<settings::SystemDateTimeRequest, std::string> read_array(const Json& json) {
    if (json.empty()) return std::unexpected(fmt::format("invalid length 0, expected {} with 2 elements", kTypeName));
    if (json.size() > 2) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", json.size()));
    }
    settings::SystemDateTimeRequest request;
    auto timestamp = JsonRead<std::int64_t>::read(json[0]);
    if (!timestamp) return std::unexpected(std::move(timestamp.error()));
    request.timestamp_ms = *timestamp;
    if (json.size() == 2) {
      auto utc = JsonRead<bool>::read(json[1]);
      if (!utc) return std::unexpected(std::move(utc.error()));
      request.utc = *utc;
    }
    return request;
  }
};

}  // namespace kestrane::base

namespace kestrane::commands {

void register_system_date_time_commands(app::CommandRegistry& registry, SystemDateTimeFormatterSource source) {
  registry.set_handler(
      "format_system_date_times",
      app::make_command(
          [](base::CommandArguments& a) { return a.get<std::vector<settings::SystemDateTimeRequest>>("values"); },
          [source = std::move(source)](app::AppState&, std::vector<settings::SystemDateTimeRequest> values)
              -> std::expected<base::Json, std::string> {
            const std::unique_ptr<settings::SystemDateTimeFormatter> formatter = source();
            auto formatted = settings::format_system_date_times(*formatter, values);
            if (!formatted) return std::unexpected(std::move(formatted.error()));
            base::Json answer = base::Json::array();
            for (settings::FormattedDateTime& value : *formatted) {
              answer.push_back({{"date", std::move(value.date)}, {"time", std::move(value.time)}});
            }
            return answer;
          },
          [](std::string text) { return text; }));
}

void register_system_date_time_commands(app::CommandRegistry& registry) {
  register_system_date_time_commands(registry, settings::make_host_date_time_formatter);
}

}  // namespace kestrane::commands
