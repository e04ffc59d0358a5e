#pragma once

// The real dispatcher, its worker pool and the built command families over a real database file in a temporary
// directory, migrated and seeded as start-up does it, with a monotonic clock the test moves by hand (and which
// records every throttle wait instead of sleeping).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../auth/auth_fixture.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/auth_errors.h"
#include "commands/registration.h"
#include "db/connection.h"
#include "db/database_file.h"
#include "work/work_runtime_link.h"

namespace kestrane::app::testing {

// The password the seeded administrator account "admin" is created with.
inline constexpr std::string_view kSeededAdminPassword = "correct horse battery staple";

class DispatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of the test's own. A parameterised test's name holds a slash; the directory is one level all the
    // same.
    std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test_name.begin(), test_name.end(), '/', '_');
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kestrane-commands-" + test_name.substr(0, 160) + "-XXXXXX"))
            .string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    directory_ = pattern;
    db::SeedOptions seed{std::string(kAdminPassword),
                         [](std::string_view p) { return auth::hash_password_or_text(p); }};
    auto connection = db::open_database(directory_, seed);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    state_ = AppState::create(std::move(*connection), directory_ / "kestrane.sqlite3");
    state_->receivers.work_runtime = work::make_work_runtime_link(state_->work);
    dispatcher_ = std::make_unique<Dispatcher>(commands::build_command_registry({clock_}), close_confirmation_);
    dispatcher_->install_state(state_);
  }

  void TearDown() override {
    dispatcher_.reset();
    state_.reset();
    std::filesystem::remove_all(directory_);
  }

  // Dispatches one call from the main window and waits for its answer (generously: a sanitizer build on a loaded
  // machine takes many times longer than a normal build for the largest inputs).
  CommandResult call(std::string name, base::Json args) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    const bool handled = dispatcher_->dispatch_command(
        {"main", std::move(name), std::move(args), [&](CommandResult r) { answer.set_value(std::move(r)); }, {}});
    EXPECT_TRUE(handled);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return future.get();
  }

  // Signs in and returns the session token, or an empty text (with a failure) when the login was refused.
  std::string login(std::string_view username, std::string_view password) {
    auto result = call("login_user", {{"input", {{"username", username}, {"password", password}}}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? result->at("session_token").get<std::string>() : std::string();
  }

  // Saves a new user through `admin_token`'s session with `permission` ("[A]" to "[C]") and `overrides` (capability
  // name to granted), signs it in and returns its session token.
  std::string sign_in_new_user(const std::string& admin_token, std::string_view username, std::string_view permission,
                               base::Json overrides) {
    auto saved = call("save_user", {{"sessionToken", admin_token},
                                    {"input",
                                     {{"id", nullptr},
                                      {"username", username},
                                      {"display_name", username},
                                      {"permission", permission},
                                      {"password", "pw-secret"}}},
                                    {"capabilityOverrides", std::move(overrides)}});
    EXPECT_TRUE(saved.has_value()) << saved.error().dump();
    return login(username, "pw-secret");
  }

  // Runs `sql` on the state's connection; a failure fails the test.
  void exec(const std::string& sql) {
    auto database = state_->lock_database();
    ASSERT_TRUE(database) << database.error();
    auto done = (*database)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // The integer `sql` selects (-1, with a failure, when it cannot be read).
  std::int64_t count(const std::string& sql) {
    auto database = state_->lock_database();
    if (!database) {
      ADD_FAILURE() << database.error();
      return -1;
    }
    auto value = db::query_int64(**database, sql);
    EXPECT_TRUE(value) << sql << ": " << value.error().message;
    return value.value_or(-1);
  }

  // The whole users table as text (see users_table_dump).
  std::string users_dump() {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    return auth::testing::users_table_dump(**database);
  }

  static constexpr std::string_view kAdminPassword = kSeededAdminPassword;
  std::filesystem::path directory_;
  std::shared_ptr<auth::testing::ManualClock> clock_ = std::make_shared<auth::testing::ManualClock>();
  std::shared_ptr<AppState> state_;
  CloseConfirmation close_confirmation_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kestrane::app::testing
