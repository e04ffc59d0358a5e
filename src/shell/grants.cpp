/*
 * Decides by lookup in a fixed table which commands a window may call. The GrantList constructor
 * merges the application and facility names into one list, grants them to the window "main" and
 * sorts the result by name; admits() depends on that order for its binary search. refusal_text()
 * words the answer to a call that admits() turned down, and application_command_names() exposes
 * the application names alone, in their unsorted order.
 */
#include "shell/grants.h"

#include <algorithm>
#include <iterator>

#include <fmt/core.h>

namespace kestrane::shell {

namespace {

// application_command_names() hands out this array in the order written here, so the sorting for
// lookups is done on GrantList's own entries instead. A name added here is also granted to the
// window "main", because the constructor takes over the whole array.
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
// Stops the build when a name is added or dropped without changing the number. A lost comma is
// caught too: the compiler would join the two neighbouring literals into one name, leaving 120
// entries.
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

// The span refers to a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<const std::string_view> application_command_names() {
  return kApplicationCommands;
}

GrantList::GrantList() {
  for (std::string_view name : kApplicationCommands) entries_.push_back(CommandGrant{name, "main"});
  for (std::string_view name : kFacilityCommands) entries_.push_back(CommandGrant{name, "main"});
  // The binary search in admits() needs this order. Names compare byte by byte, so the "plugin:"
  // commands land between "open_serial_port" and "read_work_runtime".
  std::sort(entries_.begin(), entries_.end(),
            [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; });
}

// A command without an entry yields an empty range and so false: kDialogConfirm is in neither
// table and is refused even for "main" with local content.
bool GrantList::admits(std::string_view command, std::string_view window_label, bool local_content) const {
  // The comparison looks at the command alone, so the empty window in the searched value has no
  // effect. If a command were granted to several windows, the range would hold all of its entries,
  // which is why a loop follows.
  const auto [first, last] =
      std::equal_range(entries_.begin(), entries_.end(), CommandGrant{command, {}},
                       [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; });
  for (auto it = first; it != last; ++it) {
    if (it->window == window_label && local_content) return true;
  }
  return false;
}

// Does not consult the table, so it gives a text for unknown and empty names as well.
std::string refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace kestrane::shell
