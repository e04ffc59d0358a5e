#include "db/record_store/record_rows.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/uuid_v4.h"

namespace kestrane::record_store::detail {

namespace {

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 when there is none there: no overlong form,
// no surrogate, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// The offset of the first byte that does not begin a well-formed sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

}  // namespace

db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, std::string& out) {
  auto text = row.column_text(position);
  if (!text) return std::unexpected(std::move(text.error()));
  if (const auto bad = first_invalid_utf8(*text)) {
    return std::unexpected(db::Error{SQLITE_MISMATCH, fmt::format("column {} ({}) holds TEXT that is not valid UTF-8 "
                                                                  "(invalid byte at offset {})",
                                                                  position, column, *bad)});
  }
  out = std::move(*text);
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, std::int64_t& out) {
  auto value = row.column_int64(position);
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, double& out) {
  auto value = row.column_double(position);
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, bool& out) {
  auto value = row.column_int64(position);
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value != 0;
  return {};
}

std::string parameter_list(int first, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("?{}", first + i);
  }
  return list;
}

db::Result<std::string> new_row_id() {
  auto id = core::new_uuid_v4();
  if (!id) return std::unexpected(db::Error{SQLITE_ERROR, std::move(id.error())});
  return std::move(*id);
}

db::Error no_rows_error() {
  return db::Error{SQLITE_DONE, "Query returned no rows"};
}

}  // namespace kestrane::record_store::detail
