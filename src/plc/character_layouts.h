#pragma once

// The character layouts' writers: the result's fields as characters, decimal digits and scaled numbers in the
// register banks, and the reading of the record's time text into its six fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/work_mode_kind.h"
#include "plc/register_record.h"

namespace kestrane::plc {

// Writes `text` into `count` registers from `start` on, two bytes per register (the first in the high half), cut to
// 2 × `count` bytes (a multi-byte character may be cut) and padded with blanks, without a NUL. Registers past the
// image's end are skipped.
void write_ascii_registers(std::span<std::uint16_t> image, std::size_t start, std::size_t count, std::string_view text);

// Writes `value` as 2 × `count` decimal digits, zero-padded on the left, clamped to the largest number of that many
// digits (or to 18446744073709551614 when that number does not fit 64 bits).
void write_decimal_ascii_registers(std::span<std::uint16_t> image, std::size_t start, std::size_t count,
                                   std::uint64_t value);

// The six fields of a result's time text, read at fixed byte positions.
struct RegisterTimestamp {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;

  bool operator==(const RegisterTimestamp&) const = default;
};

// The fields of "YYYY?MM?DD?HH?MM?SS..." (at least 19 bytes; the separators and what follows are not looked at).
// A field is all digits, a leading "+" allowed; no range is checked. None for a shorter text or any other character.
std::optional<RegisterTimestamp> parse_register_timestamp(const std::optional<std::string>& text);

// `value` × `factor` rounded half away from zero as a register count: 0 for a negative or not-a-number result, the
// largest 64-bit value beyond it.
std::uint64_t scaled_register_number(double value, double factor);

// Writes `record`'s fields into the holding bank of `hybrid_unified` in its table order; a field whose source is
// absent keeps its registers, and registers past the bank's end are skipped.
void write_hybrid_unified_registers(std::span<std::uint16_t> holding, const ControllerResultRecord& record);

// Writes `record`'s fields of mode `mode` into the input bank of `ascii_split` as decimal digits and characters;
// a field whose source is absent keeps its registers.
void write_ascii_split_registers(std::span<std::uint16_t> input, core::WorkModeKind mode,
                                 const ControllerResultRecord& record);

}  // namespace kestrane::plc
