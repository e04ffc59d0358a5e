// Users, sessions and capabilities driven end to end: each scenario is a list of JSON calls through the real
// dispatcher, with the expected answer, the clock moves between calls, the throttle waits the login asked for and
// the stored rows after the call.

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatcher_fixture.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using base::Json;
using std::chrono::nanoseconds;

// What a step's answer must be.
struct Expect {
  // Chooses which member `run` compares: `value` is read for Value, `text` for Error and
  // ErrorPrefix. The helpers below fill only the one that counts.
  enum class Kind { Value, Error, ErrorPrefix };
  Kind kind = Kind::Value;
  // Value: the members the answer must have with these values (an array: element by element, same length;
  // null: exactly null). Error: the error's JSON text, byte for byte. ErrorPrefix: the start of a plain-text error.
  Json value;
  // For Error this is compared with the error's JSON dump, so a plain-text error needs its
  // surrounding quotes written here. ErrorPrefix is compared with the string inside the JSON
  // value, so there the quotes must be left out.
  std::string text;
};

// An array or object passed here is matched by `expect_members`, which tolerates members that are
// not listed. Anything else, null included, must be equal.
Expect value(Json members) {
  return {Expect::Kind::Value, std::move(members), {}};
}
Expect error(std::string json_text) {
  return {Expect::Kind::Error, nullptr, std::move(json_text)};
}
// For errors whose end a scenario doesn't want to fix, such as the list of known capability names
// after "expected one of ".
Expect error_prefix(std::string start) {
  return {Expect::Kind::ErrorPrefix, nullptr, std::move(start)};
}

// The success answer the scenarios expect from `logout_user`, `delete_user` and
// `change_current_user_password`.
const Expect kNull = value(nullptr);
// The scenarios expect this one answer for a wrong password, an unknown name, a blank, overlong or
// non-UTF-8 input and a deleted account alike, so the answer doesn't tell the caller which of them
// it was.
const Expect kInvalidCredentials =
    error(R"({"code":"invalid_credentials","message":"使用者名稱或密碼錯誤。","retryable":false})");
// Expected when the token names no session any more: after a logout, after a command that ended
// the account's sessions, or on the call after one that answered `session_expired`.
const Expect kSessionRequired = error(R"({"code":"session_required","message":"請先登入。","retryable":false})");
// Expected once per session, from the call that finds it over its time or finds its account
// deleted or its level changed in the table. That call also ends the session, so the next one with
// the same token gets `kSessionRequired`.
const Expect kSessionExpired =
    error(R"({"code":"session_expired","message":"登入工作階段已過期，請重新登入。","retryable":false})");
// The session is valid but lacks the capability. Unlike the two answers above, this one leaves the
// session usable.
const Expect kForbidden = error(R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})");
// Expected for each way of losing the last administrator: deleting the account, lowering its
// level, or keeping [A] while an override takes away `edit_users` or `view_users`.
const Expect kLastAdmin = error(
    R"({"code":"last_admin_required","message":"必須至少保留一位管理員，請先建立其他管理員帳號。","retryable":false})");
// This message has no closing full stop, unlike those above. The comparison is byte for byte, so
// it has to stay that way here as long as the command answers so.
const Expect kUsernameRequired =
    error(R"({"code":"username_required","message":"使用者名稱不可空白","retryable":false})");

// One call. In `args`, a text "$name" is replaced by the session token that an earlier step saved under that name,
// and "@user" by the id of the account named user.
struct Step {
  // The scenarios fill this struct by position, so the order of the fields matters: `{}, {},
  // nullptr, nullptr, true` after the expectation reaches `users_unchanged`. A field inserted in
  // the middle would shift the later values of every longer entry; a new one belongs at the end,
  // with a default.
  const char* command;
  // Holds placeholders rather than real tokens and ids, because those exist only once the scenario
  // runs. `run` resolves them just before the call.
  Json args;
  Expect expect;
  nanoseconds advance_before{0};        // the clock moves by this much before the call
  // Checked after every call, so the empty default is an expectation too: the call must not have
  // waited at all.
  std::vector<nanoseconds> sleeps{};    // the throttle waits the call must have asked for, in order
  // Setting this requires the call to succeed. A name used again takes the newer token, so two
  // sessions of one account that must both stay reachable need two names, as "op" and "op2" do.
  const char* save_token_as = nullptr;  // a login's token is kept under this name
  // Runs before the users table is dumped for `users_unchanged`, so its own change doesn't count
  // as one made by the call.
  const char* sql_before = nullptr;     // run on the database before the call (a change made elsewhere)
  bool users_unchanged = false;         // the users table must be byte for byte the same after the call
  const char* sql_check = nullptr;      // a query run after the call ...
  // Must be set whenever `sql_check` is, since the result of the query is compared with it
  // directly.
  const char* sql_rows = nullptr;       // ... and its rows: columns joined by '|', one row a line
};

// The steps of one scenario build on each other: accounts, saved tokens, failure counts and the
// clock carry over from step to step, so moving or removing one can change what the later ones
// must expect.
struct Scenario {
  // Must also be unique in the list, because googletest refuses two parameterized tests of the
  // same name.
  const char* name;  // also the test's name: letters, digits and underscores
  std::vector<Step> steps;
};

// Googletest finds this through the argument's namespace, so it must stay beside `Scenario`.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// Takes `std::string` by value so that overlong names and bytes that are not UTF-8 pass through
// unaltered.
Json login_args(std::string username, std::string password) {
  return {{"input", {{"username", std::move(username)}, {"password", std::move(password)}}}};
}

// A null `id` asks for a new account. The token is a placeholder such as "$admin", resolved by
// `substitute`.
Json new_user(const char* token, const char* username, const char* permission, const char* password) {
  return {{"sessionToken", token},
          {"input",
           {{"id", nullptr},
            {"username", username},
            {"display_name", ""},
            {"permission", permission},
            {"password", password}}}};
}

// Sends no `password` member, and the scenarios rely on the stored one staying valid: in
// LevelChangeEndsSessions "op-pass" still signs in after the edit to [C]. `id` is normally a
// placeholder such as "@op".
Json edit_user(const char* token, const char* id, const char* username, const char* permission,
               std::optional<Json> overrides = std::nullopt) {
  Json args = {{"sessionToken", token},
               {"input", {{"id", id}, {"username", username}, {"display_name", ""}, {"permission", permission}}}};
  // Without overrides the member is left out altogether, not sent as null or as an empty object.
  // The type is plain `Json`, so the refusal cases can also send an array or a value that is not a
  // boolean.
  if (overrides) args["capabilityOverrides"] = *overrides;
  return args;
}

Json token_only(const char* token) {
  return {{"sessionToken", token}};
}

// Both texts go out as given, surrounding blanks included. PasswordChange depends on that: it
// sends " old-pass " and " new-pass ", and afterwards "new-pass" without blanks must sign in.
Json change_password(const char* token, std::string current, std::string next) {
  return {{"sessionToken", token},
          {"input", {{"current_password", std::move(current)}, {"new_password", std::move(next)}}}};
}

// The login answer of the seeded administrator.
const Json kAdminLogin = {{"user_id", "@admin"},
                          {"username", "admin"},
                          {"permission", "[A]"},
                          {"capability_overrides", Json::object()},
                          {"expires_in_seconds", 28800}};

// The throttle counts per trimmed name. Failures one to three cost no wait; the fourth to seventh
// attempts wait 250 ms, 500 ms, 1 s and 2 s, and the eighth again 2 s. When 1500 ms of a 2 s wait
// have already passed, only 500 ms are slept. After a success, or 600 s after the last failure,
// three attempts are free again and the fourth waits 250 ms.
std::vector<Scenario> scenarios() {
  // A `std::string`, so that the first scenario can put a blank before and a line break after it
  // and show that the login accepts the trimmed text.
  const std::string kAdminPassword(app::testing::kSeededAdminPassword);
  // Used as name and as password. In BadInputRefusedWithoutChange the four failed logins use four
  // different names, so no name reaches its fourth attempt and no wait has to be listed.
  const std::string overlong(70000, 'n');
  // The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3 would need a continuation byte after
  // it. A strict JSON dump throws on such a string.
  const std::string not_utf8 = "op\xff\xfe\xc3";
  // Session time, with numbers: the login reports 28800 seconds, which is 8 h. The clock moves by
  // 8 h - 1 s and the token still works; one more second makes exactly 8 h, and the session has
  // already expired. Calls in between do not extend it, since the successful listing at 8 h - 1 s
  // doesn't delay the end.
  return {
      {"LoginSuccessAndFailureTexts",
       {
           {"login_user",
            login_args("  admin\t", std::string(" ") + kAdminPassword + "\n"),
            value(kAdminLogin),
            {},
            {},
            "admin"},
           {"list_users", token_only("$admin"), value(Json::array({{{"username", "admin"}}}))},
           {"login_user", login_args("admin", "wrong"), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args("Admin", kAdminPassword), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args("nobody", kAdminPassword), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args("admin", " \u3000 "), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"logout_user", token_only("$admin"), kNull},
           {"list_users", token_only("$admin"), kSessionRequired},
       }},
      {"ThrottleDelaysGrowPerNameAndReset",
       {
           {"login_user", login_args("admin", "x1"), kInvalidCredentials},
           {"login_user", login_args("admin", "x2"), kInvalidCredentials},
           {"login_user", login_args("admin", "x3"), kInvalidCredentials},
           {"login_user", login_args("admin", "x4"), kInvalidCredentials, {}, {250ms}},
           {"login_user", login_args("admin", "x5"), kInvalidCredentials, {}, {500ms}},
           {"login_user", login_args("admin", "x6"), kInvalidCredentials, {}, {1s}},
           {"login_user", login_args("admin", "x7"), kInvalidCredentials, {}, {2s}},
           {"login_user", login_args(" admin ", "x8"), kInvalidCredentials, {}, {2s}},
           // Another spelling is another name with its own count.
           {"login_user", login_args("Admin", "x"), kInvalidCredentials},
           // Part of the wait already passed: only the rest is waited.
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), 1500ms, {500ms}},
           // The success cleared the name's failures.
           {"login_user", login_args("admin", "y1"), kInvalidCredentials},
           {"login_user", login_args("admin", "y2"), kInvalidCredentials},
           {"login_user", login_args("admin", "y3"), kInvalidCredentials},
           {"login_user", login_args("admin", "y4"), kInvalidCredentials, {}, {250ms}},
           // Ten minutes after the last failure the name starts afresh.
           {"login_user", login_args("admin", "z1"), kInvalidCredentials, 600s},
           {"login_user", login_args("admin", "z2"), kInvalidCredentials},
           {"login_user", login_args("admin", "z3"), kInvalidCredentials},
           {"login_user", login_args("admin", "z4"), kInvalidCredentials, {}, {250ms}},
       }},
      {"SessionLastsEightHours",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"list_users", token_only("$admin"), value(Json::array({{{"username", "admin"}}})), 8h - 1s},
           {"list_users", token_only("$admin"), kSessionExpired, 1s},
           {"list_users", token_only("$admin"), kSessionRequired},
       }},
      {"DeletedUserRefusedAtNextCommand",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"save_user", new_user("$admin", "op", "[B]", "op-pass"),
            value({{"username", "op"}, {"permission", "[B]"}})},
           {"login_user", login_args("op", "op-pass"), value({{"username", "op"}}), {}, {}, "op"},
           {"login_user", login_args("op", "op-pass"), value({{"username", "op"}}), {}, {}, "op2"},
           {"list_users", token_only("$op"), value(Json::array({{{"username", "admin"}}, {{"username", "op"}}}))},
           // Deleted behind the program's back: the session check finds no active row.
           {"list_users",
            token_only("$op"),
            kSessionExpired,
            {},
            {},
            nullptr,
            "UPDATE users SET deleted_at_utc = '2026-01-01T00:00:00.000Z' WHERE username = 'op'"},
           {"list_users", token_only("$op"), kSessionRequired},
           {"save_user",
            edit_user("$admin", "@op", "op", "[B]"),
            value({{"username", "op"}}),
            {},
            {},
            nullptr,
            nullptr,
            false,
            "SELECT iif(deleted_at_utc IS NULL, 'active', 'deleted') FROM users WHERE username = 'op'",
            "active"},
           {"login_user", login_args("op", "op-pass"), value({{"username", "op"}}), {}, {}, "op"},
           // Deleted through the command: every session of the account ends at once.
           {"delete_user",
            {{"sessionToken", "$admin"}, {"id", "@op"}},
            kNull,
            {},
            {},
            nullptr,
            nullptr,
            false,
            "SELECT iif(deleted_at_utc IS NULL, 'active', 'deleted') FROM users WHERE username = 'op'",
            "deleted"},
           {"list_users", token_only("$op"), kSessionRequired},
           {"list_users", token_only("$op2"), kSessionRequired},
           {"login_user", login_args("op", "op-pass"), kInvalidCredentials},
           {"list_users", token_only("$admin"), value(Json::array({{{"username", "admin"}}}))},
       }},
      {"LevelChangeEndsSessions",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"save_user", new_user("$admin", "op", "[B]", "op-pass"), value({{"permission", "[B]"}})},
           {"login_user", login_args("op", "op-pass"), value({{"permission", "[B]"}}), {}, {}, "op"},
           {"save_user", edit_user("$admin", "@op", "op", "[C]"), value({{"permission", "[C]"}})},
           {"list_users", token_only("$op"), kSessionRequired},
           {"login_user", login_args("op", "op-pass"), value({{"permission", "[C]"}}), {}, {}, "op"},
           {"list_users", token_only("$op"), kForbidden},
           // A level changed in the table under a live session: the check ends it.
           {"list_users",
            token_only("$op"),
            kSessionExpired,
            {},
            {},
            nullptr,
            "UPDATE users SET permission = '[B]' WHERE username = 'op'"},
           {"list_users", token_only("$op"), kSessionRequired},
           // Saving the same level again is no access change; the session stays.
           {"login_user", login_args("op", "op-pass"), value({{"permission", "[B]"}}), {}, {}, "op"},
           {"save_user", edit_user("$admin", "@op", "op", " [B] "), value({{"permission", "[B]"}})},
           {"list_users", token_only("$op"), value(Json::array({{{"username", "admin"}}, {{"username", "op"}}}))},
       }},
      {"LastAdministratorKept",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"delete_user", {{"sessionToken", "$admin"}, {"id", "@admin"}}, kLastAdmin, {}, {}, nullptr, nullptr, true},
           {"save_user", edit_user("$admin", "@admin", "admin", "[B]"), kLastAdmin, {}, {}, nullptr, nullptr, true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json{{"edit_users", false}}),
            kLastAdmin,
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json{{"view_users", false}}),
            kLastAdmin,
            {},
            {},
            nullptr,
            nullptr,
            true},
           // A [B] account granted edit_users is an administrator too; then the first one may go.
           {"save_user", new_user("$admin", "deputy", "[B]", "deputy-pass"), value({{"permission", "[B]"}})},
           {"save_user", edit_user("$admin", "@deputy", "deputy", "[B]", Json{{"edit_users", true}}),
            value({{"capability_overrides", {{"edit_users", true}}}})},
           {"login_user", login_args("deputy", "deputy-pass"), value({{"permission", "[B]"}}), {}, {}, "deputy"},
           {"save_user",
            edit_user("$deputy", "@admin", "admin", "[C]"),
            value({{"permission", "[C]"}}),
            {},
            {},
            nullptr,
            nullptr,
            false,
            "SELECT permission, capability_overrides FROM users WHERE username = 'admin'",
            "[C]|{}"},
           {"list_users", token_only("$admin"), kSessionRequired},
           {"delete_user",
            {{"sessionToken", "$deputy"}, {"id", "@deputy"}},
            kLastAdmin,
            {},
            {},
            nullptr,
            nullptr,
            true},
       }},
      {"OverridesWinOverLevel",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"save_user", new_user("$admin", "viewer", "[C]", "viewer-pass"), value({{"permission", "[C]"}})},
           {"save_user",
            edit_user("$admin", "@viewer", "viewer", "[C]", Json{{"view_users", true}}),
            value({{"capability_overrides", {{"view_users", true}}}}),
            {},
            {},
            nullptr,
            nullptr,
            false,
            "SELECT capability_overrides FROM users WHERE username = 'viewer'",
            R"({"view_users":true})"},
           {"login_user",
            login_args("viewer", "viewer-pass"),
            value({{"permission", "[C]"}, {"capability_overrides", {{"view_users", true}}}}),
            {},
            {},
            "viewer"},
           {"list_users", token_only("$viewer"),
            value(Json::array({{{"username", "admin"}}, {{"username", "viewer"}}}))},
           {"save_user", new_user("$viewer", "x", "[C]", "x-pass"), kForbidden, {}, {}, nullptr, nullptr, true},
           {"save_user", new_user("$admin", "boss", "[A]", "boss-pass"), value({{"permission", "[A]"}})},
           {"save_user", edit_user("$admin", "@boss", "boss", "[A]", Json{{"edit_users", false}}),
            value({{"capability_overrides", {{"edit_users", false}}}})},
           {"login_user", login_args("boss", "boss-pass"), value({{"permission", "[A]"}}), {}, {}, "boss"},
           {"save_user", new_user("$boss", "x", "[C]", "x-pass"), kForbidden, {}, {}, nullptr, nullptr, true},
           {"delete_user", {{"sessionToken", "$boss"}, {"id", "@viewer"}}, kForbidden, {}, {}, nullptr, nullptr, true},
           // Refused, not ended: the same session still lists.
           {"list_users", token_only("$boss"),
            value(Json::array({{{"username", "admin"}}, {{"username", "boss"}}, {{"username", "viewer"}}}))},
           // An override changed in the table counts at the very next command.
           {"list_users",
            token_only("$viewer"),
            kForbidden,
            {},
            {},
            nullptr,
            "UPDATE users SET capability_overrides = '{}' WHERE username = 'viewer'"},
       }},
      {"PasswordChange",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"save_user", new_user("$admin", "op", "[B]", "old-pass"), value({{"username", "op"}})},
           {"login_user", login_args("op", "old-pass"), value({{"username", "op"}}), {}, {}, "op"},
           {"login_user", login_args("op", "old-pass"), value({{"username", "op"}}), {}, {}, "op_elsewhere"},
           {"change_current_user_password",
            change_password("$op", " \t", ""),
            error(R"({"code":"current_password_required","message":"請輸入目前密碼。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"change_current_user_password",
            change_password("$op", "old-pass", "\u3000\n"),
            error(R"({"code":"new_password_required","message":"新密碼不可空白。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"change_current_user_password",
            change_password("$op", "wrong", "new-pass"),
            error(R"({"code":"current_password_incorrect","message":"目前密碼錯誤。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"change_current_user_password",
            change_password("$op", not_utf8, "new-pass"),
            error(R"({"code":"current_password_incorrect","message":"目前密碼錯誤。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"change_current_user_password", change_password("$op", " old-pass ", " new-pass "), kNull},
           {"list_users", token_only("$op"), value(Json::array({{{"username", "admin"}}, {{"username", "op"}}}))},
           {"list_users", token_only("$op_elsewhere"), kSessionRequired},
           {"list_users", token_only("$admin"), value(Json::array({{{"username", "admin"}}, {{"username", "op"}}}))},
           {"login_user", login_args("op", "old-pass"), kInvalidCredentials},
           {"login_user", login_args("op", "new-pass"), value({{"username", "op"}})},
       }},
      {"BadInputRefusedWithoutChange",
       {
           {"login_user", login_args("admin", kAdminPassword), value(kAdminLogin), {}, {}, "admin"},
           {"save_user", new_user("$admin", "", "[C]", "pw"), kUsernameRequired, {}, {}, nullptr, nullptr, true},
           {"save_user",
            new_user("$admin", " \t\r\n\u3000\u00a0", "[C]", "pw"),
            kUsernameRequired,
            {},
            {},
            nullptr,
            nullptr,
            true},
           // The user name is checked before the permission.
           {"save_user", new_user("$admin", " ", "", "pw"), kUsernameRequired, {}, {}, nullptr, nullptr, true},
           {"save_user",
            new_user("$admin", "op", " ", "pw"),
            error(R"({"code":"permission_required","message":"權限不可空白","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            new_user("$admin", "op", "[a]", "pw"),
            error(R"({"code":"permission_invalid","message":"權限必須為 [A]、[B] 或 [C]","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            new_user("$admin", "op", "[C]", " \u3000 "),
            error(R"({"code":"new_user_password_required","message":"新使用者必須設定密碼。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            new_user("$admin", "admin", "[C]", "pw"),
            error(R"({"code":"username_already_exists","message":"使用者名稱已存在。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json{{"Run_Work", true}}),
            error_prefix("invalid args `capabilityOverrides` for command `save_user`: unknown capability `Run_Work`, "
                         "expected one of "),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json{{"run_work", 1}}),
            error(R"("invalid args `capabilityOverrides` for command `save_user`: invalid type: integer `1`, )"
                  R"(expected a boolean")"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json{{"run_work", "yes"}, {"Fly", true}}),
            error(R"("invalid args `capabilityOverrides` for command `save_user`: invalid type: string \"yes\", )"
                  R"(expected a boolean")"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"save_user",
            edit_user("$admin", "@admin", "admin", "[A]", Json::array({"run_work"})),
            error(R"("invalid args `capabilityOverrides` for command `save_user`: invalid type: sequence, )"
                  R"(expected a map")"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"delete_user",
            {{"sessionToken", "$admin"}, {"id", " \n"}},
            error(R"({"code":"user_required","message":"請指定使用者。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"login_user", login_args("", ""), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args(overlong, overlong), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args(not_utf8, not_utf8), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"login_user", login_args("admin", not_utf8), kInvalidCredentials, {}, {}, nullptr, nullptr, true},
           {"change_current_user_password",
            change_password("$admin", overlong, "new-pass"),
            error(R"({"code":"current_password_incorrect","message":"目前密碼錯誤。","retryable":false})"),
            {},
            {},
            nullptr,
            nullptr,
            true},
           {"list_users", token_only("$admin"), value(Json::array({{{"username", "admin"}}}))},
       }},
  };
}

// A JSON value as text for a failure message, whatever bytes its strings hold.
std::string show(const Json& json) {
  // An indent of -1 gives the compact one-line form and `false` keeps non-ASCII characters
  // readable. The `replace` handler puts U+FFFD in place of invalid bytes where the default would
  // throw. `run` also compares error texts through this function, so changing the format breaks
  // the expectations, not only the messages.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each step goes through `run`: the placeholders in its arguments are resolved, the dispatcher is
// called, and the answer, the waits and the stored rows are checked. `tokens_` links the steps, as
// a login fills it and later calls read it.
class AuthScenarioTest : public app::testing::DispatcherFixture, public ::testing::WithParamInterface<Scenario> {
 protected:
  // Rows of `sql`, columns joined by '|', one row a line (no final line break); the columns must be text or NULL.
  std::string query(const std::string& sql) {
    // The handle lives until the method returns, and the statement declared after it is destroyed
    // first. The callers here hold no lock of their own while calling `query`.
    auto database = state_->lock_database();
    // A failure comes back as text in angle brackets instead of ending the test, so in a
    // `sql_check` it shows up as the actual value of the comparison.
    if (!database) return "<lock>";
    auto statement = (*database)->prepare(sql);
    if (!statement) return "<prepare> " + statement.error().message;
    std::string rows;
    while (true) {
      auto row = statement->step();
      if (!row) return "<step> " + row.error().message;
      // `step` has three outcomes: an error, false when the rows are used up, and true when a row
      // is ready to be read.
      if (!*row) break;
      if (!rows.empty()) rows += '\n';
      for (int column = 0; column < statement->column_count(); ++column) {
        if (column > 0) rows += '|';
        auto text = statement->column_optional_text(column);
        // Two levels are told apart: no outer value means the column isn't text, an empty inner
        // one means SQL NULL. A row with permission [C] and no overrides, for example, becomes
        // "[C]|{}".
        rows += text ? text->value_or("NULL") : "<not text>";
      }
    }
    // Empty when the query gives no row, so "@name" for an unknown account turns into an empty id
    // rather than an error.
    return rows;
  }

  // False both when the database can't be locked and when the statement fails. `run` asserts on
  // it, since a step whose preparation failed would test nothing.
  bool exec(const std::string& sql) {
    auto database = state_->lock_database();
    return database && (*database)->exec(sql).has_value();
  }

  // Replaces "$name" texts by saved tokens and "@user" texts by account ids, anywhere in `json`.
  Json substitute(const Json& json) {
    if (json.is_string()) {
      const auto& text = json.get_ref<const std::string&>();
      // "$admin" looks up "admin". A name no earlier step has saved makes `at` throw, which
      // googletest reports as a failure of the test.
      if (text.starts_with('$')) return tokens_.at(text.substr(1));
      // The lookup happens at the time of the call and doesn't filter on `deleted_at_utc`.
      // DeletedUserRefusedAtNextCommand needs this: it edits "@op" while that row is marked
      // deleted, and expects the row to be active afterwards.
      if (text.starts_with('@')) return query("SELECT id FROM users WHERE username = '" + text.substr(1) + "'");
      return json;
    }
    if (json.is_structured()) {
      Json copy = json;
      // `items()` covers arrays as well as objects, and `member` refers into the copy, so the
      // assignment changes the copy while the scenario's own arguments stay as written. Keys are
      // never replaced. For example, {"input":{"id":"@op"}} is resolved two levels down.
      for (auto& [key, member] : copy.items()) member = substitute(member);
      return copy;
    }
    return json;
  }

  // The ASSERT macros leave only the current call of this method, not `run` or an outer level of
  // the recursion. The failure is still recorded, and the test body stops after the step.
  void expect_members(const Json& actual, const Json& expected) {
    if (expected.is_array()) {
      ASSERT_TRUE(actual.is_array()) << show(actual);
      // The order counts as well as the length. A list expected as admin, op fails if op comes
      // first, yet the other members of each account, such as its id, are not looked at.
      ASSERT_EQ(actual.size(), expected.size()) << show(actual);
      for (std::size_t i = 0; i < expected.size(); ++i) expect_members(actual[i], expected[i]);
    } else if (expected.is_object()) {
      ASSERT_TRUE(actual.is_object()) << show(actual);
      for (const auto& [key, member] : expected.items()) {
        // Has to end the comparison, because `at` on the next line throws when the key is absent.
        ASSERT_TRUE(actual.contains(key)) << key << " missing in " << show(actual);
        // The leniency ends here: a member's value must be equal in full, so an expected
        // `capability_overrides` of {"view_users":true} fails if the answer holds a second
        // override. Substitution lets `kAdminLogin` name the account as "@admin" without knowing
        // its id.
        EXPECT_EQ(actual.at(key), substitute(member)) << key << " in " << show(actual);
      }
    } else {
      // Reached for null and for plain values. They are compared as written, without replacing
      // placeholders.
      EXPECT_EQ(actual, expected);
    }
  }

  void run(const Step& step) {
    if (step.sql_before != nullptr) {
      ASSERT_TRUE(exec(step.sql_before)) << step.sql_before;
    }
    // Moves the clock before the call, so the time passed counts for both the session's age and
    // the throttle's remaining wait.
    clock_->advance(step.advance_before);
    // The result is dropped on purpose: this empties the record, so that the comparison after the
    // call sees only the waits of this call.
    clock_->take_sleeps();
    // Taken after `sql_before` and right before the call, so any difference found later comes from
    // the call itself.
    const std::string before = users_dump();
    const auto answer = call(step.command, substitute(step.args));

    switch (step.expect.kind) {
      case Expect::Kind::Value:
        // Must be an ASSERT, since the next line dereferences the answer. The error is printed to
        // show why the call was refused.
        ASSERT_TRUE(answer.has_value()) << show(answer.error());
        expect_members(*answer, step.expect.value);
        break;
      case Expect::Kind::Error:
        ASSERT_FALSE(answer.has_value()) << show(*answer);
        EXPECT_EQ(show(answer.error()), step.expect.text);
        break;
      case Expect::Kind::ErrorPrefix:
        ASSERT_FALSE(answer.has_value()) << show(*answer);
        // An error may also be an object with code and message; reading that as a string on the
        // next line would throw.
        ASSERT_TRUE(answer.error().is_string()) << show(answer.error());
        EXPECT_TRUE(answer.error().get<std::string>().starts_with(step.expect.text)) << show(answer.error());
        break;
    }
    // Compares the whole list, so a missing wait, an extra one and a wrong length all fail.
    EXPECT_EQ(clock_->take_sleeps(), step.sleeps);
    if (step.save_token_as != nullptr) {
      ASSERT_TRUE(answer.has_value());
      const std::string token = answer->at("session_token").get<std::string>();
      // The token differs from run to run, so only its length can be checked.
      EXPECT_EQ(token.size(), 36u);
      // Overwrites an earlier token of the same name. Tokens of ended sessions are not removed,
      // which lets later steps show that they are refused.
      tokens_[step.save_token_as] = token;
    }
    if (step.users_unchanged) {
      EXPECT_EQ(users_dump(), before);
    }
    if (step.sql_check != nullptr) {
      EXPECT_EQ(query(step.sql_check), step.sql_rows) << step.sql_check;
    }
  }

  // Empty at the start of every scenario, because googletest makes a new fixture object for each
  // test.
  std::map<std::string, std::string> tokens_;
};

TEST_P(AuthScenarioTest, Runs) {
  const Scenario& scenario = GetParam();
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    // Adds the step's number, counted from 1, to every failure inside `run`, whose own line
    // numbers are the same for all steps.
    SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << step.command);
    run(step);
    // An ASSERT in `run` or below only returns from that method. Without this check the next steps
    // would go on without the token or account the failed one should have left. A failed EXPECT
    // doesn't stop the scenario.
    if (HasFatalFailure()) return;
  }
}

// Makes one test per scenario, named after it, such as Auth/AuthScenarioTest.Runs/PasswordChange.
// A new entry in `scenarios` needs no further registration.
INSTANTIATE_TEST_SUITE_P(Auth, AuthScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
