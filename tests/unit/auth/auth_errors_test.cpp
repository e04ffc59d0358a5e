#include "auth/auth_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"

namespace kestrane::auth {
namespace {

using base::CommandError;
using enum AuthErrorKind;

struct Case {
  AuthError error;
  const char* code;
  std::string detail;  // the carried text expected, for the kinds that carry one
};

void expect_mapped(CommandError (*map)(AuthError), const Case& c) {
  SCOPED_TRACE(std::string(c.code) + " <- " + auth_error_text(c.error));
  CommandError mapped = map(c.error);
  EXPECT_EQ(mapped.code(), c.code);
  EXPECT_EQ(mapped.detail(), c.detail);
}

// Every kind of the family with its text, and the answer each of the three mappings gives it: a kind that is not
// one of a mapping's own refusals falls to that mapping's unavailable kind, carrying the kind's text.
TEST(AuthErrorTables, EveryKindInEachAnswer) {
  struct Row {
    AuthError error;
    std::string text;
    const char* login;
    const char* users;
    const char* password;
  };
  const char* const login_fallback = "authentication_unavailable";
  const char* const users_fallback = "user_management_unavailable";
  const char* const password_fallback = "password_change_unavailable";
  const Row rows[] = {
      {AuthError(InvalidCredentials), "使用者名稱或密碼錯誤。", "invalid_credentials", users_fallback,
       password_fallback},
      {AuthError(UsernameRequired), "使用者名稱不可空白", login_fallback, "username_required", password_fallback},
      {AuthError(UsernameTooLong), "使用者名稱不可空白", login_fallback, "username_required", password_fallback},
      {AuthError(DisplayNameTooLong), "使用者名稱不可空白", login_fallback, "username_required", password_fallback},
      {AuthError(PermissionRequired), "權限不可空白", login_fallback, "permission_required", password_fallback},
      {AuthError(PermissionInvalid), "權限必須為 [A]、[B] 或 [C]", login_fallback, "permission_invalid",
       password_fallback},
      {AuthError(NewUserPasswordRequired), "新使用者必須設定密碼。", login_fallback, "new_user_password_required",
       password_fallback},
      {AuthError(UserRequired), "請指定使用者。", login_fallback, "user_required", password_fallback},
      {AuthError(UsernameTaken, "UNIQUE constraint failed: users.username"), "UNIQUE constraint failed: users.username",
       login_fallback, "username_already_exists", password_fallback},
      {AuthError(LastAdminRequired), "必須至少保留一位管理員，請先建立其他管理員帳號。", login_fallback,
       "last_admin_required", password_fallback},
      {AuthError(CurrentPasswordRequired), "請輸入目前密碼。", login_fallback, users_fallback,
       "current_password_required"},
      {AuthError(NewPasswordRequired), "新密碼不可空白。", login_fallback, users_fallback, "new_password_required"},
      {AuthError(CurrentPasswordIncorrect), "目前密碼錯誤。", login_fallback, users_fallback,
       "current_password_incorrect"},
      {AuthError(PasswordChangedConcurrently), "密碼已由其他操作更新，請重新登入後再試。", login_fallback,
       users_fallback, "password_changed_concurrently"},
      {AuthError(StoredPermissionInvalid), "使用者權限資料無效。", login_fallback, users_fallback, password_fallback},
      {AuthError(SessionCreateFailed), "無法建立登入工作階段。", login_fallback, users_fallback, password_fallback},
      {AuthError(SessionExpiryInvalid), "登入工作階段期限無效。", login_fallback, users_fallback, password_fallback},
      {AuthError(SessionExpiryNotPositive), "登入工作階段期限必須大於 0。", login_fallback, users_fallback,
       password_fallback},
      {AuthError(PasswordHashFailed), "密碼安全雜湊失敗。", login_fallback, users_fallback, password_fallback},
      {AuthError(LockPoisoned, "SQLite connection"), "SQLite connection lock was poisoned", login_fallback,
       users_fallback, password_fallback},
      {AuthError(SessionLockFailed), "登入工作階段鎖定失敗。", login_fallback, users_fallback, password_fallback},
      {AuthError(AttemptLockFailed), "登入嘗試鎖定失敗。", login_fallback, users_fallback, password_fallback},
      {AuthError(ThrottleLockFailed), "登入節流狀態鎖定失敗。", login_fallback, users_fallback, password_fallback},
      {AuthError(RowMissing), "query returned no row", login_fallback, users_fallback, password_fallback},
      {AuthError(Unavailable, "Conversion error from type Text at index: 6, {}"),
       "Conversion error from type Text at index: 6, {}", login_fallback, users_fallback, password_fallback},
  };
  static_assert(std::size(rows) == kAuthErrorKindCount);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(row.error.kind().has_value());
    EXPECT_EQ(auth_error_text(row.error), row.text);
    // The refusals carry nothing: their page shows the kind's fixed message.
    auto carried = [&](const char* code, const char* fallback) {
      return std::string_view(code) == fallback ? row.text : std::string();
    };
    expect_mapped(map_login_error, {row.error, row.login, carried(row.login, login_fallback)});
    expect_mapped(map_auth_error, {row.error, row.users, carried(row.users, users_fallback)});
    expect_mapped(map_password_change_error, {row.error, row.password, carried(row.password, password_fallback)});
  }
}

// Session refusals go through the session mapping in every answer, whatever their text says.
TEST(AuthErrorTables, SessionRefusals) {
  const Case cases[] = {
      {SessionError::required(), "session_required", ""},
      {SessionError::expired(), "session_expired", ""},
      {SessionError::forbidden(), "forbidden", ""},
      {SessionError::lock_failed(), "authentication_unavailable", "登入工作階段鎖定失敗。"},
      {SessionError::lock_poisoned("SQLite connection"), "authentication_unavailable",
       "SQLite connection lock was poisoned"},
      {SessionError::other("no such table: users"), "authentication_unavailable", "no such table: users"},
      {SessionError::other("使用者名稱或密碼錯誤。"), "authentication_unavailable", "使用者名稱或密碼錯誤。"},
  };
  for (const Case& c : cases) {
    expect_mapped(map_login_error, c);
    expect_mapped(map_logout_error, c);
    expect_mapped(map_auth_error, c);
    expect_mapped(map_password_change_error, c);
  }
}

// A database failure is SQLite's: the user management recognises its duplicate-name message anywhere in it (a
// duplicate found by the result code is UsernameTaken already); anything else is the fallback carrying the message.
TEST(AuthErrorTables, DatabaseFailuresAndSqlitesDuplicateNameMessage) {
  const Case users[] = {
      {db::Error{2067, "UNIQUE constraint failed: users.username"}, "username_already_exists", ""},
      {db::Error{2067, "step 14: UNIQUE constraint failed: users.username"}, "username_already_exists", ""},
      {db::Error{2067, "UNIQUE constraint failed: users.username_old"}, "username_already_exists", ""},
      {db::Error{2067, "UNIQUE constraint failed: users.user"}, "user_management_unavailable",
       "UNIQUE constraint failed: users.user"},
      {db::Error{2067, "unique constraint failed: users.username"}, "user_management_unavailable",
       "unique constraint failed: users.username"},
      {db::Error{1555, "UNIQUE constraint failed: users.id"}, "user_management_unavailable",
       "UNIQUE constraint failed: users.id"},
      {db::Error{1, "no such table: users"}, "user_management_unavailable", "no such table: users"},
      // The duplicate found by SQLite's result code is answered by its kind, whatever the message says.
      {AuthError(UsernameTaken, "constraint failed"), "username_already_exists", ""},
  };
  for (const Case& c : users) expect_mapped(map_auth_error, c);

  const Case others[] = {
      {db::Error{2067, "UNIQUE constraint failed: users.username"}, "", "UNIQUE constraint failed: users.username"},
      {db::Error{1, "database is locked"}, "", "database is locked"},
  };
  for (const Case& c : others) {
    expect_mapped(map_login_error, {c.error, "authentication_unavailable", c.detail});
    expect_mapped(map_logout_error, {c.error, "authentication_unavailable", c.detail});
    expect_mapped(map_password_change_error, {c.error, "password_change_unavailable", c.detail});
  }
}

// A failure known only by its text (a body that failed abnormally) is never read as one of the family's texts:
// the texts whole, one that only begins like, ends like or contains a fixed text, all are the fallback carrying the
// text.
TEST(AuthErrorTables, TextsAloneAndTheirNearMisses) {
  const std::string join_failure = "Background worker join failed: command body failed";
  const char* const users_texts[] = {
      "權限不可空白",
      "權限不可空白。",
      " 權限不可空白",
      "錯誤：請指定使用者。",
      "請指定使用者",
      "權限必須為 [a]、[b] 或 [c]",
      "必須至少保留一位管理員",
      "使用者名稱不可空白 ",
      "UNIQUE constraint failed: users.username",
      "",
  };
  for (const char* text : users_texts)
    expect_mapped(map_auth_error, {std::string(text), "user_management_unavailable", text});
  expect_mapped(map_auth_error, {join_failure, "user_management_unavailable", join_failure});

  const char* const password_texts[] = {
      "新密碼不可空白。",
      "新密碼不可空白",
      "目前密碼錯誤。（第 2 次）",
      "原因：密碼已由其他操作更新，請重新登入後再試。",
  };
  for (const char* text : password_texts) {
    expect_mapped(map_password_change_error, {std::string(text), "password_change_unavailable", text});
  }
  expect_mapped(map_password_change_error, {join_failure, "password_change_unavailable", join_failure});

  const char* const login_texts[] = {
      "使用者名稱或密碼錯誤。",
      "使用者名稱或密碼錯誤",
      "使用者名稱或密碼錯誤。\n",
  };
  for (const char* text : login_texts)
    expect_mapped(map_login_error, {std::string(text), "authentication_unavailable", text});
  expect_mapped(map_logout_error, {join_failure, "authentication_unavailable", join_failure});
}

}  // namespace
}  // namespace kestrane::auth
