/*
 * Checks how login sessions are validated, ended and turned into error answers, using a SQLite
 * database and an in-memory session map. The fixture seeds one [A] account with one session; a
 * test then varies the token, the row, the time or the locks and looks at the result, at whether
 * the map still holds the token and at the release steps recorded. Taking the recorded steps also
 * clears them, so an earlier take decides what a later one can see. The last two tests need no
 * fixture and drive the session map and the error mapping directly.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include "auth/auth_errors.h"
#include "auth_fixture.h"

namespace kestrane::auth {
namespace {

using testing::AuthFixture;
using testing::RecordingResources;

constexpr const char* kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherToken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class SessionCheck : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    add_user("u-admin", "admin", std::nullopt, "[A]");
    add_session(kToken, "u-admin", PermissionLevel::A);
  }
};

TEST_F(SessionCheck, TokenIsTrimmedButCaseSensitive) {
  auto context = sessions();
  // The last form starts with a multi-byte blank, so trimming has to know more than the ASCII
  // ones.
  for (std::string token : {std::string(kToken), " " + std::string(kToken) + "\r\n", "\t" + std::string(kToken),
                            "\xe3\x80\x80" + std::string(kToken)}) {
    SCOPED_TRACE(token);
    auto validated = validate_session(context, token, clock_.now());
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(validated->session.user_id, "u-admin");
    EXPECT_TRUE(validated->overrides.empty());
  }
  std::string upper = kToken;
  // std::toupper is undefined for negative values other than EOF, hence the detour through
  // unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Wrongly cased, blank and malformed tokens count as not signed in rather than as expired, and
  // none of them releases anything.
  for (const std::string& token : {upper, std::string(), std::string("   "), std::string("\xff\xfe")}) {
    EXPECT_EQ(validate_session(context, token, clock_.now()).error(), SessionError::required());
  }
  EXPECT_TRUE(resources_.take().empty());
}

TEST_F(SessionCheck, ExpiresAtExactlyEightHours) {
  auto context = sessions();
  const MonotonicInstant login = clock_.now();
  // The lifetime is half-open: one nanosecond before login plus lifetime still passes, and the
  // exact end is already expired. The clock stands still; only the instant passed in moves.
  EXPECT_TRUE(validate_session(context, kToken, login + kLoginSessionLifetime - std::chrono::nanoseconds(1)));
  EXPECT_EQ(validate_session(context, kToken, login + kLoginSessionLifetime).error(), SessionError::expired());
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for(kToken));
  // The expired answer came with removal from the map, so the same token is now simply unknown and
  // its resources are not released a second time.
  EXPECT_EQ(validate_session(context, kToken, login + kLoginSessionLifetime).error(), SessionError::required());
  EXPECT_TRUE(resources_.take().empty());
}

TEST_F(SessionCheck, RowChangesEndTheSessionAtTheNextCheck) {
  struct Case {
    const char* name;
    const char* sql;
  };
  // The second statement stores a text that matches no level. A check treats it as a changed
  // level, not as an unreadable row.
  const Case cases[] = {
      {"level lowered", "UPDATE users SET permission = '[B]'"},
      {"level raised to a text that is no level", "UPDATE users SET permission = '[a]'"},
      {"soft-deleted", "UPDATE users SET deleted_at_utc = '2026-01-01T00:00:00.000Z'"},
      {"row removed", "DELETE FROM users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement of the case before left u-admin changed or missing, so the row and the
    // sessions are set up anew.
    ASSERT_TRUE(exec("DELETE FROM users"));
    add_user("u-admin", "admin", std::nullopt, "[A]");
    add_session(kToken, "u-admin", PermissionLevel::A);
    // Its user has no row at all, yet this session survives: checking kToken leaves the other
    // session alone.
    add_session(kOtherToken, "u-other", PermissionLevel::C);
    resources_.take();
    ASSERT_TRUE(exec(c.sql));
    auto context = sessions();
    EXPECT_EQ(require_session_capability(context, kToken, Capability::RunWork, clock_.now()).error(),
              SessionError::expired());
    EXPECT_FALSE(has_session(kToken));
    EXPECT_TRUE(has_session(kOtherToken));
    EXPECT_EQ(resources_.take(), RecordingResources::steps_for(kToken));
  }
}

TEST_F(SessionCheck, OverridesAreReadAtEveryCheck) {
  // One context serves the whole test, so a changed answer shows that the row was read again.
  auto context = sessions();
  EXPECT_TRUE(require_session_capability(context, kToken, Capability::EditUsers, clock_.now()));
  ASSERT_TRUE(exec(R"(UPDATE users SET capability_overrides = '{"edit_users":false}')"));
  EXPECT_EQ(require_session_capability(context, kToken, Capability::EditUsers, clock_.now()).error(),
            SessionError::forbidden());
  // Forbidden leaves the session valid.
  auto listed = require_session_capability(context, kToken, Capability::ViewUsers, clock_.now());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->token, kToken);
  ASSERT_TRUE(exec(R"(UPDATE users SET capability_overrides = '{"edit_users":true}', permission = '[A]')"));
  EXPECT_TRUE(require_session_capability(context, kToken, Capability::EditUsers, clock_.now()));
  EXPECT_TRUE(resources_.take().empty());
}

TEST_F(SessionCheck, UnreadableRowIsAnotherFailureAndKeepsTheSession) {
  // The key differs from run_work in case alone. It is not ignored: the row becomes unreadable and
  // the failure names the key.
  ASSERT_TRUE(exec("UPDATE users SET capability_overrides = '{\"Run_Work\":true}'"));
  auto context = sessions();
  auto result = require_session_capability(context, kToken, Capability::RunWork, clock_.now());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SessionErrorKind::Other);
  EXPECT_NE(result.error().text.find("Run_Work"), std::string::npos) << result.error().text;
  EXPECT_TRUE(has_session(kToken));

  // A failing query proves nothing about the session, so it is kept here as well.
  ASSERT_TRUE(exec("DROP TABLE users"));
  result = require_session_capability(context, kToken, Capability::RunWork, clock_.now());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SessionErrorKind::Other);
  EXPECT_NE(result.error().text.find("no such table"), std::string::npos) << result.error().text;
  EXPECT_TRUE(has_session(kToken));
  EXPECT_TRUE(resources_.take().empty());
}

TEST_F(SessionCheck, PoisonedLocksAreReportedNotCrashed) {
  // The two poisonings show the order of the locks. With the database alone poisoned, its name is
  // reported; once the map is poisoned too, the map's error wins, so the map is met first.
  poison(*database_);
  auto context = sessions();
  EXPECT_EQ(validate_session(context, kToken, clock_.now()).error(), SessionError::lock_poisoned("SQLite connection"));
  poison(store_.map());
  EXPECT_EQ(validate_session(context, kToken, clock_.now()).error(), SessionError::lock_failed());
  auto ended = end_session(context, kToken);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), SessionError::lock_failed());
  EXPECT_EQ(session_error_text(ended.error()), "登入工作階段鎖定失敗。");
  EXPECT_TRUE(resources_.take().empty());
}

TEST_F(SessionCheck, EndingAnUnknownTokenStillReleasesItsResources) {
  auto context = sessions();
  // The token is trimmed before its resources are released, and an unknown one is no error.
  ASSERT_TRUE(end_session(context, "  unknown-token \n"));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for("unknown-token"));
  ASSERT_TRUE(end_session(context, kToken));
  EXPECT_FALSE(has_session(kToken));
  EXPECT_EQ(resources_.take(), RecordingResources::steps_for(kToken));
}

TEST(SessionMap, CreatePrunesExpiredSessionsAndRemoveMatchesTheUserExactly) {
  const MonotonicInstant now = MonotonicInstant{} + std::chrono::hours(100);
  LoginSessionMap map;
  auto session = [&](const char* token, const char* user, MonotonicInstant expiry) {
    return LoginSession{token, user, user, user, expiry, PermissionLevel::C};
  };
  // At now minus one second t1 is still live. The next call runs at now, finds t1 expiring at that
  // very instant and returns one pruned entry.
  EXPECT_TRUE(create_session(map, session("t1", "u1", now), now - std::chrono::seconds(1)).empty());
  EXPECT_TRUE(create_session(map, session("t2", "u1", now + std::chrono::hours(1)), now).size() == 1);
  EXPECT_FALSE(map.contains("t1"));  // expiry at `now` counts as expired
  // U1 differs from u1 in case alone and must not be taken for the same user.
  create_session(map, session("t3", "U1", now + std::chrono::hours(1)), now);
  create_session(map, session("t4", "u1", now + std::chrono::hours(1)), now);
  create_session(map, session("t5", "u2", now + std::chrono::hours(1)), now);

  // The last argument names a token to keep: of u1's t2 and t4 only t2 goes. Without it the second
  // call removes t4 as well.
  auto removed = remove_user_sessions(map, "u1", std::string_view("t4"));
  EXPECT_EQ(removed, std::vector<std::string>{"t2"});
  removed = remove_user_sessions(map, "u1");
  EXPECT_EQ(removed, std::vector<std::string>{"t4"});
  EXPECT_TRUE(map.contains("t3"));
  EXPECT_TRUE(map.contains("t5"));
}

TEST(SessionErrorMapping, EachKindHasItsAnswer) {
  struct Case {
    SessionError error;
    const char* code;
    // Null means that the detail is not compared.
    const char* message;
    std::string_view display;
  };
  const Case cases[] = {
      {SessionError::required(), "session_required", nullptr, "請先登入。"},
      {SessionError::expired(), "session_expired", nullptr, "登入工作階段已過期，請重新登入。"},
      {SessionError::forbidden(), "forbidden", nullptr, "目前使用者權限不足。"},
      {SessionError::lock_failed(), "authentication_unavailable", "登入工作階段鎖定失敗。", "登入工作階段鎖定失敗。"},
      {SessionError::lock_poisoned("SQLite connection"), "authentication_unavailable",
       "SQLite connection lock was poisoned", "SQLite connection lock was poisoned"},
      // A text that reads like a poisoned lock is still the failure's own text.
      {SessionError::other("SQLite connection lock was poisoned"), "authentication_unavailable",
       "SQLite connection lock was poisoned", "SQLite connection lock was poisoned"},
      {SessionError::other("no such table: users"), "authentication_unavailable", "no such table: users",
       "no such table: users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(session_error_text(c.error), c.display);
    base::CommandError mapped = session_error_to_command_error(c.error);
    EXPECT_EQ(mapped.code(), c.code);
    if (c.message) {
      EXPECT_EQ(mapped.detail(), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrane::auth
