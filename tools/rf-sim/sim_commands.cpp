/*
 * Turns a JSON command object, or the colon-separated text of a sensor, into the typed values of
 * the header, and computes a profile's value at a given time. parse_command checks the object and
 * its name, wraps it in a FieldReader and hands both to parse_fields, which picks the branch for
 * that name. The branch reads its fields through the reader, which notes the keys asked for, and
 * ends with finish(), which compares those notes with the object's keys; that call therefore has
 * to follow the last read. Failures come back as text in std::expected, and no state is kept
 * between calls.
 */
#include "rf-sim/sim_commands.h"

#include "base/expected_macros.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <set>
#include <string_view>

namespace kestrane::rfsim {
namespace {

using Json = nlohmann::json;

// Reads the fields of one command object and remembers which were read, so that a misspelt field is reported
// instead of silently ignored.
class FieldReader {
 public:
  // "cmd" counts as read from the start, because parse_command takes it from the object before the
  // reader exists.
  FieldReader(const Json& json, std::string name) : json_(json), name_(std::move(name)) { used_.insert("cmd"); }

  // Only looks and does not mark the key as read, so a field tested with this still has to go
  // through one of the readers or finish() will report it as unknown.
  bool has(const std::string& key) const { return json_.contains(key); }

  // The value of `key` as it is, or null when absent.
  const Json* value(const std::string& key) {
    used_.insert(key);
    return json_.contains(key) ? &json_[key] : nullptr;
  }

  // As in the other readers, the fallback stands in for an absent key only. A key present with
  // JSON null counts as present and fails the type check.
  std::expected<bool, std::string> boolean(const std::string& key, bool fallback) {
    used_.insert(key);
    if (!json_.contains(key)) return fallback;
    if (!json_[key].is_boolean()) return fail(key, "must be true or false");
    return json_[key].get<bool>();
  }

  // An empty `fallback` makes the field required. The fallback is returned without a range check,
  // so the caller must pass one that suits its own limits.
  std::expected<std::int64_t, std::string> integer(const std::string& key, std::optional<std::int64_t> fallback,
                                                   std::int64_t min, std::int64_t max) {
    used_.insert(key);
    if (!json_.contains(key)) {
      if (fallback) return *fallback;
      return fail(key, "is missing");
    }
    const Json& value = json_[key];
    // Looks at the stored JSON type, not at the value: 5 passes, while 5.0 is a floating-point
    // number and is refused.
    if (!value.is_number_integer()) return fail(key, "must be an integer");
    // An unsigned value above INT64_MAX would turn negative when read as int64: 2^64 - 1 would
    // become -1 and pass for an "angle". Such a value is replaced by `max + 1`, 256 for a byte
    // field, so the range check below refuses it. This needs `max` to be less than INT64_MAX.
    const auto number =
        value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX ? max + 1 : value.get<std::int64_t>();
    if (number < min || number > max) {
      return fail(key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return number;
  }

  std::expected<std::uint8_t, std::string> byte(const std::string& key, std::optional<std::uint8_t> fallback) {
    ASSIGN_OR_RETURN(auto value, integer(key, fallback, 0, 255));
    // The limits 0 and 255 passed to integer() keep this cast from losing bits.
    return static_cast<std::uint8_t>(value);
  }

  std::expected<double, std::string> number(const std::string& key, std::optional<double> fallback) {
    used_.insert(key);
    if (!json_.contains(key)) {
      if (fallback) return *fallback;
      return fail(key, "is missing");
    }
    // Integers are accepted here as well as fractions, so "base": 5 and "base": 5.5 both work.
    if (!json_[key].is_number()) return fail(key, "must be a number");
    const double value = json_[key].get<double>();
    // JSON built in code can hold NaN or infinity. NaN compares false with everything, so it would
    // slip through checks such as `period <= 0` in parse_profile or the limits on "samples_per_s".
    if (!std::isfinite(value)) return fail(key, "must be finite");
    return value;
  }

  std::expected<std::string, std::string> text(const std::string& key, std::optional<std::string> fallback) {
    used_.insert(key);
    if (!json_.contains(key)) {
      if (fallback) return *fallback;
      return fail(key, "is missing");
    }
    if (!json_[key].is_string()) return fail(key, "must be a string");
    return json_[key].get<std::string>();
  }

  // With `exact_size` the field is required and must decode to that many bytes. Without it, a
  // missing field is not reported as missing and the length is left to the caller, as in the
  // "tool_error" and "raw" branches.
  std::expected<Bytes, std::string> hex(const std::string& key, std::optional<std::size_t> exact_size) {
    ASSIGN_OR_RETURN(auto value, text(key, exact_size ? std::nullopt : std::optional<std::string>("")));
    auto bytes = parse_hex_bytes(value);
    if (!bytes) return fail(key, bytes.error());
    if (exact_size && bytes->size() != *exact_size) {
      return fail(key, "must hold " + std::to_string(*exact_size) + " bytes");
    }
    return bytes;
  }

  // The size of 4 passed to hex() is what keeps the copy of four bytes inside the decoded buffer.
  std::expected<IdBytes, std::string> id(const std::string& key) {
    ASSIGN_OR_RETURN(auto bytes, hex(key, 4));
    IdBytes out{};
    std::copy_n(bytes.begin(), 4, out.begin());
    return out;
  }

  std::expected<std::uint8_t, std::string> frame_type(const std::string& key) {
    used_.insert(key);
    if (!json_.contains(key)) return fail(key, "is missing");
    auto type = parse_host_frame_type(json_[key]);
    // parse_host_frame_type knows neither the command nor the field, so its text is wrapped here
    // to name both.
    if (!type) return fail(key, type.error());
    return type;
  }

  // The four fields sit directly in the command object, not in a nested one, and all are required.
  // They are read one after another, so with several bad fields only the first in this order is
  // reported.
  std::expected<SensorIdentity, std::string> sensor() {
    SensorIdentity sensor;
    ASSIGN_OR_RETURN(sensor.rql_id, id("rql_id"));
    ASSIGN_OR_RETURN(sensor.type, byte("type", std::nullopt));
    ASSIGN_OR_RETURN(auto ability, integer("ability", std::nullopt, 0, 0xFFFF));
    sensor.ability = static_cast<std::uint16_t>(ability);
    ASSIGN_OR_RETURN(sensor.rf_channel, byte("channel", std::nullopt));
    return sensor;
  }

  // The command itself, once every field has been read: fails on a field no reader asked for.
  std::expected<Command, std::string> finish(Command command) const {
    RETURN_IF_ERROR(all_fields_read());
    return command;
  }

  // Separate from finish() so that parse_samples can check the objects inside its list, which
  // produce no Command of their own. Stops at the first unknown key.
  std::expected<void, std::string> all_fields_read() const {
    for (const auto& [key, value] : json_.items()) {
      if (!used_.contains(key)) return std::unexpected(name_ + ": unknown field \"" + key + "\"");
    }
    return {};
  }

  // Returns std::unexpected rather than a full std::expected, so the same call works as the return
  // value of readers with different result types.
  std::unexpected<std::string> fail(const std::string& key, const std::string& why) const {
    return std::unexpected(name_ + ": \"" + key + "\" " + why);
  }

 private:
  // Refers to the caller's object without copying it, so that object must outlive the reader.
  const Json& json_;
  std::string name_;
  std::set<std::string> used_;
};

std::expected<Command, std::string> parse_profile(FieldReader& in) {
  ASSIGN_OR_RETURN(auto channel_name, in.text("channel", std::nullopt));
  ASSIGN_OR_RETURN(auto shape_name, in.text("shape", std::nullopt));
  cmd::SetProfile out;
  if (channel_name == "torque") {
    out.channel = SampleChannel::Torque;
  } else if (channel_name == "angle") {
    out.channel = SampleChannel::Angle;
  } else if (channel_name == "battery") {
    out.channel = SampleChannel::Battery;
  } else {
    return in.fail("channel", "must be torque, angle or battery");
  }
  if (shape_name == "constant") {
    out.profile.shape = Profile::Shape::Constant;
  } else if (shape_name == "ramp") {
    out.profile.shape = Profile::Shape::Ramp;
  } else if (shape_name == "sawtooth") {
    out.profile.shape = Profile::Shape::Sawtooth;
  } else if (shape_name == "sine") {
    out.profile.shape = Profile::Shape::Sine;
  } else {
    return in.fail("shape", "must be constant, ramp, sawtooth or sine");
  }
  ASSIGN_OR_RETURN(auto base, in.number("base", std::nullopt));
  ASSIGN_OR_RETURN(auto amplitude, in.number("amplitude", 0.0));
  ASSIGN_OR_RETURN(auto period, in.number("period_s", 1.0));
  // Profile::at divides by the period, so zero must not get through. The check applies to the
  // constant shape too, though that shape does not use the period.
  if (period <= 0) return in.fail("period_s", "must be above 0");
  out.profile.base = base;
  out.profile.amplitude = amplitude;
  out.profile.period_s = period;
  return in.finish(out);
}

// {"list": [{"torque", "angle", "pulse", "battery"}, ...]}: torque in raw counts drives the three torque channels
// (and the instant torque, held at 16 bits), angle in tenths of a degree.
std::expected<Command, std::string> parse_samples(FieldReader& in) {
  const Json* list = in.value("list");
  if (list == nullptr || !list->is_array() || list->empty()) {
    return in.fail("list", "must be a non-empty list of samples");
  }
  cmd::SendSamples out;
  for (const Json& element : *list) {
    if (!element.is_object()) return in.fail("list", "must hold sample objects");
    // Each sample gets its own reader, so an unknown key inside a sample is caught separately from
    // the keys of the command. The first bad sample fails the whole command, and no partial list
    // is returned.
    FieldReader item(element, "samples");
    ASSIGN_OR_RETURN(auto torque, item.integer("torque", std::nullopt, 0, 0xFFFFFF));
    ASSIGN_OR_RETURN(auto angle, item.integer("angle", 0, -32768, 32767));
    ASSIGN_OR_RETURN(auto pulse, item.integer("pulse", 0, 0, 0xFFFF));
    ASSIGN_OR_RETURN(auto battery, item.integer("battery", 100, 0, 100));
    RETURN_IF_ERROR(item.all_fields_read());
    SampleFields fields;
    fields.hydraulic_raw = static_cast<std::uint32_t>(torque);
    fields.impact_raw = fields.hydraulic_raw;
    fields.static_raw = fields.hydraulic_raw;
    // Clamped before the cast because torque may go up to 0xFFFFFF: 70000 gives 65535 here, while
    // a plain cast would wrap it to 4464. The other three torque fields keep 70000.
    fields.instant_raw = static_cast<std::uint16_t>(std::min<std::int64_t>(torque, 0xFFFF));
    fields.angle_tenths = static_cast<std::int16_t>(angle);
    fields.pulse = static_cast<std::uint16_t>(pulse);
    fields.battery = static_cast<std::uint8_t>(battery);
    out.samples.push_back(fields);
  }
  return in.finish(out);
}

std::expected<Command, std::string> parse_fields(const std::string& name, FieldReader& in) {
  if (name == "silence") {
    ASSIGN_OR_RETURN(auto on, in.boolean("on", true));
    return in.finish(cmd::Silence{on});
  }
  if (name == "ack_error") {
    ASSIGN_OR_RETURN(auto type, in.frame_type("frame"));
    ASSIGN_OR_RETURN(auto error, in.byte("error", std::nullopt));
    return in.finish(cmd::AckError{type, error});
  }
  if (name == "delay") {
    cmd::Delay out;
    // Without "frame", `out.command` stays empty. When the key is there, frame_type() reads it
    // again and marks it as read.
    if (in.has("frame")) {
      ASSIGN_OR_RETURN(auto type, in.frame_type("frame"));
      out.command = type;
    }
    ASSIGN_OR_RETURN(auto ms, in.integer("ms", std::nullopt, 0, 600'000));
    out.delay = std::chrono::milliseconds(ms);
    return in.finish(out);
  }
  if (name == "link_tool_info") {
    ASSIGN_OR_RETURN(auto on, in.boolean("on", true));
    return in.finish(cmd::LinkToolInfo{on});
  }
  if (name == "pair_reply") {
    ASSIGN_OR_RETURN(auto clear, in.boolean("clear", false));
    // Returns before the sensor fields are read, so giving them together with "clear": true fails
    // as unknown fields instead of being dropped.
    if (clear) return in.finish(cmd::PairReply{});
    ASSIGN_OR_RETURN(auto sensor, in.sensor());
    return in.finish(cmd::PairReply{sensor});
  }
  if (name == "ignore_start_work") {
    ASSIGN_OR_RETURN(auto count, in.integer("count", std::nullopt, 0, 1'000'000));
    return in.finish(cmd::IgnoreStartWork{static_cast<unsigned>(count)});
  }
  if (name == "ack") {
    ASSIGN_OR_RETURN(auto type, in.frame_type("frame"));
    ASSIGN_OR_RETURN(auto error, in.byte("error", 0));
    return in.finish(cmd::SendAck{type, error});
  }
  if (name == "tool_info") {
    ASSIGN_OR_RETURN(auto sensor, in.sensor());
    return in.finish(cmd::SendToolInfo{sensor});
  }
  if (name == "tool_error") {
    ASSIGN_OR_RETURN(auto status, in.byte("status", std::nullopt));
    ASSIGN_OR_RETURN(auto rest, in.hex("rest", std::nullopt));
    // hex() was called without a size, so the upper limit is checked here; fewer than 20 bytes are
    // accepted.
    if (rest.size() > 20) return in.fail("rest", "must hold at most 20 bytes");
    return in.finish(cmd::SendToolError{status, rest});
  }
  if (name == "signal") {
    ASSIGN_OR_RETURN(auto percent, in.byte("percent", std::nullopt));
    ASSIGN_OR_RETURN(auto end_code, in.byte("end_code", 0xF3));
    return in.finish(cmd::SendSignal{percent, end_code});
  }
  if (name == "dongle_info") {
    ASSIGN_OR_RETURN(auto firmware, in.id("firmware"));
    return in.finish(cmd::SendDongleInfo{firmware});
  }
  if (name == "raw") {
    ASSIGN_OR_RETURN(auto bytes, in.hex("hex", std::nullopt));
    if (bytes.empty()) return in.fail("hex", "must hold at least one byte");
    return in.finish(cmd::SendRaw{bytes});
  }
  if (name == "samples") return parse_samples(in);
  if (name == "split") {
    ASSIGN_OR_RETURN(auto piece, in.integer("piece_bytes", std::nullopt, 0, 64));
    ASSIGN_OR_RETURN(auto pause, in.integer("pause_ms", 0, 0, 60'000));
    return in.finish(cmd::Split{static_cast<std::size_t>(piece), std::chrono::milliseconds(pause)});
  }
  if (name == "unplug") return in.finish(cmd::Unplug{});
  if (name == "replug") return in.finish(cmd::Replug{});
  if (name == "saturate") {
    ASSIGN_OR_RETURN(auto on, in.boolean("on", true));
    return in.finish(cmd::Saturate{on});
  }
  if (name == "rate") {
    ASSIGN_OR_RETURN(auto rate, in.number("samples_per_s", std::nullopt));
    if (rate <= 0 || rate > 1'000'000) return in.fail("samples_per_s", "must be above 0 and at most 1000000");
    return in.finish(cmd::Rate{rate});
  }
  if (name == "profile") return parse_profile(in);
  if (name == "sampling") {
    ASSIGN_OR_RETURN(auto on, in.boolean("on", true));
    return in.finish(cmd::Sampling{on});
  }
  // Reached when no name matched. The fields have not been looked at by then, so a wrong name is
  // reported before a wrong field.
  return std::unexpected("unknown command \"" + name + "\"");
}

}  // namespace

// With base 10, amplitude 40 and period 2, a ramp gives 20 at 0.5 s and stays at 50 from 2 s on.
// The sawtooth also gives 20 at 0.5 s but is back at 10 at exactly 2 s, so it approaches 50
// without reaching it, and gives 30 at 3 s. The sine peaks at 50 at 0.5 s. All but the constant
// shape need a non-zero `period_s`, which is not checked here.
double Profile::at(double seconds) const {
  switch (shape) {
    case Shape::Constant:
      return base;
    case Shape::Ramp:
      return base + amplitude * std::min(seconds / period_s, 1.0);
    case Shape::Sawtooth:
      return base + amplitude * (seconds / period_s - std::floor(seconds / period_s));
    case Shape::Sine:
      return base + amplitude * std::sin(2 * std::numbers::pi * seconds / period_s);
  }
  return base;
}

std::expected<std::uint8_t, std::string> parse_host_frame_type(const nlohmann::json& value) {
  // Accepts the whole range 0 to 255, not just the types that have a name below. The comparison is
  // made on the 64-bit value, so 256 is refused rather than wrapped to 0.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  }
  if (value.is_string()) {
    const auto name = value.get<std::string>();
    // Names match exactly, including case: "PAIR" is accepted and "pair" is not.
    if (name == "PAIR") return kPairType;
    if (name == "ACK") return kHostAckType;
    if (name == "START_WORK") return kStartWorkType;
    if (name == "STOP") return kStopType;
    if (name == "LINK") return kLinkType;
  }
  return std::unexpected(std::string("must be PAIR, ACK, START_WORK, STOP, LINK or a type byte"));
}

std::expected<Command, std::string> parse_command(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("a command must be a JSON object"));
  // The order matters: `[]` on a const JSON object requires the key to exist, so contains() has to
  // come first.
  if (!json.contains("cmd") || !json["cmd"].is_string()) {
    return std::unexpected(std::string("a command needs \"cmd\" with the command's name"));
  }
  const auto name = json["cmd"].get<std::string>();
  FieldReader in(json, name);
  return parse_fields(name, in);
}

std::expected<SensorIdentity, std::string> parse_sensor_text(std::string_view text) {
  // One message serves all the failures below and quotes the whole input, without saying which
  // part was wrong.
  const auto fail = [&] {
    return std::unexpected("sensor must be RQLID:TYPE:ABILITY:CHANNEL (ID as 8 hexadecimal digits): \"" +
                           std::string(text) + "\"");
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at every colon and keeps empty parts, so "A::1" gives three parts and a trailing colon
  // adds an empty one. The part count below can then refuse both missing and extra colons.
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4 || parts[0].size() != 8) return fail();
  auto id = parse_hex_bytes(parts[0]);
  // The length check above counts characters, this one counts decoded bytes; the copy into
  // `rql_id` relies on there being four.
  if (!id || id->size() != 4) return fail();
  std::array<unsigned, 3> numbers{};
  // Limits in the order of the text: type, ability, channel. They match the widths of the fields
  // the numbers are cast to at the end.
  constexpr std::array<unsigned, 3> kMax{255, 0xFFFF, 255};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = parts[i + 1];
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
    // from_chars stops at the first character that is not a digit, so the `end` comparison is what
    // refuses "12x" or "0x10". A number too large for unsigned sets `ec`, and one that fits but
    // exceeds its field, such as an ability of 70000, fails against `kMax`. Signs and leading
    // spaces are refused as well.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || numbers[i] > kMax[i]) return fail();
  }
  SensorIdentity sensor;
  std::copy_n(id->begin(), 4, sensor.rql_id.begin());
  sensor.type = static_cast<std::uint8_t>(numbers[0]);
  sensor.ability = static_cast<std::uint16_t>(numbers[1]);
  sensor.rf_channel = static_cast<std::uint8_t>(numbers[2]);
  return sensor;
}

}  // namespace kestrane::rfsim
