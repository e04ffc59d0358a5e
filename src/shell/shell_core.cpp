#include "shell/shell_core.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "shell/embedded_assets.h"

namespace kestrane::shell {

// ---------------------------------------------------------------------------------------------------------------
// Grant list

namespace {

constexpr std::string_view kApplicationCommands[] = {
    "get_app_status",
    "update_close_confirmation",
    "format_system_date_times",
    "list_serial_ports",
    "list_connectable_rf_dongles",
    "get_current_serial_connection",
    "get_rf_receiver_session_statuses",
    "auto_detect_rf_dongle",
    "activate_rf_dongle",
    "build_pairing_preview",
    "send_link_command",
    "reconnect_saved_sensor",
    "send_pairing_command",
    "send_indicator_command",
    "update_qc_indicator",
    "clear_rf_pairing_state",
    "clear_current_sensor_pairing",
    "activate_static_torque_automatic_session",
    "deactivate_static_torque_automatic_session",
    "send_static_torque_start_work",
    "send_tool_inspection_start_work",
    "send_batch_operation_start_work",
    "send_dynamic_torque_start_work",
    "send_torque_angle_start_work",
    "send_torque_test_start_work",
    "send_static_torque_stop_work",
    "save_static_torque_profile",
    "load_static_torque_profile",
    "load_dynamic_torque_profile",
    "save_dynamic_torque_profile",
    "load_torque_angle_profile",
    "save_torque_angle_profile",
    "load_torque_test_profile",
    "save_torque_test_profile",
    "load_tool_inspection_profile",
    "save_tool_inspection_profile",
    "read_work_runtime",
    "load_batch_operation_recipe",
    "load_batch_operation_recipe_by_id",
    "list_batch_categories",
    "list_batch_groups",
    "list_batch_operation_combinations",
    "save_batch_category",
    "save_batch_group",
    "save_batch_operation_recipe",
    "list_torque_factor_settings",
    "save_torque_factor_setting",
    "login_user",
    "logout_user",
    "change_current_user_password",
    "list_users",
    "save_user",
    "delete_user",
    "list_sensors",
    "get_active_sensor",
    "request_sensor_telemetry",
    "list_sensor_fault_events",
    "list_static_torque_records",
    "list_dynamic_torque_records",
    "list_torque_angle_records",
    "list_torque_test_records",
    "list_static_torque_records_page",
    "list_dynamic_torque_records_page",
    "list_torque_angle_records_page",
    "list_torque_test_records_page",
    "list_batch_operation_records_page",
    "list_tool_inspection_records_page",
    "count_record_modes",
    "list_record_chart_samples",
    "export_records_excel",
    "save_records_export_file",
    "save_capability_report_image",
    "delete_measurement_record",
    "get_communication_settings",
    "save_communication_settings",
    "get_open_protocol_settings",
    "save_open_protocol_settings",
    "get_indicator_settings",
    "save_indicator_settings",
    "list_double_force_settings",
    "save_double_force_setting",
    "get_global_double_force_setting",
    "save_global_double_force_setting",
    "list_torque_multiplier_settings",
    "save_torque_multiplier_setting",
    "get_global_torque_multiplier_setting",
    "save_global_torque_multiplier_setting",
    "list_modbus_register_map",
    "set_active_work_mode",
    "start_modbus_tcp_server",
    "stop_modbus_tcp_server",
    "modbus_tcp_server_status",
    "start_modbus_rtu_server",
    "stop_modbus_rtu_server",
    "modbus_rtu_server_status",
    "start_open_protocol_server",
    "stop_open_protocol_server",
    "open_protocol_server_status",
    "get_sync_status",
    "get_read_api_status",
    "save_read_api_settings",
    "set_read_api_display_unit",
    "sync_now",
    "retry_attention_sync",
    "save_sync_target",
    "load_sync_target",
    "open_serial_port",
    "close_serial_port",
    "logical_disconnect_rf_dongle",
    "confirm_serial_capture",
    "confirm_static_torque_capture",
    "confirm_dynamic_torque_capture",
    "confirm_torque_angle_capture",
    "confirm_torque_test_capture",
    "confirm_tool_inspection_capture",
    "reset_tool_inspection_collection_session",
    "list_tool_inspection_details",
    "complete_batch_operation_step",
    "list_batch_operation_records",
    "start_realtime_stream",
    "stop_realtime_stream",
};
static_assert(std::size(kApplicationCommands) == 121);

constexpr std::string_view kFacilityCommands[] = {
    kDialogMessage,
    kEventListen,
    kEventUnlisten,
    kNotificationIsPermissionGranted,
    kNotificationRequestPermission,
    kNotificationNotify,
    kWebviewSetZoom,
};

}  // namespace

std::span<const std::string_view> application_command_names() {
  return kApplicationCommands;
}

GrantList::GrantList() {
  for (std::string_view name : kApplicationCommands) entries_.push_back(CommandGrant{name, "main"});
  for (std::string_view name : kFacilityCommands) entries_.push_back(CommandGrant{name, "main"});
  std::sort(entries_.begin(), entries_.end(),
            [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; });
}

bool GrantList::admits(std::string_view command, std::string_view window_label, bool local_content) const {
  const auto [first, last] =
      std::equal_range(entries_.begin(), entries_.end(), CommandGrant{command, {}},
                       [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; });
  for (auto it = first; it != last; ++it) {
    if (it->window == window_label && local_content) return true;
  }
  return false;
}

std::string refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

AppContext build_app_context() {
  return AppContext{};
}

// ---------------------------------------------------------------------------------------------------------------
// Content security policy

std::string content_security_policy(std::span<const std::string> connect_origins,
                                    std::span<const std::string_view> script_hashes,
                                    std::optional<std::string_view> script_nonce) {
  std::string connect = "connect-src ipc:";
  for (const std::string& origin : connect_origins) connect += " " + origin;
  std::string policy = "default-src 'self'; " + connect +
                       "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                       "object-src 'none'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'";
  // Without hashes or a nonce scripts fall back to default-src 'self'. With them a script-src directive is needed,
  // and it keeps 'self' so the module files are admitted by origin as well as by digest.
  if (!script_hashes.empty() || script_nonce) {
    policy += "; script-src 'self'";
    for (std::string_view hash : script_hashes) {
      policy += ' ';
      policy += hash;
    }
    if (script_nonce) policy += fmt::format(" 'nonce-{}'", *script_nonce);
  }
  return policy;
}

std::string page_content_security_policy(std::string_view page_key, std::span<const std::string> connect_origins,
                                         std::optional<std::string_view> script_nonce) {
  const std::vector<std::string_view> hashes = page_script_hashes(page_key);
  return content_security_policy(connect_origins, hashes, script_nonce);
}

// ---------------------------------------------------------------------------------------------------------------
// Headless facilities

namespace {

class StderrMessageDialog final : public MessageDialog {
 public:
  void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
    // Nobody can answer a dialog without a window: the text goes to the log and the dialog counts as dismissed.
    fmt::print(stderr, "{}: {}\n", request.title, request.message);
    std::fflush(stderr);
    done(std::nullopt);
  }
};

class NoNotifications final : public Notifications {
 public:
  bool is_permission_granted() override { return false; }
  std::string request_permission() override { return "denied"; }
  void notify(std::string, std::string) override {}
};

class NoPageZoom final : public PageZoom {
 public:
  bool set_zoom(std::string_view, double) override { return false; }
};

}  // namespace

std::shared_ptr<MessageDialog> make_stderr_message_dialog() {
  return std::make_shared<StderrMessageDialog>();
}
std::shared_ptr<Notifications> make_no_notifications() {
  return std::make_shared<NoNotifications>();
}
std::shared_ptr<PageZoom> make_no_page_zoom() {
  return std::make_shared<NoPageZoom>();
}

// ---------------------------------------------------------------------------------------------------------------
// Channels and documents

struct Channel::State {
  std::mutex mutex;
  ChannelId id = 0;
  DocumentId document = 0;
  bool open = true;
  std::uint64_t next_index = 0;
  std::shared_ptr<PageSink> sink;

  void close() {
    std::lock_guard lock(mutex);
    open = false;
    sink.reset();
  }
};

struct DocumentState {
  std::mutex mutex;
  DocumentId id = 0;
  std::string window_label;
  std::string origin;
  bool open = true;
  std::shared_ptr<PageSink> sink;
  std::map<ChannelId, std::shared_ptr<Channel::State>> channels;
};

ChannelId Channel::id() const {
  return state_ ? state_->id : 0;
}
DocumentId Channel::document() const {
  return state_ ? state_->document : 0;
}

bool Channel::is_open() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::expected<void, ChannelError> Channel::send(const Json& payload) const {
  if (!state_) return std::unexpected(ChannelError::Closed);
  // The lock covers numbering and handing over, so the sink sees the messages in index order.
  std::lock_guard lock(state_->mutex);
  if (!state_->open || !state_->sink) return std::unexpected(ChannelError::Closed);
  Json message;
  message["kind"] = "channel";
  message["channel"] = state_->id;
  message["index"] = state_->next_index;
  message["payload"] = payload;
  if (!state_->sink->post(message.dump())) {
    state_->open = false;
    state_->sink.reset();
    return std::unexpected(ChannelError::Closed);
  }
  ++state_->next_index;
  return {};
}

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::optional<ChannelId> parse_channel_reference(const Json& reference) {
  if (!reference.is_string()) return std::nullopt;
  const std::string& text = reference.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  ChannelId id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::shared_ptr<Channel::State> resolve_channel(DocumentState& document, ChannelId id) {
  std::lock_guard lock(document.mutex);
  if (!document.open) return nullptr;
  auto& slot = document.channels[id];
  if (!slot) {
    slot = std::make_shared<Channel::State>();
    slot->id = id;
    slot->document = document.id;
    slot->sink = document.sink;
  }
  return slot;
}

}  // namespace

std::expected<Channel, ChannelError> Invocation::channel(const Json& reference) const {
  const auto id = parse_channel_reference(reference);
  const auto state = document_state.lock();
  if (!id || !state) return std::unexpected(ChannelError::Closed);
  auto channel = resolve_channel(*state, *id);
  if (!channel) return std::unexpected(ChannelError::Closed);
  return Channel(std::move(channel));
}

bool Invocation::document_open() const {
  const auto state = document_state.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->open;
}

std::function<bool()> Invocation::presence() const {
  return [named_document = document != 0, state = document_state, connected = connected] {
    if (named_document) {
      const auto document = state.lock();
      if (!document) return false;
      std::lock_guard lock(document->mutex);
      if (!document->open) return false;
    }
    return !connected || connected();
  };
}

bool Invocation::caller_present() const {
  return presence()();
}

// ---------------------------------------------------------------------------------------------------------------
// The core

namespace {

// Makes sure the caller gets exactly one answer: a second reply is ignored, and a handler that drops its reply
// without answering produces an error instead of a page waiting for ever.
struct ReplyOnce {
  Reply reply;
  std::atomic<bool> answered = false;

  void answer(CallResult result) {
    if (answered.exchange(true)) return;
    reply(std::move(result));
  }
  ~ReplyOnce() {
    if (!answered.exchange(true)) reply(std::unexpected(Json("command ended without an answer")));
  }
};

Reply once(Reply reply) {
  auto guard = std::make_shared<ReplyOnce>();
  guard->reply = std::move(reply);
  return [guard](CallResult result) { guard->answer(std::move(result)); };
}

Json invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

struct Listener {
  std::uint64_t id = 0;
  std::string event;
  DocumentId document = 0;
  Channel channel;
};

}  // namespace

struct ShellCore::Impl {
  AppContext context;
  CommandHandler handler;
  ShellFacilities facilities;

  mutable std::mutex mutex;  // guards the members below; never held while calling out
  std::set<std::string, std::less<>> local_origins;
  std::map<DocumentId, std::shared_ptr<DocumentState>> documents;
  std::vector<Listener> listeners;
  std::vector<std::function<void(DocumentId)>> document_closed_hooks;
  DocumentId next_document = 1;
  std::uint64_t next_listener = 1;

  std::shared_ptr<DocumentState> document(DocumentId id) const {
    std::lock_guard lock(mutex);
    const auto it = documents.find(id);
    return it == documents.end() ? nullptr : it->second;
  }

  bool is_local(std::string_view origin) const {
    std::lock_guard lock(mutex);
    return local_origins.contains(origin);
  }

  void message_dialog(const Json& args, Reply reply);
  void listen(const Caller& caller, const Json& args, Reply reply);
  void unlisten(const Caller& caller, const Json& args, Reply reply);
  void notify(const Json& args, Reply reply);
  void zoom(const Caller& caller, const Json& args, Reply reply);
};

ShellCore::ShellCore(AppContext context, CommandHandler handler, ShellFacilities facilities)
    : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  impl_->handler = std::move(handler);
  impl_->facilities = std::move(facilities);
  if (!impl_->facilities.dialog) impl_->facilities.dialog = make_stderr_message_dialog();
  if (!impl_->facilities.notifications) impl_->facilities.notifications = make_no_notifications();
  if (!impl_->facilities.zoom) impl_->facilities.zoom = make_no_page_zoom();
}

ShellCore::~ShellCore() = default;

const AppContext& ShellCore::context() const {
  return impl_->context;
}

void ShellCore::add_local_origin(std::string origin) {
  std::lock_guard lock(impl_->mutex);
  impl_->local_origins.insert(std::move(origin));
}

DocumentId ShellCore::open_document(std::string window_label, std::string origin, std::shared_ptr<PageSink> sink) {
  auto document = std::make_shared<DocumentState>();
  document->window_label = std::move(window_label);
  document->origin = std::move(origin);
  document->sink = std::move(sink);
  std::lock_guard lock(impl_->mutex);
  document->id = impl_->next_document++;
  impl_->documents.emplace(document->id, document);
  return document->id;
}

void ShellCore::close_document(DocumentId id) {
  std::shared_ptr<DocumentState> document;
  std::vector<std::function<void(DocumentId)>> hooks;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->documents.find(id);
    if (it == impl_->documents.end()) return;
    document = it->second;
    impl_->documents.erase(it);
    std::erase_if(impl_->listeners, [id](const Listener& l) { return l.document == id; });
    hooks = impl_->document_closed_hooks;
  }
  std::map<ChannelId, std::shared_ptr<Channel::State>> channels;
  {
    std::lock_guard lock(document->mutex);
    document->open = false;
    document->sink.reset();
    channels.swap(document->channels);
  }
  for (auto& [channel_id, channel] : channels) channel->close();
  for (const auto& hook : hooks) hook(id);
}

void ShellCore::add_document_closed_hook(std::function<void(DocumentId)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->document_closed_hooks.push_back(std::move(hook));
}

std::expected<Channel, ChannelError> ShellCore::channel(DocumentId document, const Json& reference) {
  Invocation probe;
  probe.document_state = impl_->document(document);
  return probe.channel(reference);
}

std::size_t ShellCore::open_document_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->documents.size();
}

std::size_t ShellCore::listener_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->listeners.size();
}

void ShellCore::invoke(const Caller& caller, std::string name, Json args, Reply reply_to) {
  Reply reply = once(std::move(reply_to));
  if (!impl_->context.grants.admits(name, caller.window_label, impl_->is_local(caller.origin))) {
    reply(std::unexpected(Json(refusal_text(name))));
    return;
  }
  if (!args.is_object()) args = Json::object();

  if (name == kDialogMessage) return impl_->message_dialog(args, std::move(reply));
  if (name == kEventListen) return impl_->listen(caller, args, std::move(reply));
  if (name == kEventUnlisten) return impl_->unlisten(caller, args, std::move(reply));
  if (name == kNotificationIsPermissionGranted) {
    return reply(Json(impl_->facilities.notifications->is_permission_granted()));
  }
  if (name == kNotificationRequestPermission) {
    return reply(Json(impl_->facilities.notifications->request_permission()));
  }
  if (name == kNotificationNotify) return impl_->notify(args, std::move(reply));
  if (name == kWebviewSetZoom) return impl_->zoom(caller, args, std::move(reply));

  Invocation invocation;
  invocation.window_label = caller.window_label;
  invocation.document = caller.document;
  invocation.name = std::move(name);
  invocation.args = std::move(args);
  invocation.reply = reply;
  invocation.document_state = impl_->document(caller.document);
  invocation.connected = caller.connected;
  if (!impl_->handler) return reply(std::unexpected(Json("no command handler")));
  try {
    impl_->handler(std::move(invocation));
  } catch (const std::exception& e) {
    reply(std::unexpected(Json(fmt::format("command failed: {}", e.what()))));
  }
}

void ShellCore::emit(std::string_view event, const Json& payload) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(impl_->mutex);
    for (const Listener& l : impl_->listeners) {
      if (l.event == event) targets.push_back(l);
    }
  }
  std::vector<std::uint64_t> gone;
  for (const Listener& l : targets) {
    Json message;
    message["event"] = event;
    message["id"] = l.id;
    message["payload"] = payload;
    if (!l.channel.send(message)) gone.push_back(l.id);
  }
  if (!gone.empty()) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->listeners,
                  [&](const Listener& l) { return std::find(gone.begin(), gone.end(), l.id) != gone.end(); });
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Facility commands

void ShellCore::Impl::message_dialog(const Json& args, Reply reply) {
  constexpr std::string_view command = "message";
  MessageDialogRequest request;
  const auto message = args.find("message");
  if (message == args.end() || !message->is_string()) {
    return reply(std::unexpected(invalid_args(command, "message", "a text is required")));
  }
  request.message = message->get<std::string>();
  const auto title = args.find("title");
  if (title != args.end() && title->is_string()) {
    request.title = title->get<std::string>();
  } else {
    request.title = std::string(context.config.product_name);
  }
  const auto kind = args.find("kind");
  if (kind != args.end() && !kind->is_null()) {
    const std::string k = kind->is_string() ? kind->get<std::string>() : std::string();
    if (k == "info") {
      request.kind = MessageKind::Info;
    } else if (k == "warning") {
      request.kind = MessageKind::Warning;
    } else if (k == "error") {
      request.kind = MessageKind::Error;
    } else {
      return reply(std::unexpected(invalid_args(command, "kind", "expected info, warning or error")));
    }
  }
  const auto buttons = args.find("buttons");
  if (buttons != args.end() && !buttons->is_null()) {
    const Json& b = *buttons;
    if (b == "Ok") {
      request.ok_label = "Ok";
    } else if (b == "OkCancel") {
      request.ok_label = "Ok";
      request.cancel_label = "Cancel";
    } else if (b == "YesNo") {
      request.ok_label = "Yes";
      request.cancel_label = "No";
    } else if (b.is_object() && b.size() == 1 && b.contains("OkCustom") && b["OkCustom"].is_string()) {
      request.ok_label = b["OkCustom"].get<std::string>();
    } else if (b.is_object() && b.size() == 1 && b.contains("OkCancelCustom") && b["OkCancelCustom"].is_array() &&
               b["OkCancelCustom"].size() == 2 && b["OkCancelCustom"][0].is_string() &&
               b["OkCancelCustom"][1].is_string()) {
      request.ok_label = b["OkCancelCustom"][0].get<std::string>();
      request.cancel_label = b["OkCancelCustom"][1].get<std::string>();
    } else {
      return reply(std::unexpected(invalid_args(command, "buttons", "unknown button set")));
    }
  }
  // A dismissed two-button dialog answers like its cancelling button; a dismissed one-button dialog was
  // acknowledged.
  const std::string dismissed = request.cancel_label.value_or(request.ok_label);
  facilities.dialog->show(std::move(request), [reply, dismissed](std::optional<std::string> pressed) {
    reply(Json(pressed.value_or(dismissed)));
  });
}

void ShellCore::Impl::listen(const Caller& caller, const Json& args, Reply reply) {
  constexpr std::string_view command = "listen";
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return reply(std::unexpected(invalid_args(command, "event", "a non-empty event name is required")));
  }
  const auto handler = args.find("handler");
  if (handler == args.end() || !parse_channel_reference(*handler)) {
    return reply(std::unexpected(invalid_args(command, "handler", "a channel reference is required")));
  }
  Invocation probe;
  probe.document_state = document(caller.document);
  auto channel = probe.channel(*handler);
  if (!channel) return reply(std::unexpected(Json("the page that listens is gone")));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex);
    // Checked again under the lock: a document closed since the channel was resolved must not leave a listener.
    if (!documents.contains(caller.document)) return reply(std::unexpected(Json("the page that listens is gone")));
    id = next_listener++;
    listeners.push_back(Listener{id, event->get<std::string>(), caller.document, *channel});
  }
  reply(Json(id));
}

void ShellCore::Impl::unlisten(const Caller& caller, const Json& args, Reply reply) {
  constexpr std::string_view command = "unlisten";
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    return reply(std::unexpected(invalid_args(command, "event", "an event name is required")));
  }
  const auto id = args.find("eventId");
  if (id == args.end() || !id->is_number_unsigned()) {
    return reply(std::unexpected(invalid_args(command, "eventId", "a listener id is required")));
  }
  {
    std::lock_guard lock(mutex);
    std::erase_if(listeners, [&](const Listener& l) {
      return l.id == id->get<std::uint64_t>() && l.event == event->get_ref<const std::string&>() &&
             l.document == caller.document;
    });
  }
  reply(Json(nullptr));
}

void ShellCore::Impl::notify(const Json& args, Reply reply) {
  const auto options = args.find("options");
  const Json& source = (options != args.end() && options->is_object()) ? *options : args;
  const auto title = source.find("title");
  if (title == source.end() || !title->is_string()) {
    return reply(std::unexpected(invalid_args("notify", "title", "a text is required")));
  }
  const auto body = source.find("body");
  std::string body_text = (body != source.end() && body->is_string()) ? body->get<std::string>() : std::string();
  facilities.notifications->notify(title->get<std::string>(), std::move(body_text));
  reply(Json(nullptr));
}

void ShellCore::Impl::zoom(const Caller& caller, const Json& args, Reply reply) {
  const auto value = args.find("value");
  if (value == args.end() || !value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() <= 0) {
    return reply(std::unexpected(invalid_args("set_webview_zoom", "value", "a positive zoom factor is required")));
  }
  facilities.zoom->set_zoom(caller.window_label, value->get<double>());
  reply(Json(nullptr));
}

}  // namespace kestrane::shell
