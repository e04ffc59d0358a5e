// The signal a result publication gives: only for a register result actually stored, after the controller's locks
// are let go, and never to a listener whose subscription is gone, even while publishers run on other threads.

#include "plc/result_signal.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plc/controller_publication.h"

namespace kestrane::plc {
namespace {

using core::WorkModeKind;

ControllerResultRecord result(std::int64_t sequence) {
  ControllerResultRecord record;
  record.sequence = sequence;
  record.torque_unit = "Nm";
  record.target_torque = 10.0;
  record.final_torque = 10.5;
  record.measured_at = "2026-03-01T10:00:00.000Z";
  record.qc_status = ControllerResultRecord::kQcOk;
  return record;
}

TEST(ResultPublicationSignal, IsGivenForEveryStoredRegisterResultAndOnlyThen) {
  ControllerState controller(7u);
  int calls = 0;
  bool state_free = true;
  auto subscription = controller.result_published.subscribe([&] {
    ++calls;
    // The listener runs with the controller's locks let go: it could take any of them.
    const bool state = [&] {
      auto tried = controller.plc_state.try_lock();
      return tried && tried->has_value();
    }();
    const bool layout = [&] {
      auto tried = controller.banks.layout.try_lock();
      return tried && tried->has_value();
    }();
    state_free = state_free && state && layout;
  });
  publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result(3));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(state_free);
  // Not stored again: the same sequence of the same mode.
  publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result(3));
  EXPECT_EQ(calls, 1);
  publish_result_to_register_banks(controller, WorkModeKind::StaticTorque, result(3));
  EXPECT_EQ(calls, 2);
  // A character layout keeps no register result.
  **controller.banks.layout.lock() = ModbusRegisterLayout::HybridUnified;
  publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result(9));
  EXPECT_EQ(calls, 2);
  **controller.banks.layout.lock() = ModbusRegisterLayout::PlcBinaryV1;
  publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result(10));
  EXPECT_EQ(calls, 3);
  subscription.reset();
  publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result(11));
  EXPECT_EQ(calls, 3);
}

TEST(ResultPublicationSignal, AListenerGoneIsNeverCalledAgainWhilePublishersRun) {
  ResultPublicationSignal signal;
  std::atomic<bool> running{true};
  std::vector<std::thread> publishers;
  for (int i = 0; i < 4; ++i) {
    publishers.emplace_back([&] {
      while (running.load()) signal.notify();
    });
  }
  for (int round = 0; round < 200; ++round) {
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<std::atomic<int>>(0);
    auto other = signal.subscribe([alive] { alive->fetch_add(1); });
    auto subscription = signal.subscribe([gone, late] {
      if (gone->load()) late->fetch_add(1);
    });
    subscription.reset();
    gone->store(true);
    // Once the subscription is gone, the listener is never entered, whatever the publishers were doing.
    const int before = alive->load();
    while (alive->load() < before + 2) std::this_thread::yield();
    EXPECT_EQ(late->load(), 0);
  }
  running = false;
  for (auto& t : publishers) t.join();
}

}  // namespace
}  // namespace kestrane::plc
