/*
 * Keeps the shell's open documents and routes each call a page makes. A call must pass the grant
 * check, and is then answered by a facility or event command or handed to the application handler
 * as an Invocation that holds its document only weakly. Closing a document takes it and its
 * listeners out of the shared state under one mutex, then closes its channels and runs the hooks
 * with the mutex released. Replies go through a guard, so exceptions from the handler and dropped
 * callbacks still give one answer.
 */
#include "shell/shell_core.h"

#include <atomic>
#include <exception>

#include <fmt/core.h>

#include "shell/shell_core_internal.h"

namespace kestrane::shell {

// ---------------------------------------------------------------------------------------------------------------
// Invocations

std::expected<Channel, ChannelError> Invocation::channel(const Json& reference) const {
  const auto state = document_state.lock();
  if (!state) return std::unexpected(ChannelError::Closed);
  return state->channel(reference);
}

bool Invocation::document_open() const {
  const auto state = document_state.lock();
  return state && state->is_open();
}

// The captures are copies, so the function may outlive the Invocation. The flag is needed because
// an empty weak pointer can't tell a call with no document (id 0, which goes on to the connection
// check) from one whose document is unknown or gone (false).
std::function<bool()> Invocation::presence() const {
  return [named_document = document != 0, state = document_state, connected = connected] {
    if (named_document) {
      const auto document = state.lock();
      if (!document || !document->is_open()) return false;
    }
    return !connected || connected();
  };
}

bool Invocation::caller_present() const {
  return presence()();
}

// ---------------------------------------------------------------------------------------------------------------
// The core: documents and calls

namespace {

// Makes sure the caller gets exactly one answer: a second reply is ignored, and a handler that drops its reply
// without answering produces an error instead of a page waiting for ever.
struct ReplyOnce {
  Reply reply;
  std::atomic<bool> answered = false;

  void answer(CallResult result) {
    // The exchange is atomic, so when two threads answer at once only the one that reads false
    // calls reply.
    if (answered.exchange(true)) return;
    reply(std::move(result));
  }
  ~ReplyOnce() {
    if (!answered.exchange(true)) reply(std::unexpected(Json("command ended without an answer")));
  }
};

// A std::function must be copyable, so the guard is shared: its destructor, with the error answer,
// runs only when the last copy of the returned callback is gone.
Reply once(Reply reply) {
  auto guard = std::make_shared<ReplyOnce>();
  guard->reply = std::move(reply);
  return [guard](CallResult result) { guard->answer(std::move(result)); };
}

}  // namespace

ShellCore::ShellCore(AppContext context, CommandHandler handler, ShellFacilities facilities)
    : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  impl_->handler = std::move(handler);
  impl_->facilities = std::move(facilities);
  // Null facilities are replaced here, because invoke calls through these pointers without
  // checking them.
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
  // Ids start at 1 and only grow, so 0 stays free to mean no document.
  document->id = impl_->next_document++;
  impl_->documents.emplace(document->id, document);
  return document->id;
}

// The entry leaves the map first, so a second close of the same id returns early and the hooks run
// once per document. The hooks are copied so that they can call back into the core without
// deadlocking on its mutex.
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
  document->close();
  for (const auto& hook : hooks) hook(id);
}

void ShellCore::add_document_closed_hook(std::function<void(DocumentId)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->document_closed_hooks.push_back(std::move(hook));
}

std::expected<Channel, ChannelError> ShellCore::channel(DocumentId document, const Json& reference) {
  const auto state = impl_->document(document);
  if (!state) return std::unexpected(ChannelError::Closed);
  return state->channel(reference);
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
  // The commands look up their keys with find, which expects an object, so null or an array is
  // treated as a call without arguments.
  if (!args.is_object()) args = Json::object();

  if (name == kDialogMessage) return impl_->message_dialog(args, reply);
  if (name == kEventListen) return impl_->listen(caller, args, reply);
  if (name == kEventUnlisten) return impl_->unlisten(caller, args, reply);
  if (name == kNotificationIsPermissionGranted) {
    return reply(Json(impl_->facilities.notifications->is_permission_granted()));
  }
  if (name == kNotificationRequestPermission) {
    return reply(Json(impl_->facilities.notifications->request_permission()));
  }
  if (name == kNotificationNotify) return impl_->notify(args, reply);
  if (name == kWebviewSetZoom) return impl_->zoom(caller, args, reply);

  Invocation invocation;
  invocation.window_label = caller.window_label;
  invocation.document = caller.document;
  invocation.name = std::move(name);
  invocation.args = std::move(args);
  invocation.reply = reply;
  // An unknown id gives null here, which leaves the weak pointer empty; for a nonzero id, presence
  // then returns false.
  invocation.document_state = impl_->document(caller.document);
  invocation.connected = caller.connected;
  if (!impl_->handler) return reply(std::unexpected(Json("no command handler")));
  try {
    impl_->handler(std::move(invocation));
  } catch (const std::exception& e) {
    // If the handler answered before it threw, the guard ignores this second reply.
    reply(std::unexpected(Json(fmt::format("command failed: {}", e.what()))));
  }
}

}  // namespace kestrane::shell
