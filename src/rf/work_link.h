#pragma once

// The work runtime's operations that the receiver sessions call: the tool-fault safety stop and the START_WORK
// resend of the idle recovery. The application state holds the program's one implementation; while none is
// installed no RF work can have been started, so there is nothing to stop and nothing to resend.

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kestrane::serial {
struct RfReceiverEntry;
}  // namespace kestrane::serial

namespace kestrane::work {
struct RfWorkContext;
}  // namespace kestrane::work

namespace kestrane::rf {

class WorkRuntimeLink {
 public:
  virtual ~WorkRuntimeLink() = default;

  // Sends STOP to the active receiver and clears the RF work context; the error text otherwise.
  virtual std::expected<void, std::string> stop_rf_work() = 0;

  // The registry entry of the receiver session `context` is bound to, or
  // "原 RF 接收器連線已不存在，已取消工作啟動。" when that session is no longer registered.
  virtual std::expected<std::shared_ptr<serial::RfReceiverEntry>, std::string> resolve_work_receiver(
      const work::RfWorkContext& context) = 0;

  // Writes the context's START_WORK frame to its bound receiver only; the frame's hex text or the error text.
  virtual std::expected<std::string, std::string> write_to_work_receiver(const work::RfWorkContext& context) = 0;

  // The two START_WORK writes of the idle recovery are made while the drain thread holds "PLC work transition" and
  // the receiver's "RF probe": an implementation must not take either again.

  // START_WORK for `sensor_id` through `port_name` outside a running work, when every condition for it holds: the
  // frame's hex text, none when it was not sent, or the error text.
  virtual std::expected<std::optional<std::string>, std::string> send_rf_start_command(
      const std::string& port_name, const std::string& sensor_id) = 0;
};

}  // namespace kestrane::rf
