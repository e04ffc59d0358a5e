#include "auth/auth_errors.h"

#include "auth/capability.h"
#include "auth/login.h"
#include "auth/user_store.h"

namespace kestrane::auth {
namespace {

using base::CommandError;

constexpr std::string_view kUsernameTakenMessage = "UNIQUE constraint failed: users.username";

}  // namespace

CommandError session_error_to_command_error(const SessionError& error) {
  switch (error.kind) {
    case SessionErrorKind::SessionRequired:
      return CommandError::session_required();
    case SessionErrorKind::SessionExpired:
      return CommandError::session_expired();
    case SessionErrorKind::Forbidden:
      return CommandError::forbidden();
    case SessionErrorKind::LockFailed:
      return CommandError::authentication_unavailable(std::string(kSessionLockFailedText));
    case SessionErrorKind::Other:
      break;
  }
  return CommandError::authentication_unavailable(error.text);
}

CommandError map_login_error(std::string_view text) {
  if (text == kInvalidCredentialsText) return CommandError::invalid_credentials();
  return CommandError::authentication_unavailable(std::string(text));
}

CommandError map_logout_error(std::string_view text) {
  return CommandError::authentication_unavailable(std::string(text));
}

CommandError map_auth_error(AuthError error) {
  if (auto* session = std::get_if<SessionError>(&error)) return session_error_to_command_error(*session);
  std::string& text = std::get<std::string>(error);
  if (text == kUsernameRequiredText) return CommandError::username_required();
  if (text == kPermissionRequiredText) return CommandError::permission_required();
  if (text == kPermissionInvalidText) return CommandError::permission_invalid();
  if (text == kNewUserPasswordRequiredText) return CommandError::new_user_password_required();
  if (text == kUserRequiredText) return CommandError::user_required();
  if (text == kLastAdminRequiredText) return CommandError::last_admin_required();
  if (text.find(kUsernameTakenMessage) != std::string::npos) return CommandError::username_already_exists();
  return CommandError::user_management_unavailable(std::move(text));
}

CommandError map_password_change_error(AuthError error) {
  if (auto* session = std::get_if<SessionError>(&error)) return session_error_to_command_error(*session);
  std::string& text = std::get<std::string>(error);
  if (text == kCurrentPasswordRequiredText) return CommandError::current_password_required();
  if (text == kNewPasswordRequiredText) return CommandError::new_password_required();
  if (text == kCurrentPasswordIncorrectText) return CommandError::current_password_incorrect();
  if (text == kPasswordChangedConcurrentlyText) return CommandError::password_changed_concurrently();
  return CommandError::password_change_unavailable(std::move(text));
}

}  // namespace kestrane::auth
