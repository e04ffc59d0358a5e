// The sync payload texts of the four measurement record kinds against golden texts, checked also by independent
// JSON parsers (jq and Python), and the member count of each JSON form.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "db/record_store/measurement_records.h"
#include "db_test_support.h"

namespace kestrane::record_store {
namespace {

// JSON can write neither NaN nor infinity. The sample records put these values into measured
// fields so that the golden texts show them as null, while ordinary numbers beside them keep their
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A static torque record of a work without a sensor.
StaticTorqueRecord static_record() {
  StaticTorqueRecord r;
  r.id = "s-1";
  r.local_sequence = 7;
  r.source_node_id = "local-node";
  r.workstation_id = "WS";
  r.workstation_slot = 1;
  r.operator_id = "u1";
  r.operator_name = "Ann";
  r.workpiece_number = "WP";
  // This value and the 1e-6 below lie on both sides of a change in number format: the payload
  // writes 0.00001 in full but 1e-6 with an exponent.
  r.start_torque = 0.00001;
  r.target_torque = 12.0;
  r.actual_torque = 1e-6;
  // Neither unit of this record reaches the payload: torque_unit becomes "Nm" and the display unit
  // is the one passed to the builder, Kgf-m. The JSON form of the record keeps both.
  r.torque_unit = "Kgf-cm";
  r.display_torque_unit = "kept out";
  r.condition = "+ -";
  r.precision_percent = kNaN;
  r.qc_status = "OK";
  r.measured_at_utc = "2026-01-01T00:00:00.000Z";
  r.created_at_utc = "2026-01-01T00:00:00.001Z";
  r.updated_at_utc = "2026-01-01T00:00:00.001Z";
  r.schema_version = 3;
  return r;
}

// A torque test with its sensor and chart samples filled in. start_torque is left unset and must
// appear as null, so an absent value still has its member.
TorqueTestRecord test_record() {
  TorqueTestRecord r;
  r.id = "t-1";
  r.local_sequence = 8;
  r.source_node_id = "local-node";
  // An empty text and a slot of 0 are values, not absences: the payload has "" and 0 for them, not
  // null.
  r.workstation_id = "";
  r.workstation_slot = 0;
  r.operator_id = "u2";
  r.operator_name = "Bo";
  r.device_id = "d-1";
  r.sensor_model = "RQ";
  r.sensor_tool_type = 2;
  r.sensor_serial = "99";
  r.sensor_ability_nm = 50.0;
  r.sensor_channel = 4;
  // The quote inside the text must come out escaped, as W\"1 in the payload.
  r.workpiece_number = "W\"1";
  r.target_torque = 12.0;
  r.target_angle = 90.0;
  r.angle_torque = 0.00001;
  r.let_go_angle = 1e-6;
  r.let_go_torque = kNaN;
  r.torque_unit = "Lbf-ft";
  // The builder gets no display unit for this record, so the payload has null here; the record's
  // own unit is not used as a fallback.
  r.display_torque_unit = "Lbf-ft";
  r.condition = "+ -";
  r.precision_percent = 10.0;
  r.multiplier = 1.0;
  r.multiplier_enabled = true;
  r.multiplier_ratio = 2.5;
  // Large enough to be written with an exponent, and with a plus sign: 1e+16.
  r.gear_ratio = 1e16;
  r.qc_status = "NOK";
  r.measured_at_utc = "2026-01-02T00:00:00.000Z";
  r.created_at_utc = "2026-01-02T00:00:00.500Z";
  r.updated_at_utc = "2026-01-02T00:00:00.500Z";
  r.deleted_at_utc = "2026-01-03T00:00:00.000Z";
  r.schema_version = 3;
  // The values are sample index, time, torque and angle, in that order, while the JSON sorts them
  // by name. The infinite torque of the second sample becomes null and the sample itself stays in
  // the list.
  r.chart_samples = {{1, 0.01, 2.5, 45.0}, {2, 0.02, kInf, -0.5}};
  return r;
}

// No chart samples are set here, and the payload must show an empty array instead of null or a
// missing member. The sensor fields and combination_no are unset as well and become null.
TorqueAngleRecord angle_record() {
  TorqueAngleRecord r;
  r.id = "a-1";
  r.local_sequence = 9;
  r.source_node_id = "node-b";
  r.workstation_id = "WS-2";
  r.workstation_slot = 3;
  r.operator_id = "u3";
  r.operator_name = "測試";
  r.workpiece_number = "WP-A";
  r.target_torque = 20.0;
  r.target_angle = 90.0;
  r.actual_torque = 20.5;
  r.actual_angle = 0.000123;
  r.torque_unit = "Nm";
  r.torque_condition = "+ -";
  r.torque_precision_percent = 10.0;
  r.angle_condition = ">";
  // A zero keeps its decimal part and is written as 0.0, so it still reads as a floating-point
  // number.
  r.angle_precision = 0.0;
  r.control_mode = "Angle";
  r.multiplier_enabled = false;
  r.multiplier_ratio = 1.0;
  r.gear_ratio = 2.0;
  r.qc_status = "OK";
  r.measured_at_utc = "2026-01-04T00:00:00.000Z";
  r.created_at_utc = "2026-01-04T00:00:01.000Z";
  r.updated_at_utc = "2026-01-04T00:00:01.000Z";
  r.schema_version = 3;
  return r;
}

// A dynamic torque record whose optional settings are all absent.
DynamicTorqueRecord dynamic_record() {
  DynamicTorqueRecord r;
  r.id = "d-1";
  r.local_sequence = 10;
  r.source_node_id = "local-node";
  r.workstation_id = "WS";
  r.workstation_slot = 1;
  r.operator_id = "u4";
  r.operator_name = "Di";
  r.device_id = "dev";
  r.sensor_model = "M";
  r.sensor_tool_type = 3;
  r.sensor_serial = "S";
  r.sensor_ability_nm = 100.0;
  r.sensor_channel = 1;
  r.workpiece_number = "WP-D";
  r.target_torque = 12.0;
  r.actual_torque = 12.34;
  r.torque_unit = "Nm";
  r.condition = "+ -";
  r.precision_percent = 10.0;
  r.tool_type = "pulse";
  r.time_condition = "<";
  r.time_precision_seconds = 0.5;
  r.pulse = 17;
  // Set to zero, not absent, so the payload has 0, while the settings left unset around it have
  // null.
  r.pulse_threshold = 0;
  // Negative infinity is treated like NaN and positive infinity and becomes null.
  r.maximum_torque_time_seconds = -kInf;
  r.qc_status = "OK";
  r.measured_at_utc = "2026-01-05T00:00:00.000Z";
  r.created_at_utc = "2026-01-05T00:00:01.000Z";
  r.updated_at_utc = "2026-01-05T00:00:01.000Z";
  r.schema_version = 3;
  return r;
}

// The golden texts are compared byte for byte, so member order, spacing and number format all
// count. A field added to a record must be put at its alphabetical place here and in the member
// counts below.
const char* const kStaticGolden =
    R"({"actual_torque":1e-6,"condition":"+ -","created_at_utc":"2026-01-01T00:00:00.001Z","deleted_at_utc":null,)"
    R"("device_id":null,"display_torque_unit":"Kgf-m","id":"s-1","local_sequence":7,)"
    R"("measured_at_utc":"2026-01-01T00:00:00.000Z","operator_id":"u1","operator_name":"Ann",)"
    R"("precision_percent":null,"qc_status":"OK","schema_version":3,"sensor_ability_nm":null,"sensor_channel":null,)"
    R"("sensor_model":null,"sensor_serial":null,"sensor_tool_type":null,"source_node_id":"local-node",)"
    R"("start_torque":0.00001,"target_torque":12.0,"torque_unit":"Nm","updated_at_utc":"2026-01-01T00:00:00.001Z",)"
    R"("workpiece_number":"WP","workstation_id":"WS","workstation_slot":1})";

// The sort applies inside the chart samples too: angle, sample_index, time_seconds, torque.
const char* const kTestGolden =
    R"({"angle_torque":0.00001,"chart_samples":[{"angle":45.0,"sample_index":1,"time_seconds":0.01,"torque":2.5},)"
    R"({"angle":-0.5,"sample_index":2,"time_seconds":0.02,"torque":null}],"condition":"+ -",)"
    R"("created_at_utc":"2026-01-02T00:00:00.500Z","deleted_at_utc":"2026-01-03T00:00:00.000Z","device_id":"d-1",)"
    R"("display_torque_unit":null,"gear_ratio":1e+16,"id":"t-1","let_go_angle":1e-6,"let_go_torque":null,)"
    R"("local_sequence":8,"measured_at_utc":"2026-01-02T00:00:00.000Z","multiplier":1.0,"multiplier_enabled":true,)"
    R"("multiplier_ratio":2.5,"operator_id":"u2","operator_name":"Bo","precision_percent":10.0,"qc_status":"NOK",)"
    R"("schema_version":3,"sensor_ability_nm":50.0,"sensor_channel":4,"sensor_model":"RQ","sensor_serial":"99",)"
    R"("sensor_tool_type":2,"source_node_id":"local-node","start_torque":null,"target_angle":90.0,)"
    R"("target_torque":12.0,"torque_unit":"Nm","updated_at_utc":"2026-01-02T00:00:00.500Z",)"
    R"("workpiece_number":"W\"1","workstation_id":"","workstation_slot":0})";

const char* const kAngleGolden =
    R"({"actual_angle":0.000123,"actual_torque":20.5,"angle_condition":">","angle_precision":0.0,)"
    R"("chart_samples":[],"combination_no":null,"control_mode":"Angle","created_at_utc":"2026-01-04T00:00:01.000Z",)"
    R"("deleted_at_utc":null,"device_id":null,"display_torque_unit":"Kgf-cm","gear_ratio":2.0,"id":"a-1",)"
    R"("local_sequence":9,"measured_at_utc":"2026-01-04T00:00:00.000Z","multiplier_enabled":false,)"
    R"("multiplier_ratio":1.0,"operator_id":"u3","operator_name":"測試","qc_status":"OK","schema_version":3,)"
    R"("sensor_ability_nm":null,"sensor_channel":null,"sensor_model":null,"sensor_serial":null,)"
    R"("sensor_tool_type":null,"source_node_id":"node-b","target_angle":90.0,"target_torque":20.0,)"
    R"("torque_condition":"+ -","torque_precision_percent":10.0,"torque_unit":"Nm",)"
    R"("updated_at_utc":"2026-01-04T00:00:01.000Z","workpiece_number":"WP-A","workstation_id":"WS-2",)"
    R"("workstation_slot":3})";

// The unset switches and settings are listed with null, so a reader of the payload finds the same
// members whether or not they were configured.
const char* const kDynamicGolden =
    R"({"actual_torque":12.34,"batch_count":null,"batch_enabled":null,"condition":"+ -",)"
    R"("created_at_utc":"2026-01-05T00:00:01.000Z","deleted_at_utc":null,"detect_work_time":null,"device_id":"dev",)"
    R"("display_torque_unit":"Lbf-in","id":"d-1","local_sequence":10,"maximum_torque_time_seconds":null,)"
    R"("measured_at_utc":"2026-01-05T00:00:00.000Z","multiplier_enabled":null,"multiplier_ratio":null,)"
    R"("operator_id":"u4","operator_name":"Di","precision_percent":10.0,"pulse":17,"pulse_detection_enabled":null,)"
    R"("pulse_threshold":0,"qc_status":"OK","schema_version":3,"sensor_ability_nm":100.0,"sensor_channel":1,)"
    R"("sensor_model":"M","sensor_serial":"S","sensor_tool_type":3,"source_node_id":"local-node",)"
    R"("target_torque":12.0,"target_work_time_ms":null,"time_condition":"<","time_precision_seconds":0.5,)"
    R"("tool_type":"pulse","torque_sampling_mode":null,"torque_unit":"Nm",)"
    R"("updated_at_utc":"2026-01-05T00:00:01.000Z","work_time_reminder_enabled":null,"workpiece_number":"WP-D",)"
    R"("workstation_id":"WS","workstation_slot":1})";

// Pairs a built payload with its expected text and its number of top-level members. The kind also
// names the file in the parser test, so it must be unique and usable as a file name.
struct Golden {
  const char* kind;
  // Holds either the payload or the error of the builder, so it must be checked before the text is
  // read.
  db::Result<std::string> text;
  const char* golden;
  std::size_t members;
};

// Builds every payload anew on each call. The display units passed in differ from those in the
// records, and one is nullopt, so a builder that copied the record's own unit would not match its
// golden text.
std::vector<Golden> goldens() {
  std::vector<Golden> all;
  all.push_back({"static", build_static_torque_sync_payload(static_record(), "Kgf-m"), kStaticGolden, 27});
  all.push_back({"test", build_torque_test_sync_payload(test_record(), std::nullopt), kTestGolden, 35});
  all.push_back({"angle", build_torque_angle_sync_payload(angle_record(), "Kgf-cm"), kAngleGolden, 36});
  all.push_back({"dynamic", build_dynamic_torque_sync_payload(dynamic_record(), "Lbf-in"), kDynamicGolden, 41});
  return all;
}

TEST(MeasurementPayload, EqualsTheGoldenTextOfEachKind) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.kind);
    // Stops the test with the builder's message before the next line reads a text that is not
    // there.
    ASSERT_TRUE(g.text) << g.text.error().message;
    EXPECT_EQ(*g.text, g.golden);
  }
  // The same record twice gives the same bytes.
  EXPECT_EQ(build_torque_test_sync_payload(test_record(), std::nullopt).value(),
            build_torque_test_sync_payload(test_record(), std::nullopt).value());
}

// Checks the JSON forms on their own, before a payload is made of them. The sizes equal the member
// counts in goldens(), so building a payload changes values such as the units but adds or drops no
// member.
TEST(MeasurementPayload, JsonFormsHaveOneMemberPerFieldAndNullsForAbsentOrNonFiniteValues) {
  auto test = serialize_torque_test_record(test_record());
  auto angle = serialize_torque_angle_record(angle_record());
  auto peak = serialize_static_torque_record(static_record());
  auto dynamic = serialize_dynamic_torque_record(dynamic_record());
  // All four are dereferenced below, so the test ends here if one of them failed.
  ASSERT_TRUE(test && angle && peak && dynamic);
  EXPECT_EQ(test->size(), 35U);
  EXPECT_EQ(angle->size(), 36U);
  EXPECT_EQ(peak->size(), 27U);
  EXPECT_EQ(dynamic->size(), 41U);
  EXPECT_TRUE((*test)["let_go_torque"].is_null());
  EXPECT_EQ((*test)["torque_unit"], "Lbf-ft");  // the form keeps the record's value; the payload sets "Nm"
  EXPECT_EQ((*peak)["display_torque_unit"], "kept out");
  // Only the test and angle kinds have chart samples. The other two must lack the member
  // altogether, not carry it as null or an empty array.
  EXPECT_FALSE(peak->contains("chart_samples"));
  EXPECT_FALSE(dynamic->contains("chart_samples"));
  EXPECT_TRUE((*angle)["chart_samples"].is_array());
}

// Parsers that share no code with the builders must accept the text, which a comparison with a
// golden text cannot show: a golden text could itself be malformed.
TEST(MeasurementPayload, IndependentParsersReadEveryPayloadAsASortedObject) {
  db::testing::TempDir dir;
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.kind);
    ASSERT_TRUE(g.text);
    const auto file = dir.path() / (std::string(g.kind) + ".json");
    // The stream is a temporary, so it is closed and its content written out at the end of this
    // statement, before the other programs open the file.
    std::ofstream(file) << *g.text;
    const std::string quoted = db::testing::shell_quote(file.string());
    // keys_unsorted gives the members in the order of the file and keys gives them sorted, so
    // equality means the file is sorted. Errors are sent to the same output, so a parse failure
    // shows up in the compared text.
    EXPECT_EQ(db::testing::run_command("jq -r 'keys_unsorted == keys and (.torque_unit == \"Nm\") | tostring' " +
                                       quoted + " 2>&1"),
              "true\n");
    // A Python dict keeps the order in which members were read, so this repeats the sort check
    // with a second parser. A repeated name would collapse into one member and lower the length;
    // the static record must print "True 27".
    EXPECT_EQ(db::testing::run_command("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                       "print(list(d) == sorted(d), len(d))' " +
                                       quoted + " 2>&1"),
              "True " + std::to_string(g.members) + "\n");
  }
}

}  // namespace
}  // namespace kestrane::record_store
