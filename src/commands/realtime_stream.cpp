#include "commands/realtime_stream.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "auth/auth_errors.h"
#include "base/error_table.h"
#include "base/expected_macros.h"
#include "commands/realtime_channel.h"
#include "realtime/stream_messages.h"
#include "realtime/subscriber_registry.h"
#include "shell/shell_core.h"

namespace kestrane::commands {

namespace {

using base::Json;
using realtime::StreamStatus;

// `onEvent`: any JSON value that names a channel of the calling page.
struct ChannelReference {
  Json reference;

  static std::expected<ChannelReference, std::string> from_json(const Json& json) {
    if (!shell::parse_channel_reference(json)) return std::unexpected(std::string("expected a channel reference"));
    return ChannelReference{json};
  }
};

struct StartArgs {
  std::string session_token;
  ChannelReference channel;
  std::optional<std::uint16_t> frame_interval;  // checked for its type only: the flush interval is fixed
  std::optional<std::string> torque_source;

  static constexpr auto record_table() {
    return base::record<StartArgs>("StartArgs", base::field("sessionToken", &StartArgs::session_token),
                                   base::field("onEvent", &StartArgs::channel),
                                   base::field("frameIntervalMs", &StartArgs::frame_interval),
                                   base::field("torqueSource", &StartArgs::torque_source));
  }
};

struct StopArgs {
  std::string session_token;
  std::uint64_t subscriber_id = 0;

  static constexpr auto record_table() {
    return base::record<StopArgs>("StopArgs", base::field("sessionToken", &StopArgs::session_token),
                                  base::field("subscriberId", &StopArgs::subscriber_id));
  }
};

// Idle unless the link is marked connected and the active receiver's port is one of the open ports; then Connected
// and Streaming with that port. Each lock is released before the next is taken.
std::expected<std::vector<StreamStatus>, base::PoisonedLock> initial_status(app::AppState& app) {
  {
    ASSIGN_OR_RETURN(auto connected, app.receivers.rf_connection_state.take());
    if (!*connected) return std::vector<StreamStatus>{{StreamStatus::Kind::Idle, {}}};
  }
  ASSIGN_OR_RETURN(auto registry, app.receivers.serial_connection.take());
  const std::optional<std::string>& port = registry->active_port;
  if (!port || !registry->entries.contains(*port)) return std::vector<StreamStatus>{{StreamStatus::Kind::Idle, {}}};
  return std::vector<StreamStatus>{{StreamStatus::Kind::Connected, *port}, {StreamStatus::Kind::Streaming, *port}};
}

using Kind = RealtimeStreamErrorKind;

// The family's answers. The two refusals are answered with their command error kind's own message, which carries no
// text.
constexpr base::KindTable<Kind, kRealtimeStreamErrorKindCount> kRealtimeStreamErrors{{{
    {Kind::ChannelClosed, base::CommandErrorKind::RealtimeChannelClosed, ""},
    {Kind::ForeignSubscriber, base::CommandErrorKind::RealtimeSubscriberForbidden, ""},
    {Kind::SubscriberLimit, base::CommandErrorKind::RealtimeUnavailable, "Realtime stream subscriber limit reached"},
    {Kind::LockPoisoned, base::CommandErrorKind::RealtimeUnavailable, "{} lock was poisoned"},
    {Kind::Unavailable, base::CommandErrorKind::RealtimeUnavailable, "{}"},
}}};

std::expected<Json, RealtimeStreamError> start_stream(app::AppState& app, const shell::Invocation* invocation,
                                                      const StartArgs& args) {
  const realtime::TorqueSource source = realtime::torque_source_from_text(args.torque_source);
  ASSIGN_OR_RETURN(const std::vector<StreamStatus> initial, initial_status(app));
  // Without the calling page's document there is nobody to send to.
  if (invocation == nullptr) return std::unexpected(Kind::ChannelClosed);
  auto page_channel = invocation->channel(args.channel.reference);
  if (!page_channel) return std::unexpected(Kind::ChannelClosed);
  const auto channel = realtime_channel(std::move(*page_channel));

  ASSIGN_OR_RETURN(const std::uint64_t id, realtime::register_realtime_subscriber(args.session_token, channel, source));
  // Registered first, so a flush at this moment may deliver a batch before or between these messages. A page that
  // closed meanwhile fails here, and a page closing after this is released by the document-closed hook.
  for (const StreamStatus& status : initial) {
    if (!realtime::send_realtime_stream_message(*channel, realtime::status_message(status))) {
      realtime::remove_realtime_subscriber(id, args.session_token);
      return std::unexpected(Kind::ChannelClosed);
    }
  }
  return Json(id);
}

// The subscriber of the token is removed whatever the session's state; only a stop that removed nothing is the
// session's to answer, so this command checks the session itself, after the removal.
std::expected<Json, RealtimeStreamError> stop_stream(app::AppState& app, auth::MonotonicClock& clock,
                                                     const StopArgs& args) {
  if (realtime::remove_realtime_subscriber(args.subscriber_id, args.session_token)) return Json(nullptr);
  RETURN_IF_ERROR(app::check_session(app, clock, args.session_token, auth::Capability::RunWork));
  return std::unexpected(Kind::ForeignSubscriber);
}

}  // namespace

RealtimeStreamError::RealtimeStreamError(const realtime::RegistrationRefusal& refused)
    : RealtimeStreamError(Kind::SubscriberLimit) {
  if (const auto* poisoned = std::get_if<base::PoisonedLock>(&refused)) *this = RealtimeStreamError(*poisoned);
}

base::CommandError map_realtime_stream_error(const RealtimeStreamError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  const RealtimeStreamFailure& failure = std::get<RealtimeStreamFailure>(error.error);
  return kRealtimeStreamErrors.map(failure.kind, failure.value);
}

void register_realtime_stream_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("start_realtime_stream", [clock](const app::CommandContext& ctx) {
    const auto* invocation = std::any_cast<shell::Invocation>(&ctx.shell_context);
    return app::make_command<StartArgs>(
        app::session_with(clock, auth::Capability::RunWork),
        [&](app::AppState& app, const auth::LoginSession& /*session*/, const StartArgs& args) {
          return start_stream(app, invocation, args);
        },
        map_realtime_stream_error)(ctx);
  });
  registry.set_handler(
      "stop_realtime_stream",
      app::make_command<StopArgs>(
          app::no_session, [clock](app::AppState& app, const StopArgs& args) { return stop_stream(app, *clock, args); },
          map_realtime_stream_error));
}

}  // namespace kestrane::commands
