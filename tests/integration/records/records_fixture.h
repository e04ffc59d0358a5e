/*
 * Supplies the signed-in session, the seed rows and the answer helpers that record tests build on.
 * SetUp stores the administrator's token, and page, list and record_call send it with each call.
 * The insert helpers for records lay a test's overrides over a table's base values and pass the
 * result to insert, which writes the SQL text and runs it. The remaining static helpers take
 * answers apart or build the expected errors. The time zone is the one setting that reaches beyond
 * the fixture object, so TearDown clears it.
 */
#pragma once

// The record commands through the real dispatcher on a real, migrated database file: a signed-in administrator and
// helpers that seed record rows with plain SQL (base values per table, any column overridden by an SQL literal).

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../app/dispatcher_fixture.h"

namespace kestrane::records::testing {

using base::Json;

// GoogleTest creates a new object for each test, so the token is never carried from one test to
// the next.
class RecordsFixture : public app::testing::DispatcherFixture {
 protected:
  using Columns = std::map<std::string, std::string>;  // column -> SQL literal

  void SetUp() override {
    DispatcherFixture::SetUp();
    // Has to follow the base SetUp, which prepares the dispatcher that this login goes through.
    token_ = login("admin", kAdminPassword);
  }

  // Also runs after a failed ASSERT_, so a test that stops half-way cannot leave its zone to the
  // next one in the process. TZ is removed, not set back to an earlier value.
  void TearDown() override {
    set_time_zone(nullptr);
    DispatcherFixture::TearDown();
  }

  // SQLite's 'localtime' follows the process time zone.
  static void set_time_zone(const char* zone) {
    // A null zone removes TZ, so the system's default applies again. The tzset call at the end
    // makes the C library read the changed variable.
    if (zone == nullptr) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", zone, 1);
    }
    ::tzset();
  }

  // Values are pasted in as SQL text, so strings bring their own quotes, while NULL, 9e999 or an
  // expression can be given bare. For example, a = 1 and b = 'x' become "(a, b) VALUES (1, 'x')".
  // Names and values are built in one pass and so stay paired. The map must not be empty, as
  // SQLite does not accept an empty column list.
  void insert(const std::string& table, Columns columns) {
    std::string names;
    std::string values;
    for (const auto& [name, value] : columns) {
      names += (names.empty() ? "" : ", ") + name;
      values += (values.empty() ? "" : ", ") + value;
    }
    exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
  }

  // An override replaces a base value or adds a column, but cannot take one away. To store a null,
  // pass the literal NULL; the column is then still named in the INSERT and its table default does
  // not apply. The base is taken by value, so the caller's map is unchanged.
  static Columns merged(Columns base, const Columns& overrides) {
    for (const auto& [name, value] : overrides) base[name] = value;
    return base;
  }

  // Base columns shared by the four record tables. Every row gets the same measurement time unless
  // overridden, so rows tie on time and their order rests on the sequence. The id is put between
  // quotes as it stands and must not contain a single quote.
  static Columns head(const std::string& id, int sequence) {
    return {{"id", "'" + id + "'"},
            {"local_sequence", std::to_string(sequence)},
            {"source_node_id", "'local-node'"},
            {"workstation_id", "'WS-1'"},
            {"workstation_slot", "0"},
            {"operator_id", "'op-1'"},
            {"operator_name", "'Operator'"},
            {"workpiece_number", "'WP-1'"},
            {"target_torque", "10.0"},
            {"torque_unit", "'Nm'"},
            {"qc_status", "'OK'"},
            {"measured_at_utc", "'2024-05-01T10:00:00.000Z'"},
            {"created_at_utc", "'2024-05-01T10:00:00.000Z'"},
            {"updated_at_utc", "'2024-05-01T10:00:00.000Z'"},
            {"schema_version", "3"}};
  }

  // The overrides are merged last, so a test's value wins over both the shared columns and this
  // table's own.
  void insert_static(const std::string& id, int sequence, const Columns& overrides = {}) {
    insert("static_torque_records",
           merged(merged(head(id, sequence),
                         {{"actual_torque", "10.1"}, {"condition", "'±'"}, {"precision_percent", "5.0"}}),
                  overrides));
  }
  void insert_dynamic(const std::string& id, int sequence, const Columns& overrides = {}) {
    insert("dynamic_torque_records", merged(merged(head(id, sequence), {{"actual_torque", "10.1"},
                                                                        {"condition", "'±'"},
                                                                        {"precision_percent", "5.0"},
                                                                        {"tool_type", "'Pulse'"},
                                                                        {"time_condition", "'Off'"},
                                                                        {"time_precision_seconds", "0.0"},
                                                                        {"pulse", "3"},
                                                                        {"pulse_threshold", "0"},
                                                                        {"maximum_torque_time_seconds", "0.5"}}),
                                            overrides));
  }
  // The torque limits are called torque_condition and torque_precision_percent in this table, so
  // an override must use those names and not the shorter ones of the static and dynamic rows.
  void insert_angle(const std::string& id, int sequence, const Columns& overrides = {}) {
    insert("torque_angle_records", merged(merged(head(id, sequence), {{"actual_torque", "10.1"},
                                                                      {"target_angle", "90.0"},
                                                                      {"actual_angle", "91.5"},
                                                                      {"torque_condition", "'±'"},
                                                                      {"torque_precision_percent", "5.0"},
                                                                      {"angle_condition", "'±'"},
                                                                      {"angle_precision", "3.0"},
                                                                      {"control_mode", "'Angle'"}}),
                                          overrides));
  }
  // Has no actual_torque in its base values; the measured torques are angle_torque and
  // let_go_torque.
  void insert_test(const std::string& id, int sequence, const Columns& overrides = {}) {
    insert("torque_test_records", merged(merged(head(id, sequence), {{"target_angle", "30.0"},
                                                                     {"angle_torque", "8.0"},
                                                                     {"let_go_angle", "35.0"},
                                                                     {"let_go_torque", "9.5"},
                                                                     {"condition", "'±'"},
                                                                     {"precision_percent", "5.0"},
                                                                     {"multiplier", "1.0"}}),
                                         overrides));
  }
  // Does not start from head, since a detail is seeded without a sequence, workstation or
  // workpiece. The result id is stored as given and no result row is created, so a test can point
  // it at nothing.
  void insert_inspection_detail(const std::string& id, const std::string& result_id, const Columns& overrides = {}) {
    insert("tool_inspection_details", merged({{"id", "'" + id + "'"},
                                              {"profile_id", "'p1'"},
                                              {"result_id", "'" + result_id + "'"},
                                              {"captured_at", "'2024-05-01T10:00:00.000Z'"},
                                              {"target_torque", "10.0"},
                                              {"actual_torque", "10.2"},
                                              {"qc_status", "'OK'"},
                                              {"condition", "'±'"},
                                              {"precision_percent", "5.0"},
                                              {"tool_type", "'Wrench'"},
                                              {"source_mode", "'torque_wrench'"},
                                              {"operator_id", "'op-1'"},
                                              {"operator_name", "'Operator'"},
                                              {"created_at_utc", "'2024-05-01T10:00:00.000Z'"},
                                              {"updated_at_utc", "'2024-05-01T10:00:00.000Z'"},
                                              {"schema_version", "3"}},
                                             overrides));
  }
  // The column argument names the column that holds the record's id, which lets one helper serve
  // several sample tables. The sample id joins record and index, as in s1-0, so each index may be
  // used once per record. Time, torque and angle are SQL literals.
  void insert_sample(const std::string& table, const std::string& column, const std::string& record, int index,
                     const std::string& time, const std::string& torque, const std::string& angle = {}) {
    Columns columns{{"id", "'" + record + "-" + std::to_string(index) + "'"},
                    {column, "'" + record + "'"},
                    {"sample_index", std::to_string(index)},
                    {"time_seconds", time},
                    {"torque", torque},
                    {"created_at_utc", "'2024-05-01T10:00:00.000Z'"}};
    // Without an angle the column is left out of the INSERT altogether, so a table that has no
    // such column can be seeded too.
    if (!angle.empty()) columns["angle"] = angle;
    insert(table, columns);
  }

  // The query goes in unchanged as one argument beside the token, so a test can also pass an array
  // or a malformed value.
  app::CommandResult page(const std::string& command, const Json& query) {
    return call(command, {{"sessionToken", token_}, {"query", query}});
  }
  app::CommandResult list(const std::string& command) { return call(command, {{"sessionToken", token_}}); }
  app::CommandResult record_call(const std::string& command, const std::string& kind, const std::string& id) {
    return call(command, {{"sessionToken", token_}, {"recordKind", kind}, {"recordId", id}});
  }

  // Keeps the answered order, so comparing the result checks sorting too. A row without a string
  // id throws and fails the test.
  static std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(row.at("id").get<std::string>());
    return out;
  }
  // Lists the keys in the object's own iteration order, which lets tests check the order in which
  // they were written.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }
  // Builds the complete error object, so a comparison covers code, message and the retryable flag
  // together.
  static Json command_error(const std::string& code, const std::string& message, bool retryable) {
    return Json({{"code", code}, {"message", message}, {"retryable", retryable}});
  }
  static Json unavailable() { return command_error("record_unavailable", "紀錄服務暫時無法使用。", true); }

  std::string token_;
};

}  // namespace kestrane::records::testing
