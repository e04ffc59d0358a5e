#pragma once

// An application state over an in-memory database with a recording event sink, and receiver entries over
// scripted transports registered the way the commands register them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../serial/scripted_transport.h"
#include "app/app_state.h"
#include "forwarding_work_link.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_entry.h"
#include "receivers/session_threads.h"
#include "recording_sink.h"
#include "serial/rf_serial_port.h"
#include "work/work_runtime_link.h"

namespace kestrane::testing {

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-sessions.sqlite3");
    app_->event_sink = sink_;
    app_->receivers.work_runtime = work::make_work_runtime_link(app_->work);
  }
  void TearDown() override { EXPECT_TRUE(receivers::shutdown_rf_sessions(app_->receivers).has_value()); }

  // Registers `name` over a scripted transport (idle unless the script says otherwise) with the next session id,
  // as `open_serial_port` does before it activates; returns the script and the session id.
  std::pair<std::shared_ptr<serial::testing::Script>, std::uint64_t> register_port(const std::string& name,
                                                                                   std::uint32_t baud = 115200) {
    auto script = std::make_shared<serial::testing::Script>("Script");
    auto opened = serial::open_rf_serial_port(std::make_unique<serial::testing::ScriptedTransport>(script));
    EXPECT_TRUE(opened.has_value());
    const std::uint64_t id = receivers::next_serial_session_id(app_->receivers).value();
    auto registry = app_->receivers.serial_connection.lock().value();
    registry->entries.emplace(name, std::make_shared<receivers::RfReceiverEntry>(std::move(opened->second), name,
                                                                                 std::move(opened->first), id, baud));
    return {script, id};
  }

  std::shared_ptr<receivers::RfReceiverEntry> entry(const std::string& name) {
    auto registry = app_->receivers.serial_connection.lock().value();
    auto found = registry->entries.find(name);
    return found == registry->entries.end() ? nullptr : found->second;
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<app::AppState> app_;
};

}  // namespace kestrane::testing
