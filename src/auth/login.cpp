#include "auth/login.h"

#include <future>

#include "auth/password_hash.h"
#include "auth/user_store.h"
#include "base/record.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::auth {
namespace {

std::unexpected<AuthError> invalid_credentials() {
  return failure(AuthErrorKind::InvalidCredentials);
}

std::unexpected<AuthError> turn_refused(LoginTurnRefusal refusal) {
  return failure(login_turn_refused(refusal));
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
    if (!database) return database_lock_failed(context.session.database);
    auto found = find_login_account(**database, login_key);
    if (!found) return failure(std::move(found.error()));
    account = std::move(*found);
  }

  // Exactly one verification whatever the name: an unknown name or an account without a hash costs the same
  // Argon2id work as a real one, so the answer time does not tell which names exist.
  const std::string_view stored =
      account && account->password_hash ? std::string_view(*account->password_hash) : kLoginDummyPasswordHash;
  const PasswordCheck check = check_password(stored, password);
  if (!account || !account->password_hash || !check.matched) return invalid_credentials();
  const LoginAccount& user = *account;
  const std::string& stored_hash = *account->password_hash;

  if (check.should_upgrade) {
    auto upgraded = hash_password(password);
    if (!upgraded) return failure(AuthErrorKind::PasswordHashFailed);
    auto database = context.session.database.lock();
    if (!database) return database_lock_failed(context.session.database);
    auto changed = update_password_hash_if_unchanged(**database, user.id, *upgraded, stored_hash);
    if (!changed) return failure(std::move(changed.error()));
    // Another operation replaced the hash since it was verified: the verified password may no longer be valid.
    if (!*changed) return invalid_credentials();
  }

  auto level = parse_permission(user.permission);
  if (!level) return failure(AuthErrorKind::StoredPermissionInvalid);

  CapabilityOverrides overrides;
  {
    auto database = context.session.database.lock();
    if (!database) return database_lock_failed(context.session.database);
    auto loaded = load_capability_overrides(**database, user.id);
    if (!loaded) return failure(AuthErrorKind::Unavailable, std::move(loaded.error()));
    overrides = std::move(*loaded);
  }

  const std::string token_text = token ? std::string(core::trim_white_space(*token)) : std::string();
  if (token_text.empty()) return failure(AuthErrorKind::SessionCreateFailed);
  if (login_instant > MonotonicInstant::max() - kLoginSessionLifetime) {
    return failure(AuthErrorKind::SessionExpiryInvalid);
  }
  const MonotonicInstant expiry = login_instant + kLoginSessionLifetime;
  if (expiry <= login_instant) return failure(AuthErrorKind::SessionExpiryNotPositive);

  LoginSession session{token_text, user.id, user.username, user.display_name, expiry, *level};
  std::vector<std::string> expired;
  {
    auto map = context.session.sessions.map().take();
    if (!map) return failure(AuthErrorKind::SessionLockFailed);
    expired = create_session(**map, std::move(session), login_instant);
  }
  for (const std::string& old_token : expired) release_session_resources(context.session.resources, old_token);

  return LoginResponse{token_text,          user.id, user.username, user.display_name, *level, std::move(overrides),
                       kLoginSessionSeconds};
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

namespace {

using LoginResult = std::expected<LoginResponse, AuthError>;

// Lets a turn go at once (the next attempt of the lock may start) rather than when the caller's scope ends.
void hand_on(LoginAttemptTurn turn) {
  [[maybe_unused]] const LoginAttemptTurn released = std::move(turn);
}

// One attempt on its way through its turn, its throttle wait and its verification. The steps run on the
// scheduler; whoever holds the attempt keeps it alive, and `done` is called exactly once.
struct LoginAttempt : std::enable_shared_from_this<LoginAttempt> {
  LoginAttempt(std::shared_ptr<LoginContext> context, std::shared_ptr<LoginScheduler> scheduler, LoginRequest request)
      : context(std::move(context)),
        scheduler(std::move(scheduler)),
        request(std::move(request)),
        login_key(core::trim_white_space(this->request.input.username)) {}

  void finish(LoginResult result) {
    auto done = std::move(request.done);
    done(std::move(result));
  }

  // Step 3, holding the turn: the wait that the name's earlier failures impose. On the steady clock it is a timer,
  // not a sleep.
  void with_turn(LoginAttemptTurn turn) {
    std::chrono::nanoseconds wait{0};
    {
      auto throttle = context->throttle.map().take();
      if (!throttle) {
        hand_on(std::move(turn));
        return finish(failure(AuthErrorKind::ThrottleLockFailed));
      }
      const MonotonicInstant now = context->clock.now();
      prune_login_throttle(**throttle, now);
      wait = login_throttle_wait_for(**throttle, login_key, now);
    }
    if (wait <= wait.zero()) return verify(std::move(turn));
    context->clock.wait_then(wait, *scheduler,
                             [self = shared_from_this(), turn]() mutable { self->verify(std::move(turn)); });
  }

  // Steps 4 to 14, still holding the turn, unless the caller has gone meanwhile: then nothing is verified or
  // counted. The turn is handed on before the answer goes out.
  void verify(LoginAttemptTurn turn) {
    if (request.still_wanted && !request.still_wanted()) {
      hand_on(std::move(turn));
      return finish(turn_refused(LoginTurnRefusal::CallerGone));
    }
    LoginResult result;
    try {
      result = authenticate(*context, login_key, request.input.password);
      auto throttle = context->throttle.map().take();
      if (!throttle) {
        result = failure(AuthErrorKind::ThrottleLockFailed);
      } else if (result) {
        (*throttle)->erase(login_key);
      } else if (result.error().kind() == AuthErrorKind::InvalidCredentials) {
        record_login_failure(**throttle, login_key, context->clock.now());
      }
    } catch (...) {
      // The attempt ends abnormally half-way: its lock stays failed for every later attempt, as a poisoned lock.
      turn.fail();
      throw;
    }
    hand_on(std::move(turn));
    finish(std::move(result));
  }

  std::shared_ptr<LoginContext> context;
  std::shared_ptr<LoginScheduler> scheduler;
  LoginRequest request;
  std::string login_key;
};

// Runs the steps on the calling thread; the wait is the clock's sleep.
class CallingThreadScheduler final : public LoginScheduler {
 public:
  explicit CallingThreadScheduler(MonotonicClock& clock) : clock_(clock) {}
  void post(std::function<void()> step) override { step(); }
  void post_after(std::chrono::nanoseconds delay, std::function<void()> step) override {
    clock_.sleep_for(delay);
    step();
  }

 private:
  MonotonicClock& clock_;
};

}  // namespace

void start_login(std::shared_ptr<LoginContext> context, std::shared_ptr<LoginScheduler> scheduler,
                 LoginRequest request) {
  auto attempt = std::make_shared<LoginAttempt>(std::move(context), std::move(scheduler), std::move(request));
  // Step 2. The turn may come at once or later from the attempt before it; either way the attempt goes on as a
  // step of its own, so an attempt handing its turn on answers without waiting for the next one.
  attempt->context->attempt_locks.enter(
      attempt->login_key, attempt->request.still_wanted, [attempt](LoginTurnResult turn) {
        if (!turn) return attempt->finish(turn_refused(turn.error()));
        attempt->scheduler->post([attempt, turn = *turn]() mutable { attempt->with_turn(std::move(turn)); });
      });
}

std::expected<LoginResponse, AuthError> login_user(LoginContext& context, const LoginUserInput& input) {
  auto outcome = std::make_shared<std::promise<LoginResult>>();
  std::future<LoginResult> result = outcome->get_future();
  // The context is the caller's, who waits below until the attempt has ended.
  start_login(std::shared_ptr<LoginContext>(&context, [](LoginContext*) {}),
              std::make_shared<CallingThreadScheduler>(context.clock),
              LoginRequest{input, {}, [outcome](LoginResult r) { outcome->set_value(std::move(r)); }});
  return result.get();
}

std::expected<void, AuthError> logout_user(SessionContext& context, std::string_view token) {
  if (auto ended = end_session(context, token); !ended) return failure(AuthErrorKind::SessionLockFailed);
  return {};
}

}  // namespace kestrane::auth
