// The answers of the account commands, byte for byte, against a recorded fixture: one fixed list of calls (good
// calls and refusals of every kind: argument errors, session errors and the body's own texts) runs through the
// real dispatcher over a freshly seeded database, and each answer's JSON text must equal the recorded line.
// Values that differ from run to run (ids and tokens drawn at random, time stamps) are replaced by placeholders
// before the comparison; equal ids keep equal placeholders, so the fixture still shows which account an answer
// names.
//
// Run with KESTRANE_RECORD_GOLDEN=1 to write the fixture anew from the present answers.

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatcher_fixture.h"

namespace kestrane {
namespace {

using base::Json;

const char* const kFixture = KESTRANE_FIXTURE_DIR "/auth/command_answers.golden";

// Replaces UUIDs by <id-N> in order of first appearance and UTC time stamps by <time>.
class Normalizer {
 public:
  std::string operator()(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z)");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      out += text.substr(last, static_cast<std::size_t>(it->position()) - last);
      const auto [entry, added] = ids_.try_emplace(it->str(), ids_.size() + 1);
      out += "<id-" + std::to_string(entry->second) + ">";
      last = static_cast<std::size_t>(it->position() + it->length());
    }
    out += text.substr(last);
    return std::regex_replace(out, time, "<time>");
  }

 private:
  std::map<std::string, std::size_t> ids_;
};

class AuthAnswersGoldenTest : public app::testing::DispatcherFixture {
 protected:
  // Calls and writes one line: "<command> <args> => ok|error <answer>". In `args`, the text "$token" stands for the
  // administrator's session token of the run, "$other" for the second account's, "@new" for the id of the account
  // the run created.
  void step(const std::string& command, Json args) {
    substitute(args);
    const Json shown_args = args;
    auto answer = call(command, std::move(args));
    std::string line = command + " " + normalize_(shown_args.dump()) + " => ";
    line += answer ? "ok " + normalize_(answer->dump()) : "error " + normalize_(answer.error().dump());
    lines_.push_back(std::move(line));
    if (answer && command == "login_user" && answer->is_object()) last_token_ = answer->at("session_token");
    if (answer && command == "save_user" && answer->is_object() && new_id_.empty()) new_id_ = answer->at("id");
  }

  void substitute(Json& value) {
    if (value.is_string()) {
      if (value == "$token")
        value = admin_token_;
      else if (value == "$other")
        value = other_token_;
      else if (value == "@new")
        value = new_id_;
    } else if (value.is_structured()) {
      for (Json& item : value) substitute(item);
    }
  }

  Normalizer normalize_;
  std::vector<std::string> lines_;
  std::string last_token_;
  std::string admin_token_;
  std::string other_token_;
  std::string new_id_;
};

TEST_F(AuthAnswersGoldenTest, AnswersMatchTheRecordedFixture) {
  const Json login = {{"username", "admin"}, {"password", std::string(kAdminPassword)}};

  // login_user: argument errors, wrong credentials, success.
  step("login_user", Json::object());
  step("login_user", {{"input", 5}});
  step("login_user", {{"input", Json::array({"admin", "x"})}});
  step("login_user", {{"input", {{"username", "admin"}}}});
  step("login_user", {{"input", {{"password", "x"}}}});
  step("login_user", {{"input", {{"username", nullptr}, {"password", "x"}}}});
  step("login_user", {{"input", {{"username", "admin"}, {"password", 1.5}}}});
  step("login_user", {{"input", {{"username", "admin"}, {"password", "wrong"}}}});
  step("login_user", {{"input", {{"username", "nobody"}, {"password", "wrong"}}}});
  step("login_user", {{"input", login}, {"extra", true}});
  admin_token_ = last_token_;
  step("login_user", {{"input", {{"username", " admin "}, {"password", std::string(kAdminPassword)}, {"x", 1}}}});

  // list_users: argument errors, session errors, success.
  step("list_users", Json::object());
  step("list_users", {{"sessionToken", 7}});
  step("list_users", {{"sessionToken", "no-such-token"}});
  step("list_users", {{"sessionToken", "$token"}});

  // save_user: argument errors, body refusals, a new account, an edit.
  step("save_user", {{"sessionToken", "$token"}});
  step("save_user", {{"sessionToken", "$token"}, {"input", "text"}});
  step("save_user", {{"sessionToken", "$token"}, {"input", {{"username", "u"}, {"permission", "[C]"}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}, {"id", 3}}}});
  step("save_user",
       {{"sessionToken", "$token"},
        {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}, {"password", false}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}}},
                     {"capabilityOverrides", {{"fly", true}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}}},
                     {"capabilityOverrides", Json::array()}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}}},
                     {"capabilityOverrides", {{"run_work", "yes"}}}});
  step("save_user",
       {{"sessionToken", "$token"}, {"input", {{"username", "  "}, {"display_name", "U"}, {"permission", "[C]"}}}});
  step("save_user",
       {{"sessionToken", "$token"}, {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "  "}}}});
  step("save_user",
       {{"sessionToken", "$token"}, {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[D]"}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input", {{"username", "u"}, {"display_name", "U"}, {"permission", "[C]"}, {"id", nullptr}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input",
                      {{"id", nullptr},
                       {"username", " operator "},
                       {"display_name", ""},
                       {"permission", " [C] "},
                       {"password", "operator pass"}}},
                     {"capabilityOverrides", {{"view_records", false}, {"run_work", true}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input",
                      {{"id", "@new"},
                       {"username", "operator"},
                       {"display_name", "Operator One"},
                       {"permission", "[B]"},
                       {"password", nullptr}}}});
  step("save_user", {{"sessionToken", "$token"},
                     {"input",
                      {{"id", "@new"},
                       {"username", "operator"},
                       {"display_name", "Operator One"},
                       {"permission", "[C]"},
                       {"password", "second pass"}}},
                     {"capabilityOverrides", nullptr}});
  step("list_users", {{"sessionToken", "$token"}});

  // The second account signs in; it may not manage users.
  step("login_user", {{"input", {{"username", "operator"}, {"password", "second pass"}}}});
  other_token_ = last_token_;
  step("list_users", {{"sessionToken", "$other"}});
  step("delete_user", {{"sessionToken", "$other"}, {"id", "@new"}});

  // change_current_user_password: argument errors, body refusals, success.
  step("change_current_user_password", {{"sessionToken", "$other"}});
  step("change_current_user_password", {{"sessionToken", "$other"}, {"input", Json::array()}});
  step("change_current_user_password", {{"sessionToken", "$other"}, {"input", {{"new_password", "n"}}}});
  step("change_current_user_password",
       {{"sessionToken", "$other"}, {"input", {{"current_password", "x"}, {"new_password", 1}}}});
  step("change_current_user_password",
       {{"sessionToken", "$other"}, {"input", {{"current_password", " "}, {"new_password", "n"}}}});
  step("change_current_user_password",
       {{"sessionToken", "$other"}, {"input", {{"current_password", "second pass"}, {"new_password", " "}}}});
  step("change_current_user_password",
       {{"sessionToken", "$other"}, {"input", {{"current_password", "wrong"}, {"new_password", "n"}}}});
  step("change_current_user_password",
       {{"sessionToken", "no-such-token"}, {"input", {{"current_password", "x"}, {"new_password", "n"}}}});
  step("change_current_user_password",
       {{"sessionToken", "$other"}, {"input", {{"current_password", "second pass"}, {"new_password", "third pass"}}}});

  // delete_user: argument errors, body refusals, success.
  step("delete_user", {{"sessionToken", "$token"}});
  step("delete_user", {{"sessionToken", "$token"}, {"id", 12}});
  step("delete_user", {{"sessionToken", "$token"}, {"id", "  "}});
  step("delete_user", {{"sessionToken", "$token"}, {"id", "@new"}});
  step("list_users", {{"sessionToken", "$other"}});
  step("list_users", {{"sessionToken", "$token"}});
  step("delete_user", {{"sessionToken", "$token"}, {"id", "no-such-account"}});
  step("delete_user", {{"sessionToken", "$token"}, {"id", "legacy-default-admin"}});
  step("delete_user", {{"id", "legacy-default-admin"}});

  // logout_user: argument errors, success, a second logout of the same token.
  step("logout_user", Json::object());
  step("logout_user", {{"sessionToken", Json::array()}});
  step("logout_user", {{"sessionToken", "$token"}});
  step("logout_user", {{"sessionToken", "$token"}});
  step("list_users", {{"sessionToken", "$token"}});

  std::string produced;
  for (const std::string& line : lines_) produced += line + "\n";

  if (const char* record = std::getenv("KESTRANE_RECORD_GOLDEN"); record != nullptr && std::string(record) == "1") {
    std::ofstream(kFixture, std::ios::binary) << produced;
    GTEST_SKIP() << "fixture written: " << kFixture;
  }
  std::ifstream in(kFixture, std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture " << kFixture;
  std::stringstream recorded;
  recorded << in.rdbuf();
  // Line by line first, so that a difference names its call.
  std::istringstream expected_lines(recorded.str());
  std::string expected;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    ASSERT_TRUE(std::getline(expected_lines, expected)) << "fixture ends before call " << i << ": " << lines_[i];
    EXPECT_EQ(lines_[i], expected) << "call " << i;
  }
  EXPECT_EQ(produced, recorded.str());
}

}  // namespace
}  // namespace kestrane
