// The character layouts: characters and digits in registers, the record's time text, the two banks a result is
// written into, and which layout a publication reaches.

#include "plc/character_layouts.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plc/controller_publication.h"
#include "plc/register_fields.h"
#include "plc/register_layout.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using core::WorkModeKind;
using detail::field_of;
// The value is neither zero, a pair of blanks nor a pair of digits, so a register that still holds
// it was not written at all.
constexpr std::uint16_t kOld = 0xBEEF;  // what a register held before the result

// The bank must reach the end of the field, since the range is not checked; the short bank below
// is therefore read by index.
std::vector<std::uint16_t> registers(const std::vector<std::uint16_t>& bank, const RegisterField& field) {
  return {bank.begin() + field.offset, bank.begin() + field.offset + field.count};
}

// Text is left-aligned and blank-padded to the end of its field, while numbers are right-aligned
// with leading zeros. Both writers must stay inside their field and inside the image, which the
// surrounding old values prove.
TEST(RegisterCharacters, TextsAndDigits) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one gets the
    // ten-register image to write into.
    void (*write)(std::vector<std::uint16_t>&);
    std::vector<std::uint16_t> expected;
  };
  // A register holds two digits, so two registers can show at most 9999 and 123456 is clamped to
  // that. Twenty digits could hold more than 64 bits can, so there the limit is not a row of
  // nines: 18446744073709551615 goes in and 18446744073709551614 is expected. The text cut works
  // on bytes: four bytes of "ab" and a three-byte character leave that character without its last
  // byte.
  const Case cases[] = {
      {"six characters in ten registers",
       [](auto& image) { write_ascii_registers(image, 0, 10, "ST-001"); },
       {0x5354, 0x2D30, 0x3031, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020}},
      {"cut at the field, also inside a multi-byte character",
       [](auto& image) { write_ascii_registers(image, 0, 2, "ab\xE6\x89\xAD"); },
       {0x6162, 0xE689, kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld}},
      {"cut at the image's end",
       [](auto& image) { write_ascii_registers(image, 8, 5, "abcdefghij"); },
       {kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld, 0x6162, 0x6364}},
      {"7 in one register",
       [](auto& image) { write_decimal_ascii_registers(image, 0, 1, 7); },
       {0x3037, kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld}},
      {"123456 in two registers is clamped",
       [](auto& image) { write_decimal_ascii_registers(image, 0, 2, 123456); },
       {0x3939, 0x3939, kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld}},
      {"1234 in three registers",
       [](auto& image) { write_decimal_ascii_registers(image, 1, 3, 1234); },
       {kOld, 0x3030, 0x3132, 0x3334, kOld, kOld, kOld, kOld, kOld, kOld}},
      {"ten registers: beyond 64 bits, the largest value less one",
       [](auto& image) { write_decimal_ascii_registers(image, 0, 10, std::numeric_limits<std::uint64_t>::max()); },
       // "18446744073709551614" in twenty digits
       {0x3138, 0x3434, 0x3637, 0x3434, 0x3037, 0x3337, 0x3039, 0x3535, 0x3136, 0x3134}},
      {"nine registers hold eighteen nines",
       [](auto& image) { write_decimal_ascii_registers(image, 1, 9, 10e18); },
       {kOld, 0x3939, 0x3939, 0x3939, 0x3939, 0x3939, 0x3939, 0x3939, 0x3939, 0x3939}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh image, so nothing written by the previous case can satisfy an
    // expectation.
    std::vector<std::uint16_t> image(10, kOld);
    c.write(image);
    EXPECT_EQ(image, c.expected) << c.name;
  }
}

// Fields are read at fixed byte positions of the first 19 bytes, and what follows is ignored. In
// "2026-3-01T10:20:30Z" the month position holds "3-", which is not a number, so the whole text is
// refused. Month 13 or hour 99 is accepted, so a caller cannot rely on the parts forming a real
// date.
TEST(RegisterTimestamp, FixedPositionsUncheckedSeparatorsNoRangeCheck) {
  struct Case {
    std::optional<std::string> text;
    std::optional<RegisterTimestamp> expected;
  };
  // One leading plus sign counts as part of a number, so "+026" is the year 26 and "+3" the month
  // 3, whereas a minus sign or a plus after a digit refuses the text.
  const Case cases[] = {
      {"2026-03-01T10:20:30.123Z", RegisterTimestamp{2026, 3, 1, 10, 20, 30}},
      {"2026-03-01 10:20:30", RegisterTimestamp{2026, 3, 1, 10, 20, 30}},
      {"2026/13/41x99?99!99 and more", RegisterTimestamp{2026, 13, 41, 99, 99, 99}},
      {"+026-+3-01T10:20:30", RegisterTimestamp{26, 3, 1, 10, 20, 30}},
      {"2026-3-01T10:20:30Z", std::nullopt},  // a separator falls into a field
      {"2026-03-01T10:20:3", std::nullopt},   // 18 bytes
      {"2026-03-01T10:2+:30", std::nullopt},  // "+" only leading
      {"-026-03-01T10:20:30", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_register_timestamp(c.text), c.expected) << c.text.value_or("absent");
}

TEST(RegisterNumbers, ScaledValuesAreRoundedAndNeverNegative) {
  struct Case {
    double value;
    double factor;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {12.345, 100, 1235},
      {-1.0, 100, 0},
      {std::nan(""), 100, 0},
      {5.5, 1, 6},
      {-0.004, 100, 0},
      {1e30, 10, std::numeric_limits<std::uint64_t>::max()},
      {INFINITY, 1, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(scaled_register_number(c.value, c.factor), c.expected) << c.value;
}

// The shared record mixes ordinary values with ones that need limiting. It has no sequence, no
// judged torque and no tool type, so tests that depend on those set them on their own copy.
ControllerResultRecord full_record() {
  ControllerResultRecord r;
  r.measured_at = "2026-03-01T10:20:30Z";
  r.qc_status = ControllerResultRecord::kQcNok;
  r.torque_unit = "kgf.cm";
  r.batch_count = 4;
  // Too large for a 16-bit register and for two digits, so it shows as 65535 in the hybrid layout
  // and as "99" in the split one.
  r.batch_size = 70000;
  // A negative count must show as 0 and not wrap to a large unsigned number.
  r.pulse_count = -2;
  r.tolerance_percent = 5.5;
  r.start_torque = 1.0;
  r.target_torque = 12.34;
  r.final_torque = 12.345;
  r.target_angle = 90.0;
  r.final_angle = 91.25;
  r.angle_range = 7.5;
  r.workstation = "ST-001";
  r.user_id = "op";
  r.sensor_model = "M";
  r.sensor_spec = "100 Nm";
  r.sensor_serial = "1A2B3C4D";
  r.part_number = "WP-9";
  r.torque_condition = "greater_than";
  return r;
}

// Torques are written in hundredths and angles in tenths, so 12.345 becomes 1235 and 91.25 becomes
// 913, while the tolerance of 5.5 has no factor and rounds to 6. The bank starts filled with old
// values, which shows that the sign and percent registers are left alone.
TEST(HybridUnifiedRegisters, AResultsFieldsInTheHoldingBank) {
  std::vector<std::uint16_t> bank(kHybridHoldingRegisters, kOld);
  write_hybrid_unified_registers(bank, full_record());
  const auto& f = kHybridHoldingFields;
  const std::pair<RegisterField, std::uint16_t> numbers[] = {
      {field_of(f, "Timestamp.Year"), 2026}, {field_of(f, "Timestamp.Second"), 30},
      {field_of(f, "Result.Code"), 2},       {field_of(f, "Result.Sign"), kOld},
      {field_of(f, "Unit.Torque"), 2},       {field_of(f, "Unit.Force"), 1},
      {field_of(f, "Batch.Count"), 4},       {field_of(f, "Batch.Size"), 65535},
      {field_of(f, "Pulse.Count"), 0},       {field_of(f, "Percent"), kOld},
      {field_of(f, "Tolerance.Percent"), 6}, {field_of(f, "Torque.Current"), 1235},
      {field_of(f, "Torque.Start"), 100},    {field_of(f, "Torque.Target"), 1234},
      {field_of(f, "Torque.Final"), 1235},   {field_of(f, "Angle.Current"), 913},
      {field_of(f, "Angle.Range"), 75},      {field_of(f, "Angle.Target"), 900},
      {field_of(f, "Angle.Final"), 913},
  };
  for (const auto& [field, value] : numbers) EXPECT_EQ(bank[field.offset], value) << field.tag;
  // The six characters of "ST-001" fill three registers and the other seven hold blanks, which
  // also wipes a longer text of an earlier result.
  std::vector<std::uint16_t> station(10, 0x2020);
  station[0] = 0x5354;
  station[1] = 0x2D30;
  station[2] = 0x3031;
  EXPECT_EQ(registers(bank, field_of(f, "Station.WorkstationId")), station);
  // The second register holds the last two characters of "WP-9", a minus sign and a 9.
  EXPECT_EQ(registers(bank, field_of(f, "Part.Number"))[1], 0x2D39);

  // Absent sources keep their registers; the current values fall back to the targets.
  ControllerResultRecord sparse;
  // The target stands in for the missing final torque: 700.0 times 100 is 70000, which is limited
  // to 65535. The angle of -5.0 becomes 0 in the same way.
  sparse.target_torque = 700.0;
  sparse.target_angle = -5.0;
  sparse.torque_unit = "N.m";
  sparse.measured_at = "2026-3-01T10:20:30Z";
  // The bank is deliberately not reset, so the final torque 1235, the result code 2 and the batch
  // count 4 seen below come from the first record. A reader of this layout can thus see values of
  // two results side by side.
  write_hybrid_unified_registers(bank, sparse);
  EXPECT_EQ(bank[field_of(f, "Torque.Current").offset], 65535u);
  EXPECT_EQ(bank[field_of(f, "Torque.Final").offset], 1235u);
  EXPECT_EQ(bank[field_of(f, "Angle.Current").offset], 0u);
  EXPECT_EQ(bank[field_of(f, "Unit.Torque").offset], 1u);
  EXPECT_EQ(bank[field_of(f, "Result.Code").offset], 2u);
  EXPECT_EQ(bank[field_of(f, "Timestamp.Year").offset], 2026u);
  EXPECT_EQ(bank[field_of(f, "Batch.Count").offset], 4u);

  // A short bank takes what fits.
  std::vector<std::uint16_t> short_bank(30, kOld);
  write_hybrid_unified_registers(short_bank, full_record());
  // The station text starts at register 23 and needs ten registers, but the bank ends at 29, so it
  // is cut inside its padding.
  EXPECT_EQ(short_bank[29], 0x2020);
  EXPECT_EQ(short_bank[23], 0x5354);
}

// The unit is matched by its exact spelling, including case and punctuation: "kgf.cm" gives 2,
// while "KGF.CM" and "Kgf-cm" fall to code 1 like "Nm". A new spelling therefore needs its own
// entry to get another code.
TEST(HybridUnifiedRegisters, TorqueUnitCodes) {
  const std::pair<const char*, std::uint16_t> cases[] = {{"Nm", 1},     {"Kgf-cm", 1}, {"N.m", 1},
                                                         {"kgf.cm", 2}, {"lbf.in", 3}, {"KGF.CM", 1}};
  for (const auto& [unit, code] : cases) {
    std::vector<std::uint16_t> bank(kHybridHoldingRegisters, kOld);
    ControllerResultRecord record;
    record.torque_unit = unit;
    write_hybrid_unified_registers(bank, record);
    EXPECT_EQ(bank[field_of(kHybridHoldingFields, "Unit.Torque").offset], code) << unit;
  }
}

// The same record is shown as decimal digits, two to a register, so the field width sets the
// limit: a torque of 12.345 becomes "001235" in three registers. Codes are separate from those of
// the hybrid layout; the same NOK verdict is "01" here and 2 there, and "kgf.cm" is "05" here and
// 2 there.
TEST(AsciiSplitRegisters, AResultsFieldsAsDigitsAndCharacters) {
  std::vector<std::uint16_t> bank(kAsciiSplitInputRegisters, kOld);
  write_ascii_split_registers(bank, WorkModeKind::StaticTorque, full_record());
  const auto& f = kAsciiSplitInputFields;
  const auto digits = [](std::string_view text) {
    std::vector<std::uint16_t> out;
    // The text is read in pairs, so an expected text must have an even number of characters.
    for (std::size_t i = 0; i + 1 < text.size() + 1; i += 2) {
      out.push_back(static_cast<std::uint16_t>((text[i] << 8) | text[i + 1]));
    }
    return out;
  };
  const std::pair<RegisterField, std::string_view> fields[] = {
      {field_of(f, "Sensor.Serial"), "1A2B3C4D"},
      {field_of(f, "Recipe.MarginPolarity"), "01"},
      {field_of(f, "Recipe.TolerancePercent"), "06"},
      {field_of(f, "Recipe.AngleRange"), "0075"},
      {field_of(f, "Unit.Torque"), "05"},
      {field_of(f, "Recipe.Mode"), "01"},
      {field_of(f, "Timestamp.Year"), "2026"},
      {field_of(f, "Timestamp.Month"), "03"},
      {field_of(f, "Timestamp.Second"), "30"},
      {field_of(f, "Torque.Target"), "001234"},
      {field_of(f, "Torque.Final"), "001235"},
      {field_of(f, "Angle.Target"), "0900"},
      {field_of(f, "Angle.Final"), "0913"},
      {field_of(f, "Batch.Count"), "04"},
      {field_of(f, "Batch.Size"), "99"},
      {field_of(f, "Pulse.Count"), "0000"},
      {field_of(f, "Result.Code"), "01"},
  };
  for (const auto& [field, text] : fields) EXPECT_EQ(registers(bank, field), digits(text)) << field.tag;
  // The record does carry a sensor model and spec, so their untouched registers show that this
  // layout leaves the fields out even when the data exists.
  for (const char* never : {"Sensor.Model", "Sensor.Spec", "Unit.Force", "ClampLoad.Target", "ClampLoad.Final"}) {
    for (const RegisterField& field : kAsciiSplitInputFields) {
      if (field.tag == never) {
        EXPECT_EQ(registers(bank, field), std::vector<std::uint16_t>(field.count, kOld)) << never;
      }
    }
  }
}

// A dynamic result takes its mode from the tool type, so Pulse, Impact and Clutch give 06, 07 and
// 08. An unknown tool or a batch operation has no code and leaves the register as it was. Units
// differ: a present text without its own code, such as "Nm", writes 00, and only an absent unit
// leaves the register alone.
TEST(AsciiSplitRegisters, ModeAndUnitCodes) {
  struct Case {
    WorkModeKind mode;
    std::optional<std::string> tool_type;
    std::optional<std::string> unit;
    // No digits here means that the register must still hold its old value, which is how
    // as_register turns an absent text into kOld.
    std::optional<std::string_view> mode_digits;
    std::optional<std::string_view> unit_digits;
  };
  const Case cases[] = {
      {WorkModeKind::StaticTorque, std::nullopt, "lbf.in", "01", "01"},
      {WorkModeKind::TorqueAngle, std::nullopt, "lbf.ft", "05", "02"},
      {WorkModeKind::TorqueTest, std::nullopt, "mN.m", "03", "03"},
      {WorkModeKind::DynamicTorque, "Pulse", "kgf.m", "06", "04"},
      {WorkModeKind::DynamicTorque, "Impact", "Nm", "07", "00"},
      {WorkModeKind::DynamicTorque, "Clutch", "Kgf-cm", "08", "00"},
      {WorkModeKind::DynamicTorque, "Wrench", std::nullopt, std::nullopt, std::nullopt},
      {WorkModeKind::BatchOperation, "Pulse", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> bank(kAsciiSplitInputRegisters, kOld);
    ControllerResultRecord record;
    record.tool_type = c.tool_type;
    record.torque_unit = c.unit;
    write_ascii_split_registers(bank, c.mode, record);
    const auto as_register = [](std::optional<std::string_view> text) {
      return text ? static_cast<std::uint16_t>(((*text)[0] << 8) | (*text)[1]) : kOld;
    };
    EXPECT_EQ(bank[field_of(kAsciiSplitInputFields, "Recipe.Mode").offset], as_register(c.mode_digits))
        << c.tool_type.value_or("-");
    EXPECT_EQ(bank[field_of(kAsciiSplitInputFields, "Unit.Torque").offset], as_register(c.unit_digits))
        << c.unit.value_or("-");
  }
}

// Publications through the controller state with a chosen layout.
class BankPublication : public ::testing::Test {
 protected:
  // The split layout is set up by hand: the layout value first, then both banks resized and
  // zeroed. The other layouts go through set_register_layout. The locks are unwrapped without a
  // check, so this branch must not run after one of these three has been poisoned.
  void use(ModbusRegisterLayout layout) {
    if (layout == ModbusRegisterLayout::AsciiSplit) {
      **controller->banks.layout.lock() = layout;
      (*controller->banks.input.lock())->assign(kAsciiSplitInputRegisters, 0);
      (*controller->banks.holding.lock())->assign(kAsciiSplitHoldingRegisters, 0);
      return;
    }
    set_register_layout(controller->banks, layout);
  }
  // This and the two accessors below return copies, so no lock is held when a test publishes
  // again. They unwrap the lock unchecked and must not be used once it is poisoned.
  std::vector<std::uint16_t> holding() { return **controller->banks.holding.lock(); }
  std::vector<std::uint16_t> input() { return **controller->banks.input.lock(); }
  PlcState state() { return **controller->plc_state.lock(); }

  // GoogleTest builds a new fixture for each test, so sequences, banks and poisoned locks do not
  // carry over to the next one.
  std::shared_ptr<ControllerState> controller = std::make_shared<ControllerState>(1u);
};

// One controller is switched through three layouts. The hybrid layout writes the holding bank, the
// split layout the input bank, and the binary layout stores the record in the PLC state. The state
// must stay empty until the third publication, which is why its sequence is 1 there and not 3.
TEST_F(BankPublication, EachLayoutTakesTheResultInItsOwnPlace) {
  use(ModbusRegisterLayout::HybridUnified);
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, full_record());
  EXPECT_EQ(holding()[field_of(kHybridHoldingFields, "Torque.Final").offset], 1235u);
  EXPECT_FALSE(state().register_result.has_value());

  use(ModbusRegisterLayout::AsciiSplit);
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, full_record());
  EXPECT_EQ(input()[field_of(kAsciiSplitInputFields, "Result.Code").offset], 0x3031);
  EXPECT_EQ(holding(), std::vector<std::uint16_t>(kAsciiSplitHoldingRegisters, 0));
  EXPECT_FALSE(state().register_result.has_value());

  use(ModbusRegisterLayout::PlcBinaryV2);
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, full_record());
  // Publishing under a binary layout does not touch the 64 input registers; the record is stored
  // in the state, from which the image is encoded separately.
  EXPECT_EQ(input(), std::vector<std::uint16_t>(64, 0));
  EXPECT_EQ(state().register_result, full_record());
  EXPECT_EQ(state().result_sequence, 1u);
}

// Both register-writing layouts must skip a tool inspection entirely, since a partial write would
// mix it with the previous result. Under a binary layout it is stored like any other result, along
// with its mode code.
TEST_F(BankPublication, AToolInspectionResultReachesOnlyTheBinaryLayouts) {
  for (const ModbusRegisterLayout layout : {ModbusRegisterLayout::HybridUnified, ModbusRegisterLayout::AsciiSplit}) {
    use(layout);
    publish_result_to_register_banks(*controller, WorkModeKind::ToolInspection, full_record());
    EXPECT_EQ(holding(), std::vector<std::uint16_t>(holding().size(), 0)) << register_layout_text(layout);
    EXPECT_EQ(input(), std::vector<std::uint16_t>(input().size(), 0)) << register_layout_text(layout);
  }
  EXPECT_FALSE(state().register_result.has_value());
  use(ModbusRegisterLayout::PlcBinaryV1);
  publish_result_to_register_banks(*controller, WorkModeKind::ToolInspection, full_record());
  EXPECT_EQ(state().result_mode, core::work_mode_code(WorkModeKind::ToolInspection));
}

// A result is dropped when its sequence is not above that of the stored result of the same mode,
// so a repeat of 7 is refused as well as a 5 after it. A change of mode or a missing sequence lets
// the record through. The stored count runs 1, 1, 1, 2, 3, 4 over the steps.
TEST_F(BankPublication, TheBinaryLayoutsDropAnOlderSequenceOfTheSameMode) {
  use(ModbusRegisterLayout::PlcBinaryV2);
  struct Step {
    WorkModeKind mode;
    std::optional<std::int64_t> sequence;
    bool stored;
  };
  const Step steps[] = {
      {WorkModeKind::StaticTorque, 7, true},
      {WorkModeKind::StaticTorque, 5, false},
      {WorkModeKind::StaticTorque, 7, false},
      {WorkModeKind::DynamicTorque, 5, true},
      {WorkModeKind::StaticTorque, std::nullopt, true},
      {WorkModeKind::StaticTorque, 8, true},
  };
  std::uint32_t expected_sequence = 0;
  for (const Step& step : steps) {
    ControllerResultRecord record = full_record();
    record.sequence = step.sequence;
    // Steps get part numbers such as "7P" or "-1P", so the stored record can be recognised as the
    // one just published.
    record.part_number = std::to_string(step.sequence.value_or(-1)).append("P");
    publish_result_to_register_banks(*controller, step.mode, record);
    // The state's own sequence counts stored results and is independent of the record's sequence,
    // so a dropped record must leave it unchanged.
    if (step.stored) ++expected_sequence;
    EXPECT_EQ(state().result_sequence, expected_sequence) << step.sequence.value_or(-1);
    if (step.stored) {
      EXPECT_EQ(state().register_result->part_number, record.part_number);
    }
  }
}

// For a torque test the stored final torque is replaced by the judged torque, 12.0 instead of
// 15.0. If there is no judged torque the final one becomes absent, so that the let-go torque is
// never shown as the value behind the verdict.
TEST_F(BankPublication, ATorqueTestIsStoredWithTheTorqueThatJudgedIt) {
  use(ModbusRegisterLayout::PlcBinaryV2);
  ControllerResultRecord record = full_record();
  record.final_torque = 15.0;  // the let-go torque
  record.judged_torque = 12.0;
  publish_result_to_register_banks(*controller, WorkModeKind::TorqueTest, record);
  EXPECT_EQ(state().register_result->final_torque, 12.0);
  // The two remaining publications share sequence 3; the second is still stored because its mode
  // differs from that of the first.
  record.sequence = 3;
  record.judged_torque.reset();
  publish_result_to_register_banks(*controller, WorkModeKind::TorqueTest, record);
  EXPECT_EQ(state().register_result->final_torque, std::nullopt);
  // Other modes keep their final torque.
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, record);
  EXPECT_EQ(state().register_result->final_torque, 15.0);
}

// A publication that meets a poisoned lock must return normally, without throwing or ending the
// process. The layout is chosen before each poisoning, so the publication gets as far as the
// damaged lock.
TEST_F(BankPublication, APoisonedLockEndsThePublicationSilently) {
  use(ModbusRegisterLayout::HybridUnified);
  kestrane::testing::poison(controller->banks.holding);
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, full_record());
  // The holding bank is still poisoned at this point, and the change of layout must succeed all
  // the same.
  use(ModbusRegisterLayout::PlcBinaryV2);
  kestrane::testing::poison(controller->plc_state);
  publish_result_to_register_banks(*controller, WorkModeKind::StaticTorque, full_record());
  // The poisoned bank and state can no longer be read through the fixture, so the test checks that
  // the layout, which has its own lock, is still readable and correct.
  EXPECT_EQ(current_register_layout(*controller), ModbusRegisterLayout::PlcBinaryV2);
}

}  // namespace
}  // namespace kestrane::plc
