/*
 * Turns a record's JSON form into payload text by checking its shape, overwriting the unit members
 * and serializing, with conversion failures returned as SQLITE_MISMATCH errors.
 */
#include "db/record_store/sync_payload.h"

#include <sqlite3.h>

#include "core/json_writer.h"

namespace kestrane::record_store {

std::string sync_json_text(const JsonObject& value) {
  // null_non_finite edits in place, so it gets a copy and the caller's value stays unchanged.
  JsonObject copy = value;
  detail::null_non_finite(copy);
  return core::write_json(copy);
}

db::Error sync_conversion_error(std::string text) {
  return db::Error{SQLITE_MISMATCH, std::move(text)};
}

db::Result<std::string> sync_payload_text(JsonObject form, std::optional<std::string_view> display_torque_unit) {
  // Must precede the assignments: operator[] with a key would silently turn a null form into an
  // object.
  if (!form.is_object()) return std::unexpected(sync_conversion_error(std::string(kSyncPayloadNotObject)));
  try {
    form["torque_unit"] = "Nm";
    if (display_torque_unit) {
      form["display_torque_unit"] = std::string(*display_torque_unit);
    } else {
      form["display_torque_unit"] = nullptr;
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(sync_conversion_error(error.what()));
  }
  return sync_json_text(form);
}

}  // namespace kestrane::record_store
