#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"

namespace kestrane::auth {

// The text a failed query reports when the row it needed does not exist.
inline constexpr std::string_view kNoRowText = "query returned no row";

// The display text of a database failure, as the user and session operations report it.
inline std::string db_error_text(const db::Error& error) {
  return error.message;
}

}  // namespace kestrane::auth
