#pragma once

// The two ends of every capture command: the stored measurement answered as a `CaptureResult`, and a failure turned
// into the command error object the page shows. Also the unit and condition rule errors, whose debug texts are the
// captures' failure texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/session.h"
#include "base/command_error.h"
#include "base/json_reader.h"
#include "core/condition_kind.h"

namespace kestrane::work {

// The answer of a capture command.
struct CaptureResult {
  std::string record_id;
  double actual_torque = 0.0;  // N·m; a torque test answers its judged angle torque
  std::string qc_status;       // "OK" or "NOK"
  std::int64_t pending_outbox_count = 0;

  bool operator==(const CaptureResult&) const = default;
};

// The answer as compact JSON text with exactly the keys "record_id", "actual_torque", "qc_status" and
// "pending_outbox_count" in this order; the torque in its shortest round-trip form keeping ".0" on whole values
// ("20.0"), null when it is not finite.
std::string serialize_capture_result(const CaptureResult& result);

// The same answer as a JSON value, for the command to hand to the doors; a non-finite torque is null.
base::Json capture_result_value(const CaptureResult& result);

// The operator of a capture, copied from the session check.
struct CaptureOperator {
  std::string operator_id;    // the signed-in user's id
  std::string operator_name;  // the user's display name
};

// The failure of a capture command body (and of the batch step completion and the tool inspection captures): the
// session check's refusal, or a text (a user text, an internal English text, a database or settings text, or the
// debug text of a `CaptureRuleError`).
class CaptureCommandError {
 public:
  CaptureCommandError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a refusal is a failure
      : value_(std::move(session)) {}
  CaptureCommandError(std::string message)  // NOLINT(google-explicit-constructor): a failure known by its text
      : value_(std::move(message)) {}

  bool is_session() const { return std::holds_alternative<auth::SessionError>(value_); }
  const auth::SessionError& session() const { return std::get<auth::SessionError>(value_); }
  // The text of a Message failure; empty for a session refusal.
  std::string_view message() const {
    const std::string* text = std::get_if<std::string>(&value_);
    return text != nullptr ? std::string_view(*text) : std::string_view();
  }
  std::string take_message() { return std::move(std::get<std::string>(value_)); }

 private:
  std::variant<auth::SessionError, std::string> value_;
};

// The command error of a capture failure. A session refusal maps through `session_error_to_command_error`. A text
// is compared whole (byte for byte, no trimming) with the capture family's fixed texts, each giving its kind and
// either itself or a Chinese replacement; failing that, five beginnings give `measurement_invalid` (two keep the
// text, three replace it); every other text, the empty one included, is `measurement_unavailable`.
base::CommandError capture_error_to_command_error(CaptureCommandError failure);

// The failure of a unit or condition rule.
struct UnsupportedCondition {
  core::ConditionKind condition;
};
struct UnsupportedUnit {
  std::string unit;
};
using CaptureRuleError = std::variant<UnsupportedCondition, UnsupportedUnit>;

// "PlusMinus", "GreaterThan", "LessThan" or "StrictGreaterThan".
std::string_view condition_debug_name(core::ConditionKind condition);

// The rule error's debug text: UnsupportedUnit("lbf") (the unit quoted with backslash escapes) or
// UnsupportedCondition(StrictGreaterThan).
std::string capture_rule_error_text(const CaptureRuleError& error);

}  // namespace kestrane::work
