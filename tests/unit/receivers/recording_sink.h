#pragma once

// An event sink that records what the back end emits, for the receiver session tests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.h"
#include "support/wait_until.h"

namespace kestrane::testing {

// Every event emitted, as (event name, compact JSON), in order; any thread.
class RecordingSink final : public base::EventSink {
 public:
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload.dump());
    }
    changed_.notify_all();
    return true;
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of `event`, in order.
  std::vector<std::string> payloads(std::string_view event) {
    std::vector<std::string> out;
    for (auto& [name, payload] : events()) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  // Waits until `payload` was emitted on `event`.
  bool wait_for(std::string_view event, const std::string& payload,
                std::chrono::steady_clock::duration timeout = kEventDeadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (auto& [name, p] : events_) {
        if (name == event && p == payload) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace kestrane::testing
