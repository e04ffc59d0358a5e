/*
 * Decides what an account may do from its permission level and its individual exceptions, and
 * converts those exceptions between map, JSON and stored text. Level defaults live in
 * has_capability alone, which is_administrator also asks. Reading runs in stages:
 * load_capability_overrides fetches the row, then column, text and JSON value are checked in turn,
 * so a stored text and a command argument pass the same member checks. Names and enumerators are
 * matched by position in two parallel tables.
 */
#include "auth/capability.h"

#include <fmt/format.h>

#include "auth/db_text.h"
#include "base/json_reader.h"
#include "db/connection.h"

namespace kestrane::auth {
namespace {

// The position is the link: capability_name indexes this table by enumerator value, so
// "view_users" at index 5 must stay level with Capability::ViewUsers. Renaming an entry makes
// stored texts that hold the old name fail to parse.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityNames = {
    "run_work",
    "view_work_settings",
    "view_system_settings",
    "view_records",
    "export_records",
    "view_users",
    "edit_users",
    "manage_files",
    "manage_communication_layout",
    "manage_server_settings",
    "edit_live_targets",
    "run_capability_inspection",
    "configure_capability_inspection",
    "reset_capability_inspection",
};

std::string expected_names_text() {
  std::string text;
  for (std::string_view name : kCapabilityNames) {
    if (!text.empty()) text += ", ";
    text += '`';
    text += name;
    text += '`';
  }
  return text;
}

}  // namespace

// Must keep the order of kCapabilityNames, because parse_capability_name finds an index there and
// returns the entry at the same index here.
const std::array<Capability, kCapabilityCount> kAllCapabilities = {
    Capability::RunWork,
    Capability::ViewWorkSettings,
    Capability::ViewSystemSettings,
    Capability::ViewRecords,
    Capability::ExportRecords,
    Capability::ViewUsers,
    Capability::EditUsers,
    Capability::ManageFiles,
    Capability::ManageCommunicationLayout,
    Capability::ManageServerSettings,
    Capability::EditLiveTargets,
    Capability::RunCapabilityInspection,
    Capability::ConfigureCapabilityInspection,
    Capability::ResetCapabilityInspection,
};

bool has_capability(PermissionLevel level, const CapabilityOverrides& overrides, Capability capability) {
  // The entry is returned before the level is looked at, so false withdraws a capability even from
  // level A, and true grants one even to level C.
  if (auto entry = overrides.find(capability); entry != overrides.end()) return entry->second;
  switch (capability) {
    case Capability::RunWork:
    case Capability::ViewWorkSettings:
    case Capability::ViewSystemSettings:
    case Capability::ViewRecords:
    case Capability::ExportRecords:
    case Capability::RunCapabilityInspection:
      return true;
    case Capability::ViewUsers:
    case Capability::ManageFiles:
    case Capability::ManageCommunicationLayout:
    case Capability::EditLiveTargets:
    case Capability::ConfigureCapabilityInspection:
    case Capability::ResetCapabilityInspection:
      return level != PermissionLevel::C;
    case Capability::EditUsers:
    case Capability::ManageServerSettings:
      return level == PermissionLevel::A;
  }
  // The switch names all fourteen enumerators, so only a value outside the enum gets here, and it
  // is denied.
  return false;
}

// Judges the effective capabilities, not the level: a level B user with edit_users granted passes,
// while a level A user with view_users withdrawn does not.
bool is_administrator(PermissionLevel level, const CapabilityOverrides& overrides) {
  return has_capability(level, overrides, Capability::ViewUsers) &&
         has_capability(level, overrides, Capability::EditUsers);
}

std::optional<PermissionLevel> parse_permission(std::string_view text) {
  if (text == "[A]") return PermissionLevel::A;
  if (text == "[B]") return PermissionLevel::B;
  if (text == "[C]") return PermissionLevel::C;
  return std::nullopt;
}

std::string_view permission_text(PermissionLevel level) {
  switch (level) {
    case PermissionLevel::A:
      return "[A]";
    case PermissionLevel::B:
      return "[B]";
    case PermissionLevel::C:
      break;
  }
  // Level C shares this return with any value outside the enum, which thus reads as the lowest
  // level.
  return "[C]";
}

std::string_view capability_name(Capability capability) {
  // The index is not checked, so the argument must be a real enumerator.
  return kCapabilityNames[static_cast<std::size_t>(capability)];
}

std::expected<Capability, std::string> parse_capability_name(std::string_view text) {
  for (std::size_t i = 0; i < kCapabilityCount; ++i) {
    if (kCapabilityNames[i] == text) return kAllCapabilities[i];
  }
  return std::unexpected(
      fmt::format("unknown capability {}, expected one of {}", base::backtick_quoted(text), expected_names_text()));
}

std::expected<CapabilityOverrides, std::string> capability_overrides_from_json(const nlohmann::ordered_json& value) {
  // Refusals carry the command argument reader's wording, since they reach the page as argument errors.
  if (!value.is_object()) return std::unexpected(base::invalid_type_message(value, "a map"));
  CapabilityOverrides overrides;
  for (const auto& [key, grant] : value.items()) {
    auto capability = parse_capability_name(key);
    // The first bad member ends the reading, and the entries gathered so far are dropped with it.
    if (!capability) return std::unexpected(capability.error());
    if (!grant.is_boolean()) return std::unexpected(base::invalid_type_message(grant, "a boolean"));
    overrides[*capability] = grant.get<bool>();
  }
  return overrides;
}

std::expected<CapabilityOverrides, std::string> parse_capability_overrides_text(std::string_view text) {
  // The reader keeps the last of two equal keys, as the stored form requires; it refuses trailing text, invalid
  // UTF-8 and white space other than space, tab, line feed and carriage return.
  // The reader would skip a leading byte-order mark; the stored form allows none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string("a byte-order mark is not allowed before the value"));
  }
  nlohmann::ordered_json value;
  try {
    // Malformed text makes the parser throw; the catch turns that into an error value. Empty text
    // fails here too: no overrides is written "{}".
    value = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return capability_overrides_from_json(value);
}

std::expected<CapabilityOverrides, std::string> parse_capability_overrides(const db::Statement& row, int column) {
  auto text = row.column_text(column);
  if (!text) return std::unexpected(db_error_text(text.error()));
  auto overrides = parse_capability_overrides_text(*text);
  if (!overrides) {
    // Only parse failures get this prefix, e.g. "index: 0" when called from
    // load_capability_overrides; a failed column read keeps the database's own text.
    return std::unexpected(fmt::format("Conversion error from type Text at index: {}, {}", column, overrides.error()));
  }
  return overrides;
}

std::string serialize_capability_overrides(const CapabilityOverrides& overrides) {
  std::string text = "{";
  for (const auto& [capability, grant] : overrides) {
    // A size of 1 means only the brace is there, so the comma starts with the second entry:
    // {"run_work":false,"edit_users":true}.
    if (text.size() > 1) text += ',';
    text += '"';
    // Written without JSON escaping, which holds as long as the table's names contain only
    // lower-case letters and underscores.
    text += capability_name(capability);
    text += grant ? "\":true" : "\":false";
  }
  text += '}';
  return text;
}

nlohmann::ordered_json capability_overrides_to_json(const CapabilityOverrides& overrides) {
  // Starts as an explicit object because a default-constructed value is null, and empty overrides
  // would then be written as null instead of {}.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [capability, grant] : overrides) object[std::string(capability_name(capability))] = grant;
  return object;
}

std::expected<CapabilityOverrides, std::string> load_capability_overrides(db::Connection& connection,
                                                                          std::string_view user_id) {
  auto statement =
      connection.prepare_cached("SELECT capability_overrides FROM users WHERE id = ?1 AND deleted_at_utc IS NULL");
  if (!statement) return std::unexpected(db_error_text(statement.error()));
  if (auto bound = statement->bind(1, user_id); !bound) return std::unexpected(db_error_text(bound.error()));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(db_error_text(has_row.error()));
  // A step that succeeds without a row is a separate case from a failed step: the id is unknown or
  // the user is soft-deleted.
  if (!*has_row) return std::unexpected(std::string(kNoRowText));
  return parse_capability_overrides(*statement, 0);
}

}  // namespace kestrane::auth
