#include "auth/auth_errors.h"

#include "auth/capability.h"
#include "base/error_table.h"
#include "db/connection.h"

namespace kestrane::auth {
namespace {

using base::CommandError;
using base::CommandErrorKind;
using base::ErrorRow;
using base::ErrorTable;
using base::TextMatch;
using Row = ErrorRow<AuthErrorKind>;

// The families' tables. Rows without a text are kinds that no text stands for; the rows with a text are also how
// an error known only by its text (a worker failure, for one) is recognised, in the order given.

constexpr ErrorTable<AuthErrorKind, 1> kLoginErrors{
    {{
        Row{AuthErrorKind::InvalidCredentials, CommandErrorKind::InvalidCredentials, kInvalidCredentialsText},
    }},
    CommandErrorKind::AuthenticationUnavailable};

constexpr ErrorTable<AuthErrorKind, 9> kUserManagementErrors{
    {{
        Row{AuthErrorKind::UsernameRequired, CommandErrorKind::UsernameRequired, kUsernameRequiredText},
        Row{AuthErrorKind::UsernameTooLong, CommandErrorKind::UsernameRequired},
        Row{AuthErrorKind::DisplayNameTooLong, CommandErrorKind::UsernameRequired},
        Row{AuthErrorKind::PermissionRequired, CommandErrorKind::PermissionRequired, kPermissionRequiredText},
        Row{AuthErrorKind::PermissionInvalid, CommandErrorKind::PermissionInvalid, kPermissionInvalidText},
        Row{AuthErrorKind::NewUserPasswordRequired, CommandErrorKind::NewUserPasswordRequired,
            kNewUserPasswordRequiredText},
        Row{AuthErrorKind::UserRequired, CommandErrorKind::UserRequired, kUserRequiredText},
        Row{AuthErrorKind::LastAdminRequired, CommandErrorKind::LastAdminRequired, kLastAdminRequiredText},
        // Last: the fixed texts above match whole first, then SQLite's message inside a longer database text.
        Row{AuthErrorKind::UsernameTaken, CommandErrorKind::UsernameAlreadyExists, kUsernameTakenMessage,
            TextMatch::Within},
    }},
    CommandErrorKind::UserManagementUnavailable};

constexpr ErrorTable<AuthErrorKind, 4> kPasswordChangeErrors{
    {{
        Row{AuthErrorKind::CurrentPasswordRequired, CommandErrorKind::CurrentPasswordRequired,
            kCurrentPasswordRequiredText},
        Row{AuthErrorKind::NewPasswordRequired, CommandErrorKind::NewPasswordRequired, kNewPasswordRequiredText},
        Row{AuthErrorKind::CurrentPasswordIncorrect, CommandErrorKind::CurrentPasswordIncorrect,
            kCurrentPasswordIncorrectText},
        Row{AuthErrorKind::PasswordChangedConcurrently, CommandErrorKind::PasswordChangedConcurrently,
            kPasswordChangedConcurrentlyText},
    }},
    CommandErrorKind::PasswordChangeUnavailable};

// A session error goes through the session mapping; an Unavailable error is known only by its text and is
// recognised by the table's texts; every other kind by its row.
template <std::size_t N>
CommandError map_with(const ErrorTable<AuthErrorKind, N>& table, AuthError error) {
  if (error.kind == AuthErrorKind::Session) return session_error_to_command_error(error.session);
  if (error.kind == AuthErrorKind::Unavailable) return table.map_text(std::move(error.detail));
  return table.map(error.kind, std::move(error.detail));
}

}  // namespace

AuthError::AuthError(SessionError error) : kind(AuthErrorKind::Session), session(std::move(error)) {
  detail = std::string(session.display_text());
}

AuthError::AuthError(std::string text) : kind(AuthErrorKind::Unavailable), detail(std::move(text)) {}

AuthError AuthError::of(AuthErrorKind kind) {
  AuthError error;
  error.kind = kind;
  error.detail = std::string(auth_error_text(kind));
  return error;
}

AuthError AuthError::from_database(const db::Error& error, bool username_taken) {
  AuthError result(error.message);
  if (username_taken) result.kind = AuthErrorKind::UsernameTaken;
  return result;
}

std::string_view auth_error_text(AuthErrorKind kind) {
  switch (kind) {
    case AuthErrorKind::InvalidCredentials:
      return kInvalidCredentialsText;
    case AuthErrorKind::UsernameRequired:
    case AuthErrorKind::UsernameTooLong:
    case AuthErrorKind::DisplayNameTooLong:
      // The name field is refused with the one refusal the account screen knows for it.
      return kUsernameRequiredText;
    case AuthErrorKind::PermissionRequired:
      return kPermissionRequiredText;
    case AuthErrorKind::PermissionInvalid:
      return kPermissionInvalidText;
    case AuthErrorKind::NewUserPasswordRequired:
      return kNewUserPasswordRequiredText;
    case AuthErrorKind::UserRequired:
      return kUserRequiredText;
    case AuthErrorKind::LastAdminRequired:
      return kLastAdminRequiredText;
    case AuthErrorKind::CurrentPasswordRequired:
      return kCurrentPasswordRequiredText;
    case AuthErrorKind::NewPasswordRequired:
      return kNewPasswordRequiredText;
    case AuthErrorKind::CurrentPasswordIncorrect:
      return kCurrentPasswordIncorrectText;
    case AuthErrorKind::PasswordChangedConcurrently:
      return kPasswordChangedConcurrentlyText;
    case AuthErrorKind::Session:
    case AuthErrorKind::UsernameTaken:
    case AuthErrorKind::Unavailable:
      break;
  }
  return {};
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
    case SessionErrorKind::Other:
      break;
  }
  return CommandError::authentication_unavailable(std::string(error.display_text()));
}

CommandError map_login_error(AuthError error) {
  return map_with(kLoginErrors, std::move(error));
}

CommandError map_logout_error(AuthError error) {
  if (error.kind == AuthErrorKind::Session) return session_error_to_command_error(error.session);
  return CommandError::authentication_unavailable(std::move(error.detail));
}

CommandError map_auth_error(AuthError error) {
  return map_with(kUserManagementErrors, std::move(error));
}

CommandError map_password_change_error(AuthError error) {
  return map_with(kPasswordChangeErrors, std::move(error));
}

}  // namespace kestrane::auth
