// `save_communication_settings` as a page of the real headless program calls it, with the row read by SQLite from
// outside before and after: each broken rule answers its own text and leaves the row as it was (its time stamp
// too), the first broken rule wins, accepted values are stored as the answer shows them, and an input the argument
// reader refuses never reaches the body.

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../modbus_rtu/rtu_pair.h"
#include "bridge_page.h"
#include "program_process.h"
#include "seeded_home.h"
#include "support/wait_until.h"

namespace kestrane::testing::communication_save {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Handed to the base fixture and used again by SetUp to sign in as admin, so both uses have to
// agree.
constexpr char kSaveAdminPassword[] = "Initial-Admin-Pw-3e81";
constexpr char kSaveUserPassword[] = "Line-User-Pw-40c7";

// Every column of the row as SQLite has it, one "name=value" per column, so that any change shows.
std::string stored_row(const std::filesystem::path& file) {
  sqlite3* database = nullptr;
  std::string row;
  // Opened read-only, so looking at the row from outside can neither create the file nor change
  // what the program has stored.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, "SELECT * FROM communication_settings", -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // SQLite converts numbers to text here. SQL NULL comes back as a null pointer, which can't
        // be formatted as a C string and is written as the word NULL.
        const unsigned char* text = sqlite3_column_text(statement, i);
        row += fmt::format("{}={}|", sqlite3_column_name(statement, i),
                           text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
      // Rows end in a line break and none is filtered out, so an added or removed row changes the
      // result as well.
      row += "\n";
    }
  }
  // An empty result fails here, otherwise two failed reads would compare as an unchanged row. The
  // message has to be fetched before the handle is closed.
  EXPECT_FALSE(row.empty()) << sqlite3_errmsg(database);
  sqlite3_finalize(statement);
  sqlite3_close_v2(database);
  return row;
}

// Reads one column of the default row as text, so a port of 1502 comes back as "1502". The result
// is empty when the query fails or the row is missing. The column name is joined into the SQL
// because SQLite can't bind names as parameters.
std::string stored_text(const std::filesystem::path& file, const std::string& column) {
  sqlite3* database = nullptr;
  std::string value;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  const std::string sql =
      "SELECT " + column + " FROM communication_settings WHERE id = 'default-communication-settings'";
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(database);
  return value;
}

// A valid input that leaves both servers off, so that no save here touches one.
OrderedJson valid_input() {
  // The order of the keys matters: ordered_json keeps it, the array form of the input is built
  // from it by position, and saved_answer expects the answer's settings in the same order.
  return OrderedJson{
      {"profile_name", "Line 3"},
      {"modbus_tcp_enabled", false},
      {"modbus_tcp_bind_ip", "127.0.0.1"},
      {"modbus_tcp_port", 1502},
      {"modbus_tcp_unit_id", 1},
      {"modbus_tcp_max_clients", 4},
      {"modbus_tcp_request_timeout_ms", 1000},
      {"modbus_tcp_idle_disconnect_secs", 60},
      {"modbus_rtu_enabled", false},
      {"modbus_rtu_interface", "Rs485"},
      {"modbus_rtu_port", "COM3"},
      {"modbus_rtu_slave_id", 1},
      {"modbus_rtu_baud_rate", 115200},
      {"modbus_rtu_data_bits", 8},
      {"modbus_rtu_parity", "None"},
      {"modbus_rtu_stop_bits", 1},
      {"modbus_rtu_response_timeout_ms", 1000},
      {"modbus_register_layout", "plc_binary_v2"},
  };
}

// Builds the whole refusal body for a byte-for-byte comparison; the doubled braces are fmt's
// escape for single ones. The text goes in unescaped, so it must hold no quote or backslash.
std::string invalid(const std::string& text) {
  return fmt::format(R"({{"error":{{"code":"system_settings_invalid","message":"{}","retryable":false}}}})", text);
}

// Runs the real program on a seeded home and keeps one page signed in as admin for the test body.
// The derived fixtures reuse this whole life cycle: one changes the database through
// before_start_, the other adds helpers for the servers.
class CommunicationSettingsSaveDoor : public SeededHomeTest {
 protected:
  CommunicationSettingsSaveDoor() : SeededHomeTest("kestrane-comm-save", kSaveAdminPassword) {}

  void SetUp() override {
    SeededHomeTest::SetUp();
    // Has to come before the program is started, so that it already finds the changed row when it
    // reads its settings. A derived fixture fills the text in its constructor, which runs before
    // SetUp.
    if (!before_start_.empty()) run_on_stopped_database(database_, before_start_);
    program_.emplace(kestrane_program(), std::vector<std::string>{"--headless"}, environment_);
    // The launch URL is the first line on standard output; no line within the deadline turns into
    // an empty text, and the assertion then shows standard error.
    const std::string url = program_->read_stdout_line(kEventDeadline).value_or("");
    ASSERT_FALSE(url.empty()) << program_->all_stderr();
    page_.emplace(open_launch_url(url));
    admin_ = page_->sign_in("admin", kSaveAdminPassword);
    ASSERT_FALSE(admin_.empty());
  }

  void TearDown() override {
    // The page leaves first, while the program is still there to answer the close handshake. Then
    // the program is asked to end, and the base fixture cleans up after the process is gone.
    page_->close();
    page_.reset();
    program_->send_signal(SIGTERM);
    // The exit code is part of every test here: a crash or a hang on SIGTERM fails it even when
    // the body passed.
    EXPECT_EQ(program_->wait_exit(kEventDeadline), std::optional<int>(0)) << program_->all_stderr();
    program_.reset();
    SeededHomeTest::TearDown();
  }

  // Returns the body as sent rather than parsed JSON, so the comparisons also cover the order of
  // the keys.
  std::string save(const OrderedJson& input, const std::string& token) const {
    return page_->invoke_text("save_communication_settings", {{"sessionToken", token}, {"input", input}});
  }
  std::string save(const OrderedJson& input) const { return save(input, admin_); }

  // The answer a save of `input` (both servers off) gives: the stored row's 21 keys, the input's values as stored
  // and the row's own time stamps, then three null apply errors.
  std::string saved_answer(const OrderedJson& stored_input) const {
    // The 21 keys are the id, the 18 input values and two time stamps. The stamps are read from
    // the database at this moment, so this must be called after the save whose answer it is
    // compared with.
    OrderedJson settings{{"id", "default-communication-settings"}};
    for (const auto& [key, value] : stored_input.items()) settings[key] = value;
    settings["created_at_utc"] = stored_text(database_, "created_at_utc");
    settings["updated_at_utc"] = stored_text(database_, "updated_at_utc");
    return OrderedJson{{"ok",
                        {{"settings", settings},
                         {"modbus_tcp_apply_error", nullptr},
                         {"modbus_rtu_apply_error", nullptr},
                         {"open_protocol_apply_error", nullptr}}}}
        .dump();
  }

  // For commands that take nothing but the session. It returns the whole answer with its "ok"
  // member still around the result, and an error is recorded as a failure without ending the test.
  OrderedJson ok(const std::string& name) const {
    const OrderedJson answer = OrderedJson::parse(page_->invoke_text(name, {{"sessionToken", admin_}}));
    EXPECT_FALSE(answer.contains("error")) << name << ": " << answer.dump();
    return answer;
  }

  // SQL run on the seeded database before the program under test starts.
  std::string before_start_;
  std::optional<ProgramProcess> program_;
  std::optional<BridgePage> page_;
  std::string admin_;
};

// Sends one broken field at a time in an otherwise valid input, then several at once to pin down
// which rule answers first.
TEST_F(CommunicationSettingsSaveDoor, EachBrokenRuleAnswersItsTextAndLeavesTheRowAsItWas) {
  struct Case {
    const char* field;
    OrderedJson value;
    const char* text;
  };
  // Number cases sit just outside their range: for 1 to 65535 these are 0 and 65536. Text cases
  // probe near misses, such as an address with leading zeros, a wrong letter case or a leading
  // space before an interface name. The blank name includes U+3000, which has to count as white
  // space.
  const Case cases[] = {
      {"profile_name", " \t\u3000 ", "請輸入通訊設定名稱。"},
      {"modbus_tcp_bind_ip", "192.168.001.020", "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {"modbus_tcp_bind_ip", "192.168.1", "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {"modbus_tcp_bind_ip", "256.1.1.1", "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {"modbus_tcp_bind_ip", "localhost", "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {"modbus_tcp_bind_ip", "1.2.3.4:502", "TCP 綁定 IP 必須是有效的 IPv4 位址。"},
      {"modbus_tcp_port", 0, "TCP 連接埠必須介於 1 到 65535。"},
      {"modbus_tcp_port", 65536, "TCP 連接埠必須介於 1 到 65535。"},
      {"modbus_tcp_port", -1, "TCP 連接埠必須介於 1 到 65535。"},
      {"modbus_tcp_unit_id", 256, "TCP Unit ID 必須介於 0 到 255。"},
      {"modbus_tcp_max_clients", 0, "TCP 最大連線數必須介於 1 到 32。"},
      {"modbus_tcp_max_clients", 33, "TCP 最大連線數必須介於 1 到 32。"},
      {"modbus_tcp_request_timeout_ms", 99, "TCP 請求逾時必須介於 100 到 60000 ms。"},
      {"modbus_tcp_request_timeout_ms", 60001, "TCP 請求逾時必須介於 100 到 60000 ms。"},
      {"modbus_tcp_idle_disconnect_secs", 0, "TCP 閒置中斷時間必須介於 1 到 3600 秒。"},
      {"modbus_tcp_idle_disconnect_secs", 3601, "TCP 閒置中斷時間必須介於 1 到 3600 秒。"},
      {"modbus_rtu_interface", "RS485", "RTU 介面必須為 Rs232 或 Rs485。"},
      {"modbus_rtu_interface", " Rs485", "RTU 介面必須為 Rs232 或 Rs485。"},
      {"modbus_rtu_port", "  ", "請選擇 RTU 連接埠。"},
      {"modbus_rtu_slave_id", 0, "RTU Slave ID 必須介於 1 到 247。"},
      {"modbus_rtu_slave_id", 248, "RTU Slave ID 必須介於 1 到 247。"},
      {"modbus_rtu_baud_rate", 4800, "RTU 波特率必須為 9600、19200、38400、57600 或 115200。"},
      {"modbus_rtu_data_bits", 6, "RTU 資料位元必須為 7 或 8。"},
      {"modbus_rtu_parity", "none", "RTU 同位檢查必須為 None、Even 或 Odd。"},
      {"modbus_rtu_stop_bits", 0, "RTU 停止位元必須為 1 或 2。"},
      {"modbus_rtu_response_timeout_ms", 99, "RTU 回應逾時必須介於 100 到 60000 ms。"},
      {"modbus_register_layout", "plc_binary_v1", "Modbus 暫存器格式必須為 plc_binary_v2。"},
      {"modbus_register_layout", "ascii_split", "Modbus 暫存器格式必須為 plc_binary_v2。"},
  };
  // Read once before the loops, so a refused save that touched the row would show in its own case.
  const std::string before = stored_row(database_);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.field, c.value.dump()));
    // A fresh copy per case, so that no earlier broken value can be the one that answers.
    OrderedJson input = valid_input();
    input[c.field] = c.value;
    // A disabled server's values are checked all the same.
    EXPECT_EQ(save(input), invalid(c.text));
    EXPECT_EQ(stored_row(database_), before);
  }

  // Several broken values: the first rule in the order answers.
  struct Several {
    // Assigned in this order, but that has no influence on the request: the keys already exist in
    // the valid input and keep their places.
    std::vector<std::pair<const char*, OrderedJson>> values;
    const char* text;
  };
  // The lists don't follow the order of the rules. In the second one the layout is named first and
  // the unit ID last, yet the unit ID's text is the answer; in the third the interface wins over
  // the stop bits.
  const Several several[] = {
      {{{"profile_name", ""}, {"modbus_tcp_port", 0}, {"modbus_register_layout", "ascii_split"}},
       "請輸入通訊設定名稱。"},
      {{{"modbus_register_layout", "hybrid_unified"}, {"modbus_rtu_parity", "odd"}, {"modbus_tcp_unit_id", -1}},
       "TCP Unit ID 必須介於 0 到 255。"},
      {{{"modbus_rtu_stop_bits", 3}, {"modbus_rtu_interface", "Rs422"}}, "RTU 介面必須為 Rs232 或 Rs485。"},
  };
  for (const Several& c : several) {
    OrderedJson input = valid_input();
    for (const auto& [field, value] : c.values) input[field] = value;
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(save(input), invalid(c.text));
    EXPECT_EQ(stored_row(database_), before);
  }
}

// Checks the accepted side of the rules: the answer must equal the expected settings byte for
// byte, with the time stamps that are really in the row.
TEST_F(CommunicationSettingsSaveDoor, AcceptedValuesAreStoredAsTheAnswerShowsThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, OrderedJson>> sent;
    // Lists just the values that differ from those sent; an empty list means they are stored as
    // they were sent.
    std::vector<std::pair<const char*, OrderedJson>> stored;
  };
  const Case cases[] = {
      {"texts trimmed of Unicode white space",
       {{"profile_name", "\u00a0 Line 7\u3000"},
        {"modbus_tcp_bind_ip", " 192.168.1.20 "},
        {"modbus_rtu_port", "\t/dev/ttyUSB1 "}},
       {{"profile_name", "Line 7"}, {"modbus_tcp_bind_ip", "192.168.1.20"}, {"modbus_rtu_port", "/dev/ttyUSB1"}}},
      {"every address", {{"modbus_tcp_bind_ip", "0.0.0.0"}}, {}},
      {"the lowest bounds",
       {{"modbus_tcp_port", 1},
        {"modbus_tcp_unit_id", 0},
        {"modbus_tcp_max_clients", 1},
        {"modbus_tcp_request_timeout_ms", 100},
        {"modbus_tcp_idle_disconnect_secs", 1},
        {"modbus_rtu_slave_id", 1},
        {"modbus_rtu_baud_rate", 9600},
        {"modbus_rtu_data_bits", 7},
        {"modbus_rtu_stop_bits", 1},
        {"modbus_rtu_response_timeout_ms", 100}},
       {}},
      {"the highest bounds",
       {{"modbus_tcp_bind_ip", "255.255.255.255"},
        {"modbus_tcp_port", 65535},
        {"modbus_tcp_unit_id", 255},
        {"modbus_tcp_max_clients", 32},
        {"modbus_tcp_request_timeout_ms", 60000},
        {"modbus_tcp_idle_disconnect_secs", 3600},
        {"modbus_rtu_interface", "Rs232"},
        {"modbus_rtu_slave_id", 247},
        {"modbus_rtu_baud_rate", 57600},
        {"modbus_rtu_parity", "Odd"},
        {"modbus_rtu_stop_bits", 2},
        {"modbus_rtu_response_timeout_ms", 60000}},
       {}},
      {"both servers wanted off and an unknown key", {{"modbus_rtu_parity", "Even"}, {"comment", "ignored"}}, {}},
  };
  // Taken before the first save, since this is the seeded stamp that later ones are compared with.
  const std::string seeded_update = stored_text(database_, "updated_at_utc");
  const std::string created = stored_text(database_, "created_at_utc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrderedJson sent = valid_input();
    for (const auto& [field, value] : c.sent) sent[field] = value;
    // The expectation starts from what was sent. The unknown key is then dropped, as the answer
    // must not show it, and the trimmed texts replace the raw ones; erasing a key that isn't there
    // does nothing.
    OrderedJson stored = sent;
    stored.erase("comment");
    for (const auto& [field, value] : c.stored) stored[field] = value;
    const std::string answer = save(sent);
    EXPECT_EQ(answer, saved_answer(stored));
    // A save is an update of the existing row, so its creation time must survive.
    EXPECT_EQ(stored_text(database_, "created_at_utc"), created);
    // Compared as text with the seeded stamp and not with the previous case's, so two saves
    // falling within the same tick still pass.
    EXPECT_GT(stored_text(database_, "updated_at_utc"), seeded_update) << "the save stamps the row";
  }

  // The 18 values as an array in field order are the same input.
  OrderedJson array = OrderedJson::array();
  OrderedJson stored = valid_input();
  stored["profile_name"] = "Array form";
  // Overwriting profile_name kept it in first place, so the values land in the array in field
  // order.
  for (const auto& [key, value] : stored.items()) array.push_back(value);
  const std::string answer = save(array);
  EXPECT_EQ(answer, saved_answer(stored));
  // The Open Protocol columns are not the save's.
  EXPECT_EQ(stored_text(database_, "open_protocol_bind_ip"), "0.0.0.0");
}

// Covers input that can't be turned into the command's argument at all. Such a refusal is a plain
// string, unlike a broken rule's object with code, message and retryable.
TEST_F(CommunicationSettingsSaveDoor, AnInputTheReaderRefusesNeverReachesTheRow) {
  OrderedJson fraction = valid_input();
  // A double is sent as 1502.0, and that is refused although its value is whole.
  fraction["modbus_tcp_port"] = 1502.0;
  OrderedJson missing = valid_input();
  missing.erase("modbus_rtu_port");
  OrderedJson text_flag = valid_input();
  text_flag["modbus_tcp_enabled"] = "true";
  OrderedJson too_large = valid_input();
  // This is 2^63, one more than the largest signed 64-bit integer, so it fails in the reader and
  // not at the port's range rule.
  too_large["modbus_tcp_port"] = 9223372036854775808ULL;
  OrderedJson short_array = OrderedJson::array();
  // Kept in a named variable because items() refers to the object it is called on, and a temporary
  // could be gone before the loop runs.
  const OrderedJson whole = valid_input();
  for (const auto& [key, value] : whole.items()) short_array.push_back(value);
  // Removes the last of the 18 values, which leaves the 17 that the case below names.
  short_array.erase(short_array.size() - 1);
  struct Case {
    const char* what;
    OrderedJson input;
    // A fragment the refusal must contain. The tests don't fix the full wording, just the prefix
    // and this part.
    const char* names;
  };
  const Case cases[] = {
      {"a port with a fraction", fraction, "1502"},
      {"a missing key", missing, "modbus_rtu_port"},
      {"a flag as text", text_flag, "expected a boolean"},
      {"an integer beyond i64", too_large, "i64"},
      {"17 values", short_array, "expected struct CommunicationSettingsInput with 18 elements"},
      {"a text", "settings", "expected struct CommunicationSettingsInput"},
  };
  const std::string before = stored_row(database_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OrderedJson answer = OrderedJson::parse(save(c.input));
    // The argument reader's refusal, before any session check or rule.
    ASSERT_TRUE(answer.value("error", OrderedJson()).is_string()) << answer.dump();
    // The text starts with the names of the argument and the command; the reason follows after the
    // colon.
    const std::string refusal = answer["error"].get<std::string>();
    EXPECT_TRUE(refusal.starts_with("invalid args `input` for command `save_communication_settings`: ")) << refusal;
    EXPECT_NE(refusal.find(c.names), std::string::npos) << refusal;
    EXPECT_EQ(stored_row(database_), before);
  }
}

// Checks that the session and its rights are settled before the values are looked at, with a
// signed-in user who lacks the capability and with a token that belongs to nobody.
TEST_F(CommunicationSettingsSaveDoor, ASaveNeedsTheCommunicationLayoutCapability) {
  const OrderedJson saved = page_->invoke("save_user", {{"sessionToken", admin_},
                                                        {"input",
                                                         {{"id", nullptr},
                                                          {"username", "operator"},
                                                          {"display_name", "operator"},
                                                          {"permission", "[C]"},
                                                          {"password", kSaveUserPassword}}},
                                                        {"capabilityOverrides", OrderedJson::object()}});
  // Stops here when the user couldn't be created, since the sign-in below depends on it.
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  // The token travels with the call itself, so the same page can speak for the operator while
  // admin_ is kept for the administrator.
  const std::string operator_token = page_->sign_in("operator", kSaveUserPassword);
  ASSERT_FALSE(operator_token.empty());
  const std::string before = stored_row(database_);
  struct Case {
    const char* who;
    std::string token;
    const char* answer;
  };
  const Case cases[] = {
      {"an operator", operator_token,
       R"({"error":{"code":"forbidden","message":"目前使用者權限不足。","retryable":false}})"},
      {"an unknown token", "no-such-session",
       R"({"error":{"code":"session_required","message":"請先登入。","retryable":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // A broken rule too: the session is checked first.
    OrderedJson input = valid_input();
    // For the administrator this port would answer the port rule's text. Here the valid and the
    // broken input must get the same refusal, which shows that the rule wasn't reached.
    input["modbus_tcp_port"] = 0;
    EXPECT_EQ(save(valid_input(), c.token), c.answer);
    EXPECT_EQ(save(input, c.token), c.answer);
    EXPECT_EQ(stored_row(database_), before);
  }
}

// Checks the missing row: the save must neither create it nor start the server that the input asks
// for.
TEST_F(CommunicationSettingsSaveDoor, WithoutItsRowASaveIsUnavailableAndStartsNothing) {
  // The program is already running and signed in at this point, so the row disappears between its
  // start and the save.
  run_on_stopped_database(database_, "DELETE FROM communication_settings");
  OrderedJson input = valid_input();
  input["modbus_tcp_enabled"] = true;
  input["modbus_tcp_port"] = 0;  // a broken rule too: the row is read before any rule
  const char* unavailable =
      R"({"error":{"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true}})";
  EXPECT_EQ(save(input), unavailable);
  // With a valid port the answer stays the same, so the missing row alone is enough for it.
  input["modbus_tcp_port"] = 1502;
  EXPECT_EQ(save(input), unavailable);
  // The fallback for a missing "running" is true, so an error answer or a changed shape fails the
  // check instead of passing as stopped.
  EXPECT_EQ(OrderedJson::parse(page_->invoke_text("modbus_tcp_server_status", {{"sessionToken", admin_}}))
                .value("ok", OrderedJson::object())
                .value("running", true),
            false);
  // An empty table gives 0 + 1 = 1; a row created by the save would give 2.
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT COUNT(*) + 1 FROM communication_settings"), 1)
      << "the save never creates the row";
}

// Starts the program on a row that holds another register layout, one that a save would refuse as
// input, so it has to be written by SQL beforehand.
class CommunicationSettingsSaveLayout : public CommunicationSettingsSaveDoor {
 protected:
  CommunicationSettingsSaveLayout() {
    before_start_ =
        "UPDATE communication_settings SET modbus_register_layout = 'hybrid_unified' "
        "WHERE id = 'default-communication-settings'";
  }

  // An error answer becomes an empty list, which the size checks in the test catch before an
  // element is read.
  OrderedJson register_map() const {
    return OrderedJson::parse(page_->invoke_text("list_modbus_register_map", {{"sessionToken", admin_}}))
        .value("ok", OrderedJson::array());
  }
};

// Shows that a save changes the layout in the running program, not just in the row. Both servers
// stay off, so the change doesn't depend on a server start.
TEST_F(CommunicationSettingsSaveLayout, ASaveSwitchesTheBanksOffAnotherLayout) {
  const OrderedJson started = register_map();
  ASSERT_FALSE(started.empty());
  EXPECT_NE(started[0].value("tag", ""), "Protocol.Magic") << "the stored hybrid layout serves at first";
  ASSERT_EQ(OrderedJson::parse(save(valid_input())).value("ok", OrderedJson()).is_object(), true);
  const OrderedJson saved = register_map();
  // Guards the two element reads below.
  ASSERT_GE(saved.size(), 2U);
  EXPECT_EQ(saved[0].value("tag", ""), "Protocol.Magic");
  EXPECT_EQ(saved[1].value("tag", ""), "Protocol.VersionMajor") << "the binary v2 rows";
}

// The servers as peers outside the program see them.

struct ModbusFree {
  // modbus_free releases the context but leaves its connection open, so the close has to come
  // first. A unique_ptr doesn't call its deleter for a null pointer.
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

// The value that reads_image expects in the first register.
constexpr std::uint16_t kImageSignature = 0x5A51;

// A socket bound to 127.0.0.1:`port` (0: any free port), listening when asked; -1 when it cannot be had.
int loopback_socket(std::uint16_t port, bool listening) {
  // Close-on-exec keeps the descriptor out of child processes, where a copy would go on holding
  // the port. The caller owns the descriptor that is returned.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd, 1) != 0)) {
    // Reached when any of the three steps failed; a descriptor that was already opened is given
    // back first.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel for the port of a bound socket, which is how the number picked for port 0
// becomes known.
std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Lets the kernel pick a port and releases it again, because the program has to bind it itself.
// The result is 0 when no socket could be had, which the callers assert against.
std::uint16_t free_port() {
  const int fd = loopback_socket(0, false);
  const std::uint16_t port = fd >= 0 ? bound_port(fd) : 0;
  if (fd >= 0) ::close(fd);
  return port;
}

// Whether a connection to the port is refused: nothing listens there.
bool refused(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Saved before the close below, which may overwrite errno. A different error, such as a timeout,
  // doesn't count as refused.
  const int error = errno;
  ::close(fd);
  return !connected && error == ECONNREFUSED;
}

// The result is null when the connection fails, and reads_image takes that as no image.
ModbusClient tcp_client(std::uint16_t port) {
  ModbusClient client(modbus_new_tcp("127.0.0.1", port));
  if (!client) return client;
  // Matches the unit ID of 1 in valid_input.
  modbus_set_slave(client.get(), 1);
  modbus_set_response_timeout(client.get(), 10, 0);
  if (modbus_connect(client.get()) != 0) client.reset();
  return client;
}

// The line parameters are those of valid_input: 115200 baud, no parity, 8 data bits and 1 stop
// bit. Slave address and timeout are left to the caller, since the tests vary them.
ModbusClient rtu_client(const std::filesystem::path& port, int slave, std::uint32_t timeout_ms) {
  ModbusClient client(modbus_new_rtu(port.c_str(), 115200, 'N', 8, 1));
  if (!client) return client;
  modbus_set_slave(client.get(), slave);
  // libmodbus takes seconds and microseconds: 500 ms becomes 0 s and 500000 µs, and 10000 ms
  // becomes 10 s and 0 µs.
  modbus_set_response_timeout(client.get(), timeout_ms / 1000, (timeout_ms % 1000) * 1000);
  if (modbus_connect(client.get()) != 0) client.reset();
  return client;
}

// One FC04 read of the 64 registers of the binary image; true when they came with its signature.
bool reads_image(modbus_t* client) {
  // Lets a client that failed to connect be passed straight in.
  if (client == nullptr) return false;
  std::uint16_t registers[64] = {};
  // A short or failed read returns another number than 64, and the signature is then not looked
  // at.
  return modbus_read_input_registers(client, 0, 64, registers) == 64 && registers[0] == kImageSignature;
}

// Whether the server closed the client's connection (end of stream within the deadline).
bool closed_by_server(modbus_t* client) {
  pollfd ready{.fd = modbus_get_socket(client), .events = POLLIN, .revents = 0};
  // An end of stream makes the socket readable too, so poll wakes for it. No event within the
  // deadline means that the connection is still open.
  if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kEventDeadline).count())) != 1) return false;
  char byte = 0;
  // recv returns 0 for an orderly close. Waiting data gives 1 and a reset gives -1, and neither
  // counts as closed by the server.
  return ::recv(ready.fd, &byte, 1, 0) == 0;
}

// One entry per server: JSON null when there was nothing to report, otherwise the error's text.
struct ApplyErrors {
  OrderedJson tcp;
  OrderedJson rtu;
  OrderedJson open_protocol;
};

// Adds what is needed to watch the servers follow a save. A failed start is still a successful
// save, so its text comes beside the stored settings and not as an error answer.
class CommunicationSettingsApplyDoor : public CommunicationSettingsSaveDoor {
 protected:
  // Saves `input`; the three apply errors of the answer, which must be a success.
  ApplyErrors apply(const OrderedJson& input) {
    const OrderedJson answer = OrderedJson::parse(save(input));
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    const OrderedJson result = answer.value("ok", OrderedJson::object());
    // Makes sure that the answer shows this input's port before the apply errors are believed; the
    // fallback of -1 matches no port used here.
    EXPECT_EQ(result.value("settings", OrderedJson::object()).value("modbus_tcp_port", -1),
              input["modbus_tcp_port"].get<int>());
    // The fallback text keeps a missing key apart from a null one, so an answer without the key
    // can't pass as free of errors.
    return ApplyErrors{result.value("modbus_tcp_apply_error", OrderedJson("absent")),
                       result.value("modbus_rtu_apply_error", OrderedJson("absent")),
                       result.value("open_protocol_apply_error", OrderedJson("absent"))};
  }

  // For saves after which the servers must be as wanted: the three errors have to be present and
  // null.
  void expect_applied(const OrderedJson& input) {
    const ApplyErrors errors = apply(input);
    EXPECT_EQ(errors.tcp, nullptr);
    EXPECT_EQ(errors.rtu, nullptr);
    EXPECT_EQ(errors.open_protocol, nullptr);
  }

  OrderedJson tcp_status() const { return ok("modbus_tcp_server_status").value("ok", OrderedJson::object()); }
  OrderedJson rtu_status() const { return ok("modbus_rtu_server_status").value("ok", OrderedJson::object()); }
};

// Walks one server through a chain of saves, where each step builds on the state left by the one
// before. An open client connection and the request counters tell a restarted run from one that
// was left alone.
TEST_F(CommunicationSettingsApplyDoor, TheTcpServerIsStartedStoppedRestartedOrLeftByTheSavedSettings) {
  const std::uint16_t first_port = free_port();
  ASSERT_NE(first_port, 0);
  OrderedJson input = valid_input();
  input["modbus_tcp_port"] = first_port;

  // Both wanted off and both stopped: nothing is started.
  expect_applied(input);
  EXPECT_TRUE(refused(first_port));
  EXPECT_EQ(tcp_status().value("running", true), false);
  EXPECT_EQ(rtu_status().dump(), R"({"running":false,"auto_retrying":false,"waiting_for_port":null})");

  // Wanted on while stopped: started.
  input["modbus_tcp_enabled"] = true;
  expect_applied(input);
  // Kept open across the next saves, since its survival or its end shows what happened to the run.
  ModbusClient held = tcp_client(first_port);
  ASSERT_NE(held, nullptr) << modbus_strerror(errno);
  EXPECT_TRUE(reads_image(held.get()));
  EXPECT_TRUE(reads_image(held.get()));
  // Two reads so far, so the count is 2.
  EXPECT_EQ(tcp_status().value("fc04_request_count", -1), 2);

  // The request timeout is read by no server: the same run goes on, with its open connection and its counters.
  input["modbus_tcp_request_timeout_ms"] = 2500;
  expect_applied(input);
  EXPECT_TRUE(reads_image(held.get())) << modbus_strerror(errno);
  // The count goes on from 2 to 3. A restart would have cut the held connection and begun again at
  // 0.
  EXPECT_EQ(tcp_status().value("fc04_request_count", -1), 3);

  // The idle disconnect is the run's: a new run, which closed the old connection and counts from 0.
  input["modbus_tcp_idle_disconnect_secs"] = 120;
  expect_applied(input);
  EXPECT_TRUE(closed_by_server(held.get()));
  held.reset();
  OrderedJson status = tcp_status();
  EXPECT_EQ(status.value("running", false), true);
  // Must be checked before the next client reads, because that read would already count.
  EXPECT_EQ(status.value("request_count", -1), 0);
  // The temporary client lives until the end of this statement, so it is connected for the read
  // and closed right after it.
  EXPECT_TRUE(reads_image(tcp_client(first_port).get()));

  // The port moves: the old one refuses, the new one answers.
  const std::uint16_t second_port = free_port();
  ASSERT_NE(second_port, 0);
  input["modbus_tcp_port"] = second_port;
  // Both sides are checked after the move, as a server that was added on the new port without
  // stopping the old one would pass the second check alone.
  expect_applied(input);
  EXPECT_TRUE(refused(first_port));
  EXPECT_TRUE(reads_image(tcp_client(second_port).get()));

  // Stopped by hand with the flag still on: an unchanged save starts it again.
  EXPECT_EQ(ok("stop_modbus_tcp_server").dump(), R"({"ok":null})");
  EXPECT_TRUE(refused(second_port));
  // The settings equal the stored ones, so this start comes from comparing the wanted state with
  // the server's actual one and not from a changed value.
  expect_applied(input);
  EXPECT_TRUE(reads_image(tcp_client(second_port).get()));

  // The new port is another listener's: the row is saved all the same and the bind's text comes back.
  const int other = loopback_socket(0, true);
  ASSERT_GE(other, 0);
  const std::uint16_t taken_port = bound_port(other);
  input["modbus_tcp_port"] = taken_port;
  const ApplyErrors errors = apply(input);
  ASSERT_TRUE(errors.tcp.is_string()) << errors.tcp.dump();
  EXPECT_TRUE(errors.tcp.get<std::string>().starts_with(
      fmt::format("failed to bind Modbus TCP listener on 127.0.0.1:{}: ", taken_port)))
      << errors.tcp.dump();
  EXPECT_EQ(errors.rtu, nullptr);
  EXPECT_EQ(errors.open_protocol, nullptr);
  // The new port is in the row although the bind failed.
  EXPECT_EQ(stored_text(database_, "modbus_tcp_port"), std::to_string(taken_port));
  EXPECT_EQ(tcp_status().value("running", true), false);
  // The run on the previous port isn't kept as a fallback when the new bind fails.
  EXPECT_TRUE(refused(second_port));
  ::close(other);

  // Back on a free port, then wanted off while running: stopped.
  input["modbus_tcp_port"] = second_port;
  expect_applied(input);
  EXPECT_TRUE(reads_image(tcp_client(second_port).get()));
  input["modbus_tcp_enabled"] = false;
  expect_applied(input);
  EXPECT_TRUE(refused(second_port));
  EXPECT_EQ(tcp_status().value("running", true), false);
}

// Does the same for the serial slave, with pairs of linked ports in place of cables: the program
// opens side a and the client side b.
TEST_F(CommunicationSettingsApplyDoor, TheRtuSlaveFollowsItsLineAndAWaitingSlaveIsLeftWaiting) {
  RtuPair first(root_, "rtu1-a", "rtu1-b");
  RtuPair second(root_, "rtu2-a", "rtu2-b");
  ASSERT_TRUE(first.up().has_value());
  ASSERT_TRUE(second.up().has_value());
  // Long where an answer is expected, as the read returns once it has come.
  constexpr std::uint32_t kAnswerMs = 10000;
  // Short where silence is expected, because there the whole time is spent waiting.
  constexpr std::uint32_t kSilenceMs = 500;

  OrderedJson input = valid_input();
  input["modbus_rtu_enabled"] = true;
  // Replaces the COM3 of valid_input with a port that exists in this test.
  input["modbus_rtu_port"] = first.a().string();
  expect_applied(input);
  EXPECT_TRUE(reads_image(rtu_client(first.b(), 1, kAnswerMs).get()));
  EXPECT_EQ(tcp_status().value("running", true), false) << "the TCP server stays off";

  // The interface and the response timeout are read by no server: the slave goes on serving.
  input["modbus_rtu_interface"] = "Rs232";
  input["modbus_rtu_response_timeout_ms"] = 300;
  expect_applied(input);
  // Shows that the slave still serves after the save; a null error by itself wouldn't prove that.
  EXPECT_TRUE(reads_image(rtu_client(first.b(), 1, kAnswerMs).get()));

  // Another line: the slave answers there, and no longer on the old one.
  input["modbus_rtu_port"] = second.a().string();
  expect_applied(input);
  EXPECT_TRUE(reads_image(rtu_client(second.b(), 1, kAnswerMs).get()));
  // The old line still exists and can be opened, so a failed read means that no slave answers
  // there.
  EXPECT_FALSE(reads_image(rtu_client(first.b(), 1, kSilenceMs).get()));

  // Another slave address on the same line: the slave is opened again and answers only to it.
  input["modbus_rtu_slave_id"] = 7;
  expect_applied(input);
  // The new address is tried first, which proves that the line works before the silence on address
  // 1 is taken as a result.
  EXPECT_TRUE(reads_image(rtu_client(second.b(), 7, kAnswerMs).get()));
  EXPECT_FALSE(reads_image(rtu_client(second.b(), 1, kSilenceMs).get()));

  // A port that is not there: the start's text comes back and the worker waits for it.
  const std::filesystem::path absent = root_ / "rtu-absent";
  input["modbus_rtu_port"] = absent.string();
  ApplyErrors errors = apply(input);
  ASSERT_TRUE(errors.rtu.is_string()) << errors.rtu.dump();
  EXPECT_TRUE(errors.rtu.get<std::string>().starts_with("failed to open Modbus RTU serial port " + absent.string()))
      << errors.rtu.dump();
  EXPECT_EQ(errors.tcp, nullptr);
  // Built in the order in which the status writes its keys, since the two are compared as text.
  const std::string waiting =
      OrderedJson{{"running", false}, {"auto_retrying", true}, {"waiting_for_port", absent.string()}}.dump();
  EXPECT_EQ(rtu_status().dump(), waiting);

  // Waiting counts as active: an unchanged save leaves it waiting without a new start (which would fail again).
  expect_applied(input);
  EXPECT_EQ(rtu_status().dump(), waiting);

  // Wanted off: the worker goes with the slave.
  input["modbus_rtu_enabled"] = false;
  expect_applied(input);
  // Not running alone would also hold for a waiting worker; the other two values show that the
  // retrying has ended and no port is awaited.
  EXPECT_EQ(rtu_status().dump(), R"({"running":false,"auto_retrying":false,"waiting_for_port":null})");
}

}  // namespace
}  // namespace kestrane::testing::communication_save
