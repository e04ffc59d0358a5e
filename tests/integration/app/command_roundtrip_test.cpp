// Commands fed through the real dispatcher, its worker pool and the built command families, against a real
// database file in a temporary directory, migrated and seeded as start-up does it.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/password_hash.h"
#include "commands/registration.h"
#include "db/database_file.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using app::Json;

// A monotonic clock the test moves by hand; throttle waits return at once.
class ManualClock final : public auth::MonotonicClock {
 public:
  auth::MonotonicInstant now() override { return now_.load(); }
  void sleep_for(std::chrono::nanoseconds) override {}
  void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

 private:
  std::atomic<auth::MonotonicInstant> now_{auth::MonotonicInstant{} + 1000h};
};

class CommandRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        std::filesystem::temp_directory_path() / ("kestrane-commands-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
    db::SeedOptions seed{std::string(kAdminPassword), [](std::string_view p) { return auth::hash_password(p); }};
    auto connection = db::open_database(directory_, seed);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    state_ = app::AppState::create(std::move(*connection), directory_ / "kestrane.sqlite3");
    dispatcher_ = std::make_unique<app::Dispatcher>(commands::build_command_registry({clock_}), close_confirmation_);
    dispatcher_->install_state(state_);
  }

  void TearDown() override {
    dispatcher_.reset();
    state_.reset();
    std::filesystem::remove_all(directory_);
  }

  app::CommandResult call(std::string name, Json args) {
    std::promise<app::CommandResult> answer;
    auto future = answer.get_future();
    const bool handled = dispatcher_->dispatch_command(
        {"main", std::move(name), std::move(args), [&](app::CommandResult r) { answer.set_value(std::move(r)); }, {}});
    EXPECT_TRUE(handled);
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  std::string login(std::string_view username, std::string_view password) {
    auto result = call("login_user", {{"input", {{"username", username}, {"password", password}}}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? result->at("session_token").get<std::string>() : std::string();
  }

  static constexpr std::string_view kAdminPassword = "correct horse battery staple";
  std::filesystem::path directory_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<app::AppState> state_;
  app::CloseConfirmation close_confirmation_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(CommandRoundTripTest, SignInListUsersAndSignOut) {
  const std::string token = login("  admin ", kAdminPassword);
  ASSERT_EQ(token.size(), 36u);

  auto users = call("list_users", {{"sessionToken", "\n" + token + " "}});
  ASSERT_TRUE(users.has_value()) << users.error().dump();
  ASSERT_TRUE(users->is_array());
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ(users->at(0).at("username"), "admin");

  EXPECT_EQ(call("logout_user", {{"sessionToken", token}}).value(), Json(nullptr));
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
  EXPECT_EQ(call("list_users", {{"sessionToken", "00000000-0000-4000-8000-000000000000"}}).error().dump(),
            R"({"code":"session_required","message":"請先登入。","retryable":false})");

  const std::string token = login("admin", kAdminPassword);
  EXPECT_EQ(call("save_user", {{"sessionToken", token}, {"input", {{"username", "op"}}}}).error(),
            "invalid args `input` for command `save_user`: missing field `display_name`");
  EXPECT_EQ(
      call("change_current_user_password", {{"sessionToken", token}, {"input", {{"current_password", "x"}}}}).error(),
      "invalid args `input` for command `change_current_user_password`: missing field `new_password`");
  EXPECT_EQ(call("change_current_user_password", {{"sessionToken", token}, {"input", 1}}).error(),
            "invalid args `input` for command `change_current_user_password`: invalid type: integer `1`, expected "
            "struct ChangeCurrentUserPasswordInput");
  const auto bad_overrides =
      call("save_user", {{"sessionToken", token},
                         {"input", {{"username", "op"}, {"display_name", ""}, {"permission", "[C]"}}},
                         {"capabilityOverrides", {{"fly", true}}}});
  ASSERT_TRUE(bad_overrides.error().is_string());
  EXPECT_TRUE(bad_overrides.error().get<std::string>().starts_with(
      "invalid args `capabilityOverrides` for command `save_user`: "));

  // The session lifetime runs on the injected monotonic clock.
  clock_->advance(8h);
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
  EXPECT_EQ(call("list_users", {{"sessionToken", op}}).error().dump(),
            R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})");

  // Work started by the operator's session is released when that session ends.
  **state_->rf_work_context.lock() = work::RfWorkContext{.id = 11, .session_token = op};
  EXPECT_EQ(call("logout_user", {{"sessionToken", op}}).value(), Json(nullptr));
  EXPECT_FALSE(state_->rf_work_context.lock().value()->has_value());

  EXPECT_EQ(call("delete_user", {{"sessionToken", admin}, {"id", saved->at("id")}}).value(), Json(nullptr));
  EXPECT_EQ(call("login_user", {{"input", {{"username", "operator"}, {"password", "op-secret"}}}}).error().at("code"),
            "invalid_credentials");
}

TEST_F(CommandRoundTripTest, PoisonedDatabaseLockIsReportedAndOtherCommandsKeepServing) {
  const std::string token = login("admin", kAdminPassword);
  try {
    auto database = state_->lock_database();
    throw std::runtime_error("failure while holding the connection");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("list_users", {{"sessionToken", token}}).error().dump(),
            R"({"code":"authentication_unavailable","message":"登入服務暫時無法使用。","retryable":true})");
  EXPECT_EQ(call("get_app_status", Json::object()).value().dump(), R"({"app_name":"QVX 系統","mode":"local-sqlite"})");
  EXPECT_EQ(call("logout_user", {{"sessionToken", token}}).value(), Json(nullptr));
  EXPECT_EQ(call("sync_now", {{"sessionToken", token}}).error().at("code"), "sync_unavailable");
}

}  // namespace
}  // namespace kestrane
