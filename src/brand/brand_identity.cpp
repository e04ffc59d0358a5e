/*
 * Holds the edition table as JSON text and picks from it the pair of identifiers, current and
 * legacy, for the running application. The lookup parses the text it is given, takes the first row
 * with a matching identifier, and lets the pair out only after both names pass the identifier
 * check and differ. Every failure comes back as an error text, and nothing is cached between
 * calls.
 */
#include "brand/brand_identity.h"

#include <nlohmann/json.hpp>

namespace kestrane::brand {

// Member order is part of the table's contract: the running row is the first member that names the identifier.
const std::string_view BRAND_IDENTITIES = R"json({
  "halvane": {
    "displayName": "QVX RF",
    "identifier": "com.qvx.halvane",
    "legacyIdentifier": "com.qvx.kestrane",
    "login": {
      "alt": "HALVANE Bolting Technology",
      "dark": "/branding/halvane/halvane-logo-dark.webp",
      "light": "/branding/halvane/halvane-logo-light.webp"
    },
    "sensorDisplayNames": {}
  },
  "ostrel": {
    "displayName": "OSTREL QVX RF",
    "identifier": "com.qvx.ostrel",
    "legacyIdentifier": "com.qvx.kestrane.ostrel",
    "login": {
      "alt": "OSTREL",
      "dark": "/branding/ostrel/ostrel-logo.svg",
      "light": "/branding/ostrel/ostrel-logo.svg"
    },
    "sensorDisplayNames": {"RQLC": "RQPA", "RQLA": "RQPB", "RQLB": "RQPC"}
  },
  "irza": {
    "displayName": "IRZA QVX RF",
    "identifier": "com.qvx.irza",
    "legacyIdentifier": "com.qvx.kestrane.irza",
    "login": {
      "alt": "IRZA Tolvan",
      "dark": "/branding/irza/irza-tolvan-dark.jpg",
      "light": "/branding/irza/irza-tolvan-light.png"
    },
    "sensorDisplayNames": {}
  },
  "yarrel": {
    "displayName": "YARREL QVX RF",
    "identifier": "com.qvx.yarrel",
    "legacyIdentifier": "com.qvx.kestrane.yarrel",
    "login": {
      "alt": "YARREL",
      "dark": "/branding/yarrel/yarrel-logo-dark.png",
      "light": "/branding/yarrel/yarrel-logo-light.jpg"
    },
    "sensorDisplayNames": {"RQLC": "V-QRN-S", "RQLA": "V-QRN-D", "RQLB": "V-QRN-M"}
  }
})json";

namespace {

constexpr std::string_view kUnknownIdentity = "Unknown brand migration identity";
constexpr std::string_view kInvalidIdentity = "Invalid brand migration identity";

}  // namespace

bool is_valid_brand_identifier(std::string_view identifier) {
  if (identifier.size() < 8 || !identifier.starts_with("com.qvx.")) return false;
  // The ranges are spelled out, so the result does not depend on the locale. Capitals, spaces,
  // slashes and backslashes all fail here, which keeps a name to a single path component.
  for (char c : identifier) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  // The bare prefix "com.qvx." passes the checks above and is refused here for its final dot;
  // "com.qvx.a" passes, "com.qvx..a" does not.
  return identifier.find("..") == std::string_view::npos && !identifier.ends_with('.');
}

std::expected<BrandMigrationIdentity, std::string> resolve_brand_migration_identity(std::string_view table_text,
                                                                                    std::string_view app_identifier) {
  // The ordered variant keeps members as they stand in the text. The default json type sorts them
  // by key, which could change which row comes first when two share an identifier.
  nlohmann::ordered_json table;
  try {
    table = nlohmann::ordered_json::parse(table_text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!table.is_object()) return std::unexpected(std::string(kUnknownIdentity));

  const nlohmann::ordered_json* row = nullptr;
  for (const auto& [key, value] : table.items()) {
    // A member that is not an object is passed over, so one odd entry does not stop the search.
    if (!value.is_object()) continue;
    auto identifier = value.find("identifier");
    // The type test must come before get_ref, which throws on a value that is not a string, and
    // this loop is outside the try block.
    if (identifier != value.end() && identifier->is_string() &&
        identifier->get_ref<const std::string&>() == app_identifier) {
      // Points into the parsed table, so the table must stay alive and unchanged while the row is
      // in use.
      row = &value;
      break;
    }
  }
  if (row == nullptr) return std::unexpected(std::string(kUnknownIdentity));
  auto legacy = row->find("legacyIdentifier");
  // The first match is final: if its legacy identifier is absent or not a string, later rows with
  // the same identifier are not tried.
  if (legacy == row->end() || !legacy->is_string()) return std::unexpected(std::string(kUnknownIdentity));

  BrandMigrationIdentity identity{std::string(app_identifier), legacy->get<std::string>()};
  // The current identifier is checked as well, since matching a row proves only that the table
  // holds the same text. Equal names would make the source and the target of the data move the
  // same.
  if (!is_valid_brand_identifier(identity.legacy_identifier) ||
      !is_valid_brand_identifier(identity.current_identifier) ||
      identity.legacy_identifier == identity.current_identifier) {
    return std::unexpected(std::string(kInvalidIdentity));
  }
  return identity;
}

}  // namespace kestrane::brand
