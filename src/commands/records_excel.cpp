/*
 * Builds a workbook from the table and the optional chart that the request itself carries, and
 * answers its bytes. The body ignores the application state and the session: once the gate has let
 * the call through, the result depends on the arguments alone. A failure of the builder ends the
 * command and goes through the records error mapping.
 */
#include "commands/records_excel.h"

#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "export/records_workbook.h"
#include "records/records_error.h"

namespace kestrane::commands {

namespace {

using records::RecordsError;

struct ExcelArgs {
  std::string session_token;
  exporting::RecordsExcelExportInput input;
  // Stays empty when the export has no curve; the builder is handed the optional as it is.
  std::optional<exporting::RecordsExcelChartInput> chart;

  static constexpr auto record_table() {
    return base::record<ExcelArgs>("ExcelArgs", base::field("sessionToken", &ExcelArgs::session_token),
                                   base::field("input", &ExcelArgs::input), base::field("chart", &ExcelArgs::chart));
  }
};

auto excel_body() {
  return [](app::AppState& /*app*/, const auth::LoginSession& /*session*/,
            const ExcelArgs& args) -> std::expected<base::Json, RecordsError> {
    // Not const, so that the workbook's bytes can be moved into the answer.
    ASSIGN_OR_RETURN(auto bytes, exporting::build_records_workbook(args.input, args.chart));
    return base::Json::binary(std::move(bytes));
  };
}

}  // namespace

void register_records_excel_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "export_records_excel",
      app::make_command<ExcelArgs>(
          app::session_with(clock, auth::Capability::ViewRecords, auth::Capability::ExportRecords), excel_body(),
          [](RecordsError error) { return records::map_record_error(std::move(error)); }));
}

}  // namespace kestrane::commands
