// `sync_now` through the real dispatcher over a real migrated database, against the scripted HTTPS sink: a poisoned
// "Manual sync run" (a holder that failed while it held the lock, which nothing outside the program can bring
// about) ends the command before anything else happens. The same setup without the poison is the control: it makes
// the data key, converts the plain endpoint and delivers the event, so every check of the poisoned case is one that
// a body going on past the lock would break.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../support/poison_lock.h"
#include "../app/dispatcher_fixture.h"
#include "sink_fixture.h"

namespace kestrane {
namespace {

using base::Json;
using sync::testing::Sink;

constexpr char kUnavailable[] =
    R"({"code":"sync_unavailable","message":"資料同步服務暫時無法使用。","retryable":true})";
constexpr char kEventId[] = "6f1c2a9e-4b7d-4e21-9a3c-0d5e8f7a1b2c";

class SyncNowCommand : public app::testing::DispatcherFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the key file beside the database, never a keyring of the caller's
    Sink::get().reset();
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    // A target stored before endpoints were encrypted: its plain JSON configuration, enabled, naming the sink.
    const std::string endpoint =
        Json{{"version", 1}, {"api_url", Sink::get().url()}, {"bearer_token", "poison-case-token"}}.dump();
    exec(
        "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES ('plain', "
        "'planted', 'mysql', '" +
        endpoint + "', 1, '2000-01-01T00:00:00.000Z')");
    exec(std::string("INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, "
                     "target_kind, created_at_utc) VALUES ('") +
         kEventId +
         "', 'torque_test_record', 'b4e0c7d2-1f3a-4c5b-8d6e-7a9b0c1d2e3f', 'create', '{\"torque\":12.5}', "
         "'pending', 'mysql', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  }

  std::string text(const std::string& sql) {
    auto database = state_->lock_database();
    if (!database) return "<lock: " + database.error() + ">";
    auto value = db::query_optional_text(**database, sql);
    if (!value) return "<" + value.error().message + ">";
    return value->value_or("<null>");
  }

  // Every delivery column of every outbox row, as one text.
  std::string outbox() {
    return text(
        "SELECT group_concat(id || '|' || status || '|' || sync_state || '|' || attempt_count || '|' || "
        "claim_generation || '|' || coalesce(last_error, '-') || '|' || coalesce(next_retry_at_utc, '-') || '|' || "
        "coalesce(lease_expires_at_utc, '-') || '|' || coalesce(updated_at_utc, '-'), ';') FROM sync_outbox");
  }

  std::string answer(const std::string& name, Json args) {
    args["sessionToken"] = token_;
    auto result = call(name, std::move(args));
    return result.has_value() ? result->dump() : result.error().dump();
  }

  std::string token_;
};

TEST_P(SyncNowCommand, APoisonedManualSyncRunEndsTheCommandBeforeTheKeyTheConversionAndTheRun) {
  const bool poisoned = GetParam();
  const std::string plain = text("SELECT endpoint FROM sync_targets WHERE id = 'plain'");
  const std::string rows_before = outbox();
  ASSERT_EQ(plain.rfind("{", 0), 0u) << plain;
  if (poisoned) kestrane::testing::poison(state_->manual_sync_run);

  const std::string answered = answer("sync_now", {{"targetKind", "mysql"}});
  const std::filesystem::path key_file = directory_ / "sync-target-data-key";
  const std::string endpoint = text("SELECT endpoint FROM sync_targets WHERE id = 'plain'");
  if (poisoned) {
    EXPECT_EQ(answered, kUnavailable);
    EXPECT_TRUE(Sink::get().requests().empty()) << Sink::get().requests().front().dump();
    EXPECT_EQ(outbox(), rows_before);
    EXPECT_EQ(endpoint, plain) << "converted under a poisoned run lock";
    EXPECT_FALSE(std::filesystem::exists(key_file)) << "a data key made under a poisoned run lock";
    EXPECT_FALSE(std::filesystem::exists(directory_ / "sync-key-store"));
    // The commands that never take the run lock still answer, and a second run is refused the same way.
    EXPECT_EQ(answer("get_sync_status", Json::object()),
              R"({"pending_outbox_count":1,"attention_outbox_count":0,"mysql_sync_planned":true,)"
              R"("mssql_adapter_planned":true})");
    EXPECT_EQ(answer("retry_attention_sync", {{"targetKind", "mysql"}}), "0");
    EXPECT_EQ(answer("sync_now", {{"targetKind", "mssql"}}), kUnavailable);
    // The kind is still checked first.
    EXPECT_EQ(answer("sync_now", {{"targetKind", "MySQL"}}),
              R"({"code":"sync_settings_invalid","message":"不支援的同步目標類型：MySQL。","retryable":false})");
    EXPECT_EQ(outbox(), rows_before);
  } else {
    EXPECT_EQ(answered, R"({"target_kind":"mysql","pushed_count":1,"failed_count":0,"last_error":null})");
    ASSERT_EQ(Sink::get().requests().size(), 1u);
    EXPECT_NE(Sink::get().requests()[0].at("body").get<std::string>().find(kEventId), std::string::npos);
    EXPECT_EQ(text(std::string("SELECT sync_state FROM sync_outbox WHERE id = '") + kEventId + "'"), "synced");
    EXPECT_EQ(endpoint.rfind("enc:v1:", 0), 0u) << endpoint;
    EXPECT_TRUE(std::filesystem::is_regular_file(key_file));
  }
}

INSTANTIATE_TEST_SUITE_P(RunLock, SyncNowCommand, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Poisoned") : std::string("Free");
                         });

}  // namespace
}  // namespace kestrane
