#pragma once

// The script of the simulated receiver: the commands that change how it answers, or make it send something now.
// The program reads them as JSON lines on standard input; tests give them to `Simulator::apply` typed or as JSON.
// The JSON form of each command is listed in tools/rf-sim/README.md.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rf-sim/sim_frames.h"

namespace kestrane::rfsim {

// A value over time: constant `base`; `base` to `base + amplitude` in `period_s` and held there (Ramp); the same
// ramp over and over (Sawtooth); or `base + amplitude * sin(2 pi t / period_s)` (Sine). Time is counted from the
// first sample of the current run of samples.
struct Profile {
  enum class Shape : std::uint8_t { Constant, Ramp, Sawtooth, Sine };
  Shape shape = Shape::Constant;
  double base = 0;
  double amplitude = 0;
  double period_s = 1;

  double at(double seconds) const;
};

// Which part of a TorqueSample a profile drives: torque (every raw torque channel, in raw counts), angle (tenths of
// a degree) or battery (percent).
enum class SampleChannel : std::uint8_t { Torque, Angle, Battery };

namespace cmd {
// Answers nothing to host frames while on (they are still logged).
struct Silence {
  bool on = true;
};
// The error byte of the Ack to `command` (0x04 START_WORK, 0x05 STOP, 0x07 LINK).
struct AckError {
  std::uint8_t command = 0;
  std::uint8_t error = 0;
};
// Holds the answers to `command` (every host frame type when empty) back for `delay`.
struct Delay {
  std::optional<std::uint8_t> command;
  std::chrono::milliseconds delay{0};
};
// Whether a LINK is also answered by the ToolInfo of the current sensor, after its Ack.
struct LinkToolInfo {
  bool on = true;
};
// PAIR is answered by this identity whatever the channel asked for; empty: by the sensor on the asked channel.
struct PairReply {
  std::optional<SensorIdentity> sensor;
};
// The next `count` START_WORK frames get no answer and start nothing.
struct IgnoreStartWork {
  unsigned count = 0;
};
// Frames written now (behind whatever is already waiting to go out).
struct SendAck {
  std::uint8_t command = 0;
  std::uint8_t error = 0;
};
struct SendToolInfo {
  SensorIdentity sensor;
};
struct SendToolError {
  std::uint8_t status = 0;
  Bytes rest;  // payload bytes 1 to 20
};
struct SendSignal {
  std::uint8_t percent = 0;
  std::uint8_t end_code = 0xF3;
};
struct SendDongleInfo {
  IdBytes firmware{};
};
struct SendRaw {
  Bytes bytes;
};
// These TorqueSamples written now, one after another (a scripted cycle: pulses, angles, the closing zeros).
struct SendSamples {
  std::vector<SampleFields> samples;
};
// Every answer and scripted frame is written in pieces of `piece_bytes` with `pause` between them; 0 turns it off.
struct Split {
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds pause{0};
};
// Closes the pty (the host sees EIO / hang-up); Replug opens a new one and re-points the link.
struct Unplug {};
struct Replug {};
// While samples run, write them as fast as the pty takes them instead of at the set rate.
struct Saturate {
  bool on = true;
};
struct Rate {
  double samples_per_second = 100;
};
struct SetProfile {
  SampleChannel channel = SampleChannel::Torque;
  Profile profile;
};
// Starts or stops the samples as START_WORK and STOP do, without a host frame and without an Ack.
struct Sampling {
  bool on = true;
};
}  // namespace cmd

using Command = std::variant<cmd::Silence, cmd::AckError, cmd::Delay, cmd::LinkToolInfo, cmd::PairReply,
                             cmd::IgnoreStartWork, cmd::SendAck, cmd::SendToolInfo, cmd::SendToolError, cmd::SendSignal,
                             cmd::SendDongleInfo, cmd::SendRaw, cmd::SendSamples, cmd::Split, cmd::Unplug, cmd::Replug,
                             cmd::Saturate, cmd::Rate, cmd::SetProfile, cmd::Sampling>;

// Reads one JSON command ({"cmd": "...", ...}). Unknown commands, unknown or mistyped fields and values out of
// range fail with a text naming the command and the field.
std::expected<Command, std::string> parse_command(const nlohmann::json& json);

// Reads a sensor written as "RQLID:TYPE:ABILITY:CHANNEL" (ID as eight hexadecimal digits, the rest decimal), the
// form of the program's --sensor option.
std::expected<SensorIdentity, std::string> parse_sensor_text(std::string_view text);

// Reads a host frame name ("PAIR", "ACK", "START_WORK", "STOP", "LINK") or a type number into its type byte.
std::expected<std::uint8_t, std::string> parse_host_frame_type(const nlohmann::json& value);

}  // namespace kestrane::rfsim
