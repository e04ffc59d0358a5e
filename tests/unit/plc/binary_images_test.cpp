// The input images of the binary layouts, registers compared as numbers.

#include "plc/binary_images.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::plc {
namespace {

using namespace std::chrono_literals;
using detail::field_of;
// A fixed instant instead of the real clock makes ages and uptimes exact: a result stored 250 ms
// before it must show an age of 250, with no tolerance.
const std::chrono::steady_clock::time_point kImageNow = std::chrono::steady_clock::time_point{} + 24h;

// The registers of `field` in `image`.
template <class Image>
std::vector<std::uint16_t> at(const Image& image, const RegisterField& field) {
  // The range is not checked against the image, so the field must come from the table that
  // describes this same image.
  return {image.begin() + field.offset, image.begin() + field.offset + field.count};
}

// The whole image is compared, so a register that should be zero and is not fails the test too.
// Without a battery reading register 23 shows 0xFFFF, and without a sample or a result the two
// 32-bit ages in registers 60 to 63 show 0xFFFFFFFF, which keeps an absent value apart from a real
// 0.
TEST(PlcV2Image, AnEmptyStateShowsTheHeaderTheBootIdAndOtherwiseNothing) {
  PlcState state;
  state.boot_id = 0x89ABCDEF;
  state.started_at = kImageNow;
  // The two halves differ, so swapped words would show: 0x0001 belongs in register 8 and 0x0002 in
  // register 9.
  state.data_sequence = 0x00010002;
  const PlcV2InputImage image = encode_plc_v2_input_registers(build_controller_snapshot(state, kImageNow));
  PlcV2InputImage expected{};
  const std::vector<std::pair<std::size_t, std::uint16_t>> set = {
      {0, 0x5A51}, {1, 2},      {2, 0},       {3, 0x003F},  {4, 1000},    {5, 1000},    {6, 0x89AB},  {7, 0xCDEF},
      {8, 0x0001}, {9, 0x0002}, {23, 0xFFFF}, {60, 0xFFFF}, {61, 0xFFFF}, {62, 0xFFFF}, {63, 0xFFFF},
  };
  for (const auto& [offset, value] : set) expected[offset] = value;
  EXPECT_EQ(image, expected);
}

// Torques are signed 32-bit thousandths of the unit, high word first. One kgf·cm is 0.0980665 N·m,
// so 12.3456 N·m is 125.890 kgf·cm and shows as 125890 = 0x0001EBC2. A value that does not fit
// becomes zero and is not clamped: 3,000,000 N·m would need 3,000,000,000, above the signed limit
// of 2,147,483,647.
TEST(PlcV2Image, TorquesAreShownInTheirUnitCodesUnitAndZeroWhenTheyCannotBe) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> unit;
    double torque_nm;
    std::uint16_t high;
    std::uint16_t low;
  };
  // Negative values are in two's complement: -1.5 becomes -1500 = 0xFFFFFA24, and -0.0005 scales
  // to -0.5, rounds to -1 and fills both words with 0xFFFF.
  const Case cases[] = {
      {"12.3456 N·m in Kgf-cm", 2, 12.3456, 0x0001, 0xEBC2},
      {"-1.5 N·m in Nm", 1, -1.5, 0xFFFF, 0xFA24},
      {"3,000,000 N·m in Nm", 1, 3e6, 0, 0},
      {"unit code 0", 0, 10.0, 0, 0},
      {"no unit code", std::nullopt, 10.0, 0, 0},
      {"a half rounds away from zero", 1, -0.0005, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    ControllerSnapshot snapshot;
    // Both unit codes take the case's unit, so one expected pair holds for the live field and the
    // result fields alike.
    snapshot.live_unit = c.unit;
    snapshot.live_torque_nm = c.torque_nm;
    snapshot.result_unit = c.unit;
    snapshot.final_torque_nm = c.torque_nm;
    snapshot.torque_upper_nm = c.torque_nm;
    const PlcV2InputImage image = encode_plc_v2_input_registers(snapshot);
    const std::vector<std::uint16_t> expected{c.high, c.low};
    for (const RegisterField& field :
         {field_of(kPlcV2InputFields, "Torque.Live"), field_of(kPlcV2InputFields, "Torque.Final"),
          field_of(kPlcV2InputFields, "Torque.Upper")}) {
      EXPECT_EQ(at(image, field), expected) << c.name << " " << field.tag;
    }
  }
}

// The unit text "mNm" has no code, so its torques cannot be expressed and show zero; the validity
// bits are what tells a reader that this is not a measured zero. Angle, mode, verdict and age do
// not depend on the unit and are still shown.
TEST(PlcV2Image, AResultInAUnitWithoutACodeShowsUnitAndTorquesZeroAndTheDataInvalid) {
  PlcState state;
  state.started_at = kImageNow;
  ControllerResultRecord record;
  record.torque_unit = "mNm";
  record.final_torque = 1.0;
  record.target_torque = 1.0;
  record.final_angle = 30.0;
  record.qc_status = ControllerResultRecord::kQcNok;
  state.register_result = record;
  state.result_stored_at = kImageNow - 250ms;
  // The mode register shows the code plus one, so 3 appears as 4; the value 0 is left for a
  // missing mode, as in the image of an empty state.
  state.result_mode = 3;
  const PlcV2InputImage image = encode_plc_v2_input_registers(build_controller_snapshot(state, kImageNow));
  EXPECT_EQ(image[field_of(kPlcV2InputFields, "Unit.Result").offset], 0u);
  EXPECT_EQ(at(image, field_of(kPlcV2InputFields, "Torque.Final")), (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(at(image, field_of(kPlcV2InputFields, "Torque.Target")), (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(at(image, field_of(kPlcV2InputFields, "Angle.Final")), (std::vector<std::uint16_t>{0, 30000}));
  const std::uint16_t validity = image[field_of(kPlcV2InputFields, "Data.Validity").offset];
  EXPECT_EQ(validity & ControllerSnapshot::kResultValid, 0);
  EXPECT_NE(validity & ControllerSnapshot::kEncodingError, 0);
  EXPECT_EQ(image[field_of(kPlcV2InputFields, "Mode.Result").offset], 4u);  // torque test
  EXPECT_EQ(image[field_of(kPlcV2InputFields, "Result.QC").offset], 2u);    // NOK
  EXPECT_EQ(at(image, field_of(kPlcV2InputFields, "Result.AgeMs")), (std::vector<std::uint16_t>{0, 250}));
}

TEST(PlcV2Image, EveryFieldLandsOnItsOwnRegisters) {
  // Distinct values in every field: a field written at a wrong offset overwrites another's value.
  ControllerSnapshot s;
  s.boot_id = 0x01020304;
  s.data_sequence = 0x05060708;
  s.result_sequence = 0x090A0B0C;
  s.data_validity = 0x0D;
  s.controller_status = 0x0E;
  s.live_mode = 1;
  s.result_mode = 2;
  // Code 1 is Nm, so the torques below are only scaled by 1000 and not converted.
  s.live_unit = 1;
  s.result_unit = 1;
  s.batch_pset_id = 21;
  s.batch_active_step = 22;
  // A verdict of 0 shows as 1, because 0 in the register means that there is no verdict.
  s.result_qc = 0;
  s.result_detail_flags = 0x23;
  s.tool_error_flags = 0x24;
  s.battery_percent = 25;
  s.sensor_model_code = 26;
  // The two sensor flags share register 25 and together give 5, which is bits 0 and 2.
  s.sensor_selected = true;
  s.sensor_fresh = true;
  s.sensor_serial_number = 0x1B1C1D1E;
  // From here to the pulse count the shown number equals the index of the field's low register:
  // 0.029 scales to 29 in register 29, and 0.031 to 31 in register 31. The high register before it
  // stays zero.
  s.sensor_capacity_nm = 0.029;
  s.live_torque_nm = 0.031;
  s.live_angle_deg = 0.033;
  s.final_torque_nm = 0.035;
  s.final_angle_deg = 0.037;
  s.target_torque_nm = 0.039;
  s.target_angle_deg = 0.041;
  s.torque_lower_nm = 0.043;
  s.torque_upper_nm = 0.045;
  s.angle_lower_deg = 0.047;
  s.angle_upper_deg = 0.049;
  s.batch_completed_ok = 51;
  s.batch_size = 53;
  s.pulse_count = 55;
  // A 64-bit time takes four registers, highest word first, so 0x0039 lands in register 56 and
  // 0x003C in register 59.
  s.result_time_ms = 0x0039003A003B003C;
  s.sensor_age_ms = 0x003D;
  s.result_age_ms = 0x003F;
  const PlcV2InputImage image = encode_plc_v2_input_registers(s);
  // Each row holds sixteen registers, so a mismatch at index 35 is the fourth value of the third
  // row.
  const std::vector<std::uint16_t> expected = {
      0x5A51, 2,  0,  0x3F, 1000, 1000, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D, 0x0E, 2, 3,
      1,      1,  21, 22,   1,    0x23, 0x24,   25,     26,     5,      0x1B1C, 0x1D1E, 0,    29,   0, 31,
      0,      33, 0,  35,   0,    37,   0,      39,     0,      41,     0,      43,     0,    45,   0, 47,
      0,      49, 0,  51,   0,    53,   0,      55,     0x39,   0x3A,   0x3B,   0x3C,   0,    0x3D, 0, 0x3F,
  };
  EXPECT_EQ(std::vector<std::uint16_t>(image.begin(), image.end()), expected);
}

TEST(PlcV1Image, TextsAreCutAndBlankPaddedAndAbsentTextsStayZero) {
  PlcState state;
  state.boot_id = 0x00000001;
  state.started_at = kImageNow - std::chrono::hours(24 * 60);  // uptime saturates
  state.settings_revision = 0x00020003;
  state.receiver_connected = true;
  // The work target supplies the live mode and unit, while the result's mode and unit come from
  // result_mode and the record's unit text. Both sides are given the same values here, so each
  // combined field shows an equal pair.
  state.work_target = PlcWorkTarget{.unit_code = 1, .mode = 1};
  state.live_sample = PlcLiveSample{.torque_nm = 2.5};
  ControllerResultRecord record;
  record.sensor_serial = "0123456789ABCDEFGHIJKLMNOPQ";  // 27 bytes: cut to 24
  record.sensor_model = "RQL";                           // padded with blanks
  record.workstation = "";                               // present but empty: all blanks
  record.torque_unit = "Nm";
  record.final_torque = 10.5;
  record.start_torque = 1.25;
  record.tolerance_percent = 5.0;
  record.batch_count = 3;
  record.qc_status = ControllerResultRecord::kQcRehit;
  state.register_result = record;
  state.result_stored_at = kImageNow;
  state.result_mode = 1;
  const PlcV1InputImage image = encode_plc_v1_input_registers(state, kImageNow);
  const auto& f = kPlcV1InputFields;
  EXPECT_EQ(at(image, field_of(f, "Protocol.Version")), (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(at(image, field_of(f, "Protocol.Scale")), (std::vector<std::uint16_t>{1000, 1000}));
  EXPECT_EQ(image[field_of(f, "Receiver.Connected").offset], 1u);
  EXPECT_EQ(at(image, field_of(f, "Mode.LiveAndResult")), (std::vector<std::uint16_t>{2, 2}));
  EXPECT_EQ(at(image, field_of(f, "Unit.LiveAndResult")), (std::vector<std::uint16_t>{1, 1}));
  EXPECT_EQ(image[field_of(f, "Result.QC").offset], 3u);
  EXPECT_EQ(at(image, field_of(f, "Torque.Live")), (std::vector<std::uint16_t>{0, 2500}));
  EXPECT_EQ(at(image, field_of(f, "Torque.Final")), (std::vector<std::uint16_t>{0, 10500}));
  EXPECT_EQ(at(image, field_of(f, "Torque.Start")), (std::vector<std::uint16_t>{0, 1250}));
  EXPECT_EQ(at(image, field_of(f, "Tolerance.Percent")), (std::vector<std::uint16_t>{0, 5000}));
  EXPECT_EQ(at(image, field_of(f, "Settings.Revision")), (std::vector<std::uint16_t>{2, 3}));
  // Sixty days are 5,184,000,000 ms, more than the 4,294,967,295 that 32 bits hold, so the largest
  // value is shown and the count does not wrap round.
  EXPECT_EQ(at(image, field_of(f, "Server.UptimeMs")), (std::vector<std::uint16_t>{0xFFFF, 0xFFFF}));
  // Two characters share a register with the first in the high byte, so "01" is 0x3031. Twelve
  // registers take 24 characters, and the text ends at "MN".
  EXPECT_EQ(at(image, field_of(f, "Sensor.Serial")),
            (std::vector<std::uint16_t>{0x3031, 0x3233, 0x3435, 0x3637, 0x3839, 0x4142, 0x4344, 0x4546, 0x4748, 0x494A,
                                        0x4B4C, 0x4D4E}));
  EXPECT_EQ(
      at(image, field_of(f, "Sensor.Model")),
      (std::vector<std::uint16_t>{0x5251, 0x4C20, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020, 0x2020}));
  // The record has no sensor spec, so its registers are zero, unlike the empty workstation text
  // below, which is present and therefore blanks (0x2020).
  EXPECT_EQ(at(image, field_of(f, "Sensor.Spec")), std::vector<std::uint16_t>(10, 0));
  EXPECT_EQ(at(image, field_of(f, "Work.Station")), std::vector<std::uint16_t>(16, 0x2020));
  EXPECT_EQ(at(image, field_of(f, "Work.Piece")), std::vector<std::uint16_t>(16, 0));
  EXPECT_EQ(at(image, field_of(f, "Batch.Count")), (std::vector<std::uint16_t>{0, 3}));
  // A rehit is reported twice, as verdict 3 and as a detail flag; the mask leaves the other detail
  // flags out of the comparison.
  EXPECT_EQ(image[field_of(f, "Result.DetailFlags").offset] & ControllerSnapshot::kDetailRehit,
            ControllerSnapshot::kDetailRehit);
  EXPECT_EQ(image[field_of(f, "Reserved.23").offset], 0u);
}

TEST(RegisterFieldTables, TagsAreUniqueWithinAnImage) {
  // Fields are looked up by tag, so a repeated tag would make one of its fields unreachable. The
  // set is new for each table because the same tag, such as "Torque.Final", may occur in several
  // images.
  for (const auto& table :
       {std::span<const RegisterField>(kPlcV2InputFields), std::span<const RegisterField>(kPlcV1InputFields),
        std::span<const RegisterField>(kHybridHoldingFields), std::span<const RegisterField>(kAsciiSplitInputFields)}) {
    std::set<std::string_view> tags;
    for (const RegisterField& field : table) EXPECT_TRUE(tags.insert(field.tag).second) << field.tag;
  }
}

}  // namespace
}  // namespace kestrane::plc
