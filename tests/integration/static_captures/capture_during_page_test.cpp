// A capture commits while a records page is being read on a connection of the read pool: the capture does not wait
// for the page, and the page's count and rows both come from the snapshot its read began with.

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../captures/capture_modes_fixture.h"

namespace kestrane::app::testing {
namespace {

class CaptureDuringPageTest : public CaptureModesTest {
 protected:
  void SetUp() override {
    CaptureModesTest::SetUp();
    add_sensor("s1");
    exec(
        "INSERT INTO measurement_profiles (id, name, workstation, workpiece_number, work_mode, target_torque, "
        "torque_unit, condition, precision_percent, sensor_id, created_at_utc) VALUES ('p1', 'st', 'WS-5', '', "
        "'peak', 10.0, 'Nm', 'plus_minus', 10.0, 's1', '2026-01-01T00:00:00.000Z')");
  }

  CommandResult capture_static(const std::string& workpiece) {
    return capture("confirm_static_torque_capture", {{"workpiece_number", workpiece},
                                                     {"start_torque_raw", 10},
                                                     {"peak_torque_raw", 1000},
                                                     {"chart_samples", base::Json::array()}});
  }

  CommandResult page() {
    return call("list_static_torque_records_page", {{"sessionToken", token_}, {"query", {{"page_size", 1000}}}});
  }

  static std::set<std::string> workpieces_of(const base::Json& page) {
    std::set<std::string> out;
    for (const base::Json& row : page.at("records")) out.insert(row.at("workpiece_number").get<std::string>());
    return out;
  }

  // Once armed, the first progress step of a pool connection inside a read transaction that holds its snapshot runs
  // `during_read` on the page's own thread, in the middle of the page's statements.
  struct Interleave {
    std::atomic<bool> armed{false};
    std::function<void()> during_read;
  };
  struct ConnectionHook {
    Interleave* interleave;
    sqlite3* db;
  };
  static int on_progress(void* context) {
    auto* hook = static_cast<ConnectionHook*>(context);
    if (sqlite3_get_autocommit(hook->db) != 0 || sqlite3_txn_state(hook->db, "main") != SQLITE_TXN_READ) return 0;
    bool armed = true;
    if (hook->interleave->armed.compare_exchange_strong(armed, false)) hook->interleave->during_read();
    return 0;
  }

  // Opens every connection of the read pool and hooks the interleave into each. All are held together, so that
  // each take finds the next one free; they only try their locks, so the lock order has nothing to check.
  void hook_read_pool() {
    ASSERT_TRUE(state_->reads.shared());
    std::vector<db::ReadConnectionPool::Guard> held;
    for (std::size_t i = 0; i < db::ReadConnectionPool::kSize; ++i) {
      auto slot = state_->reads.take();
      ASSERT_TRUE(slot) << slot.error().name;
      auto connection = state_->reads.connection(*slot);
      ASSERT_TRUE(connection) << connection.error().message;
      // The schema is read now: a first statement reads it in a short read transaction of its own, which must
      // not be taken for the page's.
      ASSERT_TRUE((*connection)->exec("SELECT COUNT(*) FROM sqlite_schema"));
      hooks_.push_back(ConnectionHook{&interleave_, (*connection)->handle()});
      held.push_back(std::move(*slot));
    }
    for (ConnectionHook& hook : hooks_) sqlite3_progress_handler(hook.db, 1, &on_progress, &hook);
  }

  Interleave interleave_;
  std::vector<ConnectionHook> hooks_ = [] {
    std::vector<ConnectionHook> hooks;
    hooks.reserve(db::ReadConnectionPool::kSize);
    return hooks;
  }();
};

TEST_F(CaptureDuringPageTest, ACaptureCommitsWhileAPageReadsAndThePageKeepsOneSnapshot) {
  for (const char* workpiece : {"WP-1", "WP-2", "WP-3"}) ASSERT_TRUE(capture_static(workpiece).has_value());
  hook_read_pool();

  std::optional<CommandResult> during;
  std::int64_t stored_during = -1;
  interleave_.during_read = [&] {
    during = capture_static("WP-DURING");
    stored_during = count("SELECT COUNT(*) FROM static_torque_records");
  };
  interleave_.armed = true;
  const CommandResult first = page();
  ASSERT_FALSE(interleave_.armed) << "the page's read ran no statement with a snapshot";
  ASSERT_TRUE(during.has_value());
  ASSERT_TRUE(during->has_value()) << "the capture had to wait for the page: " << during->error().dump();
  EXPECT_EQ(stored_during, 4) << "the capture committed while the page read";

  // The page is the snapshot from before the capture, its count and its rows alike.
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  EXPECT_EQ(first->at("total_count"), 3);
  EXPECT_EQ(workpieces_of(*first), (std::set<std::string>{"WP-1", "WP-2", "WP-3"}));

  const CommandResult next = page();
  ASSERT_TRUE(next.has_value()) << next.error().dump();
  EXPECT_EQ(next->at("total_count"), 4);
  EXPECT_EQ(workpieces_of(*next), (std::set<std::string>{"WP-1", "WP-2", "WP-3", "WP-DURING"}));
}

}  // namespace
}  // namespace kestrane::app::testing
