#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrane::brand {

// The edition table: one row per edition, keyed by edition key, each with its display name, its application
// identifier, the identifier under which earlier versions of that edition kept their data, its sign-in logos and
// its sensor display names. The front-end holds the same table as a constant; the back end reads only the two
// identifiers, once at start-up, to find the data to carry over from an earlier version.
extern const std::string_view BRAND_IDENTITIES;

// The identifiers of the running edition as the application data move needs them.
struct BrandMigrationIdentity {
  std::string current_identifier;
  std::string legacy_identifier;
};

// Finds the row of `table_text` whose "identifier" equals `app_identifier` byte for byte (the first such member)
// and returns it with its "legacyIdentifier". Errors: the JSON parser's message; "Unknown brand migration
// identity" when the table is not an object, no row matches or the legacy identifier is not a text; "Invalid brand
// migration identity" when either identifier fails `is_valid_brand_identifier` or both are equal.
std::expected<BrandMigrationIdentity, std::string> resolve_brand_migration_identity(std::string_view table_text,
                                                                                    std::string_view app_identifier);

// True for an identifier that may name an application data folder: at least 8 bytes, beginning "com.qvx.", only
// a-z, 0-9, "." and "-", no "..", and not ending in ".". Such a name can never climb out of its root folder.
bool is_valid_brand_identifier(std::string_view identifier);

}  // namespace kestrane::brand
