/*
 * Turns one controller snapshot into the register images of the two binary layouts: v2 from a
 * snapshot the caller passes in, v1 from one it builds itself out of the state. An image starts as
 * zeros, and the small writers then place whole numbers, thousandths and, in v1 only, texts at the
 * offset and width that the layout's field table gives for a name. A value that is absent and has
 * no marker of its own therefore reads as 0. Nothing is kept between calls.
 */
#include "plc/binary_images.h"

#include <optional>
#include <span>

#include "plc/character_layouts.h"

namespace kestrane::plc {

namespace {

using detail::field_of;

constexpr std::uint16_t kMagic = 0x5A51;
// Only announces the factor. The values themselves are scaled by scaled_by_thousand, so changing
// this constant alone would make the image state a scale that its torques and angles do not have.
constexpr std::uint16_t kScale = 1000;
constexpr std::uint16_t kV2Capabilities = 0x003F;  // pset, tool control, batch reset, work parameters, battery, fault

// Writes `value` into `field`'s registers, the most significant 16 bits first.
void put_value(std::span<std::uint16_t> image, const RegisterField& field, std::uint64_t value) {
  for (std::uint16_t k = 0; k < field.count; ++k) {
    // The first register takes the highest part: 0x00012345 in a field of two registers is shifted
    // by 16, then by 0, and gives 0x0001, 0x2345. A field may have at most four registers, because
    // shifting a 64-bit value by 64 or more is undefined.
    const unsigned shift = 16U * (field.count - 1U - k);
    // The cast keeps the low 16 bits of the shifted value, so a number wider than its field loses
    // its top part. The field must lie inside the image.
    image[field.offset + k] = static_cast<std::uint16_t>(value >> shift);
  }
}

// A torque or angle × 1000 as its two's complement pair; 0 when absent or beyond 32 bits.
void put_thousandths(std::span<std::uint16_t> image, const RegisterField& field, const std::optional<double>& value) {
  if (!value.has_value()) return;
  if (const std::optional<std::int32_t> scaled = scaled_by_thousand(*value)) {
    // Passing through 32 unsigned bits keeps the sign from spreading into the upper half of the
    // 64-bit argument: -1.5 becomes -1500, then 0xFFFFFA24, stored as 0xFFFF, 0xFA24.
    put_value(image, field, static_cast<std::uint32_t>(*scaled));
  }
}

// The code a mode or QC byte shows: one more, so that the byte 255 (none) shows as 0.
std::uint16_t plus_one_code(std::uint8_t byte) {
  // The sum is an int, so 255 gives 256 and the cast to eight bits makes it 0; without the cast it
  // would show as 256. Byte 0 shows as 1.
  return static_cast<std::uint8_t>(byte + 1);
}

// An absent text writes nothing and its field stays zeros, while a present one is padded with
// blanks, so a reader can tell the two apart.
void put_result_text(std::span<std::uint16_t> image, const RegisterField& field,
                     const std::optional<std::string>& text) {
  if (text.has_value()) write_ascii_registers(image, field.offset, field.count, *text);
}

}  // namespace

PlcV2InputImage encode_plc_v2_input_registers(const ControllerSnapshot& s) {
  // The zeroing matters: put_thousandths returns without writing when it has no usable number.
  PlcV2InputImage image{};
  const auto& f = kPlcV2InputFields;
  put_value(image, field_of(f, "Protocol.Magic"), kMagic);
  put_value(image, field_of(f, "Protocol.VersionMajor"), 2);
  put_value(image, field_of(f, "Protocol.VersionMinor"), 0);
  put_value(image, field_of(f, "Protocol.Capabilities"), kV2Capabilities);
  put_value(image, field_of(f, "Protocol.TorqueScale"), kScale);
  put_value(image, field_of(f, "Protocol.AngleScale"), kScale);
  put_value(image, field_of(f, "Protocol.BootId"), s.boot_id);
  put_value(image, field_of(f, "Data.Sequence"), s.data_sequence);
  put_value(image, field_of(f, "Result.Sequence"), s.result_sequence);
  put_value(image, field_of(f, "Data.Validity"), s.data_validity);
  put_value(image, field_of(f, "Controller.Status"), s.controller_status);
  put_value(image, field_of(f, "Mode.Live"), plus_one_code(s.live_mode));
  put_value(image, field_of(f, "Mode.Result"), plus_one_code(s.result_mode));
  put_value(image, field_of(f, "Unit.Live"), s.live_unit.value_or(0));
  put_value(image, field_of(f, "Unit.Result"), s.result_unit.value_or(0));
  put_value(image, field_of(f, "Batch.PsetId"), s.batch_pset_id.value_or(0));
  put_value(image, field_of(f, "Batch.ActiveStep"), s.batch_active_step.value_or(0));
  put_value(image, field_of(f, "Result.QC"), plus_one_code(s.result_qc));
  put_value(image, field_of(f, "Result.DetailFlags"), s.result_detail_flags);
  put_value(image, field_of(f, "Tool.ErrorFlags"), s.tool_error_flags);
  // A missing battery reading shows as 0xFFFF because 0 is a possible percentage; the other absent
  // values here show as 0.
  put_value(image, field_of(f, "Sensor.BatteryPercent"), s.battery_percent.value_or(0xFFFF));
  put_value(image, field_of(f, "Sensor.ModelCode"), s.sensor_model_code.value_or(0));
  // Three independent bits: a sensor that is selected and paired but not fresh gives 1 + 2 = 3.
  put_value(image, field_of(f, "Sensor.State"),
            (s.sensor_selected ? 1U : 0U) | (s.sensor_paired ? 2U : 0U) | (s.sensor_fresh ? 4U : 0U));
  put_value(image, field_of(f, "Sensor.Serial"), s.sensor_serial_number.value_or(0));
  // The capacity does not pass through plc_unit_lookup, so it does not follow the unit codes as
  // the torques below do.
  put_thousandths(image, field_of(f, "Sensor.CapacityNm"), s.sensor_capacity_nm);
  // The live torque goes by the live unit and the result's torques by the result's unit, so a
  // change of the live unit does not alter how the last result reads.
  put_thousandths(image, field_of(f, "Torque.Live"), plc_unit_lookup(s.live_torque_nm, s.live_unit));
  put_thousandths(image, field_of(f, "Angle.Live"), s.live_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Final"), plc_unit_lookup(s.final_torque_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Angle.Final"), s.final_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Target"), plc_unit_lookup(s.target_torque_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Angle.Target"), s.target_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Lower"), plc_unit_lookup(s.torque_lower_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Torque.Upper"), plc_unit_lookup(s.torque_upper_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Angle.Lower"), s.angle_lower_deg);
  put_thousandths(image, field_of(f, "Angle.Upper"), s.angle_upper_deg);
  put_value(image, field_of(f, "Batch.CompletedOk"), s.batch_completed_ok.value_or(0));
  put_value(image, field_of(f, "Batch.Size"), s.batch_size.value_or(0));
  put_value(image, field_of(f, "Pulse.Count"), s.pulse_count.value_or(0));
  put_value(image, field_of(f, "Result.TimestampMs"), s.result_time_ms.value_or(0));
  put_value(image, field_of(f, "Sensor.AgeMs"), s.sensor_age_ms);
  put_value(image, field_of(f, "Result.AgeMs"), s.result_age_ms);
  return image;
}

PlcV1InputImage encode_plc_v1_input_registers(const PlcState& state, std::chrono::steady_clock::time_point now) {
  // All fields come from this one snapshot, so the ages, sequences and values in an image belong
  // to the same instant.
  const ControllerSnapshot s = build_controller_snapshot(state, now);
  PlcV1InputImage image{};
  const auto& f = kPlcV1InputFields;
  // Packs two 16-bit values into one number for put_value, which puts `high` in the first register
  // of a two-register field. Widening before the shift avoids overflowing a signed int when the
  // top bit of `high` is set.
  const auto pair = [](std::uint16_t high, std::uint16_t low) { return (std::uint32_t{high} << 16) | low; };
  put_value(image, field_of(f, "Protocol.Magic"), kMagic);
  put_value(image, field_of(f, "Protocol.Version"), pair(1, 0));
  put_value(image, field_of(f, "Protocol.WordOrder"), 0);
  put_value(image, field_of(f, "Protocol.Scale"), pair(kScale, kScale));
  put_value(image, field_of(f, "Protocol.BootId"), s.boot_id);
  put_value(image, field_of(f, "Data.Sequence"), s.data_sequence);
  put_value(image, field_of(f, "Result.Sequence"), s.result_sequence);
  put_value(image, field_of(f, "Data.Validity"), s.data_validity);
  put_value(image, field_of(f, "Receiver.Connected"), s.receiver_connected ? 1 : 0);
  put_value(image, field_of(f, "Sensor.AgeMs"), s.sensor_age_ms);
  put_value(image, field_of(f, "Result.AgeMs"), s.result_age_ms);
  // The live code goes high and the result's code low: live mode 2 with result mode 255 gives
  // pair(3, 0), or 0x00030000.
  put_value(image, field_of(f, "Mode.LiveAndResult"), pair(plus_one_code(s.live_mode), plus_one_code(s.result_mode)));
  put_value(image, field_of(f, "Unit.LiveAndResult"), pair(s.live_unit.value_or(0), s.result_unit.value_or(0)));
  put_value(image, field_of(f, "Result.QC"), plus_one_code(s.result_qc));
  put_thousandths(image, field_of(f, "Torque.Live"), plc_unit_lookup(s.live_torque_nm, s.live_unit));
  put_thousandths(image, field_of(f, "Angle.Live"), s.live_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Final"), plc_unit_lookup(s.final_torque_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Angle.Final"), s.final_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Target"), plc_unit_lookup(s.target_torque_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Angle.Target"), s.target_angle_deg);
  put_thousandths(image, field_of(f, "Torque.Start"), plc_unit_lookup(s.start_torque_nm, s.result_unit));
  put_thousandths(image, field_of(f, "Tolerance.Percent"), s.tolerance_percent);
  put_value(image, field_of(f, "Result.TimestampMs"), s.result_time_ms.value_or(0));
  put_value(image, field_of(f, "Settings.Revision"), s.settings_revision);
  put_value(image, field_of(f, "Server.UptimeMs"), s.uptime_ms);
  // The texts describe the sensor and work of the result, not the live sensor. This layout has the
  // serial as text, where v2 has a number.
  put_result_text(image, field_of(f, "Sensor.Serial"), s.result_sensor_serial);
  put_result_text(image, field_of(f, "Sensor.Model"), s.result_sensor_model);
  put_result_text(image, field_of(f, "Sensor.Spec"), s.result_sensor_spec);
  put_result_text(image, field_of(f, "Work.Station"), s.result_workstation);
  put_result_text(image, field_of(f, "Work.Piece"), s.result_part_number);
  // Skipping an absent count leaves zeros, so it reads the same as a count of 0, just as in v2.
  if (s.batch_completed_ok.has_value()) put_value(image, field_of(f, "Batch.Count"), *s.batch_completed_ok);
  if (s.batch_size.has_value()) put_value(image, field_of(f, "Batch.Size"), *s.batch_size);
  if (s.pulse_count.has_value()) put_value(image, field_of(f, "Pulse.Count"), *s.pulse_count);
  put_value(image, field_of(f, "Controller.Status"), s.controller_status);
  put_value(image, field_of(f, "Result.DetailFlags"), s.result_detail_flags);
  return image;
}

}  // namespace kestrane::plc
