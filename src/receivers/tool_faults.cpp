/*
 * Turns the tool's status bytes and the battery percentage of samples into one set of active
 * faults, and passes on only what changed in it. Both inputs edit a shared `ToolFaultState`, and
 * `diff_tool_faults` then compares it with the set of the last comparison, so callers must hold
 * that state's lock across the edit and the comparison. A status byte goes on to the PLC flags,
 * the stop of running work, the page event and a job on a bounded queue. A worker thread takes the
 * jobs from that queue and writes them to the fault history, retrying when the database fails.
 */
#include "receivers/tool_faults.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "base/expected_macros.h"
#include "base/record.h"
#include "core/utc_time.h"
#include "core/uuid_v4.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_runtime.h"
#include "rf/frame_codec.h"
#include "rf/work_link.h"
#include "sensors/fault_history.h"
#include "sensors/sensor_registry.h"

namespace kestrane::receivers {

namespace {

using Json = nlohmann::ordered_json;

// The row position in `kFaultTexts` is the fault code, so rows may not be reordered; codes are
// checked against `kToolFaultCodeCount` before they index it.
struct FaultText {
  // The views point at string literals, which live as long as the program; `tool_fault_descriptor`
  // copies them into owned strings.
  std::string_view message;
  std::string_view severity;
  bool stops_work;
  bool persist_history;
};

// By code; the code texts are the codec's `tool_fault_code_name`.
constexpr std::array<FaultText, kToolFaultCodeCount> kFaultTexts{{
    {"低電量 - 請盡快充電", "warning", false, false},
    {"扭矩過載 - 自動斷電保護", "error", true, true},
    {"零點漂移 - 請重新校準", "error", true, true},
    {"硬體毀損 - 請返廠檢修", "error", true, true},
    {"硬體毀損 - 請返廠檢修", "error", true, true},
    {"硬體毀損 - 請返廠檢修", "error", true, true},
    {"已使用5,000次循環 - 請校驗後再使用", "warning", false, true},
}};

// Between the two limits lies a dead band: 11 to 19 % neither raises a low battery nor lets a held
// one recover, so a level wavering around 10 % does not toggle the fault.
constexpr std::uint8_t kBatteryLowAtMost = 10;
constexpr std::uint8_t kBatteryOkFrom = 20;
constexpr std::uint8_t kBatteryOkTo = 100;

constexpr std::string_view kPersistenceFailedText = "Tool fault persistence failed";
constexpr std::string_view kSafetyStopFailedPrefix = "Tool fault safety STOP failed: ";
// Compared with `ToolFault::code`, which comes from the codec's names, so it has to stay equal to
// the codec's text for code 0.
constexpr std::string_view kLowBatteryCodeText = "low_battery";

constexpr auto kToolFaultAnswer = base::answer<ToolFault>(
    base::out("code", &ToolFault::code), base::out("message", &ToolFault::message),
    base::out("severity", &ToolFault::severity), base::out("stops_work", &ToolFault::stops_work),
    base::out("persist_history", &ToolFault::persist_history));

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::ranges::find(codes, code) != codes.end();
}

bool stops_work(std::uint8_t code) {
  return code < kToolFaultCodeCount && kFaultTexts[code].stops_work;
}

// Keeps the order of the codes and leaves out a code that has no row in the table.
std::vector<ToolFault> describe(const std::vector<std::uint8_t>& codes) {
  std::vector<ToolFault> faults;
  faults.reserve(codes.size());
  for (std::uint8_t code : codes) {
    if (auto fault = tool_fault_descriptor(code)) faults.push_back(std::move(*fault));
  }
  return faults;
}

Json fault_list_json(const std::vector<ToolFault>& faults) {
  Json list = Json::array();
  for (const ToolFault& fault : faults) list.push_back(tool_fault_json(fault));
  return list;
}

void report(ReceiverRuntime& runtime, std::string_view kind, std::string detail) {
  receivers::emit_diagnostic(runtime, {"warn", std::string(kind), std::move(detail)});
}

// The identity the rows copy from the sensor's row: '' and 0 when there is no row.
struct RowSensor {
  std::string serial;
  std::string model;
  std::int64_t channel = 0;
};

// A database failure as the persistence worker's diagnostic reports it: SQLite's message.
std::unexpected<std::string> logged_text(db::Error database) {
  return std::unexpected(std::move(database.message));
}

// One attempt at a job under "SQLite connection". No transaction spans it: a repeated attempt finds the rows it
// opened already open and the rows it closed already closed, so it is harmless.
std::expected<void, std::string> persist_job(ReceiverRuntime& runtime, const ToolFaultJob& job) {
  // The guard lives until this attempt returns, so the connection is free for others while the
  // retry loop sleeps.
  ASSIGN_OR_RETURN(auto database, runtime.database.lock_reporting(kDatabaseConnectionLockPoisonedText));
  db::Connection& connection = *database;
  // The serial, model and channel are read when the job is stored, not when the fault occurred;
  // only the sensor id and the time travel with the job. Without a row the fault is still
  // recorded, under that id with the blank identity.
  ASSIGN_OR_RETURN(const std::optional<sensors::SensorBinding> binding,
                   sensors::load_sensor_binding(connection, job.sensor_id), logged_text);
  RowSensor sensor;
  if (binding.has_value()) sensor = RowSensor{binding->serial, binding->model, binding->channel};
  for (const ToolFault& fault : job.update.activated) {
    // The test by name keeps the low battery out of the history even if its table row were ever
    // set to persist.
    if (!fault.persist_history || fault.code == kLowBatteryCodeText) continue;
    RETURN_IF_ERROR(sensors::open_sensor_fault(connection, {.sensor_id = job.sensor_id,
                                                            .sensor_serial = sensor.serial,
                                                            .sensor_model = sensor.model,
                                                            .sensor_channel = sensor.channel,
                                                            .fault_code = fault.code,
                                                            .message = fault.message,
                                                            .stops_work = fault.stops_work,
                                                            .occurred_at_utc = job.occurred_at_utc}),
                    logged_text);
  }
  // A code cannot be in both lists of one update, so the order of the two loops does not matter.
  // Here the job's time is the moment the fault went away.
  for (const ToolFault& fault : job.update.cleared) {
    if (fault.persist_history) {
      RETURN_IF_ERROR(sensors::clear_sensor_fault(connection, job.sensor_id, fault.code, job.occurred_at_utc),
                      logged_text);
    }
  }
  return {};
}

// Sleeps for `pause`, or less when the queue closes meanwhile (the job's last round then starts at once).
void pause_between_rounds(const base::ChannelReceiver<ToolFaultJob>& jobs, std::chrono::milliseconds pause) {
  // Sleeping in short slices bounds how long a closing queue goes unnoticed, since the drain
  // thread joins this worker when a session ends. A pause of 25 ms, for example, becomes sleeps of
  // about 10, 10 and 5 ms.
  constexpr std::chrono::milliseconds kSlice{10};
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!jobs.sender_gone()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
  }
}

// Stores one job, round after round, until it is stored or a round that began after the queue closed fails too.
void persist_with_retries(ReceiverRuntime& runtime, const base::ChannelReceiver<ToolFaultJob>& jobs,
                          const ToolFaultJob& job, const ToolFaultRetryPauses& pauses) {
  constexpr int kAttemptsPerRound = 3;
  // The pause doubles after each failed round up to `longest_round`: a first pause of 100 ms with
  // a limit of 300 ms would give 100, 200, 300, 300.
  std::chrono::milliseconds round_pause = pauses.first_round;
  while (true) {
    // Read before the attempts, not after them: if the queue closes in the middle of a round, the
    // job still gets one more full round. Jobs left in a closed queue get a round each for the
    // same reason.
    const bool last_round = jobs.sender_gone();
    std::string last_error;
    for (int attempt = 1; attempt <= kAttemptsPerRound; ++attempt) {
      auto stored = persist_job(runtime, job);
      if (stored) return;
      last_error = std::move(stored.error());
      if (attempt < kAttemptsPerRound) std::this_thread::sleep_for(pauses.attempt);
    }
    // One diagnostic per failed round rather than per attempt, carrying the error of the round's
    // last attempt.
    report(runtime, kToolFaultPersistenceErrorKind,
           last_error.empty() ? std::string(kPersistenceFailedText) : last_error);
    if (last_round) return;
    pause_between_rounds(jobs, round_pause);
    round_pause = std::min(round_pause * 2, pauses.longest_round);
  }
}

}  // namespace

std::optional<ToolFault> tool_fault_descriptor(std::uint8_t code) {
  if (code >= kToolFaultCodeCount) return std::nullopt;
  const FaultText& text = kFaultTexts[code];
  return ToolFault{std::string(rf::tool_fault_code_name(code)), std::string(text.message), std::string(text.severity),
                   text.stops_work, text.persist_history};
}

namespace {

// Whether the active set `diff_tool_faults` would work out now is the one of the last comparison: then nothing is
// activated or cleared, and `requires_stop`, worked out from that same set last time, stays as it is. Answered
// without building the set, for the battery level of every sample.
bool active_set_unchanged(const ToolFaultState& state) {
  // Mirrors how `diff_tool_faults` builds the set: a held code 0 goes to the front unless the tool
  // reports it itself. With reported {1, 3} and the battery held, the expected set is {0, 1, 3}:
  // the sizes match at 3, the front is 0 and the rest is compared from the second element. A
  // change to the order there has to be made here too.
  const bool battery_first = state.low_battery_held && !contains(state.reported_codes, kLowBatteryCode);
  const std::size_t size = state.reported_codes.size() + (battery_first ? 1 : 0);
  if (state.active_codes.size() != size) return false;
  if (battery_first && state.active_codes.front() != kLowBatteryCode) return false;
  return std::equal(state.reported_codes.begin(), state.reported_codes.end(),
                    state.active_codes.begin() + (battery_first ? 1 : 0));
}

}  // namespace

// Consumes the change it finds: the state takes over the new set, so a second call with no edit
// between reports nothing activated or cleared and no stop.
ToolFaultDiff diff_tool_faults(ToolFaultState& state) {
  ToolFaultDiff diff;
  diff.active = state.reported_codes;
  if (state.low_battery_held && !contains(diff.active, kLowBatteryCode)) {
    diff.active.insert(diff.active.begin(), kLowBatteryCode);
  }
  for (std::uint8_t code : diff.active) {
    if (!contains(state.active_codes, code)) diff.activated.push_back(code);
  }
  for (std::uint8_t code : state.active_codes) {
    if (!contains(diff.active, code)) diff.cleared.push_back(code);
  }
  diff.requires_stop = std::ranges::any_of(diff.active, stops_work);
  // Must be worked out before the state is overwritten below. It marks the step from no stopping
  // fault to at least one: going from {1} to {2} activates 2 and clears 1, but `requires_stop` was
  // already true, so no second stop is asked for.
  diff.should_stop_now = diff.requires_stop && !state.requires_stop;
  state.active_codes = diff.active;
  state.requires_stop = diff.requires_stop;
  return diff;
}

ToolFaultUpdate build_tool_fault_update(const ToolFaultDiff& diff) {
  return ToolFaultUpdate{describe(diff.activated), describe(diff.cleared), describe(diff.active), diff.requires_stop,
                         diff.should_stop_now};
}

std::expected<ToolFaultUpdate, rf::RfFault> apply_tool_error_frame(ToolFaultState& state, std::uint8_t status) {
  auto decoded = rf::decode_tool_status_bits(status);
  // A byte the codec refuses leaves the state untouched, because nothing has been edited yet.
  if (!decoded) return std::unexpected(rf::protocol_failure(decoded.error()));
  std::vector<std::uint8_t> codes;
  for (std::uint8_t code : *decoded) {
    if (!contains(codes, code)) codes.push_back(code);
  }
  // From here the battery rule owns code 0, so a later byte without bit 0 does not clear it. Byte
  // 0x01 followed by 0x02 gives reported {1} but active {0, 1}: code 1 is activated and nothing is
  // cleared.
  if (contains(codes, kLowBatteryCode)) {
    state.low_battery_held = true;
    state.battery_ok_since.reset();
  }
  state.reported_codes = std::move(codes);
  return build_tool_fault_update(diff_tool_faults(state));
}

namespace {

// `now` gives the current instant; it is asked only while a held low battery waits for its recovery, since every
// sample of the active receiver comes through here.
template <class Now>
std::optional<ToolFaultUpdate> apply_battery_level_at(ToolFaultState& state, std::uint8_t percent, const Now& now) {
  if (percent <= kBatteryLowAtMost) {
    state.low_battery_held = true;
    state.battery_ok_since.reset();
  } else if (percent < kBatteryOkFrom || percent > kBatteryOkTo || contains(state.reported_codes, kLowBatteryCode)) {
    // Out of the recovery range, or the tool itself still reports its low battery: the wait starts over.
    state.battery_ok_since.reset();
  } else if (state.low_battery_held) {
    // Read once, so the first good sample both starts the wait and measures zero elapsed time
    // against it.
    const std::chrono::steady_clock::time_point at = now();
    if (!state.battery_ok_since) state.battery_ok_since = at;
    // The elapsed time is cut down to whole seconds before it is compared, so a fraction of a
    // second does not count.
    if (std::chrono::duration_cast<std::chrono::seconds>(at - *state.battery_ok_since) >= kBatteryRecoveryTime) {
      state.low_battery_held = false;
      state.battery_ok_since.reset();
    }
  }
  if (active_set_unchanged(state)) return std::nullopt;
  ToolFaultDiff diff = diff_tool_faults(state);
  // The quick check above compares sequences while the diff compares sets, so a mere difference in
  // order ends here without an update.
  if (diff.activated.empty() && diff.cleared.empty()) return std::nullopt;
  return build_tool_fault_update(diff);
}

}  // namespace

std::optional<ToolFaultUpdate> apply_battery_level(ToolFaultState& state, std::uint8_t percent,
                                                   std::chrono::steady_clock::time_point now) {
  return apply_battery_level_at(state, percent, [now] { return now; });
}

std::expected<std::optional<ToolFaultUpdate>, rf::RfFault> apply_battery_level(ReceiverRuntime& runtime,
                                                                               std::uint8_t percent) {
  ASSIGN_OR_RETURN(auto state, rf::take_lock(runtime.tool_fault_state));
  // The clock is handed over uncalled, and the lock covers both the edit of the state and its
  // comparison.
  return apply_battery_level_at(*state, percent, runtime.monotonic_now);
}

std::expected<void, rf::RfFault> restart_battery_ok_wait(ReceiverRuntime& runtime) {
  ASSIGN_OR_RETURN(auto state, rf::take_lock(runtime.tool_fault_state));
  // Only the start of the wait is dropped; a held low battery stays held, and the next sample in
  // the recovery range starts counting from zero.
  state->battery_ok_since.reset();
  return {};
}

nlohmann::ordered_json tool_fault_json(const ToolFault& fault) {
  return base::write_answer(kToolFaultAnswer, fault);
}

nlohmann::ordered_json tool_fault_update_json(const ToolFaultUpdate& update) {
  Json payload = Json::object();
  payload["activated"] = fault_list_json(update.activated);
  payload["cleared"] = fault_list_json(update.cleared);
  payload["active"] = fault_list_json(update.active);
  payload["requires_stop"] = update.requires_stop;
  payload["should_stop_now"] = update.should_stop_now;
  return payload;
}

void emit_tool_fault_update(ReceiverRuntime& runtime, const ToolFaultUpdate& update) {
  if (runtime.event_sink) (void)runtime.event_sink->emit(kToolFaultEvent, tool_fault_update_json(update));
}

std::expected<std::optional<ToolFaultJob>, rf::RfFault> make_tool_fault_job(ReceiverRuntime& runtime,
                                                                            ToolFaultUpdate update,
                                                                            std::string occurred_at_utc) {
  std::optional<std::string> sensor_id;
  {
    // The sensor is fixed now, since another one may be current by the time the worker reaches the
    // job. With no current sensor there is no job, which is not an error.
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection, kRfReceiverStateLockName));
    sensor_id = registry->current_sensor_id;
  }
  if (!sensor_id) return std::optional<ToolFaultJob>{};
  return ToolFaultJob{std::move(*sensor_id), std::move(update), std::move(occurred_at_utc)};
}

std::expected<void, rf::RfFault> enqueue_tool_fault_persistence(base::ChannelSender<ToolFaultJob>& jobs,
                                                                std::optional<ToolFaultJob> job) {
  if (!job) return {};
  // The channel gives its senders no wake-up for room, and a full queue only happens while the database lags
  // behind the tool, so the wait polls: one millisecond between tries is far below a database statement's time.
  constexpr std::chrono::milliseconds kRoomPoll{1};
  // `waited` turns true after the first full queue, so the error tells a worker that was already
  // gone from one that went while the caller waited for room. A full queue holds the caller back
  // instead of dropping the job.
  for (bool waited = false;; waited = true) {
    switch (jobs.try_send(*job)) {
      case base::TrySend::Delivered:
        return {};
      case base::TrySend::Closed:
        return std::unexpected(rf::rf_failure(waited ? rf::RfErrorKind::FaultWorkerGoneWhileWaiting
                                                     : rf::RfErrorKind::FaultWorkerDisconnected));
      case base::TrySend::Full:
        break;
    }
    std::this_thread::sleep_for(kRoomPoll);
  }
}

// Jobs are handled one at a time in queue order, so a fault's opening is stored or given up before
// its later clearing is tried. The worker ends when `receive` yields no further job.
void tool_fault_persistence_worker(ReceiverRuntime& runtime, base::ChannelReceiver<ToolFaultJob> jobs,
                                   ToolFaultRetryPauses pauses) {
  while (std::optional<ToolFaultJob> job = jobs.receive()) persist_with_retries(runtime, jobs, *job, pauses);
}

void run_tool_fault_step(ReceiverRuntime& runtime, std::uint8_t status_byte,
                         base::ChannelSender<ToolFaultJob>& fault_jobs) {
  std::expected<ToolFaultUpdate, rf::RfFault> applied;
  {
    // This lock is released before the PLC state, the work runtime or the registry is touched, so
    // it is not held while their locks are awaited.
    auto state = runtime.tool_fault_state.lock();
    if (!state) return;
    applied = apply_tool_error_frame(**state, status_byte);
  }
  if (!applied) return;
  ToolFaultUpdate& update = *applied;

  if (runtime.controller) {
    // The PLC gets the raw status byte, not the active set, so a low battery held only by the
    // battery rule does not show in these flags. The guard ends with this statement, before the
    // stop below.
    if (auto plc = runtime.controller->plc_state.lock()) plc::set_tool_error_flags(**plc, status_byte);
  }

  // The stop comes before the event and the queue, which could delay it. If it fails, that is
  // reported and the fault is still shown and stored.
  if (update.should_stop_now && runtime.work_runtime) {
    if (auto stopped = runtime.work_runtime->stop_rf_work(); !stopped) {
      report(runtime, kToolFaultSafetyStopErrorKind,
             std::string(kSafetyStopFailedPrefix) + rf::rf_fault_text(stopped.error()));
    }
  }

  std::optional<ToolFaultJob> job;
  // `update` is copied into the job because the event below still needs it.
  if (auto made = make_tool_fault_job(runtime, update, core::utc_time_text(std::chrono::system_clock::now()))) {
    job = std::move(*made);
  }

  emit_tool_fault_update(runtime, update);

  // Left to the end because it can block while the queue is full; by then the stop has been tried
  // and the pages have been told.
  if (auto queued = enqueue_tool_fault_persistence(fault_jobs, std::move(job)); !queued) {
    report(runtime, kToolFaultPersistenceErrorKind, rf::rf_fault_text(queued.error()));
  }
}

}  // namespace kestrane::receivers
