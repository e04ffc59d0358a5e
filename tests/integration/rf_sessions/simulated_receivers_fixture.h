#pragma once

// The dispatcher fixture signed in as the seeded administrator, with a recording event sink and simulated
// receivers on pseudo-terminals; the tear-down runs the RF step of the shutdown before the simulators stop, so
// every session thread has ended first.

#include <memory>
#include <string>
#include <vector>

#include "../../unit/receiver_sessions/recording_sink.h"
#include "../app/dispatcher_fixture.h"
#include "rf-sim/simulator.h"
#include "rf/session_threads.h"

namespace kestrane::app::testing {

class SimulatedReceiversFixture : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    state_->event_sink = sink_;
    token_ = login("admin", kAdminPassword);
  }
  void TearDown() override {
    dispatcher_.reset();
    if (state_) {
      EXPECT_TRUE(rf::shutdown_rf_sessions(*state_).has_value());
    }
    simulators_.clear();
    DispatcherFixture::TearDown();
  }

  rfsim::Simulator& simulator(rfsim::Options options = {}) {
    auto started = rfsim::Simulator::start(std::move(options));
    EXPECT_TRUE(started.has_value()) << started.error();
    simulators_.push_back(std::move(*started));
    return *simulators_.back();
  }

  std::shared_ptr<kestrane::testing::RecordingSink> sink_ = std::make_shared<kestrane::testing::RecordingSink>();
  std::string token_;
  std::vector<std::unique_ptr<rfsim::Simulator>> simulators_;
};

}  // namespace kestrane::app::testing
