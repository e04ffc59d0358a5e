#include "commands/records.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/session.h"
#include "base/expected_macros.h"
#include "commands/session_token.h"
#include "core/white_space.h"
#include "records/chart_samples.h"
#include "records/record_counts.h"
#include "records/record_deletion.h"
#include "records/record_pages.h"
#include "records/record_query.h"
#include "records/records_error.h"

namespace kestrane::commands {

namespace {

using records::RecordsError;
using Outcome = std::expected<base::Json, RecordsError>;

struct QueryArgs {
  std::string session_token;
  records::RecordListQuery query;
};

struct RecordArgs {
  std::string session_token;
  std::string record_kind;
  std::string record_id;
};

std::expected<QueryArgs, std::string> read_query(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto query, arguments.get<records::RecordListQuery>("query"));
  return QueryArgs{std::move(token), std::move(query)};
}

std::expected<RecordArgs, std::string> read_record(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto kind, arguments.get<std::string>("recordKind"));
  ASSIGN_OR_RETURN(auto id, arguments.get<std::string>("recordId"));
  return RecordArgs{std::move(token), std::move(kind), std::move(id)};
}

std::expected<void, auth::SessionError> require_session(app::AppState& app, auth::MonotonicClock& clock,
                                                        std::string_view token, auth::Capability capability) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  RETURN_IF_ERROR(auth::require_session_capability(session, token, capability, clock.now()));
  return {};
}

// Runs `work(connection)` under one hold of "SQLite connection"; a poisoned lock is answered as `lock_poisoned`, a
// database failure as it came. The value is handed out after the lock is released.
template <class Work>
auto with_database(app::AppState& app, records::RecordErrorKind lock_poisoned, Work work)
    -> std::expected<typename std::invoke_result_t<Work, db::Connection&>::value_type, RecordsError> {
  auto database = app.lock_database();
  if (!database) return std::unexpected(RecordsError(lock_poisoned));
  auto result = work(**database);
  if (!result) return std::unexpected(RecordsError(std::move(result.error())));
  return std::move(*result);
}

template <class Row, std::size_t N>
auto list_body(std::shared_ptr<auth::MonotonicClock> clock, const records::RecordPageMode<Row, N>& mode) {
  return [clock = std::move(clock), &mode](app::AppState& app, const std::string& token) -> Outcome {
    RETURN_IF_ERROR(require_session(app, *clock, token, auth::Capability::ViewRecords));
    ASSIGN_OR_RETURN(const auto rows, with_database(app, mode.lock_poisoned, [&](db::Connection& connection) {
                       return records::list_mode_records(connection, mode);
                     }));
    return records::record_rows_json(rows);
  };
}

template <class Row, std::size_t N>
auto page_body(std::shared_ptr<auth::MonotonicClock> clock, const records::RecordPageMode<Row, N>& mode) {
  return [clock = std::move(clock), &mode](app::AppState& app, QueryArgs args) -> Outcome {
    RETURN_IF_ERROR(require_session(app, *clock, args.session_token, auth::Capability::ViewRecords));
    ASSIGN_OR_RETURN(const auto page, with_database(app, mode.lock_poisoned, [&](db::Connection& connection) {
                       return records::page_mode_records(connection, mode, args.query);
                     }));
    return records::record_page_json(page);
  };
}

auto counts_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app, QueryArgs args) -> Outcome {
    RETURN_IF_ERROR(require_session(app, *clock, args.session_token, auth::Capability::ViewRecords));
    ASSIGN_OR_RETURN(const auto counts,
                     with_database(app, records::RecordErrorKind::ConnectionPoisoned, [&](db::Connection& connection) {
                       return records::count_record_modes(connection, args.query);
                     }));
    return base::write_answer(base::AnswerTable<records::RecordModeCountSummary>::table, counts);
  };
}

auto chart_samples_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app, RecordArgs args) -> Outcome {
    RETURN_IF_ERROR(require_session(app, *clock, args.session_token, auth::Capability::ViewRecords));
    const auto source = records::resolve_chart_sample_kind(args.record_kind);
    if (!source) return std::unexpected(RecordsError(records::RecordErrorKind::NoChartSamples, args.record_kind));
    ASSIGN_OR_RETURN(const auto samples,
                     with_database(app, records::RecordErrorKind::DatabaseLockFailed, [&](db::Connection& connection) {
                       return records::list_chart_samples(connection, *source, args.record_id);
                     }));
    base::Json array = base::Json::array();
    for (const auto& sample : samples) {
      array.push_back(base::write_answer(base::AnswerTable<record_store::ChartSample>::table, sample));
    }
    return array;
  };
}

auto delete_body(std::shared_ptr<auth::MonotonicClock> clock) {
  return [clock = std::move(clock)](app::AppState& app, const RecordArgs& args) -> Outcome {
    RETURN_IF_ERROR(require_session(app, *clock, args.session_token, auth::Capability::ManageFiles));
    // Blank only for this test: the id is used as received from here on.
    if (core::trim_white_space(args.record_id).empty()) {
      return std::unexpected(RecordsError(records::RecordErrorKind::IdRequired));
    }
    ASSIGN_OR_RETURN(const auto kind, records::resolve_record_table(args.record_kind));
    auto database = app.lock_database();
    if (!database) return std::unexpected(RecordsError(records::RecordErrorKind::DatabaseLockFailed));
    ASSIGN_OR_RETURN(const std::int64_t pending, records::delete_measurement_record(**database, kind, args.record_id));
    return records::serialize_integer_result(pending);
  };
}

}  // namespace

void register_record_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](RecordsError error) { return records::map_record_error(std::move(error)); };
  registry.set_handler("list_static_torque_records",
                       app::make_command(read_token, list_body(clock, records::kStaticTorqueMode), mapped));
  registry.set_handler("list_static_torque_records_page",
                       app::make_command(read_query, page_body(clock, records::kStaticTorqueMode), mapped));
  registry.set_handler("list_dynamic_torque_records",
                       app::make_command(read_token, list_body(clock, records::kDynamicTorqueMode), mapped));
  registry.set_handler("list_dynamic_torque_records_page",
                       app::make_command(read_query, page_body(clock, records::kDynamicTorqueMode), mapped));
  registry.set_handler("list_torque_angle_records",
                       app::make_command(read_token, list_body(clock, records::kTorqueAngleMode), mapped));
  registry.set_handler("list_torque_angle_records_page",
                       app::make_command(read_query, page_body(clock, records::kTorqueAngleMode), mapped));
  registry.set_handler("list_torque_test_records",
                       app::make_command(read_token, list_body(clock, records::kTorqueTestMode), mapped));
  registry.set_handler("list_torque_test_records_page",
                       app::make_command(read_query, page_body(clock, records::kTorqueTestMode), mapped));
  registry.set_handler("list_batch_operation_records",
                       app::make_command(read_token, list_body(clock, records::kBatchOperationMode), mapped));
  registry.set_handler("list_batch_operation_records_page",
                       app::make_command(read_query, page_body(clock, records::kBatchOperationMode), mapped));
  registry.set_handler("count_record_modes", app::make_command(read_query, counts_body(clock), mapped));
  registry.set_handler("list_record_chart_samples", app::make_command(read_record, chart_samples_body(clock), mapped));
  registry.set_handler("delete_measurement_record", app::make_command(read_record, delete_body(clock), mapped));
}

}  // namespace kestrane::commands
