#include "auth/auth_errors.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "auth/db_text.h"
#include "auth/password_hash.h"

namespace kestrane::auth {
namespace {

using base::CommandError;
using base::CommandErrorKind;
using enum AuthErrorKind;

// One row of the family's table: the kind, the command error kind each of the family's three answers gives it, and
// its text. The text may hold "{}", which the kind's value fills in. The session refusals that are no kind of their
// own here (a required or expired session, a missing capability) show their command error kind's fixed message.
struct AuthRow {
  AuthErrorKind kind;
  CommandErrorKind login;     // login_user
  CommandErrorKind users;     // list_users, save_user, delete_user
  CommandErrorKind password;  // change_current_user_password
  std::string_view text;
};

constexpr CommandErrorKind kLogin = CommandErrorKind::AuthenticationUnavailable;
constexpr CommandErrorKind kUsers = CommandErrorKind::UserManagementUnavailable;
constexpr CommandErrorKind kPassword = CommandErrorKind::PasswordChangeUnavailable;
constexpr CommandErrorKind kUsernameRequired = CommandErrorKind::UsernameRequired;

// SQLite's own message when a write gives an account a user name that another row (active or deleted) holds. The
// save finds a duplicate name by SQLite's result code; a database failure that reaches the mapping otherwise (the
// check of the name failed too) is still recognised by this message anywhere in it, as SQLite words it.
constexpr std::string_view kSqliteUsernameTakenMessage = "UNIQUE constraint failed: users.username";

// The family's texts, byte for byte, a row for every kind in the kind's order. A kind that is not one of an
// answer's own refusals falls to that answer's unavailable kind, carrying its text. The three login locks found
// poisoned (the session map, an attempt lock, the throttle) are the kinds of those locks, worded here.
constexpr std::array<AuthRow, kAuthErrorKindCount> kAuthErrors{{
    {InvalidCredentials, CommandErrorKind::InvalidCredentials, kUsers, kPassword, "使用者名稱或密碼錯誤。"},
    {UsernameRequired, kLogin, kUsernameRequired, kPassword, "使用者名稱不可空白"},
    // An over-long name is refused with the one refusal the account screen knows for the name field.
    {UsernameTooLong, kLogin, kUsernameRequired, kPassword, "使用者名稱不可空白"},
    {DisplayNameTooLong, kLogin, kUsernameRequired, kPassword, "使用者名稱不可空白"},
    {PermissionRequired, kLogin, CommandErrorKind::PermissionRequired, kPassword, "權限不可空白"},
    {PermissionInvalid, kLogin, CommandErrorKind::PermissionInvalid, kPassword, "權限必須為 [A]、[B] 或 [C]"},
    {NewUserPasswordRequired, kLogin, CommandErrorKind::NewUserPasswordRequired, kPassword, "新使用者必須設定密碼。"},
    {UserRequired, kLogin, CommandErrorKind::UserRequired, kPassword, "請指定使用者。"},
    // Also a database failure whose message holds SQLite's kSqliteUsernameTakenMessage, for the user management.
    {UsernameTaken, kLogin, CommandErrorKind::UsernameAlreadyExists, kPassword, "{}"},
    {LastAdminRequired, kLogin, CommandErrorKind::LastAdminRequired, kPassword,
     "必須至少保留一位管理員，請先建立其他管理員帳號。"},
    {CurrentPasswordRequired, kLogin, kUsers, CommandErrorKind::CurrentPasswordRequired, "請輸入目前密碼。"},
    {NewPasswordRequired, kLogin, kUsers, CommandErrorKind::NewPasswordRequired, "新密碼不可空白。"},
    {CurrentPasswordIncorrect, kLogin, kUsers, CommandErrorKind::CurrentPasswordIncorrect, "目前密碼錯誤。"},
    {PasswordChangedConcurrently, kLogin, kUsers, CommandErrorKind::PasswordChangedConcurrently,
     "密碼已由其他操作更新，請重新登入後再試。"},
    {StoredPermissionInvalid, kLogin, kUsers, kPassword, "使用者權限資料無效。"},
    {SessionCreateFailed, kLogin, kUsers, kPassword, "無法建立登入工作階段。"},
    {SessionExpiryInvalid, kLogin, kUsers, kPassword, "登入工作階段期限無效。"},
    {SessionExpiryNotPositive, kLogin, kUsers, kPassword, "登入工作階段期限必須大於 0。"},
    {PasswordHashFailed, kLogin, kUsers, kPassword, "密碼安全雜湊失敗。"},
    {LockPoisoned, kLogin, kUsers, kPassword, "{} lock was poisoned"},
    {SessionLockFailed, kLogin, kUsers, kPassword, "登入工作階段鎖定失敗。"},
    {AttemptLockFailed, kLogin, kUsers, kPassword, "登入嘗試鎖定失敗。"},
    {ThrottleLockFailed, kLogin, kUsers, kPassword, "登入節流狀態鎖定失敗。"},
    {RowMissing, kLogin, kUsers, kPassword, kNoRowText},
    {Unavailable, kLogin, kUsers, kPassword, "{}"},
}};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kAuthErrors.size(); ++i) {
    if (static_cast<std::size_t>(kAuthErrors[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "a row for every kind, in the kind's order");

const AuthRow& row_of(AuthErrorKind kind) {
  return kAuthErrors.at(static_cast<std::size_t>(kind));
}

std::string text_of(const AuthFailure& failure) {
  return fmt::format(fmt::runtime(row_of(failure.kind).text), failure.value);
}

// Which of the family's answers a mapping gives.
using Answer = CommandErrorKind AuthRow::*;

// A session refusal through the session mapping; a database failure as Unavailable carrying SQLite's message (or
// as UsernameTaken, for the user management, when the message is SQLite's duplicate-name message); a kind through
// the row's answer.
CommandError map_with(Answer answer, AuthError error, bool recognise_username_taken) {
  if (const auto* session = std::get_if<SessionError>(&error.error)) return session_error_to_command_error(*session);
  AuthFailure failure;
  if (auto* database = std::get_if<db::Error>(&error.error)) {
    const bool taken =
        recognise_username_taken && database->message.find(kSqliteUsernameTakenMessage) != std::string::npos;
    failure = AuthFailure{taken ? UsernameTaken : Unavailable, std::move(database->message)};
  } else {
    failure = std::move(std::get<AuthFailure>(error.error));
  }
  return CommandError(row_of(failure.kind).*answer, text_of(failure));
}

}  // namespace

std::optional<AuthErrorKind> AuthError::kind() const {
  if (const auto* failure = std::get_if<AuthFailure>(&error)) return failure->kind;
  return std::nullopt;
}

std::string auth_error_text(const AuthError& error) {
  if (const auto* session = std::get_if<SessionError>(&error.error)) return session_error_text(*session);
  if (const auto* database = std::get_if<db::Error>(&error.error)) return database->message;
  return text_of(std::get<AuthFailure>(error.error));
}

std::string session_error_text(const SessionError& error) {
  switch (error.kind) {
    case SessionErrorKind::SessionRequired:
      return std::string(base::command_error_info(CommandErrorKind::SessionRequired).message);
    case SessionErrorKind::SessionExpired:
      return std::string(base::command_error_info(CommandErrorKind::SessionExpired).message);
    case SessionErrorKind::Forbidden:
      return std::string(base::command_error_info(CommandErrorKind::Forbidden).message);
    case SessionErrorKind::LockFailed:
      return text_of(AuthFailure{SessionLockFailed, {}});
    case SessionErrorKind::LockPoisoned:
      return text_of(AuthFailure{LockPoisoned, error.text});
    case SessionErrorKind::Other:
      break;
  }
  return error.text;
}

AuthErrorKind login_turn_refused(LoginTurnRefusal refusal) {
  return refusal == LoginTurnRefusal::LockFailed ? AttemptLockFailed : ThrottleLockFailed;
}

std::expected<std::string, std::string> hash_password_or_text(std::string_view password) {
  auto hashed = hash_password(password);
  if (!hashed) return std::unexpected(text_of(AuthFailure{PasswordHashFailed, {}}));
  return std::move(*hashed);
}

CommandError session_error_to_command_error(const SessionError& error) {
  switch (error.kind) {
    case SessionErrorKind::SessionRequired:
      return CommandError::session_required();
    case SessionErrorKind::SessionExpired:
      return CommandError::session_expired();
    case SessionErrorKind::Forbidden:
      return CommandError::forbidden();
    case SessionErrorKind::LockFailed:
    case SessionErrorKind::LockPoisoned:
    case SessionErrorKind::Other:
      break;
  }
  return CommandError::authentication_unavailable(session_error_text(error));
}

CommandError map_login_error(AuthError error) {
  return map_with(&AuthRow::login, std::move(error), /*recognise_username_taken=*/false);
}

CommandError map_logout_error(AuthError error) {
  if (const auto* session = std::get_if<SessionError>(&error.error)) return session_error_to_command_error(*session);
  return CommandError::authentication_unavailable(auth_error_text(error));
}

CommandError map_auth_error(AuthError error) {
  return map_with(&AuthRow::users, std::move(error), /*recognise_username_taken=*/true);
}

CommandError map_password_change_error(AuthError error) {
  return map_with(&AuthRow::password, std::move(error), /*recognise_username_taken=*/false);
}

}  // namespace kestrane::auth
