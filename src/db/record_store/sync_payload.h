#pragma once

// The sync payload text: the text that every sync outbox row announcing a record carries, and that the remote sync
// API receives for the record. It is the record's own JSON form, unwrapped, with two members set again.

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/record_store/records.h"

namespace kestrane::record_store {

inline constexpr std::string_view kSyncPayloadNotObject = "sync payload must serialize as a JSON object";

// Writes a JSON value as the store writes it: compact (no blank, no line break), the members of every object in
// ascending byte order of their keys, strings with the standard escapes, integers in decimal, reals through
// core::json_number_text (12.0, 0.00001, 1e-6, 1e+16), NaN and the infinities as null.
std::string sync_json_text(const JsonObject& value);

// The sync payload text of a record's JSON form: "torque_unit" set to "Nm" and "display_torque_unit" set to
// `display_torque_unit` (null when none), replacing the values the form held. A form that is not a JSON object
// fails with "sync payload must serialize as a JSON object", as a conversion failure of the database layer.
db::Result<std::string> sync_payload_text(JsonObject form, std::optional<std::string_view> display_torque_unit);

// The failure of a record's JSON conversion (its text) as the database layer's conversion failure.
db::Error sync_conversion_error(std::string text);

// The sync payload text of any tabled record: its JSON form, then sync_payload_text.
template <base::TabledAnswer T>
db::Result<std::string> build_sync_payload(const T& record, std::optional<std::string_view> display_torque_unit) {
  auto form = record_json_form(record);
  if (!form) return std::unexpected(sync_conversion_error(std::move(form.error())));
  return sync_payload_text(std::move(*form), display_torque_unit);
}

}  // namespace kestrane::record_store
