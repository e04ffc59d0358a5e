// The static torque captures through the real dispatcher: the manual and automatic confirmations of the torque
// wrench page and the serial confirmation of the latest torque sample, the stored rows read back with sqlite3, the
// reservation of the automatic session's cycles and the result published to the controller's work record.

#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../captures/capture_modes_fixture.h"
#include "plc/controller_publication.h"
#include "support/held_elsewhere.h"
#include "support/wait_until.h"
#include "work/automatic_session.h"
#include "work/capture_publication.h"

namespace kestrane::app::testing {
namespace {

// The raw torques that the tests send are hundredths: the stored torque is raw / 100, times the
// torque factor, times the multiplier ratio when the multiplier is on. With neither, a peak of
// 1000 is 10.0 in the profile's unit, which is why most tests pair that peak with a target of
// 10.0.
class StaticCaptureTest : public CaptureModesTest {
 protected:
  void SetUp() override {
    CaptureModesTest::SetUp();
    add_sensor("s1");
  }

  // A static torque profile, newer than every row before it.
  void add_static_profile(std::string_view workpiece, double target, std::string_view unit = "Nm",
                          std::string_view condition = "plus_minus", double precision = 10.0, bool multiplier = false,
                          std::string_view local_torque_ratio = "NULL") {
    // The id is random and the creation time is the same in every row, so only the order of
    // insertion tells the newest profile. The ratio is pasted as bare SQL, so "NULL" stores a null
    // and "2.0" a number, while the workpiece, unit and condition are put between quotes.
    exec(fmt::format(
        "INSERT INTO measurement_profiles (id, name, workstation, workpiece_number, work_mode, target_torque, "
        "torque_unit, condition, precision_percent, sensor_id, multiplier_enabled, local_torque_ratio, "
        "created_at_utc) VALUES (lower(hex(randomblob(8))), 'st', 'WS-5', '{}', 'peak', {}, '{}', '{}', {}, 's1', {}, "
        "{}, '2026-01-01T00:00:00.000Z')",
        workpiece, target, unit, condition, precision, multiplier ? 1 : 0, local_torque_ratio));
  }

  // The keys are exactly the four that the command reads; an unknown or a missing one is refused.
  // Both raw values are unsigned 32-bit, so a test for a negative or fractional value has to parse
  // its own JSON instead.
  static base::Json static_input(std::string_view workpiece, std::uint32_t start_raw, std::uint32_t peak_raw,
                                 base::Json samples = base::Json::array()) {
    return {{"workpiece_number", workpiece},
            {"start_torque_raw", start_raw},
            {"peak_torque_raw", peak_raw},
            {"chart_samples", std::move(samples)}};
  }

  // A refusal by the capture itself has a code and a message, which code_of and message_of take
  // apart. An input that cannot be read gives a plain string as its error instead.
  CommandResult confirm(base::Json input) { return capture("confirm_static_torque_capture", std::move(input)); }

  // One automatic cycle: the session is armed, a sample opens the cycle with the newest profile as snapshot and a
  // zero sample queues it. The session stays armed.
  void queue_cycle() {
    // The assertion leaves only this helper when it fails, so the calling test goes on and reports
    // its own failures after it.
    ASSERT_TRUE(work::activate_automatic_session(state_->work, std::nullopt, std::nullopt));
    // Read after the activation, so that both steps below name the session as it is once armed.
    const std::uint64_t generation = session().generation;
    work::run_automatic_cycle_step(state_->work, generation, 500);
    work::run_automatic_cycle_step(state_->work, generation, 0);
  }
  // Disarming keeps the cycles already queued, and confirmations still take them first. The
  // difference shows with an empty queue: an armed session then answers measurement_unavailable, a
  // disarmed one lets the capture go through as a manual one.
  void disarm() { ASSERT_TRUE(work::disarm_automatic_session(state_->work)); }

  // Returns a copy, and the lock is released as soon as it is made. A test can therefore hold the
  // result while it confirms, but must call this again to see what the confirmation changed.
  work::StaticTorqueAutomaticSession session() { return **state_->work.static_torque_automatic_session.lock(); }

  // The columns come joined by '|' and the rows by line breaks, in the order of local_sequence, so
  // that a test can compare the whole table with one string.
  std::string stored_rows() {
    return sqlite(
        "SELECT local_sequence, workpiece_number, workstation_id, start_torque, target_torque, actual_torque, "
        "torque_unit, display_torque_unit, condition, precision_percent, multiplier_enabled, multiplier_ratio, "
        "qc_status, operator_name, device_serial FROM static_torque_records ORDER BY local_sequence");
  }
  // Counts rows stamped as deleted too, since it has no condition on deleted_at_utc.
  std::int64_t record_count() { return count("SELECT COUNT(*) FROM static_torque_records"); }
};

TEST_F(StaticCaptureTest, AManualCaptureIsJudgedScaledAndStoredWithItsCurve) {
  // The spaces are deliberate test input: the judgement accepts " + - " as plus-minus, and the row
  // keeps it as written. The unit kgf-cm makes the stored torques N·m while the display unit
  // becomes Kgf-cm.
  add_static_profile("  WP-PROFILE ", 100.0, "kgf-cm", " + - ", 10.0, true, "2.0");
  set_torque_factor(1.1);
  auto result = confirm(static_input("  typed  ", 100, 450,
                                     {{{"sample_index", 0}, {"time_seconds", 0}, {"torque", 1.5}},
                                      {{"sample_index", 1}, {"time_seconds", 0.01}, {"torque", 9.9}}}));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // 450 / 100 * 1.1 * 2.0 = 9.9 N·m against 100 kgf-cm = 9.80665 N·m ± 10 %.
  EXPECT_EQ(result->at("qc_status"), "OK");
  // With the target at 9.80665 N·m, the ten percent band runs from 8.825985 to 10.787315, so 9.9
  // is inside it.
  EXPECT_DOUBLE_EQ(result->at("actual_torque").get<double>(), 450.0 / 100.0 * 1.1 * 2.0);
  EXPECT_EQ(result->at("pending_outbox_count"), 1);
  // Position 1 is right behind the opening brace, so record_id has to be the first key of the
  // serialised answer.
  EXPECT_EQ(result->dump().find("\"record_id\""), 1u);
  // A manual capture loads the profile with the page's workpiece number, trimmed.
  EXPECT_EQ(stored_rows(), fmt::format("1|typed|WS-5|{}|{}|{}|Nm|Kgf-cm| + - |10.0|1|2.0|OK|admin|305419896",
                                       sqlite("SELECT 100.0 / 100.0 * 1.1 * 2.0"), sqlite("SELECT 100 * 0.0980665"),
                                       sqlite("SELECT 450.0 / 100.0 * 1.1 * 2.0")));
  // The samples are stored as sent: 1.5 and 9.9 are not multiplied by the factor 1.1 or the ratio
  // 2.0. The input has no angle, and the column then holds 0.0.
  EXPECT_EQ(sqlite("SELECT sample_index, torque, angle FROM static_torque_chart_samples ORDER BY sample_index"),
            "0|1.5|0.0\n1|9.9|0.0");
  // This test adds no sync target, and the record is still queued once, for mysql.
  EXPECT_EQ(sqlite("SELECT entity_type, target_kind FROM sync_outbox"), "static_torque_record|mysql");
}

// Each case adds one more profile and relies on the capture taking the newest, so the cases share
// one database and the number of stored records grows as they run.
TEST_F(StaticCaptureTest, JudgementAndRefusalsFollowTheProfile) {
  struct Case {
    std::string unit;
    std::string condition;
    double precision;
    std::uint32_t start_raw;
    std::uint32_t peak_raw;
    std::string expected;  // qc status, or "code: message"
  };
  // Target 10.0 with ten percent gives 9.0 to 11.0, both ends included: 900 and 1100 pass, 1101
  // does not. A precision of 0 leaves only the target itself. The condition ">" is strict and
  // ignores the precision: 1001 passes and 1000, equal to the target, fails. With both torques
  // zero, the peak is the one reported.
  const std::vector<Case> cases = {
      {"Nm", "+ -", 10.0, 100, 900, "OK"},
      {"Nm", "+ -", 10.0, 100, 1100, "OK"},
      {"Nm", "+ -", 10.0, 100, 1101, "NOK"},
      {"Nm", "+ -", 0.0, 100, 1000, "OK"},
      {"Nm", "+ -", 0.0, 100, 1001, "NOK"},
      {"Nm", ">", 10.0, 100, 1001, "OK"},
      {"Nm", ">", 10.0, 100, 1000, "NOK"},
      {"Nm", "+ -", 10.0, 0, 0, "measurement_invalid: 峰值扭矩必須大於 0。"},
      {"Nm", "+ -", 10.0, 0, 500, "measurement_invalid: 初始扭矩必須大於 0。"},
      {"lbf", "+ -", 10.0, 100, 500, "measurement_invalid: 不支援的扭矩單位。"},
      {"Nm", "about", 10.0, 100, 500, "measurement_invalid: 不支援的 profile 扭矩條件：about。"},
      {"Nm", "+ -", -1.0, 100, 500, "measurement_invalid: 扭矩精度必須大於或等於 0。"},
  };
  // Counts the accepted cases, seven of the twelve. A NOK is a stored result like an OK; only a
  // refusal stores nothing.
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit + " " + c.condition + " " + std::to_string(c.peak_raw));
    add_static_profile("WP", 10.0, c.unit, c.condition, c.precision);
    auto result = confirm(static_input("", c.start_raw, c.peak_raw));
    if (result.has_value()) {
      ++stored;
      EXPECT_EQ(result->at("qc_status").get<std::string>(), c.expected);
    } else {
      EXPECT_EQ(code_of(result) + ": " + message_of(result), c.expected);
    }
    // Checked after every case, so a refusal that left a row behind is reported under its own
    // trace.
    EXPECT_EQ(record_count(), stored);
  }
  // One outbox row for each stored record, so the refused cases queued nothing for synchronisation
  // either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), stored);
}

TEST_F(StaticCaptureTest, UnreadableInputsAreRefusedBeforeTheBody) {
  add_static_profile("WP", 10.0);
  // Each reason is only a part of the expected text. The numbers sit at the edges of u32:
  // 4294967296 is one above its largest value, and 1.0 and 1e3 are refused as floating point
  // although their values are whole. An array may stand for the object if it has exactly as many
  // elements as the struct has fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":2,"chart_samples":[],"extra":1})",
       "unknown field `extra`"},
      {R"(["w",1,2])", "invalid length 3, expected struct StaticTorqueCaptureInput with 4 elements"},
      {R"(["w",1,2,[],5])", "invalid length 5, expected fewer elements in array"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":1.0,"chart_samples":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":1e3,"chart_samples":[]})",
       "invalid type: floating point"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":4294967296,"chart_samples":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"workpiece_number":"w","start_torque_raw":-1,"peak_torque_raw":1,"chart_samples":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"chart_samples":[]})", "missing field `peak_torque_raw`"},
      {R"({"workpiece_number":"w","start_torque_raw":1,"peak_torque_raw":1,"chart_samples":[[0,0.5]]})",
       "invalid length 2, expected struct StaticTorqueChartSampleInput with 3 elements"},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(input);
    auto result = confirm(base::Json::parse(input));
    ASSERT_FALSE(result.has_value());
    // A string here, not an object with a code, tells that the argument was refused while it was
    // being read and the capture did not run.
    ASSERT_TRUE(result.error().is_string()) << result.error().dump();
    const std::string text = result.error().get<std::string>();
    EXPECT_NE(text.find("input"), std::string::npos) << text;
    EXPECT_NE(text.find("confirm_static_torque_capture"), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
  }
  // The largest raw value and the array form are read.
  auto largest = confirm(base::Json::parse(R"(["w", 1, 4294967295, [[0, 0.5, 1.5]]])"));
  ASSERT_TRUE(largest.has_value()) << largest.error().dump();
  // The accepted call is the only record, so none of the refused inputs above stored one.
  EXPECT_EQ(record_count(), 1);
}

TEST_F(StaticCaptureTest, ASessionWithoutRunWorkIsForbiddenWhateverTheInput) {
  add_static_profile("WP", 10.0);
  // Replaces the fixture's token, so the calls below run as a user without the run_work
  // permission.
  token_ = sign_in_new_user(token_, "viewer", "[C]", {{"run_work", false}});
  // Zero torques would be refused as measurement_invalid in a permitted session. The answer
  // "forbidden" therefore shows that the permission is checked first.
  auto result = confirm(static_input("", 0, 0));
  EXPECT_EQ(code_of(result), "forbidden");
  EXPECT_EQ(code_of(call("confirm_serial_capture", {{"sessionToken", token_}, {"workpieceNumber", "w"}})), "forbidden");
}

TEST_F(StaticCaptureTest, LocalSequenceContinuesAfterEveryRecordIsDeleted) {
  add_static_profile("WP", 10.0);
  ASSERT_TRUE(confirm(static_input("", 1, 1000)).has_value());
  ASSERT_TRUE(confirm(static_input("", 1, 1000)).has_value());
  // The samples and statistics are removed for good, but the records below are only stamped as
  // deleted and stay in the table.
  exec("DELETE FROM static_torque_chart_samples");
  exec("DELETE FROM static_torque_statistics_snapshots");
  exec("UPDATE static_torque_records SET deleted_at_utc = '2026-01-01T00:00:00.000Z'");
  ASSERT_TRUE(confirm(static_input("", 1, 1000)).has_value());
  // The third record gets 3 because the numbering counts the stamped rows as well; over the
  // undeleted rows alone it would start again at 1.
  EXPECT_EQ(sqlite("SELECT group_concat(local_sequence) FROM static_torque_records"), "1,2,3");
}

TEST_F(StaticCaptureTest, AFailingLogInsertLeavesNoRowAndGivesTheCycleBack) {
  add_static_profile("WP", 10.0);
  queue_cycle();
  disarm();
  // Makes one insert of the save fail inside SQLite, so that the test can see whether the rows
  // written along with the log entry go with it.
  exec("CREATE TRIGGER refuse_log BEFORE INSERT ON system_logs BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  // One chart sample is sent so that the sample table would have a row to leave behind; an empty
  // list would make its zero below prove nothing.
  auto result = confirm(static_input("", 1, 1000, {{{"sample_index", 0}, {"time_seconds", 0}, {"torque", 1.0}}}));
  EXPECT_EQ(code_of(result), "measurement_unavailable");
  // Five counts joined into one string: records, samples, statistics, outbox rows and the log
  // entries that begin with "Created". Other log entries are left out of the last count.
  EXPECT_EQ(sqlite("SELECT (SELECT COUNT(*) FROM static_torque_records) || (SELECT COUNT(*) FROM "
                   "static_torque_chart_samples) || (SELECT COUNT(*) FROM static_torque_statistics_snapshots) || "
                   "(SELECT COUNT(*) FROM sync_outbox) || (SELECT COUNT(*) FROM system_logs WHERE message LIKE "
                   "'Created%')"),
            "00000");
  // The reservation is gone while the cycle is still queued. If either were otherwise, the cycle
  // would be lost or stay blocked for the retry below.
  const auto after = session();
  EXPECT_FALSE(after.reservation.has_value());
  ASSERT_EQ(after.completed_cycles.size(), 1u);

  exec("DROP TRIGGER refuse_log");
  // The same cycle can be confirmed once the obstacle is gone, and only this success takes it out
  // of the queue.
  ASSERT_TRUE(confirm(static_input("", 1, 1000)).has_value());
  EXPECT_TRUE(session().completed_cycles.empty());
}

TEST_F(StaticCaptureTest, AutomaticCyclesUseTheirSnapshotOldestFirstBeforeManualCaptures) {
  // The peak is 10.0 in each stored capture, so the judgement shows which profile was used: the
  // first target of 10.0 gives OK, while 20.0 and 40.0, with bands of 18 to 22 and 36 to 44, give
  // NOK.
  add_static_profile("WP-SNAP", 10.0);
  queue_cycle();
  add_static_profile("", 20.0);  // the second cycle's snapshot has no workpiece number
  queue_cycle();
  // Armed with two cycles queued: the session's queue is consulted first.
  ASSERT_TRUE(confirm(static_input(" page ", 1, 1000)).has_value());
  // The second snapshot has no workpiece number, so the page's is used, trimmed to "page". The
  // first capture sent the same text and kept its snapshot's WP-SNAP.
  ASSERT_TRUE(confirm(static_input(" page ", 1, 1000)).has_value());
  // Armed with nothing queued: no fallback to a manual capture.
  auto none = confirm(static_input("page", 1, 1000));
  // Falling back here would store a record under the newest profile while the operator expects one
  // from a cycle, so the command refuses.
  EXPECT_EQ(code_of(none), "measurement_unavailable");
  disarm();
  // The manual capture below sends an empty workpiece number, and the row keeps it empty instead
  // of taking WP-MANUAL from the profile.
  add_static_profile("WP-MANUAL", 40.0);
  ASSERT_TRUE(confirm(static_input("", 1, 1000)).has_value());
  EXPECT_EQ(sqlite("SELECT local_sequence, workpiece_number, target_torque, qc_status FROM static_torque_records "
                   "ORDER BY local_sequence"),
            "1|WP-SNAP|10.0|OK\n2|page|20.0|NOK\n3||40.0|NOK");
}

TEST_F(StaticCaptureTest, TwoConcurrentAutomaticConfirmationsStoreOneRecord) {
  add_static_profile("WP", 10.0);
  queue_cycle();  // armed, one cycle queued
  // Sized once and not resized later, since the callbacks keep references to its elements.
  std::vector<std::promise<CommandResult>> answers(2);
  {
    // Both calls wait for the database behind the test; they then race for the one cycle.
    auto database = state_->lock_database();
    // The lock has to end with this block: were it still held at the waits below, neither
    // confirmation could finish.
    ASSERT_TRUE(database);
    for (auto& answer : answers) {
      ASSERT_TRUE(dispatcher_->dispatch_command({"main",
                                                 "confirm_static_torque_capture",
                                                 {{"sessionToken", token_}, {"input", static_input("", 1, 1000)}},
                                                 [&answer](CommandResult r) { answer.set_value(std::move(r)); },
                                                 {}}));
    }
    // Likely lets both reach the database first; whichever order they come in, one takes the cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> codes;
  for (auto& answer : answers) {
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    codes.push_back(code_of(future.get()));
  }
  // The answers may come in either order. Sorting puts the success first, because '<' sorts before
  // 'm'.
  std::sort(codes.begin(), codes.end());
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].rfind("<ok ", 0), 0u) << codes[0];
  // The session is still armed, so the loser cannot turn into a manual capture, which would store
  // a second record.
  EXPECT_EQ(codes[1], "measurement_unavailable");
  EXPECT_EQ(record_count(), 1);
  const auto after = session();
  EXPECT_TRUE(after.completed_cycles.empty());
  EXPECT_FALSE(after.reservation.has_value());
}

TEST_F(StaticCaptureTest, AnAfterCommitCountFailureStillAnswersTheStoredRecord) {
  add_static_profile("WP", 10.0);
  // Lets the count inside the write's transaction succeed and the one after the commit fail. By
  // then the record is stored, and an error answer would invite the operator to capture it again.
  fail_outbox_reads_outside_transactions();
  auto result = confirm(static_input("", 1, 1000));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  clear_authorizer();
  EXPECT_EQ(result->at("pending_outbox_count"), 1);  // the write's own count
  EXPECT_EQ(record_count(), 1);
}

TEST_F(StaticCaptureTest, AReservationChangedDuringTheSaveStillAnswersTheStoredRecord) {
  add_static_profile("WP", 10.0);
  queue_cycle();
  disarm();
  // The hybrid layout asks the active work mode during the publication, which the test holds: the confirmation
  // waits there after its commit while the test takes its cycle away. A thread of its own holds the mode, since the
  // fixed order puts the automatic session, which this thread takes meanwhile, before it.
  **state_->controller->banks.layout.lock() = plc::ModbusRegisterLayout::HybridUnified;
  kestrane::testing::HeldElsewhere active(state_->work.active_work_mode);
  std::promise<CommandResult> answer;
  ASSERT_TRUE(dispatcher_->dispatch_command({"main",
                                             "confirm_static_torque_capture",
                                             {{"sessionToken", token_}, {"input", static_input("", 1, 1000)}},
                                             [&answer](CommandResult r) { answer.set_value(std::move(r)); },
                                             {}}));
  // Once the row can be read, the save is committed, and the confirmation cannot finish before the
  // held mode is released. Only then is the reservation taken away.
  ASSERT_TRUE(
      kestrane::testing::wait_until([&] { return sqlite("SELECT COUNT(*) FROM static_torque_records") == "1"; }));
  {
    // The guard is confined to this block, because the confirmation needs the session again to
    // settle its cycle.
    auto guard = state_->work.static_torque_automatic_session.lock();
    ASSERT_TRUE(guard);
    (*guard)->reservation.reset();
  }
  // Has to come before the wait for the answer, which the confirmation cannot give while the mode
  // is held.
  active.release();
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = future.get();
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(record_count(), 1);
  // The cycle still headed the queue, so it left it.
  EXPECT_TRUE(session().completed_cycles.empty());
}

TEST_F(StaticCaptureTest, ACycleWhoseSnapshotCannotBeStoredLeavesTheQueue) {
  add_static_profile("WP", 10.0, "lbf");  // broken when the first cycle starts
  queue_cycle();
  // A cycle keeps the profile it was opened with, so the corrected profile serves the second cycle
  // and does not repair the first.
  add_static_profile("WP", 10.0);  // fixed for the second
  queue_cycle();
  disarm();
  auto broken = confirm(static_input("", 1, 1000));
  EXPECT_EQ(code_of(broken), "measurement_invalid");
  EXPECT_EQ(message_of(broken), "不支援的扭矩單位。");
  // Only the broken cycle is gone. Left at the head, it would refuse every later confirmation and
  // block the good one behind it. A failure of the database, in contrast, keeps its cycle for
  // another try.
  ASSERT_EQ(session().completed_cycles.size(), 1u);
  EXPECT_FALSE(session().reservation.has_value());
  auto next = confirm(static_input("", 1, 1000));
  ASSERT_TRUE(next.has_value()) << next.error().dump();
  EXPECT_TRUE(session().completed_cycles.empty());
  EXPECT_EQ(record_count(), 1);
}

// A torque factor stored before the saves bounded it, or a factor and ratio that are each in range but not together,
// can scale a reading to infinity: the capture is refused as invalid and stores nothing, and an automatic cycle
// whose snapshot holds such a factor leaves the queue, since it could never be stored.
TEST_F(StaticCaptureTest, ATorqueScaledToInfinityIsRefusedAndNothingIsStored) {
  struct Case {
    const char* what;
    double factor;
    std::string_view local_torque_ratio;  // "NULL": the multiplier off
    std::uint32_t start_raw;
    std::uint32_t peak_raw;
  };
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  // A double ends near 1.8e308. The first peak is 4294967295 / 100 * 1e308, about 4.3e315, and the
  // second 10 * 1e300 * 1e10 = 1e311. In the third, the start reaches 4.3e7 * 1e299 * 100, about
  // 4.3e308, while the peak stays finite at 1e301.
  const std::vector<Case> cases = {
      {"the largest peak times a factor of 1e308", 1e308, "NULL", 100, kLargest},
      {"a factor of 1e300 times a ratio of 1e10", 1e300, "1e10", 100, 1000},
      {"only the start torque overflows", 1e299, "100.0", kLargest, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's factor, so that the one set next is the only one stored.
    exec("DELETE FROM torque_factor_settings");
    set_torque_factor(c.factor);
    add_static_profile("WP", 10.0, "Nm", "+ -", 10.0, c.local_torque_ratio != "NULL", c.local_torque_ratio);
    auto refused = confirm(static_input("", c.start_raw, c.peak_raw));
    EXPECT_EQ(code_of(refused), "measurement_invalid");
    // The same text answers all three cases, the one where only the start torque overflows
    // included.
    EXPECT_EQ(message_of(refused), "峰值扭矩必須大於 0。");
  }
  queue_cycle();  // its snapshot holds the last case's factor and ratio
  disarm();
  // Sends the third case's raw values again, now judged by the snapshot of the queued cycle.
  auto cycle = confirm(static_input("", kLargest, 100));
  EXPECT_EQ(code_of(cycle), "measurement_invalid");
  EXPECT_TRUE(session().completed_cycles.empty());
  EXPECT_EQ(record_count(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM static_torque_chart_samples"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(StaticCaptureTest, TheStoredRowIsPublishedToTheBoundSensorsWorkRecord) {
  add_static_profile("WP-STORED", 10.0);  // a manual capture takes the page's workpiece number
  {
    // The guard is released at the end of this block; the publication of the confirmation below
    // needs the same work record.
    auto record = state_->controller->work_record.lock().value();
    // The identity names s1, the sensor of the profile, which ties the stored result to this work
    // record.
    record->sensor = plc::CurrentSensorIdentity{"s1", "305419896", "RQLA-100", 100.0};
  }
  // The hybrid layout with another active mode keeps the result from the banks, not from the work record.
  **state_->controller->banks.layout.lock() = plc::ModbusRegisterLayout::HybridUnified;
  **state_->work.active_work_mode.lock() = core::work_mode_code(core::WorkModeKind::TorqueAngle);
  auto result = confirm(static_input("WP-PUB", 1, 1050));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  const plc::ControllerWorkRecord record = **state_->controller->work_record.lock();
  EXPECT_EQ(record.change_counter, 1u);
  // 1050 / 100 = 10.5, within the 9.0 to 11.0 that the profile allows, hence the OK below.
  EXPECT_EQ(record.final_torque, 10.5);
  EXPECT_EQ(record.target_torque, 10.0);
  EXPECT_EQ(record.qc_result, "OK");
  EXPECT_EQ(record.workpiece_number, "WP-PUB");
  // The id ends with the measuring time read back from the table, so it has to be built from the
  // stored row.
  EXPECT_EQ(record.last_record_id, "1:1:" + sqlite("SELECT measured_at_utc FROM static_torque_records"));
  EXPECT_EQ(record.display_unit, "Nm");
}

TEST_F(StaticCaptureTest, TheSerialCaptureTakesTheLatestSampleOnce) {
  add_static_profile("WP", 10.0);
  // The lambda gives the database back when it returns; the command called below needs it.
  auto snapshot = [&] {
    auto database = state_->lock_database();
    return work::load_static_capture_profile(**database, std::nullopt);
  }();
  ASSERT_TRUE(snapshot) << work::capture_error_description(snapshot.error());
  rf::TorqueSample sample;
  sample.static_raw = 980;
  using namespace std::chrono;
  // A fixed time in the past, with milliseconds, so that the stored time can only come from the
  // sample and not from the moment of the confirmation.
  const system_clock::time_point captured_at =
      sys_days{year{2026} / February / 3} + hours{4} + minutes{5} + seconds{6} + milliseconds{789};
  **state_->work.latest_torque_sample.lock() = work::LatestTorqueSample{captured_at, sample, std::move(*snapshot)};
  auto first = call("confirm_serial_capture", {{"sessionToken", token_}, {"workpieceNumber", " SER-1 "}});
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  // A single sample has no start torque and no curve, so the start is null and no chart row is
  // written. The raw 980 becomes 9.8, and the workpiece number is trimmed.
  EXPECT_EQ(sqlite("SELECT workpiece_number, start_torque IS NULL, actual_torque, measured_at_utc, (SELECT COUNT(*) "
                   "FROM static_torque_chart_samples) FROM static_torque_records"),
            "SER-1|1|9.8|2026-02-03T04:05:06.789Z|0");
  // The first confirmation used up the sample, so a repeated one cannot store the same measurement
  // twice.
  auto second = call("confirm_serial_capture", {{"sessionToken", token_}, {"workpieceNumber", "SER-2"}});
  EXPECT_EQ(code_of(second), "measurement_not_ready");
  EXPECT_EQ(message_of(second), "尚未收到即時扭矩樣本。");
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST_F(StaticCaptureTest, TheListRowTakesIntegerRealsAndRefusesWrongStorageClasses) {
  add_static_profile("WP", 10.0);
  auto stored = confirm(static_input("WP-ROW", 1, 1000));
  ASSERT_TRUE(stored.has_value()) << stored.error().dump();
  const std::string id = stored->at("record_id").get<std::string>();
  // The target is written as an integer and has to be read as 10.0. The missing display unit has
  // to stay empty and not be filled from torque_unit.
  exec(
      "UPDATE static_torque_records SET "
      "target_torque = 10, sensor_ability_nm = 50.0, display_torque_unit = NULL");
  // Locks the database for one read at a time, so that the updates between the reads do not run
  // while it is held.
  const auto read = [&](std::string_view record_id) {
    auto database = state_->lock_database();
    return work::load_static_torque_list_row(**database, record_id);
  };
  auto row = read(id);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->work_mode, "peak");
  EXPECT_EQ(row->workstation_id, "WS-5");
  EXPECT_FALSE(row->multiplier_enabled);
  EXPECT_EQ(row->multiplier_ratio, 1.0);
  EXPECT_EQ(row->target_torque, 10.0);
  EXPECT_EQ(row->chart_sample_count, 0);
  EXPECT_EQ(row->display_torque_unit, std::nullopt);

  const plc::ControllerResultRecord record = work::static_row_to_register_record(*row);
  // A whole ability is written without decimals, 50.0 as "50 Nm", while 12.5 further down keeps
  // its fraction.
  EXPECT_EQ(record.sensor_spec, "50 Nm");
  EXPECT_EQ(record.part_number, "WP-ROW");
  EXPECT_EQ(record.sequence, 1);
  EXPECT_EQ(record.torque_unit, "Nm");
  EXPECT_EQ(record.display_torque_unit, std::nullopt);
  EXPECT_EQ(record.sensor_serial, "305419896");
  EXPECT_EQ(record.qc_status, plc::ControllerResultRecord::kQcOk);
  EXPECT_FALSE(record.final_angle.has_value());
  exec("UPDATE static_torque_records SET sensor_ability_nm = 12.5, device_serial = NULL");
  row = read(id);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(work::static_row_to_register_record(*row).sensor_spec, "12.5 Nm");
  EXPECT_EQ(work::static_row_to_register_record(*row).sensor_serial, std::nullopt);

  // No row is SQLite's end of rows, with the text the database layer gives it.
  const db::Error missing = read("missing").error();
  EXPECT_EQ(missing.code, 101 /* SQLITE_DONE */);
  EXPECT_EQ(missing.message, "Query returned no rows");
  exec("UPDATE static_torque_records SET qc_status = x'4f4b'");  // a BLOB where text belongs
  EXPECT_FALSE(read(id).has_value());
  // Puts the judgement right again, so that the text in actual_torque is the only reason left for
  // this refusal.
  exec("UPDATE static_torque_records SET qc_status = 'OK', actual_torque = 'x'");
  EXPECT_FALSE(read(id).has_value());
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST_F(StaticCaptureTest, OneOutboxRowPerDistinctEnabledTargetKindCarryingOnePayload) {
  add_static_profile("WP", 10.0);
  // Four targets but two rows: t1 and t3 share the kind mysql, t2 adds mssql, and t4 is disabled
  // and adds none.
  exec(
      "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
      "('t1', 'a', 'mysql', 'e', 1, '2026-01-01T00:00:00.000Z'), ('t2', 'b', 'mssql', 'e', 1, "
      "'2026-01-01T00:00:00.000Z'), ('t3', 'c', 'mysql', 'e', 1, '2026-01-01T00:00:00.000Z'), ('t4', 'd', 'oracle', "
      "'e', 0, '2026-01-01T00:00:00.000Z')");
  auto result = confirm(static_input("WP", 1, 1000));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->at("pending_outbox_count"), 2);
  EXPECT_EQ(sqlite("SELECT target_kind FROM sync_outbox ORDER BY target_kind"), "mssql\nmysql");
  // The rows differ in their target kind but not in their payload, so each target kind receives
  // the same record.
  EXPECT_EQ(sqlite("SELECT COUNT(DISTINCT payload_json) FROM sync_outbox"), "1");
  EXPECT_EQ(sqlite("SELECT json_extract(payload_json, '$.actual_torque') || '|' || json_extract(payload_json, "
                   "'$.display_torque_unit') FROM sync_outbox LIMIT 1"),
            "10.0|Nm");
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST_F(StaticCaptureTest, ARecordWithoutSensorIsStoredAndLeavesThePublishedResultAlone) {
  // The profile names a sensor that has no row, and the columns not listed are left to the table.
  exec(
      "INSERT INTO measurement_profiles (id, name, target_torque, torque_unit, sensor_id, created_at_utc) VALUES "
      "('p', 'p', 10.0, 'Nm', 'no-such-sensor', '2026-01-01T00:00:00.000Z')");
  {
    // A sensor is bound here so that the unchanged counter below cannot be explained by an empty
    // work record.
    auto record = state_->controller->work_record.lock().value();
    record->sensor = plc::CurrentSensorIdentity{"s1", "305419896", "RQLA-100", 100.0};
  }
  auto result = confirm(static_input("WP", 1, 1000));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(sqlite("SELECT device_serial IS NULL, device_model IS NULL, sensor_ability_nm IS NULL FROM "
                   "static_torque_records"),
            "1|1|1");
  // The record has no device serial to match the bound sensor, so the result shown for s1 is not
  // replaced by one that cannot be tied to it.
  EXPECT_EQ((*state_->controller->work_record.lock())->change_counter, 0u);
}

}  // namespace
}  // namespace kestrane::app::testing
