// The torque multiplier lookups on a real migrated database file: the global totals and their refusals, a
// profile's own ratios, and the reading and the two writings of `multiplier_override`.

#include "factors/multiplier.h"

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "base/call_json.h"
#include "commands/work_settings_errors.h"
#include "db_test_support.h"
#include "profiles/work_settings.h"

namespace kestrane::factors {
namespace {

using base::Json;

// The ratios the profiles use: the global setting's without an override (the family's lookup), and the text its
// failure is answered with.
std::expected<MultiplierRatios, std::string> in_force(db::Connection& connection,
                                                      const std::optional<ProfileMultiplierOverride>& override_ratios) {
  // Passing no override makes this lookup fall back to the global row, so one helper serves both
  // the global and the override tests.
  auto ratios = profiles::profile_multiplier_in_force(connection, override_ratios);
  if (!ratios) return std::unexpected(commands::map_work_settings_error(std::move(ratios.error())).detail());
  return *ratios;
}

// The global lookup's failure as the text the profiles' family answers it with.
std::string refusal_text(const MultiplierError& error) {
  // multiplier_refused wraps the bare error in the type the family's lookup fails with. Both then
  // pass through the same mapping, and their texts can be compared directly.
  return commands::map_work_settings_error(profiles::multiplier_refused(error).error()).detail();
}

class MultiplierTest : public ::testing::Test {
 protected:
  // The connection can only be opened once the directory exists, hence the optional that is filled
  // here for each test.
  void SetUp() override { connection_.emplace(db::testing::migrated(dir_.file())); }

  // Sets the global row; the ratios are written as SQL literals.
  void set_global(const std::string& status, int segment, const std::string& torque, const std::string& gear) {
    // `torque` and `gear` are whole assignment lists such as "torque_ratio1 = 2, torque_ratio2 =
    // 3", each with at least one assignment and no comma at its end. Columns they do not name keep
    // their earlier values.
    auto done = connection_->exec("UPDATE global_double_force_setting SET status = '" + status +
                                  "', segment = " + std::to_string(segment) + ", " + torque + ", " + gear);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Declared before the connection on purpose: members are destroyed in reverse order, so the
  // connection goes before the directory that holds its file.
  db::testing::TempDir dir_;
  std::optional<db::Connection> connection_;
};

TEST_F(MultiplierTest, GlobalTotalsAndTheirRefusals) {
  struct Case {
    const char* what;
    const char* status;
    int segment;
    const char* torque;
    const char* gear;
    double torque_ratio;  // NaN: refused with `error`
    double gear_ratio;
    std::string_view error;
  };
  // NaN can stand for a refusal because an accepted product is greater than 0. It has to be tested
  // with isnan, as NaN compares unequal even to itself.
  constexpr double kRefused = std::numeric_limits<double>::quiet_NaN();
  // Only the first `segment` stages are multiplied: with two, torque is 2 x 3 = 6 without the
  // third stage's 5, and gear is 4 x 0.5 = 2. The product is tested, not the single stages, so -2
  // x -3 = 6 passes. 1e200 x 1e200 overflows to infinity and is refused with the same text as a
  // product of 0.
  const Case cases[] = {
      {"off ignores the stages",
       "Off",
       0,
       "torque_ratio1 = 0, torque_ratio2 = 7",
       "subtraction_ratio1 = -1",
       1.0,
       1.0,
       {}},
      {"two stacked stages",
       "On",
       2,
       "torque_ratio1 = 2, torque_ratio2 = 3, torque_ratio3 = 5",
       "subtraction_ratio1 = 4, subtraction_ratio2 = 0.5, subtraction_ratio3 = 9",
       6.0,
       2.0,
       {}},
      {"two segments 2 x 1.5",
       "On",
       2,
       "torque_ratio1 = 2, torque_ratio2 = 1.5",
       "subtraction_ratio1 = 1",
       3.0,
       1.0,
       {}},
      {"an unstacked stage is not tested",
       "On",
       1,
       "torque_ratio1 = 2, torque_ratio3 = 0",
       "subtraction_ratio3 = -4",
       2.0,
       1.0,
       {}},
      {"on with segment 0", "On", 0, "torque_ratio1 = 2", "subtraction_ratio1 = 1", kRefused, 0,
       "全域倍力器開啟時段數必須為 1 到 3。"},
      {"a zero torque product", "On", 3, "torque_ratio1 = 2, torque_ratio3 = 0", "subtraction_ratio1 = 1", kRefused, 0,
       "全域倍力器總扭矩比必須大於 0。"},
      {"an overflowing torque product", "On", 2, "torque_ratio1 = 1e200, torque_ratio2 = 1e200",
       "subtraction_ratio1 = 1", kRefused, 0, "全域倍力器總扭矩比必須大於 0。"},
      {"two negative stages make a positive product",
       "On",
       2,
       "torque_ratio1 = -2, torque_ratio2 = -3",
       "subtraction_ratio1 = 1",
       6.0,
       1.0,
       {}},
      {"a negative gear product after a good torque product", "On", 1, "torque_ratio1 = 2", "subtraction_ratio1 = -0.5",
       kRefused, 0, "全域倍力器總齒輪比必須大於 0。"},
      {"a bad torque product is reported before a bad gear product", "On", 1, "torque_ratio1 = 0",
       "subtraction_ratio1 = 0", kRefused, 0, "全域倍力器總扭矩比必須大於 0。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases name only the columns they need, so all stages go back to 1 first. Otherwise the 0.5
    // left in subtraction_ratio2 by the second case would turn the third case's gear ratio of 1
    // into 0.5.
    ASSERT_TRUE(
        connection_->exec("UPDATE global_double_force_setting SET torque_ratio1 = 1, torque_ratio2 = 1, "
                          "torque_ratio3 = 1, subtraction_ratio1 = 1, subtraction_ratio2 = 1, "
                          "subtraction_ratio3 = 1"));
    set_global(c.status, c.segment, c.torque, c.gear);
    // Both lookups run on the same row and have to agree, in the ratios as well as in the refusal
    // text.
    auto ratios = in_force(*connection_, std::nullopt);
    auto global = resolve_global_multiplier(*connection_);
    if (std::isnan(c.torque_ratio)) {
      ASSERT_FALSE(ratios);
      EXPECT_EQ(ratios.error(), c.error);
      ASSERT_FALSE(global);
      EXPECT_EQ(refusal_text(global.error()), c.error);
    } else {
      ASSERT_TRUE(ratios) << ratios.error();
      EXPECT_EQ(*ratios, (MultiplierRatios{c.torque_ratio, c.gear_ratio}));
      ASSERT_TRUE(global) << refusal_text(global.error());
      // The middle member tells whether the multiplier is on, which a ratio of 1.0 alone could not
      // show.
      EXPECT_EQ(*global, (GlobalTorqueMultiplier{c.torque_ratio, std::string_view(c.status) == "On", c.gear_ratio}));
    }
  }
}

TEST_F(MultiplierTest, StatusIsComparedExactlyAndAMissingRowIsTheDatabasesError) {
  // The table's own check admits only "On" and "Off"; a row written by an older build may hold another text.
  ASSERT_TRUE(connection_->exec(
      "PRAGMA ignore_check_constraints = ON; UPDATE global_double_force_setting SET status = 'on', segment = 0, "
      "torque_ratio1 = 0; PRAGMA ignore_check_constraints = OFF;"));
  // The lower-case 'on' counts as off. Had it counted as on, segment 0 would have been refused, so
  // the 1.0 ratios also show that the stages were not tested.
  EXPECT_EQ(in_force(*connection_, std::nullopt).value(), (MultiplierRatios{1.0, 1.0}));
  EXPECT_EQ(resolve_global_multiplier(*connection_).value(), (GlobalTorqueMultiplier{1.0, false, 1.0}));

  ASSERT_TRUE(connection_->exec("DELETE FROM global_double_force_setting"));
  auto missing = in_force(*connection_, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  auto global = resolve_global_multiplier(*connection_);
  ASSERT_FALSE(global);
  // The error is a variant, and a missing row has to arrive as its database alternative, not as a
  // ratio refusal. This check must stay ahead of std::get, which throws when another alternative
  // is held.
  ASSERT_TRUE(std::holds_alternative<db::Error>(global.error()));
  EXPECT_EQ(std::get<db::Error>(global.error()).message, "Query returned no rows");
  EXPECT_EQ(refusal_text(resolve_profile_multiplier(*connection_, std::nullopt).error()), "Query returned no rows");
  // An override never reads the global row.
  EXPECT_EQ(in_force(*connection_, ProfileMultiplierOverride{2.5, 3.0}).value(), (MultiplierRatios{2.5, 3.0}));
  // The row is still deleted at this point, so any read of it would fail the call.
  EXPECT_EQ(resolve_profile_multiplier(*connection_, ProfileMultiplierOverride{2.5, 3.0}).value(),
            (MultiplierRatios{2.5, 3.0}));
}

TEST_F(MultiplierTest, ProfileOverrideIsCheckedTorqueFirstThenGear) {
  // The global row gives 2 x 1.5 = 3 and a gear ratio of 4, values that no override below uses, so
  // a result shows which source it came from.
  set_global("On", 2, "torque_ratio1 = 2, torque_ratio2 = 1.5", "subtraction_ratio1 = 4");
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // `ratios` decides which way a case goes: when it is empty, a refusal with `error` is expected.
  struct Case {
    std::optional<ProfileMultiplierOverride> override_ratios;
    std::optional<MultiplierRatios> ratios;
    std::string_view error;
  };
  // Every positive finite value is accepted, from the smallest double, 5e-324, up to 1e308. The
  // pair 0.0 and -1.0 is bad twice and gets the torque text, which fixes the order of the checks.
  // -0.0 equals 0, and NaN is not greater than anything, so both fail the test for greater than 0.
  const Case cases[] = {
      {std::nullopt, MultiplierRatios{3.0, 4.0}, {}},
      {ProfileMultiplierOverride{2.5, 3.0}, MultiplierRatios{2.5, 3.0}, {}},
      {ProfileMultiplierOverride{5e-324, 1e308}, MultiplierRatios{5e-324, 1e308}, {}},
      {ProfileMultiplierOverride{0.0, -1.0}, std::nullopt, "倍力器扭矩比必須是大於 0 的有限數值"},
      {ProfileMultiplierOverride{-0.0, 1.0}, std::nullopt, "倍力器扭矩比必須是大於 0 的有限數值"},
      {ProfileMultiplierOverride{kNaN, 1.0}, std::nullopt, "倍力器扭矩比必須是大於 0 的有限數值"},
      {ProfileMultiplierOverride{kInf, 1.0}, std::nullopt, "倍力器扭矩比必須是大於 0 的有限數值"},
      {ProfileMultiplierOverride{2.0, 0.0}, std::nullopt, "倍力器齒輪比必須是大於 0 的有限數值"},
      {ProfileMultiplierOverride{2.0, -kInf}, std::nullopt, "倍力器齒輪比必須是大於 0 的有限數值"},
  };
  for (const Case& c : cases) {
    auto resolved = in_force(*connection_, c.override_ratios);
    if (c.ratios) {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(*resolved, *c.ratios);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.error);
    }
  }
}

TEST(MultiplierOverrideJson, ReadAndWritten) {
  struct Case {
    const char* input;
    // For the input null an empty value is a successful read that means no override; in the cases
    // with an error it is not compared.
    std::optional<ProfileMultiplierOverride> read;
    std::string_view error;  // empty: read succeeds
  };
  // Reading checks the shape only: 0 and -1 are read without complaint, and it is the lookup that
  // refuses such values. Unknown members are skipped, integers are taken as doubles, and an array
  // is read as torque, then gear. With both members absent the torque ratio is the one reported.
  const Case cases[] = {
      {"null", std::nullopt, {}},
      {R"({"torque_ratio": 2, "gear_ratio": 3.5, "other": "x"})", ProfileMultiplierOverride{2.0, 3.5}, {}},
      {R"({"gear_ratio": -1, "torque_ratio": 0})", ProfileMultiplierOverride{0.0, -1.0}, {}},
      {"[2.5, 1]", ProfileMultiplierOverride{2.5, 1.0}, {}},
      {R"({"torque_ratio": 2})", std::nullopt, "missing field `gear_ratio`"},
      {R"({})", std::nullopt, "missing field `torque_ratio`"},
      {R"({"torque_ratio": 1, "torque_ratio": 2, "gear_ratio": 1})", std::nullopt, "duplicate field `torque_ratio`"},
      {"[2]", std::nullopt, "invalid length 1, expected struct ProfileMultiplierOverride with 2 elements"},
      {"[2, 3, 4]", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"({"torque_ratio": "2", "gear_ratio": 1})", std::nullopt, "invalid type: string \"2\", expected f64"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct ProfileMultiplierOverride"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsing has to succeed for every case, so the errors come from the read that follows. That
    // includes the duplicate member, which the parsed value must therefore still show.
    auto json = base::parse_call_json(c.input);
    ASSERT_TRUE(json) << json.error();
    auto read = deserialize_profile_multiplier_override(*json);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }

  // nlohmann::json sorts its keys, so the new member lands between "a" and "z", and gear comes
  // before torque inside it.
  nlohmann::json value = {{"z", 1}, {"a", 2}};
  multiplier_override_to_value(value, {2.5, 1.0});
  EXPECT_EQ(value.dump(), R"({"a":2,"multiplier_override":{"gear_ratio":1.0,"torque_ratio":2.5},"z":1})");
  // Json keeps the order of insertion instead, so the field stands where the call is made, after
  // "z" and before the "a" added later, with torque first.
  Json written = Json::object();
  written["z"] = 1;
  write_multiplier_override_field(written, {2.5, 1.0});
  written["a"] = 2;
  EXPECT_EQ(written.dump(), R"({"z":1,"multiplier_override":{"torque_ratio":2.5,"gear_ratio":1.0},"a":2})");
}

}  // namespace
}  // namespace kestrane::factors
