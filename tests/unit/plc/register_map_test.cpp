// The register map's rows against the registers they document: the encoders' field tables of the input images and
// the character banks, the command blocks' registers, and the apply marker the notes show.

#include "plc/register_map.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plc/command_block.h"
#include "plc/register_fields.h"

namespace kestrane::plc {
namespace {

using L = ModbusRegisterLayout;
using T = RegisterValueType;

// Keeps the order of register_map_rows, so the tests can compare the result index by index with a
// field table. A layout without rows of that kind gives an empty vector, which the last check of
// the first test relies on.
std::vector<RegisterMapRow> rows_of(L layout, RegisterKind kind) {
  std::vector<RegisterMapRow> rows;
  for (const RegisterMapRow& row : register_map_rows(layout)) {
    if (row.kind == kind) rows.push_back(row);
  }
  return rows;
}

// The documented type of an image field's coding.
RegisterValueType documented_type(RegisterType type) {
  // There is no default case, so a compiler with switch warnings on can point at a RegisterType
  // added without a mapping. Such a type would reach the return below and fail the comparison of
  // its row, unless that row were documented as Uint16x6.
  switch (type) {
    case RegisterType::Uint16:
      return T::Uint16;
    case RegisterType::Uint16Pair:
      return T::Uint16x2;
    case RegisterType::Bitfield:
      return T::Bitfield;
    case RegisterType::Uint32:
      return T::Uint32;
    case RegisterType::Int32:
      return T::Int32;
    case RegisterType::Uint64:
      return T::Uint64;
    case RegisterType::Ascii:
      return T::Ascii;
  }
  return T::Uint16x6;  // no image field is coded so
}

// Where a row and the image differ, they differ in the notes (bits a note leaves out) only: the rows give the
// encoders' and writers' own offsets, counts, codings and tags.
TEST(RegisterMap, EveryImageRowIsTheFieldTheEncoderOrWriterFillsThere) {
  struct Case {
    L layout;
    RegisterKind kind;
    // A view of the encoder's own table, not a copy, so a field moved there without its row fails
    // the test.
    std::span<const RegisterField> fields;
  };
  // HybridUnified is the one layout here whose image is matched against holding rows; the other
  // three have theirs in input registers.
  const Case cases[] = {
      {L::PlcBinaryV2, RegisterKind::Input, kPlcV2InputFields},
      {L::PlcBinaryV1, RegisterKind::Input, kPlcV1InputFields},
      {L::HybridUnified, RegisterKind::Holding, kHybridHoldingFields},
      {L::AsciiSplit, RegisterKind::Input, kAsciiSplitInputFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(register_layout_text(c.layout));
    const std::vector<RegisterMapRow> rows = rows_of(c.layout, c.kind);
    // Both a missing and an extra row stop the test here, before the loop could index past the
    // shorter of the two lists.
    ASSERT_EQ(rows.size(), c.fields.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(c.fields[i].tag);
      EXPECT_EQ(rows[i].tag, c.fields[i].tag);
      EXPECT_EQ(rows[i].zero_based_address, c.fields[i].offset);
      EXPECT_EQ(rows[i].count, c.fields[i].count);
      // The types are compared by their texts, so a failure prints readable names instead of
      // enumerator values.
      EXPECT_EQ(register_value_type_text(rows[i].value_type),
                register_value_type_text(documented_type(c.fields[i].type)));
    }
  }
  // Completes the HybridUnified case above, which looks at the holding rows only.
  EXPECT_TRUE(rows_of(L::HybridUnified, RegisterKind::Input).empty());
}

TEST(RegisterMap, TheHoldingRowsOfTheBinaryLayoutsAreTheCommandBlocksRegisters) {
  struct Register {
    std::uint16_t offset;
    std::uint16_t count;
    RegisterValueType type;
    std::string_view tag;
  };
  struct Case {
    L layout;
    std::vector<Register> registers;  // the block's registers, in address order
  };
  // Each offset is the previous offset plus its count, so the blocks have no gaps: V2 fills 0 to
  // 26 and V1 fills 0 to 31. Inserting or widening a register moves every later one. The reserved
  // registers of V1 are rows of the map too and have to be listed.
  const Case cases[] = {
      {L::PlcBinaryV2,
       {
           {0, 1, T::Uint16, "Command.Version"},
           {1, 1, T::Uint16, "Command.Code"},
           {2, 2, T::Uint32, "Command.Sequence"},
           {4, 2, T::Uint32, "Command.RevisionOrBootId"},
           {6, 1, T::Uint16, "Command.PsetId"},
           {7, 1, T::Uint16, "Command.Mode"},
           {8, 1, T::Uint16, "Command.Unit"},
           {9, 1, T::Uint16, "Command.Condition"},
           {10, 2, T::Int32, "Command.TargetTorque"},
           {12, 2, T::Int32, "Command.TargetAngle"},
           {14, 2, T::Int32, "Command.StartTorque"},
           {16, 2, T::Int32, "Command.Tolerance"},
           {18, 2, T::Int32, "Command.AngleTolerance"},
           {20, 1, T::Uint16, "Command.Apply"},
           {21, 2, T::Uint32, "Reply.Sequence"},
           {23, 1, T::Uint16, "Reply.Status"},
           {24, 1, T::Uint16, "Reply.Error"},
           {25, 2, T::Uint32, "Reply.Revision"},
       }},
      {L::PlcBinaryV1,
       {
           {0, 1, T::Uint16, "Command.Version"},
           {1, 1, T::Uint16, "Command.Mode"},
           {2, 1, T::Uint16, "Command.Unit"},
           {3, 1, T::Uint16, "Command.Condition"},
           {4, 2, T::Int32, "Command.TargetTorque"},
           {6, 2, T::Int32, "Command.TargetAngle"},
           {8, 2, T::Int32, "Command.StartTorque"},
           {10, 2, T::Int32, "Command.Tolerance"},
           {12, 2, T::Int32, "Command.AngleTolerance"},
           {14, 2, T::Uint32, "Command.ExpectedRevision"},
           {16, 2, T::Uint32, "Command.Sequence"},
           {18, 1, T::Uint16, "Command.Apply"},
           {19, 1, T::Uint16, "Reserved.19"},
           {20, 2, T::Uint32, "Reply.Sequence"},
           {22, 1, T::Uint16, "Reply.Status"},
           {23, 1, T::Uint16, "Reply.Error"},
           {24, 2, T::Uint32, "Reply.Revision"},
           {26, 6, T::Uint16x6, "Reserved.26"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(register_layout_text(c.layout));
    const std::vector<RegisterMapRow> rows = rows_of(c.layout, RegisterKind::Holding);
    // The size has to match first: the loop below indexes c.registers by the row's position.
    ASSERT_EQ(rows.size(), c.registers.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(c.registers[i].tag);
      EXPECT_EQ(rows[i].tag, c.registers[i].tag);
      EXPECT_EQ(rows[i].zero_based_address, c.registers[i].offset);
      EXPECT_EQ(rows[i].count, c.registers[i].count);
      EXPECT_EQ(register_value_type_text(rows[i].value_type), register_value_type_text(c.registers[i].type));
    }
  }

  // The rows' registers are where the blocks keep their fixed values: the version of each and the v1 block's first
  // settings revision (high word first).
  const auto row_named = [](L layout, std::string_view tag) {
    // The temporary vector lives until the loop ends, and the matching row is returned as a copy,
    // so nothing points into it afterwards.
    for (const RegisterMapRow& row : rows_of(layout, RegisterKind::Holding)) {
      if (row.tag == tag) return row;
    }
    // ADD_FAILURE records the missing tag but does not leave the function, so a default row is
    // returned and the caller carries on with it.
    ADD_FAILURE() << tag;
    return RegisterMapRow{};
  };
  EXPECT_EQ(PlcCommandBlock{}.holding.at(row_named(L::PlcBinaryV2, "Command.Version").zero_based_address), 2);
  const PlcV1CommandBlock v1;
  EXPECT_EQ(v1.holding.at(row_named(L::PlcBinaryV1, "Command.Version").zero_based_address), 1);
  const RegisterMapRow revision = row_named(L::PlcBinaryV1, "Reply.Revision");
  // The next lines read the register at the address and the one after it, which is only right for
  // a two-register value.
  ASSERT_EQ(revision.count, 2);
  // High word 0 and low word 1 make 0 * 65536 + 1 = revision 1; with the words swapped the block
  // would start at 65536.
  EXPECT_EQ(v1.holding.at(revision.zero_based_address), 0);
  EXPECT_EQ(v1.holding.at(revision.zero_based_address + 1), 1);
}

TEST(RegisterMap, TheApplyNotesShowTheMarkerTheBlocksCheckInUpperCaseHex) {
  // Built from the constant the blocks use, so changing the marker without changing the notes
  // fails. Four digits is a minimum width: 10 would become 0x000A.
  const std::string marker = fmt::format("0x{:04X}", kPlcApplyMarker);
  // Two characters of prefix and four digits. A marker too large for one 16-bit register would
  // make the text longer and stop the test here.
  ASSERT_EQ(marker.size(), 6U);
  // The ranges in the notes follow from the block tables above: the write starts at offset 1,
  // after the version, and ends with Command.Apply. That is offsets 1 to 18 in V1, 18 words, and 1
  // to 20 in V2, 20 registers, which are 40002 to 40021 when offset 0 is 40001.
  const std::pair<L, std::string> cases[] = {
      {L::PlcBinaryV1, marker + "；必須一次 FC16 寫入 offset 1 起 18 words；FC06 僅暫存，不套用"},
      {L::PlcBinaryV2, "命令提交識別碼固定為 " + marker + "；整筆命令必須一次 FC16 寫入 40002–40021，共 20 個暫存器"},
  };
  for (const auto& [layout, note] : cases) {
    SCOPED_TRACE(register_layout_text(layout));
    // All matches are collected rather than the first one taken, so a duplicate Command.Apply row
    // fails as well as a missing one.
    std::vector<std::string_view> notes;
    for (const RegisterMapRow& row : register_map_rows(layout)) {
      if (row.tag == "Command.Apply") notes.push_back(row.notes);
    }
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0], note);
  }
}

}  // namespace
}  // namespace kestrane::plc
