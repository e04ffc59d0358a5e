#pragma once

// One registered receiver port: its open port with the reader thread, the channel of the reader's events, the
// session's acknowledgement tracker, its pending pairing request and its drain thread. Entries are shared between
// the registry ("Serial connection") and the session's own drain thread; every member except `drain` and
// `pairing` is set when the entry is made and never changed, and those two are read and written only under
// "Serial connection".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "receivers/receiver_registry.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"

namespace kestrane::receivers {

// The answer a pairing command waits for: success, or the failure it fails with.
using PairingReply = std::function<void(std::expected<void, rf::RfFault>)>;

// A pairing request of one receiver: idle (`awaiting` false, no deadline), armed (`awaiting` true) or spent
// (`awaiting` false with the deadline of a request that timed out or failed).
struct PendingPairingRequest {
  std::optional<std::uint8_t> expected_channel;  // the RF channel the PAIR frame carried
  bool awaiting = false;                         // an answer to the PAIR frame is awaited
  std::optional<rf::IdBytes> host_id;            // the host ID the PAIR frame carried
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<PairingReply> waiter;  // answered once, then dropped
};

// Ends an armed request whose deadline has passed at `now`: it stops awaiting, forgets its host ID and channel
// (the deadline stays), and its waiter, if any, gets `PairingTimedOut`. True when it ended it now.
bool expire_pairing_request(PendingPairingRequest& request, std::chrono::steady_clock::time_point now);

// A session's drain thread with the flag it clears when its body returns. Dropping a handle that was not joined
// lets the thread run on detached (an older handle replaced in the entry, an entry released without its closing).
class SessionThread {
 public:
  SessionThread(std::thread thread, std::shared_ptr<std::atomic<bool>> running)
      : thread_(std::move(thread)), running_(std::move(running)) {}
  SessionThread(SessionThread&&) noexcept = default;
  SessionThread& operator=(SessionThread&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
      running_ = std::move(other.running_);
    }
    return *this;
  }
  ~SessionThread() {
    if (thread_.joinable()) thread_.detach();
  }

  bool running() const { return running_ != nullptr && running_->load(std::memory_order_acquire); }
  // Waits for the thread, unless it is the calling thread, which is let go instead.
  void join_unless_self() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> running_;
};

struct RfReceiverEntry {
  RfReceiverEntry(serial::ReaderEventReceiver events_in, std::string name, serial::RfSerialPort port_in,
                  std::uint64_t session, std::uint32_t baud)
      : events(std::move(events_in)),
        port_name(std::move(name)),
        port(std::move(port_in)),
        ack_tracker(std::make_shared<rf::CommandAckTracker>()),
        session_id(session),
        baud_rate(baud) {}

  serial::ReaderEventReceiver events;  // taken from only by the session's drain loop
  std::string port_name;
  serial::RfSerialPort port;
  std::shared_ptr<rf::CommandAckTracker> ack_tracker;
  std::uint64_t session_id;
  std::shared_ptr<SessionThread> drain;  // stored by the session-thread start when the entry is still this session
  std::uint32_t baud_rate;
  PendingPairingRequest pairing;
};

}  // namespace kestrane::receivers
