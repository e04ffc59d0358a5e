// The Open Protocol settings save through the real dispatcher over a real migrated database, with a service in place
// of the server that records what the save asks of it: the save releases the database before it asks, so a start
// loads the settings just stored; a save whose previous settings cannot be loaded or whose input breaks a rule asks
// the server nothing and writes nothing; and the program's own service (no server in this
// build) makes every wanted save answer the start's refusal beside the stored settings.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../app/dispatcher_fixture.h"
#include "open_protocol/services.h"
#include "settings/open_protocol_settings.h"
#include "support/poison_lock.h"

namespace kestrane {
namespace {

using base::Json;

constexpr char kSettingsUnavailable[] =
    R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})";

// Records each operation; a start (as the real one does) loads the stored settings, on a thread of its own so that
// a database lock the save still held would show as a busy lock rather than a deadlock.
class RecordingService final : public open_protocol::OpenProtocolService {
 public:
  explicit RecordingService(app::AppState& state) : state_(state) {}

  std::expected<open_protocol::OpenProtocolServerStatus, open_protocol::OpenProtocolServiceError> status() override {
    record("status");
    return open_protocol::OpenProtocolServerStatus{.running = running};
  }
  std::expected<void, open_protocol::OpenProtocolServiceError> stop() override {
    record("stop");
    running = false;
    return {};
  }
  std::expected<void, open_protocol::OpenProtocolServiceError> start() override {
    record("start");
    std::jthread([this] {
      auto held = state_.database.try_take();
      std::string seen;
      if (!held) {
        seen = "poisoned";
      } else if (!held->has_value()) {
        seen = "busy";
      } else {
        auto row = settings::open_protocol_settings_from_row(settings::query_communication_settings(***held));
        seen = row ? base::write_answer(base::AnswerTable<settings::OpenProtocolSettings>::table, *row).dump()
                   : row.error().message;
      }
      const std::lock_guard lock(mutex_);
      started_on_.push_back(std::move(seen));
    }).join();
    running = true;
    return {};
  }

  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> started_on() {
    const std::lock_guard lock(mutex_);
    return started_on_;
  }

  std::atomic<bool> running{false};

 private:
  void record(const char* call) {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
  }

  app::AppState& state_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> started_on_;
};

class OpenProtocolSettingsCommand : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    service_ = std::make_shared<RecordingService>(*state_);
  }

  void use_recording_service() { state_->open_protocol_service = service_; }

  app::CommandResult save(Json input) {
    return call("save_open_protocol_settings", Json{{"sessionToken", token_}, {"input", std::move(input)}});
  }

  static Json input(bool enabled, std::string bind_ip, std::int64_t port, std::int64_t max_clients,
                    std::int64_t idle_timeout_secs) {
    return Json{{"enabled", enabled},
                {"bind_ip", std::move(bind_ip)},
                {"port", port},
                {"max_clients", max_clients},
                {"idle_timeout_secs", idle_timeout_secs}};
  }

  static std::string text(const app::CommandResult& result) {
    return result.has_value() ? result->dump() : result.error().dump();
  }

  std::string stored() {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    auto value = db::query_optional_text(
        **database,
        "SELECT open_protocol_enabled || '|' || open_protocol_bind_ip || '|' || open_protocol_port || '|' || "
        "open_protocol_max_clients || '|' || open_protocol_idle_timeout_secs || '|' || updated_at_utc "
        "FROM communication_settings WHERE id = 'default-communication-settings'");
    return value ? value->value_or("<none>") : value.error().message;
  }

  std::string token_;
  std::shared_ptr<RecordingService> service_;
};

TEST_F(OpenProtocolSettingsCommand, TheServerIsAskedOnlyAfterTheDatabaseIsReleasedAndStartsOnWhatWasStored) {
  use_recording_service();
  struct Step {
    const char* what;
    Json input;
    std::vector<std::string> calls;  // since the step before
    const char* settings;
  };
  const Step steps[] = {
      {"wanted while stopped: a start",
       input(true, " 127.0.0.1 ", 4600, 4, 30),
       {"status", "start"},
       R"({"enabled":true,"bind_ip":"127.0.0.1","port":4600,"max_clients":4,"idle_timeout_secs":30})"},
      {"the same again while running: nothing",
       input(true, "127.0.0.1", 4600, 4, 30),
       {"status"},
       R"({"enabled":true,"bind_ip":"127.0.0.1","port":4600,"max_clients":4,"idle_timeout_secs":30})"},
      {"only the idle timeout changed: a restart",
       input(true, "127.0.0.1", 4600, 4, 31),
       {"status", "stop", "start"},
       R"({"enabled":true,"bind_ip":"127.0.0.1","port":4600,"max_clients":4,"idle_timeout_secs":31})"},
      {"not wanted, and moved: a stop",
       input(false, "127.0.0.1", 4601, 4, 31),
       {"status", "stop"},
       R"({"enabled":false,"bind_ip":"127.0.0.1","port":4601,"max_clients":4,"idle_timeout_secs":31})"},
      {"not wanted while stopped: nothing",
       input(false, "127.0.0.1", 4602, 4, 31),
       {"status"},
       R"({"enabled":false,"bind_ip":"127.0.0.1","port":4602,"max_clients":4,"idle_timeout_secs":31})"},
  };
  std::size_t seen_calls = 0;
  std::vector<std::string> starts;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto result = save(step.input);
    EXPECT_EQ(text(result), std::string(R"({"settings":)") + step.settings + R"(,"open_protocol_apply_error":null})");
    const auto calls = service_->calls();
    ASSERT_GE(calls.size(), seen_calls);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(seen_calls), calls.end()),
              step.calls);
    seen_calls = calls.size();
    if (step.calls.back() == "start") starts.emplace_back(step.settings);
  }
  // Each start found the database free and the settings of its own save stored.
  EXPECT_EQ(service_->started_on(), starts);
}

TEST_F(OpenProtocolSettingsCommand, ASaveThatFailsBeforeTheUpdateAsksTheServerNothing) {
  use_recording_service();
  const std::string before = stored();
  EXPECT_EQ(text(save(input(true, "localhost", 4545, 8, 15))),
            R"({"code":"system_settings_invalid","message":"Open Protocol 綁定 IP 必須是有效的 IPv4 位址。",)"
            R"("retryable":false})");
  EXPECT_EQ(stored(), before);

  // The previous settings cannot be loaded: the body ends before it checks anything.
  exec("UPDATE communication_settings SET open_protocol_port = 'x'");
  EXPECT_EQ(text(save(input(true, "0.0.0.0", 4545, 8, 15))), kSettingsUnavailable);
  EXPECT_EQ(text(save(input(true, "localhost", 4545, 8, 15))), kSettingsUnavailable)
      << "loaded before any rule is checked";
  exec("UPDATE communication_settings SET open_protocol_port = 4545");

  exec("DELETE FROM communication_settings");
  EXPECT_EQ(text(save(input(true, "0.0.0.0", 4545, 8, 15))), kSettingsUnavailable);
  EXPECT_EQ(count("SELECT COUNT(*) FROM communication_settings"), 0) << "a failed save never re-creates the row";
  EXPECT_EQ(text(call("get_open_protocol_settings", Json{{"sessionToken", token_}})), kSettingsUnavailable);
  EXPECT_TRUE(service_->calls().empty());
}

TEST_F(OpenProtocolSettingsCommand, TheLoadSaysWhyItFailedAndReleasesTheLock) {
  exec("DELETE FROM communication_settings");
  auto missing = settings::load_open_protocol_settings(state_->database);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<db::Error>(missing.error()));
  EXPECT_EQ(settings::load_failure_text(missing.error()), "Query returned no rows");
  EXPECT_TRUE(state_->lock_database()) << "released on the failed way too";

  // (The commands never get this far with a poisoned database: their session check reads it first.)
  testing::poison(state_->database);
  auto poisoned = settings::load_open_protocol_settings(state_->database);
  ASSERT_FALSE(poisoned);
  EXPECT_TRUE(std::holds_alternative<base::PoisonedLock>(poisoned.error()));
  EXPECT_EQ(settings::load_failure_text(poisoned.error()), "SQLite connection lock was poisoned");
}

TEST_F(OpenProtocolSettingsCommand, TheProgramsServerAppliesAWantedSaveAndItsBindFailureIsTheApplyError) {
  // The program's own service, as the state is built. A port held by the test: the save is stored, the start's bind
  // refusal is the apply error, and nothing runs.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  const auto answer = text(save(input(true, "127.0.0.1", taken.local_endpoint().port(), 8, 15)));
  EXPECT_EQ(answer.substr(0, answer.find(R"(,"open_protocol_apply_error")")),
            R"({"settings":{"enabled":true,"bind_ip":"127.0.0.1","port":)" + port +
                R"(,"max_clients":8,"idle_timeout_secs":15})");
  EXPECT_NE(answer.find(R"("open_protocol_apply_error":"failed to bind Open Protocol listener on 127.0.0.1:)" + port +
                        ": Address already in use\"}"),
            std::string::npos)
      << answer;
  EXPECT_EQ(stored().substr(0, 12), "1|127.0.0.1|");
  auto status = state_->open_protocol_service->status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);

  // Once the port is free, the same stored settings saved again start the server; a disabling save stops it.
  taken.close();
  EXPECT_EQ(text(save(input(true, "127.0.0.1", std::stoi(port), 8, 15))),
            R"({"settings":{"enabled":true,"bind_ip":"127.0.0.1","port":)" + port +
                R"(,"max_clients":8,"idle_timeout_secs":15},"open_protocol_apply_error":null})");
  status = state_->open_protocol_service->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->bind_address, "127.0.0.1:" + port);
  EXPECT_EQ(text(save(input(false, "127.0.0.1", std::stoi(port), 8, 15))),
            R"({"settings":{"enabled":false,"bind_ip":"127.0.0.1","port":)" + port +
                R"(,"max_clients":8,"idle_timeout_secs":15},"open_protocol_apply_error":null})");
  status = state_->open_protocol_service->status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->bind_address, std::nullopt);
  EXPECT_TRUE(service_->calls().empty());
}

}  // namespace
}  // namespace kestrane
