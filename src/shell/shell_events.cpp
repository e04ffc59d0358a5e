// Named events: the page listens with a channel of its own, and every emit reaches each listener of the event.
#include <algorithm>
#include <vector>

#include "shell/shell_core_internal.h"

namespace kestrane::shell {

// Copies the matching listeners under the mutex and sends after releasing it, so the core's state
// isn't locked during a send. A listener removed in between may still be sent this one event.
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
  // Ids are not handed out twice, so erasing by id can't hit a listener that was added after the
  // copy was made.
  if (!gone.empty()) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->listeners,
                  [&](const Listener& l) { return std::find(gone.begin(), gone.end(), l.id) != gone.end(); });
  }
}

// The arguments are checked before the document is looked up, so a malformed handler is reported
// as an invalid argument and not as a page that is gone.
void ShellCore::Impl::listen(const Caller& caller, const Json& args, const Reply& reply) {
  constexpr std::string_view command = "listen";
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return reply(std::unexpected(invalid_args(command, "event", "a non-empty event name is required")));
  }
  const auto handler = args.find("handler");
  if (handler == args.end() || !parse_channel_reference(*handler)) {
    return reply(std::unexpected(invalid_args(command, "handler", "a channel reference is required")));
  }
  const auto state = document(caller.document);
  auto channel = state ? state->channel(*handler) : std::unexpected(ChannelError::Closed);
  if (!channel) return reply(std::unexpected(Json("the page that listens is gone")));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex);
    // Checked again under the lock: a document closed since the channel was resolved must not leave a listener.
    if (!documents.contains(caller.document)) return reply(std::unexpected(Json("the page that listens is gone")));
    // Ids start at 1 and are shared by all documents, so one id names one listener in the whole
    // core.
    id = next_listener++;
    listeners.push_back(Listener{id, event->get<std::string>(), caller.document, *channel});
  }
  reply(Json(id));
}

// Id, event name and document must all match, so a page can't remove another page's listener. No
// match is not an error: if listener 7 is on event "a", a request for 7 and "b" removes nothing
// and still gets null.
void ShellCore::Impl::unlisten(const Caller& caller, const Json& args, const Reply& reply) {
  constexpr std::string_view command = "unlisten";
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    return reply(std::unexpected(invalid_args(command, "event", "an event name is required")));
  }
  const auto id = args.find("eventId");
  // Only unsigned integers pass: -1, 7.5 and the string "7" are refused before the value is read
  // as a 64-bit id.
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

}  // namespace kestrane::shell
