/*
 * Describes four register images as compile-time tables and proves each one complete during
 * compilation. A lookup helper turns a tag into its row, so code that needs an offset can name the
 * field instead of a number. A second helper walks a table from offset 0 and accepts it only if
 * the rows tile the image exactly. The assertions at the end run it on each table against the
 * sizes declared above the tables, so a row and a size must change together. Both helpers are
 * consteval and the tables are constants, so there is no run-time search and no mutable state.
 */
#pragma once

// The rows of a register image: where each field lies, how many registers it takes, how it is coded and its tag.
// The encoders and writers find every offset in these tables, so a table is the one description of its image.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrane::plc {

// How the registers of a field are to be read. Uint16Pair is two separate 16-bit values under one
// tag, while Uint32 and Int32 are one value spread over two registers, so the count of 2 alone
// does not tell them apart. In the tables a Uint64 takes 4 registers and text takes as many as its
// row gives.
enum class RegisterType : std::uint8_t { Uint16, Uint16Pair, Bitfield, Uint32, Int32, Uint64, Ascii };

// One row, filled by position in the tables, so the order of the members is part of how the tables
// read: {26, 2, Uint32, "Sensor.Serial"} covers registers 26 and 27.
struct RegisterField {
  // Zero-based within its own bank. It is not a display address such as 30001; the register map
  // adds that base.
  std::uint16_t offset = 0;
  // Counted in 16-bit registers, not bytes: a text of 12 registers has room for 24 bytes. The
  // default of 0 is refused by the contiguity check, so a row without a length does not compile.
  std::uint16_t count = 0;
  RegisterType type = RegisterType::Uint16;
  // A view that owns nothing, so it must refer to text that lives as long as the program, as the
  // literals in the tables do. The same tag can mean different fields in different tables:
  // "Sensor.Serial" is a number at 26 in v2 and a text at 48 in v1.
  std::string_view tag;
};

namespace detail {

// The field of `table` tagged `tag`; a tag that is not in the table stops the compilation where it is looked up.
template <std::size_t N>
consteval RegisterField field_of(const RegisterField (&table)[N], std::string_view tag) {
  // Searches in table order and stops at the first match. A second row with the same tag could not
  // be found, and the contiguity check looks at offsets and counts only, so tags have to be kept
  // unique by hand.
  for (const RegisterField& field : table) {
    if (field.tag == tag) return field;
  }
  throw "no such register field";  // not a constant expression: the lookup does not compile
}

// Whether the rows follow each other without a gap or an overlap from offset 0 up to `size` registers.
template <std::size_t N>
consteval bool contiguous(const RegisterField (&table)[N], std::size_t size) {
  // The first register not yet claimed by a row. In the v2 table the rows at 4, 5, 6 and 8 move it
  // from 4 to 5, 6, 8 and then 10.
  std::size_t next = 0;
  for (const RegisterField& field : table) {
    // One comparison covers both faults: an offset above `next` leaves a gap, one below it
    // overlaps or is out of order. An empty row is refused separately, because it would leave
    // `next` where it was and slip through.
    if (field.offset != next || field.count == 0) return false;
    next += field.count;
  }
  // Catches what the loop cannot: rows missing at the end, or a size that no longer fits the
  // table.
  return next == size;
}

}  // namespace detail

// Sizes are written out rather than computed from the tables, so that the assertions compare two
// independent figures. `register_bank_sizes` repeats 64, 120 and 91 as its own literals, so a
// change here has to be made there as well.
inline constexpr std::size_t kPlcV2InputRegisters = 64;
inline constexpr std::size_t kPlcV1InputRegisters = 120;
// The hybrid layout keeps everything in the holding bank; its register map is asserted to have no
// input rows.
inline constexpr std::size_t kHybridHoldingRegisters = 91;
inline constexpr std::size_t kAsciiSplitInputRegisters = 89;
// This bank has no field table here. Its rows in the register map are checked against this size
// instead: the last one starts at 12 and takes 3, which gives 15.
inline constexpr std::size_t kAsciiSplitHoldingRegisters = 15;

// The input image of `plc_binary_v2`.
inline constexpr RegisterField kPlcV2InputFields[] = {
    {0, 1, RegisterType::Uint16, "Protocol.Magic"},
    {1, 1, RegisterType::Uint16, "Protocol.VersionMajor"},
    {2, 1, RegisterType::Uint16, "Protocol.VersionMinor"},
    {3, 1, RegisterType::Bitfield, "Protocol.Capabilities"},
    {4, 1, RegisterType::Uint16, "Protocol.TorqueScale"},
    {5, 1, RegisterType::Uint16, "Protocol.AngleScale"},
    {6, 2, RegisterType::Uint32, "Protocol.BootId"},
    {8, 2, RegisterType::Uint32, "Data.Sequence"},
    {10, 2, RegisterType::Uint32, "Result.Sequence"},
    {12, 1, RegisterType::Bitfield, "Data.Validity"},
    {13, 1, RegisterType::Bitfield, "Controller.Status"},
    {14, 1, RegisterType::Uint16, "Mode.Live"},
    {15, 1, RegisterType::Uint16, "Mode.Result"},
    {16, 1, RegisterType::Uint16, "Unit.Live"},
    {17, 1, RegisterType::Uint16, "Unit.Result"},
    {18, 1, RegisterType::Uint16, "Batch.PsetId"},
    {19, 1, RegisterType::Uint16, "Batch.ActiveStep"},
    {20, 1, RegisterType::Uint16, "Result.QC"},
    {21, 1, RegisterType::Bitfield, "Result.DetailFlags"},
    {22, 1, RegisterType::Bitfield, "Tool.ErrorFlags"},
    {23, 1, RegisterType::Uint16, "Sensor.BatteryPercent"},
    {24, 1, RegisterType::Uint16, "Sensor.ModelCode"},
    {25, 1, RegisterType::Bitfield, "Sensor.State"},
    {26, 2, RegisterType::Uint32, "Sensor.Serial"},
    {28, 2, RegisterType::Int32, "Sensor.CapacityNm"},
    {30, 2, RegisterType::Int32, "Torque.Live"},
    {32, 2, RegisterType::Int32, "Angle.Live"},
    {34, 2, RegisterType::Int32, "Torque.Final"},
    {36, 2, RegisterType::Int32, "Angle.Final"},
    {38, 2, RegisterType::Int32, "Torque.Target"},
    {40, 2, RegisterType::Int32, "Angle.Target"},
    {42, 2, RegisterType::Int32, "Torque.Lower"},
    {44, 2, RegisterType::Int32, "Torque.Upper"},
    {46, 2, RegisterType::Int32, "Angle.Lower"},
    {48, 2, RegisterType::Int32, "Angle.Upper"},
    {50, 2, RegisterType::Uint32, "Batch.CompletedOk"},
    {52, 2, RegisterType::Uint32, "Batch.Size"},
    {54, 2, RegisterType::Uint32, "Pulse.Count"},
    {56, 4, RegisterType::Uint64, "Result.TimestampMs"},
    {60, 2, RegisterType::Uint32, "Sensor.AgeMs"},
    {62, 2, RegisterType::Uint32, "Result.AgeMs"},
};

// The input image of `plc_binary_v1`; its unused register is a row of its own.
inline constexpr RegisterField kPlcV1InputFields[] = {
    {0, 1, RegisterType::Uint16, "Protocol.Magic"},
    {1, 2, RegisterType::Uint16Pair, "Protocol.Version"},
    {3, 1, RegisterType::Uint16, "Protocol.WordOrder"},
    {4, 2, RegisterType::Uint16Pair, "Protocol.Scale"},
    {6, 2, RegisterType::Uint32, "Protocol.BootId"},
    {8, 2, RegisterType::Uint32, "Data.Sequence"},
    {10, 2, RegisterType::Uint32, "Result.Sequence"},
    {12, 1, RegisterType::Bitfield, "Data.Validity"},
    {13, 1, RegisterType::Uint16, "Receiver.Connected"},
    {14, 2, RegisterType::Uint32, "Sensor.AgeMs"},
    {16, 2, RegisterType::Uint32, "Result.AgeMs"},
    {18, 2, RegisterType::Uint16Pair, "Mode.LiveAndResult"},
    {20, 2, RegisterType::Uint16Pair, "Unit.LiveAndResult"},
    {22, 1, RegisterType::Uint16, "Result.QC"},
    {23, 1, RegisterType::Uint16, "Reserved.23"},
    {24, 2, RegisterType::Int32, "Torque.Live"},
    {26, 2, RegisterType::Int32, "Angle.Live"},
    {28, 2, RegisterType::Int32, "Torque.Final"},
    {30, 2, RegisterType::Int32, "Angle.Final"},
    {32, 2, RegisterType::Int32, "Torque.Target"},
    {34, 2, RegisterType::Int32, "Angle.Target"},
    {36, 2, RegisterType::Int32, "Torque.Start"},
    {38, 2, RegisterType::Int32, "Tolerance.Percent"},
    {40, 4, RegisterType::Uint64, "Result.TimestampMs"},
    {44, 2, RegisterType::Uint32, "Settings.Revision"},
    {46, 2, RegisterType::Uint32, "Server.UptimeMs"},
    {48, 12, RegisterType::Ascii, "Sensor.Serial"},
    {60, 10, RegisterType::Ascii, "Sensor.Model"},
    {70, 10, RegisterType::Ascii, "Sensor.Spec"},
    {80, 16, RegisterType::Ascii, "Work.Station"},
    {96, 16, RegisterType::Ascii, "Work.Piece"},
    {112, 2, RegisterType::Uint32, "Batch.Count"},
    {114, 2, RegisterType::Uint32, "Batch.Size"},
    {116, 2, RegisterType::Uint32, "Pulse.Count"},
    {118, 1, RegisterType::Bitfield, "Controller.Status"},
    {119, 1, RegisterType::Bitfield, "Result.DetailFlags"},
};

// The holding bank of `hybrid_unified`.
inline constexpr RegisterField kHybridHoldingFields[] = {
    {0, 1, RegisterType::Uint16, "Timestamp.Year"},     {1, 1, RegisterType::Uint16, "Timestamp.Month"},
    {2, 1, RegisterType::Uint16, "Timestamp.Day"},      {3, 1, RegisterType::Uint16, "Timestamp.Hour"},
    {4, 1, RegisterType::Uint16, "Timestamp.Minute"},   {5, 1, RegisterType::Uint16, "Timestamp.Second"},
    {6, 1, RegisterType::Uint16, "Result.Code"},        {7, 1, RegisterType::Uint16, "Result.Sign"},
    {8, 1, RegisterType::Uint16, "Unit.Torque"},        {9, 1, RegisterType::Uint16, "Unit.Force"},
    {10, 1, RegisterType::Uint16, "Batch.Count"},       {11, 1, RegisterType::Uint16, "Batch.Size"},
    {12, 1, RegisterType::Uint16, "Pulse.Count"},       {13, 1, RegisterType::Uint16, "Percent"},
    {14, 1, RegisterType::Uint16, "Tolerance.Percent"}, {15, 1, RegisterType::Uint16, "Torque.Current"},
    {16, 1, RegisterType::Uint16, "Torque.Start"},      {17, 1, RegisterType::Uint16, "Torque.Target"},
    {18, 1, RegisterType::Uint16, "Torque.Final"},      {19, 1, RegisterType::Uint16, "Angle.Current"},
    {20, 1, RegisterType::Uint16, "Angle.Range"},       {21, 1, RegisterType::Uint16, "Angle.Target"},
    {22, 1, RegisterType::Uint16, "Angle.Final"},       {23, 10, RegisterType::Ascii, "Station.WorkstationId"},
    {33, 8, RegisterType::Ascii, "Station.UserId"},     {41, 10, RegisterType::Ascii, "Sensor.Model"},
    {51, 10, RegisterType::Ascii, "Sensor.Spec"},       {61, 15, RegisterType::Ascii, "Sensor.Serial"},
    {76, 15, RegisterType::Ascii, "Part.Number"},
};

// The input bank of `ascii_split`.
inline constexpr RegisterField kAsciiSplitInputFields[] = {
    {0, 4, RegisterType::Ascii, "Sensor.Serial"},
    {4, 1, RegisterType::Ascii, "Sensor.Model"},
    {5, 1, RegisterType::Ascii, "Sensor.Spec"},
    {6, 1, RegisterType::Ascii, "Recipe.MarginPolarity"},
    {7, 1, RegisterType::Ascii, "Recipe.TolerancePercent"},
    {8, 2, RegisterType::Ascii, "Recipe.AngleRange"},
    {10, 16, RegisterType::Ascii, "Station.WorkstationId"},
    {26, 16, RegisterType::Ascii, "Station.UserId"},
    {42, 1, RegisterType::Ascii, "Unit.Torque"},
    {43, 1, RegisterType::Ascii, "Unit.Force"},
    {44, 1, RegisterType::Ascii, "Recipe.Mode"},
    {45, 2, RegisterType::Ascii, "Timestamp.Year"},
    {47, 1, RegisterType::Ascii, "Timestamp.Month"},
    {48, 1, RegisterType::Ascii, "Timestamp.Day"},
    {49, 1, RegisterType::Ascii, "Timestamp.Hour"},
    {50, 1, RegisterType::Ascii, "Timestamp.Minute"},
    {51, 1, RegisterType::Ascii, "Timestamp.Second"},
    {52, 3, RegisterType::Ascii, "Torque.Target"},
    {55, 3, RegisterType::Ascii, "Torque.Final"},
    {58, 2, RegisterType::Ascii, "Angle.Target"},
    {60, 2, RegisterType::Ascii, "Angle.Final"},
    {62, 3, RegisterType::Ascii, "ClampLoad.Target"},
    {65, 3, RegisterType::Ascii, "ClampLoad.Final"},
    {68, 1, RegisterType::Ascii, "Batch.Count"},
    {69, 1, RegisterType::Ascii, "Batch.Size"},
    {70, 2, RegisterType::Ascii, "Pulse.Count"},
    {72, 16, RegisterType::Ascii, "Part.Number"},
    {88, 1, RegisterType::Ascii, "Result.Code"},
};

// The last row starts at 62 and takes 2 registers, ending at 64.
static_assert(detail::contiguous(kPlcV2InputFields, kPlcV2InputRegisters));
// The row for register 23 is needed here: without it "Torque.Live" at 24 would meet an expected
// offset of 23 and the assertion would fail.
static_assert(detail::contiguous(kPlcV1InputFields, kPlcV1InputRegisters));
// This table is written two rows to a line and has to be read left to right, which is the order
// checked. From 23 on the texts add 10, 8, 10, 10, 15 and 15 registers, reaching 91.
static_assert(detail::contiguous(kHybridHoldingFields, kHybridHoldingRegisters));
// With two bytes to a register, a two-digit field fits in one and the four-digit year needs two,
// so the month starts at 47 rather than 46.
static_assert(detail::contiguous(kAsciiSplitInputFields, kAsciiSplitInputRegisters));

}  // namespace kestrane::plc
