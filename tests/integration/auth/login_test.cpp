#include "auth/login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "auth/auth_errors.h"
#include "auth/user_store.h"
#include "auth_fixture.h"
#include "core/white_space.h"
#include "support/wait_until.h"

namespace kestrane::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::AuthFixture;
using testing::kLegacyPassDigest;
using testing::RecordingResources;

class Login : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    auto hash = hash_password("s3cret pass");
    ASSERT_TRUE(hash.has_value());
    operator_hash_ = *hash;
    add_user("u-op", "operator", operator_hash_, "[B]", R"({"manage_files":false,"run_work":true})");
  }

  std::expected<LoginResponse, AuthError> login(const std::string& name, const std::string& password) {
    auto context = login_context();
    return login_user(context, LoginUserInput{name, password});
  }

  std::uint32_t failures_of(const std::string& key) {
    auto map = throttle_.map().lock();
    if (!map) return 9999;
    auto entry = (*map)->find(key);
    return entry == (*map)->end() ? 0 : entry->second.failures;
  }

  std::string operator_hash_;
};

TEST_F(Login, AnswersTheRowsIdentityAndCreatesASession) {
  auto response = login(" operator\t", "\u3000s3cret pass ");
  ASSERT_TRUE(response.has_value()) << auth_error_text(response.error());
  EXPECT_EQ(response->session_token.size(), 36u);
  EXPECT_EQ(response->session_token[14], '4');
  const std::string expected_tail =
      R"("user_id":"u-op","username":"operator","display_name":"Name of operator","permission":"[B]",)"
      R"("capability_overrides":{"run_work":true,"manage_files":false},"expires_in_seconds":28800})";
  EXPECT_EQ(login_response_to_json(*response).dump(),
            R"({"session_token":")" + response->session_token + "\"," + expected_tail);

  auto context = sessions();
  auto validated = validate_session(context, response->session_token, clock_.now());
  ASSERT_TRUE(validated.has_value());
  EXPECT_EQ(validated->session.username, "operator");
  EXPECT_EQ(validated->session.permission, PermissionLevel::B);
  EXPECT_EQ(validated->session.expiry, clock_.now() + seconds(28800));
  // A current hash is left as it is.
  EXPECT_EQ(column("u-op", "password_hash"), operator_hash_);
  EXPECT_TRUE(clock_.take_sleeps().empty());
}

TEST_F(Login, WrongCredentialsAreOneTextAndCounted) {
  add_user("u-nohash", "nohash", std::nullopt, "[A]");
  add_user("u-gone", "gone", operator_hash_, "[A]", "{}", /*deleted=*/true);
  struct Case {
    const char* name;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {"wrong password", "operator", "s3cret pass!"},
      {"other case in the name", "Operator", "s3cret pass"},
      {"unknown name", "nobody", "s3cret pass"},
      {"blank name", "  ", "s3cret pass"},
      {"empty password", "operator", ""},
      {"account without hash", "nohash", ""},
      {"deleted account", "gone", "s3cret pass"},
      {"non-UTF-8 name", "oper\xff\xfe", "s3cret pass"},
      {"non-UTF-8 password", "operator", "s3cret\xff"},
      {"overlong name", std::string(100000, 'o'), "s3cret pass"},
      {"overlong password", "operator", std::string(100000, 'p')},
  };
  const std::string before = table_dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = login(c.username, c.password);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(auth_error_text(response.error()), "使用者名稱或密碼錯誤。");
    base::CommandError mapped = map_login_error(response.error());
    EXPECT_EQ(mapped.code(), "invalid_credentials");
    // Counted under the trimmed name; the blank name counts under the empty key.
    EXPECT_EQ(failures_of(std::string(core::trim_white_space(c.username))), 1u);
    (*throttle_.map().lock())->clear();
  }
  EXPECT_EQ(table_dump(), before);
  auto map = store_.map().lock();
  EXPECT_TRUE((*map)->empty());
}

TEST_F(Login, ThrottleDelaysGrowAndResetOnSuccess) {
  const MonotonicInstant start = clock_.now();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_FALSE(login("operator", "bad"));
    clock_.advance(milliseconds(10));
  }
  EXPECT_EQ(failures_of("operator"), 3u);
  EXPECT_TRUE(clock_.take_sleeps().empty());
  // The third failure was recorded at start + 20 ms; an attempt 100 ms after it waits until 250 ms after it.
  clock_.advance(milliseconds(90));
  ASSERT_FALSE(login("operator", "bad"));
  EXPECT_EQ(clock_.take_sleeps(), std::vector<std::chrono::nanoseconds>{milliseconds(150)});
  EXPECT_EQ(clock_.now(), start + milliseconds(270));

  // Fourth failure at start + 270 ms: 0.5 s; fifth: 1 s; from the sixth on: 2 s after the previous failure.
  const std::chrono::nanoseconds expected_waits[] = {milliseconds(500), seconds(1), seconds(2), seconds(2)};
  for (auto wait : expected_waits) {
    ASSERT_FALSE(login("operator", "bad"));
    EXPECT_EQ(clock_.take_sleeps(), std::vector<std::chrono::nanoseconds>{wait});
  }
  EXPECT_EQ(failures_of("operator"), 8u);

  // Another name is not slowed down by this one; nor is a case variant, which is another key.
  ASSERT_FALSE(login("Operator", "bad"));
  EXPECT_TRUE(clock_.take_sleeps().empty());

  // An attempt made after the delay has passed does not wait; success clears the record.
  clock_.advance(seconds(3));
  ASSERT_TRUE(login(" operator ", "s3cret pass"));
  EXPECT_TRUE(clock_.take_sleeps().empty());
  EXPECT_EQ(failures_of("operator"), 0u);
  ASSERT_FALSE(login("operator", "bad"));
  EXPECT_EQ(failures_of("operator"), 1u);
}

TEST_F(Login, FailuresAreForgottenAfterTenMinutes) {
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(login("nobody", "x"));
  clock_.take_sleeps();
  clock_.advance(seconds(600));
  ASSERT_FALSE(login("nobody", "x"));
  EXPECT_TRUE(clock_.take_sleeps().empty());
  EXPECT_EQ(failures_of("nobody"), 1u);
}

TEST_F(Login, LegacyAndNonCurrentHashesAreUpgradedOnce) {
  struct Case {
    const char* id;
    std::string stored;
  };
  const Case cases[] = {
      {"u-bare", kLegacyPassDigest},
      {"u-prefixed", std::string("sha256:") + kLegacyPassDigest},
      // Computed once with the Python argon2 bindings: argon2i of "legacy-pass" with the salt "saltsaltsalt1234".
      {"u-argon2i", "$argon2i$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0MTIzNA$FrneXv1UFsk1SqQigdEvEdTd+DwihQrG25T9vcmTQMQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_user(c.id, c.id, c.stored, "[C]");
    auto response = login(c.id, "legacy-pass");
    ASSERT_TRUE(response.has_value()) << auth_error_text(response.error());
    auto stored = column(c.id, "password_hash");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 97u);
    EXPECT_TRUE(is_current_password_hash(*stored));
    EXPECT_TRUE(verify_password(*stored, "legacy-pass"));
    EXPECT_NE(column(c.id, "updated_at_utc"), "2020-01-01T00:00:00.000Z");
    ASSERT_TRUE(login(c.id, "legacy-pass"));
    EXPECT_EQ(column(c.id, "password_hash"), stored) << "a current hash is not replaced again";
  }
}

TEST_F(Login, ConditionalHashUpdateNeverOverwritesANewerHash) {
  add_user("u-legacy", "legacy", kLegacyPassDigest, "[C]");
  auto guard = database_->lock();
  ASSERT_TRUE(guard.has_value());
  auto changed = update_password_hash_if_unchanged(**guard, "u-legacy", "newer", "not-the-stored-hash");
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(*changed);
  changed = update_password_hash_if_unchanged(**guard, "missing", "newer", kLegacyPassDigest);
  EXPECT_FALSE(*changed);
  changed = update_password_hash_if_unchanged(**guard, "u-legacy", "newer", kLegacyPassDigest);
  EXPECT_TRUE(*changed);
  guard->unlock();
  EXPECT_EQ(column("u-legacy", "password_hash"), "newer");
}

TEST_F(Login, BrokenRowsAndDatabaseFailuresAreNotCounted) {
  add_user("u-badlevel", "badlevel", operator_hash_, "[a]");
  add_user("u-badoverrides", "badoverrides", operator_hash_, "[A]", R"({"run_work":1})");
  auto response = login("badlevel", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(auth_error_text(response.error()), "使用者權限資料無效。");
  EXPECT_EQ(map_login_error(response.error()).code(), "authentication_unavailable");
  EXPECT_EQ(failures_of("badlevel"), 0u);

  response = login("badoverrides", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(auth_error_text(response.error()).find("Conversion error"), std::string::npos)
      << auth_error_text(response.error());
  EXPECT_EQ(failures_of("badoverrides"), 0u);

  // A failure does not clear an earlier count either.
  ASSERT_FALSE(login("operator", "bad"));
  ASSERT_TRUE(exec("ALTER TABLE users RENAME TO users_elsewhere"));
  response = login("operator", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(auth_error_text(response.error()).find("no such table"), std::string::npos)
      << auth_error_text(response.error());
  EXPECT_EQ(map_login_error(response.error()).code(), "authentication_unavailable");
  EXPECT_EQ(failures_of("operator"), 1u);
  auto map = store_.map().lock();
  EXPECT_TRUE((*map)->empty());
}

TEST_F(Login, PoisonedLoginLocksAreReported) {
  poison(throttle_.map());
  auto response = login("operator", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(auth_error_text(response.error()), "登入節流狀態鎖定失敗。");

  poison(attempt_locks_.for_key("operator"));
  response = login("operator", "s3cret pass");
  EXPECT_EQ(auth_error_text(response.error()), "登入嘗試鎖定失敗。");
}

// The database lock is reported by its name, as every holder of the lock reports it, and counts as no failure.
TEST_F(Login, APoisonedDatabaseLockIsReportedByItsNameWithoutCounting) {
  poison(*database_);
  auto response = login("operator", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), AuthErrorKind::LockPoisoned);
  const base::CommandError mapped = map_login_error(response.error());
  EXPECT_EQ(mapped.code(), "authentication_unavailable");
  EXPECT_EQ(mapped.detail(), "SQLite connection lock was poisoned");
  EXPECT_EQ(mapped.detail(), database_->poison_text());
  EXPECT_EQ(failures_of("operator"), 0u);
}

TEST_F(Login, PoisonedSessionMapFailsTheLoginWithoutCounting) {
  poison(store_.map());
  auto response = login("operator", "s3cret pass");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(auth_error_text(response.error()), "登入工作階段鎖定失敗。");
  EXPECT_EQ(failures_of("operator"), 0u);
}

TEST_F(Login, ALoginDropsAndReleasesExpiredSessions) {
  add_session("expired-token", "u-someone", PermissionLevel::C, seconds(10));
  add_session("live-token", "u-someone", PermissionLevel::C, seconds(100));
  clock_.advance(seconds(10));
  auto response = login("operator", "s3cret pass");
  ASSERT_TRUE(response.has_value());
  EXPECT_FALSE(has_session("expired-token"));
  EXPECT_TRUE(has_session("live-token"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("expired-token"));
}

TEST_F(Login, LogoutEndsTheSessionAndAnswersNullForUnknownTokens) {
  auto response = login("operator", "s3cret pass");
  ASSERT_TRUE(response.has_value());
  auto context = sessions();
  ASSERT_TRUE(logout_user(context, " " + response->session_token + "\n"));
  EXPECT_FALSE(has_session(response->session_token));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for(response->session_token));
  EXPECT_TRUE(logout_user(context, "never-issued"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("never-issued"));
  poison(store_.map());
  auto failed = logout_user(context, "never-issued");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(map_logout_error(failed.error()).code(), "authentication_unavailable");
  EXPECT_EQ(map_logout_error(failed.error()).detail(), "登入工作階段鎖定失敗。");
}

TEST_F(Login, AttemptsForOneNameRunOneAfterTheOther) {
  // While one attempt of a name holds its attempt lock, a second attempt of that name cannot look at the throttle:
  // it only starts after the first has recorded its failure, and so it waits the delay that failure earned.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(login("operator", "bad"));
  auto held = attempt_locks_.for_key("operator").lock();
  ASSERT_TRUE(held.has_value());
  std::expected<LoginResponse, AuthError> second;
  std::atomic<pid_t> attempting{0};
  std::thread attempt([&] {
    attempting = kestrane::testing::thread_id();
    second = login("operator", "bad");
  });
  // Let the second attempt reach the lock and wait there; without the lock it would read the throttle now.
  EXPECT_TRUE(
      kestrane::testing::wait_until([&] { return attempting != 0 && kestrane::testing::thread_asleep(attempting); }));
  // Record the third failure as the holder would, then let the waiting attempt in.
  {
    auto map = throttle_.map().lock();
    record_login_failure(**map, "operator", clock_.now());
  }
  held->unlock();
  attempt.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(clock_.take_sleeps(), std::vector<std::chrono::nanoseconds>{milliseconds(250)});
  EXPECT_EQ(failures_of("operator"), 4u);
}

// Runs posted steps at once and keeps timer steps until the test fires them, so a waiting attempt visibly holds no
// thread: every call returns while it waits.
class HeldTimers final : public LoginScheduler {
 public:
  void post(std::function<void()> step) override { step(); }
  void post_after(std::chrono::nanoseconds delay, std::function<void()> step) override {
    timers.emplace_back(delay, std::move(step));
  }
  // Fires the oldest timer.
  void fire() {
    auto [delay, step] = std::move(timers.front());
    timers.erase(timers.begin());
    step();
  }
  std::vector<std::pair<std::chrono::nanoseconds, std::function<void()>>> timers;
};

// The fixture's clock, waiting on the scheduler's timers as the steady clock does.
class TimerClock final : public MonotonicClock {
 public:
  explicit TimerClock(MonotonicClock& time) : time_(time) {}
  MonotonicInstant now() override { return time_.now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { time_.sleep_for(duration); }
  void wait_then(std::chrono::nanoseconds duration, StepTimer& timer, std::function<void()> then) override {
    timer.post_after(duration, std::move(then));
  }

 private:
  MonotonicClock& time_;
};

class LoginOnTimers : public Login {
 protected:
  // Starts an attempt; its outcome lands in `outcomes[label]` when it ends.
  void start(const std::string& label, const std::string& name, std::function<bool()> still_wanted = {}) {
    auto context = std::make_shared<LoginContext>(LoginContext{sessions(), attempt_locks_, throttle_, timer_clock_});
    start_login(context, timers_,
                LoginRequest{{name, "bad"}, std::move(still_wanted), [this, label](auto outcome) {
                               // "ok", "invalid_credentials", or the text of any other failure.
                               outcomes.emplace(label, !outcome
                                                           ? outcome.error().kind() == AuthErrorKind::InvalidCredentials
                                                                 ? "invalid_credentials"
                                                                 : auth_error_text(outcome.error())
                                                           : "ok");
                             }});
  }

  // A timer still pending holds its attempt, which holds the scheduler: they are let go here, so that nothing
  // outlives the test. Letting one go may queue another (a waiter given its turn), hence the loop.
  void TearDown() override {
    while (!timers_->timers.empty()) {
      auto pending = std::move(timers_->timers);
      timers_->timers.clear();
    }
    Login::TearDown();
  }

  std::shared_ptr<HeldTimers> timers_ = std::make_shared<HeldTimers>();
  TimerClock timer_clock_{clock_};
  std::map<std::string, std::string> outcomes;
};

TEST_F(LoginOnTimers, AnAttemptWaitsOnATimerAndTheNextOfItsNameIsQueuedBehindIt) {
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(login("operator", "bad"));
  clock_.advance(milliseconds(100));
  start("first", "operator");
  start("second", "operator");
  // Both calls returned: the first waits on a timer for the rest of its 0.25 s, the second waits for its turn.
  ASSERT_EQ(timers_->timers.size(), 1u);
  EXPECT_EQ(timers_->timers[0].first, milliseconds(150));
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(clock_.take_sleeps().empty());

  // Further attempts of the name beyond the few allowed to wait are refused at once, unverified and uncounted;
  // another name is not held up at all.
  for (std::size_t i = 1; i < kLoginAttemptsWaitingPerName + 3; ++i) start("extra" + std::to_string(i), "operator");
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes["extra6"], "登入節流狀態鎖定失敗。");
  EXPECT_EQ(map_login_error(AuthError(AuthErrorKind::ThrottleLockFailed)).code(), "authentication_unavailable");
  start("other name", "nobody");
  EXPECT_EQ(outcomes["other name"], "invalid_credentials");

  // The timer ends the first attempt's wait: it fails (fourth failure), and the second, given the turn, looks at the
  // throttle only now and waits the 0.5 s that failure earned.
  clock_.advance(milliseconds(150));
  timers_->fire();
  EXPECT_EQ(outcomes["first"], "invalid_credentials");
  EXPECT_EQ(failures_of("operator"), 4u);
  EXPECT_FALSE(outcomes.contains("second"));
  ASSERT_EQ(timers_->timers.size(), 1u);
  EXPECT_EQ(timers_->timers[0].first, milliseconds(500));
}

TEST_F(LoginOnTimers, AnAttemptWhoseCallerLeftDuringItsWaitIsNeitherVerifiedNorCounted) {
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(login("operator", "bad"));
  bool wanted = true;
  start("leaves", "operator", [&] { return wanted; });
  start("stays", "operator");
  wanted = false;
  timers_->fire();
  EXPECT_EQ(outcomes["leaves"], "登入節流狀態鎖定失敗。");
  EXPECT_EQ(failures_of("operator"), 3u);
  // The next attempt got the turn and waits its own delay.
  ASSERT_EQ(timers_->timers.size(), 1u);
  timers_->fire();
  EXPECT_EQ(outcomes["stays"], "invalid_credentials");
  EXPECT_EQ(failures_of("operator"), 4u);
}

TEST_F(Login, ANewNameIsChargedTheLongestDelayWhileTheMapIsFullOfRunningDelays) {
  {
    auto map = throttle_.map().lock();
    for (int i = 0; i < 256; ++i) (**map)["busy-" + std::to_string(i)] = LoginThrottleEntry{6, clock_.now()};
  }
  ASSERT_FALSE(login("stranger", "bad"));
  EXPECT_EQ(clock_.take_sleeps(), std::vector<std::chrono::nanoseconds>{seconds(2)});
  // The sleep let every delay run out: the stranger's failure found room.
  EXPECT_EQ(failures_of("stranger"), 1u);
}

}  // namespace
}  // namespace kestrane::auth
