// The Open Protocol and indicator settings as a page of the real headless program reads and saves them over the
// loopback bridge, with sqlite3 on the database file the running program has open: the fresh answers, saves that
// store trimmed values and answer them as text (key order and integers count), refusals that answer their exact text
// and leave the row as it was, and a line operator ("[C]") who reads both but may save neither.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "program_process.h"
#include "seeded_home.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::json;

// The base fixture gets this password and SetUp signs in as "admin" with the same constant, so
// both places have to keep using it.
constexpr char kSavesAdminPassword[] = "Initial-Admin-Pw-48b1";
constexpr char kSavesUserPassword[] = "Line-User-Pw-48b2";

constexpr char kOpenProtocolColumns[] =
    "open_protocol_enabled, open_protocol_bind_ip, open_protocol_port, open_protocol_max_clients, "
    "open_protocol_idle_timeout_secs";
// A table with its WHERE clause, made to stand after FROM in row_text. An UPDATE cannot take it in
// this form, which is why the updates below write the table name themselves.
constexpr char kCommunicationRow[] = "communication_settings WHERE id = 'default-communication-settings'";
constexpr char kIndicatorRow[] = "indicator_settings WHERE id = 'default-indicator-settings'";

// The columns `select` names of the first row of `from`, as one text ("|" between them, "<null>" for none), read on
// a connection of its own while the program runs.
std::string row_text(const std::filesystem::path& file, const std::string& select, const std::string& from) {
  sqlite3* database = nullptr;
  // Tells a failed query from an empty result: the text stays "<unread>" when preparing or
  // stepping fails and becomes "<no row>" when the query runs but finds nothing. Only the first
  // fails the test here; the second comes out in the caller's comparison.
  std::string text = "<unread>";
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  // The running program has the same file open, so a lock it holds for a moment is waited out for
  // up to ten seconds instead of failing the read at once.
  sqlite3_busy_timeout(database, 10000);
  sqlite3_stmt* statement = nullptr;
  const std::string sql = "SELECT " + select + " FROM " + from;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      text.clear();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) text += '|';
        // SQLite turns the value into text whatever its type, so the integer 4545 reads as "4545"
        // and a stored flag as "0" or "1". NULL comes back as a null pointer, which must not be
        // appended to a string. The pointer lasts only until the statement moves on, so the text
        // is copied straight away.
        const unsigned char* value = sqlite3_column_text(statement, i);
        text += value != nullptr ? reinterpret_cast<const char*>(value) : "<null>";
      }
    } else if (step == SQLITE_DONE) {
      text = "<no row>";
    }
  }
  // The error text belongs to the connection, so this check has to come before the statement and
  // the database are closed. It is an EXPECT because ASSERT can only be used in functions that
  // return void.
  EXPECT_NE(text, "<unread>") << sql << ": " << sqlite3_errmsg(database);
  // Finalizing a null statement does nothing, so the path where the prepare failed needs no branch
  // of its own.
  sqlite3_finalize(statement);
  sqlite3_close_v2(database);
  return text;
}

// Runs `sql` on a connection of its own while the program runs.
void write_while_running(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  sqlite3_busy_timeout(database, 10000);
  // sqlite3_exec allocates this message on failure and the caller frees it, after the check below
  // has printed it. On success it stays null, which sqlite3_free accepts.
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close_v2(database);
}

// Builds the whole refusal as the page receives it. Json keeps object keys sorted, giving code,
// message, retryable, and writes the Chinese text unescaped, so the result can be compared with
// the answer byte for byte.
std::string invalid(const std::string& text) {
  return Json{{"error", {{"code", "system_settings_invalid"}, {"message", text}, {"retryable", false}}}}.dump();
}

// The numbers are 64-bit so that a test can send what a port field could not hold, such as 65536
// or -1.
Json open_protocol_input(bool enabled, const std::string& bind_ip, std::int64_t port, std::int64_t max_clients,
                         std::int64_t idle_timeout_secs) {
  // Json sorts these keys, so the input starts with bind_ip while the expected answers start with
  // enabled. The field order checked in an answer is therefore the program's own and no echo of
  // the input.
  return Json{{"enabled", enabled},
              {"bind_ip", bind_ip},
              {"port", port},
              {"max_clients", max_clients},
              {"idle_timeout_secs", idle_timeout_secs}};
}

// Gives each test its own headless program on a seeded home and one page signed in as the
// administrator. The helpers send their command through that page and return the answer as raw
// text, since parsing it would hide key order and number forms.
class SettingsSavesDoorTest : public SeededHomeTest {
 protected:
  SettingsSavesDoorTest() : SeededHomeTest("kestrane-settings-saves", kSavesAdminPassword) {}

  void SetUp() override {
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for before a program is started on a home that is not ready.
    SeededHomeTest::SetUp();
    if (HasFatalFailure()) return;
    program_.emplace(kestrane_program(), std::vector<std::string>{"--headless"}, environment_);
    // The launch URL is the first line on standard output. No line before the deadline becomes an
    // empty text, so the one assertion below covers both a silent program and a blank line.
    const std::string url = program_->read_stdout_line(kEventDeadline).value_or("");
    ASSERT_FALSE(url.empty()) << program_->all_stderr();
    page_ = std::make_unique<BridgePage>(open_launch_url(url));
    admin_ = page_->sign_in("admin", kSavesAdminPassword);
    ASSERT_FALSE(admin_.empty());
  }

  // Takes things down in the reverse order of SetUp: the page, the program that serves it, then
  // the home it runs on. GoogleTest calls this after a failed SetUp too, hence the checks for a
  // page or program that was never made.
  void TearDown() override {
    if (page_) page_->close();
    page_.reset();
    if (program_) {
      program_->send_signal(SIGTERM);
      // The exit status is checked after each test, so a program that crashed on the way fails the
      // test even when its answers were right.
      EXPECT_EQ(program_->wait_exit(kEventDeadline), std::optional<int>(0)) << program_->all_stderr();
      program_.reset();
    }
    SeededHomeTest::TearDown();
  }

  // An empty token stands for the administrator's session. A test for a missing session must
  // therefore pass some unknown but non-empty token, as the last test does with "no-such-session".
  std::string save_open_protocol(const Json& input, const std::string& token = {}) {
    return page_->invoke_text("save_open_protocol_settings",
                              {{"sessionToken", token.empty() ? admin_ : token}, {"input", input}});
  }
  std::string save_indicator(const Json& input, const std::string& token = {}) {
    return page_->invoke_text("save_indicator_settings",
                              {{"sessionToken", token.empty() ? admin_ : token}, {"input", input}});
  }
  std::string get(const std::string& name, const std::string& token = {}) {
    return page_->invoke_text(name, {{"sessionToken", token.empty() ? admin_ : token}});
  }

  // Reads all columns, the time stamps included, so that comparing two of these texts shows a
  // write of any kind to the row.
  std::string communication_row() { return row_text(database_, "*", kCommunicationRow); }
  std::string indicator_row() { return row_text(database_, "*", kIndicatorRow); }

  // Saves a user at `permission` with no capability overrides and signs it in.
  std::string sign_in_new_user(const std::string& username, const std::string& permission) {
    // The id is null because the user does not exist yet.
    const Json saved = page_->invoke("save_user", {{"sessionToken", admin_},
                                                   {"input",
                                                    {{"id", nullptr},
                                                     {"username", username},
                                                     {"display_name", username},
                                                     {"permission", permission},
                                                     {"password", kSavesUserPassword}}},
                                                   {"capabilityOverrides", Json::object()}});
    // This function returns a value, so the check cannot end the test. The sign-in is tried
    // regardless, and the caller asserts that the token is not empty.
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    return page_->sign_in(username, kSavesUserPassword);
  }

  // Both are filled in SetUp, because the page needs the URL that only the started program can
  // give, and emptied one by one in TearDown.
  std::optional<ProgramProcess> program_;
  std::unique_ptr<BridgePage> page_;
  std::string admin_;
};

// The cases run in order against one program and one row, so each save starts from what the case
// before it stored. The last one brings back the values of the fresh answer.
TEST_F(SettingsSavesDoorTest, OpenProtocolSavesStoreTrimmedValuesAndAnswerThemAsRead) {
  EXPECT_EQ(get("get_open_protocol_settings"),
            R"({"ok":{"enabled":false,"bind_ip":"0.0.0.0","port":4545,"max_clients":8,"idle_timeout_secs":15}})");

  struct Case {
    const char* what;
    Json input;
    const char* settings;     // the answer's "settings" as text
    const char* apply_error;  // the answer's "open_protocol_apply_error" as text
    const char* stored;       // the five columns as sqlite3 reads them
  };
  const Case cases[] = {
      {"blanks of every kind around the address, the lowest bounds, disabled",
       open_protocol_input(false, "\u3000 192.168.1.20\t\u00a0", 1, 1, 5),
       R"({"enabled":false,"bind_ip":"192.168.1.20","port":1,"max_clients":1,"idle_timeout_secs":5})", "null",
       "0|192.168.1.20|1|1|5"},
      // Wanted: the save asks for a start, which cannot bind an address this machine does not have (documentation
      // ranges); the settings are stored all the same.
      {"the highest bounds, enabled", open_protocol_input(true, "203.0.113.255", 65535, 32, 3600),
       R"({"enabled":true,"bind_ip":"203.0.113.255","port":65535,"max_clients":32,"idle_timeout_secs":3600})",
       R"("failed to bind Open Protocol listener on 203.0.113.255:65535: Cannot assign requested address")",
       "1|203.0.113.255|65535|32|3600"},
      {"the five values as an array in field order", Json::array({true, "198.51.100.7", 4600, 12, 90}),
       R"({"enabled":true,"bind_ip":"198.51.100.7","port":4600,"max_clients":12,"idle_timeout_secs":90})",
       R"("failed to bind Open Protocol listener on 198.51.100.7:4600: Cannot assign requested address")",
       "1|198.51.100.7|4600|12|90"},
      {"keys it does not know are ignored",
       Json{{"enabled", false},
            {"bind_ip", "0.0.0.0"},
            {"port", 4545},
            {"max_clients", 8},
            {"idle_timeout_secs", 15},
            {"mode", "fast"}},
       R"({"enabled":false,"bind_ip":"0.0.0.0","port":4545,"max_clients":8,"idle_timeout_secs":15})", "null",
       "0|0.0.0.0|4545|8|15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An old time stamp, so that the save's own shows whatever the clock's resolution.
    write_while_running(database_, "UPDATE communication_settings SET updated_at_utc = '2000-01-01T00:00:00.000Z'");
    const std::string updated_before = row_text(database_, "updated_at_utc", kCommunicationRow);
    const std::string created_before = row_text(database_, "created_at_utc", kCommunicationRow);
    // These ports share the row with the Open Protocol columns but are no part of this input, so
    // the save must leave them alone, as it must the creation time.
    const std::string modbus_before = row_text(database_, "modbus_tcp_port, modbus_rtu_port", kCommunicationRow);
    // The doubled braces are fmt's escape for single ones. The first case expects
    // {"ok":{"settings":{...},"open_protocol_apply_error":null}}. A listener that cannot start is
    // reported inside "ok", because the save itself succeeded.
    EXPECT_EQ(save_open_protocol(c.input),
              fmt::format(R"({{"ok":{{"settings":{},"open_protocol_apply_error":{}}}}})", c.settings, c.apply_error));
    EXPECT_EQ(row_text(database_, kOpenProtocolColumns, kCommunicationRow), c.stored);
    // The stamps are compared as text. That works because they are written from year down to
    // millisecond with fixed widths, so a later time is also the greater string.
    EXPECT_GT(row_text(database_, "updated_at_utc", kCommunicationRow), updated_before);
    EXPECT_EQ(row_text(database_, "created_at_utc", kCommunicationRow), created_before);
    EXPECT_EQ(row_text(database_, "modbus_tcp_port, modbus_rtu_port", kCommunicationRow), modbus_before);
    // Reading afterwards must give the same settings text as the save did, without the apply
    // error.
    EXPECT_EQ(get("get_open_protocol_settings"), fmt::format(R"({{"ok":{}}})", c.settings));
  }
}

// Refusals come in two forms. A broken rule answers an object with code and message; an input of
// the wrong shape answers a plain string. The row is compared after both.
TEST_F(SettingsSavesDoorTest, AnOpenProtocolSaveThatBreaksARuleAnswersItsTextAndWritesNothing) {
  const std::string ip = "Open Protocol 綁定 IP 必須是有效的 IPv4 位址。";
  const std::string port = "Open Protocol 連接埠必須介於 1 到 65535。";
  const std::string clients = "Open Protocol 最大連線數必須介於 1 到 32。";
  const std::string idle = "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。";
  struct Case {
    Json input;
    std::string text;
  };
  const Case cases[] = {
      {open_protocol_input(true, "192.168.001.20", 4545, 8, 15), ip},
      {open_protocol_input(true, "192.168.1", 4545, 8, 15), ip},
      {open_protocol_input(true, "256.1.1.1", 4545, 8, 15), ip},
      {open_protocol_input(true, "::1", 4545, 8, 15), ip},
      {open_protocol_input(true, "localhost", 4545, 8, 15), ip},
      {open_protocol_input(true, "", 4545, 8, 15), ip},
      {open_protocol_input(true, " \u3000 ", 4545, 8, 15), ip},
      {open_protocol_input(true, "1.2.3.4:4545", 4545, 8, 15), ip},
      {open_protocol_input(true, "1.2.3. 4", 4545, 8, 15), ip},
      {open_protocol_input(true, "0.0.0.0", 0, 8, 15), port},
      {open_protocol_input(true, "0.0.0.0", 65536, 8, 15), port},
      {open_protocol_input(true, "0.0.0.0", -1, 8, 15), port},
      {open_protocol_input(true, "0.0.0.0", 4545, 0, 15), clients},
      {open_protocol_input(true, "0.0.0.0", 4545, 33, 15), clients},
      {open_protocol_input(true, "0.0.0.0", 4545, 8, 4), idle},
      {open_protocol_input(true, "0.0.0.0", 4545, 8, 3601), idle},
      // Several broken: the first in the order address, port, clients, idle timeout.
      {open_protocol_input(true, "localhost", 0, 0, 0), ip},
      {open_protocol_input(true, "0.0.0.0", 70000, 40, 1), port},
      {open_protocol_input(true, "0.0.0.0", 4545, -3, 9999), clients},
  };
  // Taken once for the whole test: since no input below may write, each comparison goes back to
  // this first state, and a write by any earlier case would still show.
  const std::string before = communication_row();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(save_open_protocol(c.input), invalid(c.text));
    EXPECT_EQ(communication_row(), before);
  }

  // Refused by the reader, before the body runs.
  Json fraction = open_protocol_input(true, "0.0.0.0", 4545, 8, 15);
  // The value is whole, but as a double it is written "4545.0", and the reader refuses it by type,
  // not by size.
  fraction["port"] = 4545.0;
  Json missing = open_protocol_input(true, "0.0.0.0", 4545, 8, 15);
  missing.erase("max_clients");
  Json flag_as_number = open_protocol_input(true, "0.0.0.0", 4545, 8, 15);
  flag_as_number["enabled"] = 1;
  struct ReaderCase {
    Json input;
    const char* reason;
  };
  const ReaderCase reader_cases[] = {
      {fraction, "invalid type: floating point `4545.0`, expected i64"},
      {missing, "missing field `max_clients`"},
      {flag_as_number, "invalid type: integer `1`, expected a boolean"},
      {Json::array({true, "0.0.0.0", 4545, 8}),
       "invalid length 4, expected struct OpenProtocolSettingsInput with 5 "
       "elements"},
      {Json("0.0.0.0"), "invalid type: string \"0.0.0.0\", expected struct OpenProtocolSettingsInput"},
  };
  for (const ReaderCase& c : reader_cases) {
    SCOPED_TRACE(c.input.dump());
    // With exceptions switched off, text that is not JSON gives a discarded value. It contains no
    // "error", so the assertion below fails with a message instead of the test throwing.
    const Json answer = Json::parse(save_open_protocol(c.input), nullptr, false);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    // Has to hold before the text is taken out, because get<std::string>() throws on an object.
    ASSERT_TRUE(answer["error"].is_string()) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.reason), std::string::npos) << answer.dump();
    EXPECT_EQ(communication_row(), before);
  }
}

TEST_F(SettingsSavesDoorTest, AnIndicatorSaveStoresTheTrimmedPortWithTheFixedLineSettings) {
  // The stamps were set when the home was seeded, so the expected answer takes them from the file.
  const std::string created = row_text(database_, "created_at_utc", kIndicatorRow);
  const std::string seeded_update = row_text(database_, "updated_at_utc", kIndicatorRow);
  EXPECT_EQ(
      get("get_indicator_settings"),
      fmt::format(R"({{"ok":{{"id":"default-indicator-settings","port_name":"","baud_rate":9600,"data_bits":8,)"
                  R"("parity":"Even","stop_bits":1,"device_id":1,"created_at_utc":"{}","updated_at_utc":"{}"}}}})",
                  created, seeded_update));

  struct Case {
    const char* what;
    const char* line_before;  // assignments made with sqlite3 before the save, or none
    Json input;
    const char* port;
  };
  // The second case also sends baud_rate 115200: like the values written with sqlite3, it gives
  // way to 9600, because only the port name is taken from the input.
  const Case cases[] = {
      {"blanks around the name", nullptr, Json{{"port_name", " COM5 "}}, "COM5"},
      {"line settings altered behind the program's back come back fixed",
       "baud_rate = 19200, data_bits = 7, parity = 'None', stop_bits = 2, device_id = 5",
       Json{{"port_name", "\u00a0/dev/ttyUSB9\u3000"}, {"baud_rate", 115200}}, "/dev/ttyUSB9"},
      // Any text at all is stored: whether it names a port is the driver's matter.
      {"a port that is not attached, as a one-element array", nullptr, Json::array({"COM99"}), "COM99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.line_before != nullptr) {
      write_while_running(database_, std::string("UPDATE indicator_settings SET ") + c.line_before);
      // Proves that the outside change took hold. Without it, finding 9600 after the save would
      // say nothing about the save restoring it.
      EXPECT_NE(row_text(database_, "baud_rate", kIndicatorRow), "9600");
    }
    write_while_running(database_, "UPDATE indicator_settings SET updated_at_utc = '2000-01-01T00:00:00.000Z'");
    const std::string updated_before = row_text(database_, "updated_at_utc", kIndicatorRow);
    const std::string answer = save_indicator(c.input);
    // The expected texts need the stamp the save has just written, so it is read after the answer
    // arrives and before anything is compared.
    const std::string updated = row_text(database_, "updated_at_utc", kIndicatorRow);
    EXPECT_GT(updated, updated_before);
    const std::string row = fmt::format(
        R"({{"id":"default-indicator-settings","port_name":"{}","baud_rate":9600,"data_bits":8,"parity":"Even",)"
        R"("stop_bits":1,"device_id":1,"created_at_utc":"{}","updated_at_utc":"{}"}})",
        c.port, created, updated);
    EXPECT_EQ(answer, R"({"ok":)" + row + "}");
    // Here the values follow the table's own column order, so the two ones after Even are the stop
    // bits and the device id.
    EXPECT_EQ(indicator_row(),
              fmt::format("default-indicator-settings|{}|9600|8|Even|1|1|{}|{}", c.port, created, updated));
    EXPECT_EQ(get("get_indicator_settings"), R"({"ok":)" + row + "}");
  }

  // Taken after the saves above, so the refused inputs below must leave "COM99" and its time stamp
  // in place.
  const std::string before = indicator_row();
  for (const char* blank : {"", "   ", "\t\u3000\u00a0"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(save_indicator(Json{{"port_name", blank}}), invalid("請先選擇指示燈 COM 通訊埠。"));
    EXPECT_EQ(indicator_row(), before);
  }
  struct ReaderCase {
    Json input;
    const char* reason;
  };
  // Nothing is converted: the number 5 is not taken as the name "5", and a bare 7 is not taken as
  // a one-element input.
  const ReaderCase reader_cases[] = {
      {Json::object(), "missing field `port_name`"},
      {Json{{"port_name", 5}}, "invalid type: integer `5`, expected a string"},
      {Json(7), "invalid type: integer `7`, expected struct IndicatorSettingsInput"},
  };
  for (const ReaderCase& c : reader_cases) {
    SCOPED_TRACE(c.input.dump());
    const Json answer = Json::parse(save_indicator(c.input), nullptr, false);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    ASSERT_TRUE(answer["error"].is_string()) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.reason), std::string::npos) << answer.dump();
    EXPECT_EQ(indicator_row(), before);
  }
}

// The administrator's answers serve as the expected text for the operator's reads. Both rows are
// compared after the refused saves and again after the calls with an unknown session.
TEST_F(SettingsSavesDoorTest, ALineOperatorReadsBothSettingsButEverySaveIsForbidden) {
  const std::string line_operator = sign_in_new_user("line-operator", "[C]");
  ASSERT_FALSE(line_operator.empty());
  EXPECT_EQ(get("get_open_protocol_settings", line_operator), get("get_open_protocol_settings"));
  EXPECT_EQ(get("get_indicator_settings", line_operator), get("get_indicator_settings"));

  constexpr char kForbidden[] = R"({"error":{"code":"forbidden","message":"目前使用者權限不足。","retryable":false}})";
  const std::string communication = communication_row();
  const std::string indicator = indicator_row();
  // Valid inputs, and invalid ones: the session is refused before anything is checked.
  EXPECT_EQ(save_open_protocol(open_protocol_input(true, "10.0.0.1", 4600, 4, 30), line_operator), kForbidden);
  // This input breaks all the rules checked in the test above, yet the answer is the permission
  // error and not the text about the address.
  EXPECT_EQ(save_open_protocol(open_protocol_input(true, "localhost", 0, 0, 0), line_operator), kForbidden);
  EXPECT_EQ(save_indicator(Json{{"port_name", "COM4"}}, line_operator), kForbidden);
  EXPECT_EQ(save_indicator(Json{{"port_name", " "}}, line_operator), kForbidden);
  EXPECT_EQ(communication_row(), communication);
  EXPECT_EQ(indicator_row(), indicator);

  constexpr char kSessionRequired[] =
      R"({"error":{"code":"session_required","message":"請先登入。","retryable":false}})";
  EXPECT_EQ(save_open_protocol(open_protocol_input(true, "10.0.0.1", 4600, 4, 30), "no-such-session"),
            kSessionRequired);
  EXPECT_EQ(save_indicator(Json{{"port_name", "COM4"}}, "no-such-session"), kSessionRequired);
  EXPECT_EQ(get("get_open_protocol_settings", "no-such-session"), kSessionRequired);
  EXPECT_EQ(communication_row(), communication);
  EXPECT_EQ(indicator_row(), indicator);
}

}  // namespace
}  // namespace kestrane::testing
