// The sync payload text rules on JSON objects built by hand and on chart samples.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/record_store/sync_payload.h"

namespace kestrane::record_store {
namespace {

TEST(SyncPayloadText, SetsTheUnitsSortsTheKeysAndWritesCompactNumbers) {
  // The unit given in the form, "kgf", comes out as "Nm", and the display unit arrives as a
  // separate argument. Keys sort by byte, nested ones too: "Upper" leads because capitals precede
  // small letters, and "a_b" precedes "ab" because '_' is below 'b'. The real 12.0 keeps its ".0"
  // while the integer 7 has none, and 0.00001 stays decimal where 1e-6 takes an exponent.
  JsonObject form = {{"zeta", 12.0},         {"alpha", 0.00001}, {"a_b", 1e-6},   {"ab", 1e16},
                     {"torque_unit", "kgf"}, {"count", 7},       {"flag", false}, {"nested", {{"y", 1}, {"x", -2.5}}},
                     {"Upper", "t\"x"}};
  const auto text = sync_payload_text(form, std::string_view("Kgf-cm"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"({"Upper":"t\"x","a_b":1e-6,"ab":1e+16,"alpha":0.00001,"count":7,"display_torque_unit":"Kgf-cm",)"
                   R"("flag":false,"nested":{"x":-2.5,"y":1},"torque_unit":"Nm","zeta":12.0})");
}

TEST(SyncPayloadText, NoDisplayUnitAndNonFiniteRealsGiveNull) {
  // The form already holds a display unit of "Nm", so the null in the result shows that a missing
  // argument overwrites the form's own value.
  JsonObject form = {{"a", std::nan("")},
                     {"b", std::numeric_limits<double>::infinity()},
                     {"c", -std::numeric_limits<double>::infinity()},
                     {"display_torque_unit", "Nm"}};
  const auto text = sync_payload_text(form, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"a":null,"b":null,"c":null,"display_torque_unit":null,"torque_unit":"Nm"})");
}

TEST(SyncPayloadText, RefusesAFormThatIsNotAnObject) {
  for (const JsonObject& form : {JsonObject::array({1, 2}), JsonObject(nullptr), JsonObject("text"), JsonObject(3)}) {
    const auto text = sync_payload_text(form, std::nullopt);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message, "sync payload must serialize as a JSON object");
  }
}

TEST(SyncPayloadText, ChartSamplesAreObjectsInListOrderWithSortedMembers) {
  JsonObject object = JsonObject::object();
  // The sample with index 2 is listed first and stays first: only the members inside each sample
  // are sorted, not the list.
  serialize_chart_samples_field(object, {{2, 0.5, 12.0, std::nan("")}, {1, 0.0, 0.0, -1.25}});
  EXPECT_EQ(sync_json_text(object),
            R"({"chart_samples":[{"angle":null,"sample_index":2,"time_seconds":0.5,"torque":12.0},)"
            R"({"angle":-1.25,"sample_index":1,"time_seconds":0.0,"torque":0.0}]})");
  // An empty list still writes the key, with an empty array.
  JsonObject empty = JsonObject::object();
  serialize_chart_samples_field(empty, {});
  EXPECT_EQ(sync_json_text(empty), R"({"chart_samples":[]})");
}

}  // namespace
}  // namespace kestrane::record_store
