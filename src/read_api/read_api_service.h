#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/named_lock.h"
#include "plc/controller_state.h"
#include "read_api/settings.h"

namespace kestrane::read_api {

// The running HTTP server thread "read-only-http-api", defined by the read API server code.
class ReadApiWorker;

// The service as the read API commands, setup and the shutdown see it.
struct ReadApiService {
  std::shared_ptr<ReadApiWorker> worker;  // none while no server runs
  ReadApiSettings settings;
  std::optional<std::string> last_error;
  bool loaded = false;         // set by setup before it reads the settings file
  bool shutting_down = false;  // set by the shutdown; no server starts afterwards
};

// The read API member of the application state: the settings file path, the controller state it reports from,
// the service under "Read API service" and the lock "Read API transition" that serialises start-up,
// reconfiguration and shutdown of the server.
struct ReadApiState {
  ReadApiState(std::filesystem::path settings_path, std::shared_ptr<plc::ControllerState> controller)
      : settings_path(std::move(settings_path)), controller(std::move(controller)) {}

  std::filesystem::path settings_path;
  std::shared_ptr<plc::ControllerState> controller;
  // Leaf: the service's value, read or changed with nothing taken meanwhile (the transition serialises the rest).
  base::NamedLock<ReadApiService> service{"Read API service", base::LockClass::Unordered};
  base::NamedLock<> transition{"Read API transition", base::LockClass::ReadApiTransition};
};

}  // namespace kestrane::read_api
