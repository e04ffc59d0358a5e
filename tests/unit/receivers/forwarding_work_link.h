/*
 * Relays calls of the work runtime interface to an inner link and returns that link's answers
 * unchanged, adding no state or locking of its own. The inner link has to be set before the first
 * relayed call. A derived test link then overrides just the calls it wants to script, while
 * samples and the automatic session still reach the inner link.
 */
#pragma once

// A work runtime link that hands every call to another one (the program's link over the application state), for
// test links that replace only the work control (stop, START_WORK writes) and keep the sample's way into the work.

#include <memory>
#include <utility>

#include "rf/work_link.h"

namespace kestrane::testing {

class ForwardingWorkRuntimeLink : public rf::WorkRuntimeLink {
 public:
  // Pass the link in use before installing this object in its place; forwarding to itself would
  // recurse without end.
  void forward_to(std::shared_ptr<rf::WorkRuntimeLink> inner) { inner_ = std::move(inner); }

  // The guard belongs to the inner link's lock, so callers through either link exclude each other.
  std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_sample_processing() override {
    return inner_->lock_sample_processing();
  }
  std::expected<base::NamedLock<>::Guard, base::PoisonedLock> lock_start_command() override {
    return inner_->lock_start_command();
  }
  std::expected<std::optional<base::NamedLock<>::Guard>, base::PoisonedLock> try_lock_start_command() override {
    return inner_->try_lock_start_command();
  }
  std::expected<std::uint64_t, rf::RfFault> automatic_session_generation() override {
    return inner_->automatic_session_generation();
  }
  std::expected<bool, rf::RfFault> automatic_session_active() override { return inner_->automatic_session_active(); }
  void run_automatic_cycle_step(std::uint64_t generation, std::uint32_t static_raw) override {
    inner_->run_automatic_cycle_step(generation, static_raw);
  }
  void apply_sample(const rf::TorqueSample& sample, std::uint8_t subscriber_source) override {
    inner_->apply_sample(sample, subscriber_source);
  }
  std::optional<std::string> keep_latest_sample(const rf::TorqueSample& sample) override {
    return inner_->keep_latest_sample(sample);
  }
  std::expected<void, rf::RfFault> clear_latest_sample() override { return inner_->clear_latest_sample(); }
  std::expected<void, rf::RfFault> reset_automatic_session() override { return inner_->reset_automatic_session(); }
  std::expected<bool, rf::RfFault> has_work_context() override { return inner_->has_work_context(); }
  std::expected<std::shared_ptr<const work::RfWorkContext>, rf::RfFault> started_work_context() override {
    return inner_->started_work_context();
  }
  std::expected<void, rf::RfFault> clear_work_of_other_session(const std::string& port_name,
                                                               std::uint64_t session_id) override {
    return inner_->clear_work_of_other_session(port_name, session_id);
  }

 private:
  // Empty until forward_to runs, and dereferenced without a check. Shared ownership keeps the
  // inner link alive once the test overwrites the application's pointer to it.
  std::shared_ptr<rf::WorkRuntimeLink> inner_;
};

}  // namespace kestrane::testing
