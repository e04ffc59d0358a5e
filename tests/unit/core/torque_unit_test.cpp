/*
 * Pins the torque unit table, the lookup of units by name and the conversion to newton metres. A
 * name is trimmed, compared without regard to ASCII case and must then match completely; the
 * factor found scales the value. The lookups agree on which names they accept but refuse
 * differently: canonical_torque_unit and is_supported_torque_unit return no value, while
 * normalize_torque_unit and torque_to_newton_metres return an error that carries the name.
 */
#include "core/torque_unit.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/quoted_text.h"

namespace kestrane::core {
namespace {

// Physical definitions, independent of the factor table: standard gravity, the pound-force and the inch.
constexpr double kGravity = 9.80665;                // m/s^2, exact by definition
constexpr double kPoundForce = 4.4482216152605;     // N, exact by definition
constexpr double kOunceForce = kPoundForce / 16.0;  // N
constexpr double kInch = 0.0254;                    // m, exact by definition

TEST(TorqueUnitTest, TableHasTheNineUnitsInOrderWithTheirFactors) {
  struct Case {
    TorqueUnit unit;
    std::string_view name;
    double newton_metres;
  };
  // Factors are derived from the constants above; a pound-foot, for example, is the pound-force
  // times twelve inches.
  const Case cases[] = {
      {TorqueUnit::GfCm, "Gf-cm", kGravity / 1000.0 / 100.0},
      {TorqueUnit::KgfCm, "Kgf-cm", kGravity / 100.0},
      {TorqueUnit::KgfM, "Kgf-m", kGravity},
      {TorqueUnit::MilliNewtonMetre, "mNm", 0.001},
      {TorqueUnit::NewtonCentimetre, "Ncm", 0.01},
      {TorqueUnit::NewtonMetre, "Nm", 1.0},
      {TorqueUnit::OzfIn, "Ozf-in", kOunceForce * kInch},
      {TorqueUnit::LbfIn, "Lbf-in", kPoundForce * kInch},
      {TorqueUnit::LbfFt, "Lbf-ft", kPoundForce * 12.0 * kInch},
  };
  // Must stop the test on a mismatch, because the loop indexes cases by the size of the table.
  ASSERT_EQ(std::size(cases), kTorqueUnits.size());
  for (std::size_t i = 0; i < kTorqueUnits.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kTorqueUnits[i].unit, c.unit);
    EXPECT_EQ(kTorqueUnits[i].canonical_name, c.name);
    // Compares addresses: the lookup must return a reference to the table's own entry, not a copy,
    // and so must find the row for that unit.
    EXPECT_EQ(&torque_unit_info(c.unit), &kTorqueUnits[i]);
    // A relative tolerance, because products of the definitions can differ from the stored
    // decimals in the last bits.
    EXPECT_NEAR(kTorqueUnits[i].newton_metres, c.newton_metres, c.newton_metres * 1e-13);
    // Each canonical name, in any ASCII case, finds its own unit and factor.
    std::string upper(c.name);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string lower(c.name);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& form : {std::string(c.name), upper, lower}) {
      EXPECT_EQ(find_torque_unit(form), c.unit) << form;
      EXPECT_EQ(canonical_torque_unit(form), c.name) << form;
      // Despite its name, this function yields the conversion factor, not a yes or no.
      EXPECT_EQ(is_supported_torque_unit(form), kTorqueUnits[i].newton_metres) << form;
      EXPECT_EQ(normalize_torque_unit(form), std::string(c.name)) << form;
    }
  }
}

TEST(TorqueUnitTest, FactorsAreTheStoredValuesOfTheirDecimals) {
  // Stored files and peers compute with exactly these doubles; a factor recomputed from its definition would
  // differ in the last bits for the imperial units.
  EXPECT_EQ(torque_unit_info(TorqueUnit::OzfIn).newton_metres, 0.00706155181422604);
  EXPECT_EQ(torque_unit_info(TorqueUnit::LbfIn).newton_metres, 0.112984829027617);
  EXPECT_EQ(torque_unit_info(TorqueUnit::LbfFt).newton_metres, 1.3558179483314);
  EXPECT_EQ(torque_unit_info(TorqueUnit::GfCm).newton_metres, 9.80665e-05);
}

TEST(TorqueUnitTest, AcceptsOnlyTrimmedCaseFoldedNamesAndNDotM) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> canonical;
  };
  // Trimming covers Unicode blanks as well: U+3000 before and U+00A0 after the kgf-cm name. Case
  // folding makes "MNM" the milli unit. The dot is accepted in "n.m" alone, so "N.mm" and "Nm."
  // are refused, and a trailing NUL is not trimmed away.
  const Case cases[] = {
      {"nm", "Nm"},
      {" NM ", "Nm"},
      {"n.M", "Nm"},
      {"N.m", "Nm"},
      {"\tN.M\n", "Nm"},
      {"MNM", "mNm"},
      {"\xE3\x80\x80kgf-CM\xC2\xA0", "Kgf-cm"},
      {"lbf-FT", "Lbf-ft"},
      {"N·m", std::nullopt},
      {"N-m", std::nullopt},
      {"N m", std::nullopt},
      {"N.mm", std::nullopt},
      {"n.m.", std::nullopt},
      {"Nm.", std::nullopt},
      {"kgfcm", std::nullopt},
      {"kgf_cm", std::nullopt},
      {"Kgf-cm2", std::nullopt},
      {"\xEF\xBC\xAE\xEF\xBD\x8D", std::nullopt},  // full-width "Ｎｍ" is not folded
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"N\xFFm", std::nullopt},
      {std::string_view("Nm\0", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(canonical_torque_unit(c.name), c.canonical);
    // Both lookups must accept the same names, or a unit could have a canonical name but no
    // factor.
    EXPECT_EQ(is_supported_torque_unit(c.name).has_value(), c.canonical.has_value());
  }
}

TEST(TorqueUnitTest, ConvertsToNewtonMetres) {
  struct Case {
    double value;
    std::string_view unit;
    double newton_metres;
  };
  const Case cases[] = {
      {10.0, "Kgf-cm", 0.980665}, {1.0, "Lbf-ft", 1.3558179483314},    {2.0, " n.m ", 2.0},        {250.0, "mNm", 0.25},
      {50.0, "Ncm", 0.5},         {100.0, "Lbf-in", 11.2984829027617}, {-3.0, "kgf-m", -29.41995}, {0.0, "Ozf-in", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.unit);
    const auto nm = torque_to_newton_metres(c.value, c.unit);
    ASSERT_TRUE(nm.has_value());
    // Allows a few units in the last place, since the multiplication may round; the factor-one
    // case below is compared exactly.
    EXPECT_DOUBLE_EQ(*nm, c.newton_metres);
  }
  EXPECT_EQ(torque_to_newton_metres(1.0, "Lbf-ft"), 1.3558179483314);
  // NaN passes through as a value and is not a unit error, so callers have to deal with it
  // themselves.
  EXPECT_TRUE(std::isnan(torque_to_newton_metres(NAN, "Nm").value()));
}

TEST(TorqueUnitTest, ConversionOfAnUnknownUnitCarriesTheUntrimmedName) {
  for (std::string_view unit : {"abc", " abc ", "", "N·m", "N-m"}) {
    SCOPED_TRACE(unit);
    const auto nm = torque_to_newton_metres(5.0, unit);
    ASSERT_FALSE(nm.has_value());
    // " abc " is trimmed for the lookup only; the error keeps both blanks.
    EXPECT_EQ(nm.error(), UnsupportedTorqueUnit{std::string(unit)});
  }
}

// A name that is no unit is reported exactly as given; the unit rule's debug text quotes it with backslash escapes.
TEST(TorqueUnitTest, NormalizesOrReportsTheNameAsGiven) {
  struct Case {
    std::string_view name;
    std::expected<std::string, std::string> result;  // the canonical name, or the debug text of the refusal
  };
  const Case cases[] = {
      {"  lbf-FT  ", "Lbf-ft"},
      {" kgf-CM ", "Kgf-cm"},
      {"n.m", "Nm"},
      {"xyz", std::unexpected(R"(UnsupportedUnit("xyz"))")},
      {" N-m ", std::unexpected(R"(UnsupportedUnit(" N-m "))")},
      {"", std::unexpected(R"(UnsupportedUnit(""))")},
      {"a\"b\\c\n", std::unexpected(R"(UnsupportedUnit("a\"b\\c\n"))")},
      {"N·m", std::unexpected("UnsupportedUnit(\"N·m\")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    const auto normalized = normalize_torque_unit(c.name);
    // Both sides must agree on success or refusal before either is read, since reading the absent
    // alternative of a std::expected is invalid.
    ASSERT_EQ(normalized.has_value(), c.result.has_value());
    if (normalized.has_value()) {
      EXPECT_EQ(*normalized, *c.result);
      // An accepted name has no error to inspect.
      continue;
    }
    EXPECT_EQ(normalized.error(), UnsupportedTorqueUnit{std::string(c.name)});
    // The debug text is assembled here from the raw name in the error, so the error itself carries
    // no escapes: a line feed in the name becomes \n only through quoted_text.
    EXPECT_EQ("UnsupportedUnit(" + quoted_text(normalized.error().unit) + ")", c.result.error());
  }
}

}  // namespace
}  // namespace kestrane::core
