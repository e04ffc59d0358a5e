/*
 * Ties the runtime to the database lock and event sink it refers to and the controller state it
 * shares, and reads the connection flag under its lock.
 */
#include "receivers/receiver_runtime.h"

#include <utility>

namespace kestrane::receivers {

ReceiverRuntime::ReceiverRuntime(DatabaseLock& database_lock, const std::shared_ptr<base::EventSink>& events,
                                 std::shared_ptr<plc::ControllerState> controller_state)
    : database(database_lock), event_sink(events), controller(std::move(controller_state)) {}

bool ReceiverRuntime::is_rf_connected() {
  auto connected = rf_connection_state.lock();
  return connected.has_value() && **connected;
}

}  // namespace kestrane::receivers
