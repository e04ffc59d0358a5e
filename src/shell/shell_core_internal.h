#pragma once

// What the shell core's source files share: the core's state and the helpers of its commands.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/document_state.h"
#include "shell/shell_core.h"

namespace kestrane::shell {

// One listener of a named event: the channel of the page that listens.
struct Listener {
  std::uint64_t id = 0;
  std::string event;
  DocumentId document = 0;
  Channel channel;
};

// The shell's refusal of a facility command's argument.
Json invalid_args(std::string_view command, std::string_view key, std::string_view why);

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

  void message_dialog(const Json& args, const Reply& reply);
  void listen(const Caller& caller, const Json& args, const Reply& reply);
  void unlisten(const Caller& caller, const Json& args, const Reply& reply);
  void notify(const Json& args, const Reply& reply);
  void zoom(const Caller& caller, const Json& args, const Reply& reply);
};

}  // namespace kestrane::shell
