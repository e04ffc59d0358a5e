#include "commands/auth.h"

#include "app/app_state.h"
#include "app/session_gate.h"
#include "app/session_release.h"
#include "auth/auth_errors.h"
#include "auth/login.h"
#include "auth/user_commands.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "core/white_space.h"
#include "shell/shell_core.h"

namespace kestrane::base {

// The record arguments of the family. They are read as objects only; the sequence form is not offered.

template <>
struct RecordTable<auth::LoginUserInput> {
  static constexpr auto table =
      record<auth::LoginUserInput>("LoginUserInput", field("username", &auth::LoginUserInput::username),
                                   field("password", &auth::LoginUserInput::password))
          .with_sequence_form(SequenceForm::Refused);
};

template <>
struct RecordTable<auth::SaveUserInput> {
  static constexpr auto table = record<auth::SaveUserInput>("SaveUserInput", field("id", &auth::SaveUserInput::id),
                                                            field("username", &auth::SaveUserInput::username),
                                                            field("display_name", &auth::SaveUserInput::display_name),
                                                            field("permission", &auth::SaveUserInput::permission),
                                                            field("password", &auth::SaveUserInput::password))
                                    .with_sequence_form(SequenceForm::Refused);
};

}  // namespace kestrane::base

namespace kestrane::commands {
namespace {

using base::Json;

// The two texts of the password change, read under their snake_case member names.
struct PasswordChange {
  std::string current_password;
  std::string new_password;
};

}  // namespace
}  // namespace kestrane::commands

template <>
struct kestrane::base::RecordTable<kestrane::commands::PasswordChange> {
  static constexpr auto table =
      record<commands::PasswordChange>("ChangeCurrentUserPasswordInput",
                                       field("current_password", &commands::PasswordChange::current_password),
                                       field("new_password", &commands::PasswordChange::new_password))
          .with_sequence_form(SequenceForm::Refused);
};

namespace kestrane::commands {
namespace {

// `capabilityOverrides`: absent or null gives none; an object of capability names and booleans gives the map;
// anything else is the argument error carrying the account module's reason.
struct OverridesArgument {
  std::optional<auth::CapabilityOverrides> overrides;

  static std::expected<OverridesArgument, std::string> from_json(const Json& json) {
    ASSIGN_OR_RETURN(auto parsed, auth::capability_overrides_from_json(json));
    return OverridesArgument{std::move(parsed)};
  }
};

// The account commands check the session inside the account module (with the user operation it guards), so they
// pass their gate with `app::no_session` and hand the token on.

struct LoginArgs {
  auth::LoginUserInput input;

  static constexpr auto record_table() {
    return base::record<LoginArgs>("LoginArgs", base::field("input", &LoginArgs::input));
  }
};

struct SaveUserArgs {
  std::string session_token;
  auth::SaveUserInput input;
  std::optional<OverridesArgument> capability_overrides;

  // The overrides to store: none when the argument was absent or null, or gave none.
  std::optional<auth::CapabilityOverrides> overrides() const {
    return capability_overrides ? capability_overrides->overrides : std::nullopt;
  }

  static constexpr auto record_table() {
    return base::record<SaveUserArgs>("SaveUserArgs", base::field("sessionToken", &SaveUserArgs::session_token),
                                      base::field("input", &SaveUserArgs::input),
                                      base::field("capabilityOverrides", &SaveUserArgs::capability_overrides));
  }
};

struct DeleteUserArgs {
  std::string session_token;
  std::string id;

  static constexpr auto record_table() {
    return base::record<DeleteUserArgs>("DeleteUserArgs", base::field("sessionToken", &DeleteUserArgs::session_token),
                                        base::field("id", &DeleteUserArgs::id));
  }
};

struct PasswordChangeArgs {
  std::string session_token;
  PasswordChange input;

  static constexpr auto record_table() {
    return base::record<PasswordChangeArgs>("PasswordChangeArgs",
                                            base::field("sessionToken", &PasswordChangeArgs::session_token),
                                            base::field("input", &PasswordChangeArgs::input));
  }
};

// What the account module works on, drawn from the application state for one call. The realtime subscribers of an
// ended session belong to the realtime stream, which hands in its release step when it is part of the build.
struct AuthCall {
  explicit AuthCall(app::AppState& app) : resources(app), session{app.login_sessions, app.database, resources} {}
  app::AppSessionResources resources;
  auth::SessionContext session;
};

// A login in flight: what it works on, kept until it has answered.
struct LoginCall {
  LoginCall(app::AppState& app, std::shared_ptr<auth::MonotonicClock> clock)
      : clock(std::move(clock)),
        call(app),
        context{call.session, app.login_attempt_locks, app.login_throttle, *this->clock} {}
  std::shared_ptr<auth::MonotonicClock> clock;
  AuthCall call;
  auth::LoginContext context;
};

// The steps of a login run as steps of its command task: on the worker pool, and after a wait on its timers.
class DeferredSteps final : public auth::LoginScheduler {
 public:
  explicit DeferredSteps(std::shared_ptr<app::DeferredAnswer> answer) : answer_(std::move(answer)) {}
  void post(std::function<void()> step) override { answer_->post(std::move(step)); }
  void post_after(std::chrono::nanoseconds delay, std::function<void()> step) override {
    answer_->post_after(delay, std::move(step));
  }

 private:
  std::shared_ptr<app::DeferredAnswer> answer_;
};

}  // namespace

void register_auth_commands(app::CommandRegistry& registry, std::shared_ptr<auth::MonotonicClock> clock,
                            std::shared_ptr<DocumentSessions> document_sessions) {
  // A sign-in through a page is recorded for that page, so that its session ends when the page goes (see
  // DocumentSessions). A page that closed before the record is made gets no session: it is ended at once.
  // The attempt may have to wait for its turn behind other attempts of the name and for its throttle delay; it does
  // so holding no worker, and answers later from a worker step (see auth::start_login).
  registry.set_handler("login_user", [clock, document_sessions](const app::CommandContext& ctx) {
    const auto* invocation = std::any_cast<shell::Invocation>(&ctx.shell_context);
    return app::make_command<LoginArgs>(
        app::no_session,
        [&](app::AppState& app, LoginArgs args) -> std::expected<Json, auth::AuthError> {
          std::shared_ptr<app::DeferredAnswer> answer = ctx.defer();
          auto login = std::make_shared<LoginCall>(app, clock);
          auto done = [answer, login, invocation, document_sessions](auto response) {
            answer->answer([&]() -> app::CommandResult {
              if (!response)
                return std::unexpected(base::serialize_command_error(auth::map_login_error(response.error())));
              if (invocation != nullptr && document_sessions != nullptr &&
                  !document_sessions->record(invocation->document, response->session_token,
                                             [invocation] { return invocation->document_open(); })) {
                (void)auth::logout_user(login->call.session, response->session_token);
                return std::unexpected(base::serialize_command_error(
                    auth::map_login_error(auth::AuthError(auth::AuthErrorKind::SessionCreateFailed))));
              }
              return Json(auth::login_response_to_json(*response));
            }());
          };
          auth::start_login(
              std::shared_ptr<auth::LoginContext>(login, &login->context), std::make_shared<DeferredSteps>(answer),
              auth::LoginRequest{std::move(args.input), [answer] { return answer->still_wanted(); }, std::move(done)});
          return Json(nullptr);  // not sent: the answer was taken over above
        },
        [](auth::AuthError error) { return auth::map_login_error(std::move(error)); })(ctx);
  });

  auto logout = [document_sessions](app::AppState& app,
                                    const app::SessionTokenArgs& args) -> std::expected<Json, auth::AuthError> {
    const std::string& token = args.session_token;
    AuthCall call(app);
    RETURN_IF_ERROR(auth::logout_user(call.session, token));
    if (document_sessions != nullptr) document_sessions->forget(core::trim_white_space(token));
    return Json(nullptr);
  };
  registry.set_handler("logout_user", app::make_command<app::SessionTokenArgs>(
                                          app::no_session, std::move(logout), [](auth::AuthError error) {
                                            return auth::map_logout_error(std::move(error));
                                          }));

  registry.set_handler(
      "list_users",
      app::make_command<app::SessionTokenArgs>(
          app::no_session,
          [clock](app::AppState& app, const app::SessionTokenArgs& args) -> std::expected<Json, auth::AuthError> {
            AuthCall call(app);
            ASSIGN_OR_RETURN(const std::vector<auth::User> users,
                             auth::list_users(call.session, args.session_token, clock->now()));
            Json answer = Json::array();
            for (const auth::User& user : users) answer.push_back(auth::user_to_json(user));
            return answer;
          },
          [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler(
      "save_user", app::make_command<SaveUserArgs>(
                       app::no_session,
                       [clock](app::AppState& app, const SaveUserArgs& args) -> std::expected<Json, auth::AuthError> {
                         AuthCall call(app);
                         ASSIGN_OR_RETURN(const auth::User user,
                                          auth::save_user(call.session, args.session_token, args.input,
                                                          args.overrides(), clock->now()));
                         return auth::user_to_json(user);
                       },
                       [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler(
      "delete_user",
      app::make_command<DeleteUserArgs>(
          app::no_session,
          [clock](app::AppState& app, const DeleteUserArgs& args) -> std::expected<Json, auth::AuthError> {
            AuthCall call(app);
            RETURN_IF_ERROR(auth::delete_user(call.session, args.session_token, args.id, clock->now()));
            return Json(nullptr);
          },
          [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler(
      "change_current_user_password",
      app::make_command<PasswordChangeArgs>(
          app::no_session,
          [clock](app::AppState& app, const PasswordChangeArgs& args) -> std::expected<Json, auth::AuthError> {
            AuthCall call(app);
            RETURN_IF_ERROR(auth::change_current_user_password(
                call.session, args.session_token, args.input.current_password, args.input.new_password, clock->now()));
            return Json(nullptr);
          },
          [](auth::AuthError error) { return auth::map_password_change_error(std::move(error)); }));
}

void end_document_sessions(app::AppState& app, DocumentSessions& sessions, DocumentId document) {
  AuthCall call(app);
  end_document_sessions(sessions, call.session, document);
}

}  // namespace kestrane::commands
