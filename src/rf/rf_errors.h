#pragma once

// The RF family's errors: the kinds of failure that the RF, serial, indicator, sensor and work code report, the
// error that carries one, and the family's one table from kinds to the command error kind and text they are
// answered with. Every text the family shows is written in that table (rf_errors.cpp) and nowhere else. The session
// errors of the family's commands are mapped by the commands layer, which owns the session check.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/command_error.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "sensors/sensor_registry.h"

namespace kestrane::rf {

// The family's kinds. Each stands for one failure, made where it arises; the values it carries are the ones its
// text shows (in the order of the text's fields).
enum class RfErrorKind : std::uint8_t {
  WorkSensorNotFound,            // the work setting names no sensor of the sensors table
  ConnectReceiverFirst,          // no active receiver
  SensorIdRequired,              // a blank sensor id
  ReceiverGone,                  // the receiver's entry is gone
  SensorChannelInvalid,          // the current sensor's stored channel is no RF channel
  IndicatorPortRequired,         // no indicator port is chosen
  HostIdInvalid,                 // a host id that is not four hexadecimal bytes
  SensorSerialInvalid,           // the current sensor's serial is no RQL id
  TargetAngleOutOfRange,         // a target angle outside 1 to 360 degrees
  ConnectReceiverBeforeLink,     // LINK without an active receiver
  ActiveReceiverGone,            // the active receiver's entry is gone
  ConnectReceiverBeforePairing,  // PAIR without an active receiver
  ConnectReceiverBeforeStart,    // a work start without an active receiver
  ConnectReceiverBeforeStop,     // a work stop without an active receiver
  NoCandidatePorts,              // the auto-detect has no port to try
  ReceiverNotFound,              // no port answered the auto-detect's LINK
  RfDisconnected,                // the RF link is down at a work start
  TargetTorqueOutOfRange,        // values: the sensor's model and serial, the range's ends (the sensor check's)
  PairingChannelOutOfRange,      // a pairing channel outside 3 to 62
  IndicatorActionUnsupported,    // value: the action as asked for
  IndicatorPortNotFound,         // value: the port
  ReceiverNotDetected,           // value: the port, which is not registered or is taken
  ReceiverAlreadyRetained,       // value: the port
  IndicatorOpenFailed,           // values: the port and the system's text
  IndicatorWriteFailed,          // value: the system's text
  IndicatorFlushFailed,          // value: the system's text
  // The receivers' and the work start's and stop's own failures, which the answer hides behind its fixed message.
  ActivationChanged,         // the activated receiver's entry or the active port changed during the activation
  LinkProbeChanged,          // the probed receiver's entry was replaced before LINK was written
  PairingPendingLink,        // a pairing awaits its answer on the probed receiver
  BoundReceiverGone,         // the receiver the start was bound to is no longer registered
  ReceiverSwitched,          // another receiver became active during the start
  StopReceiverGone,          // the stopped work's receiver is no longer registered or active
  StartStoppedOrReplaced,    // the started context was stopped or replaced before it was marked started
  ContextCounterExhausted,   // the work-context counter has no id left
  ScanBusy,                  // another scan, listing or activation holds the RF scan
  ScanChanged,               // the scan was cancelled or the probed receiver changed during it
  ScanCancelled,             // a logical disconnect raised the scan generation during the scan
  TorqueUnitUnsupported,     // value: the unit no conversion to N·m knows
  TargetSensorNotFound,      // value: the sensor id the sensor check found no usable row of
  SensorCapacityInvalid,     // values: the model and the serial of a sensor whose capacity is no positive number
  PlcTorqueUnitUnsupported,  // value: the unit the controller has no code for
  BatchIdRequired,           // a blank batch combination id
  BatchSetupIncomplete,      // the combination's setup is not completed
  BatchFinished,             // the combination has no step left
  BatchUnsupportedMode,      // the active step's category is no work mode
  TorqueSensorRequired,      // the active step names no sensor
  TargetTorqueRequired,      // the active step has no target torque
  TorqueUnitRequired,        // the active step has no torque unit
  TargetAngleRequired,       // the active angle step has no target angle
  StepRatioNotPositive,      // the active step's multiplier ratio is not above 0
  // The sensor LINK's own failures, which the answer hides behind its fixed message (its two timeouts excepted).
  EndWorkFirst,               // work runs, or the RF link is down, while the sensor is to change
  LinkReceiverInactive,       // the LINK's receiver is no longer the active one
  LinkSessionChanged,         // the receiver's session changed, or a pairing awaits its answer on it
  LinkCancelled,              // a logical disconnect raised the cancel generation during the LINK
  SavedSensorGone,            // the sensors table no longer has the saved sensor
  SavedSensorChannelInvalid,  // the saved sensor's stored channel is no byte
  SavedSensorIncomplete,      // the saved sensor's identity is not complete
  SavedSensorChanged,         // the saved sensor's identity changed while the LINK was answered
  LinkBindingChanged,         // the receiver, its session or the current sensor changed, or the LINK was cancelled
  LinkStopRejected,           // value: the STOP Ack's error code, two hexadecimal digits
  LinkAckRejected,            // value: the LINK Ack's error code, two hexadecimal digits
  LinkProbePending,           // another exchange (a probe, a LINK, a pairing) holds the receiver's "RF probe"
  LinkCommandBusy,            // another START holds "RF START command"
  LinkResponseTimedOut,       // neither a LINK Ack nor the sensor's ToolInfo came in time
  LinkStopTimedOut,           // the background STOP's Ack did not come in time
  // The pairing's failures, which the answer hides behind its fixed message (the timeouts are answered as such).
  ToolInfoWhileDisconnected,  // a ToolInfo arrived while the RF link is down
  ToolInfoInactiveReceiver,   // a ToolInfo arrived from a receiver that is not the active one
  ToolInfoExpiredSession,     // a ToolInfo arrived from a session that has ended
  PairingChannelMismatch,     // values: the channel the PAIR carried ("Some(n)", or "None") and the ToolInfo's
  SamplingBeforeBinding,      // an unasked ToolInfo of a new sensor while the receiver samples
  LateToolInfo,               // a ToolInfo after the pairing request timed out or failed
  CompletionNotSent,          // the pairing request timed out before the completion ACK was written
  CompletionAckTimedOut,      // the pairing request timed out while the completion ACK was written
  CompletionNotPersisted,     // the pairing request timed out while the completion LINK was written
  PersistenceRolledBack,      // the pairing request timed out while the paired sensor was stored
  PairingTimedOut,            // no ToolInfo answered the PAIR within its window
  PairingPending,             // a pairing request of the receiver is armed already
  PairWriteTimedOut,          // the pairing request's window passed while the PAIR was written
  PairingCancelled,           // the pairing request's waiter was dropped unanswered (its entry went away)
  // The ACK tracker's own failures and the LINK probe's, which the answer hides behind its fixed message (the
  // ToolInfo's timeout excepted).
  LinkAlreadyPending,       // a Sensor LINK wait is in the tracker's slot already
  NoPendingLink,            // no Sensor LINK wait is in the tracker's slot
  LinkToolInfoTimedOut,     // a ToolInfo came after the Sensor LINK wait's deadline
  LinkIdentityMismatch,     // a ToolInfo of another identity answered the Sensor LINK
  ProbeCancelled,           // a logical disconnect raised the cancel generation during a LINK probe
  ProbeInProgress,          // value: the port whose "RF probe" another exchange holds
  StartWorkRejected,        // values: the command and the Ack's error byte, two hexadecimal digits each
  StartWorkUnanswered,      // values: the command, two hexadecimal digits, and the number of writes
  ShortWrite,               // the port took no more bytes of a frame
  LinkResponseTimeout,      // value: the port that did not answer LINK
  WorkProfileUnsupported,   // a work start of a mode without a start profile or a START_WORK mode byte
  WorkModeCodeUnsupported,  // value: a start command's mode code that names no work mode, two hexadecimal digits
  PortListingUnavailable,   // the receivers were set up without a serial port lister
  // A batch start's activation, hidden behind the fixed message and answered as the outside text it shows (SQLite's
  // message) is classified.
  BatchTransactionFailed,  // value: SQLite's message of the activation's transaction that failed to begin or commit
  BatchActivationRefused,  // value: the controller's text of the refusal (plc::controller_error_text)
  // The tool faults' persistence queue, which the diagnostics report.
  FaultWorkerDisconnected,      // the session's persistence worker is gone
  FaultWorkerGoneWhileWaiting,  // it went while the drain thread waited for room in its queue
  // A work start's multiplier lookup refused, in the order of factors::MultiplierErrorKind; hidden behind the
  // fixed message, shown in the log.
  MultiplierGlobalSegment,        // the global setting is on with a segment outside 1 to 3
  MultiplierGlobalTorqueRatio,    // the product of its torque ratios is not positive and finite
  MultiplierGlobalGearRatio,      // the product of its gear ratios is not positive and finite
  MultiplierOverrideTorqueRatio,  // the profile's own torque ratio is not positive and finite
  MultiplierOverrideGearRatio,    // the profile's own gear ratio is not positive and finite
  // Diagnostics, never an answer: the details of "RX_SAMPLE_GAP" and "REALTIME_FLUSH_GAP", in whole milliseconds.
  SampleGapUnrefreshed,  // values: the gap and the processing time; DTR/RTS not re-asserted in this connection
  SampleGapRefreshed,    // values: the gap, the processing time and the time since DTR/RTS were re-asserted
  FlushGap,              // values: the gap and the number of samples flushed
  // The detail of "RX_RATE": the rates per second (bytes with no decimals, frames with one), then the window in whole
  // milliseconds and its counts of bytes, good frames and refused frames.
  RxRateDetail,
  LockPoisoned,  // value: the name the poisoned lock is reported under
  WriteFailed,   // value: an outside text that says a write failed
  TimedOut,      // value: an outside text that speaks of a timeout
  Unavailable,   // value: the underlying failure's own text
};

inline constexpr std::size_t kRfErrorKindCount = static_cast<std::size_t>(RfErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and the values its text shows. `cause` is what the diagnostics say of it
// where that is not the kind's text (the frame codec's description of a refused channel, SQLite's message of a
// missing row); empty, they say the kind's text.
struct RfFailure {
  RfErrorKind kind = RfErrorKind::Unavailable;
  std::vector<std::string> values;
  std::string cause;
};

// The failure of one of the family's kinds carrying `values`.
template <class... Values>
RfFailure rf_failure(RfErrorKind kind, Values&&... values) {
  return RfFailure{kind, std::vector<std::string>{std::string(std::forward<Values>(values))...}};
}

// A lock that a holder left by an exception: `LockPoisoned` carrying `lock_name`, the lock's own name or the one a
// site reports it under ("RF receiver state" for "Serial connection" where the active receiver is read).
inline RfFailure lock_poisoned(std::string_view lock_name) {
  return rf_failure(RfErrorKind::LockPoisoned, lock_name);
}

// Takes `lock` for an operation of the family's; poisoned, `lock_poisoned` under the lock's own name, or under
// `reported_name` where the site has one of its own.
template <class T>
std::expected<typename base::NamedLock<T>::Guard, RfFailure> take_lock(base::NamedLock<T>& lock,
                                                                       std::string_view reported_name = {}) {
  auto guard = lock.take(reported_name);
  if (!guard) return std::unexpected(lock_poisoned(guard.error().name));
  return std::move(*guard);
}

// The error of an operation of the family's modules: a database failure as SQLite gave it, a failure of the
// family's own, or a text (from outside the program, or from a module that reports its failures as texts).
struct RfFault {
  std::variant<db::Error, RfFailure, std::string> error;

  RfFault(db::Error database) : error(std::move(database)) {}  // NOLINT(google-explicit-constructor): a failure
  RfFault(RfFailure failure) : error(std::move(failure)) {}    // NOLINT(google-explicit-constructor): a kind
  RfFault(std::string text) : error(std::move(text)) {}        // NOLINT(google-explicit-constructor): a text
  // A lock found poisoned: `LockPoisoned` carrying the name it is reported under.
  RfFault(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a kind of the named locks
      : error(lock_poisoned(poisoned.name)) {}
  // The serial check's refusal: `SensorSerialInvalid`, caused by the check's text.
  RfFault(sensors::RqlIdRefusal refused);  // NOLINT(google-explicit-constructor): a kind of the sensors module
};

// A failed read of the work's sensor from the sensors table: `WorkSensorNotFound` (caused by SQLite's message) when
// the table has no row of it (SQLITE_DONE), else the database failure itself. `map_rf_fault` answers a database
// failure the same way; this gives the diagnostics the kind as well.
RfFault work_sensor_fault(db::Error database);

// The kind an outside text gets (the operating system's, libserialport's or SQLite's message, a worker's failure):
// `WriteFailed` when it contains "failed to write" or "write failed" (case-sensitive), else `TimedOut` when it
// contains "timed out" or "timeout" in any letter case, else `Unavailable`.
RfErrorKind outside_text_kind(std::string_view text);

// The text of an error as the diagnostics and the open command show it: a failure's cause, or else its kind's text
// with its values; SQLite's message; or the text itself.
std::string rf_fault_text(const RfFault& fault);

// For the steps of the operations that still answer texts (their diagnostics, the shutdown, the sample pass): the
// error as `rf_fault_text` says it.
inline std::unexpected<std::string> as_fault_text(const RfFault& fault) {
  return std::unexpected(rf_fault_text(fault));
}

// The command error of an error: a failure of the family's own through the table; a database failure that found no
// row (SQLITE_DONE, whatever its message) as `WorkSensorNotFound`, any other as its message classified like an
// outside text; a text by the rules of `localize_rf_error_text`.
base::CommandError map_rf_fault(const RfFault& fault);

// The command error of an error known only by its text: every maker of the family's own texts reports its kind, so
// a text is one from outside the program (the operating system's, libserialport's or SQLite's message, a worker's
// failure) and is classified by `outside_text_kind`. Never fails.
base::CommandError localize_rf_error_text(const std::string& text);

}  // namespace kestrane::rf
