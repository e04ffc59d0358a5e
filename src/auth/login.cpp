#include "auth/login.h"

#include "auth/password_hash.h"
#include "auth/user_store.h"
#include "base/record.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::auth {
namespace {

std::unexpected<AuthError> failure(std::string text) {
  return std::unexpected(AuthError::unavailable(std::move(text)));
}
std::unexpected<AuthError> failure(std::string_view text) {
  return failure(std::string(text));
}
std::unexpected<AuthError> failure(AuthError error) {
  return std::unexpected(std::move(error));
}
std::unexpected<AuthError> invalid_credentials() {
  return std::unexpected(AuthError::of(AuthErrorKind::InvalidCredentials));
}

// Steps 4 to 13 of a login, run while the attempt lock is held and after the throttle wait.
std::expected<LoginResponse, AuthError> authenticate(LoginContext& context, std::string_view login_key,
                                                     std::string_view typed_password) {
  auto token = core::new_uuid_v4();
  const MonotonicInstant login_instant = context.clock.now();
  const std::string_view password = core::trim_white_space(typed_password);

  std::optional<LoginAccount> account;
  {
    auto database = context.session.database.lock();
    if (!database) return failure(std::move(database.error()));
    auto found = find_login_account(**database, login_key);
    if (!found) return failure(std::move(found.error()));
    account = std::move(*found);
  }

  // Exactly one verification whatever the name: an unknown name or an account without a hash costs the same
  // Argon2id work as a real one, so the answer time does not tell which names exist.
  const bool usable = account && account->password_hash;
  const std::string_view stored = usable ? std::string_view(*account->password_hash) : kLoginDummyPasswordHash;
  const PasswordCheck check = check_password(stored, password);
  if (!usable || !check.matched) return invalid_credentials();

  if (check.should_upgrade) {
    auto upgraded = hash_password(password);
    if (!upgraded) return failure(std::move(upgraded.error()));
    auto database = context.session.database.lock();
    if (!database) return failure(std::move(database.error()));
    auto changed = update_password_hash_if_unchanged(**database, account->id, *upgraded, *account->password_hash);
    if (!changed) return failure(std::move(changed.error()));
    // Another operation replaced the hash since it was verified: the verified password may no longer be valid.
    if (!*changed) return invalid_credentials();
  }

  auto level = parse_permission(account->permission);
  if (!level) return failure(kStoredPermissionInvalidText);

  CapabilityOverrides overrides;
  {
    auto database = context.session.database.lock();
    if (!database) return failure(std::move(database.error()));
    auto loaded = load_capability_overrides(**database, account->id);
    if (!loaded) return failure(std::move(loaded.error()));
    overrides = std::move(*loaded);
  }

  const std::string token_text = token ? std::string(core::trim_white_space(*token)) : std::string();
  if (token_text.empty()) return failure(kSessionCreateFailedText);
  if (login_instant > MonotonicInstant::max() - kLoginSessionLifetime) return failure(kSessionExpiryInvalidText);
  const MonotonicInstant expiry = login_instant + kLoginSessionLifetime;
  if (expiry <= login_instant) return failure(kSessionExpiryNotPositiveText);

  LoginSession session{token_text, account->id, account->username, account->display_name, expiry, *level};
  std::vector<std::string> expired;
  {
    auto map = context.session.sessions.map().lock();
    if (!map) return failure(std::move(map.error()));
    expired = create_session(**map, std::move(session), login_instant);
  }
  for (const std::string& old_token : expired) release_session_resources(context.session.resources, old_token);

  return LoginResponse{token_text, account->id,          account->username,   account->display_name,
                       *level,     std::move(overrides), kLoginSessionSeconds};
}

}  // namespace

nlohmann::ordered_json login_response_to_json(const LoginResponse& response) {
  static constexpr auto kLoginResponseAnswer = base::answer<LoginResponse>(
      base::out("session_token", &LoginResponse::session_token), base::out("user_id", &LoginResponse::user_id),
      base::out("username", &LoginResponse::username), base::out("display_name", &LoginResponse::display_name),
      base::out("permission", &LoginResponse::permission,
                [](PermissionLevel level) { return nlohmann::ordered_json(std::string(permission_text(level))); }),
      base::out("capability_overrides", &LoginResponse::capability_overrides, &capability_overrides_to_json),
      base::out("expires_in_seconds", &LoginResponse::expires_in_seconds));
  return base::write_answer(kLoginResponseAnswer, response);
}

std::expected<LoginResponse, AuthError> login_user(LoginContext& context, const LoginUserInput& input) {
  const std::string login_key(core::trim_white_space(input.username));

  auto attempt = context.attempt_locks.for_key(login_key).lock();
  if (!attempt) return std::unexpected(attempt.error());

  std::chrono::nanoseconds wait{0};
  {
    auto throttle = context.throttle.map().lock();
    if (!throttle) return std::unexpected(throttle.error());
    const MonotonicInstant now = context.clock.now();
    prune_login_throttle(**throttle, now);
    if (auto entry = (*throttle)->find(login_key); entry != (*throttle)->end()) {
      wait = login_throttle_wait(entry->second, now);
    }
  }
  // The attempt lock stays held while waiting, so a burst of guesses for one name is served one delay at a time.
  if (wait > wait.zero()) context.clock.sleep_for(wait);

  auto result = authenticate(context, login_key, input.password);

  auto throttle = context.throttle.map().lock();
  if (!throttle) return std::unexpected(throttle.error());
  if (result) {
    (*throttle)->erase(login_key);
  } else if (result.error().kind == AuthErrorKind::InvalidCredentials) {
    record_login_failure(**throttle, login_key, context.clock.now());
  }
  return result;
}

std::expected<void, AuthError> logout_user(SessionContext& context, std::string_view token) {
  if (auto ended = end_session(context, token); !ended) return failure(ended.error());
  return {};
}

}  // namespace kestrane::auth
