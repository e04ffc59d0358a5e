/*
 * Tests the record that ties login sessions to the page that opened them, and the ending of those
 * sessions when the page closes. Tokens are recorded under a page number, and taking a page's
 * tokens also empties its entry, so a second close finds nothing to do. Ending a page's sessions
 * removes them from the shared session map and runs the release steps for each one. The fixture
 * keeps the real session store next to a recording set of resources, so both effects can be
 * checked after one call.
 */
#include "commands/document_sessions.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::commands {
namespace {

// Records every release as "<step>:<token>", in call order.
class RecordingResources final : public auth::SessionResources {
 public:
  void release_inspection_collection(std::string_view token) override { note("collection", token); }
  void release_rf_work_context(std::string_view token) override { note("rf_work", token); }
  void release_automatic_session(std::string_view token) override { note("automatic", token); }
  void release_realtime_subscribers(std::string_view token) override { note("realtime", token); }

  std::vector<std::string> log;

 private:
  void note(const char* step, std::string_view token) { log.push_back(std::string(step) + ":" + std::string(token)); }
};

// Builds the expected log with tokens in the outer loop and steps in the inner one. For a1 and a2
// that is collection:a1, rf_work:a1, automatic:a1, realtime:a1 and then the same four for a2, so a
// match also proves that one session is fully released before the next begins.
std::vector<std::string> steps_for(std::initializer_list<std::string_view> tokens) {
  std::vector<std::string> steps;
  for (std::string_view token : tokens) {
    for (const char* step : {"collection", "rf_work", "automatic", "realtime"}) {
      steps.push_back(std::string(step) + ":" + std::string(token));
    }
  }
  return steps;
}

// The check passed to record() that says whether the page is still there; this one says it always
// is.
const auto kOpen = [] { return true; };

TEST(DocumentSessionsTest, RecordsPerPageOldestFirstAndForgetsSignedOutTokens) {
  DocumentSessions sessions;
  EXPECT_TRUE(sessions.record(1, "a1", kOpen));
  EXPECT_TRUE(sessions.record(2, "b1", kOpen));
  EXPECT_TRUE(sessions.record(1, "a2", kOpen));
  EXPECT_TRUE(sessions.record(1, "a3", kOpen));
  EXPECT_FALSE(sessions.record(3, "c1", [] { return false; })) << "a page that is gone records nothing";

  // Forgetting works by token alone, with no page given, and an unknown token is ignored. Page 1
  // keeps a1 and a3 in their recorded order, and page 2 is left empty.
  sessions.forget("a2");
  sessions.forget("b1");
  sessions.forget("unknown");
  EXPECT_EQ(sessions.take(1), (std::vector<std::string>{"a1", "a3"}));
  EXPECT_TRUE(sessions.take(1).empty());
  EXPECT_TRUE(sessions.take(2).empty());
  EXPECT_TRUE(sessions.take(3).empty());
}

class EndDocumentSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* token : {"a1", "a2", "b1"}) {
      // The expiry is the largest instant, so no session can run out during a test and a missing
      // token means it was ended.
      auth::create_session(**store_.map().lock(),
                           auth::LoginSession{.token = token, .expiry = auth::MonotonicInstant::max()},
                           auth::MonotonicInstant{});
    }
    ASSERT_TRUE(sessions_.record(1, "a1", kOpen));
    ASSERT_TRUE(sessions_.record(2, "b1", kOpen));
    ASSERT_TRUE(sessions_.record(1, "a2", kOpen));
  }

  std::vector<std::string> remaining() {
    std::vector<std::string> tokens;
    for (const auto& [token, session] : **store_.map().lock()) tokens.push_back(token);
    // Sorted so that the comparison does not depend on the order in which the map is walked.
    std::sort(tokens.begin(), tokens.end());
    return tokens;
  }

  auth::LoginSessionStore store_;
  auth::DatabaseLock database_{"SQLite connection", base::LockClass::Unordered,
                               db::Connection::open_in_memory().value()};
  RecordingResources resources_;
  // Built from the three members above it. Members are initialised in declaration order, so it
  // must stay below them.
  auth::SessionContext context_{store_, database_, resources_};
  DocumentSessions sessions_;
};

TEST_F(EndDocumentSessionsTest, EndsOnlyThePagesSessionsEachWithTheReleaseStepsOfASignOut) {
  end_document_sessions(sessions_, context_, 1);
  EXPECT_EQ(remaining(), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(resources_.log, steps_for({"a1", "a2"}));

  resources_.log.clear();
  end_document_sessions(sessions_, context_, 1);
  EXPECT_TRUE(resources_.log.empty()) << "a page closes once";
  EXPECT_EQ(remaining(), (std::vector<std::string>{"b1"}));
}

TEST_F(EndDocumentSessionsTest, APoisonedSessionMapLeavesTheSessionsAndDoesNotThrow) {
  try {
    // The lock is still held when the exception leaves this block, and its release during
    // unwinding is what poisons the map.
    auto map = store_.map().lock();
    throw std::runtime_error("failure while holding the session map");
  } catch (const std::runtime_error&) {
  }
  EXPECT_NO_THROW(end_document_sessions(sessions_, context_, 1));
  EXPECT_TRUE(resources_.log.empty()) << "nothing is released for a session that could not be ended";
}

}  // namespace
}  // namespace kestrane::commands
