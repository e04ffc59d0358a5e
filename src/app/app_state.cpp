#include "app/app_state.h"

namespace kestrane::app {

namespace {

// The file the writing connection has open; empty for a database in memory.
std::string database_file_of(DatabaseLock& database) {
  auto held = database.lock();
  return held ? (*held)->file_name() : std::string();
}

}  // namespace

std::shared_ptr<AppState> AppState::create(db::Connection connection, const std::filesystem::path& database_path) {
  return std::make_shared<AppState>(std::move(connection), database_path, plc::ControllerState::create());
}

AppState::AppState(db::Connection connection, const std::filesystem::path& database_path,
                   std::shared_ptr<plc::ControllerState> controller_state)
    : controller(std::move(controller_state)),
      read_api(read_api::read_api_settings_path(database_path), controller),
      modbus_rtu_server(
          std::make_shared<plc::ModbusRtuServiceLock>("Modbus RTU server", base::LockClass::ModbusRtuServer)),
      database("SQLite connection", base::LockClass::SqliteConnection, std::move(connection)),
      reads(database_file_of(database)),
      sync(database_path.parent_path(), database),
      receivers(database, event_sink, controller),
      work(database, controller, receivers) {
  open_protocol_service = std::make_shared<open_protocol::SlotOpenProtocolService>(open_protocol_server, [this] {
    return open_protocol::OpenProtocolServerParts{
        .database = database,
        .owners =
            open_protocol::OpenProtocolControllerOwners{
                .database = database,
                .controller = *controller,
                .receivers = receivers,
                // Empty when the state is not held by a shared pointer (a test's own value): then its owner
                // outlives every server, as it stops the server before it goes.
                .keep_alive = std::shared_ptr<const void>(weak_from_this().lock()),
            },
        .before_register = {},
    };
  });
}

bool AppState::is_rf_connected() {
  return receivers.is_rf_connected();
}

}  // namespace kestrane::app
