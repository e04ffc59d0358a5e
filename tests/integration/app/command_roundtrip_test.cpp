// Commands fed through the real dispatcher, its worker pool and the built command families, against a real
// database file in a temporary directory, migrated and seeded as start-up does it.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dispatcher_fixture.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using base::Json;

using CommandRoundTripTest = app::testing::DispatcherFixture;

// Sends commands through the dispatcher with the fixture's call(), which blocks until the reply
// arrives, and compares the answers with exact values or texts. Most steps start from a login
// whose token is then passed as sessionToken. Refusals come in two shapes: a plain string when the
// arguments do not decode, and an object with code, message and retryable when the command itself
// refuses. Some tests also reach into the shared state_ or advance clock_ between calls to set up
// what a later command must notice.
TEST_F(CommandRoundTripTest, SignInListUsersAndSignOut) {
  const std::string token = login("  admin ", kAdminPassword);
  ASSERT_EQ(token.size(), 36u);

  // The added newline and space are not part of the issued token, so success here shows that the
  // session lookup ignores surrounding whitespace.
  auto users = call("list_users", {{"sessionToken", "\n" + token + " "}});
  ASSERT_TRUE(users.has_value()) << users.error().dump();
  ASSERT_TRUE(users->is_array());
  // Only the seeded administrator exists yet. The check is fatal because at(0) below needs an
  // element.
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ(users->at(0).at("username"), "admin");

  EXPECT_EQ(call("logout_user", {{"sessionToken", token}}).value(), Json(nullptr));
  // A signed-out token counts as no session at all, so the code is session_required and not
  // session_expired.
  EXPECT_EQ(call("list_users", {{"sessionToken", token}}).error().dump(),
            R"({"code":"session_required","message":"請先登入。","retryable":false})");
}

TEST_F(CommandRoundTripTest, RefusalsOfTheFamily) {
  EXPECT_EQ(call("login_user", {{"input", {{"username", "admin"}, {"password", "wrong"}}}}).error().dump(),
            R"({"code":"invalid_credentials","message":"使用者名稱或密碼錯誤。","retryable":false})");
  EXPECT_EQ(call("login_user", Json::object()).error(),
            "invalid args `input` for command `login_user`: command login_user missing required key input");
  EXPECT_EQ(call("login_user", {{"input", {{"username", "admin"}}}}).error(),
            "invalid args `input` for command `login_user`: missing field `password`");
  EXPECT_EQ(call("login_user", {{"input", "admin"}}).error(),
            "invalid args `input` for command `login_user`: invalid type: string \"admin\", expected struct "
            "LoginUserInput");
  // A well-formed token that was never issued gets the same answer as a signed-out one.
  EXPECT_EQ(call("list_users", {{"sessionToken", "00000000-0000-4000-8000-000000000000"}}).error().dump(),
            R"({"code":"session_required","message":"請先登入。","retryable":false})");

  const std::string token = login("admin", kAdminPassword);
  // The permission is missing too, but only the first missing field, display_name, is reported.
  EXPECT_EQ(call("save_user", {{"sessionToken", token}, {"input", {{"username", "op"}}}}).error(),
            "invalid args `input` for command `save_user`: missing field `display_name`");
  EXPECT_EQ(
      call("change_current_user_password", {{"sessionToken", token}, {"input", {{"current_password", "x"}}}}).error(),
      "invalid args `input` for command `change_current_user_password`: missing field `new_password`");
  EXPECT_EQ(call("change_current_user_password", {{"sessionToken", token}, {"input", 1}}).error(),
            "invalid args `input` for command `change_current_user_password`: invalid type: integer `1`, expected "
            "struct ChangeCurrentUserPasswordInput");
  // The input has every field that decoding asks for, so the refusal can only come from the
  // unknown capability name "fly".
  const auto bad_overrides =
      call("save_user", {{"sessionToken", token},
                         {"input", {{"username", "op"}, {"display_name", ""}, {"permission", "[C]"}}},
                         {"capabilityOverrides", {{"fly", true}}}});
  // Fatal, because get<std::string>() below throws on any other JSON type.
  ASSERT_TRUE(bad_overrides.error().is_string());
  EXPECT_TRUE(bad_overrides.error().get<std::string>().starts_with(
      "invalid args `capabilityOverrides` for command `save_user`: "));

  // The session lifetime runs on the injected monotonic clock.
  clock_->advance(8h);
  // The token from the login above is now eight hours old, and an expired session has its own
  // code.
  EXPECT_EQ(call("list_users", {{"sessionToken", token}}).error().dump(),
            R"({"code":"session_expired","message":"登入工作階段已過期，請重新登入。","retryable":false})");
}

TEST_F(CommandRoundTripTest, SavedUserSignsInAndEndingItsSessionReleasesItsWork) {
  const std::string admin = login("admin", kAdminPassword);
  auto saved = call("save_user", {{"sessionToken", admin},
                                  {"input",
                                   {{"id", nullptr},
                                    {"username", "operator"},
                                    {"display_name", "Line 3"},
                                    {"permission", "[C]"},
                                    {"password", "op-secret"}}}});
  ASSERT_TRUE(saved.has_value()) << saved.error().dump();
  EXPECT_EQ(saved->at("permission"), "[C]");

  const std::string op = login("operator", "op-secret");
  // The operator's session is valid, but "[C]" does not allow listing users, hence forbidden and
  // not session_required.
  EXPECT_EQ(call("list_users", {{"sessionToken", op}}).error().dump(),
            R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})");

  // Work started by the operator's session is released when that session ends.
  **state_->work.rf_work_context.lock() = work::RfWorkContext{.owner_session_token = op, .context_id = 11};
  EXPECT_EQ(call("logout_user", {{"sessionToken", op}}).value(), Json(nullptr));
  EXPECT_FALSE(state_->work.rf_work_context.lock().value()->has_value());

  EXPECT_EQ(call("delete_user", {{"sessionToken", admin}, {"id", saved->at("id")}}).value(), Json(nullptr));
  // A deleted account is refused exactly like a wrong password.
  EXPECT_EQ(call("login_user", {{"input", {{"username", "operator"}, {"password", "op-secret"}}}}).error().at("code"),
            "invalid_credentials");
}

TEST_F(CommandRoundTripTest, PoisonedDatabaseLockIsReportedAndOtherCommandsKeepServing) {
  const std::string token = login("admin", kAdminPassword);
  try {
    // The guard is never read. It only has to be alive when the exception unwinds, since releasing
    // it that way poisons the lock.
    auto database = state_->lock_database();
    throw std::runtime_error("failure while holding the connection");
  } catch (const std::runtime_error&) {
  }
  // The token is still good, but checking it needs the database. Unlike the other refusals, this
  // one is marked retryable.
  EXPECT_EQ(call("list_users", {{"sessionToken", token}}).error().dump(),
            R"({"code":"authentication_unavailable","message":"登入服務暫時無法使用。","retryable":true})");
  // With its arguments given, the session check of a sync run needs the database like every other command's.
  EXPECT_EQ(call("sync_now", {{"sessionToken", token}, {"targetKind", "mysql"}}).error().dump(),
            R"({"code":"authentication_unavailable","message":"登入服務暫時無法使用。","retryable":true})");
  // This command needs neither a session nor the database, so the poisoned lock does not affect
  // it.
  EXPECT_EQ(call("get_app_status", Json::object()).value().dump(), R"({"app_name":"QVX 系統","mode":"local-sqlite"})");
  EXPECT_EQ(call("logout_user", {{"sessionToken", token}}).value(), Json(nullptr));
  // A missing argument is refused before the body runs, whatever the database.
  EXPECT_EQ(call("sync_now", {{"sessionToken", token}}).error(),
            "invalid args `targetKind` for command `sync_now`: command sync_now missing required key targetKind");
}

}  // namespace
}  // namespace kestrane
