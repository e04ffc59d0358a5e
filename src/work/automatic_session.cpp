#include "work/automatic_session.h"

#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "core/white_space.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "rf/sensor_registry.h"

namespace kestrane::work {

namespace {

constexpr std::string_view kNewestStaticProfileSql =
    "SELECT workpiece_number, target_torque, torque_unit, condition, precision_percent, work_mode, "
    "multiplier_enabled, local_torque_ratio, sensor_id, workstation "
    "FROM measurement_profiles ORDER BY rowid DESC LIMIT 1";

constexpr std::string_view kNoRowsText = "Query returned no rows";

// The columns of the newest static torque profile row, as stored.
struct StaticProfileRow {
  std::string workpiece_number;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string work_mode;
  bool multiplier_enabled = false;
  std::optional<double> local_torque_ratio;
  std::string sensor_id;
  std::string workstation;
};

std::expected<StaticProfileRow, std::string> read_newest_static_profile(db::Connection& connection) {
  auto statement = db::text_result(connection.prepare_cached(kNewestStaticProfileSql));
  if (!statement) return std::unexpected(std::move(statement.error()));
  ASSIGN_OR_RETURN(const bool found, db::text_result(statement->step()));
  if (!found) return std::unexpected(std::string(kNoRowsText));
  StaticProfileRow row;
  ASSIGN_OR_RETURN(row.workpiece_number, db::text_result(statement->column_text(0)));
  ASSIGN_OR_RETURN(row.target_torque, db::text_result(statement->column_double(1)));
  ASSIGN_OR_RETURN(row.torque_unit, db::text_result(statement->column_text(2)));
  ASSIGN_OR_RETURN(row.condition, db::text_result(statement->column_text(3)));
  ASSIGN_OR_RETURN(row.precision_percent, db::text_result(statement->column_double(4)));
  ASSIGN_OR_RETURN(row.work_mode, db::text_result(statement->column_text(5)));
  ASSIGN_OR_RETURN(const std::int64_t enabled, db::text_result(statement->column_int64(6)));
  row.multiplier_enabled = enabled != 0;
  ASSIGN_OR_RETURN(row.local_torque_ratio, db::text_result(statement->column_optional_double(7)));
  ASSIGN_OR_RETURN(row.sensor_id, db::text_result(statement->column_text(8)));
  ASSIGN_OR_RETURN(row.workstation, db::text_result(statement->column_text(9)));
  return row;
}

// Loads the snapshot of a cycle that opened: "SQLite connection" is taken for the load alone, and failing to take it
// is a failed load.
std::expected<StaticCaptureProfile, std::string> load_cycle_snapshot(app::AppState& app) {
  ASSIGN_OR_RETURN(auto database, app.lock_database());
  return load_static_capture_profile(*database, std::nullopt);
}

// Links the sensor of an installed snapshot to the active receiver when the registry has none linked.
void link_snapshot_sensor(app::AppState& app, const std::string& sensor_id) {
  auto registry = app.receivers.serial_connection.lock();
  if (!registry) return;  // passed over, as "RF receiver state lock was poisoned"
  std::optional<std::string>& current = (*registry)->current_sensor_id;
  if (!current.has_value()) current = sensor_id;
}

void open_cycle(app::AppState& app, std::uint64_t generation) {
  std::uint64_t marker = 0;
  {
    auto guard = app.static_torque_automatic_session.lock();
    if (!guard) return;
    StaticTorqueAutomaticSession& session = **guard;
    if (session.generation != generation || !session.active || session.cycle_in_progress.has_value() ||
        session.open_marker.has_value()) {
      return;
    }
    marker = ++session.cycle_counter;
    session.open_marker = marker;
  }
  std::expected<StaticCaptureProfile, std::string> loaded = load_cycle_snapshot(app);
  std::optional<std::string> installed_sensor;
  {
    auto guard = app.static_torque_automatic_session.lock();
    if (!guard) return;
    StaticTorqueAutomaticSession& session = **guard;
    // A reset, a deactivation or another opening in between leaves the snapshot unused; a failed load keeps the
    // marker, so no further cycle opens before the next zero sample.
    if (!session.active || session.cycle_counter != marker || session.open_marker != marker || !loaded) return;
    session.open_marker.reset();
    installed_sensor = loaded->sensor_id;
    session.cycle_in_progress = std::move(*loaded);
  }
  if (installed_sensor.has_value()) link_snapshot_sensor(app, *installed_sensor);
}

void close_cycle(app::AppState& app, std::uint64_t generation) {
  auto guard = app.static_torque_automatic_session.lock();
  if (!guard) return;
  StaticTorqueAutomaticSession& session = **guard;
  if (session.generation != generation || !session.active) return;
  if (session.open_marker.has_value()) {
    reset_automatic_session_cycle(session);
    return;
  }
  std::optional<StaticCaptureProfile> finished = std::exchange(session.cycle_in_progress, std::nullopt);
  if (!finished.has_value()) return;
  ++session.completed_sequence;
  session.completed_cycles.push_back(CompletedCycle{std::move(*finished), session.completed_sequence});
}

}  // namespace

std::expected<void, std::string> activate_automatic_session(app::AppState& app,
                                                            std::optional<std::uint64_t> bound_context_id,
                                                            std::optional<std::string_view> owner_token) {
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  session.active = true;
  session.bound_context_id = bound_context_id;
  session.owner_token = owner_token.transform([](std::string_view token) {
    // Trimmed as the session check trims it, so that the end of that login session finds its own session here.
    return std::string(core::trim_white_space(token));
  });
  reset_automatic_session_cycle(session);
  return {};
}

std::expected<void, std::string> disarm_automatic_session(app::AppState& app) {
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  deactivate_automatic_session(*guard, /*drop_owner=*/true);
  return {};
}

std::expected<void, std::string> reset_automatic_session(app::AppState& app) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  reset_automatic_session_cycle(*guard);
  return {};
}

std::expected<StaticCaptureProfile, std::string> load_static_capture_profile(
    db::Connection& connection, std::optional<std::string_view> workpiece_number) {
  ASSIGN_OR_RETURN(StaticProfileRow row, read_newest_static_profile(connection));
  ASSIGN_OR_RETURN(std::optional<rf::SensorBinding> sensor, rf::load_sensor_binding(connection, row.sensor_id));
  std::optional<factors::ProfileMultiplierOverride> override_ratios;
  if (row.local_torque_ratio.has_value()) {
    override_ratios = factors::ProfileMultiplierOverride{.torque_ratio = *row.local_torque_ratio, .gear_ratio = 1.0};
  }
  ASSIGN_OR_RETURN(const factors::MultiplierRatios ratios,
                   factors::resolve_profile_torque_multiplier(connection, override_ratios));
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));
  return StaticCaptureProfile{
      .sensor = std::move(sensor),
      .workpiece_number =
          workpiece_number.has_value() ? std::string(*workpiece_number) : std::move(row.workpiece_number),
      .workstation = std::move(row.workstation),
      .torque_unit = std::move(row.torque_unit),
      .condition = std::move(row.condition),
      .work_mode = std::move(row.work_mode),
      .sensor_id = std::move(row.sensor_id),
      .target_torque = row.target_torque,
      .precision_percent = row.precision_percent,
      .multiplier_ratio = row.multiplier_enabled ? ratios.torque_ratio : 1.0,
      .torque_factor = torque_factor,
      .multiplier_enabled = row.multiplier_enabled,
  };
}

void run_automatic_cycle_step(app::AppState& app, std::uint64_t generation, std::uint32_t static_raw) {
  if (static_raw != 0) {
    open_cycle(app, generation);
  } else {
    close_cycle(app, generation);
  }
}

std::expected<std::optional<CycleReservation>, std::string> reserve_completed_cycle(app::AppState& app,
                                                                                    std::string_view workpiece_number) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  if (session.reservation.has_value()) return std::unexpected(std::string(kConfirmationInProgressText));
  if (session.completed_cycles.empty()) {
    if (session.active) return std::unexpected(std::string(kNoCompletedCycleText));
    return std::nullopt;
  }
  const CompletedCycle& oldest = session.completed_cycles.front();
  CycleReservation reservation{oldest.sequence, oldest.snapshot};
  session.reservation = oldest.sequence;
  if (core::trim_white_space(reservation.snapshot.workpiece_number).empty()) {
    reservation.snapshot.workpiece_number = std::string(core::trim_white_space(workpiece_number));
  }
  return reservation;
}

std::expected<void, std::string> complete_cycle_reservation(app::AppState& app, std::uint64_t sequence) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  if (session.reservation != sequence || session.completed_cycles.empty() ||
      session.completed_cycles.front().sequence != sequence) {
    return std::unexpected(std::string(kReservationChangedText));
  }
  session.completed_cycles.pop_front();
  session.reservation.reset();
  return {};
}

std::string abandon_cycle_reservation(app::AppState& app, std::uint64_t sequence, std::string failure) {
  auto guard = app.static_torque_automatic_session.lock();
  if (!guard) return std::move(guard.error());
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation == sequence) session.reservation.reset();
  return failure;
}

}  // namespace kestrane::work
