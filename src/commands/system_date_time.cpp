/*
 * Formats a list of timestamps into date and time texts for one command call. The arguments are
 * read through the two record tables, a formatter is obtained from the source, the whole list goes
 * through it in one call, and the results are written out through `kFormattedDateTimeAnswer`. The
 * failure type is a plain string, so the last argument of `make_command` hands the text on
 * unchanged. The two registration functions differ just in where the formatter comes from.
 */
#include "commands/system_date_time.h"

#include "app/app_state.h"
#include "base/record.h"
#include "settings/icu_date_time_formatter.h"
#include "settings/system_date_time.h"

namespace kestrane::base {

// One value to format: an object with the members `timestamp_ms` and, optionally, `utc` (no other key), or an
// array of one or two elements in that order.
template <>
struct RecordTable<settings::SystemDateTimeRequest> {
  static constexpr auto table =
      record<settings::SystemDateTimeRequest>("SystemDateTimeRequest",
                                              field("timestamp_ms", &settings::SystemDateTimeRequest::timestamp_ms),
                                              field("utc", &settings::SystemDateTimeRequest::utc).defaulted())
          .with_unknown_keys(UnknownKeys::Refuse);
};

}  // namespace kestrane::base

namespace kestrane::commands {
namespace {

struct FormatArgs {
  std::vector<settings::SystemDateTimeRequest> values;

  static constexpr auto record_table() {
    return base::record<FormatArgs>("FormatArgs", base::field("values", &FormatArgs::values));
  }
};

constexpr auto kFormattedDateTimeAnswer = base::answer<settings::FormattedDateTime>(
    base::out("date", &settings::FormattedDateTime::date), base::out("time", &settings::FormattedDateTime::time));

}  // namespace

void register_system_date_time_commands(app::CommandRegistry& registry, SystemDateTimeFormatterSource source) {
  registry.set_handler("format_system_date_times",
                       app::make_command<FormatArgs>(
                           app::no_session,
                           [source = std::move(source)](
                               app::AppState&, const FormatArgs& args) -> std::expected<base::Json, std::string> {
                             // The source must return a non-null pointer, since the next line
                             // dereferences it.
                             const std::unique_ptr<settings::SystemDateTimeFormatter> formatter = source();
                             auto formatted = settings::format_system_date_times(*formatter, args.values);
                             // The list succeeds or fails as a whole: one error ends the call, and
                             // no partial answer is sent.
                             if (!formatted) return std::unexpected(std::move(formatted.error()));
                             // Starting from an explicit array makes an empty result answer `[]`.
                             base::Json answer = base::Json::array();
                             for (const settings::FormattedDateTime& value : *formatted) {
                               answer.push_back(base::write_answer(kFormattedDateTimeAnswer, value));
                             }
                             return answer;
                           },
                           [](std::string text) { return text; }));
}

void register_system_date_time_commands(app::CommandRegistry& registry) {
  // The function itself is passed, not its result, so the host is asked again on each call.
  register_system_date_time_commands(registry, settings::make_host_date_time_formatter);
}

}  // namespace kestrane::commands
