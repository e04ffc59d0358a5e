#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_errors.h"
#include "auth/capability.h"
#include "auth/clock.h"
#include "auth/login_throttle.h"
#include "auth/session.h"

namespace kestrane::auth {

inline constexpr std::string_view kStoredPermissionInvalidText = "使用者權限資料無效。";
inline constexpr std::string_view kSessionCreateFailedText = "無法建立登入工作階段。";
inline constexpr std::string_view kSessionExpiryInvalidText = "登入工作階段期限無效。";
inline constexpr std::string_view kSessionExpiryNotPositiveText = "登入工作階段期限必須大於 0。";

// The typed credentials of one login; both are trimmed of Unicode white space before use.
struct LoginUserInput {
  std::string username;
  std::string password;
};

// The answer of a successful login.
struct LoginResponse {
  std::string session_token;
  std::string user_id;
  std::string username;      // the row's, not the typed text
  std::string display_name;  // the row's
  PermissionLevel permission = PermissionLevel::C;
  CapabilityOverrides capability_overrides;
  std::int64_t expires_in_seconds = kLoginSessionSeconds;
};

// {"session_token","user_id","username","display_name","permission","capability_overrides","expires_in_seconds"}.
nlohmann::ordered_json login_response_to_json(const LoginResponse& response);

// Everything a login works with.
struct LoginContext {
  SessionContext session;
  LoginAttemptLocks& attempt_locks;
  LoginThrottle& throttle;
  MonotonicClock& clock;
};

// Signs a user in. Holds the attempt lock of the trimmed name for the whole attempt; waits out the throttle delay
// of earlier failures of that name; verifies exactly one password hash (the account's, or the built-in dummy hash
// when the name has no usable account, so unknown names cost the same); replaces a legacy hash by an Argon2id hash
// when the stored one is still unchanged; creates an eight-hour session (dropping and releasing expired ones); and
// records a failure for the name, or clears its record on success.
// Errors: InvalidCredentials for wrong credentials (the only counted failure), otherwise Unavailable carrying the
// text of the lock, database, hash or session failure.
std::expected<LoginResponse, AuthError> login_user(LoginContext& context, const LoginUserInput& input);

// Ends the session of `token` without checking it first; whatever the token owns is released either way. Fails
// only when the session map's lock is poisoned (Unavailable, kSessionLockFailedText).
std::expected<void, AuthError> logout_user(SessionContext& context, std::string_view token);

}  // namespace kestrane::auth
