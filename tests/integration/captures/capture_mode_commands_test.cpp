// What the three mode capture commands share, through the dispatcher on a migrated file: the reading of `input`
// (the shell's argument error for an unreadable one, before the session is looked at), the session check before
// the input checks, a committed record answered even when the count after it fails, a failing write leaving no row,
// the local sequence continuing past deleted records, and one outbox row per enabled target kind.

#include <string>
#include <vector>

#include "capture_modes_fixture.h"

namespace kestrane::app::testing {
namespace {

using CaptureModeCommands = CaptureModesTest;

// Leaves out `first_positive_seating_angle_degrees`, which the object form may omit. The array
// form has to hold its place, with null if need be, so that form counts six elements against the
// five keys here.
base::Json dynamic_input() {
  return {{"workpiece_number", "WP"},
          {"peak_torque_raw", 1000},
          {"pulse", 3},
          {"maximum_torque_time_seconds", 0.1},
          {"chart_samples", base::Json::array()}};
}

base::Json angle_input() {
  return {{"workpiece_number", "WP"},
          {"peak_torque_raw", 1000},
          {"final_angle_degrees", 90.0},
          {"chart_samples", base::Json::array({chart_point(0, 1.0, 2.0)})}};
}

base::Json test_input() {
  return {{"workpiece_number", "WP"},
          {"angle_torque", 10.0},
          {"let_go_angle_degrees", 30.0},
          {"let_go_torque_raw", 1000},
          {"chart_samples", base::Json::array({chart_point(0, 1.0, 2.0)})}};
}

// `value` with the member `key` set to `member` (appended when new).
base::Json with(base::Json value, const std::string& key, base::Json member) {
  // `value` came in by copy, so nested calls such as with(with(...)) build a new input and leave
  // the caller's object as it was.
  value[key] = std::move(member);
  return value;
}

base::Json without(base::Json value, const std::string& key) {
  value.erase(key);
  return value;
}

// `value` with `key` given a second time (the reader sees both members, as the page bridge's parser keeps them).
base::Json twice(base::Json value, const std::string& key) {
  auto& members = value.get_ref<base::Json::object_t&>();
  // `at` needs the key to be there already, so this can only double a member the object holds.
  const base::Json copy = value.at(key);
  // Goes to the vector underneath the object and appends without looking for the key. Assigning
  // through `value[key]` would find the first member and overwrite it, leaving nothing duplicated
  // for the reader to refuse.
  members.std::vector<base::Json::object_t::value_type>::push_back({key, copy});
  return value;
}

// Each case spoils one thing in an otherwise readable input and compares the whole error text, so
// a change of wording, of the reported type or of the element count shows up here.
TEST_F(CaptureModeCommands, UnreadableInputsGetTheArgumentError) {
  struct Case {
    std::string command;
    base::Json input;
    // Only the tail of the message; the loop puts the fixed part with the command name in front of
    // it.
    std::string reason;
  };
  const std::string dynamic = "confirm_dynamic_torque_capture";
  const std::string angle = "confirm_torque_angle_capture";
  const std::string test = "confirm_torque_test_capture";
  // A whole-number float such as 1.0 is a type error for an integer field, while an integer
  // outside the range is a value error: 4294967296 is one past the largest u32. An array that is
  // too short is told the full element count, optional places included. That is why three chart
  // values are answered with "5 elements", although four are accepted in the next test. One that
  // is too long is told to hold fewer.
  const std::vector<Case> cases = {
      {dynamic, without(dynamic_input(), "pulse"), "missing field `pulse`"},
      {dynamic, twice(dynamic_input(), "pulse"), "duplicate field `pulse`"},
      {dynamic, with(dynamic_input(), "peak_torque_raw", 1.0), "invalid type: floating point `1.0`, expected u32"},
      {dynamic, with(dynamic_input(), "peak_torque_raw", 4294967296LL),
       "invalid value: integer `4294967296`, expected u32"},
      {dynamic, with(dynamic_input(), "peak_torque_raw", -1), "invalid value: integer `-1`, expected u32"},
      {dynamic, with(dynamic_input(), "pulse", 1000.0), "invalid type: floating point `1000.0`, expected i64"},
      {dynamic, with(dynamic_input(), "workpiece_number", 5), "invalid type: integer `5`, expected a string"},
      {dynamic, base::Json::array({"WP", 1000, 3, 0.1, nullptr}),
       "invalid length 5, expected struct DynamicTorqueCaptureInput with 6 elements"},
      {dynamic, base::Json::array({"WP", 1000, 3, 0.1, nullptr, base::Json::array(), 1}),
       "invalid length 7, expected fewer elements in array"},
      {dynamic, with(dynamic_input(), "chart_samples", base::Json::array({base::Json::array({0, 0.0})})),
       "invalid length 2, expected struct StaticTorqueChartSampleInput with 3 elements"},
      {angle, with(angle_input(), "chart_samples", base::Json::array({base::Json::array({0, 0.0, 1.0})})),
       "invalid length 3, expected struct TorqueAngleChartSampleInput with 5 elements"},
      {angle,
       with(angle_input(), "chart_samples", base::Json::array({base::Json::array({0, 0.0, 1.0, 2.0, 3.0, 4.0})})),
       "invalid length 6, expected fewer elements in array"},
      {angle, base::Json::array({"WP", 1000, 90.0}),
       "invalid length 3, expected struct TorqueAngleCaptureInput with 4 elements"},
      {angle, "WP", R"(invalid type: string "WP", expected struct TorqueAngleCaptureInput)"},
      {test, without(test_input(), "chart_samples"), "missing field `chart_samples`"},
      {test, base::Json::array({"WP", 10.0, 30.0, 1000}),
       "invalid length 4, expected struct TorqueTestCaptureInput with 5 elements"},
      {test, with(test_input(), "let_go_torque_raw", 1e3), "invalid type: floating point `1000.0`, expected u32"},
  };
  for (const Case& c : cases) {
    // The cases share three command names, so the dumped input is what tells which one failed.
    SCOPED_TRACE(c.input.dump());
    // A token that names no session: the argument error still comes first.
    const CommandResult result = call(c.command, {{"sessionToken", "nobody"}, {"input", c.input}});
    ASSERT_FALSE(result.has_value());
    // The argument error is a bare JSON string and not an object with a code, so it is compared
    // whole and not through `code_of`.
    EXPECT_EQ(result.error(), base::Json("invalid args `input` for command `" + c.command + "`: " + c.reason));
  }
}

TEST_F(CaptureModeCommands, AcceptedFormsReadAlike) {
  add_sensor("s1");
  add_dynamic_profile("+ -", 10.0, 5.0);
  add_torque_angle_profile("Torque", "+ -", 10.0, 5.0, ">", 90.0);
  add_torque_test_profile("+ -", 10.0, 10.0);
  // Extra keys are skipped, a float takes an integer, the seating angle may be null, the arrays are records, a
  // chart point may leave its raw angle out or give it null, and 4294967295 fits.
  base::Json dynamic = with(with(dynamic_input(), "extra", true), "maximum_torque_time_seconds", 1);
  // `dynamic_input` leaves this key out, so setting it to null covers the explicit form of the
  // same absence.
  dynamic["first_positive_seating_angle_degrees"] = nullptr;
  EXPECT_TRUE(capture("confirm_dynamic_torque_capture", dynamic).has_value());
  // The elements follow the field order: workpiece, peak, pulse, time, seating angle, samples. The
  // negative pulse and the sample index of -1 show that both are read as signed, unlike the peak.
  EXPECT_TRUE(capture("confirm_dynamic_torque_capture",
                      base::Json::array({"WP", 1000, -3, 0.1, nullptr, base::Json::array({{-1, 0, 1}})}))
                  .has_value());
  // The first point is an array of four that stops before the raw angle. The second is an object
  // with a null raw angle and an unknown key.
  base::Json angle = with(angle_input(), "chart_samples",
                          base::Json::array({base::Json::array({0, 0, 1, 2}),
                                             {{"sample_index", 1},
                                              {"time_seconds", 1},
                                              {"torque", 1},
                                              {"angle", 2},
                                              {"raw_angle", nullptr},
                                              {"other", "x"}}}));
  // The largest u32, one below the value refused in the previous test.
  EXPECT_TRUE(capture("confirm_torque_angle_capture", with(angle, "peak_torque_raw", 4294967295LL)).has_value());
  // Integers stand in for the float fields, and this chart point has all five elements, raw angle
  // included.
  EXPECT_TRUE(capture("confirm_torque_test_capture",
                      base::Json::array({"WP", 10, 30, 1000, base::Json::array({base::Json::array({0, 0, 1, 2, 9})})}))
                  .has_value());
  EXPECT_EQ(sqlite("SELECT pulse FROM dynamic_torque_records ORDER BY local_sequence"), "3\n-3");
  // The first dynamic capture had an empty chart, so the single row belongs to the second one.
  EXPECT_EQ(sqlite("SELECT sample_index FROM dynamic_torque_chart_samples"), "-1");
  // Raw torque is stored as hundredths: 4294967295 / 100 = 42949672.95. The full value shows that
  // nothing wrapped or was cut to a signed 32-bit integer on the way.
  EXPECT_EQ(sqlite("SELECT actual_torque FROM torque_angle_records"), "42949672.95");
}

TEST_F(CaptureModeCommands, SessionIsCheckedBeforeTheInput) {
  const std::string admin = token_;
  const std::string viewer = sign_in_new_user(admin, "viewer", "[C]", {{"run_work", false}});
  base::Json zero_peak = with(dynamic_input(), "peak_torque_raw", 0);
  // An unknown token has no session at all, while the viewer is signed in but lacks `run_work`, so
  // the two are refused with different codes.
  for (const auto& [token, code] :
       std::vector<std::pair<std::string, std::string>>{{"no-such-token", "session_required"}, {viewer, "forbidden"}}) {
    for (const std::string command :
         {"confirm_dynamic_torque_capture", "confirm_torque_angle_capture", "confirm_torque_test_capture"}) {
      // Zero is a readable number, so it gets past the argument reading and the session code has
      // to be the answer. The torque test has no `peak_torque_raw`, so its `angle_torque` is
      // zeroed instead.
      base::Json input = command == "confirm_dynamic_torque_capture" ? zero_peak
                         : command == "confirm_torque_angle_capture" ? with(angle_input(), "peak_torque_raw", 0)
                                                                     : with(test_input(), "angle_torque", 0);
      EXPECT_EQ(code_of(call(command, {{"sessionToken", token}, {"input", input}})), code) << command;
    }
  }
}

TEST_F(CaptureModeCommands, OperatorIsTheSignedInUser) {
  add_sensor("s1");
  add_dynamic_profile("+ -", 10.0, 5.0);
  ASSERT_TRUE(capture("confirm_dynamic_torque_capture", dynamic_input()).has_value());
  // The join has no condition between the two tables, so the one record is compared with the admin
  // row. The result is 1 only when both name and id match.
  EXPECT_EQ(sqlite("SELECT r.operator_name = u.display_name AND r.operator_id = u.id FROM dynamic_torque_records r "
                   "JOIN users u ON u.username = 'admin'"),
            "1");
}

TEST_F(CaptureModeCommands, CommittedRecordIsAnsweredWhenTheCountAfterItFails) {
  add_sensor("s1");
  add_dynamic_profile("+ -", 10.0, 5.0);
  add_torque_angle_profile("Torque", "+ -", 10.0, 5.0, ">", 90.0);
  add_torque_test_profile("+ -", 10.0, 10.0);
  // An older pending row makes the expected counts start from 1, so an answer that counted only
  // the new record's own row would be noticed.
  exec(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
      "target_kind, created_at_utc) VALUES ('old', 'x', 'y', 'create', '{}', 'pending', 'n', 'mysql', "
      "'2026-01-01T00:00:00.000Z')");
  // Reads inside a transaction still work, so the captures can commit and take their own count;
  // only the later count fails.
  fail_outbox_reads_outside_transactions();
  std::int64_t pending = 1;
  for (const auto& [command, input] :
       std::vector<std::pair<std::string, base::Json>>{{"confirm_dynamic_torque_capture", dynamic_input()},
                                                       {"confirm_torque_angle_capture", angle_input()},
                                                       {"confirm_torque_test_capture", test_input()}}) {
    const CommandResult result = capture(command, input);
    ASSERT_TRUE(result.has_value()) << command << ": " << result.error().dump();
    // The count the write took inside its transaction: the older row and every stored record's row.
    EXPECT_EQ(result->at("pending_outbox_count"), ++pending) << command;
  }
  // The last capture below needs the outbox readable outside a transaction again.
  clear_authorizer();
  // Three counts joined into one string: one record per mode, so each capture was stored once
  // despite the failed count.
  EXPECT_EQ(sqlite("SELECT (SELECT COUNT(*) FROM dynamic_torque_records) || (SELECT COUNT(*) FROM "
                   "torque_angle_records) || (SELECT COUNT(*) FROM torque_test_records)"),
            "111");
  // With the count working again, the answer is the count after the commit.
  const CommandResult after = capture("confirm_dynamic_torque_capture", dynamic_input());
  ASSERT_TRUE(after.has_value()) << after.error().dump();
  // One older row plus four captures.
  EXPECT_EQ(after->at("pending_outbox_count"), 5);
}

TEST_F(CaptureModeCommands, FailingWriteLeavesNoRow) {
  add_sensor("s1");
  add_torque_angle_profile("Torque", "+ -", 10.0, 5.0, ">", 90.0);
  // The capture also writes a system log row. Refusing that insert makes the write fail while the
  // record and outbox inserts themselves are still allowed.
  exec("CREATE TRIGGER refuse_logs BEFORE INSERT ON system_logs BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  const CommandResult result = capture("confirm_torque_angle_capture", angle_input());
  EXPECT_EQ(code_of(result), "measurement_unavailable");
  // Record, chart samples, statistics snapshot and outbox row have to vanish together. The input
  // carries a chart point, so the samples table would otherwise not be empty.
  EXPECT_EQ(sqlite("SELECT (SELECT COUNT(*) FROM torque_angle_records) || (SELECT COUNT(*) FROM "
                   "torque_angle_chart_samples) || (SELECT COUNT(*) FROM torque_angle_statistics_snapshots) || "
                   "(SELECT COUNT(*) FROM sync_outbox)"),
            "0000");
  exec("DROP TRIGGER refuse_logs");
  const CommandResult retried = capture("confirm_torque_angle_capture", angle_input());
  ASSERT_TRUE(retried.has_value()) << retried.error().dump();
  // The failed attempt used up no number: the retry is the first record.
  EXPECT_EQ(sqlite("SELECT local_sequence FROM torque_angle_records"), "1");
}

TEST_F(CaptureModeCommands, LocalSequenceContinuesAfterDeletedRecords) {
  add_sensor("s1");
  add_torque_test_profile("+ -", 10.0, 10.0);
  ASSERT_TRUE(capture("confirm_torque_test_capture", test_input()).has_value());
  ASSERT_TRUE(capture("confirm_torque_test_capture", test_input()).has_value());
  // Deleting here only sets a timestamp and the rows stay. A sequence taken from undeleted records
  // alone would start at 1 again and collide with the first record.
  exec("UPDATE torque_test_records SET deleted_at_utc = '2026-02-01T00:00:00.000Z'");
  ASSERT_TRUE(capture("confirm_torque_test_capture", test_input()).has_value());
  EXPECT_EQ(sqlite("SELECT local_sequence FROM torque_test_records ORDER BY local_sequence"), "1\n2\n3");
}

TEST_F(CaptureModeCommands, OneOutboxRowPerEnabledTargetKindWithOnePayload) {
  add_sensor("s1");
  add_dynamic_profile("+ -", 10.0, 5.0);
  // Two enabled mysql targets share one row, mssql gets its own, and the disabled oracle target
  // gets none: four targets, two rows.
  exec(
      "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
      "('t1', 'a', 'mysql', 'e', 1, 'x'), ('t2', 'b', 'mssql', 'e', 1, 'x'), ('t3', 'c', 'mysql', 'e', 1, 'x'), "
      "('t4', 'd', 'oracle', 'e', 0, 'x')");
  const CommandResult result = capture("confirm_dynamic_torque_capture", dynamic_input());
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->at("pending_outbox_count"), 2);
  EXPECT_EQ(sqlite("SELECT target_kind FROM sync_outbox ORDER BY target_kind"), "mssql\nmysql");
  // Both rows carry the same payload text, so the target kinds receive the same record.
  EXPECT_EQ(sqlite("SELECT COUNT(DISTINCT payload_json) FROM sync_outbox"), "1");
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST_F(CaptureModeCommands, StoredResultsReachTheControllersWorkRecord) {
  add_sensor("s1");
  {
    // The inner scope releases the guard before anything else locks the work record, as the lambda
    // below does.
    auto record = state_->controller->work_record.lock().value();
    record->sensor = plc::CurrentSensorIdentity{"s1", "305419896", "RQLA-100", 100.0};
  }
  // Returns a copy, so `shown` is a snapshot that later captures don't touch and has to be read
  // again after each one.
  const auto work_record = [&] { return *state_->controller->work_record.lock().value(); };

  // The torque test shows its let-go torque and let-go angle as the final values.
  add_torque_test_profile("+ -", 20.0, 10.0, 5.0, /*multiplier=*/true, "2.0, 4.0");
  // Raw 500 is 5.00, which the factor 2.0 turns into 10.0; 40 degrees divided by 4.0 gives 10.0 as
  // well. Both differ from the values sent, so unconverted input would fail the checks below.
  base::Json input = test_input();
  input["let_go_torque_raw"] = 500;
  input["let_go_angle_degrees"] = 40.0;
  const CommandResult tested = capture("confirm_torque_test_capture", input);
  ASSERT_TRUE(tested.has_value()) << tested.error().dump();
  plc::ControllerWorkRecord shown = work_record();
  // The controller keys a result by its work mode code + 1, its local sequence and its measured time.
  const std::string tested_time = sqlite("SELECT measured_at_utc FROM torque_test_records");
  EXPECT_EQ(shown.last_record_id, "4:1:" + tested_time);
  EXPECT_EQ(shown.final_torque, 10.0);
  EXPECT_EQ(shown.final_angle, 10.0);
  EXPECT_EQ(shown.target_torque, 20.0);
  EXPECT_EQ(shown.target_angle, 90.0);
  EXPECT_EQ(shown.qc_result, "OK");
  EXPECT_EQ(shown.workpiece_number, "WP");
  // Kept to show that the next result counts as exactly one change.
  const std::uint64_t counter = shown.change_counter;

  // The dynamic capture's result replaces it.
  add_dynamic_profile("+", 12.0, 5.0);
  base::Json dynamic = dynamic_input();
  dynamic["peak_torque_raw"] = 1234;
  const CommandResult dynamic_result = capture("confirm_dynamic_torque_capture", dynamic);
  ASSERT_TRUE(dynamic_result.has_value()) << dynamic_result.error().dump();
  shown = work_record();
  // The middle part is 1 again because each mode numbers its own records; the leading mode number
  // keeps the keys of two modes apart.
  const std::string dynamic_key = "2:1:" + sqlite("SELECT measured_at_utc FROM dynamic_torque_records");
  EXPECT_EQ(shown.last_record_id, dynamic_key);
  EXPECT_EQ(shown.final_torque, 12.34);
  EXPECT_EQ(shown.change_counter, counter + 1);

  // A record stored without a sensor row carries no serial: the controller keeps the previous result.
  exec("DELETE FROM sensors");
  add_torque_angle_profile("Torque", "+ -", 10.0, 5.0, ">", 90.0);
  const CommandResult angle = capture("confirm_torque_angle_capture", angle_input());
  // The capture itself must still succeed without a sensor row; only the handover to the
  // controller is skipped.
  ASSERT_TRUE(angle.has_value()) << angle.error().dump();
  EXPECT_EQ(work_record().last_record_id, dynamic_key);
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

TEST_F(CaptureModeCommands, ConcurrentCapturesOfOneModeGetConsecutiveSequences) {
  add_sensor("s1");
  add_torque_angle_profile("Torque", "+ -", 10.0, 5.0, ">", 90.0);
  constexpr int kCaptures = 8;
  // Sized once and never grown, so the references held by the callbacks stay valid, and each
  // callback sets only the promise at its own index.
  std::vector<std::promise<CommandResult>> answers(kCaptures);
  for (int i = 0; i < kCaptures; ++i) {
    // The return value only says that the command was taken; its result arrives later through the
    // callback. All eight are sent before the first wait, so they can overlap.
    ASSERT_TRUE(dispatcher_->dispatch_command({"main",
                                               "confirm_torque_angle_capture",
                                               {{"sessionToken", token_}, {"input", angle_input()}},
                                               [&answers, i](CommandResult r) { answers[i].set_value(std::move(r)); },
                                               {}}));
  }
  for (auto& answer : answers) {
    auto future = answer.get_future();
    // The limit turns an answer that never comes into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const CommandResult result = future.get();
    EXPECT_TRUE(result.has_value()) << result.error().dump();
  }
  // Eight distinct numbers from 1 to 8 leave room for neither a gap nor a duplicate.
  EXPECT_EQ(sqlite("SELECT COUNT(DISTINCT local_sequence), MIN(local_sequence), MAX(local_sequence) FROM "
                   "torque_angle_records"),
            "8|1|8");
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM sync_outbox"), "8");
}

}  // namespace
}  // namespace kestrane::app::testing
