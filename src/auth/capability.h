#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::db {
class Connection;
class Statement;
}  // namespace kestrane::db

namespace kestrane::auth {

// A user's permission level, stored in `users.permission` as its exact three-character text.
enum class PermissionLevel : std::uint8_t {
  A,  // "[A]": administrators, every capability by default
  B,  // "[B]": every capability but editing users and managing server settings by default
  C,  // "[C]": only the capabilities every level has
};

// The fourteen capabilities in their fixed order; the order is used wherever capabilities are listed or written.
enum class Capability : std::uint8_t {
  RunWork,
  ViewWorkSettings,
  ViewSystemSettings,
  ViewRecords,
  ExportRecords,
  ViewUsers,
  EditUsers,
  ManageFiles,
  ManageCommunicationLayout,
  ManageServerSettings,
  EditLiveTargets,
  RunCapabilityInspection,
  ConfigureCapabilityInspection,
  ResetCapabilityInspection,
};

inline constexpr std::size_t kCapabilityCount = 14;

// Every capability in index order.
extern const std::array<Capability, kCapabilityCount> kAllCapabilities;

// A user's per-capability grants and withdrawals. An entry wins over the level's default; a capability without an
// entry follows the level. Ordered by capability index, at most one entry per capability.
using CapabilityOverrides = std::map<Capability, bool>;

// Whether a user of `level` with `overrides` holds `capability`.
bool has_capability(PermissionLevel level, const CapabilityOverrides& overrides, Capability capability);

// Whether a user of `level` with `overrides` administers the accounts: holds both `view_users` and `edit_users`.
// The account commands keep at least one such active account.
bool is_administrator(PermissionLevel level, const CapabilityOverrides& overrides);

// Exactly "[A]", "[B]" or "[C]"; anything else (lower case, blanks around it, empty) is no level, which the account
// family refuses as PermissionInvalid.
std::optional<PermissionLevel> parse_permission(std::string_view text);
std::string_view permission_text(PermissionLevel level);

// The snake_case name of a capability ("run_work" ...).
std::string_view capability_name(Capability capability);
// One of the fourteen names, compared exactly (case-sensitive, no trimming); the error names the text and lists
// the accepted names in index order.
std::expected<Capability, std::string> parse_capability_name(std::string_view text);

// Reads the JSON text form: an object (white space around it allowed) whose keys are capability names and whose
// values are true or false; a key given twice keeps its last value. Anything else is an error carrying the
// reason.
std::expected<CapabilityOverrides, std::string> parse_capability_overrides_text(std::string_view text);

// The same rules over an already parsed JSON value (the command argument form). Members are taken in the order they
// were written, so the first faulty member is the one reported.
std::expected<CapabilityOverrides, std::string> capability_overrides_from_json(const nlohmann::ordered_json& value);

// Reads column `column` of the current row of `row` as the JSON text form. A NULL or non-text column, and any JSON
// failure, is an error text naming the column.
std::expected<CapabilityOverrides, std::string> parse_capability_overrides(const db::Statement& row, int column);

// The compact JSON text: entries in capability index order, no white space, "{}" when empty.
std::string serialize_capability_overrides(const CapabilityOverrides& overrides);
// The same as a JSON object value, members in capability index order.
nlohmann::ordered_json capability_overrides_to_json(const CapabilityOverrides& overrides);

// The overrides of the active user `user_id`. The caller holds the database lock. A missing or soft-deleted user
// and every database or parse failure give the error's text.
std::expected<CapabilityOverrides, std::string> load_capability_overrides(db::Connection& connection,
                                                                          std::string_view user_id);

}  // namespace kestrane::auth
