/*
 * Assembles the command registry by letting each command family add its own handlers to one
 * object. Nearly all families get the registry and the environment's clock; a few take other parts
 * of the environment or none. The registry starts empty and is handed to the caller once the last
 * family has registered.
 */
#include "commands/registration.h"

#include "commands/active_work_mode.h"
#include "commands/auth.h"
#include "commands/automatic_session.h"
#include "commands/batch_operations.h"
#include "commands/batch_work.h"
#include "commands/capture_modes.h"
#include "commands/communication_settings.h"
#include "commands/communication_settings_save.h"
#include "commands/daily_inspection.h"
#include "commands/indicator.h"
#include "commands/open_protocol_server.h"
#include "commands/open_protocol_settings.h"
#include "commands/read_api.h"
#include "commands/realtime_stream.h"
#include "commands/records.h"
#include "commands/records_excel.h"
#include "commands/rf_discovery.h"
#include "commands/rf_pairing.h"
#include "commands/sensor_faults.h"
#include "commands/sensor_pairing.h"
#include "commands/sensor_telemetry.h"
#include "commands/sensors.h"
#include "commands/static_captures.h"
#include "commands/sync_now.h"
#include "commands/sync_status.h"
#include "commands/sync_targets.h"
#include "commands/system_date_time.h"
#include "commands/torque_factors.h"
#include "commands/work_profiles.h"
#include "commands/work_runtime_read.h"
#include "commands/work_start.h"

namespace kestrane::commands {

// A new family needs its header included above and its call added here; without the call its
// bodies never reach the registry. The families are given the same clock object, so their session
// checks and lifetimes are measured on one time line, and a clock put into `environment` replaces
// it for all of them at once.
app::CommandRegistry build_command_registry(const CommandEnvironment& environment) {
  app::CommandRegistry registry;
  // Signing in is the one family given `document_sessions`. It has to be the very object the
  // shell's document-closed hook holds, or closing a page would not find the sessions it signed
  // in.
  register_auth_commands(registry, environment.clock, environment.document_sessions);
  // Takes no clock, unlike the other families.
  register_system_date_time_commands(registry);
  register_rf_receiver_commands(registry, environment.clock);
  register_indicator_commands(registry, environment.clock);
  register_sensor_fault_commands(registry, environment.clock);
  register_sensor_commands(registry, environment.clock);
  register_rf_discovery_commands(registry, environment.clock);
  register_sensor_pairing_commands(registry, environment.clock);
  register_sensor_telemetry_commands(registry, environment.clock);
  register_realtime_stream_commands(registry, environment.clock);
  register_work_profile_commands(registry, environment.clock);
  register_torque_factor_commands(registry, environment.clock);
  register_work_runtime_read_commands(registry, environment.clock);
  register_batch_operation_commands(registry, environment.clock);
  register_work_start_commands(registry, environment.clock);
  register_batch_work_commands(registry, environment.clock);
  register_active_work_mode_commands(registry, environment.clock);
  register_communication_settings_commands(registry, environment.clock);
  register_open_protocol_settings_commands(registry, environment.clock);
  register_open_protocol_server_commands(registry, environment.clock);
  register_read_api_commands(registry, environment.clock);
  register_communication_settings_save_command(registry, environment.clock);
  register_automatic_session_commands(registry, environment.clock);
  register_capture_mode_commands(registry, environment.clock);
  register_static_capture_commands(registry, environment.clock);
  register_record_commands(registry, environment.clock);
  // Shares the dialog slot and not a dialog: the slot can still be empty now and be filled when a
  // door starts, after the handlers exist.
  register_export_save_commands(registry, environment.clock, environment.save_dialogs);
  register_records_excel_commands(registry, environment.clock);
  register_daily_inspection_commands(registry, environment.clock);
  register_sync_status_commands(registry, environment.clock);
  register_sync_target_commands(registry, environment.clock);
  register_sync_now_command(registry, environment.clock);
  return registry;
}

}  // namespace kestrane::commands
