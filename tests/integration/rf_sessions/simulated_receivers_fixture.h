#pragma once

// The dispatcher fixture signed in as the seeded administrator, with a recording event sink and simulated
// receivers on pseudo-terminals; the tear-down runs the RF step of the shutdown before the simulators stop, so
// every session thread has ended first.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../unit/receivers/recording_sink.h"
#include "../app/dispatcher_fixture.h"
#include "receivers/session_threads.h"
#include "rf-sim/simulator.h"
#include "support/wait_until.h"

namespace kestrane::app::testing {

using kestrane::testing::kEventDeadline;
using kestrane::testing::wait_until;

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
      EXPECT_TRUE(receivers::shutdown_rf_sessions(state_->receivers).has_value());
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

  // A simulated receiver opened (and so made the active one) through the dispatcher.
  rfsim::Simulator& open_receiver(rfsim::Options options = {}) {
    rfsim::Simulator& started = simulator(std::move(options));
    auto opened =
        call("open_serial_port", {{"sessionToken", token_}, {"portName", started.slave_path()}, {"baudRate", 115200}});
    EXPECT_TRUE(opened.has_value()) << opened.error().dump();
    return started;
  }

  // Two simulated receivers opened through the dispatcher, the one with the smaller port name first, so that the
  // other is active: a re-probe without a preferred port would take the smaller one. Answers {smaller, larger}.
  std::pair<rfsim::Simulator*, rfsim::Simulator*> open_two_receivers() {
    rfsim::Simulator* smaller = &simulator();
    rfsim::Simulator* larger = &simulator();
    if (larger->slave_path() < smaller->slave_path()) std::swap(smaller, larger);
    for (rfsim::Simulator* sim : {smaller, larger}) {
      auto opened =
          call("open_serial_port", {{"sessionToken", token_}, {"portName", sim->slave_path()}, {"baudRate", 115200}});
      EXPECT_TRUE(opened.has_value()) << opened.error().dump();
    }
    return {smaller, larger};
  }

  // The details of the diagnostics of `kind`, in emission order.
  std::vector<std::string> details_of(std::string_view kind) {
    std::vector<std::string> details;
    for (const auto& payload : sink_->payloads(base::kDiagnosticEvent)) {
      const auto entry = nlohmann::json::parse(payload);
      if (entry["event_kind"] == kind) details.push_back(entry["detail"].get<std::string>());
    }
    return details;
  }
  std::size_t diagnostics_of(std::string_view kind) { return details_of(kind).size(); }

  std::shared_ptr<kestrane::testing::RecordingSink> sink_ = std::make_shared<kestrane::testing::RecordingSink>();
  std::string token_;
  std::vector<std::unique_ptr<rfsim::Simulator>> simulators_;
};

}  // namespace kestrane::app::testing
