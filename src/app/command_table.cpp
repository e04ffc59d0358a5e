/*
 * Holds the fixed table of commands and the two operations built on it: finding a row by name and
 * wording a failure in the form that row asks for. The rows stay in owner order, while a
 * compile-time index of row numbers sorted by name serves the search. The dispatcher looks up each
 * incoming call here, and the row it gets travels with the call to the registry and to the failure
 * paths. All of the data is constant, so lookups need no locking or set-up from any thread.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>

namespace kestrane::app {
namespace {

using K = base::CommandErrorKind;

// These short names keep the rows narrow. A row's fallback can't be derived from its owner number:
// owner 6 alone uses kDevice, kWork, kModbus and kMeasure, so choose it for each new row by what
// the command works on.
constexpr K kAuth = K::AuthenticationUnavailable;
constexpr K kUsers = K::UserManagementUnavailable;
// Separate from kAuth and kUsers although the same owner, 3, has all three: a failed password
// change reports its own kind.
constexpr K kPassword = K::PasswordChangeUnavailable;
constexpr K kWork = K::WorkSettingsUnavailable;
constexpr K kSettings = K::SystemSettingsUnavailable;
// Also the fallback of `set_active_work_mode`, whose owner is 6 and not the Modbus owner 17.
constexpr K kModbus = K::ModbusUnavailable;
constexpr K kSync = K::SyncUnavailable;
// Shared by owners 11, 12, 14 and 15, because the batch and inspection record lists fail in the
// same way as the plain ones.
constexpr K kRecord = K::RecordUnavailable;
constexpr K kMeasure = K::MeasurementUnavailable;
constexpr K kDevice = K::DeviceUnavailable;
constexpr K kRealtime = K::RealtimeUnavailable;
// An empty optional, not a kind of its own: family_failure tests for it and then answers with the
// bare text. A row that uses it never yields a command error object there.
constexpr std::optional<K> kPlainText;

// The families' fallbacks follow their error mappings: the RF family (receivers, sensors, pairing, indicator and
// every RF work start, batch and inspection included) ends in device_unavailable; captures, the batch step
// completion and the inspection collection in measurement_unavailable; the work read and the profile, batch
// recipe and inspection profile commands in work_settings_unavailable; the active work mode and the Modbus
// commands in modbus_unavailable; torque factor, multiplier, communication, Open Protocol, date formatting and
// read API commands in system_settings_unavailable; record lists, counts, deletion and export in
// record_unavailable.
constexpr std::array<CommandSpec, kCommandCount> kCommands{{
    {"update_close_confirmation", 1, kPlainText, false},
    {"get_app_status", 1, kPlainText, false},

    {"login_user", 3, kAuth, false},
    {"logout_user", 3, kAuth, true},
    {"change_current_user_password", 3, kPassword, true},
    {"list_users", 3, kUsers, true},
    {"save_user", 3, kUsers, true},
    {"delete_user", 3, kUsers, true},

    {"list_serial_ports", 4, kDevice, true},
    {"list_connectable_rf_dongles", 4, kDevice, true},
    {"get_current_serial_connection", 4, kDevice, true},
    {"get_rf_receiver_session_statuses", 4, kDevice, true},
    {"auto_detect_rf_dongle", 4, kDevice, true},
    {"activate_rf_dongle", 4, kDevice, true},
    {"open_serial_port", 4, kDevice, true},
    {"close_serial_port", 4, kDevice, true},
    {"logical_disconnect_rf_dongle", 4, kDevice, true},

    {"build_pairing_preview", 5, kDevice, false},
    {"send_link_command", 5, kDevice, true},
    {"reconnect_saved_sensor", 5, kDevice, true},
    {"send_pairing_command", 5, kDevice, true},
    {"send_indicator_command", 5, kDevice, true},
    {"update_qc_indicator", 5, kDevice, true},
    {"clear_rf_pairing_state", 5, kDevice, true},
    {"clear_current_sensor_pairing", 5, kDevice, true},
    {"list_sensors", 5, kDevice, true},
    {"get_active_sensor", 5, kDevice, true},
    {"request_sensor_telemetry", 5, kDevice, true},
    {"list_sensor_fault_events", 5, kDevice, true},

    {"activate_static_torque_automatic_session", 6, kDevice, true},
    {"deactivate_static_torque_automatic_session", 6, kDevice, true},
    {"send_static_torque_start_work", 6, kDevice, true},
    {"send_dynamic_torque_start_work", 6, kDevice, true},
    {"send_torque_angle_start_work", 6, kDevice, true},
    {"send_torque_test_start_work", 6, kDevice, true},
    {"send_static_torque_stop_work", 6, kDevice, true},
    {"read_work_runtime", 6, kWork, true},
    {"set_active_work_mode", 6, kModbus, true},
    {"confirm_serial_capture", 6, kMeasure, true},
    {"confirm_static_torque_capture", 6, kMeasure, true},
    {"confirm_dynamic_torque_capture", 6, kMeasure, true},
    {"confirm_torque_angle_capture", 6, kMeasure, true},
    {"confirm_torque_test_capture", 6, kMeasure, true},

    {"start_realtime_stream", 8, kRealtime, true},
    {"stop_realtime_stream", 8, kRealtime, true},

    {"load_static_torque_profile", 10, kWork, true},
    {"save_static_torque_profile", 10, kWork, true},
    {"load_dynamic_torque_profile", 10, kWork, true},
    {"save_dynamic_torque_profile", 10, kWork, true},
    {"load_torque_angle_profile", 10, kWork, true},
    {"save_torque_angle_profile", 10, kWork, true},
    {"load_torque_test_profile", 10, kWork, true},
    {"save_torque_test_profile", 10, kWork, true},

    {"list_static_torque_records", 11, kRecord, true},
    {"list_dynamic_torque_records", 11, kRecord, true},
    {"list_torque_angle_records", 11, kRecord, true},
    {"list_torque_test_records", 11, kRecord, true},
    {"list_static_torque_records_page", 11, kRecord, true},
    {"list_dynamic_torque_records_page", 11, kRecord, true},
    {"list_torque_angle_records_page", 11, kRecord, true},
    {"list_torque_test_records_page", 11, kRecord, true},
    {"count_record_modes", 11, kRecord, true},
    {"list_record_chart_samples", 11, kRecord, true},
    {"delete_measurement_record", 11, kRecord, true},

    {"export_records_excel", 12, kRecord, true},
    {"save_records_export_file", 12, kRecord, true},
    {"save_capability_report_image", 12, kRecord, true},

    {"list_torque_factor_settings", 13, kSettings, true},
    {"save_torque_factor_setting", 13, kSettings, true},
    {"list_double_force_settings", 13, kSettings, true},
    {"save_double_force_setting", 13, kSettings, true},
    {"get_global_double_force_setting", 13, kSettings, true},
    {"save_global_double_force_setting", 13, kSettings, true},
    {"list_torque_multiplier_settings", 13, kSettings, true},
    {"save_torque_multiplier_setting", 13, kSettings, true},
    {"get_global_torque_multiplier_setting", 13, kSettings, true},
    {"save_global_torque_multiplier_setting", 13, kSettings, true},

    {"send_batch_operation_start_work", 14, kDevice, true},
    {"load_batch_operation_recipe", 14, kWork, true},
    {"load_batch_operation_recipe_by_id", 14, kWork, true},
    {"list_batch_categories", 14, kWork, true},
    {"list_batch_groups", 14, kWork, true},
    {"list_batch_operation_combinations", 14, kWork, true},
    {"save_batch_category", 14, kWork, true},
    {"save_batch_group", 14, kWork, true},
    {"save_batch_operation_recipe", 14, kWork, true},
    {"list_batch_operation_records", 14, kRecord, true},
    {"list_batch_operation_records_page", 14, kRecord, true},
    {"complete_batch_operation_step", 14, kMeasure, true},

    {"send_tool_inspection_start_work", 15, kDevice, true},
    {"load_tool_inspection_profile", 15, kWork, true},
    {"save_tool_inspection_profile", 15, kWork, true},
    {"list_tool_inspection_records_page", 15, kRecord, true},
    {"confirm_tool_inspection_capture", 15, kMeasure, true},
    {"reset_tool_inspection_collection_session", 15, kMeasure, true},
    {"list_tool_inspection_details", 15, kRecord, true},

    {"format_system_date_times", 16, kPlainText, false},
    {"get_communication_settings", 16, kSettings, true},
    {"save_communication_settings", 16, kSettings, true},
    {"get_open_protocol_settings", 16, kSettings, true},
    {"save_open_protocol_settings", 16, kSettings, true},
    {"get_indicator_settings", 16, kSettings, true},
    {"save_indicator_settings", 16, kSettings, true},

    {"list_modbus_register_map", 17, kModbus, true},
    {"start_modbus_tcp_server", 17, kModbus, true},
    {"stop_modbus_tcp_server", 17, kModbus, true},
    {"modbus_tcp_server_status", 17, kModbus, true},
    {"start_modbus_rtu_server", 17, kModbus, true},
    {"stop_modbus_rtu_server", 17, kModbus, true},
    {"modbus_rtu_server_status", 17, kModbus, true},

    {"start_open_protocol_server", 18, kSettings, true},
    {"stop_open_protocol_server", 18, kSettings, true},
    {"open_protocol_server_status", 18, kSettings, true},

    {"get_read_api_status", 19, kSettings, true},
    {"save_read_api_settings", 19, kSettings, true},
    {"set_read_api_display_unit", 19, kSettings, true},

    {"get_sync_status", 20, kSync, true},
    {"sync_now", 20, kSync, true},
    {"retry_attention_sync", 20, kSync, true},
    {"save_sync_target", 20, kSync, true},
    {"load_sync_target", 20, kSync, true},
}};

// The names sorted for an exact binary search.
constexpr auto kSortedIndex = [] {
  // One byte per entry is enough for row numbers up to 255. With 121 rows the largest is 120; a
  // table of more than 256 rows would need a wider type here and in both lambdas, or the casts
  // would wrap round to early rows.
  std::array<std::uint8_t, kCommandCount> index{};
  for (std::size_t i = 0; i < kCommandCount; ++i) index[i] = static_cast<std::uint8_t>(i);
  // Sorts row numbers, not rows, so the table keeps its grouping. The first entry becomes 13, the
  // row of `activate_rf_dongle`, and the last 22, the row of `update_qc_indicator`. Names must be
  // unique: with two equal names the search would reach only one of the rows, and nothing here
  // reports the clash.
  std::ranges::sort(index, [](std::uint8_t a, std::uint8_t b) { return kCommands[a].name < kCommands[b].name; });
  return index;
}();

}  // namespace

// Hands out a view of the one static array, not a copy. The registry depends on this: it subtracts
// `data()` from a row's address to get the handler slot, so a copied CommandSpec must not be
// passed to it.
std::span<const CommandSpec> command_table() {
  return kCommands;
}

// Used where no error mapper has run, such as an unbuilt family or a task that threw or was
// dropped. For `sync_now` the detail "sync_now is not part of this build" is wrapped in the
// SyncUnavailable kind; for `format_system_date_times` the same kind of text goes out as a plain
// JSON string.
base::Json family_failure(const CommandSpec& spec, std::string detail) {
  if (!spec.fallback) return base::Json(std::move(detail));
  return base::serialize_command_error(base::CommandError(*spec.fallback, std::move(detail)));
}

// The pointer refers to static storage, so it stays valid for the whole run and callers may keep
// it without owning it.
const CommandSpec* find_command(std::string_view name) {
  // Finds the first name that is not less than the one sought. The projection turns each stored
  // row number into its name, so the order used here must match the comparison that sorted the
  // index.
  const auto it =
      std::ranges::lower_bound(kSortedIndex, name, std::less<>{}, [](std::uint8_t i) { return kCommands[i].name; });
  // A lower bound is only a candidate: "login_use" lands on `login_user` and is refused by the
  // name comparison. A name after the last one, such as "zzz", gives end(), which must be tested
  // first because it can't be dereferenced.
  if (it == kSortedIndex.end() || kCommands[*it].name != name) return nullptr;
  return &kCommands[*it];
}

}  // namespace kestrane::app
