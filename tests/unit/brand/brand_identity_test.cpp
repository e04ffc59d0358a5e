/*
 * Checks the built-in table of brand identities and the lookup that turns a current application
 * identifier into the pair of current and legacy identifiers. The table is JSON text, which the
 * first test parses itself to pin the order of rows and fields, and which the second passes to the
 * lookup to find each edition's legacy identifier. The remaining tests pass small tables of their
 * own, to separate a row that isn't found from one that is found but refused, and to cover
 * duplicate rows and broken JSON.
 */
#include "brand/brand_identity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kestrane::brand {
namespace {

TEST(BrandIdentities, HoldsTheFourEditionsInTheirOrderWithTheirFieldsInOrder) {
  // ordered_json keeps members in the order of the text. The plain json type sorts them by name,
  // which would put irza before ostrel and hide the order checked below.
  const auto table = nlohmann::ordered_json::parse(BRAND_IDENTITIES);
  std::vector<std::string> keys;
  for (const auto& [key, row] : table.items()) {
    keys.push_back(key);
    std::vector<std::string> fields;
    for (const auto& [field, value] : row.items()) fields.push_back(field);
    EXPECT_EQ(fields, (std::vector<std::string>{"displayName", "identifier", "legacyIdentifier", "login",
                                                "sensorDisplayNames"}))
        << key;
    EXPECT_TRUE(row["sensorDisplayNames"].is_object()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"halvane", "ostrel", "irza", "yarrel"}));
  EXPECT_EQ(table["halvane"]["displayName"], "QVX RF");
  EXPECT_EQ(table["ostrel"]["login"]["dark"], table["ostrel"]["login"]["light"]);
  // dump writes members in their stored order, so this comparison fixes the order of the sensor
  // names as well as their values: RQLC has to stay ahead of RQLA.
  EXPECT_EQ(table["yarrel"]["sensorDisplayNames"].dump(), R"({"RQLC":"V-QRN-S","RQLA":"V-QRN-D","RQLB":"V-QRN-M"})");
}

TEST(ResolveBrandMigrationIdentity, FindsEveryEditionsLegacyIdentifier) {
  struct Case {
    const char* identifier;
    const char* legacy;
  };
  // The legacy identifiers follow no single pattern: the first edition's has no edition suffix,
  // while the other three have one. They can't be derived from the current identifier and must
  // come from the table.
  const Case cases[] = {{"com.qvx.halvane", "com.qvx.kestrane"},
                        {"com.qvx.ostrel", "com.qvx.kestrane.ostrel"},
                        {"com.qvx.irza", "com.qvx.kestrane.irza"},
                        {"com.qvx.yarrel", "com.qvx.kestrane.yarrel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto identity = resolve_brand_migration_identity(BRAND_IDENTITIES, c.identifier);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(identity->current_identifier, c.identifier);
    EXPECT_EQ(identity->legacy_identifier, c.legacy);
  }
}

TEST(ResolveBrandMigrationIdentity, RefusesUnknownAndInvalidIdentities) {
  struct Case {
    const char* table;
    const char* identifier;
    const char* error;
  };
  // A row counts as found only if it sits in a top-level object and both identifiers are strings,
  // so an array, a missing legacy identifier or the number 7 gives the Unknown error. A found row
  // is then checked, and gives the Invalid error when both identifiers are equal, or when one has
  // an upper-case letter, an underscore, a slash, an empty segment, another prefix or too few
  // segments. The last case has a good legacy identifier and a bad current one, so both sides are
  // checked.
  const Case cases[] = {
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.kestrane"}})", "com.qvx.other",
       "Unknown brand migration identity"},
      {R"([{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.kestrane"}])", "com.qvx.halvane",
       "Unknown brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane"}})", "com.qvx.halvane", "Unknown brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":7}})", "com.qvx.halvane",
       "Unknown brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.halvane"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.Kestrane"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.kes_trane"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"org.qvx.kestrane"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx..kestrane"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.kestrane."}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.k/../x"}})", "com.qvx.halvane",
       "Invalid brand migration identity"},
      {R"({"a":{"identifier":"com.qvx.Halvane","legacyIdentifier":"com.qvx.kestrane"}})", "com.qvx.Halvane",
       "Invalid brand migration identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto identity = resolve_brand_migration_identity(c.table, c.identifier);
    // Must stop the test on success, because error() may only be read when there is no value.
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), c.error);
  }
}

TEST(ResolveBrandMigrationIdentity, TheFirstMatchingRowWinsAndParseErrorsCarryTheParsersText) {
  // Row x is a number, not an object, and has to be skipped without failing the lookup. Rows a and
  // b both match, and the earlier one decides.
  auto identity = resolve_brand_migration_identity(
      R"({"x":5,"a":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.first"},
          "b":{"identifier":"com.qvx.halvane","legacyIdentifier":"com.qvx.second"}})",
      "com.qvx.halvane");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->legacy_identifier, "com.qvx.first");

  auto broken = resolve_brand_migration_identity("{\"a\":", "com.qvx.halvane");
  ASSERT_FALSE(broken.has_value());
  // Only the start is compared, since the rest is the JSON library's own wording and position,
  // which can differ between its releases.
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error")) << broken.error();
}

}  // namespace
}  // namespace kestrane::brand
