#include "work/work_runtime_link.h"

#include <optional>
#include <string>
#include <utility>

#include "base/expected_macros.h"
#include "work/idle_start.h"
#include "work/work_start.h"

namespace kestrane::work {

namespace {

class AppWorkRuntimeLink final : public rf::WorkRuntimeLink {
 public:
  explicit AppWorkRuntimeLink(app::AppState& app) : app_(app) {}

  std::expected<void, std::string> stop_rf_work() override {
    RETURN_IF_ERROR(work::stop_rf_work(app_));
    return {};
  }

  std::expected<std::shared_ptr<serial::RfReceiverEntry>, std::string> resolve_work_receiver(
      const RfWorkContext& context) override {
    return work::resolve_work_receiver(app_, context);
  }

  std::expected<std::string, std::string> write_to_work_receiver(const RfWorkContext& context) override {
    ASSIGN_OR_RETURN(WorkStartResult written, work::write_to_work_receiver(app_, context));
    return std::move(written.frame_hex);
  }

  // The drain loop already holds "PLC work transition" (and the receiver's "RF probe") here.
  std::expected<std::optional<std::string>, std::string> send_rf_start_command(const std::string& port_name,
                                                                               const std::string& sensor_id) override {
    ASSIGN_OR_RETURN(std::optional<WorkStartResult> sent,
                     work::send_rf_start_command(app_, port_name, sensor_id, WorkTransitionLock::HeldByCaller));
    if (!sent.has_value()) return std::nullopt;
    return std::move(sent->frame_hex);
  }

 private:
  app::AppState& app_;
};

}  // namespace

std::shared_ptr<rf::WorkRuntimeLink> make_work_runtime_link(app::AppState& app) {
  return std::make_shared<AppWorkRuntimeLink>(app);
}

}  // namespace kestrane::work
