// The two stream commands as pages call them: through a real shell core (documents, channels, the document-closed
// hook wired as the program wires it) into the real dispatcher and command bodies over a real database file, with a
// monotonic clock the test moves. Covers the subscriber limit and the ids, stops, foreign tokens, channels closed
// before the first status, the initial status, the status pushed on a receiver change and closed pages.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../auth/auth_fixture.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/auth_errors.h"
#include "commands/auth.h"
#include "commands/registration.h"
#include "db/database_file.h"
#include "realtime/realtime_pages.h"
#include "realtime/subscriber_registry.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_entry.h"
#include "receivers/session_threads.h"
#include "serial/rf_serial_port.h"
#include "serial/scripted_transport.h"
#include "shell/shell_core.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using base::Json;
using realtime::testing::RecordingPage;

// Runs the stream commands end to end: a test opens pages, signs in with login_user, and sends
// each call through ShellCore::invoke to the dispatcher, whose reply comes back through a promise.
// Statuses travel the other way, into the sink of the subscribed page, where take() hands them out
// and clears them. Database, clock, sessions and core are new for each test, but the subscriber
// registry is shared by the whole process. Counts are therefore right only because TearDown
// empties it, and ids are compared with each other instead of with fixed numbers.
constexpr std::string_view kOrigin = "test://app";
constexpr std::string_view kAdminPassword = "correct horse battery staple";

// Pairs the document id that calls are made under with the sink that records what this document is
// sent.
struct Page {
  shell::DocumentId document = 0;
  std::shared_ptr<RecordingPage> sink;
};

class RealtimeCommands : public ::testing::Test {
 protected:
  // Builds from the bottom up: database, state, dispatcher, then the core, whose callbacks use the
  // earlier ones through `this`. If the database fails to open, the ASSERT leaves state_ null, and
  // TearDown has to cope with that.
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side out of each other's
    // database.
    directory_ =
        std::filesystem::temp_directory_path() / ("kestrane-realtime-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a directory left by an aborted run is cleared before
    // the database is created.
    std::filesystem::remove_all(directory_);
    // login() sends this same constant, so the seeded hash and the password typed later cannot
    // drift apart.
    db::SeedOptions seed{std::string(kAdminPassword),
                         [](std::string_view p) { return auth::hash_password_or_text(p); }};
    auto connection = db::open_database(directory_, seed);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    state_ = app::AppState::create(std::move(*connection), directory_ / "kestrane.sqlite3");
    // Links receiver status changes to the subscriber registry, the path that
    // emit_rf_connection_status is tested on below.
    state_->receivers.realtime_status_subscribers = realtime::registry_status_subscribers();

    commands::CommandEnvironment environment;
    // The clock and the session table are shared with the commands: advancing clock_ ages their
    // sessions, and the document-closed hook works on the same sessions_ they were given.
    environment.clock = clock_;
    environment.document_sessions = sessions_;
    dispatcher_ = std::make_unique<app::Dispatcher>(commands::build_command_registry(environment), close_confirmation_);
    dispatcher_->install_state(state_);
    core_ = std::make_unique<shell::ShellCore>(shell::build_app_context(), [this](shell::Invocation invocation) {
      // The braces copy the label, name, arguments and reply first, because the next statement
      // moves the whole invocation into shell_context.
      app::CommandCall call{invocation.window_label, invocation.name, invocation.args, invocation.reply, {}};
      call.shell_context = std::move(invocation);
      ASSERT_TRUE(dispatcher_->dispatch_command(std::move(call)));
    });
    core_->add_local_origin(std::string(kOrigin));
    // Closing a document ends its sessions first and then gives back its own subscriptions, which
    // may have been started with another document's token.
    core_->add_document_closed_hook([this](shell::DocumentId document) {
      commands::end_document_sessions(*state_, *sessions_, document);
      realtime::release_document_subscribers(document);
    });
  }

  void TearDown() override {
    // The registry is the process's own: what a test left behind would count against the next one.
    std::vector<std::uint64_t> left;
    for (const auto& subscriber : realtime::snapshot_realtime_subscribers()) left.push_back(subscriber.id);
    realtime::remove_realtime_subscribers(left);
    // The core goes first because its callbacks reach into dispatcher_ and state_. The directory
    // is deleted last, once the state created from the database connection has been let go.
    core_.reset();
    dispatcher_.reset();
    if (state_) {
      EXPECT_TRUE(receivers::shutdown_rf_sessions(state_->receivers).has_value());
    }
    state_.reset();
    std::filesystem::remove_all(directory_);
  }

  // All pages share the window label "main" and one origin, so only the document id tells them
  // apart.
  Page open_page() {
    auto sink = std::make_shared<RecordingPage>();
    return {core_->open_document("main", std::string(kOrigin), sink), sink};
  }

  // Turns the callback reply into a return value. A wait beyond 30 seconds only records a failure;
  // get() then goes on waiting, so `answer`, captured by reference, stays alive until the reply
  // has been set.
  shell::CallResult call(const Page& page, std::string name, Json args) {
    std::promise<shell::CallResult> answer;
    auto future = answer.get_future();
    core_->invoke(shell::Caller{"main", std::string(kOrigin), page.document}, std::move(name), std::move(args),
                  [&](shell::CallResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  // Returns an empty token on failure instead of stopping, since a gtest ASSERT cannot be used in
  // a function that returns a value.
  std::string login(const Page& page) {
    auto result = call(page, "login_user", {{"input", {{"username", "admin"}, {"password", kAdminPassword}}}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? result->at("session_token").get<std::string>() : std::string();
  }

  // The answer's id, or its error code (or the whole plain-text error).
  static std::string outcome(const shell::CallResult& result) {
    // An id of 7 becomes "7" and a successful stop "null". A plain-text error keeps its JSON
    // quotes, which is why the argument checks below expect a leading quote.
    if (!result) return result.error().is_object() ? result.error().value("code", "?") : result.error().dump();
    return result->dump();
  }

  // Entries in `extra` replace the defaults of the same name, so a test can also send a broken
  // onEvent.
  shell::CallResult start(const Page& page, const std::string& token, Json extra = Json::object()) {
    Json args{{"sessionToken", token}, {"onEvent", "__CHANNEL__:1"}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return call(page, "start_realtime_stream", std::move(args));
  }
  shell::CallResult stop(const Page& page, const std::string& token, std::uint64_t id) {
    return call(page, "stop_realtime_stream", {{"sessionToken", token}, {"subscriberId", id}});
  }

  // Registers `name` over a scripted transport as the open-port command does.
  void register_port(const std::string& name) {
    // Adds the open port and nothing else: the connected flag and active_port stay as they were,
    // and a test sets them itself.
    auto script = std::make_shared<serial::testing::Script>("Script");
    auto opened = serial::open_rf_serial_port(std::make_unique<serial::testing::ScriptedTransport>(script));
    ASSERT_TRUE(opened.has_value());
    auto registry = state_->receivers.serial_connection.lock().value();
    registry->entries.emplace(name, std::make_shared<receivers::RfReceiverEntry>(std::move(opened->second), name,
                                                                                 std::move(opened->first), 1, 115200));
  }

  // Counts the subscribers of the whole process, not those of one page or token.
  std::size_t subscriber_count() { return realtime::snapshot_realtime_subscribers().size(); }

  std::filesystem::path directory_;
  std::shared_ptr<auth::testing::ManualClock> clock_ = std::make_shared<auth::testing::ManualClock>();
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<commands::DocumentSessions> sessions_ = std::make_shared<commands::DocumentSessions>();
  app::CloseConfirmation close_confirmation_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::unique_ptr<shell::ShellCore> core_;
};

TEST_F(RealtimeCommands, TheSixtyFifthSubscriptionFailsWithoutDrawingAnId) {
  const Page signed_in = open_page();
  const std::string token = login(signed_in);
  std::vector<Page> pages;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 64; ++i) {
    pages.push_back(open_page());
    auto id = start(pages.back(), token);
    ASSERT_TRUE(id.has_value()) << i << " " << id.error().dump();
    ids.push_back(id->get<std::uint64_t>());
  }
  // Only the step between ids is checked, because earlier tests in the same process may already
  // have drawn some.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  const Page extra = open_page();
  const auto refused = start(extra, token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Json::parse(R"({"code":"realtime_unavailable","message":"即時資料服務暫時無法使用。",)"
                                         R"("retryable":true})"));
  // A refused page must not see an initial status either.
  EXPECT_TRUE(extra.sink->take().empty());

  // Frees one slot and shows that ids are not reused: if the 64 ids were 1 to 64, stopping 11 lets
  // the next start in, and it gets 65. A refused start that had drawn an id would make this 66.
  EXPECT_EQ(outcome(stop(pages[10], token, ids[10])), "null");
  EXPECT_EQ(outcome(start(extra, token)), std::to_string(ids.back() + 1));
}

TEST_F(RealtimeCommands, StopsTwiceWithAForeignTokenAndWithAnExpiredSession) {
  const Page page = open_page();
  const std::string token = login(page);
  const Page other_page = open_page();
  const std::string other = login(other_page);

  const auto id = start(page, token, {{"torqueSource", "Static"}, {"frameIntervalMs", 33}});
  ASSERT_TRUE(id.has_value()) << id.error().dump();
  // The source follows the options of the latest subscriber. The spellings "Static" here and
  // "torque_angle" below are both accepted.
  EXPECT_EQ(realtime::latest_realtime_subscriber_source(), realtime::TorqueSource::Static);
  EXPECT_EQ(outcome(stop(other_page, other, id->get<std::uint64_t>())), "realtime_subscriber_forbidden");
  EXPECT_EQ(subscriber_count(), 1u);  // the entry stays
  EXPECT_EQ(outcome(stop(page, token, id->get<std::uint64_t>())), "null");
  // An id that is already gone gives the same code as someone else's id, so the caller cannot tell
  // the two apart.
  EXPECT_EQ(outcome(stop(page, token, id->get<std::uint64_t>())), "realtime_subscriber_forbidden");
  EXPECT_EQ(realtime::latest_realtime_subscriber_source(), std::nullopt);

  const auto second = start(page, token, {{"torqueSource", "torque_angle"}});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(realtime::latest_realtime_subscriber_source(), realtime::TorqueSource::TorqueAngle);
  // Goes past the session's lifetime without waiting; the subscription itself is still registered
  // at this point.
  clock_->advance(25h);
  // The first stop answers without looking at the session; the second one finds the session expired.
  EXPECT_EQ(outcome(stop(page, token, second->get<std::uint64_t>())), "null");
  EXPECT_EQ(outcome(stop(page, token, second->get<std::uint64_t>())), "session_expired");
  EXPECT_EQ(outcome(start(page, token)), "session_required");  // the expired session was ended by that check
}

TEST_F(RealtimeCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  const Page page = open_page();
  const std::string token = login(page);
  // A value that is too large is refused by name, not clamped to something usable.
  EXPECT_TRUE(outcome(start(page, token, {{"frameIntervalMs", 70000}}))
                  .starts_with("\"invalid args `frameIntervalMs` for command `start_realtime_stream`"));
  // The null interval is not what gets refused; the error has to name onEvent.
  EXPECT_TRUE(outcome(start(page, token, {{"frameIntervalMs", nullptr}, {"onEvent", 5}}))
                  .starts_with("\"invalid args `onEvent` for command `start_realtime_stream`"));
  EXPECT_TRUE(outcome(call(page, "stop_realtime_stream", {{"sessionToken", token}}))
                  .starts_with("\"invalid args `subscriberId` for command `stop_realtime_stream`"));
  EXPECT_EQ(subscriber_count(), 0u);
}

TEST_F(RealtimeCommands, AChannelClosedBeforeTheInitialStatusLeavesNoEntry) {
  const Page signed_in = open_page();
  const std::string token = login(signed_in);
  const Page page = open_page();
  // Set before the start, so that the very first status cannot be delivered.
  page.sink->refuse = true;
  const auto refused = start(page, token);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Json::parse(R"({"code":"realtime_channel_closed",)"
                                         R"("message":"即時資料通道已關閉，請重新開啟工作畫面。","retryable":true})"));
  // An entry left here would hold one of the 64 slots for a page that can no longer be reached.
  EXPECT_EQ(subscriber_count(), 0u);
}

TEST_F(RealtimeCommands, TheInitialStatusFollowsTheReceiverThatIsConnectedAndOpen) {
  const Page page = open_page();
  const std::string token = login(page);
  const Json idle = Json::parse(R"({"kind":"Status","payload":{"status":"Idle"}})");

  ASSERT_TRUE(start(page, token).has_value());
  EXPECT_EQ(page.sink->take(), std::vector<nlohmann::json>{idle});

  // Three things must agree before a page is told "Connected": the flag, active_port, and an open
  // port registered under that name.
  register_port("COM5");
  **state_->receivers.rf_connection_state.lock() = true;
  (*state_->receivers.serial_connection.lock())->active_port = "COM5";
  const Page connected = open_page();
  ASSERT_TRUE(start(connected, token).has_value());
  EXPECT_EQ(connected.sink->take(),
            (std::vector<nlohmann::json>{
                Json::parse(R"({"kind":"Status","payload":{"status":"Connected","message":{"port":"COM5"}}})"),
                Json::parse(R"({"kind":"Status","payload":{"status":"Streaming","message":{"port":"COM5"}}})")}));

  (*state_->receivers.serial_connection.lock())->active_port = "COM9";  // not among the open ports
  // The flag is still true and COM5 is still open, but the active name matches no entry, so the
  // page is told "Idle".
  const Page stale = open_page();
  ASSERT_TRUE(start(stale, token).has_value());
  EXPECT_EQ(stale.sink->take(), std::vector<nlohmann::json>{idle});
}

TEST_F(RealtimeCommands, ReceiverChangesReachEverySubscriberAndADeadOneIsRemoved) {
  const Page page = open_page();
  const std::string token = login(page);
  const Page dead = open_page();
  ASSERT_TRUE(start(page, token).has_value());
  ASSERT_TRUE(start(dead, token).has_value());
  // Drops the initial status, so that the next take() holds only what the receiver change pushed.
  page.sink->take();
  // Refuses only after its start has succeeded, so the push meets a registered subscriber whose
  // page is gone.
  dead.sink->refuse = true;

  // No error text is passed, yet the page receives "RF receiver disconnected", so the payload
  // fills in a default.
  receivers::emit_rf_connection_status(state_->receivers, {"disconnected", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(page.sink->take(),
            std::vector<nlohmann::json>{Json::parse(R"({"kind":"Status","payload":{"status":"Disconnected",)"
                                                    R"("message":{"error":"RF receiver disconnected"}}})")});
  // The failed delivery removed the dead entry, while the other page was still served.
  EXPECT_EQ(subscriber_count(), 1u);

  receivers::emit_rf_connection_status(state_->receivers, receivers::connected_status("COM7", 115200));
  EXPECT_EQ(page.sink->take().size(), 2u);
}

TEST_F(RealtimeCommands, ClosedPagesGiveTheirSlotsBackAtOnceAndASignOutReleasesTheRest) {
  // This page stays open throughout, since the closed hook ends the sessions of the document it is
  // given and every start below uses this token.
  const Page signed_in = open_page();
  const std::string token = login(signed_in);
  // 70 is more than the limit of 64: if closing a page kept its slot, the 65th start would fail.
  for (int i = 0; i < 70; ++i) {
    const Page page = open_page();
    ASSERT_TRUE(start(page, token).has_value()) << i;
    core_->close_document(page.document);
    ASSERT_EQ(subscriber_count(), 0u);
  }
  // The returned Page is dropped at once, but its document is not closed, so all 64 subscriptions
  // stay.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(start(open_page(), token).has_value()) << i;
  EXPECT_EQ(subscriber_count(), 64u);
  // One sign-out releases the subscriptions started with its token, although they belong to 64
  // other documents.
  ASSERT_TRUE(call(signed_in, "logout_user", {{"sessionToken", token}}).has_value());
  EXPECT_EQ(subscriber_count(), 0u);
}

}  // namespace
}  // namespace kestrane
