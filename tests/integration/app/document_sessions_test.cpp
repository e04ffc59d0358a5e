// Sign-ins made through page documents of the real shell core, fed through the real dispatcher and command bodies
// against a real database file: closing a page ends the sessions it signed in, as a sign-out does.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/auth_errors.h"
#include "commands/auth.h"
#include "commands/registration.h"
#include "db/database_file.h"
#include "shell/shell_core.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using base::Json;

// Checks that a login belongs to the page document it was made from. A call enters ShellCore with
// a document id, is turned into a CommandCall carrying the invocation as its shell context, and is
// answered through a promise the test waits on. The login command and the document-closed hook
// share one DocumentSessions object, which is how closing a page finds the tokens to end. The
// tests then look at the session map, the work state and the answers given to old tokens.
constexpr std::string_view kOrigin = "test://app";
// Used both to seed the administrator and to sign in, so the two always match.
constexpr std::string_view kAdminPassword = "correct horse battery staple";

// Stands in for a page's receiving end: it drops each message and reports it as delivered, as
// these tests look only at command replies.
class NullSink final : public shell::PageSink {
 public:
  bool post(std::string) override { return true; }
};

class DocumentSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // database.
    directory_ =
        std::filesystem::temp_directory_path() / ("kestrane-document-sessions-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run could otherwise supply an old
    // database in place of a freshly seeded one.
    std::filesystem::remove_all(directory_);
    db::SeedOptions seed{std::string(kAdminPassword),
                         [](std::string_view p) { return auth::hash_password_or_text(p); }};
    auto connection = db::open_database(directory_, seed);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    state_ = app::AppState::create(std::move(*connection), directory_ / "kestrane.sqlite3");

    commands::CommandEnvironment environment;
    // Must be the same object the closed hook below uses. With a separate one, the hook would find
    // no tokens to end.
    environment.document_sessions = sessions_;
    dispatcher_ = std::make_unique<app::Dispatcher>(commands::build_command_registry(environment), close_confirmation_);
    dispatcher_->install_state(state_);

    // The program's wiring: admitted calls go to the dispatcher with the invocation as their shell context, and a
    // closed page ends the sessions it signed in.
    core_ = std::make_unique<shell::ShellCore>(shell::build_app_context(), [this](shell::Invocation invocation) {
      // The fields are copied before the invocation is moved into shell_context on the next line.
      // Moving first would leave the name, arguments and reply empty.
      app::CommandCall call{invocation.window_label, invocation.name, invocation.args, invocation.reply, {}};
      call.shell_context = std::move(invocation);
      ASSERT_TRUE(dispatcher_->dispatch_command(std::move(call)));
    });
    core_->add_local_origin(std::string(kOrigin));
    // The hook dereferences state_ and sessions_, so both must outlive core_.
    core_->add_document_closed_hook(
        [this](shell::DocumentId document) { commands::end_document_sessions(*state_, *sessions_, document); });
  }

  void TearDown() override {
    // The core goes first because its callbacks use the dispatcher and the state. The folder is
    // removed last, once the fixture has let go of the database.
    core_.reset();
    dispatcher_.reset();
    state_.reset();
    std::filesystem::remove_all(directory_);
  }

  // Every page has the same window label and origin, so only the returned id tells two pages
  // apart.
  shell::DocumentId open_page() {
    return core_->open_document("main", std::string(kOrigin), std::make_shared<NullSink>());
  }

  // Sends a command as the given document and blocks for the reply. The reply callback refers to
  // the local promise, so this function must not return before the answer is set.
  shell::CallResult call(shell::DocumentId document, std::string name, Json args) {
    std::promise<shell::CallResult> answer;
    auto future = answer.get_future();
    core_->invoke(shell::Caller{"main", std::string(kOrigin), document}, std::move(name), std::move(args),
                  [&](shell::CallResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  // Returns an empty string, with a recorded failure, when the login is refused.
  std::string login(shell::DocumentId document) {
    auto result = call(document, "login_user", {{"input", {{"username", "admin"}, {"password", kAdminPassword}}}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? result->at("session_token").get<std::string>() : std::string();
  }

  // The answer of a command that needs a session, as the page would send it from `document`.
  std::string list_users_code(shell::DocumentId document, const std::string& token) {
    auto result = call(document, "list_users", {{"sessionToken", token}});
    // An error object without a code yields its whole text, so a mismatch shows what came back.
    return result.has_value() ? "ok" : result.error().value("code", result.error().dump());
  }

  // Counts the sessions of all pages together, not those of one document.
  std::size_t session_count() { return (*state_->login_sessions.map().lock())->size(); }

  std::filesystem::path directory_;
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<commands::DocumentSessions> sessions_ = std::make_shared<commands::DocumentSessions>();
  app::CloseConfirmation close_confirmation_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::unique_ptr<shell::ShellCore> core_;
};

TEST_F(DocumentSessionsTest, ClosingAPageEndsItsSessionAndReleasesItsWorkWhileAnotherPageKeepsItsOwn) {
  const shell::DocumentId page_a = open_page();
  const shell::DocumentId page_b = open_page();
  const std::string token_a = login(page_a);
  const std::string token_b = login(page_b);
  // Both pages sign in as the same user, so the rest of the test relies on each login getting its
  // own token.
  ASSERT_NE(token_a, token_b);

  // Page A's session runs work with the automatic session armed and collects an inspection; page B collects too.
  **state_->work.rf_work_context.lock() = work::RfWorkContext{.owner_session_token = token_a, .context_id = 21};
  {
    auto& automatic = **state_->work.static_torque_automatic_session.lock();
    automatic.active = true;
    // The same context id and owner as the work context above, so ending token_a has to clear
    // both.
    automatic.bound_context_id = 21;
    automatic.owner_token = token_a;
  }
  (*state_->capability_inspection_collection.lock())->emplace(token_a, "round of page A");
  (*state_->capability_inspection_collection.lock())->emplace(token_b, "round of page B");

  core_->close_document(page_a);  // the page reloads: its new document starts signed out
  const shell::DocumentId reloaded = open_page();

  // The session itself is gone: the old token is refused even when a newly opened page presents
  // it.
  EXPECT_EQ(list_users_code(reloaded, token_a), "session_required");
  EXPECT_FALSE(state_->work.rf_work_context.lock().value()->has_value());
  const auto& automatic = **state_->work.static_torque_automatic_session.lock();
  EXPECT_FALSE(automatic.active);
  EXPECT_FALSE(automatic.owner_token.has_value());
  EXPECT_EQ((*state_->capability_inspection_collection.lock())->count(token_a), 0u);

  // Page B has the same user but another token, so cleanup must go by token and not by user.
  EXPECT_EQ(list_users_code(page_b, token_b), "ok");
  EXPECT_EQ((*state_->capability_inspection_collection.lock())->count(token_b), 1u);
  // Two logins less the one that page A's closing ended leaves page B's session.
  EXPECT_EQ(session_count(), 1u);

  core_->close_document(page_b);
  EXPECT_EQ(session_count(), 0u);
  core_->close_document(reloaded);
}

TEST_F(DocumentSessionsTest, SignOutThenCloseAndSeveralSignInsOfOnePage) {
  const shell::DocumentId page = open_page();
  const std::string first = login(page);
  EXPECT_EQ(call(page, "logout_user", {{"sessionToken", " " + first + "\n"}}).value(), Json(nullptr));
  const std::string second = login(page);
  const std::string third = login(page);
  // Three logins less one sign-out. Closing the page must then end both remaining sessions, not
  // just the latest.
  EXPECT_EQ(session_count(), 2u);

  core_->close_document(page);
  EXPECT_EQ(session_count(), 0u);
  const shell::DocumentId next = open_page();
  for (const std::string& token : {first, second, third}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(list_users_code(next, token), "session_required");
  }
  core_->close_document(page);  // closing again reaches no hook and ends nothing
  EXPECT_EQ(sessions_->take(page).size(), 0u);

  // A sign-out from another page forgets the token too, so the page that signed it in has nothing left to end.
  const std::string fourth = login(next);
  const shell::DocumentId other = open_page();
  EXPECT_EQ(call(other, "logout_user", {{"sessionToken", fourth}}).value(), Json(nullptr));
  // An empty result shows that the sign-out removed the token from the record of page `next`,
  // although it was sent from `other`.
  EXPECT_TRUE(sessions_->take(next).empty());
}

TEST_F(DocumentSessionsTest, ASignInFromAPageThatIsGoneLeavesNoSession) {
  const shell::DocumentId closed = open_page();
  core_->close_document(closed);
  struct Case {
    const char* what;
    shell::DocumentId document;
  };
  // One id whose page has closed, zero, and one far beyond the only id opened here.
  const Case cases[] = {{"closed page", closed}, {"no page", 0}, {"unknown page", closed + 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The credentials are correct, so only the missing page can cause the refusal.
    auto result = call(c.document, "login_user", {{"input", {{"username", "admin"}, {"password", kAdminPassword}}}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().at("code"), "authentication_unavailable") << result.error().dump();
    // A session left behind here would have no page whose closing could end it.
    EXPECT_EQ(session_count(), 0u);
  }
  // Wrong credentials stay what they are.
  auto wrong = call(0, "login_user", {{"input", {{"username", "admin"}, {"password", "wrong"}}}});
  // Even without a page, a wrong password is reported as such and not as
  // authentication_unavailable.
  EXPECT_EQ(wrong.error().at("code"), "invalid_credentials");
}

TEST_F(DocumentSessionsTest, ASignInWithoutAShellCallBelongsToNoPage) {
  std::promise<app::CommandResult> answer;
  auto future = answer.get_future();
  // Goes straight to the dispatcher with an empty shell context, bypassing ShellCore, so no
  // document is attached to the login.
  ASSERT_TRUE(dispatcher_->dispatch_command({"main",
                                             "login_user",
                                             {{"input", {{"username", "admin"}, {"password", kAdminPassword}}}},
                                             [&](app::CommandResult r) { answer.set_value(std::move(r)); },
                                             {}}));
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  const auto result = future.get();
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  const shell::DocumentId page = open_page();
  core_->close_document(page);
  // The session survives because closing a page ends only the sessions recorded for that page.
  EXPECT_EQ(session_count(), 1u);
}

}  // namespace
}  // namespace kestrane
