#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_errors.h"
#include "auth/capability.h"
#include "auth/clock.h"
#include "auth/login_throttle.h"
#include "auth/session.h"

namespace kestrane::auth {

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

// One login as its caller hands it over.
struct LoginRequest {
  LoginUserInput input;
  std::function<bool()> still_wanted;  // whether the caller still waits for the answer; empty: always
  // Called exactly once with the outcome, on any thread (a worker of the scheduler, or the caller's own thread).
  std::function<void(std::expected<LoginResponse, AuthError>)> done;
};

// Signs a user in, one attempt of the trimmed name at a time, without holding a thread while the attempt waits.
// The attempt holds the turn of its name's attempt lock from its first step to its last (it is queued, not blocked,
// while another attempt has it; too crowded a queue refuses it at once with the throttle's own failure text); waits
// out the throttle delay of earlier failures of that name on the scheduler's timer; verifies exactly one password
// hash (the account's, or the built-in dummy hash when the name has no usable account, so unknown names cost the
// same); replaces a legacy hash by an Argon2id hash when the stored one is still unchanged; creates an eight-hour
// session (dropping and releasing expired ones); and records a failure for the name, or clears its record on
// success. An attempt whose caller has gone by the time its turn comes or its wait ends is dropped unverified.
// Errors: InvalidCredentials for wrong credentials (the only counted failure), otherwise the kind of the lock,
// throttle, hash or session failure, or the database's error.
// `context` (and everything it refers to) and `scheduler` are kept until `done` has been called.
void start_login(std::shared_ptr<LoginContext> context, std::shared_ptr<LoginScheduler> scheduler,
                 LoginRequest request);

// The same login for a caller that may block: its steps run on the calling thread (or on the thread of the attempt
// that hands it the turn), and the throttle wait is the clock's sleep. Returns when the attempt has ended.
std::expected<LoginResponse, AuthError> login_user(LoginContext& context, const LoginUserInput& input);

// Ends the session of `token` without checking it first; whatever the token owns is released either way. Fails
// only when the session map's lock is poisoned (SessionLockFailed).
std::expected<void, AuthError> logout_user(SessionContext& context, std::string_view token);

}  // namespace kestrane::auth
