#include "work/work_runtime_link.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/expected_macros.h"
#include "receivers/receiver_entry.h"
#include "rf/rf_errors.h"
#include "work/automatic_session.h"
#include "work/idle_start.h"
#include "work/sample_apply.h"
#include "work/work_context.h"
#include "work/work_runtime.h"
#include "work/work_start.h"

namespace kestrane::work {

namespace {

// The work context when there is one and it is bound to another receiver session than (`port_name`, `session_id`),
// else none.
std::optional<RfWorkContext> is_other_session(const std::optional<RfWorkContext>& context, const std::string& port_name,
                                              std::uint64_t session_id) {
  if (!context) return std::nullopt;
  if (context->port_name == port_name && context->session_id == session_id) return std::nullopt;
  return context;
}

class RuntimeWorkLink final : public rf::WorkRuntimeLink {
 public:
  explicit RuntimeWorkLink(WorkRuntime& runtime) : runtime_(runtime) {}

  std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_sample_processing() override {
    return runtime_.rf_sample_processing.take();
  }

  std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_start_command() override {
    return runtime_.rf_start_command.take();
  }

  std::expected<std::optional<base::NamedLock<>::Guard>, base::PoisonedLock> try_lock_start_command() override {
    return runtime_.rf_start_command.try_take();
  }

  // This read and the next run for every received sample (the generation three times in its pass): copied out
  // under the lock, with no guard to keep.
  std::expected<std::uint64_t, rf::RfFault> automatic_session_generation() override {
    ASSIGN_OR_RETURN(const std::uint64_t generation,
                     runtime_.static_torque_automatic_session.with(
                         [](const StaticTorqueAutomaticSession& session) noexcept { return session.generation; }));
    return generation;
  }

  std::expected<bool, rf::RfFault> automatic_session_active() override {
    ASSIGN_OR_RETURN(auto session, runtime_.static_torque_automatic_session.take());
    return session->active;
  }

  void run_automatic_cycle_step(std::uint64_t generation, std::uint32_t static_raw) override {
    work::run_automatic_cycle_step(runtime_, generation, static_raw);
  }

  void apply_sample(const rf::TorqueSample& sample, std::uint8_t subscriber_source) override {
    apply_sample_to_work_context(runtime_, sample, subscriber_source);
  }

  // Poisoned locks count as no snapshot and skip the store. A cycle's snapshot does not change while the cycle is in
  // progress (it is installed when the cycle opens and leaves when it closes or the session resets, and both move
  // the cycle counter or the generation), so a latest sample that already holds the snapshot of the cycle in
  // progress only takes the new sample and time; the snapshot is copied once per cycle, not for every sample.
  std::optional<std::string> keep_latest_sample(const rf::TorqueSample& sample) override {
    const auto captured_at = std::chrono::system_clock::now();
    using CycleKey = std::pair<std::uint64_t, std::uint64_t>;
    const auto in_progress_cycle =
        runtime_.static_torque_automatic_session
            .with([](const StaticTorqueAutomaticSession& session) noexcept -> std::optional<CycleKey> {
              if (!session.cycle_in_progress.has_value()) return std::nullopt;
              return CycleKey{session.generation, session.cycle_counter};
            })
            .value_or(std::nullopt);  // poisoned: no cycle in progress
    if (in_progress_cycle.has_value()) {
      auto guard = runtime_.latest_torque_sample.take();
      if (guard) {
        std::optional<LatestTorqueSample>& latest = **guard;
        if (latest.has_value() && latest->snapshot.has_value() && latest->snapshot_cycle == in_progress_cycle) {
          latest->captured_at = captured_at;
          latest->sample = sample;
          return latest->snapshot->sensor_id;
        }
      }
    }
    std::optional<StaticCaptureProfile> in_progress;
    std::optional<CycleKey> in_progress_key;
    if (in_progress_cycle.has_value()) {
      auto session = runtime_.static_torque_automatic_session.take();
      if (session && (*session)->cycle_in_progress.has_value()) {
        in_progress = (*session)->cycle_in_progress;
        in_progress_key = CycleKey{(*session)->generation, (*session)->cycle_counter};
      }
    }
    auto guard = runtime_.latest_torque_sample.take();
    if (!guard) return in_progress.transform([](const StaticCaptureProfile& p) { return p.sensor_id; });
    std::optional<LatestTorqueSample>& latest = **guard;
    if (in_progress.has_value()) {
      latest = LatestTorqueSample{captured_at, sample, std::move(in_progress), in_progress_key};
    } else if (latest.has_value() && latest->snapshot.has_value()) {
      latest->captured_at = captured_at;
      latest->sample = sample;
    } else {
      return std::nullopt;
    }
    const std::optional<StaticCaptureProfile>& kept = latest->snapshot;
    return kept.has_value() ? std::optional<std::string>(kept->sensor_id) : std::nullopt;
  }

  std::expected<void, rf::RfFault> clear_latest_sample() override {
    ASSIGN_OR_RETURN(auto latest, runtime_.latest_torque_sample.take());
    latest->reset();
    return {};
  }

  std::expected<void, rf::RfFault> reset_automatic_session() override {
    return work::reset_automatic_session(runtime_);
  }

  std::expected<bool, rf::RfFault> has_work_context() override {
    ASSIGN_OR_RETURN(const bool installed,
                     runtime_.rf_work_context.with(
                         [](const std::optional<RfWorkContext>& context) noexcept { return context.has_value(); }));
    return installed;
  }

  std::expected<std::shared_ptr<const RfWorkContext>, rf::RfFault> started_work_context() override {
    ASSIGN_OR_RETURN(auto context, runtime_.rf_work_context.take());
    const std::optional<RfWorkContext>& installed = *context;
    if (!installed.has_value() || !installed->started) return nullptr;
    return std::make_shared<const RfWorkContext>(*installed);
  }

  std::expected<void, rf::RfFault> clear_work_of_other_session(const std::string& port_name,
                                                               std::uint64_t session_id) override {
    std::optional<RfWorkContext> other;
    {
      ASSIGN_OR_RETURN(auto context, runtime_.rf_work_context.take());
      other = is_other_session(*context, port_name, session_id);
    }
    if (other) RETURN_IF_ERROR(clear_rf_work_context(runtime_, other->context_id));
    return {};
  }

  std::expected<void, rf::RfFault> stop_rf_work() override {
    RETURN_IF_ERROR(work::stop_rf_work(runtime_));
    return {};
  }

  std::expected<std::shared_ptr<receivers::RfReceiverEntry>, rf::RfFault> resolve_work_receiver(
      const RfWorkContext& context) override {
    return work::resolve_work_receiver(runtime_, context);
  }

  std::expected<std::string, rf::RfFault> write_to_work_receiver(const RfWorkContext& context) override {
    ASSIGN_OR_RETURN(WorkStartResult written, work::write_to_work_receiver(runtime_, context));
    return std::move(written.frame_hex);
  }

  // The drain loop already holds "PLC work transition" (and the receiver's "RF probe") here.
  std::expected<std::optional<std::string>, rf::RfFault> send_rf_start_command(const std::string& port_name,
                                                                               const std::string& sensor_id) override {
    ASSIGN_OR_RETURN(std::optional<WorkStartResult> sent,
                     work::send_rf_start_command(runtime_, port_name, sensor_id, WorkTransitionLock::HeldByCaller));
    if (!sent.has_value()) return std::nullopt;
    return std::move(sent->frame_hex);
  }

 private:
  WorkRuntime& runtime_;
};

}  // namespace

std::shared_ptr<rf::WorkRuntimeLink> make_work_runtime_link(WorkRuntime& runtime) {
  return std::make_shared<RuntimeWorkLink>(runtime);
}

}  // namespace kestrane::work
