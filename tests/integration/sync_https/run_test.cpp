// The sync run over a real SQLite file against the scripted HTTPS sink: the claim rules, the outcomes written back,
// the counts, the configuration steps, and the bearer token kept out of everything but its header.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid_v4.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/sync_delivery.h"
#include "db/record_store/sync_outbox.h"
#include "db_test_support.h"
#include "measurement_test_support.h"
#include "sink_fixture.h"
#include "sync/sync_run.h"

namespace kestrane::sync {
namespace {

using db::testing::int_of;
using db::testing::text_of;
using testing::header;
using testing::json;
using testing::Sink;

// The last test looks for this exact text in errors, files and request fields, so it must not turn
// up in a payload or a message by chance.
constexpr const char* kRunToken = "secret-token-4b1d9a77c2";

// The bytes follow i * 7 + 3 cut to eight bits: 3, 10, 17 and so on. A fixed key lets save_target
// encrypt an endpoint that run() then decrypts with the same key_.
SyncDataKey test_key() {
  std::array<std::uint8_t, kDataKeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return SyncDataKey(bytes);
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sink::get().reset();
    database_ = std::make_unique<DatabaseLock>("SQLite connection", base::LockClass::SqliteConnection,
                                               db::testing::migrated(dir_.file()));
    save_target("mysql", Sink::get().url(), kRunToken);
  }

  // The guard lives until use returns, so the lock is held for the whole callback. Callbacks work
  // on the connection they are given and do not call exec, count or text, which would ask for the
  // lock again.
  template <class F>
  auto with_db(F use) {
    auto guard = database_->lock();
    EXPECT_TRUE(guard);
    return use(**guard);
  }
  void exec(const std::string& sql) {
    with_db([&](db::Connection& c) {
      auto done = c.exec(sql);
      EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
      return 0;
    });
  }
  std::int64_t count(const std::string& sql) {
    return with_db([&](db::Connection& c) { return int_of(c, sql); });
  }
  std::string text(const std::string& sql) {
    return with_db([&](db::Connection& c) { return text_of(c, sql); });
  }

  // Without an endpoint the helper builds a version 1 configuration from url and token and
  // encrypts it. With one, the text is stored as it is and url and token are ignored, which lets a
  // test store a plain or badly formed endpoint.
  void save_target(const std::string& kind, const std::string& url, const std::string& token, bool enabled = true,
                   std::optional<std::string> endpoint = std::nullopt) {
    if (!endpoint) {
      const json config = {{"version", 1}, {"api_url", url}, {"bearer_token", token}};
      endpoint = encrypt_sync_endpoint(config.dump(), key_).value();
    }
    // Older targets of the kind are switched off first, so at most the new row is enabled and a
    // test can change the target by calling this again. Saving with enabled = false leaves the
    // kind without an active target.
    exec("UPDATE sync_targets SET enabled = 0 WHERE adapter_type = '" + kind + "'");
    exec("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES ('" +
         core::new_uuid_v4().value() + "', 'target', '" + kind + "', '" + *endpoint + "', " + (enabled ? "1" : "0") +
         ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  }

  // Queues one event through the record store's writer and answers its row id.
  std::string queue(const std::string& type, const std::string& entity_id, const std::string& payload,
                    const std::string& operation = "create") {
    // The id is read back by type, entity and operation, so a test has to keep that combination
    // unique to get the row it means. That is why two events of one entity are queued with
    // different operations.
    return with_db([&](db::Connection& c) {
      auto queued = record_store::queue_sync_event(c, type, entity_id, operation, payload, "local-node");
      EXPECT_TRUE(queued) << (queued ? "" : queued.error().message);
      return text_of(c, "SELECT id FROM sync_outbox WHERE entity_type = '" + type + "' AND entity_id = '" + entity_id +
                            "' AND operation = '" + operation + "'");
    });
  }
  // An odd row, written as SQL.
  void insert_row(const std::string& id, const std::string& type, const std::string& entity_id,
                  const std::string& payload, const std::string& state = "pending") {
    // Plain SQL sets the id, type and state freely, as needed for an id that is no UUID or a row
    // already in attention. The values are pasted between quotes, so they must not contain a
    // single quote.
    exec(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, sync_state, "
        "target_kind, created_at_utc) VALUES ('" +
        id + "', '" + type + "', '" + entity_id + "', 'upsert', '" + payload + "', '" + state + "', '" + state +
        "', 'mysql', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  }

  std::expected<SyncRunResult, SyncError> run(const std::string& kind = "mysql") {
    return run_https_sync(*database_, parse_sync_target_kind(kind).value(), key_);
  }
  SyncRunResult run_ok(const std::string& kind = "mysql") {
    auto result = run(kind);
    EXPECT_TRUE(result) << (result ? "" : sync_error_text(result.error()));
    return result.value_or(SyncRunResult{});
  }

  std::string column(const std::string& id, const std::string& name) {
    return text("SELECT CAST(" + name + " AS TEXT) FROM sync_outbox WHERE id = '" + id + "'");
  }
  // The outbox keeps the state in two columns, and each reading here also checks that they agree.
  std::string state(const std::string& id) {
    EXPECT_EQ(column(id, "status"), column(id, "sync_state")) << id;
    return column(id, "sync_state");
  }

  // The event ids of each request the sink saw.
  std::vector<std::vector<std::string>> sent_events() {
    // The outer list follows the requests and the inner ones follow the events in the body, so one
    // comparison covers which rows went together and in what order.
    std::vector<std::vector<std::string>> out;
    for (const json& request : Sink::get().requests()) {
      std::vector<std::string> ids;
      const json body = json::parse(request["body"].get<std::string>());
      for (const json& event : body["events"]) {
        ids.push_back(event["event_id"]);
      }
      out.push_back(std::move(ids));
    }
    return out;
  }

  // Members are destroyed in reverse order, so the connection in database_ is closed before dir_,
  // which gives the path of its file, is destroyed.
  db::testing::TempDir dir_;
  SyncDataKey key_ = test_key();
  std::unique_ptr<DatabaseLock> database_;
};

std::string payload_of(int i) {
  return R"({"seq":)" + std::to_string(i) + R"(,"id":"e-)" + std::to_string(i) +
         R"(","nested":{"b":[1,{"y":2.5,"x":-0.125}],"a":"\u00e9\n\"q\""},"z":null})";
}

TEST_F(RunTest, SendsTheBacklogInBatchesOfAHundredAndMarksItSynced) {
  // Storing a record queues an event by itself. With the 249 from the loop below that makes 250,
  // enough for two full batches and a rest.
  with_db([](db::Connection& c) {
    auto written =
        record_store::insert_torque_test_record(c, record_store::measurement_testing::sample_torque_test(), 1.5);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return 0;
  });
  for (int i = 1; i < 250; ++i) queue("static_torque_record", "entity-" + std::to_string(i), payload_of(i));
  ASSERT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE sync_state = 'pending'"), 250);
  const std::string before = text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");

  const SyncRunResult result = run_ok();
  EXPECT_EQ(result.target_kind, "mysql");
  EXPECT_EQ(result.pushed_count, 250u);
  EXPECT_EQ(result.failed_count, 0u);
  EXPECT_FALSE(result.last_error);

  const std::string command = "/usr/bin/python3 '" KESTRANE_SOURCE_DIR
                              "/tests/integration/sync_https/canonical_body.py' '" +
                              dir_.file().string() + "' '" + Sink::get().records_file().string() + "'";
  // The script prints the batch sizes it found: 250 rows make 100, 100 and 50. The shell adds ok
  // only if the script ended with status 0, so its output and its exit status are both checked.
  EXPECT_EQ(db::testing::run_command(command + " && echo ok"), "[100, 100, 50]\nok\n");
  for (const json& request : Sink::get().requests()) {
    EXPECT_EQ(header(request, "authorization"), std::string("Bearer ") + kRunToken);
  }

  // A success leaves attempt_count at 0, since that column counts failures, and clears the lease.
  // claim_generation went from 0 to 1 because each row was claimed once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE sync_state = 'synced' AND status = 'synced' AND "
                  "attempt_count = 0 AND last_error IS NULL AND next_retry_at_utc IS NULL AND "
                  "lease_expires_at_utc IS NULL AND claim_generation = 1"),
            250);
  // Every row carries the run's one clock reading.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT updated_at_utc) FROM sync_outbox"), 1);
  const std::string stamp = text("SELECT updated_at_utc FROM sync_outbox LIMIT 1");
  // Stamps of this fixed width sort as text in the order of time, so strings can be compared. All
  // three come from SQLite's clock.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"));

  // Nothing left: no request, an empty result.
  Sink::get().reset();
  const SyncRunResult again = run_ok();
  EXPECT_EQ(again.pushed_count, 0u);
  EXPECT_EQ(again.failed_count, 0u);
  EXPECT_FALSE(again.last_error);
  EXPECT_TRUE(Sink::get().requests().empty());
}

TEST_F(RunTest, WritesTheOutcomeOfEveryStatus) {
  struct Case {
    int status;
    json headers;
    std::string state;
    std::string_view text;
    std::string delay;  // the SQLite modifier of the next attempt time; empty: none
  };
  const json none = json::array();
  // Statuses that a retry cannot cure put both rows in attention without a next attempt time; the
  // others send them back to pending. The wait is the Retry-After in seconds, cut to 3600, so 7200
  // and 172800 both give one hour. Without a usable value, as with a date, it is 1 ms.
  const std::vector<Case> cases = {
      {400, none, "attention", kBatchRefusedText, ""},
      {422, none, "attention", kBatchRefusedText, ""},
      {401, none, "attention", kTokenRefusedText, ""},
      {403, none, "attention", kTargetForbiddenText, ""},
      {201, none, "attention", kUnexpectedStatusText, ""},
      {204, none, "attention", kUnexpectedStatusText, ""},
      {501, none, "attention", kUnexpectedStatusText, ""},
      {408, none, "pending", kUnavailableText, "+0.001 seconds"},
      {429, none, "pending", kUnavailableText, "+0.001 seconds"},
      {500, none, "pending", kUnavailableText, "+0.001 seconds"},
      {502, none, "pending", kUnavailableText, "+0.001 seconds"},
      {504, none, "pending", kUnavailableText, "+0.001 seconds"},
      {503, {{"Retry-After", "120"}}, "pending", kUnavailableText, "+120 seconds"},
      {503, {{"Retry-After", "7200"}}, "pending", kUnavailableText, "+3600 seconds"},
      {503, {{"Retry-After", "172800"}}, "pending", kUnavailableText, "+3600 seconds"},
      {503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "pending", kUnavailableText, "+0.001 seconds"},
  };
  int n = 0;
  for (const Case& c : cases) {
    exec("DELETE FROM sync_outbox");
    const std::string a = queue("batch_category", "cat-a-" + std::to_string(n), R"({"id":"a"})", "upsert");
    const std::string b = queue("batch_category", "cat-b-" + std::to_string(n), R"({"id":"b"})", "upsert");
    ++n;
    Sink::get().reset();
    Sink::get().script(json::array({{{"status", c.status}, {"headers", c.headers}}}));
    const SyncRunResult result = run_ok();
    EXPECT_EQ(Sink::get().requests().size(), 1u) << c.status;  // a retried row is not due again in this run
    EXPECT_EQ(result.pushed_count, 0u) << c.status;
    EXPECT_EQ(result.failed_count, 2u) << c.status;
    EXPECT_EQ(result.last_error, std::string(c.text)) << c.status;
    for (const std::string& id : {a, b}) {
      EXPECT_EQ(state(id), c.state) << c.status;
      EXPECT_EQ(column(id, "attempt_count"), "1") << c.status;
      EXPECT_EQ(column(id, "last_error"), c.text) << c.status;
      EXPECT_EQ(column(id, "lease_expires_at_utc"), "<NULL>") << c.status;
      if (c.delay.empty()) {
        EXPECT_EQ(column(id, "next_retry_at_utc"), "<NULL>") << c.status;
      } else {
        // SQLite works out the expected time from the row's own updated_at_utc, so the check does
        // not depend on when the run took place.
        EXPECT_EQ(column(id, "next_retry_at_utc"), text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', updated_at_utc, '" +
                                                        c.delay + "') FROM sync_outbox WHERE id = '" + id + "'"))
            << c.status << " " << c.headers.dump();
      }
    }
  }
}

TEST_F(RunTest, RecordsEachResultOfAnAnswer) {
  const std::string accepted = queue("static_torque_record", "s-1", R"({"a":1})");
  const std::string accepted_retryable = queue("static_torque_record", "s-2", R"({"a":2})");
  const std::string retry = queue("static_torque_record", "s-3", R"({"a":3})");
  const std::string by_code = queue("static_torque_record", "s-4", R"({"a":4})");
  const std::string plain = queue("static_torque_record", "s-5", R"({"a":5})");
  const std::string empty = queue("static_torque_record", "s-6", R"({"a":6})");
  // The row named accepted is not listed and gets the sink's ordinary result. The first entry
  // changes retryable alone, so that event stays accepted.
  json events = {
      {accepted_retryable, {{"retryable", true}}},
      {retry, {{"status", "rejected"}, {"retryable", true}, {"message", "busy"}, {"error_code", "E503"}}},
      {by_code, {{"status", "rejected"}, {"error_code", "E_SCHEMA"}}},
      {plain, {{"status", "rejected"}}},
      {empty, {{"status", "rejected"}, {"message", ""}}},
  };
  // The results arrive in reverse, so they can reach the right rows only through their event ids.
  Sink::get().script(json::array({{{"results", {{"events", events}, {"mutate", "reversed"}}}}}));
  const SyncRunResult result = run_ok();
  EXPECT_EQ(result.pushed_count, 2u);
  EXPECT_EQ(result.failed_count, 4u);
  // Rows are worked through in outbox order, not in the order of the answer: s-6 comes last
  // although its result arrived first, and its message is empty.
  EXPECT_EQ(result.last_error, "");  // the last counted failure, in processing order
  EXPECT_EQ(state(accepted), "synced");
  EXPECT_EQ(state(accepted_retryable), "synced");
  // For a rejected event retryable decides: true sends the row back to pending, false or absent
  // puts it in attention. An accepted one is synced either way.
  EXPECT_EQ(state(retry), "pending");
  EXPECT_EQ(column(retry, "last_error"), "busy");
  EXPECT_EQ(state(by_code), "attention");
  EXPECT_EQ(column(by_code, "last_error"), "E_SCHEMA");
  EXPECT_EQ(column(plain, "last_error"), kEventRejectedText);
  EXPECT_EQ(state(empty), "attention");
  EXPECT_EQ(column(empty, "last_error"), "");
  EXPECT_EQ(column(accepted, "attempt_count"), "0");
  EXPECT_EQ(column(retry, "attempt_count"), "1");
}

TEST_F(RunTest, AnInvalidAnswerSendsTheBatchBack) {
  const std::string a = queue("static_torque_record", "s-1", R"({"a":1})");
  Sink::get().script(json::array({{{"results", {{"mutate", "upper_request_id"}}}}}));
  const SyncRunResult result = run_ok();
  // The mismatch concerns the answer as a whole, so no single result is used. The row is treated
  // like one sent to an unavailable server and is due again after 1 ms.
  EXPECT_EQ(result.failed_count, 1u);
  EXPECT_EQ(result.last_error, std::string(kAnswerMismatchText));
  EXPECT_EQ(state(a), "pending");
  EXPECT_EQ(column(a, "next_retry_at_utc"),
            text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', updated_at_utc, '+0.001 seconds') FROM sync_outbox"));
}

TEST_F(RunTest, SendsTheEventsOfOneEntityOneAtATimeInTheirOrder) {
  const std::string first = queue("batch_category", "cat-1", R"({"v":1})", "upsert");
  const std::string other = queue("static_torque_record", "s-1", R"({"v":0})");
  const std::string second = queue("batch_category", "cat-1", R"({"v":2})", "delete");
  // The older inspection type shares one line with the newer one.
  const std::string older = core::new_uuid_v4().value();
  insert_row(older, "daily_inspection_result", "res-1", R"({"v":"old"})");
  const std::string newer = queue("tool_inspection_result", "res-1", R"({"v":"new"})", "upsert");
  const std::string detail = core::new_uuid_v4().value();
  insert_row(detail, "daily_inspection_detail", "det-1", R"({"v":"detail"})");

  const SyncRunResult result = run_ok();
  EXPECT_EQ(result.pushed_count, 6u);
  // The first batch takes the oldest event of each entity. cat-1 and res-1 have a second one each,
  // which waits until the first is synced and so lands in the next batch. The detail row has an
  // entity of its own and goes at once.
  const std::vector<std::vector<std::string>> expected = {{first, other, older, detail}, {second, newer}};
  EXPECT_EQ(sent_events(), expected);
}

TEST_F(RunTest, ClaimsOnlyDueRowsAndNoMoreThanTheBacklog) {
  // An older event in attention holds back the newer ones of its entity.
  const std::string held = core::new_uuid_v4().value();
  insert_row(held, "batch_category", "cat-1", R"({"v":1})", "attention");
  const std::string blocked = queue("batch_category", "cat-1", R"({"v":2})");
  // A pending row whose retry time lies ahead, and an in-progress row whose lease has not ended.
  const std::string later = queue("static_torque_record", "s-1", R"({"v":3})");
  exec("UPDATE sync_outbox SET next_retry_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour') WHERE id = '" +
       later + "'");
  const std::string leased = queue("static_torque_record", "s-2", R"({"v":4})");
  exec(
      "UPDATE sync_outbox SET sync_state = 'in_progress', status = 'in_progress', lease_expires_at_utc = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour') WHERE id = '" +
      leased + "'");
  // Another kind's row.
  exec(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, target_kind, "
      "created_at_utc) VALUES ('" +
      core::new_uuid_v4().value() +
      "', 'static_torque_record', 's-9', 'create', '{}', 'pending', 'mssql', '2020-01-01T00:00:00.000Z')");

  const SyncRunResult result = run_ok();
  // Four different reasons keep rows back here: an older event in attention, a retry time ahead, a
  // lease still running and another target kind.
  EXPECT_EQ(result.pushed_count, 0u);
  EXPECT_EQ(result.failed_count, 0u);
  EXPECT_TRUE(Sink::get().requests().empty());
  EXPECT_EQ(state(blocked), "pending");
  // The generation rises with each claim, so 0 shows that the row was not even claimed and put
  // back.
  EXPECT_EQ(column(blocked, "claim_generation"), "0");

  // Once the older one is synced (here: retried and sent), the newer follows in the same run.
  exec("UPDATE sync_outbox SET sync_state = 'pending', status = 'pending' WHERE id = '" + held + "'");
  exec(
      "UPDATE sync_outbox SET lease_expires_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 second') "
      "WHERE id = '" +
      leased + "'");
  const SyncRunResult second = run_ok();
  EXPECT_EQ(second.pushed_count, 3u);
  // The row leased can be claimed because its lease ended a second ago. The row blocked misses the
  // first batch, as held is still in progress then, and follows once held is synced. The row later
  // stays out with its retry time an hour ahead.
  const std::vector<std::vector<std::string>> expected = {{held, leased}, {blocked}};
  EXPECT_EQ(sent_events(), expected);
  EXPECT_EQ(column(leased, "claim_generation"), "1");
  EXPECT_EQ(state(later), "pending");
}

TEST_F(RunTest, ARetriedRowComesBackWithinTheRunOnlyWhenItsDelayIsOver) {
  const std::string first = queue("batch_category", "cat-1", R"({"v":1})", "upsert");
  const std::string second = queue("batch_category", "cat-1", R"({"v":2})", "delete");
  // The default delay of 1 ms: not due again in this run, which compares with its start.
  Sink::get().script(json::array({{{"status", 503}}}));
  SyncRunResult result = run_ok();
  // The second event is not sent either: its older one is pending again, which holds it back just
  // as attention would.
  EXPECT_EQ(sent_events(), std::vector<std::vector<std::string>>{{first}});
  EXPECT_EQ(result.failed_count, 1u);
  EXPECT_EQ(column(first, "attempt_count"), "1");
  // The next run claims it.
  Sink::get().reset();
  Sink::get().script(json::array({{{"status", 503}, {"headers", {{"Retry-After", "0"}}}}}));
  result = run_ok();
  // Due again at once: claimed a second time in the same run, which still stops at its backlog count of two.
  EXPECT_EQ(sent_events(), (std::vector<std::vector<std::string>>{{first}, {first}}));
  // The run counts two rows at its start and claims no more than that. Both claims go to the first
  // event, once refused and once accepted, so none is left for the second.
  EXPECT_EQ(result.pushed_count, 1u);
  EXPECT_EQ(result.failed_count, 1u);
  EXPECT_EQ(result.last_error, std::string(kUnavailableText));  // an earlier batch's failure stays the last one
  EXPECT_EQ(state(first), "synced");
  // Two refusals, one in each run, make 2, and the success adds none. The three claims, one in the
  // first run and two in the second, make generation 3.
  EXPECT_EQ(column(first, "attempt_count"), "2");
  EXPECT_EQ(column(first, "claim_generation"), "3");
  EXPECT_EQ(state(second), "pending");
  EXPECT_EQ(column(second, "claim_generation"), "0");
}

TEST_F(RunTest, RowsThatCannotGoOutGetTheirOwnResultAndTheOthersAreSent) {
  const std::string good = queue("static_torque_record", "s-1", R"({"v":1})");
  // This JSON ends after the colon and does not parse, while the next row parses but is an array.
  // The two faults get different texts.
  const std::string unparsable = queue("static_torque_record", "s-2", R"({"v":)");
  const std::string not_object = queue("static_torque_record", "s-3", "[1,2]");
  const std::string bad_id = "row-7";
  insert_row(bad_id, "static_torque_record", "s-4", R"({"v":4})");
  const std::string bad_type = core::new_uuid_v4().value();
  insert_row(bad_type, "user_account", "u-1", R"({"v":5})");
  const std::string good_too = queue("static_torque_record", "s-6", R"({"v":6})");

  const SyncRunResult result = run_ok();
  // The four bad rows are taken out before the request goes off, and the two good ones still share
  // one request.
  EXPECT_EQ(sent_events(), (std::vector<std::vector<std::string>>{{good, good_too}}));
  EXPECT_EQ(result.pushed_count, 2u);
  EXPECT_EQ(result.failed_count, 4u);
  EXPECT_EQ(state(good), "synced");
  EXPECT_EQ(state(good_too), "synced");
  for (const std::string& id : {unparsable, not_object, bad_id, bad_type}) {
    EXPECT_EQ(state(id), "attention") << id;
    EXPECT_EQ(column(id, "attempt_count"), "1") << id;
  }
  EXPECT_TRUE(column(unparsable, "last_error").starts_with(kUnparsablePayloadPrefix))
      << column(unparsable, "last_error");
  EXPECT_GT(column(unparsable, "last_error").size(), kUnparsablePayloadPrefix.size());
  EXPECT_EQ(column(not_object, "last_error"), kPayloadNotObjectText);
  EXPECT_EQ(column(bad_id, "last_error"), kBadEventIdText);
  EXPECT_EQ(column(bad_type, "last_error"), kBadAggregateTypeText);

  // A batch of which nothing parses sends nothing.
  Sink::get().reset();
  // An empty text and text after a complete object do not parse either. With no row left there is
  // nothing to post, but the failures are still written back.
  const std::string broken = queue("static_torque_record", "s-7", "");
  const std::string broken_too = queue("static_torque_record", "s-8", "{\"a\":1} x");
  const SyncRunResult nothing_sent = run_ok();
  EXPECT_TRUE(Sink::get().requests().empty());
  EXPECT_EQ(nothing_sent.failed_count, 2u);
  EXPECT_EQ(state(broken), "attention");
  EXPECT_EQ(state(broken_too), "attention");
}

TEST_F(RunTest, AnEventQueuedAgainWhileOnTheWireKeepsItsNewContent) {
  const std::string id = queue("batch_category", "cat-1", R"({"name":"old"})", "upsert");
  const std::string other = queue("batch_category", "cat-2", R"({"name":"other"})", "upsert");
  const auto release = Sink::get().dir() / "release";
  // The sink holds its answer until this file exists, so one left over from before would let the
  // answer go at once.
  std::filesystem::remove(release);
  // The results are final rejections: if the late answer were applied to the changed rows, they
  // would show up in attention with an attempt counted.
  Sink::get().script(json::array(
      {{{"results", {{"default", {{"status", "rejected"}, {"retryable", false}}}}}, {"hold", release.string()}}}));
  std::expected<SyncRunResult, SyncError> result;
  // run() blocks until the answer arrives, so it gets a thread of its own. The main thread must
  // not read result before join().
  std::thread running([&] { result = run(); });
  ASSERT_TRUE(Sink::get().wait_for_requests(1));
  // While the batch is held the database is free: a capture is stored, the backlog is counted, and a writer
  // queues both events again.
  with_db([](db::Connection& c) {
    auto written =
        record_store::insert_torque_test_record(c, record_store::measurement_testing::sample_torque_test(), 1.5);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    auto backlog = record_store::count_sync_outbox_backlog(c);
    // Rows in progress count as backlog too: the two on the wire and the event of the new record
    // make three.
    EXPECT_TRUE(backlog && backlog->pending_outbox_count == 3);
    return 0;
  });
  exec("DELETE FROM sync_outbox WHERE entity_type = 'torque_test_record'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE sync_state = 'in_progress'"), 2);
  // Both rows get new content, a clean retry state and a higher generation. The last of these puts
  // the claim of the running batch out of date.
  exec(
      "UPDATE sync_outbox SET payload_json = '{\"name\":\"new\"}', sync_state = 'pending', status = 'pending', "
      "attempt_count = 0, last_error = NULL, next_retry_at_utc = NULL, lease_expires_at_utc = NULL, "
      "claim_generation = claim_generation + 1");
  // And a later run claims the first again: in progress once more, under a higher generation.
  with_db([](db::Connection& c) {
    auto claimed = record_store::claim_sync_outbox_rows(c, "mysql", db::sqlite_now_utc(c).value(), 1);
    EXPECT_TRUE(claimed && claimed->size() == 1);
    return 0;
  });
  std::ofstream(release).put('x');
  running.join();
  ASSERT_TRUE(result) << sync_error_text(result.error());
  // The rows no longer carry the generation under which this run claimed them, so its results are
  // neither written back nor counted.
  EXPECT_EQ(result->pushed_count, 0u);
  EXPECT_EQ(result->failed_count, 0u);
  EXPECT_FALSE(result->last_error);
  for (const std::string& row : {id, other}) {
    EXPECT_EQ(column(row, "payload_json"), R"({"name":"new"})");
    EXPECT_EQ(column(row, "attempt_count"), "0");
    EXPECT_EQ(column(row, "last_error"), "<NULL>");
  }
  EXPECT_EQ(state(id), "in_progress");
  // The generation went to 1 for the run, 2 for the queueing and 3 for the later claim. The other
  // row was not claimed again and stays at 2.
  EXPECT_EQ(column(id, "claim_generation"), "3");
  EXPECT_EQ(state(other), "pending");
  EXPECT_EQ(column(other, "claim_generation"), "2");
}

TEST_F(RunTest, RowsOfAKilledRunAreClaimedAgainOnceTheirLeaseIsOver) {
  const std::string id = queue("static_torque_record", "s-1", R"({"v":1})");
  const std::string other = queue("static_torque_record", "s-2", R"({"v":2})");
  // A run in a process of its own, killed while the sink holds its batch.
  Sink::get().script(json::array({{{"results", json::object()}, {"hold", (Sink::get().dir() / "never").string()}}}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a connection of its own, as SQLite connections must not be carried across a
    // fork. _exit leaves without running the exit handlers and static destructors copied from the
    // parent.
    auto connection = db::Connection::open(dir_.file());
    if (!connection) _exit(2);
    DatabaseLock database("SQLite connection", base::LockClass::SqliteConnection, std::move(*connection));
    (void)run_https_sync(database, SyncTargetKind::Mysql, key_);
    _exit(0);
  }
  const bool sent = Sink::get().wait_for_requests(1);
  // The child is killed and collected before sent is asserted, so a failed wait does not leave it
  // running. SIGKILL gives it no chance to clean up, and its rows stay claimed.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (const std::string& row : {id, other}) {
    EXPECT_EQ(state(row), "in_progress");
    EXPECT_EQ(column(row, "claim_generation"), "1");
    EXPECT_EQ(column(row, "attempt_count"), "0");
  }
  // Within the lease a later run leaves them alone, though they count in its backlog.
  Sink::get().reset();
  SyncRunResult result = run_ok();
  EXPECT_EQ(result.pushed_count, 0u);
  EXPECT_TRUE(Sink::get().requests().empty());
  // Once the lease is over they are claimed again under a higher generation.
  exec("UPDATE sync_outbox SET lease_expires_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 second') WHERE id = '" +
       id + "'");
  // A row in progress without a lease time counts as free too, so one run covers both ways for a
  // lease to be over.
  exec("UPDATE sync_outbox SET lease_expires_at_utc = NULL WHERE id = '" + other + "'");
  result = run_ok();
  EXPECT_EQ(result.pushed_count, 2u);
  EXPECT_EQ(sent_events(), (std::vector<std::vector<std::string>>{{id, other}}));
  for (const std::string& row : {id, other}) {
    EXPECT_EQ(state(row), "synced");
    EXPECT_EQ(column(row, "claim_generation"), "2");
  }
}

TEST_F(RunTest, AnswersTheConfigurationFailuresWithoutTouchingTheOutbox) {
  const std::string id = queue("static_torque_record", "s-1", R"({"v":1})");
  const auto untouched = [&](const char* what) {
    EXPECT_EQ(state(id), "pending") << what;
    EXPECT_EQ(column(id, "claim_generation"), "0") << what;
    EXPECT_TRUE(Sink::get().requests().empty()) << what;
  };
  struct Case {
    const char* what;
    std::string kind;
    std::function<void()> prepare;
    std::string text;
  };
  // A configuration that cannot be used gives a normal result with one failure and its text, not
  // an error, and the run stops before claiming a row. The unreadable one decrypts well but begins
  // with U+3000, which JSON does not allow as white space. The mssql case prepares nothing, as
  // SetUp saves a mysql target alone.
  const std::vector<Case> cases = {
      {"no mssql target", "mssql", [] {}, std::string(kMssqlNotConfiguredText)},
      {"mysql disabled", "mysql", [&] { save_target("mysql", Sink::get().url(), kRunToken, false); },
       std::string(kMysqlNotConfiguredText)},
      {"a plain endpoint", "mysql", [&] { save_target("mysql", "", "", true, std::string("mysql://user@host/db")); },
       std::string(kPlainEndpointText)},
      {"an unreadable configuration", "mysql",
       [&] { save_target("mysql", "", "", true, encrypt_sync_endpoint(" \u3000{\"version\":1}", key_).value()); },
       "HTTPS 同步設定格式無效。"},
      {"another version", "mysql",
       [&] {
         const json config = {{"version", 2}, {"api_url", Sink::get().url()}, {"bearer_token", kRunToken}};
         save_target("mysql", "", "", true, encrypt_sync_endpoint(config.dump(), key_).value());
       },
       "HTTPS 同步設定版本不受支援。"},
      {"an http URL", "mysql",
       [&] { save_target("mysql", "http://127.0.0.1:" + std::to_string(Sink::get().port("plain")), kRunToken); },
       "正式環境的同步 API 必須使用 HTTPS。"},
  };
  for (const Case& c : cases) {
    c.prepare();
    const SyncRunResult result = run_ok(c.kind);
    EXPECT_EQ(result.target_kind, c.kind) << c.what;
    EXPECT_EQ(result.pushed_count, 0u) << c.what;
    EXPECT_EQ(result.failed_count, 1u) << c.what;
    EXPECT_EQ(result.last_error, c.text) << c.what;
    untouched(c.what);
  }
  // An endpoint sealed under another key ends the run with an error.
  save_target("mysql", "", "", true, "enc:v1:AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAAAA");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(sync_error_text(failed.error()), "decryption failed: failed to decrypt endpoint");
  untouched("decryption");
  // So does a poisoned database lock.
  try {
    auto guard = database_->lock();
    // The exception leaves the block while the guard is held, which poisons the lock. This step
    // comes last, and no helper that needs the database is called after it.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = run();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(sync_error_text(poisoned.error()), "SQLite connection lock was poisoned");
  EXPECT_EQ(sync_error_to_command_error(poisoned.error()).kind(), base::CommandErrorKind::SyncUnavailable);
}

TEST_F(RunTest, TheTokenAppearsOnlyInTheAuthorizationField) {
  for (int i = 0; i < 3; ++i) queue("static_torque_record", "s-" + std::to_string(i), R"({"v":1})");
  const std::string other = queue("batch_category", "c-1", R"({"v":2})", "upsert");
  exec("UPDATE sync_outbox SET created_at_utc = '2020-01-01T00:00:00.000Z' WHERE id = '" + other + "'");
  Sink::get().script(json::array({{{"status", 401}}}));
  // Standard error while the run works, into a file.
  const auto captured = dir_.path() / "stderr.txt";
  // Standard error is flushed before and after the redirection, so buffered text lands on the
  // proper side of it. dup2 works on the descriptor and therefore also catches what libraries
  // write there.
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  auto result = run();
  // A server the client does not trust: the transport failure is as quiet.
  save_target("mysql", Sink::get().url("wrong_ca"), kRunToken);
  // The 401 left the rows in attention. Set back to pending, they give the second run something to
  // send.
  exec("UPDATE sync_outbox SET sync_state = 'pending', status = 'pending', next_retry_at_utc = NULL");
  auto second = run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  ASSERT_TRUE(result) << sync_error_text(result.error());
  ASSERT_TRUE(second) << sync_error_text(second.error());
  EXPECT_EQ(second->last_error, std::string(kTransportText));

  EXPECT_EQ(testing::read_file(captured), "");
  for (const std::optional<std::string>& error : {result->last_error, second->last_error}) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find(kRunToken), std::string::npos);
  }
  EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sync_outbox WHERE instr(coalesce(last_error, ''), '") + kRunToken +
                  "') > 0 OR instr(payload_json, '" + kRunToken + "') > 0"),
            0);
  database_.reset();  // the file whole, as written
  // The files are read as raw bytes, so the search also covers sync_targets, where the token is
  // stored encrypted, and the log files beside the database if there are any.
  for (const char* name : {"kestrane.sqlite3", "kestrane.sqlite3-wal", "kestrane.sqlite3-journal"}) {
    const auto path = dir_.path() / name;
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(testing::read_file(path).find(kRunToken), std::string::npos) << name;
    }
  }
  const auto requests = Sink::get().requests();
  // The one request is from the first run; the second ended at the certificate, before HTTP began.
  ASSERT_EQ(requests.size(), 1u);
  for (const json& request : requests) {
    int seen = 0;
    // Lines with the token are counted, so a copy of it in another field would give 2.
    for (const auto& line : request["headers"]) seen += line.get<std::string>().find(kRunToken) != std::string::npos;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(header(request, "authorization"), std::string("Bearer ") + kRunToken);
    EXPECT_EQ(request["body"].get<std::string>().find(kRunToken), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrane::sync
