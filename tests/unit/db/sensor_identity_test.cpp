/*
 * Checks how sensor models and serials are brought to one form, first as plain functions and then
 * over a whole database. The model comes from the tool type where that decides, otherwise from the
 * name; eight-digit hexadecimal serials become decimal. The database test builds small versions of
 * the tables, runs normalize_sensor_identities once for the rewritten rows, and again with a badly
 * typed model to see it fail.
 */
#include "db/sensor_identity.h"

#include <gtest/gtest.h>

namespace kestrane::db {
namespace {

TEST(SensorIdentity, ModelFollowsToolTypeThenFamilyName) {
  struct Case {
    const char* model;
    bool known;
    std::int64_t tool_type;
    const char* expected;
  };
  // Tool types 1 and 13 give RQLA, 11 and 16 RQLB, 12 and 15 RQLC, whatever the name: "RQM" with
  // 15 is RQLC. With 0, 14 or 99 the name decides, trimmed of Unicode spaces and without regard to
  // case, so " rqm " gives RQLB. A name that matches nothing comes back untouched, blanks
  // included.
  const Case cases[] = {
      {"RVN-K400", true, 13, "RQLA"}, {"RVN-K400", true, 1, "RQLA"},
      {"anything", true, 11, "RQLB"}, {"x", true, 16, "RQLB"},
      {"x", true, 12, "RQLC"},        {"RQM", true, 15, "RQLC"},
      {" rqm ", true, 0, "RQLB"},     {"RVN-K400", true, 0, "RVN-K400"},
      {"rql", false, 0, "RQLA"},      {"Rqx", true, 14, "RQLC"},
      {"RQL ", true, 99, "RQLA"},     {" other ", false, 0, " other "},
      {"RQLA", false, 0, "RQLA"},     {"\u3000rqm\u00a0", false, 0, "RQLB"},
      {"RQ L", false, 0, "RQ L"},     {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(normalize_sensor_model(c.model, c.known, c.tool_type), c.expected);
  }
}

TEST(SensorIdentity, HexadecimalSerialsBecomeDecimal) {
  struct Case {
    const char* serial;
    std::optional<std::string> expected;
  };
  // Nullopt means that the serial is not converted. 0012ABCD is 18 * 65536 + 43981 = 1223629, and
  // FFFFFFFF needs the full unsigned 32-bit range. A letter is not required, since "00000000"
  // converts, yet "12345678" does not.
  const Case cases[] = {
      {"0012ABCD", "1223629"},    {"1A2B3C4D", "439041101"},  {"00000000", "0"},         {"FFFFFFFF", "4294967295"},
      {" 0012abcd ", "1223629"},  {"12345678", std::nullopt}, {"1234567", std::nullopt}, {"0012ABCG", std::nullopt},
      {"0x12ABCD", std::nullopt}, {"", std::nullopt},         {"0123", std::nullopt},    {"DEFAULT-0001", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(normalize_sensor_serial(c.serial), c.expected);
  }
  // The plain conversion takes any eight hexadecimal digits, all-decimal ones included.
  EXPECT_EQ(hex_serial_to_decimal("12345678"), "305419896");
  EXPECT_EQ(hex_serial_to_decimal("1234567"), std::nullopt);
}

// The serial 12345678 is turned into 305419896 throughout this test, although
// normalize_sensor_serial leaves the same text alone when called by itself.
TEST(SensorIdentity, RewritesSensorsRecordsFaultsAndUnsentPayloads) {
  auto db = Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(R"sql(
    CREATE TABLE sensors (id TEXT PRIMARY KEY, channel INTEGER, model TEXT, serial TEXT, ability REAL,
                          tool_type INTEGER NOT NULL DEFAULT 0, created_at_utc TEXT);
    INSERT INTO sensors VALUES ('sensor-12345678', 1, 'RVN-K400', '12345678', 1.0, 13, 't');
    CREATE TABLE sensor_fault_events (id TEXT PRIMARY KEY, sensor_model TEXT, sensor_serial TEXT);
    INSERT INTO sensor_fault_events VALUES ('f', ' rql', '12345678');
    CREATE TABLE sync_outbox (id TEXT PRIMARY KEY, payload_json TEXT, sync_state TEXT);
    INSERT INTO sync_outbox VALUES ('p', '{"sensor_serial":"12345678","sensor_model":7}', 'pending');
  )sql"));
  // The record tables fall into groups by their column names: device_model and device_serial here,
  // sensor_model and sensor_serial in the next loop, plain model and serial in
  // tool_inspection_details.
  for (const char* table :
       {"static_torque_records", "swing_torque_wrench_records", "dynamic_torque_records", "torque_angle_records",
        "swing_torque_angle_records", "torque_test_records", "swing_torque_test_records"}) {
    ASSERT_TRUE(db->exec(std::string("CREATE TABLE ") + table +
                         " (id TEXT, device_model TEXT, sensor_tool_type INTEGER, device_serial TEXT)"));
  }
  for (const char* table : {"batch_operation_records", "swing_batch_operation_records", "tool_inspection_results"}) {
    ASSERT_TRUE(db->exec(std::string("CREATE TABLE ") + table +
                         " (id TEXT, sensor_model TEXT, sensor_tool_type INTEGER, sensor_serial TEXT)"));
  }
  ASSERT_TRUE(
      db->exec("CREATE TABLE tool_inspection_details (id TEXT, model TEXT, sensor_tool_type INTEGER, "
               "serial TEXT);"
               "INSERT INTO static_torque_records VALUES ('r1', NULL, NULL, '12345678'), "
               "('r2', 'RQX', NULL, NULL), ('r3', 'RQX', 11, 'FFFFFFFF');"));

  ASSERT_TRUE(normalize_sensor_identities(*db));
  // In SQL, joining with NULL gives NULL. The queries below therefore wrap a column expected to be
  // NULL in coalesce, and an unexpected one shows up as "<NULL>".
  auto text = [&](const char* sql) { return query_optional_text(*db, sql).value().value_or("<NULL>"); };
  EXPECT_EQ(text("SELECT model || '/' || serial FROM sensors"), "RQLA/305419896");
  EXPECT_EQ(text("SELECT sensor_model || '/' || sensor_serial FROM sensor_fault_events"), "RQLA/305419896");
  // The model is a number in this payload and stays as it was. The object is written out again
  // with its keys in sorted order, so the text differs from the stored one in more than the
  // serial.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox"), R"({"sensor_model":7,"sensor_serial":"305419896"})");
  // A missing model stays NULL and does not keep the serial from being rewritten.
  EXPECT_EQ(text("SELECT coalesce(device_model, 'NULL') || '/' || device_serial FROM static_torque_records "
                 "WHERE id = 'r1'"),
            "NULL/305419896");
  // Without a tool type the name decides, so RQX becomes RQLC.
  EXPECT_EQ(text("SELECT device_model || '/' || coalesce(device_serial, 'NULL') FROM static_torque_records "
                 "WHERE id = 'r2'"),
            "RQLC/NULL");
  // The same name with tool type 11 becomes RQLB, because the tool type goes first.
  EXPECT_EQ(text("SELECT device_model || '/' || device_serial FROM static_torque_records WHERE id = 'r3'"),
            "RQLB/4294967295");

  // A model stored as something other than text stops the run with the type error.
  ASSERT_TRUE(db->exec("INSERT INTO torque_test_records VALUES ('bad', x'2a', NULL, 'x')"));
  EXPECT_FALSE(normalize_sensor_identities(*db));
}

}  // namespace
}  // namespace kestrane::db
