#include "auth/auth_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"

namespace kestrane::auth {
namespace {

using base::CommandError;

struct Case {
  AuthError error;
  const char* code;
  std::string detail;  // the carried text expected, for the kinds that carry one
};

void expect_mapped(CommandError (*map)(AuthError), const Case& c) {
  SCOPED_TRACE(std::string(c.code) + " <- " + c.error.detail);
  CommandError mapped = map(c.error);
  EXPECT_EQ(mapped.code(), c.code);
  EXPECT_EQ(mapped.detail(), c.detail);
}

// Every kind of the user-management family, and the kinds of the other families, which fall back carrying their
// own text.
TEST(AuthErrorTables, UserManagementKinds) {
  const Case cases[] = {
      {AuthError::of(AuthErrorKind::UsernameRequired), "username_required", ""},
      {AuthError::of(AuthErrorKind::UsernameTooLong), "username_required", ""},
      {AuthError::of(AuthErrorKind::DisplayNameTooLong), "username_required", ""},
      {AuthError::of(AuthErrorKind::PermissionRequired), "permission_required", ""},
      {AuthError::of(AuthErrorKind::PermissionInvalid), "permission_invalid", ""},
      {AuthError::of(AuthErrorKind::NewUserPasswordRequired), "new_user_password_required", ""},
      {AuthError::of(AuthErrorKind::UserRequired), "user_required", ""},
      {AuthError::of(AuthErrorKind::LastAdminRequired), "last_admin_required", ""},
      {AuthError::of(AuthErrorKind::CurrentPasswordIncorrect), "user_management_unavailable", "目前密碼錯誤。"},
      {AuthError::of(AuthErrorKind::InvalidCredentials), "user_management_unavailable", "使用者名稱或密碼錯誤。"},
      {SessionError::forbidden(), "forbidden", ""},
      {SessionError::lock_failed(), "authentication_unavailable", "登入工作階段鎖定失敗。"},
      {SessionError::other("no such table: users"), "authentication_unavailable", "no such table: users"},
  };
  for (const Case& c : cases) expect_mapped(map_auth_error, c);

  // A duplicate name found by SQLite's result code is answered by its kind, whatever the message says.
  AuthError taken = AuthError::from_database(db::Error{2067, "constraint failed"}, /*username_taken=*/true);
  EXPECT_EQ(taken.kind, AuthErrorKind::UsernameTaken);
  EXPECT_EQ(map_auth_error(taken).code(), "username_already_exists");
  AuthError other = AuthError::from_database(db::Error{1555, "UNIQUE constraint failed: users.id"});
  EXPECT_EQ(other.kind, AuthErrorKind::Unavailable);
  EXPECT_EQ(map_auth_error(other).code(), "user_management_unavailable");
}

// Texts are recognised as the commands' contract writes them: the fixed texts whole and byte for byte, SQLite's
// duplicate-name message anywhere. A text that only begins like, ends like or contains a fixed text is not it.
TEST(AuthErrorTables, UserManagementTextsAndTheirNearMisses) {
  const Case cases[] = {
      {std::string("權限不可空白"), "permission_required", ""},
      {std::string("權限不可空白。"), "user_management_unavailable", "權限不可空白。"},
      {std::string(" 權限不可空白"), "user_management_unavailable", " 權限不可空白"},
      {std::string("錯誤：請指定使用者。"), "user_management_unavailable", "錯誤：請指定使用者。"},
      {std::string("請指定使用者"), "user_management_unavailable", "請指定使用者"},
      {std::string("權限必須為 [a]、[b] 或 [c]"), "user_management_unavailable", "權限必須為 [a]、[b] 或 [c]"},
      {std::string("必須至少保留一位管理員"), "user_management_unavailable", "必須至少保留一位管理員"},
      {std::string("step 14: UNIQUE constraint failed: users.username"), "username_already_exists", ""},
      {std::string("UNIQUE constraint failed: users.username_old"), "username_already_exists", ""},
      {std::string("UNIQUE constraint failed: users.user"), "user_management_unavailable",
       "UNIQUE constraint failed: users.user"},
      {std::string("unique constraint failed: users.username"), "user_management_unavailable",
       "unique constraint failed: users.username"},
  };
  for (const Case& c : cases) expect_mapped(map_auth_error, c);
}

TEST(AuthErrorTables, PasswordChangeKindsTextsAndNearMisses) {
  const Case cases[] = {
      {AuthError::of(AuthErrorKind::CurrentPasswordRequired), "current_password_required", ""},
      {AuthError::of(AuthErrorKind::NewPasswordRequired), "new_password_required", ""},
      {AuthError::of(AuthErrorKind::CurrentPasswordIncorrect), "current_password_incorrect", ""},
      {AuthError::of(AuthErrorKind::PasswordChangedConcurrently), "password_changed_concurrently", ""},
      {AuthError::of(AuthErrorKind::UserRequired), "password_change_unavailable", "請指定使用者。"},
      {AuthError::of(AuthErrorKind::UsernameRequired), "password_change_unavailable", "使用者名稱不可空白"},
      {SessionError::expired(), "session_expired", ""},
      {std::string("新密碼不可空白。"), "new_password_required", ""},
      {std::string("新密碼不可空白"), "password_change_unavailable", "新密碼不可空白"},
      {std::string("目前密碼錯誤。（第 2 次）"), "password_change_unavailable", "目前密碼錯誤。（第 2 次）"},
      {std::string("原因：密碼已由其他操作更新，請重新登入後再試。"), "password_change_unavailable",
       "原因：密碼已由其他操作更新，請重新登入後再試。"},
      {std::string("Background worker join failed: command body failed"), "password_change_unavailable",
       "Background worker join failed: command body failed"},
  };
  for (const Case& c : cases) expect_mapped(map_password_change_error, c);
}

TEST(AuthErrorTables, LoginKindsTextsAndNearMisses) {
  const Case cases[] = {
      {AuthError::of(AuthErrorKind::InvalidCredentials), "invalid_credentials", ""},
      {std::string("使用者名稱或密碼錯誤。"), "invalid_credentials", ""},
      {std::string("使用者名稱或密碼錯誤"), "authentication_unavailable", "使用者名稱或密碼錯誤"},
      {std::string("使用者名稱或密碼錯誤。\n"), "authentication_unavailable", "使用者名稱或密碼錯誤。\n"},
      {AuthError::of(AuthErrorKind::CurrentPasswordIncorrect), "authentication_unavailable", "目前密碼錯誤。"},
      {std::string("登入嘗試鎖定失敗。"), "authentication_unavailable", "登入嘗試鎖定失敗。"},
      {SessionError::required(), "session_required", ""},
  };
  for (const Case& c : cases) expect_mapped(map_login_error, c);

  EXPECT_EQ(map_logout_error(std::string("登入工作階段鎖定失敗。")).code(), "authentication_unavailable");
}

}  // namespace
}  // namespace kestrane::auth
