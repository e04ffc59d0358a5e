#include "commands/auth.h"

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/auth_errors.h"
#include "auth/login.h"
#include "auth/user_commands.h"
#include "core/white_space.h"
#include "shell/shell_core.h"

namespace kestrane::base {

// The record arguments of the family, as the JSON reader takes them.

template <>
struct JsonRead<auth::LoginUserInput> {
  static std::expected<auth::LoginUserInput, std::string> read(const Json& json) {
    auto reader = RecordReader::open(json, "LoginUserInput");
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto username = reader->field<std::string>("username");
    if (!username) return std::unexpected(std::move(username.error()));
    auto password = reader->field<std::string>("password");
    if (!password) return std::unexpected(std::move(password.error()));
    return auth::LoginUserInput{std::move(*username), std::move(*password)};
  }
};

template <>
struct JsonRead<auth::SaveUserInput> {
  static std::expected<auth::SaveUserInput, std::string> read(const Json& json) {
    auto reader = RecordReader::open(json, "SaveUserInput");
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto id = reader->field<std::optional<std::string>>("id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto username = reader->field<std::string>("username");
    if (!username) return std::unexpected(std::move(username.error()));
    auto display_name = reader->field<std::string>("display_name");
    if (!display_name) return std::unexpected(std::move(display_name.error()));
    auto permission = reader->field<std::string>("permission");
    if (!permission) return std::unexpected(std::move(permission.error()));
    auto password = reader->field<std::optional<std::string>>("password");
    if (!password) return std::unexpected(std::move(password.error()));
    return auth::SaveUserInput{std::move(*id), std::move(*username), std::move(*display_name), std::move(*permission),
                               std::move(*password)};
  }
};

}  // namespace kestrane::base

namespace kestrane::commands {
namespace {

using base::CommandArguments;
using base::Json;

// The two texts of the password change, read under their snake_case member names.
struct PasswordChange {
  std::string current_password;
  std::string new_password;

  static std::expected<PasswordChange, std::string> from_json(const Json& json) {
    auto reader = base::RecordReader::open(json, "ChangeCurrentUserPasswordInput");
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto current = reader->field<std::string>("current_password");
    if (!current) return std::unexpected(std::move(current.error()));
    auto next = reader->field<std::string>("new_password");
    if (!next) return std::unexpected(std::move(next.error()));
    return PasswordChange{std::move(*current), std::move(*next)};
  }
};

// `capabilityOverrides`: absent or null gives none; an object of capability names and booleans gives the map;
// anything else is the argument error carrying the account module's reason.
struct OverridesArgument {
  std::optional<auth::CapabilityOverrides> overrides;

  static std::expected<OverridesArgument, std::string> from_json(const Json& json) {
    auto parsed = auth::capability_overrides_from_json(json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return OverridesArgument{std::move(*parsed)};
  }
};

struct SaveUserArgs {
  std::string session_token;
  auth::SaveUserInput input;
  std::optional<auth::CapabilityOverrides> capability_overrides;
};

struct DeleteUserArgs {
  std::string session_token;
  std::string id;
};

struct PasswordChangeArgs {
  std::string session_token;
  PasswordChange input;
};

// What the account module works on, drawn from the application state for one call. The realtime subscribers of an
// ended session belong to the realtime stream, which hands in its release step when it is part of the build.
struct AuthCall {
  explicit AuthCall(app::AppState& app) : resources(app), session{app.login_sessions, app.database, resources} {}
  app::AppSessionResources resources;
  auth::SessionContext session;
};

std::expected<std::string, std::string> read_token(CommandArguments& arguments) {
  return arguments.get<std::string>("sessionToken");
}

}  // namespace

void register_auth_commands(app::CommandRegistry& registry, std::shared_ptr<auth::MonotonicClock> clock,
                            std::shared_ptr<DocumentSessions> document_sessions) {
  // A sign-in through a page is recorded for that page, so that its session ends when the page goes (see
  // DocumentSessions). A page that closed before the record is made gets no session: it is ended at once.
  registry.set_handler("login_user", [clock, document_sessions](const app::CommandContext& ctx) {
    const auto* invocation = std::any_cast<shell::Invocation>(&ctx.shell_context);
    return app::make_command(
        [](CommandArguments& a) { return a.get<auth::LoginUserInput>("input"); },
        [&](app::AppState& app, auth::LoginUserInput input) -> std::expected<Json, auth::AuthError> {
          AuthCall call(app);
          auth::LoginContext context{call.session, app.login_attempt_locks, app.login_throttle, *clock};
          auto response = auth::login_user(context, input);
          if (!response) return std::unexpected(std::move(response.error()));
          if (invocation != nullptr && document_sessions != nullptr &&
              !document_sessions->record(invocation->document, response->session_token,
                                         [invocation] { return invocation->document_open(); })) {
            (void)auth::logout_user(call.session, response->session_token);
            return std::unexpected(auth::AuthError::unavailable(std::string(auth::kSessionCreateFailedText)));
          }
          return auth::login_response_to_json(*response);
        },
        [](auth::AuthError error) { return auth::map_login_error(std::move(error)); })(ctx);
  });

  auto logout = [document_sessions](app::AppState& app, std::string token) -> std::expected<Json, auth::AuthError> {
    AuthCall call(app);
    auto ended = auth::logout_user(call.session, token);
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (document_sessions != nullptr) document_sessions->forget(core::trim_white_space(token));
    return Json(nullptr);
  };
  registry.set_handler("logout_user", app::make_command(read_token, std::move(logout), [](auth::AuthError error) {
                         return auth::map_logout_error(std::move(error));
                       }));

  registry.set_handler("list_users",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, std::string token) -> std::expected<Json, auth::AuthError> {
                             AuthCall call(app);
                             auto users = auth::list_users(call.session, token, clock->now());
                             if (!users) return std::unexpected(std::move(users.error()));
                             Json answer = Json::array();
                             for (const auth::User& user : *users) answer.push_back(auth::user_to_json(user));
                             return answer;
                           },
                           [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler("save_user",
                       app::make_command(
                           [](CommandArguments& a) -> std::expected<SaveUserArgs, std::string> {
                             auto token = a.get<std::string>("sessionToken");
                             if (!token) return std::unexpected(std::move(token.error()));
                             auto input = a.get<auth::SaveUserInput>("input");
                             if (!input) return std::unexpected(std::move(input.error()));
                             auto overrides = a.get<std::optional<OverridesArgument>>("capabilityOverrides");
                             if (!overrides) return std::unexpected(std::move(overrides.error()));
                             return SaveUserArgs{std::move(*token), std::move(*input),
                                                 *overrides ? std::move((*overrides)->overrides) : std::nullopt};
                           },
                           [clock](app::AppState& app, SaveUserArgs args) -> std::expected<Json, auth::AuthError> {
                             AuthCall call(app);
                             auto user = auth::save_user(call.session, args.session_token, args.input,
                                                         args.capability_overrides, clock->now());
                             if (!user) return std::unexpected(std::move(user.error()));
                             return auth::user_to_json(*user);
                           },
                           [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler("delete_user",
                       app::make_command(
                           [](CommandArguments& a) -> std::expected<DeleteUserArgs, std::string> {
                             auto token = a.get<std::string>("sessionToken");
                             if (!token) return std::unexpected(std::move(token.error()));
                             auto id = a.get<std::string>("id");
                             if (!id) return std::unexpected(std::move(id.error()));
                             return DeleteUserArgs{std::move(*token), std::move(*id)};
                           },
                           [clock](app::AppState& app, DeleteUserArgs args) -> std::expected<Json, auth::AuthError> {
                             AuthCall call(app);
                             auto deleted = auth::delete_user(call.session, args.session_token, args.id, clock->now());
                             if (!deleted) return std::unexpected(std::move(deleted.error()));
                             return Json(nullptr);
                           },
                           [](auth::AuthError error) { return auth::map_auth_error(std::move(error)); }));

  registry.set_handler(
      "change_current_user_password",
      app::make_command(
          [](CommandArguments& a) -> std::expected<PasswordChangeArgs, std::string> {
            auto token = a.get<std::string>("sessionToken");
            if (!token) return std::unexpected(std::move(token.error()));
            auto input = a.get<PasswordChange>("input");
            if (!input) return std::unexpected(std::move(input.error()));
            return PasswordChangeArgs{std::move(*token), std::move(*input)};
          },
          [clock](app::AppState& app, PasswordChangeArgs args) -> std::expected<Json, auth::AuthError> {
            AuthCall call(app);
            auto changed = auth::change_current_user_password(
                call.session, args.session_token, args.input.current_password, args.input.new_password, clock->now());
            if (!changed) return std::unexpected(std::move(changed.error()));
            return Json(nullptr);
          },
          [](auth::AuthError error) { return auth::map_password_change_error(std::move(error)); }));
}

void end_document_sessions(app::AppState& app, DocumentSessions& sessions, DocumentId document) {
  AuthCall call(app);
  end_document_sessions(sessions, call.session, document);
}

}  // namespace kestrane::commands
