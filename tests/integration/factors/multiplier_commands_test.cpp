// The torque multiplier settings through the dispatcher on a real database file: the three stage rows, stored
// unchecked; the global row with its checks, what it leaves stored and the PLC settings revision; both names of
// every pair; and the resolution of what was saved.

#include <string>
#include <variant>
#include <vector>

#include "commands/work_settings_errors.h"
#include "factor_commands_fixture.h"
#include "factors/multiplier.h"
#include "profiles/work_settings.h"

namespace kestrane::factors::testing {
namespace {

// A lookup's failure as the text the profiles' family answers it with.
std::string refusal_text(const MultiplierError& error) {
  // Takes the failure through the same two mappings as the profiles' commands, so the tests
  // compare the text a caller would see. The argument may hold a MultiplierErrorKind or a
  // db::Error, and both kinds are passed in below.
  return commands::map_work_settings_error(profiles::multiplier_refused(error).error()).detail();
}

// Valid for the stage rows and for the global row. With segment 2 the first two stages are
// stacked: torque 2 × 3 = 6 and gear 4 × 0.5 = 2. The third stage's 5 and 9 would make these 30
// and 18, so a stage counted by mistake shows up.
const Json kInput = {{"segment", 2},
                     {"subtraction_ratio1", 4},
                     {"subtraction_ratio2", 0.5},
                     {"subtraction_ratio3", 9},
                     {"torque_ratio1", 2},
                     {"torque_ratio2", 3},
                     {"torque_ratio3", 5},
                     {"effectiveness_ratio1", 90},
                     {"effectiveness_ratio2", 80.5},
                     {"effectiveness_ratio3", 70},
                     {"status", "On"}};

// The input is taken by value, so kInput itself stays as it is between cases. A key that is
// already there is overwritten and a new one is added; a null in `changes` is stored as null and
// does not remove the key.
Json with(Json input, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) input[it.key()] = *it;
  return input;
}

// Compares whole tables as text before and after a call, and asks the resolver directly for the
// ratios that a saved global row leads to.
class MultiplierCommandsTest : public FactorCommandsFixture {
 protected:
  // Selecting every column means that an unchanged text proves nothing in the row was rewritten,
  // not just the ratios.
  std::string global_row() { return rows("SELECT * FROM global_double_force_setting"); }
  std::string stage_rows() { return rows("SELECT * FROM double_force_settings ORDER BY segment"); }
  // Calls the resolver on the fixture's own database, past the dispatcher. The handle from
  // lock_database() lives until the method returns.
  MultiplierRatios resolved() {
    auto database = state_->lock_database();
    auto global = resolve_global_multiplier(**database);
    // The streamed part is evaluated only when the expectation fails, so error() is never read
    // from a successful result.
    EXPECT_TRUE(global) << refusal_text(global.error());
    // Accepted ratios are greater than 0, so a pair of -1 cannot match an expected value by
    // accident after a failed lookup.
    if (!global) return MultiplierRatios{-1, -1};
    return MultiplierRatios{global->total_torque_ratio, global->total_gear_ratio};
  }

  // Both names of a pair answer the same text for the same call.
  Json both(const std::string& first, const std::string& second, const Json& args) {
    // Both calls really run, one after the other. For a save this means two saves, so a caller
    // that counts revisions must expect two rises, and the stored row is the one from the second
    // call.
    auto a = call(first, args);
    auto b = call(second, args);
    EXPECT_EQ(a.has_value(), b.has_value());
    // The answer or the error is brought to one Json value, so successes and refusals go through
    // the same comparison.
    const Json left = a ? *a : a.error();
    const Json right = b ? *b : b.error();
    // Two saves may carry different time stamps, so a single record is compared without its time.
    // A list is an array and fails the is_object() test; it is compared with its times, which two
    // reads in a row leave alone.
    if (left.is_object() && left.contains("updated_at_utc")) {
      EXPECT_EQ(without_time(left), without_time(right));
    } else {
      EXPECT_EQ(left.dump(), right.dump());
    }
    // The answer still holds the first call's time, so callers pass it through without_time before
    // they compare it with a fixed text.
    return left;
  }
};

TEST_F(MultiplierCommandsTest, FreshDatabaseAnswers) {
  const Json stages = both("list_double_force_settings", "list_torque_multiplier_settings", {{"sessionToken", token_}});
  // Stops the test here if the list is short, because the loop below indexes all three rows.
  ASSERT_EQ(stages.size(), 3U);
  for (int segment = 1; segment <= 3; ++segment) {
    // The list is in segment order, so index 0 holds segment 1. The untouched stage rows have
    // effectiveness ratios of 1.0, while the global row further down starts with 100.0.
    EXPECT_EQ(without_time(stages[segment - 1]),
              R"({"id":"double-force-segment-)" + std::to_string(segment) + R"(","segment":)" +
                  std::to_string(segment) +
                  R"(,"subtraction_ratio1":1.0,"subtraction_ratio2":1.0,"subtraction_ratio3":1.0,)"
                  R"("torque_ratio1":1.0,"torque_ratio2":1.0,"torque_ratio3":1.0,"effectiveness_ratio1":1.0,)"
                  R"("effectiveness_ratio2":1.0,"effectiveness_ratio3":1.0,"status":"Off","updated_at_utc":"<t>"})");
  }
  const Json global =
      both("get_global_double_force_setting", "get_global_torque_multiplier_setting", {{"sessionToken", token_}});
  EXPECT_EQ(without_time(global),
            R"({"id":"global-sensor","segment":0,"subtraction_ratio1":1.0,"subtraction_ratio2":1.0,)"
            R"("subtraction_ratio3":1.0,"torque_ratio1":1.0,"torque_ratio2":1.0,"torque_ratio3":1.0,)"
            R"("effectiveness_ratio1":100.0,"effectiveness_ratio2":100.0,"effectiveness_ratio3":100.0,)"
            R"("status":"Off","updated_at_utc":"<t>"})");
  // The fresh global row is "Off", so the lookup succeeds with neutral ratios and does not refuse
  // segment 0.
  EXPECT_EQ(resolved(), (MultiplierRatios{1.0, 1.0}));
}

TEST_F(MultiplierCommandsTest, StageRowsAreStoredUncheckedAndMoveNoRevision) {
  const std::int64_t revision_before = revision();
  // Four oddities at once: a zero torque ratio, a negative gear ratio, an unknown status and an id
  // of the caller's own. The first three are stored as given; the id is ignored, since the
  // answer's id is built from segment 2.
  const Json odd = with(kInput, {{"torque_ratio1", 0}, {"subtraction_ratio2", -2.5}, {"status", "Maybe"}, {"id", "x"}});
  const Json saved =
      both("save_double_force_setting", "save_torque_multiplier_setting", {{"sessionToken", token_}, {"input", odd}});
  // Whole numbers in the input come back as floating point, so 4 is answered as 4.0 and 0 as 0.0.
  EXPECT_EQ(without_time(saved),
            R"({"id":"double-force-segment-2","segment":2,"subtraction_ratio1":4.0,"subtraction_ratio2":-2.5,)"
            R"("subtraction_ratio3":9.0,"torque_ratio1":0.0,"torque_ratio2":3.0,"torque_ratio3":5.0,)"
            R"("effectiveness_ratio1":90.0,"effectiveness_ratio2":80.5,"effectiveness_ratio3":70.0,)"
            R"("status":"Maybe","updated_at_utc":"<t>"})");
  // Still three rows after two saves: a stage save replaces the row of its segment and does not
  // add one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM double_force_settings"), 3);
  auto listed = read("list_torque_multiplier_settings");
  ASSERT_TRUE(listed);
  // Compared without times because `saved` is the first call's answer, while the listed row was
  // last written by the second call.
  EXPECT_EQ(without_time((*listed)[1]), without_time(saved));
  // The neighbours of segment 2 keep their initial status, so the save touched only its own row.
  EXPECT_EQ((*listed)[0].at("status"), "Off");
  EXPECT_EQ((*listed)[2].at("status"), "Off");
  EXPECT_EQ(revision(), revision_before);

  // Out-of-range segments change nothing.
  const std::string before = stage_rows();
  // The values directly outside 1 to 3 on both sides, and a negative one. The segment picks the
  // row to write, which makes it the one value a stage save does check.
  for (const int segment : {0, 4, -1}) {
    SCOPED_TRACE(segment);
    auto refused = save("save_double_force_setting", with(kInput, {{"segment", segment}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().dump(), invalid("倍力器階段必須為 1 到 3"));
  }
  EXPECT_EQ(stage_rows(), before);
}

// Each input has one defect in its form and goes to all four save commands, so reading has to fail
// before any range check or write. The expected message carries the name that was called, not a
// common name for the pair.
TEST_F(MultiplierCommandsTest, InputsAreReadStrictlyUnderTheNameCalled) {
  Json missing = kInput;
  missing.erase("effectiveness_ratio3");
  // A number with a fraction part is no integer even when it is whole, so 2.0 is refused for the
  // segment. A null does not count as a missing field, and an array that is too short is reported
  // with the length it has.
  const std::vector<std::pair<Json, std::string>> refused = {
      {with(kInput, {{"segment", 2.0}}), "invalid type: floating point `2.0`, expected i64"},
      {with(kInput, {{"segment", "2"}}), "invalid type: string \"2\", expected i64"},
      {missing, "missing field `effectiveness_ratio3`"},
      {with(kInput, {{"torque_ratio2", nullptr}}), "invalid type: null, expected f64"},
      {with(kInput, {{"status", true}}), "invalid type: boolean `true`, expected a string"},
      {Json::array({2, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
       "invalid length 10, expected struct TorqueMultiplierSettingInput with 11 elements"},
  };
  const std::string stages = stage_rows();
  const std::string global = global_row();
  for (const char* command : {"save_double_force_setting", "save_torque_multiplier_setting",
                              "save_global_double_force_setting", "save_global_torque_multiplier_setting"}) {
    for (const auto& [input, message] : refused) {
      SCOPED_TRACE(std::string(command) + " " + input.dump());
      auto answer = save(command, input);
      ASSERT_FALSE(answer);
      // A reading failure is answered as a plain JSON string, unlike the checks' refusals, which
      // are objects with a code, a message and a retryable flag.
      EXPECT_EQ(answer.error(), Json(refusal(command, message)));
    }
  }
  EXPECT_EQ(stage_rows(), stages);
  EXPECT_EQ(global_row(), global);
  // 2e0 is a float in JSON text, as the doors parse it.
  auto exponent = save("save_double_force_setting", with(kInput, {{"segment", Json::parse("2e0")}}));
  ASSERT_FALSE(exponent);
  EXPECT_EQ(exponent.error(),
            Json(refusal("save_double_force_setting", "invalid type: floating point `2.0`, expected i64")));
  // The array form of eleven values is accepted.
  auto array = save("save_torque_multiplier_setting", Json::array({3, 1, 1, 1, 2, 2, 2, 0, 0, 0, "On"}));
  ASSERT_TRUE(array) << array.error().dump();
  // The first element is the segment, so 3 selects the third stage row. The zero effectiveness
  // ratios pass because stage rows are stored without ratio checks.
  EXPECT_EQ(array->at("id"), "double-force-segment-3");
}

TEST_F(MultiplierCommandsTest, GlobalRefusalsLeaveTheRowAndTheRevision) {
  // The changes are laid over kInput, which is "On" with segment 2, so a case names only what it
  // makes wrong.
  struct Case {
    const char* what;
    Json changes;
    std::string text;
  };
  const std::string segment_text = "倍力器開啟時段數必須為 1 到 3，關閉時段數必須為 0";
  const std::string torque_text = "倍力器扭矩比必須是大於 0 的有限數值";
  const std::string gear_text = "倍力器齒輪比必須是大於 0 的有限數值";
  // All three ratios of a kind are checked, even those the segment leaves out and even while
  // "Off". Products are checked too: with segment 2, 1e200 × 1e200 is 1e400, beyond the largest
  // double of about 1.8e308, and becomes infinity. A case with both a bad torque and a bad gear
  // ratio gets the torque text.
  const std::vector<Case> cases = {
      {"lower case on", {{"status", "on"}}, segment_text},
      {"upper case on", {{"status", "ON"}}, segment_text},
      {"on with segment 0", {{"segment", 0}}, segment_text},
      {"on with segment 4", {{"segment", 4}}, segment_text},
      {"off with segment 1", {{"status", "Off"}, {"segment", 1}}, segment_text},
      {"another status", {{"status", "Maybe"}, {"segment", 0}}, segment_text},
      {"off still checks every ratio", {{"status", "Off"}, {"segment", 0}, {"torque_ratio2", 0}}, torque_text},
      {"an unstacked stage", {{"segment", 1}, {"torque_ratio3", 0}}, torque_text},
      {"a negative zero", {{"torque_ratio1", -0.0}}, torque_text},
      {"an overflowing product", {{"torque_ratio1", 1e200}, {"torque_ratio2", 1e200}}, torque_text},
      {"torque before gear", {{"torque_ratio1", -1}, {"subtraction_ratio1", -1}}, torque_text},
      {"an unstacked gear stage", {{"segment", 1}, {"subtraction_ratio3", 0}}, gear_text},
      {"an overflowing gear product", {{"subtraction_ratio1", 1e300}, {"subtraction_ratio2", 1e300}}, gear_text},
  };
  const std::string before = global_row();
  const std::int64_t revision_before = revision();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = save("save_global_torque_multiplier_setting", with(kInput, c.changes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().dump(), invalid(c.text));
  }
  // Compared once after the loop, which is enough because every case must be refused, so no later
  // save could hide an earlier write.
  EXPECT_EQ(global_row(), before);
  EXPECT_EQ(revision(), revision_before);
}

TEST_F(MultiplierCommandsTest, GlobalSavesStoreResolveAndRaiseTheRevisionOnce) {
  const std::int64_t revision_before = revision();
  // The status is trimmed before it is compared and stored: the space in front and the ideographic
  // space behind are gone, and "On" is what comes back.
  const Json saved = both("save_global_double_force_setting", "save_global_torque_multiplier_setting",
                          {{"sessionToken", token_}, {"input", with(kInput, {{"status", " On\u3000"}})}});
  EXPECT_EQ(without_time(saved),
            R"({"id":"global-sensor","segment":2,"subtraction_ratio1":4.0,"subtraction_ratio2":0.5,)"
            R"("subtraction_ratio3":9.0,"torque_ratio1":2.0,"torque_ratio2":3.0,"torque_ratio3":5.0,)"
            R"("effectiveness_ratio1":90.0,"effectiveness_ratio2":80.5,"effectiveness_ratio3":70.0,)"
            R"("status":"On","updated_at_utc":"<t>"})");
  EXPECT_EQ(revision(), revision_before + 2);  // two names, two saves, one rise each
  // Segment 2 stacks two stages: torque 2 × 3 = 6 and gear 4 × 0.5 = 2. The effectiveness ratios
  // of 90 and 80.5 have no part in either number.
  EXPECT_EQ(resolved(), (MultiplierRatios{6.0, 2.0}));
  auto got = read("get_global_torque_multiplier_setting");
  ASSERT_TRUE(got);
  EXPECT_EQ(without_time(*got), without_time(saved));

  // Accepted edges: one stacked stage of 1e200, effectiveness ratios of any value, "Off" with segment 0.
  const std::vector<Json> accepted = {
      with(kInput, {{"segment", 1}, {"torque_ratio1", 1e200}, {"torque_ratio2", 1e200}}),
      with(kInput, {{"effectiveness_ratio1", -3}, {"effectiveness_ratio2", 0}}),
      with(kInput, {{"status", "Off"}, {"segment", 0}, {"torque_ratio1", 7}}),
      with(kInput, {{"status", "Off"}, {"segment", 0}, {"torque_ratio1", 7}}),  // unchanged, still a save
  };
  // Four saves must give four rises, although the last two inputs are equal. The first has 1e200
  // in two stages but stacks only one, so its product stays finite.
  const std::int64_t before_edges = revision();
  for (const Json& input : accepted) {
    SCOPED_TRACE(input.dump());
    auto answer = save("save_global_double_force_setting", input);
    ASSERT_TRUE(answer) << answer.error().dump();
  }
  EXPECT_EQ(revision(), before_edges + 4);
  // Each input starts again from kInput, so the -3 of the second save is gone and the
  // effectiveness ratio is back at 90. The 7 stays stored while the multiplier is off.
  EXPECT_EQ(rows("SELECT status, segment, torque_ratio1, effectiveness_ratio1 FROM global_double_force_setting"),
            "Off|0|7|90");
  // "Off" resolves to the neutral ratios whatever the stages hold.
  EXPECT_EQ(resolved(), (MultiplierRatios{1.0, 1.0}));
}

// A torque ratio multiplies the sensor's torque, so the global save also refuses one (or a stacked product) whose
// product with the largest reading (2^32 - 1 hundredths of N·m) is no finite number. Gear ratios divide angles and
// keep the positive finite test alone.
TEST_F(MultiplierCommandsTest, TorqueRatiosThatScaleTheLargestReadingToInfinityAreRefused) {
  const std::string torque_text = "倍力器扭矩比必須是大於 0 的有限數值";
  struct Case {
    const char* what;
    Json changes;
    bool stored;
  };
  // The largest reading is 4294967295 / 100 = 42949672.95 N·m. The largest double, about
  // 1.79769e308, divided by it gives about 4.18558e300, so 4.1855e300 is stored and 4.1857e300 is
  // refused. The gear case stacks to 1e301 × 1e-300 = 10 and passes, though a torque ratio of
  // 1e301 would not.
  const std::vector<Case> cases = {
      {"a stacked product of 1e300", {{"torque_ratio1", 1e150}, {"torque_ratio2", 1e150}}, true},
      {"a stacked product of 1e301", {{"torque_ratio1", 1e150}, {"torque_ratio2", 1e151}}, false},
      {"one stage just inside", {{"segment", 1}, {"torque_ratio1", 4.1855e300}}, true},
      {"one stage just beyond", {{"segment", 1}, {"torque_ratio1", 4.1857e300}}, false},
      {"an unstacked stage beyond", {{"segment", 1}, {"torque_ratio3", 1e301}}, false},
      {"a stage beyond while off", {{"status", "Off"}, {"segment", 0}, {"torque_ratio2", 1e308}}, false},
      {"gear ratios of 1e301 and 1e-300", {{"subtraction_ratio1", 1e301}, {"subtraction_ratio2", 1e-300}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, because the stored ones change the row and raise the revision for
    // those that follow.
    const std::string before = global_row();
    const std::int64_t revision_before = revision();
    auto answer = save("save_global_torque_multiplier_setting", with(kInput, c.changes));
    if (c.stored) {
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(revision(), revision_before + 1);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().dump(), invalid(torque_text));
    EXPECT_EQ(global_row(), before);
    EXPECT_EQ(revision(), revision_before);
  }
}

TEST_F(MultiplierCommandsTest, RowsMadeInconsistentWithSqlResolveToTheirRefusals) {
  // The SQL text is the SET list of an update, and the kind and the text are two views of the same
  // expected refusal.
  struct Case {
    const char* sql;
    MultiplierErrorKind kind;
    std::string_view text;
  };
  // Each row breaks one rule only, since the ratios not named are reset to 1. In the second, 1e200
  // × 1e200 overflows to infinity, which is refused with the text for a ratio that is not above 0.
  const Case cases[] = {
      {"status = 'On', segment = 0", MultiplierErrorKind::GlobalSegment, "全域倍力器開啟時段數必須為 1 到 3。"},
      {"status = 'On', segment = 2, torque_ratio1 = 1e200, torque_ratio2 = 1e200",
       MultiplierErrorKind::GlobalTorqueRatio, "全域倍力器總扭矩比必須大於 0。"},
      {"status = 'On', segment = 1, subtraction_ratio1 = -1", MultiplierErrorKind::GlobalGearRatio,
       "全域倍力器總齒輪比必須大於 0。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Puts back the three ratios the cases change, so that one case's bad value does not decide
    // the next one's refusal. Status and segment need no reset because each case sets both.
    exec("UPDATE global_double_force_setting SET torque_ratio1 = 1, torque_ratio2 = 1, subtraction_ratio1 = 1");
    exec(std::string("UPDATE global_double_force_setting SET ") + c.sql);
    // The handle is held to the end of the pass and released before the updates of the next pass
    // run.
    auto database = state_->lock_database();
    auto ratios = resolve_global_multiplier(**database);
    ASSERT_FALSE(ratios);
    EXPECT_EQ(refusal_text(ratios.error()), c.text);
    // An override is used as it is, whatever the global row holds; a bad one fails on its torque ratio first.
    EXPECT_EQ(resolve_profile_multiplier(**database, ProfileMultiplierOverride{2.5, 3.0}).value(),
              (MultiplierRatios{2.5, 3.0}));
    EXPECT_EQ(refusal_text(resolve_profile_multiplier(**database, ProfileMultiplierOverride{0.0, -1.0}).error()),
              "倍力器扭矩比必須是大於 0 的有限數值");
    // The lookups that report kinds refuse with the kind the text stands for, without or with an override.
    const auto kind_of = [](const MultiplierError& error) { return std::get<MultiplierErrorKind>(error); };
    // std::get throws if the error holds a db::Error, so a database failure cannot pass for one of
    // the expected kinds.
    EXPECT_EQ(kind_of(resolve_global_multiplier(**database).error()), c.kind);
    // Without an override the profile's lookup falls back to the global row and hands on its
    // refusal unchanged.
    EXPECT_EQ(kind_of(resolve_profile_multiplier(**database, std::nullopt).error()), c.kind);
    EXPECT_EQ(kind_of(resolve_profile_multiplier(**database, ProfileMultiplierOverride{0.0, -1.0}).error()),
              MultiplierErrorKind::OverrideTorqueRatio);
    // With a valid torque ratio of 2.0 the check reaches the gear ratio, the only way to see this
    // kind, as a bad torque ratio is reported first.
    EXPECT_EQ(kind_of(resolve_profile_multiplier(**database, ProfileMultiplierOverride{2.0, 0.0}).error()),
              MultiplierErrorKind::OverrideGearRatio);
    // The kind alone gives the same text as the error from the lookup, so the text depends on
    // nothing else in the row.
    EXPECT_EQ(refusal_text(c.kind), c.text);
  }
  EXPECT_EQ(refusal_text(MultiplierErrorKind::OverrideGearRatio), "倍力器齒輪比必須是大於 0 的有限數值");
  // A database error is no refusal of a value; its own message goes through as it is.
  EXPECT_EQ(refusal_text(db::Error{5, "database is locked"}), "database is locked");
}

TEST_F(MultiplierCommandsTest, TheSessionComesBeforeTheInput) {
  // This user may read the settings but not save them.
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json::object());
  for (const char* command : {"save_double_force_setting", "save_global_torque_multiplier_setting"}) {
    // Segment 9 is wrong for both commands, so the input would be refused as well. Getting
    // "forbidden" shows that the permission is settled before the values are checked.
    auto refused = save(command, with(kInput, {{"segment", 9}}), viewer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().at("code"), "forbidden");
  }
  EXPECT_TRUE(read("list_double_force_settings", viewer));
  EXPECT_TRUE(read("get_global_double_force_setting", viewer));
}

}  // namespace
}  // namespace kestrane::factors::testing
