#pragma once

// The transport-free core of the desktop shell: the fixed application context, the grant list checked before any
// command runs, named events, per-call message channels bound to the page (document) that passed them, and the
// shell's own facilities (message dialog, notifications, page zoom).
//
// Two front doors use it: the window (WebKitGTK, in process) and the loopback bridge (`kestrane --headless`,
// HTTP + WebSocket). A door
//   1. opens a document for each page it loads (`open_document`) with a `PageSink` that carries text messages to
//      that page in order, and closes it when the page unloads or reloads (`close_document`);
//   2. hands every call of the page to `invoke` with the calling window's label, the page's origin and the
//      document the page lives in; the reply callback is called exactly once, on any thread;
//   3. delivers what the sink gets to the page's client unchanged (one message format for both doors).
//
// Messages to the page (text, one JSON object each):
//   {"kind":"channel","channel":<id>,"index":<n>,"payload":<value>}   one message of a per-call channel; `index`
//                                                                     counts from 0 per channel, without gaps
// Named events reach the page through the channel that the page passed as `handler` to "plugin:event|listen"; the
// payload of such a message is {"event":<name>,"id":<listener id>,"payload":<value>}.
// A channel reference inside command arguments is the text "__CHANNEL__:<id>", the id chosen by the page (a
// non-negative integer unique within its document).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::shell {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------------------------
// Application context: everything fixed at build time that the shell needs before it can open anything.

// The one window of the program. Settings not listed here stay at the window system's defaults.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "QVX RF";
  std::string_view start_page = "/index.html";  // key in the embedded asset table
  int inner_width = 1100;                       // logical pixels of the restored window
  int inner_height = 720;
  bool maximized = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool always_on_top = false;
  bool shadow = true;
  bool drag_drop = true;
  bool zoom_hotkeys = true;  // page zoom by the web view's zoom shortcuts
  bool incognito = false;
  bool javascript = true;
};

struct AppConfig {
  std::string_view product_name = "QVX RF";
  std::string_view version = "1.9.10";
  std::string_view identifier = "com.qvx.halvane";
  WindowConfig main_window;
  std::string_view dev_url = "http://localhost:1420/";  // development builds only; never used by this program
};

// One entry of the grant list: a command the window may call, from local content only.
struct CommandGrant {
  std::string_view command;          // byte-exact name as the page sends it
  std::string_view window = "main";  // window label pattern (exact match)
};

// The 128 commands the window "main" may call (121 application commands and 7 shell facility commands), sorted by
// name in byte order. Immutable; read concurrently without locking.
class GrantList {
 public:
  GrantList();
  std::span<const CommandGrant> entries() const { return entries_; }
  // True when `command` is granted (byte-exact, case-sensitive) to the window labelled `window_label` for a page
  // that is the application's own content (`local_content`).
  bool admits(std::string_view command, std::string_view window_label, bool local_content) const;

 private:
  std::vector<CommandGrant> entries_;
};

// The plain-text refusal of a call that the grant list does not admit: "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

// The 121 application command names, in the order of the permission definition (the dispatcher knows exactly these).
std::span<const std::string_view> application_command_names();

// The seven shell facility commands that the window may call.
inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kNotificationIsPermissionGranted = "plugin:notification|is_permission_granted";
inline constexpr std::string_view kNotificationRequestPermission = "plugin:notification|request_permission";
inline constexpr std::string_view kNotificationNotify = "plugin:notification|notify";
inline constexpr std::string_view kWebviewSetZoom = "plugin:webview|set_webview_zoom";
// Where the page's confirm() is routed; deliberately not granted.
inline constexpr std::string_view kDialogConfirm = "plugin:dialog|confirm";

// What the program says about itself as a package; nothing shows these texts to the user.
struct PackageInfo {
  std::string_view name = "QVX RF";
  int version_major = 1;
  int version_minor = 9;
  int version_patch = 10;
  std::string_view package_name = "kestrane";
  std::string_view authors = "qvx";
  std::string_view description = "Wireless torque tool workstation";
};

// The window's icon while no other is set: 32 x 32 pixels, raw RGBA, rows from the top, fully opaque. The
// product's emblem on white: a wrench head on a bolt sending radio waves to a monitor with a green bar chart,
// above a red-orange "RF" badge.
struct WindowIcon {
  static constexpr int kSize = 32;
  std::vector<unsigned char> rgba;  // kSize * kSize * 4 bytes
};
WindowIcon default_window_icon();

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon = default_window_icon();
  GrantList grants;
};

// Assembles the context from the values fixed at build time. Pure: reads no file, no environment, no setting.
AppContext build_app_context();

// ---------------------------------------------------------------------------------------------------------------
// Content security policy.

// The production policy with the IPC origin replaced by `connect_origins` (each added to connect-src after
// "ipc:", in the order given; e.g. the bridge's own http:// and ws:// origins). When `script_hashes` is not empty,
// a script-src directive "'self'" + the hashes (+ "'nonce-<nonce>'" when `script_nonce` is given) is added, so
// module scripts are admitted by origin and digest and no other inline script runs. Style sources are never given
// a nonce or hash: that would switch off 'unsafe-inline' and inline styles must stay allowed.
std::string content_security_policy(std::span<const std::string> connect_origins,
                                    std::span<const std::string_view> script_hashes,
                                    std::optional<std::string_view> script_nonce = std::nullopt);

// The policy for an HTML page of the embedded front-end: the global module script hashes plus the page's own
// (see embedded_assets.h), with `connect_origins` as above.
std::string page_content_security_policy(std::string_view page_key, std::span<const std::string> connect_origins,
                                         std::optional<std::string_view> script_nonce = std::nullopt);

// ---------------------------------------------------------------------------------------------------------------
// Facilities the window (or a test) replaces. Each is called on the thread of `invoke` and must not block: it
// answers through `done`, exactly once, on any thread.

enum class MessageKind { Info, Warning, Error };

struct MessageDialogRequest {
  std::string title;  // the product name when the page passes none
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "Ok";
  std::optional<std::string> cancel_label;  // present for two-button dialogs
};

class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  // Shows the dialog; `done` gets the label of the pressed button, or nothing when the dialog was dismissed.
  virtual void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual bool is_permission_granted() = 0;
  // "granted", "denied" or "default".
  virtual std::string request_permission() = 0;
  virtual void notify(std::string title, std::string body) = 0;
};

class PageZoom {
 public:
  virtual ~PageZoom() = default;
  // Sets the zoom of the page in `window_label`; false when the door has no page zoom.
  virtual bool set_zoom(std::string_view window_label, double factor) = 0;
};

// Headless defaults: the dialog writes the message to standard error and reports it dismissed (nobody can answer),
// notifications are denied and shown nowhere, zoom does nothing.
std::shared_ptr<MessageDialog> make_stderr_message_dialog();
std::shared_ptr<Notifications> make_no_notifications();
std::shared_ptr<PageZoom> make_no_page_zoom();

// ---------------------------------------------------------------------------------------------------------------
// Pages, channels, calls.

using DocumentId = std::uint64_t;  // 0 is "no document"
using ChannelId = std::uint64_t;

// Carries messages to one page. `post` must not block (queue and return) and must keep the order of its calls;
// it returns false once the page is gone.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual bool post(std::string text) = 0;
};

enum class ChannelError {
  Closed,  // the page (document) that passed the channel is gone or reloaded, or the channel was closed
};

// A per-call message channel: the back end's end of a handler that the page passed as a command argument.
// Copies share one channel. Thread-safe.
class Channel {
 public:
  Channel() = default;
  ChannelId id() const;
  DocumentId document() const;
  // Hands `payload` to the page after every earlier message of this channel, in the order of `send` calls.
  // Fails with Closed once the document is closed (unload, reload) or the page's sink refuses the message; a
  // failed send leaves the channel closed for good.
  std::expected<void, ChannelError> send(const Json& payload) const;
  bool is_open() const;
  struct State;

 private:
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class ShellCore;
  friend struct Invocation;
};

// What an answer is: the command's JSON value, or its error (a command error object, or a plain text as JSON
// string for failures reported by the shell itself).
using CallResult = std::expected<Json, Json>;
using Reply = std::function<void(CallResult)>;

struct DocumentState;

// One admitted application command, as handed to the command handler.
struct Invocation {
  std::string window_label;
  DocumentId document = 0;
  std::string name;
  Json args;
  Reply reply;  // call exactly once

  // The channel that an argument refers to ("__CHANNEL__:<id>"), bound to the calling document. Fails when the
  // value is no channel reference or the document is gone.
  std::expected<Channel, ChannelError> channel(const Json& reference) const;

  // Whether the calling document is still open. It turns false before the document-closed hooks run, so a body
  // that records something for its page under a lock of its own, and checks this under that same lock, either
  // sees the page gone or is seen by the hooks.
  bool document_open() const;

  // Whether anybody still waits for the answer: false once the call named a document that is closed (or never
  // existed), or once the door's `connected` check says the connection that carried the call is gone. A call that
  // named no document and came without a check is always wanted. Cheap and thread-safe; see `presence`.
  bool caller_present() const;
  // The same check as a function that owns only what it needs (not the arguments), for work queued for later.
  std::function<bool()> presence() const;

  std::weak_ptr<DocumentState> document_state;
  // The door's liveness check of the connection that carried the call (see Caller::connected); may be empty.
  std::function<bool()> connected;
};

// Runs one admitted application command; the app wires it to the dispatcher.
using CommandHandler = std::function<void(Invocation)>;

// Who calls: the window's label, the page's origin (compared with the local origins), and its document.
struct Caller {
  std::string window_label;
  std::string origin;
  DocumentId document = 0;
  // Optional: true while the connection that carried this call can still take its answer (e.g. the bridge's HTTP
  // request is still open). Called from any thread, possibly after `invoke` returned, so it must own what it reads;
  // it must be cheap and must not block. Queued work whose caller is gone is dropped before it runs.
  std::function<bool()> connected;
};

struct ShellFacilities {
  std::shared_ptr<MessageDialog> dialog = make_stderr_message_dialog();
  std::shared_ptr<Notifications> notifications = make_no_notifications();
  std::shared_ptr<PageZoom> zoom = make_no_page_zoom();
};

class ShellCore {
 public:
  ShellCore(AppContext context, CommandHandler handler, ShellFacilities facilities = {});
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  const AppContext& context() const;

  // An origin whose pages are the application's own content (e.g. "http://127.0.0.1:5173" for the bridge, the
  // window's custom-scheme origin). Calls from any other origin are refused.
  void add_local_origin(std::string origin);

  // A page was loaded into `window_label`; messages for it go to `sink`. Returns its id (never 0).
  DocumentId open_document(std::string window_label, std::string origin, std::shared_ptr<PageSink> sink);
  // The page unloaded or reloaded: every channel of the document closes at once (later sends fail), its event
  // listeners are dropped, then the document-closed hooks run (on this thread). Unknown ids are ignored.
  void close_document(DocumentId document);
  // Adds a function called with each closed document (after its channels closed), e.g. to release sessions or
  // realtime subscribers created from that page. Hooks run in the order added, on the closing thread.
  void add_document_closed_hook(std::function<void(DocumentId)> hook);

  // One call of the page. The grant list is checked first: a refused call gets refusal_text(name) as a plain-text
  // error and reaches nothing else. Admitted facility commands are answered by the core and its facilities;
  // admitted application commands go to the handler. `reply` is called exactly once, possibly on another thread.
  void invoke(const Caller& caller, std::string name, Json args, Reply reply);

  // Emits a named back-end event to every listener of `event` in every open document.
  void emit(std::string_view event, const Json& payload);

  // The channel `reference` of `document` (see Invocation::channel).
  std::expected<Channel, ChannelError> channel(DocumentId document, const Json& reference);

  // Number of open documents and of listeners, for tests and diagnostics.
  std::size_t open_document_count() const;
  std::size_t listener_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane::shell
