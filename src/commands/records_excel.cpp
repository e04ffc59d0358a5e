#include "commands/records_excel.h"

#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/session.h"
#include "base/expected_macros.h"
#include "export/records_workbook.h"
#include "records/records_error.h"

namespace kestrane::commands {

namespace {

using records::RecordsError;

struct ExcelArgs {
  std::string session_token;
  exporting::RecordsExcelExportInput input;
  std::optional<exporting::RecordsExcelChartInput> chart;
};

std::expected<ExcelArgs, std::string> read_excel_args(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<exporting::RecordsExcelExportInput>("input"));
  ASSIGN_OR_RETURN(auto chart, arguments.get<std::optional<exporting::RecordsExcelChartInput>>("chart"));
  return ExcelArgs{std::move(token), std::move(input), std::move(chart)};
}

auto excel_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return
      [clock = std::move(clock)](app::AppState& app, const ExcelArgs& args) -> std::expected<base::Json, RecordsError> {
        app::AppSessionResources resources(app);
        auth::SessionContext session{app.login_sessions, app.database, resources};
        const auto now = clock->now();
        for (const auth::Capability capability : {auth::Capability::ViewRecords, auth::Capability::ExportRecords}) {
          RETURN_IF_ERROR(auth::require_session_capability(session, args.session_token, capability, now));
        }
        ASSIGN_OR_RETURN(auto bytes, exporting::build_records_workbook(args.input, args.chart));
        return base::Json::binary(std::move(bytes));
      };
}

}  // namespace

void register_records_excel_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("export_records_excel",
                       app::make_command(read_excel_args, excel_body(clock), [](RecordsError error) {
                         return records::map_record_error(std::move(error));
                       }));
}

}  // namespace kestrane::commands
