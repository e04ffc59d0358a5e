/*
 * Rewrites the sensor models and serials stored in a SQLite database into one canonical form. The
 * sensors table goes first and yields a map from old serial texts to decimal ones; that map then
 * settles serials in the record tables and in the outbox's JSON payloads, including those whose
 * look alone does not tell their number base. Each pass reads its rows into memory, closes the
 * reading statement and then updates just the rows whose values differ. The first database error
 * is returned at once, so undoing a half-done run is left to the caller's transaction.
 */
#include "db/sensor_identity.h"

#include <sqlite3.h>

#include <array>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hex_text.h"

namespace kestrane::db {

namespace {

// Decodes one UTF-8 code point starting at `pos`; returns it with its length, or a length of 0 when the bytes do
// not form a valid sequence (such bytes are never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text is refused here, so the loop below cannot read past
  // the end.
  if (length == 0 || pos + length > text.size()) return {0, 0};
  // The shift leaves just the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. E3 80 80 starts with 3, and two steps of six bits make it 0x3000, the
  // ideographic space.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return {cp, length};
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, length] = decode_at(text, begin);
    if (length == 0 || !is_unicode_white_space(cp)) break;
    begin += length;
  }
  // When the whole text is white space, begin has already reached the end, the loop below does not
  // run and the result is an empty view.
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [cp, length] = decode_at(text, start);
    // The decoded length must reach exactly to end. For a space followed by a stray 0x80 the step
    // back lands on the space, whose length of 1 stops short of end, so trimming ends and the
    // stray byte is kept.
    if (length == 0 || start + length != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_ascii_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One stored table whose rows name a sensor by model, tool type and serial.
struct SensorColumns {
  // These names are joined straight into the SQL text, because SQLite cannot bind table or column
  // names as parameters.
  const char* table;
  const char* model;
  const char* tool_type;  // nullptr: the table keeps no tool type
  const char* serial;
};

constexpr std::array<SensorColumns, 12> kStoredSensorColumns{{
    {"static_torque_records", "device_model", "sensor_tool_type", "device_serial"},
    {"swing_torque_wrench_records", "device_model", "sensor_tool_type", "device_serial"},
    {"dynamic_torque_records", "device_model", "sensor_tool_type", "device_serial"},
    {"torque_angle_records", "device_model", "sensor_tool_type", "device_serial"},
    {"swing_torque_angle_records", "device_model", "sensor_tool_type", "device_serial"},
    {"torque_test_records", "device_model", "sensor_tool_type", "device_serial"},
    {"swing_torque_test_records", "device_model", "sensor_tool_type", "device_serial"},
    {"batch_operation_records", "sensor_model", "sensor_tool_type", "sensor_serial"},
    {"swing_batch_operation_records", "sensor_model", "sensor_tool_type", "sensor_serial"},
    {"tool_inspection_details", "model", "sensor_tool_type", "serial"},
    {"tool_inspection_results", "sensor_model", "sensor_tool_type", "sensor_serial"},
    {"sensor_fault_events", "sensor_model", nullptr, "sensor_serial"},
}};

using SerialAliases = std::map<std::string, std::string>;

// The map is asked first because it knows more than the text shows. The serial "12345678" looks
// decimal and would be left alone, but with a sensor id "sensor-12345678" the map gives 305419896,
// the value of those hexadecimal digits.
std::optional<std::string> canonical_serial(const SerialAliases& aliases, const std::string& serial) {
  if (auto it = aliases.find(serial); it != aliases.end()) return it->second;
  return normalize_sensor_serial(serial);
}

// Goes over the rows twice: first to collect aliases, then to write. A row's serial may be
// explained by another row's id, so no row can be settled before the collection is complete. The
// ids themselves are not rewritten, so a later run derives the same aliases from them.
Result<SerialAliases> normalize_sensors_table(Connection& connection) {
  struct SensorRow {
    std::string id, model, serial;
    std::int64_t tool_type;
  };
  // The block around the query ends the reading statement before the updates start, since SQLite
  // leaves it undefined whether a running SELECT sees rows changed meanwhile.
  std::vector<SensorRow> rows;
  {
    auto stmt = connection.prepare("SELECT id, model, serial, tool_type FROM sensors");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto has_row = stmt->step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      auto id = stmt->column_text(0);
      auto model = stmt->column_text(1);
      auto serial = stmt->column_text(2);
      auto tool_type = stmt->column_int64(3);
      if (!id) return std::unexpected(id.error());
      if (!model) return std::unexpected(model.error());
      if (!serial) return std::unexpected(serial.error());
      if (!tool_type) return std::unexpected(tool_type.error());
      rows.push_back({std::move(*id), std::move(*model), std::move(*serial), *tool_type});
    }
  }

  SerialAliases aliases;
  constexpr std::string_view kIdPrefix = "sensor-";
  for (const SensorRow& row : rows) {
    // A sensor id made from its radio serial ("sensor-0012ABCD") tells that the digits are hexadecimal even when
    // they look decimal.
    if (row.id.size() >= kIdPrefix.size() && row.id.starts_with(kIdPrefix)) {
      std::string rest = row.id.substr(kIdPrefix.size());
      // For "sensor-0012ABCD" the entry is "0012ABCD" to "1223629". An id whose rest is not eight
      // hexadecimal digits adds nothing.
      if (auto decimal = hex_serial_to_decimal(rest)) aliases.insert_or_assign(rest, *decimal);
    }
    // Both sources compute the decimal from the key itself, so a key met twice is overwritten with
    // the same value.
    if (auto decimal = normalize_sensor_serial(row.serial)) aliases.insert_or_assign(row.serial, *decimal);
  }

  auto update = connection.prepare("UPDATE sensors SET model = ?2, serial = ?3 WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  for (const SensorRow& row : rows) {
    std::string model = normalize_sensor_model(row.model, true, row.tool_type);
    auto alias = aliases.find(row.serial);
    std::string serial = alias != aliases.end() ? alias->second : row.serial;
    if (model == row.model && serial == row.serial) continue;
    // SQLite refuses new bindings on a statement that has run and not been reset.
    update->reset();
    if (auto r = update->bind(1, row.id); !r) return std::unexpected(r.error());
    if (auto r = update->bind(2, model); !r) return std::unexpected(r.error());
    if (auto r = update->bind(3, serial); !r) return std::unexpected(r.error());
    if (auto r = update->run(); !r) return std::unexpected(r.error());
  }
  return aliases;
}

Result<void> normalize_stored_rows(Connection& connection, const SerialAliases& aliases, const SensorColumns& t) {
  struct StoredRow {
    std::int64_t rowid;
    std::optional<std::string> model;
    std::optional<std::int64_t> tool_type;
    std::optional<std::string> serial;
  };
  std::vector<StoredRow> rows;
  {
    // A table without a tool type selects a literal NULL in its place, which keeps the column
    // numbers 0 to 3 the same for the reads below.
    std::string sql = std::string("SELECT rowid, ") + t.model + ", " + (t.tool_type ? t.tool_type : "NULL") + ", " +
                      t.serial + " FROM " + t.table;
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto has_row = stmt->step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      auto rowid = stmt->column_int64(0);
      auto model = stmt->column_optional_text(1);
      auto tool_type = stmt->column_optional_int64(2);
      auto serial = stmt->column_optional_text(3);
      if (!rowid) return std::unexpected(rowid.error());
      if (!model) return std::unexpected(model.error());
      if (!tool_type) return std::unexpected(tool_type.error());
      if (!serial) return std::unexpected(serial.error());
      rows.push_back({*rowid, std::move(*model), *tool_type, std::move(*serial)});
    }
  }

  std::string sql =
      std::string("UPDATE ") + t.table + " SET " + t.model + " = ?2, " + t.serial + " = ?3 WHERE rowid = ?1";
  auto update = connection.prepare(sql);
  if (!update) return std::unexpected(update.error());
  for (const StoredRow& row : rows) {
    std::optional<std::string> model;
    // Without a stored tool type the model text alone decides; a NULL model stays NULL even when
    // the tool type is known.
    if (row.model) model = normalize_sensor_model(*row.model, row.tool_type.has_value(), row.tool_type.value_or(0));
    std::optional<std::string> serial = row.serial;
    if (row.serial) {
      if (auto canonical = canonical_serial(aliases, *row.serial)) serial = std::move(canonical);
    }
    if (model == row.model && serial == row.serial) continue;
    update->reset();
    if (auto r = update->bind(1, row.rowid); !r) return std::unexpected(r.error());
    if (auto r = update->bind(2, model); !r) return std::unexpected(r.error());
    if (auto r = update->bind(3, serial); !r) return std::unexpected(r.error());
    if (auto r = update->run(); !r) return std::unexpected(r.error());
  }
  return {};
}

// Rewrites one payload; returns the new text when a member changed.
std::optional<std::string> normalize_payload(const std::string& text, const SerialAliases& aliases) {
  nlohmann::json payload = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded() || !payload.is_object()) return std::nullopt;

  bool tool_type_known = false;
  std::int64_t tool_type = 0;
  if (auto it = payload.find("sensor_tool_type"); it != payload.end()) {
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // numbers. A value above INT64_MAX does not fit tool_type and counts as unknown, as do strings
    // and fractions.
    if (it->is_number_unsigned()) {
      auto value = it->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
        tool_type_known = true;
        tool_type = static_cast<std::int64_t>(value);
      }
    } else if (it->is_number_integer()) {
      tool_type_known = true;
      tool_type = it->get<std::int64_t>();
    }
  }

  bool changed = false;
  for (const char* key : {"sensor_model", "device_model"}) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const auto& current = it->get_ref<const std::string&>();
    std::string model = normalize_sensor_model(current, tool_type_known, tool_type);
    // current refers to the string inside payload, so it is compared before the assignment
    // replaces that string.
    if (model != current) {
      *it = model;
      changed = true;
    }
  }
  for (const char* key : {"sensor_serial", "device_serial"}) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const auto& current = it->get_ref<const std::string&>();
    auto serial = canonical_serial(aliases, current);
    if (serial && *serial != current) {
      *it = *serial;
      changed = true;
    }
  }
  // Without a change the stored text is kept byte for byte; writing it out again could reorder its
  // keys.
  if (!changed) return std::nullopt;
  try {
    // Compact text; object members come out in ascending byte order of their keys at every level.
    return payload.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // The strict handler throws on text that is not valid UTF-8; such a payload stays as stored.
    return std::nullopt;
  }
}

Result<void> normalize_outbox_payloads(Connection& connection, const SerialAliases& aliases) {
  std::vector<std::pair<std::string, std::string>> rewrites;
  {
    // Rows with a NULL sync_state are passed over as well, since a comparison with NULL is not
    // true in SQL.
    auto stmt = connection.prepare("SELECT id, payload_json FROM sync_outbox WHERE sync_state <> 'synced'");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto has_row = stmt->step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      auto id = stmt->column_text(0);
      auto payload = stmt->column_text(1);
      if (!id) return std::unexpected(id.error());
      if (!payload) return std::unexpected(payload.error());
      if (auto rewritten = normalize_payload(*payload, aliases)) rewrites.emplace_back(*id, std::move(*rewritten));
    }
  }
  auto update = connection.prepare("UPDATE sync_outbox SET payload_json = ?2 WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  for (const auto& [id, payload] : rewrites) {
    update->reset();
    if (auto r = update->bind(1, id); !r) return std::unexpected(r.error());
    if (auto r = update->bind(2, payload); !r) return std::unexpected(r.error());
    if (auto r = update->run(); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

// The tool type outranks the text: "RQX" with tool type 1 gives "RQLA". A known type outside the
// cases falls through to the text.
std::string normalize_sensor_model(std::string_view model, bool tool_type_known, std::int64_t tool_type) {
  if (tool_type_known) {
    switch (tool_type) {
      case 1:
      case 13:
        return "RQLA";
      case 11:
      case 16:
        return "RQLB";
      case 12:
      case 15:
        return "RQLC";
      default:
        break;
    }
  }
  std::string family(trim(model));
  for (char& c : family) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (family == "RQL") return "RQLA";
  if (family == "RQM") return "RQLB";
  if (family == "RQX") return "RQLC";
  // The untrimmed input is returned, not family, so an unlisted model keeps its spacing and letter
  // case. The canonical codes take this way too, so a second run leaves them alone.
  return std::string(model);
}

std::optional<std::string> hex_serial_to_decimal(std::string_view serial) {
  std::string_view digits = trim(serial);
  // Eight digits of four bits fill the 32-bit value exactly, so the shifts lose nothing:
  // "FFFFFFFF" gives 4294967295 and "0000001F" gives 31.
  if (digits.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int v = core::hex_digit_value(c);
    if (v < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return std::to_string(value);
}

std::optional<std::string> normalize_sensor_serial(std::string_view serial) {
  std::string_view text = trim(serial);
  bool leading_zero = !text.empty() && text.front() == '0';
  bool has_letter = false;
  for (char c : text) has_letter = has_letter || is_ascii_alpha(c);
  // "1234ABCD" has a letter and gives 305441741, while "12345678" stops here. "SN-00012" gets past
  // this test but fails in the conversion, because S is not a hexadecimal digit.
  if (!leading_zero && !has_letter) return std::nullopt;
  return hex_serial_to_decimal(text);
}

Result<void> normalize_sensor_identities(Connection& connection) {
  auto aliases = normalize_sensors_table(connection);
  if (!aliases) return std::unexpected(aliases.error());
  for (const SensorColumns& table : kStoredSensorColumns) {
    if (auto done = normalize_stored_rows(connection, *aliases, table); !done) return done;
  }
  return normalize_outbox_payloads(connection, *aliases);
}

}  // namespace kestrane::db
