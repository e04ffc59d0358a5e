#pragma once

// The transport-free core of the desktop shell: the grant list checked before any command runs, named events,
// per-call message channels bound to the page (document) that passed them, and the shell's own facilities (message
// dialog, notifications, page zoom). The subjects live in their own headers, included here for the doors.
//
// Two front doors use it: the window (WebKitGTK, in process) and the loopback bridge (`kestrane --headless`,
// HTTP + WebSocket). A door
//   1. opens a document for each page it loads (`open_document`) with a `PageSink` that carries text messages to
//      that page in order, and closes it when the page unloads or reloads (`close_document`);
//   2. hands every call of the page to `invoke` with the calling window's label, the page's origin and the
//      document the page lives in; the reply callback is called exactly once, on any thread;
//   3. delivers what the sink gets to the page's client unchanged (one message format for both doors, channel.h).
//
// Named events reach the page through the channel that the page passed as `handler` to "plugin:event|listen"; the
// payload of such a message is {"event":<name>,"id":<listener id>,"payload":<value>}.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_context.h"
#include "shell/channel.h"
#include "shell/content_policy.h"
#include "shell/facilities.h"

namespace kestrane::shell {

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
