#pragma once

// The work runtime as the receivers reach it: the locks a sample pass and a disconnect hold around the work, the
// steps a torque sample takes into the work (the automatic session's cycle, the work and the controller, the latest
// sample), the work reset of a disconnect, and the work's control (the tool-fault safety stop, the START_WORK writes
// of the idle recovery, the reads a sensor change and an activation check). The receivers hold the program's one
// implementation; while none is installed no RF work can have been started, so there is nothing to step, stop or
// resend, and a sample only counts for the gap report. Its failures are the RF family's: a lock taken on its own
// gives the poisoned lock (`base::PoisonedLock`), every other step an `RfFault` (a poisoned lock among its steps as
// `LockPoisoned` carrying the lock's name).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/named_lock.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {
struct RfReceiverEntry;
}  // namespace kestrane::receivers

namespace kestrane::work {
struct RfWorkContext;
}  // namespace kestrane::work

namespace kestrane::rf {

struct TorqueSample;

class WorkRuntimeLink {
 public:
  virtual ~WorkRuntimeLink() = default;

  // Takes "RF sample processing", which a sample pass, a flush, a logical disconnect and the shutdown hold around
  // their steps; the poisoned lock otherwise.
  virtual std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_sample_processing() = 0;

  // Takes "RF START command" (a LINK probe waits for it); the poisoned lock otherwise.
  virtual std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_start_command() = 0;

  // Tries "RF START command": none while a work start holds it (a sensor LINK is then refused), the poisoned lock
  // when a holder poisoned it.
  virtual std::expected<std::optional<base::NamedLock<>::Guard>, base::PoisonedLock> try_lock_start_command() = 0;

  // The automatic session's generation, read under "Static torque automatic session".
  virtual std::expected<std::uint64_t, RfFault> automatic_session_generation() = 0;

  // Whether the automatic session is active, read under its lock.
  virtual std::expected<bool, RfFault> automatic_session_active() = 0;

  // The sample pass's steps into the work; the caller holds "RF sample processing". The automatic session's cycle
  // step for `generation`; then the sample applied to the work and the controller (`subscriber_source` is the
  // latest realtime subscriber's source code, 255 without one); then the sample kept as the latest torque sample
  // with the profile snapshot of the cycle in progress (else the previous latest sample's), answering that
  // snapshot's sensor id (none without a snapshot or when a lock is poisoned).
  virtual void run_automatic_cycle_step(std::uint64_t generation, std::uint32_t static_raw) = 0;
  virtual void apply_sample(const TorqueSample& sample, std::uint8_t subscriber_source) = 0;
  virtual std::optional<std::string> keep_latest_sample(const TorqueSample& sample) = 0;

  // The work's side of a disconnect: the latest torque sample cleared; the automatic session's cycle reset.
  virtual std::expected<void, RfFault> clear_latest_sample() = 0;
  virtual std::expected<void, RfFault> reset_automatic_session() = 0;

  // Whether an RF work context is installed, read under "RF work context".
  virtual std::expected<bool, RfFault> has_work_context() = 0;

  // A copy of the installed work context when it has been started; null otherwise.
  virtual std::expected<std::shared_ptr<const work::RfWorkContext>, RfFault> started_work_context() = 0;

  // Clears the installed work context when it is bound to another receiver session than (`port_name`,
  // `session_id`); nothing otherwise. An activation runs it with "PLC work transition" held and the registry free.
  virtual std::expected<void, RfFault> clear_work_of_other_session(const std::string& port_name,
                                                                   std::uint64_t session_id) = 0;

  // Sends STOP to the active receiver and clears the RF work context; the failure otherwise.
  virtual std::expected<void, RfFault> stop_rf_work() = 0;

  // The registry entry of the receiver session `context` is bound to, or `BoundReceiverGone` when that session is
  // no longer registered.
  virtual std::expected<std::shared_ptr<receivers::RfReceiverEntry>, RfFault> resolve_work_receiver(
      const work::RfWorkContext& context) = 0;

  // Writes the context's START_WORK frame to its bound receiver only; the frame's hex text or the failure.
  virtual std::expected<std::string, RfFault> write_to_work_receiver(const work::RfWorkContext& context) = 0;

  // The two START_WORK writes of the idle recovery are made while the drain thread holds "PLC work transition" and
  // the receiver's "RF probe": an implementation must not take either again.

  // START_WORK for `sensor_id` through `port_name` outside a running work, when every condition for it holds: the
  // frame's hex text, none when it was not sent, or the failure.
  virtual std::expected<std::optional<std::string>, RfFault> send_rf_start_command(const std::string& port_name,
                                                                                   const std::string& sensor_id) = 0;
};

}  // namespace kestrane::rf
