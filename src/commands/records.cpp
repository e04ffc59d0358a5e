/*
 * Serves the record commands: reads of lists, pages, counts and chart samples, and the deletion of
 * one record. Registration joins a body from one of the factory functions to a session gate and a
 * shared error mapping. The reading bodies run their query through `with_database`, which reports
 * a poisoned lock as the kind its caller names, and build the Json from the returned value
 * afterwards. The deletion takes the database lock itself instead. What can be refused without the
 * database, such as an unknown kind or a blank id, is refused before the lock is asked for.
 */
#include "commands/records.h"

#include <string>
#include <utility>
#include <variant>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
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

using app::SessionTokenArgs;
using auth::LoginSession;

// Arguments of the page commands and of `count_record_modes`. The table ties the camelCase names
// of the request to the members.
struct QueryArgs {
  std::string session_token;
  records::RecordListQuery query;

  static constexpr auto record_table() {
    return base::record<QueryArgs>("QueryArgs", base::field("sessionToken", &QueryArgs::session_token),
                                   base::field("query", &QueryArgs::query));
  }
};

// Shared by the chart samples and the deletion. The two resolve `record_kind` through different
// functions, so a kind that one accepts may be refused by the other.
struct RecordArgs {
  std::string session_token;
  std::string record_kind;
  std::string record_id;

  static constexpr auto record_table() {
    return base::record<RecordArgs>("RecordArgs", base::field("sessionToken", &RecordArgs::session_token),
                                    base::field("recordKind", &RecordArgs::record_kind),
                                    base::field("recordId", &RecordArgs::record_id));
  }
};

// Runs `work(connection)` in one read snapshot of the database (`AppState::read_database`); a poisoned lock is
// answered as `lock_poisoned`, a database failure as it came. The value is handed out after the lock is released.
template <class Work>
auto with_database(app::AppState& app, records::RecordErrorKind lock_poisoned, Work work)
    -> std::expected<typename std::invoke_result_t<Work, db::Connection&>::value_type, RecordsError> {
  auto result = app.read_database(work);
  if (!result) {
    // The error is a variant. Only a `db::Error` is passed on with its own content; whatever else
    // it holds becomes `lock_poisoned`, and so would an alternative added later.
    if (auto* error = std::get_if<db::Error>(&result.error())) return std::unexpected(RecordsError(std::move(*error)));
    return std::unexpected(RecordsError(lock_poisoned));
  }
  return std::move(*result);
}

// The returned handler keeps a reference to `mode`, not a copy, and runs long after registration.
// A mode passed here must therefore live as long as the registry, as the namespace-level mode
// constants do.
template <class Row, std::size_t N>
auto list_body(const records::RecordPageMode<Row, N>& mode) {
  return [&mode](app::AppState& app, const LoginSession& /*session*/, const SessionTokenArgs& /*args*/) -> Outcome {
    ASSIGN_OR_RETURN(const auto rows, with_database(app, mode.lock_poisoned, [&](db::Connection& connection) {
                       return records::list_mode_records(connection, mode);
                     }));
    return records::record_rows_json(rows);
  };
}

// Holds `mode` by reference under the same lifetime rule as `list_body`. The inner lambda may
// borrow `args`, because the read has finished when `with_database` returns.
template <class Row, std::size_t N>
auto page_body(const records::RecordPageMode<Row, N>& mode) {
  return [&mode](app::AppState& app, const LoginSession& /*session*/, QueryArgs args) -> Outcome {
    ASSIGN_OR_RETURN(const auto page, with_database(app, mode.lock_poisoned, [&](db::Connection& connection) {
                       return records::page_mode_records(connection, mode, args.query);
                     }));
    return records::record_page_json(page);
  };
}

auto counts_body() {
  return [](app::AppState& app, const LoginSession& /*session*/, QueryArgs args) -> Outcome {
    // The counts span several modes, so there is no single mode to supply the poisoned-lock kind
    // and it is named here.
    ASSIGN_OR_RETURN(const auto counts,
                     with_database(app, records::RecordErrorKind::ConnectionPoisoned, [&](db::Connection& connection) {
                       return records::count_record_modes(connection, args.query);
                     }));
    return base::write_answer(base::AnswerTable<records::RecordModeCountSummary>::table, counts);
  };
}

auto chart_samples_body() {
  return [](app::AppState& app, const LoginSession& /*session*/, RecordArgs args) -> Outcome {
    // Resolved before the database is touched: a kind without chart samples ends the command here,
    // with the received kind as the error's text, and `*source` below is known to hold a value.
    const auto source = records::resolve_chart_sample_kind(args.record_kind);
    if (!source) return std::unexpected(RecordsError(records::RecordErrorKind::NoChartSamples, args.record_kind));
    ASSIGN_OR_RETURN(const auto samples,
                     with_database(app, records::RecordErrorKind::DatabaseLockFailed, [&](db::Connection& connection) {
                       return records::list_chart_samples(connection, *source, args.record_id);
                     }));
    // Starts as an array so that a record without samples answers `[]` and not null.
    base::Json array = base::Json::array();
    for (const auto& sample : samples) {
      array.push_back(base::write_answer(base::AnswerTable<record_store::ChartSample>::table, sample));
    }
    return array;
  };
}

// The checks run in a fixed order: blank id, then unknown kind, then the lock. A request wrong in
// both id and kind is thus answered with `IdRequired`. An id of three spaces is refused, while "
// 42 " passes and reaches the deletion with its spaces.
auto delete_body() {
  return [](app::AppState& app, const LoginSession& /*session*/, const RecordArgs& args) -> Outcome {
    // Blank only for this test: the id is used as received from here on.
    if (core::trim_white_space(args.record_id).empty()) {
      return std::unexpected(RecordsError(records::RecordErrorKind::IdRequired));
    }
    ASSIGN_OR_RETURN(const auto kind, records::resolve_record_table(args.record_kind));
    // Held until the body returns, so the whole deletion runs under one lock. The first
    // dereference below opens the result, the second the guard to reach the connection.
    auto database = app.lock_database();
    if (!database) return std::unexpected(RecordsError(records::RecordErrorKind::DatabaseLockFailed));
    ASSIGN_OR_RETURN(const std::int64_t pending, records::delete_measurement_record(**database, kind, args.record_id));
    return records::serialize_integer_result(pending);
  };
}

}  // namespace

// Reading needs `ViewRecords`; the deletion alone is gated by `ManageFiles`. All handlers share
// one error mapping, so a given `RecordsError` reads the same from whichever command it came.
void register_record_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto mapped = [](RecordsError error) { return records::map_record_error(std::move(error)); };
  const app::SessionGate viewing = app::session_with(clock, auth::Capability::ViewRecords);
  // The two helpers capture locals by reference, which holds because they are called only within
  // this function. `mode` is passed on by reference too, so that the body refers to the constant
  // itself.
  const auto list = [&](std::string_view name, const auto& mode) {
    registry.set_handler(name, app::make_command<SessionTokenArgs>(viewing, list_body(mode), mapped));
  };
  const auto page = [&](std::string_view name, const auto& mode) {
    registry.set_handler(name, app::make_command<QueryArgs>(viewing, page_body(mode), mapped));
  };
  list("list_static_torque_records", records::kStaticTorqueMode);
  page("list_static_torque_records_page", records::kStaticTorqueMode);
  list("list_dynamic_torque_records", records::kDynamicTorqueMode);
  page("list_dynamic_torque_records_page", records::kDynamicTorqueMode);
  list("list_torque_angle_records", records::kTorqueAngleMode);
  page("list_torque_angle_records_page", records::kTorqueAngleMode);
  list("list_torque_test_records", records::kTorqueTestMode);
  page("list_torque_test_records_page", records::kTorqueTestMode);
  list("list_batch_operation_records", records::kBatchOperationMode);
  page("list_batch_operation_records_page", records::kBatchOperationMode);
  registry.set_handler("count_record_modes", app::make_command<QueryArgs>(viewing, counts_body(), mapped));
  registry.set_handler("list_record_chart_samples",
                       app::make_command<RecordArgs>(viewing, chart_samples_body(), mapped));
  registry.set_handler(
      "delete_measurement_record",
      app::make_command<RecordArgs>(app::session_with(clock, auth::Capability::ManageFiles), delete_body(), mapped));
}

}  // namespace kestrane::commands
