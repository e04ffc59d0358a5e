#pragma once

// The one session check of the command interface. A registration row names what the session must hold; the gate
// reads nothing itself (the token is the `sessionToken` member of the command's argument record), checks the
// session at the clock's current instant, and hands the body the signed-in session.

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_registry.h"
#include "auth/capability.h"
#include "auth/clock.h"
#include "auth/session.h"
#include "base/record.h"

namespace kestrane::app {

class AppState;

// The arguments of a command that takes its session token only.
struct SessionTokenArgs {
  std::string session_token;

  static constexpr auto record_table() {
    return base::record<SessionTokenArgs>("SessionTokenArgs",
                                          base::field("sessionToken", &SessionTokenArgs::session_token));
  }
};

// The session of `token` (trimmed) at the current instant of `clock`, when it holds `capability`: the session check
// of auth::require_session_capability over the application state's sessions and database, releasing an ended
// session's resources through AppSessionResources. Every command's check goes through here; a body calls it
// itself only where the capability depends on its arguments or the check comes after other work.
std::expected<auth::LoginSession, auth::SessionError> check_session(AppState& app, auth::MonotonicClock& clock,
                                                                    std::string_view token,
                                                                    auth::Capability capability);

// The answer of a session refusal, the same for every family: auth::session_error_to_command_error.
base::Json session_refusal(const auth::SessionError& error);

// A registration's session requirement: the session must be valid and hold each capability, checked in this order
// (each a check of its own, as `check_session`); the first failure is the answer.
class SessionGate {
 public:
  SessionGate(std::shared_ptr<auth::MonotonicClock> clock, std::initializer_list<auth::Capability> capabilities)
      : clock_(std::move(clock)), capabilities_(capabilities) {}

  std::expected<auth::LoginSession, auth::SessionError> pass(AppState& app, std::string_view token) const;

  template <class Body, class Args>
  auto run(AppState& app, const Body& body, Args&& args, std::optional<base::Json>& refusal) const
      -> decltype(body(app, std::declval<const auth::LoginSession&>(), std::forward<Args>(args))) {
    auto session = pass(app, args.session_token);
    if (!session) {
      refusal = session_refusal(session.error());
      return {};
    }
    return body(app, *session, std::forward<Args>(args));
  }

 private:
  std::shared_ptr<auth::MonotonicClock> clock_;
  std::vector<auth::Capability> capabilities_;
};

// The gate of a command whose session must hold `capability` (and then each of `more`).
template <class... More>
SessionGate session_with(std::shared_ptr<auth::MonotonicClock> clock, auth::Capability capability, More... more) {
  return SessionGate(std::move(clock), {capability, more...});
}

}  // namespace kestrane::app
