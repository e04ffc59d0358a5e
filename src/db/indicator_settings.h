#pragma once

// The stored settings of the QC indicator light tower: the one row 'default-indicator-settings' of the table
// `indicator_settings`. Only its port name is chosen by the operator; the line settings beside it are always
// 9600 baud, 8 data bits, even parity, 1 stop bit and device id 1.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kestrane::db {

inline constexpr std::string_view kIndicatorSettingsId = "default-indicator-settings";
// The error text of a settings row that is missing.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The row as read, fields in column order.
struct IndicatorSettings {
  std::string id;
  std::string port_name;
  std::int64_t baud_rate = 0;
  std::int64_t data_bits = 0;
  std::string parity;
  std::int64_t stop_bits = 0;
  std::int64_t device_id = 0;
  std::string created_at_utc;
  std::string updated_at_utc;
};

// Reads the row on a connection whose lock the caller holds. A missing row is an error reading "Query returned no
// rows"; a column that does not hold its type (an integer column holding anything but an integer) is an error too.
// There are no fallback values.
Result<IndicatorSettings> query_indicator_settings(Connection& connection);

// On a connection whose lock the caller holds: one UPDATE of the row to `port_name` and the fixed line settings
// (9600, 8, 'Even', 1, device 1), `updated_at_utc` from the database's clock, then the row read back. The caller
// has checked the name; the number of changed rows is not looked at (a missing row shows as the read-back's error).
Result<IndicatorSettings> store_indicator_port(Connection& connection, std::string_view port_name);

}  // namespace kestrane::db
