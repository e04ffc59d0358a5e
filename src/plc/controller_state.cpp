/*
 * Keeps the measurement state that a PLC reads and turns it into a flat snapshot. Sensor, batch
 * and tool-fault updates go through setters that compare first and raise `data_sequence` only on a
 * real change, so a reader can poll that counter. `build_controller_snapshot` then derives ages,
 * freshness, validity and status bits from the state and one `now`, using the unit conversions and
 * range checks here to decide whether a value fits a register. The setters and the snapshot
 * builder take no lock themselves; the caller holds "PLC state" around them.
 */
#include "plc/controller_state.h"

#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "plc/result_time.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace kestrane::plc {

namespace {

// The position is the protocol: index + 1 is the PLC unit code, and `kPlcUnitFactors` uses the
// same index. Reordering or inserting a name would change the codes that a PLC sees.
constexpr std::array<std::string_view, 6> kPlcUnitNames{"Nm", "Kgf-cm", "Kgf-m", "Ozf-in", "Lbf-in", "Lbf-ft"};
// Indexed by the numeric value of `ModbusRegisterLayout`, so the order must follow the enum.
constexpr std::array<std::string_view, 4> kLayoutTexts{"ascii_split", "hybrid_unified", "plc_binary_v1",
                                                       "plc_binary_v2"};

// Any other character counts as 0. The caller passes the first eight characters of a UUID, which
// lie before its first hyphen.
std::uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::string_view register_layout_text(ModbusRegisterLayout layout) {
  const auto index = static_cast<std::size_t>(layout);
  // A value cast from outside the enum gives an empty text instead of a read past the table.
  return index < kLayoutTexts.size() ? kLayoutTexts[index] : std::string_view{};
}

std::optional<std::uint32_t> boot_id_of_new_uuid() {
  const std::expected<std::string, std::string> uuid = core::new_uuid_v4();
  if (!uuid || uuid->size() < 8) return std::nullopt;
  std::uint32_t id = 0;
  // Eight hex digits at four bits each fill the 32 bits exactly, the first digit ending up
  // highest: "0000012f" gives 303. The UUID's fixed version and variant digits come later in the
  // text, so they do not enter the id.
  for (std::size_t i = 0; i < 8; ++i) id = (id << 4) | hex_digit((*uuid)[i]);
  return id;
}

ControllerState::ControllerState(std::uint32_t boot_id, std::chrono::steady_clock::time_point started_at)
    : plc_state("PLC state", base::LockClass::PlcState, PlcState{.started_at = started_at, .boot_id = boot_id}),
      command_block("PLC v2 state", base::LockClass::PlcState, PlcCommandBlock{.boot_id = boot_id}) {}

std::shared_ptr<ControllerState> ControllerState::create() {
  // A failing random source leaves the id 0: a PLC then sees no restart, which is all it loses.
  auto controller = std::make_shared<ControllerState>(boot_id_of_new_uuid().value_or(0));
  // Carries the id out of the first lock's scope. Both locks belong to one order class, so the
  // command block may be locked only after "PLC state" is released.
  std::uint32_t boot_id = 0;
  if (auto state = controller->plc_state.lock()) {
    boot_id = build_controller_snapshot(**state, std::chrono::steady_clock::now()).boot_id;
  }
  if (auto block = controller->command_block.lock()) (*block)->boot_id = boot_id;
  return controller;
}

void update_plc_sensor_state(PlcState& state, const std::optional<PlcSensorState>& update) {
  if (!update) {
    // Unbinding when nothing is bound changes nothing a PLC reads, so the sequence stays put.
    if (!state.sensor && !state.sensor_data_invalid) return;
    state.sensor.reset();
    state.sensor_data_invalid = false;
    ++state.data_sequence;
    return;
  }
  // Normalised in a copy before the comparison below. A sensor that keeps reporting battery 130 is
  // stored as unknown once; the next identical report then compares equal and does not raise the
  // sequence.
  PlcSensorState next = *update;
  bool invalid = false;
  if (next.battery_percent && *next.battery_percent > 100) {
    next.battery_percent.reset();
    invalid = true;
  }
  // The capacity is stored as it came and only flagged; the snapshot leaves an unusable one out.
  // `isfinite` is needed as well because infinity passes the test against 0.
  if (!std::isfinite(next.capacity_nm) || !(next.capacity_nm > 0.0)) invalid = true;

  // A missing sensor already counts as changed, which is what makes the dereference below valid.
  bool changed = !state.sensor || invalid != state.sensor_data_invalid;
  if (!changed) {
    const PlcSensorState& current = *state.sensor;
    // Compared as reals, so a NaN capacity always counts as a change.
    changed = !(current.capacity_nm == next.capacity_nm) || current.serial_number != next.serial_number ||
              current.model_code != next.model_code || current.selected != next.selected ||
              current.paired != next.paired || current.battery_percent != next.battery_percent;
  }
  if (!changed) return;
  state.sensor = next;
  state.sensor_data_invalid = invalid;
  ++state.data_sequence;
}

void set_plc_active_batch(PlcState& state, const std::optional<PlcActiveBatch>& batch) {
  if (state.active_batch == batch) return;
  state.active_batch = batch;
  ++state.data_sequence;
}

void update_plc_active_batch_progress(PlcState& state, const PlcActiveBatch& batch) {
  const std::optional<PlcActiveBatch>& active = state.active_batch;
  // With pset 12 active, progress for pset 7 is dropped, while progress for 12 replaces the whole
  // stored batch, its name, size and open step included.
  if (active.has_value() && active->pset_id != batch.pset_id) return;
  set_plc_active_batch(state, batch);
}

namespace {

// The limit is exclusive: an age of 2999 ms is fresh, 3000 ms is stale.
constexpr std::chrono::milliseconds kSensorFreshAge{3000};
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// Whole milliseconds from `then` to `now`: 0 when `then` is later, saturating at `ControllerSnapshot::kNoAge`.
std::uint32_t age_ms(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
  // A negative difference would become a huge age in the unsigned cast below.
  if (then >= now) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
  // The ceiling is also the "never" marker, so after about 49.7 days an age reads the same as one
  // that was never set.
  if (elapsed >= static_cast<std::int64_t>(ControllerSnapshot::kNoAge)) return ControllerSnapshot::kNoAge;
  return static_cast<std::uint32_t>(elapsed);
}

// Absent counts as a failure here, as suits a value about to be marked valid;
// `absent_or_encodable` lets absence pass, as suits an optional field.
bool encodable(const std::optional<double>& value) {
  return value.has_value() && scaled_by_thousand(*value).has_value();
}

bool absent_or_encodable(const std::optional<double>& value) {
  return !value.has_value() || scaled_by_thousand(*value).has_value();
}

// A count copied clamped to 0..4294967295; `ok` turns false when it had to be clamped.
std::optional<std::uint32_t> clamped_count(const std::optional<std::int64_t>& count, bool& ok) {
  if (!count.has_value()) return std::nullopt;
  // `ok` is never set back to true, so one flag can collect the outcome of several calls. A count
  // of -5 becomes 0 and 5000000000 becomes 4294967295, both turning it false.
  if (*count < 0 || *count > kUint32Max) ok = false;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*count, 0, kUint32Max));
}

}  // namespace

std::optional<std::uint64_t> unix_milliseconds_of(std::string_view rfc3339) {
  const std::optional<ResultInstant> instant = parse_rfc3339(rfc3339);
  // Negative seconds must go before the unsigned casts below, where they would wrap to a far
  // future time.
  if (!instant.has_value() || instant->seconds < 0) return std::nullopt;
  // The fraction is cut, not rounded: 1 s and 999999999 ns give 1999.
  return static_cast<std::uint64_t>(instant->seconds) * 1000 +
         static_cast<std::uint64_t>(instant->nanoseconds / 1'000'000);
}

namespace {

// The factors to newton metres of the six PLC units, 0 where the unit table has none; looked up once at start-up,
// since a snapshot and its image convert several torques at every register read.
const std::array<double, kPlcUnitNames.size()> kPlcUnitFactors = [] {
  std::array<double, kPlcUnitNames.size()> factors{};
  for (std::size_t i = 0; i < kPlcUnitNames.size(); ++i) {
    // The optional's content is used as the factor, not as a yes or no. The 0 stored for a missing
    // unit is what `convert_torque_to_plc_unit` tests before dividing.
    factors[i] = core::is_supported_torque_unit(kPlcUnitNames[i]).value_or(0.0);
  }
  return factors;
}();

}  // namespace

std::optional<double> convert_torque_to_plc_unit(std::optional<double> torque_nm, std::uint16_t unit_code) {
  // Code 0, used for a unit without a PLC code, has to be refused before the subtraction below
  // would wrap the index.
  if (!torque_nm.has_value() || unit_code < 1 || unit_code > kPlcUnitFactors.size()) return std::nullopt;
  const double factor = kPlcUnitFactors[unit_code - 1];
  if (factor == 0.0) return std::nullopt;
  // The factor is newton metres per unit, hence the division: with a factor of 2, 10 N·m gives 5.
  return *torque_nm / factor;
}

std::optional<double> plc_unit_lookup(std::optional<double> torque_nm, std::optional<std::uint16_t> unit_code) {
  if (!unit_code.has_value()) return std::nullopt;
  return convert_torque_to_plc_unit(torque_nm, *unit_code);
}

// The order of the steps matters. Ages come first because freshness needs them, and the bit words
// come after the checks they summarise. The result is copied before the work and the active batch,
// so that the batch can override its counts and the work's tool type can fill in only where the
// result has none.
ControllerSnapshot build_controller_snapshot(const PlcState& state, std::chrono::steady_clock::time_point now) {
  using S = ControllerSnapshot;
  constexpr auto kFresh = static_cast<std::uint32_t>(kSensorFreshAge.count());
  S snapshot;
  snapshot.boot_id = state.boot_id;
  snapshot.data_sequence = state.data_sequence;
  snapshot.result_sequence = state.result_sequence;
  snapshot.settings_revision = state.settings_revision;
  snapshot.tool_error_flags = state.tool_error_flags;
  snapshot.receiver_connected = state.receiver_connected;
  snapshot.cycle_complete = state.cycle_complete;
  snapshot.tool_locked = state.tool_locked;

  const std::optional<ControllerResultRecord>& result = state.register_result;
  if (state.sensor_reported_at) snapshot.sensor_age_ms = age_ms(*state.sensor_reported_at, now);
  if (result.has_value()) snapshot.result_age_ms = age_ms(state.result_stored_at, now);
  snapshot.uptime_ms = age_ms(state.started_at, now);
  // A sensor that never reported still has `kNoAge`, which is far above the limit, so it needs no
  // test of its own.
  snapshot.sensor_fresh = state.receiver_connected && snapshot.sensor_age_ms < kFresh;

  const std::optional<PlcWorkTarget>& work = state.work_target;
  const std::optional<PlcLiveSample>& live = state.live_sample;
  // The sample needs its own age check too: the sensor may go on reporting while the current
  // work's last sample grows old.
  const bool live_fresh = live.has_value() && live->received_at.has_value() && snapshot.sensor_fresh &&
                          age_ms(*live->received_at, now) < kFresh;
  bool live_torque_ok = false;
  bool live_angle_ok = false;
  if (live.has_value()) {
    // Convertible only with a work whose unit has a code. A sample without one makes `live_ok`
    // false and so raises the data-invalid bits.
    live_torque_ok = work.has_value() && encodable(convert_torque_to_plc_unit(live->torque_nm, work->unit_code));
    live_angle_ok = encodable(live->angle_deg);
  }
  // No sample at all, or a sample without an angle, is no encoding error; the angle then merely
  // lacks its valid bit.
  const bool live_ok = !live.has_value() || (live_torque_ok && (!live->angle_deg.has_value() || live_angle_ok));

  bool result_ok = true;
  bool final_torque_ok = false;
  bool final_angle_ok = false;
  if (result.has_value()) {
    const ControllerResultRecord& record = *result;
    // A missing or unknown unit becomes 0, for which no torque converts. The final torque then
    // fails its check, so the result is neither valid nor free of the data-invalid mark.
    const std::uint16_t unit =
        record.torque_unit.has_value() ? plc_torque_unit_code(*record.torque_unit).value_or(0) : std::uint16_t{0};
    snapshot.result_unit = unit;
    final_torque_ok = encodable(convert_torque_to_plc_unit(record.final_torque, unit));
    final_angle_ok = encodable(record.final_angle);
    // A conversion that yields nothing passes here. An unusable unit is still caught, by the final
    // torque above.
    const bool others_ok = absent_or_encodable(convert_torque_to_plc_unit(record.target_torque, unit)) &&
                           absent_or_encodable(convert_torque_to_plc_unit(record.start_torque, unit)) &&
                           absent_or_encodable(record.target_angle) && absent_or_encodable(record.tolerance_percent);
    bool time_ok = true;
    // A missing time is accepted; one that is present but does not parse, or lies before 1970,
    // marks the data invalid.
    if (record.measured_at.has_value()) {
      snapshot.result_time_ms = unix_milliseconds_of(*record.measured_at);
      time_ok = snapshot.result_time_ms.has_value();
    }
    bool counts_ok = true;
    snapshot.batch_completed_ok = clamped_count(record.batch_count, counts_ok);
    snapshot.batch_size = clamped_count(record.batch_size, counts_ok);
    snapshot.pulse_count = clamped_count(record.pulse_count, counts_ok);
    result_ok =
        final_torque_ok && (!record.final_angle.has_value() || final_angle_ok) && others_ok && time_ok && counts_ok;

    snapshot.result_mode = state.result_mode;
    snapshot.result_qc = record.qc_status;
    // Torques are copied in newton metres. The conversions above only tested whether the values
    // would fit in the result's unit.
    snapshot.final_torque_nm = record.final_torque;
    snapshot.final_angle_deg = record.final_angle;
    snapshot.target_torque_nm = record.target_torque;
    snapshot.target_angle_deg = record.target_angle;
    snapshot.start_torque_nm = record.start_torque;
    snapshot.tolerance_percent = record.tolerance_percent;
    snapshot.angle_range = record.angle_range;
    snapshot.torque_lower_nm = state.result_limits.torque_lower;
    snapshot.torque_upper_nm = state.result_limits.torque_upper;
    snapshot.angle_lower_deg = state.result_limits.angle_lower;
    snapshot.angle_upper_deg = state.result_limits.angle_upper;
    snapshot.result_sequence_number = record.sequence;
    snapshot.result_pset_id = record.pset_id;
    if (record.sensor_serial.has_value()) snapshot.result_sensor_serial = record.sensor_serial;
    if (record.sensor_model.has_value()) snapshot.result_sensor_model = record.sensor_model;
    if (record.sensor_spec.has_value()) snapshot.result_sensor_spec = record.sensor_spec;
    if (record.workstation.has_value()) snapshot.result_workstation = record.workstation;
    if (record.part_number.has_value()) snapshot.result_part_number = record.part_number;
    if (record.tool_type.has_value()) snapshot.tool_type = record.tool_type;
  }
  const bool data_invalid = !(live_ok && result_ok) || state.sensor_data_invalid;
  // Depends on the final torque and a QC verdict alone. A target torque too large for a register
  // sets the encoding error yet leaves the result valid.
  const bool result_valid = result.has_value() && final_torque_ok && result->qc_status != S::kNoQc;
  const bool final_angle_valid = result.has_value() && final_angle_ok;

  if (work.has_value() && snapshot.sensor_fresh) {
    snapshot.tool_ready = !state.tool_locked;
    // Needs a fresh sample with torque above zero, so a negative torque or a sample gone stale
    // ends the active cycle.
    snapshot.cycle_active =
        !state.tool_locked && !state.cycle_complete && live_fresh && live.has_value() && live->torque_nm > 0.0;
  }

  bool battery_known = false;
  bool battery_low = false;
  if (state.sensor) {
    const PlcSensorState& sensor = *state.sensor;
    snapshot.sensor_selected = sensor.selected;
    snapshot.sensor_paired = sensor.paired;
    if (sensor.serial_number != 0) snapshot.sensor_serial_number = sensor.serial_number;
    if (sensor.model_code != 0) snapshot.sensor_model_code = sensor.model_code;
    snapshot.battery_percent = sensor.battery_percent;
    battery_known = sensor.battery_percent.has_value();
    // Low means 10 percent or less; an unknown battery is not reported as low.
    battery_low = battery_known && *sensor.battery_percent < 11;
    if (std::isfinite(sensor.capacity_nm) && sensor.capacity_nm > 0.0) snapshot.sensor_capacity_nm = sensor.capacity_nm;
  }

  std::uint16_t validity = 0;
  // The live bits need both a fitting value and a fresh sample. `kEncodingError` ignores
  // freshness, so a stale sample that does not fit still raises it.
  if (live_torque_ok && live_fresh) validity |= S::kLiveTorqueValid;
  if (live_angle_ok && live_fresh) validity |= S::kLiveAngleValid;
  if (result_valid) validity |= S::kResultValid;
  if (work.has_value()) validity |= S::kWorkDefined;
  if (snapshot.sensor_fresh) validity |= S::kSensorDataFresh;
  if (data_invalid) validity |= S::kEncodingError;
  if (final_angle_valid) validity |= S::kFinalAngleValid;
  if (battery_known) validity |= S::kBatteryValid;
  snapshot.data_validity = validity;

  std::uint16_t status = 0;
  if (snapshot.tool_ready) status |= S::kToolReady;
  if (snapshot.cycle_active) status |= S::kCycleActive;
  if (snapshot.cycle_complete) status |= S::kCycleComplete;
  if (snapshot.receiver_connected) status |= S::kReceiverConnected;
  if (snapshot.sensor_fresh) status |= S::kSensorFresh;
  if (snapshot.tool_locked) status |= S::kToolLocked;
  if (battery_low) status |= S::kBatteryLow;
  if (state.tool_error_flags != 0) status |= S::kToolFault;
  snapshot.controller_status = status;

  // Keeps bits 0 to 6, which include the three added below, so one already stored survives: 0x0093
  // becomes 0x0013.
  std::uint16_t detail = state.result_detail_flags & 0x7F;
  if (result.has_value() && result->qc_status == ControllerResultRecord::kQcRehit) detail |= S::kDetailRehit;
  if (state.tool_error_flags != 0) detail |= S::kDetailSensorFault;
  if (data_invalid) detail |= S::kDetailDataInvalid;
  snapshot.result_detail_flags = detail;

  if (live.has_value()) {
    snapshot.live_torque_nm = live->torque_nm;
    snapshot.live_angle_deg = live->angle_deg;
  }
  if (work.has_value()) {
    snapshot.live_mode = work->mode;
    snapshot.live_unit = work->unit_code;
    if (!snapshot.tool_type.has_value() && work->tool_type.has_value()) snapshot.tool_type = work->tool_type;
  }
  // Overwrites the counts taken from the result: with a result at 3 of 5 and an active batch at 1
  // of 8, the snapshot shows 1 of 8. The pulse count stays the result's.
  if (state.active_batch.has_value()) {
    const PlcActiveBatch& batch = *state.active_batch;
    snapshot.batch_pset_id = batch.pset_id;
    snapshot.batch_active_step = batch.active_step;
    snapshot.batch_completed_ok = batch.completed_ok;
    snapshot.batch_size = batch.batch_size;
    snapshot.batch_name = batch.combination_name;
  }
  return snapshot;
}

// Returned by value, so the caller can go on using it after releasing the lock.
std::optional<PlcWorkTarget> copy_plc_work_target(const PlcState& state) {
  return state.work_target;
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // `std::tolower` is undefined for negative values, which a plain `char` above 127 can be;
    // hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> plc_torque_unit_code(std::string_view unit) {
  std::string text(core::trim_white_space(unit));
  // Has to come before the general replacement, which would turn "N.m" into "N-m", a name the
  // table lacks.
  if (equal_ignoring_ascii_case(text, "N.m")) {
    text = "Nm";
  } else {
    // Lets "kgf.cm" match "Kgf-cm" and give code 2.
    std::replace(text.begin(), text.end(), '.', '-');
  }
  for (std::size_t i = 0; i < kPlcUnitNames.size(); ++i) {
    if (equal_ignoring_ascii_case(text, kPlcUnitNames[i])) return static_cast<std::uint16_t>(i + 1);
  }
  return std::nullopt;
}

std::string_view plc_torque_unit_name(std::uint16_t code) {
  if (code < 1 || code > kPlcUnitNames.size()) return {};
  // The view points into the constant table, so it stays valid for the whole run.
  return kPlcUnitNames[code - 1];
}

// Any flag that is set shows up twice in the next snapshot, as `kToolFault` in the status word and
// as `kDetailSensorFault` in the result details, next to the raw word.
void set_tool_error_flags(PlcState& state, std::uint16_t flags) {
  if (state.tool_error_flags == flags) return;
  state.tool_error_flags = flags;
  ++state.data_sequence;
}

}  // namespace kestrane::plc
