/*
 * Writes a tightening result into the registers of the two character-based layouts: hybrid, with
 * numbers in single registers beside ASCII texts, and ascii_split, where numbers are decimal
 * digits too. Both writers look up each field by name, convert the value and store it in a span
 * the caller owns. An absent value is skipped, so its registers keep what they held before the
 * call. Numbers too large for their place are capped instead of wrapped, and writes past the end
 * of the span are dropped.
 */
#include "plc/character_layouts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "plc/register_fields.h"

namespace kestrane::plc {

namespace {

using core::WorkModeKind;
using detail::field_of;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint16_t kRegisterMax = 0xFFFF;

// Writes the 2 × `count` bytes that `byte_at` gives, two to a register, skipping registers past the end.
template <class ByteAt>
void write_bytes(std::span<std::uint16_t> image, std::size_t start, std::size_t count, ByteAt byte_at) {
  for (std::size_t k = 0; k < count; ++k) {
    // The index only grows, so once one register is past the end the remaining ones are too.
    if (start + k >= image.size()) return;
    // The earlier character goes into the high byte: 'A', 'B' gives 0x4142. `byte_at` must return
    // values below 256, or the low one would spill into the high byte.
    image[start + k] = static_cast<std::uint16_t>((byte_at(2 * k) << 8) | byte_at(2 * k + 1));
  }
}

// Caps instead of cutting bits: 70000 shows as 65535, where a plain cast would show 4464.
std::uint16_t capped_register(std::uint64_t value) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, kRegisterMax));
}

// A signed count as the registers show it: below 1 as 0.
std::uint64_t register_count(std::int64_t count) {
  // Casting a negative count directly would make it huge, and capped_register would then show -3
  // as 65535.
  return count < 1 ? 0 : static_cast<std::uint64_t>(count);
}

// A span shorter than the layout simply does not receive the fields beyond its end.
void put(std::span<std::uint16_t> image, std::size_t offset, std::uint16_t value) {
  if (offset < image.size()) image[offset] = value;
}

void put_text(std::span<std::uint16_t> image, const RegisterField& field, const std::optional<std::string>& text) {
  if (text.has_value()) write_ascii_registers(image, field.offset, field.count, *text);
}

void put_digits(std::span<std::uint16_t> image, const RegisterField& field, std::uint64_t value) {
  write_decimal_ascii_registers(image, field.offset, field.count, value);
}

// Scales, rounds and then writes digits: 12.5 with factor 100 becomes 1250, which a field of three
// registers shows as "001250".
void put_scaled_digits(std::span<std::uint16_t> image, const RegisterField& field, const std::optional<double>& value,
                       double factor) {
  if (value.has_value()) put_digits(image, field, scaled_register_number(*value, factor));
}

// Reads `length` digits from `at`; the caller must have made sure that the text is that long. It
// tests for digits only and knows nothing of calendar ranges.
std::optional<std::uint16_t> timestamp_field(std::string_view text, std::size_t at, std::size_t length) {
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + length; ++i) {
    const char c = text[i];
    // A plus sign is accepted in the first place only, so "+7" reads as 7.
    if (c == '+' && i == at) continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // The longest part read is the four-digit year, at most 9999, so the cast loses nothing.
  return static_cast<std::uint16_t>(value);
}

// The hybrid code of a torque unit text, compared exactly.
std::uint16_t hybrid_unit_code(std::string_view unit) {
  if (unit == "kgf.cm") return 2;
  if (unit == "lbf.in") return 3;
  // Every other text ends here, including one that differs only in case. The codes are this
  // layout's own: "kgf.cm" is 2 here but 5 in ascii_split.
  return 1;
}

// The two-digit code of a torque unit text in `ascii_split`, compared exactly.
std::uint64_t ascii_split_unit_code(std::string_view unit) {
  if (unit == "lbf.in") return 1;
  if (unit == "lbf.ft") return 2;
  if (unit == "mN.m") return 3;
  if (unit == "kgf.m") return 4;
  if (unit == "kgf.cm") return 5;
  return 0;
}

// The two-digit mode code of `ascii_split`; none where the mode leaves the register as it is.
std::optional<std::uint64_t> ascii_split_mode_code(WorkModeKind mode, const std::optional<std::string>& tool_type) {
  switch (mode) {
    case WorkModeKind::StaticTorque:
      return 1;
    case WorkModeKind::TorqueAngle:
      return 5;
    case WorkModeKind::TorqueTest:
      return 3;
    case WorkModeKind::DynamicTorque:
      // The dynamic mode needs the tool type to pick its code. An absent tool type equals none of
      // these texts and so ends in no code.
      if (tool_type == "Pulse") return 6;
      if (tool_type == "Impact") return 7;
      if (tool_type == "Clutch") return 8;
      return std::nullopt;
    // These modes have no code. Naming them instead of using a default lets a compiler that warns
    // about unhandled enumerators point here when a mode is added.
    case WorkModeKind::BatchOperation:
    case WorkModeKind::ToolInspection:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Cuts the text at 2 × `count` bytes or pads it with blanks: "ABC" in two registers gives 0x4142,
// 0x4320. The whole field is rewritten, so nothing of a longer earlier text remains.
void write_ascii_registers(std::span<std::uint16_t> image, std::size_t start, std::size_t count,
                           std::string_view text) {
  write_bytes(image, start, count, [text](std::size_t i) -> unsigned {
    // The cast to unsigned char matters for bytes above 0x7F: a negative char would widen to set
    // high bits and corrupt the neighbouring byte.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : unsigned{' '};
  });
}

// Right-aligns the digits behind leading zeros: 7 in two registers is "0007", stored as 0x3030,
// 0x3037. A value too long for the field shows as all nines, so 1234 in one register is "99", not
// its last two digits.
void write_decimal_ascii_registers(std::span<std::uint16_t> image, std::size_t start, std::size_t count,
                                   std::uint64_t value) {
  const std::size_t width = 2 * count;
  std::uint64_t limit = kU64Max - 1;  // when 10^width does not fit 64 bits
  // The width is even, so this branch computes at most 10^18, which fits 64 bits.
  if (width < 20) {
    limit = 1;
    for (std::size_t i = 0; i < width; ++i) limit *= 10;
    limit -= 1;
  }
  // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and `error`
  // needs no check.
  char digits[20];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), std::min(value, limit));
  const auto length = static_cast<std::size_t>(end - digits);
  // The guard is for a `count` of 0: the limit is then 0, "0" is still one digit long, and the
  // subtraction would wrap around.
  const std::size_t pad = width > length ? width - length : 0;
  write_bytes(image, start, count, [&](std::size_t i) -> unsigned {
    return i < pad ? unsigned{'0'} : static_cast<unsigned char>(digits[i - pad]);
  });
}

std::optional<RegisterTimestamp> parse_register_timestamp(const std::optional<std::string>& text) {
  // The last part read ends at character 19. Anything after it, such as fractions of a second, is
  // ignored, and the separators are not examined, so a blank or a 'T' before the hour both work.
  if (!text.has_value() || text->size() < 19) return std::nullopt;
  const std::string_view t = *text;
  const auto year = timestamp_field(t, 0, 4);
  const auto month = timestamp_field(t, 5, 2);
  const auto day = timestamp_field(t, 8, 2);
  const auto hour = timestamp_field(t, 11, 2);
  const auto minute = timestamp_field(t, 14, 2);
  const auto second = timestamp_field(t, 17, 2);
  // All or nothing: one unreadable part rejects the whole time, so the writers never mix new parts
  // with old ones.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return RegisterTimestamp{*year, *month, *day, *hour, *minute, *second};
}

// Halves round away from zero, so 0.25 with factor 10 gives 3. Negative results and NaN give 0,
// and positive infinity gives the 64-bit maximum.
std::uint64_t scaled_register_number(double value, double factor) {
  const double scaled = std::round(value * factor);
  // NaN needs its own test because it fails every comparison and would otherwise reach the cast
  // below, which is undefined for it.
  if (std::isnan(scaled) || scaled < 0.0) return 0;
  // 2^64 is the first double past the 64-bit range.
  if (scaled >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(scaled);
}

void write_hybrid_unified_registers(std::span<std::uint16_t> holding, const ControllerResultRecord& record) {
  // Reads the optional without testing it; put_scaled, its only caller, does that first.
  const auto scaled = [](const std::optional<double>& value, double factor) {
    return capped_register(scaled_register_number(*value, factor));
  };
  const auto put_scaled = [&](const RegisterField& field, const std::optional<double>& value, double factor) {
    if (value.has_value()) put(holding, field.offset, scaled(value, factor));
  };
  if (const std::optional<RegisterTimestamp> time = parse_register_timestamp(record.measured_at)) {
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Year").offset, time->year);
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Month").offset, time->month);
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Day").offset, time->day);
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Hour").offset, time->hour);
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Minute").offset, time->minute);
    put(holding, field_of(kHybridHoldingFields, "Timestamp.Second").offset, time->second);
  }
  // A result without a QC status leaves the register alone; otherwise the code is one more than
  // the status, so status 0 shows as 1.
  if (record.qc_status != ControllerResultRecord::kQcNone) {
    put(holding, field_of(kHybridHoldingFields, "Result.Code").offset,
        static_cast<std::uint16_t>(record.qc_status + 1));
  }
  if (record.torque_unit.has_value()) {
    put(holding, field_of(kHybridHoldingFields, "Unit.Torque").offset, hybrid_unit_code(*record.torque_unit));
  }
  // Written for every record, whatever it contains.
  put(holding, field_of(kHybridHoldingFields, "Unit.Force").offset, 1);
  const auto put_count = [&](const RegisterField& field, const std::optional<std::int64_t>& count) {
    if (count.has_value()) put(holding, field.offset, capped_register(register_count(*count)));
  };
  put_count(field_of(kHybridHoldingFields, "Batch.Count"), record.batch_count);
  put_count(field_of(kHybridHoldingFields, "Batch.Size"), record.batch_size);
  put_count(field_of(kHybridHoldingFields, "Pulse.Count"), record.pulse_count);
  put_scaled(field_of(kHybridHoldingFields, "Tolerance.Percent"), record.tolerance_percent, 1.0);
  // The current torque falls back to the target while there is no final one. With factor 100, 12.5
  // shows as 1250, and anything from 655.35 up shows as 65535.
  put_scaled(field_of(kHybridHoldingFields, "Torque.Current"),
             record.final_torque.has_value() ? record.final_torque : record.target_torque, 100.0);
  put_scaled(field_of(kHybridHoldingFields, "Torque.Start"), record.start_torque, 100.0);
  put_scaled(field_of(kHybridHoldingFields, "Torque.Target"), record.target_torque, 100.0);
  put_scaled(field_of(kHybridHoldingFields, "Torque.Final"), record.final_torque, 100.0);
  // Same fallback for the angle, but with factor 10: 90.5 shows as 905.
  put_scaled(field_of(kHybridHoldingFields, "Angle.Current"),
             record.final_angle.has_value() ? record.final_angle : record.target_angle, 10.0);
  put_scaled(field_of(kHybridHoldingFields, "Angle.Range"), record.angle_range, 10.0);
  put_scaled(field_of(kHybridHoldingFields, "Angle.Target"), record.target_angle, 10.0);
  put_scaled(field_of(kHybridHoldingFields, "Angle.Final"), record.final_angle, 10.0);
  put_text(holding, field_of(kHybridHoldingFields, "Station.WorkstationId"), record.workstation);
  put_text(holding, field_of(kHybridHoldingFields, "Station.UserId"), record.user_id);
  put_text(holding, field_of(kHybridHoldingFields, "Sensor.Model"), record.sensor_model);
  put_text(holding, field_of(kHybridHoldingFields, "Sensor.Spec"), record.sensor_spec);
  put_text(holding, field_of(kHybridHoldingFields, "Sensor.Serial"), record.sensor_serial);
  put_text(holding, field_of(kHybridHoldingFields, "Part.Number"), record.part_number);
}

// The mode is a separate argument because the record does not supply it; only the tool type for
// the dynamic mode comes from the record.
void write_ascii_split_registers(std::span<std::uint16_t> input, WorkModeKind mode,
                                 const ControllerResultRecord& record) {
  put_text(input, field_of(kAsciiSplitInputFields, "Sensor.Serial"), record.sensor_serial);
  if (record.torque_condition.has_value()) {
    // Exactly "greater_than" gives 1; any other condition that is present gives 0.
    put_digits(input, field_of(kAsciiSplitInputFields, "Recipe.MarginPolarity"),
               *record.torque_condition == "greater_than" ? 1 : 0);
  }
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Recipe.TolerancePercent"), record.tolerance_percent, 1.0);
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Recipe.AngleRange"), record.angle_range, 10.0);
  put_text(input, field_of(kAsciiSplitInputFields, "Station.WorkstationId"), record.workstation);
  put_text(input, field_of(kAsciiSplitInputFields, "Station.UserId"), record.user_id);
  if (record.torque_unit.has_value()) {
    put_digits(input, field_of(kAsciiSplitInputFields, "Unit.Torque"), ascii_split_unit_code(*record.torque_unit));
  }
  if (const std::optional<std::uint64_t> code = ascii_split_mode_code(mode, record.tool_type)) {
    put_digits(input, field_of(kAsciiSplitInputFields, "Recipe.Mode"), *code);
  }
  if (const std::optional<RegisterTimestamp> time = parse_register_timestamp(record.measured_at)) {
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Year"), time->year);
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Month"), time->month);
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Day"), time->day);
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Hour"), time->hour);
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Minute"), time->minute);
    put_digits(input, field_of(kAsciiSplitInputFields, "Timestamp.Second"), time->second);
  }
  // The factors match the hybrid layout, but the cap is the field's digit count rather than 65535:
  // 700.0 becomes 70000 and fits six digits.
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Torque.Target"), record.target_torque, 100.0);
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Torque.Final"), record.final_torque, 100.0);
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Angle.Target"), record.target_angle, 10.0);
  put_scaled_digits(input, field_of(kAsciiSplitInputFields, "Angle.Final"), record.final_angle, 10.0);
  const auto put_count = [&](const RegisterField& field, const std::optional<std::int64_t>& count) {
    if (count.has_value()) put_digits(input, field, register_count(*count));
  };
  put_count(field_of(kAsciiSplitInputFields, "Batch.Count"), record.batch_count);
  put_count(field_of(kAsciiSplitInputFields, "Batch.Size"), record.batch_size);
  put_count(field_of(kAsciiSplitInputFields, "Pulse.Count"), record.pulse_count);
  put_text(input, field_of(kAsciiSplitInputFields, "Part.Number"), record.part_number);
  if (record.qc_status != ControllerResultRecord::kQcNone) {
    // The status is written as it is, without the hybrid layout's added one: status 0 shows as
    // zeros here and as 1 there.
    put_digits(input, field_of(kAsciiSplitInputFields, "Result.Code"), record.qc_status);
  }
}

}  // namespace kestrane::plc
