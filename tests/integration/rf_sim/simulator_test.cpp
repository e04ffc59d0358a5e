// The simulated receiver seen from a host that opens its slave device with plain termios code. Expected frames are
// written out by hand from the frame tables (type, length, payload, end code = type XOR FF, checksum = sum of the
// bytes before it modulo 256), not produced by the simulator's own encoder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_port.h"
#include "rf-sim/simulator.h"
#include "support/wait_until.h"

namespace kestrane::rfsim {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::Clock;
using testing::cut_frames;
using testing::HostPort;

// Host frames, from the protocol's examples.
const Bytes kLink{0x07, 0x04, 0x01, 0x02, 0x03, 0x04, 0xF8, 0x0D};
// Carries the same ID, 0A 1B 2C 3D, as kDefaultToolInfo. The bytes before the last add up to
// 0x1A4, hence A4.
const Bytes kStartWork{0x04, 0x06, 0x0A, 0x1B, 0x2C, 0x3D, 0x10, 0x01, 0xFB, 0xA4};
// An empty payload makes the shortest frame, 4 bytes: 05+00+FA = FF.
const Bytes kStop{0x05, 0x00, 0xFA, 0xFF};
// An Ack travelling from host to receiver; the simulator logs it and sends nothing back.
const Bytes kHostAck{0x02, 0x02, 0x01, 0x00, 0xFD, 0x02};
// Builds a PAIR for any channel, summing modulo 256 by cutting to 8 bits at each step. For channel
// 16 the sum is 0x11E, so the last byte is 1E.
Bytes pair_frame(std::uint8_t channel) {
  Bytes frame{0x01, 0x05, 0x01, 0x02, 0x03, 0x04, channel, 0xFE};
  std::uint8_t sum = 0;
  for (const auto b : frame) sum = static_cast<std::uint8_t>(sum + b);
  frame.push_back(sum);
  return frame;
}

// Receiver answers, summed by hand.
const Bytes kLinkAck{0x02, 0x02, 0x07, 0x00, 0xFD, 0x08};
// Differs from kLinkAck in the error byte, 3 instead of 0, and so by 3 in the checksum: 08 becomes
// 0B.
const Bytes kLinkAckError3{0x02, 0x02, 0x07, 0x03, 0xFD, 0x0B};
const Bytes kStartWorkAck{0x02, 0x02, 0x04, 0x00, 0xFD, 0x05};
const Bytes kStopAck{0x02, 0x02, 0x05, 0x00, 0xFD, 0x06};
// ToolInfo of 0A 1B 2C 3D, type 22, ability 1000 (E8 03), channel 16.
const Bytes kDefaultToolInfo{0x03, 0x0E, 0x0A, 0x1B, 0x2C, 0x3D, 0x16, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x10, 0xFC, 0xAC};
// ToolInfo of 11 22 33 44, type 1, ability 300 (2C 01), channel 20.
const Bytes kSecondToolInfo{0x03, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x14, 0xFC, 0xF9};

const milliseconds kAnswerWait = kestrane::testing::kEventDeadline;  // a passing test never waits it out
const milliseconds kQuiet{250};                                      // how long "nothing more comes" is watched

// A new private folder below the system's temporary folder, for one test.
std::filesystem::path simulator_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rf-sim-test-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Members are destroyed in reverse order, so the host closes its slave descriptor before the
// simulator goes away.
struct Started {
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<HostPort> host;
};

// Starts a simulator and opens its slave. When the start fails both pointers are null, so callers
// test `sim && host->is_open()` in that order to keep from dereferencing a null host.
Started start(Options options = {}) {
  auto sim = Simulator::start(std::move(options));
  EXPECT_TRUE(sim.has_value()) << (sim ? "" : sim.error());
  if (!sim) return {};
  auto host = std::make_unique<HostPort>((*sim)->slave_path());
  EXPECT_TRUE(host->is_open()) << std::strerror(host->open_error());
  return {std::move(*sim), std::move(host)};
}

TEST(RfSimulator, LinkIsAnsweredByAckWithTheScriptedErrorAndOptionalToolInfo) {
  struct Case {
    const char* name;
    std::vector<Command> script;
    Bytes expected;
  };
  // The last case scripts an error for type 04, StartWork, which must leave the Ack of a LINK,
  // type 07, untouched.
  const std::vector<Case> cases{
      {"plain", {}, kLinkAck},
      {"error byte", {cmd::AckError{0x07, 3}}, kLinkAckError3},
      {"with ToolInfo", {cmd::LinkToolInfo{true}}, concat({kLinkAck, kDefaultToolInfo})},
      {"error of another command only", {cmd::AckError{0x04, 9}}, kLinkAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.script = c.script;
    auto [sim, host] = start(options);
    ASSERT_TRUE(sim && host->is_open());
    ASSERT_EQ(host->write(kLink), 0);
    // read_at_least may return more than asked, since one read takes whatever is there. Surplus
    // bytes that came along fail the comparison; later ones are caught by the 50 ms watch that
    // follows.
    EXPECT_EQ(host->read_at_least(c.expected.size(), kAnswerWait), c.expected);
    EXPECT_TRUE(host->read_for(milliseconds(50)).empty());
    const auto log = sim->host_frames();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].kind, HostFrameKind::Link);
    EXPECT_EQ(log[0].bytes, kLink);
  }
}

TEST(RfSimulator, PairIsAnsweredByTheSensorOnTheAskedChannelOrTheScriptedIdentity) {
  Options options;
  // The channel, the last field, selects who answers a PAIR: 16 gets the first tool, 20 the
  // second. The two identities are those spelled out in kDefaultToolInfo and kSecondToolInfo.
  options.sensors = {SensorIdentity{{0x0A, 0x1B, 0x2C, 0x3D}, 22, 1000, 16},
                     SensorIdentity{{0x11, 0x22, 0x33, 0x44}, 1, 300, 20}};
  auto [sim, host] = start(options);
  ASSERT_TRUE(sim && host->is_open());

  ASSERT_EQ(host->write(pair_frame(16)), 0);
  EXPECT_EQ(host->read_at_least(kDefaultToolInfo.size(), kAnswerWait), kDefaultToolInfo);
  ASSERT_EQ(host->write(pair_frame(20)), 0);
  EXPECT_EQ(host->read_at_least(kSecondToolInfo.size(), kAnswerWait), kSecondToolInfo);
  // No tool on channel 30: nothing answers.
  ASSERT_EQ(host->write(pair_frame(30)), 0);
  // Silence can only be shown by waiting, so each check of this kind costs the full kQuiet.
  EXPECT_TRUE(host->read_for(kQuiet).empty());

  // A scripted identity answers whatever channel is asked (here: the second tool's ToolInfo for channel 16).
  ASSERT_TRUE(sim->apply(
      nlohmann::json{{"cmd", "pair_reply"}, {"rql_id", "11223344"}, {"type", 1}, {"ability", 300}, {"channel", 20}}));
  ASSERT_EQ(host->write(pair_frame(16)), 0);
  EXPECT_EQ(host->read_at_least(kSecondToolInfo.size(), kAnswerWait), kSecondToolInfo);

  // After the second tool was paired, LINK's ToolInfo is that tool's.
  ASSERT_TRUE(sim->apply(cmd::PairReply{}));
  // With default options and no PAIR before it, this switch makes LINK answer with the default
  // tool, as the test above shows. The second tool's frame below therefore comes from the pairing.
  ASSERT_TRUE(sim->apply(cmd::LinkToolInfo{true}));
  ASSERT_EQ(host->write(pair_frame(20)), 0);
  // The PAIR's answer has to be read off first, so that the next read begins at the LINK's Ack.
  EXPECT_EQ(host->read_at_least(kSecondToolInfo.size(), kAnswerWait), kSecondToolInfo);
  ASSERT_EQ(host->write(kLink), 0);
  EXPECT_EQ(host->read_at_least(6 + kSecondToolInfo.size(), kAnswerWait), concat({kLinkAck, kSecondToolInfo}));
}

// Checks one TorqueSample's layout against constant profiles: torque 0x123456, angle -10.0 degrees, battery 77.
void expect_sample(const Bytes& frame, std::uint16_t number) {
  // The size check guards the indexing below: 18 payload bytes plus type, length, end code and
  // checksum make 22. A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_EQ(frame.size(), 22U);
  EXPECT_EQ(frame[0], 0x06);
  EXPECT_EQ(frame[1], 18);
  // Values go out low byte first, so 0x123456 is 56 34 12. The three torque channels start at
  // bytes 2, 5 and 8.
  const Bytes torque24{0x56, 0x34, 0x12};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(Bytes(frame.begin() + 2 + 3 * channel, frame.begin() + 5 + 3 * channel), torque24) << channel;
  }
  // As 16 bits, -100 is 0xFF9C; inverting bit 15 gives 0x7F9C, and the low byte 9C comes first.
  EXPECT_EQ(frame[11], 0x9C);  // -100 tenths: raw 0x7F9C (bit 15 inverted)
  EXPECT_EQ(frame[12], 0x7F);
  EXPECT_EQ(frame[13], 77);
  EXPECT_EQ(frame[14], 0xFF);  // instant torque: 0x123456 held at 16 bits
  EXPECT_EQ(frame[15], 0xFF);
  EXPECT_EQ(frame[16], 0);  // angular velocity of a constant angle
  EXPECT_EQ(frame[17], 0);
  EXPECT_EQ(frame[18] | (frame[19] << 8), number);  // the sample's number in its run
  EXPECT_EQ(frame[20], 0xF9);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 21; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  EXPECT_EQ(frame[21], sum);
}

// These constants are the ones expect_sample has written into its checks, so the two must change
// together. Only the rate is left to the test.
Options constant_profiles(double rate) {
  Options options;
  options.samples_per_second = rate;
  options.torque = Profile{Profile::Shape::Constant, 0x123456, 0, 1};
  options.angle = Profile{Profile::Shape::Constant, -100, 0, 1};
  options.battery = Profile{Profile::Shape::Constant, 77, 0, 1};
  return options;
}

TEST(RfSimulator, StartWorkGetsAckThenSamplesAtTheSetRateUntilStop) {
  constexpr double kRate = 200;
  constexpr std::size_t kSamples = 40;
  auto [sim, host] = start(constant_profiles(kRate));
  ASSERT_TRUE(sim && host->is_open());

  // The clock starts before the write, so the measured time is never shorter than the sampling
  // itself and the upper bound on the frame count below holds.
  const auto sent = Clock::now();
  ASSERT_EQ(host->write(kStartWork), 0);
  // The Ack's 6 bytes and 40 samples of 22 make 886; more may come with the last read.
  const Bytes stream = host->read_at_least(kStartWorkAck.size() + kSamples * 22, kAnswerWait);
  const double elapsed = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_GE(stream.size(), kStartWorkAck.size());
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), kStartWorkAck);
  const auto frames = cut_frames(Bytes(stream.begin() + 6, stream.end()));
  // The samples keep coming, and never faster than the set rate: more than the elapsed time allows means the pace
  // is not kept (a slower machine only brings them later).
  EXPECT_GE(frames.size(), kSamples);
  // After 0.2 s, for instance, at most 0.2 * 200 + 2 = 42 frames are accepted; the 2 gives the
  // pacing a little room.
  EXPECT_LE(static_cast<double>(frames.size()), elapsed * kRate + 2);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Comparing each frame's number with its index proves that the run starts at 0 and that no
    // sample is lost, repeated or out of order.
    expect_sample(frames[i], static_cast<std::uint16_t>(i));
  }

  ASSERT_EQ(host->write(kStop), 0);
  // Samples already on their way may come before the Ack; after it, nothing.
  Bytes tail = host->read_at_least(1, kAnswerWait);
  // Reads on in slices of 20 ms and cuts the whole tail anew each time, because a frame may be
  // split between two reads. The test for the Ack comes before the read, so reading ends as soon
  // as the Ack is the last frame.
  const bool stop_acknowledged = kestrane::testing::wait_until([&] {
    const auto cut = cut_frames(tail);
    if (!cut.empty() && cut.back() == kStopAck) return true;
    const auto more = host->read_for(milliseconds(20));
    tail.insert(tail.end(), more.begin(), more.end());
    return false;
  });
  EXPECT_TRUE(stop_acknowledged);
  const auto tail_frames = cut_frames(tail);
  ASSERT_FALSE(tail_frames.empty());
  EXPECT_EQ(tail_frames.back(), kStopAck);
  // At 200 samples a second, the 250 ms of kQuiet would bring about 50 frames if sampling had gone
  // on.
  EXPECT_TRUE(host->read_for(kQuiet).empty());
  EXPECT_FALSE(sim->sampling());

  const auto log = sim->host_frames();
  // The log holds what the host sent, so the samples and the Acks don't count: StartWork and Stop
  // are all there is.
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].kind, HostFrameKind::StartWork);
  EXPECT_EQ(log[1].kind, HostFrameKind::Stop);
  EXPECT_LE(log[0].time, log[1].time);
}

TEST(RfSimulator, IgnoredStartWorksGetNoAnswerAndStartNothing) {
  Options options = constant_profiles(100);
  // The script is in force before the host's first byte, so the first two StartWorks are swallowed
  // and the third is treated normally.
  options.script = {cmd::IgnoreStartWork{2}};
  auto [sim, host] = start(options);
  ASSERT_TRUE(sim && host->is_open());

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(host->write(kStartWork), 0);
    // Had an ignored StartWork begun a run, about 25 samples would arrive in these 250 ms at 100 a
    // second.
    EXPECT_TRUE(host->read_for(kQuiet).empty());
  }
  ASSERT_EQ(host->write(kStartWork), 0);
  // Samples keep coming after the first, so the answer may be longer than 28 bytes and is compared
  // slice by slice.
  const Bytes answer = host->read_at_least(6 + 22, kAnswerWait);
  ASSERT_GE(answer.size(), 28U);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), kStartWorkAck);
  // Number 0 shows that the ignored StartWorks did not advance the count.
  expect_sample(Bytes(answer.begin() + 6, answer.begin() + 28), 0);
  // Ignoring concerns the answer only: all three StartWorks are in the log.
  EXPECT_TRUE(sim->wait_for_host_frames(3, kAnswerWait));
}

TEST(RfSimulator, StartWorkWithAnAckErrorStartsNoSamples) {
  Options options = constant_profiles(100);
  options.script = {cmd::AckError{0x04, 0x11}};
  auto [sim, host] = start(options);
  ASSERT_TRUE(sim && host->is_open());
  ASSERT_EQ(host->write(kStartWork), 0);
  // The error 0x11 raises the plain Ack's checksum from 05 to 16. It also means the work was
  // refused, so no sample may follow.
  EXPECT_EQ(host->read_at_least(6, kAnswerWait), (Bytes{0x02, 0x02, 0x04, 0x11, 0xFD, 0x16}));
  EXPECT_TRUE(host->read_for(kQuiet).empty());
}

TEST(RfSimulator, HostGarbageIsLoggedAndSplitHostFramesAreReassembled) {
  auto [sim, host] = start();
  ASSERT_TRUE(sim && host->is_open());

  // Bytes that start no frame, a LINK with a wrong checksum, then a LINK written in three pieces.
  Bytes bad_link = kLink;
  // The right checksum is 0D. Only the last byte is wrong, so the frame can't be rejected before
  // it is complete.
  bad_link.back() = 0x0E;
  // The rejected LINK holds 04, 01 and 02, which begin other host frames in these tests. None of
  // them may be taken for the start of a frame: all 11 bytes must end up as garbage.
  ASSERT_EQ(host->write(concat({Bytes{0xFF, 0x00, 0x13}, bad_link})), 0);
  for (const Bytes& piece : {Bytes{0x07}, Bytes{0x04, 0x01, 0x02}, Bytes{0x03, 0x04, 0xF8, 0x0D}}) {
    ASSERT_EQ(host->write(piece), 0);
    // Paces the pieces, so that the simulator likely reads them one by one (it must reassemble them either way).
    std::this_thread::sleep_for(milliseconds(30));
  }
  ASSERT_EQ(host->write(kHostAck), 0);
  // Only the good LINK is answered.
  EXPECT_EQ(host->read_at_least(6, kAnswerWait), kLinkAck);
  // The host's Ack, the last thing written, must not be answered either.
  EXPECT_TRUE(host->read_for(milliseconds(100)).empty());

  ASSERT_TRUE(sim->wait_for_host_frames(3, kAnswerWait));
  const auto log = sim->host_frames();
  ASSERT_GE(log.size(), 3U);
  std::vector<HostFrameKind> kinds;
  Bytes garbage;
  // Garbage may be logged in one record or in several, so its bytes are joined before comparing,
  // while the real frames are compared by kind and order.
  for (const auto& record : log) {
    if (record.kind == HostFrameKind::Garbage) {
      garbage.insert(garbage.end(), record.bytes.begin(), record.bytes.end());
    } else {
      kinds.push_back(record.kind);
    }
  }
  EXPECT_EQ(garbage, concat({Bytes{0xFF, 0x00, 0x13}, bad_link}));
  EXPECT_EQ(kinds, (std::vector{HostFrameKind::Link, HostFrameKind::Ack}));
  EXPECT_EQ(log.back().bytes, kHostAck);
}

TEST(RfSimulator, ScriptedFramesComeOutByteForByte) {
  auto [sim, host] = start();
  ASSERT_TRUE(sim && host->is_open());
  struct Case {
    const char* name;
    nlohmann::json command;
    Bytes expected;
  };
  // The two Signals differ only in the end code, F3 against F6, which moves the checksum by 3 from
  // 55 to 58. Raw bytes go out exactly as given, with no end code or checksum added. ToolError's
  // length 0x15 is 21: the status, the 2 bytes of `rest` and 18 zeros of padding.
  const std::vector<Case> cases{
      {"Signal, regular end code", {{"cmd", "signal"}, {"percent", 85}}, {0x0C, 0x01, 0x55, 0xF3, 0x55}},
      {"Signal, second end code",
       {{"cmd", "signal"}, {"percent", 85}, {"end_code", 0xF6}},
       {0x0C, 0x01, 0x55, 0xF6, 0x58}},
      {"DongleInfo", {{"cmd", "dongle_info"}, {"firmware", "01:02:03:04"}}, {0x0E, 0x04, 1, 2, 3, 4, 0xF1, 0x0D}},
      {"unsolicited Ack", {{"cmd", "ack"}, {"frame", "STOP"}, {"error", 2}}, {0x02, 0x02, 0x05, 0x02, 0xFD, 0x08}},
      {"raw bytes", {{"cmd", "raw"}, {"hex", "05 02 01 02"}}, {0x05, 0x02, 0x01, 0x02}},
      {"ToolError",
       {{"cmd", "tool_error"}, {"status", 0x41}, {"rest", "AA BB"}},
       // 09 15, status 41, AA BB, 18 zeros, end code F6; sum 09+15+41+AA+BB+F6 = 0x2BA.
       concat({Bytes{0x09, 0x15, 0x41, 0xAA, 0xBB}, Bytes(18, 0), Bytes{0xF6, 0xBA}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim->apply(c.command));
    // Each frame is read off before the next command is applied, so a surplus byte shows up in the
    // following case, or after the last one in the final watch.
    EXPECT_EQ(host->read_at_least(c.expected.size(), kAnswerWait), c.expected);
  }
  EXPECT_TRUE(host->read_for(milliseconds(50)).empty());
}

TEST(RfSimulator, ScriptedSamplesComeOutInOrderAsOneWrite) {
  auto [sim, host] = start();
  ASSERT_TRUE(sim && host->is_open());
  // Fields may be left out: the expected frames below have battery 100 and pulse 0 where the
  // command names none. One torque value fills all three channels and the instant torque.
  ASSERT_TRUE(sim->apply(nlohmann::json{{"cmd", "samples"},
                                        {"list",
                                         {{{"torque", 1234}, {"angle", 150}, {"pulse", 7}, {"battery", 77}},
                                          {{"torque", 70000}, {"angle", -30000}},
                                          {{"torque", 0}, {"angle", -29980}, {"pulse", 9}}}}}));
  // The speed is the change of angle since the previous sample times the rate. The first sample is
  // measured from angle 0: 15.0 degrees * 100 = 1500.
  SampleFields first{.hydraulic_raw = 1234,
                     .impact_raw = 1234,
                     .static_raw = 1234,
                     .angle_tenths = 150,
                     .battery = 77,
                     .instant_raw = 1234,
                     .angular_velocity = 1500,  // 15 degrees in one sample at 100 samples/s
                     .pulse = 7};
  // From 15.0 to -3000.0 degrees is 3015 degrees, which times 100 is 301500, far beyond 65535. The
  // size of the change counts, not its sign.
  SampleFields second{.hydraulic_raw = 70000,
                      .impact_raw = 70000,
                      .static_raw = 70000,
                      .angle_tenths = -30000,
                      .battery = 100,
                      .instant_raw = 0xFFFF,       // held at 16 bits
                      .angular_velocity = 0xFFFF,  // 3015 degrees in one sample, held at 16 bits
                      .pulse = 0};
  // From -3000.0 to -2998.0 degrees is 2 degrees in one sample, so the speed is 200. The torque
  // fields rely on their defaults, matching the commanded 0.
  SampleFields third{.angle_tenths = -29980, .battery = 100, .angular_velocity = 200, .pulse = 9};
  // These frames come from the simulator's own encoder, so the comparison checks how a command's
  // values turn into fields; the two literal bytes checked at the end tie the angle's encoding to
  // hand-computed values.
  const std::vector<Bytes> expected{torque_sample_frame(first), torque_sample_frame(second),
                                    torque_sample_frame(third)};
  const Bytes got = host->read_at_least(3 * 22, kAnswerWait);
  ASSERT_EQ(got.size(), 3U * 22U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Bytes(got.begin() + static_cast<std::ptrdiff_t>(22 * i),
                    got.begin() + static_cast<std::ptrdiff_t>(22 * (i + 1))),
              expected[i])
        << "sample " << i;
  }
  EXPECT_EQ(got[11], 0x96);  // 150 tenths: raw 0x8096 (bit 15 inverted)
  EXPECT_EQ(got[12], 0x80);
  EXPECT_TRUE(host->read_for(milliseconds(50)).empty());
}

TEST(RfSimulator, DelayedAndSplitAnswersTakeAtLeastTheirPauses) {
  auto [sim, host] = start();
  ASSERT_TRUE(sim && host->is_open());

  // The delay is bound to LINK by name. The check below asks for 195 ms rather than 200, leaving 5
  // ms for differences in timing.
  ASSERT_TRUE(sim->apply(nlohmann::json{{"cmd", "delay"}, {"frame", "LINK"}, {"ms", 200}}));
  auto sent = Clock::now();
  ASSERT_EQ(host->write(kLink), 0);
  EXPECT_EQ(host->read_at_least(6, kAnswerWait), kLinkAck);
  EXPECT_GE(Clock::now() - sent, milliseconds(195));

  // Two pieces of 3 bytes 150 ms apart: the first piece alone, then the rest no sooner than the pause.
  ASSERT_TRUE(sim->apply(cmd::Delay{std::nullopt, milliseconds(0)}));
  // The 200 ms delay has to be cleared before this, or it alone would satisfy the 145 ms checks
  // below. Pieces of 3 bytes cut the 6-byte Ack in two, with one pause between them.
  ASSERT_TRUE(sim->apply(cmd::Split{3, milliseconds(150)}));
  sent = Clock::now();
  ASSERT_EQ(host->write(kLink), 0);
  const Bytes first = host->read_at_least(1, kAnswerWait);
  // The first piece alone, unless this read came only after the pause (a loaded machine): then the rest may be
  // there too, but no sooner than the pause.
  if (first.size() > 3U) {
    EXPECT_GE(Clock::now() - sent, milliseconds(145));
  }
  Bytes all = first;
  // If the first read already brought all 6 bytes, the count is 0 and this returns at once with
  // nothing.
  const Bytes rest = host->read_at_least(6 - first.size(), kAnswerWait);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, kLinkAck);
  EXPECT_GE(Clock::now() - sent, milliseconds(145));
}

TEST(RfSimulator, SilenceAnswersNothingButLogs) {
  auto [sim, host] = start();
  ASSERT_TRUE(sim && host->is_open());
  ASSERT_TRUE(sim->apply(nlohmann::json{{"cmd", "silence"}}));
  // Three frames in a single write, each of which would normally be answered; they must still be
  // told apart and logged one by one.
  ASSERT_EQ(host->write(concat({kLink, kStartWork, pair_frame(16)})), 0);
  EXPECT_TRUE(host->read_for(kQuiet).empty());
  EXPECT_TRUE(sim->wait_for_host_frames(3, kAnswerWait));
  // Without "on" the command above switched silence on; false ends it. The single Ack read
  // afterwards shows that answers held back during silence are not sent late.
  ASSERT_TRUE(sim->apply(nlohmann::json{{"cmd", "silence"}, {"on", false}}));
  ASSERT_EQ(host->write(kLink), 0);
  EXPECT_EQ(host->read_at_least(6, kAnswerWait), kLinkAck);
}

TEST(RfSimulator, SaturatingModeOutrunsTheSetRate) {
  Options options = constant_profiles(10);
  // Sampling is started by the script rather than by a StartWork, so no Ack precedes the samples
  // and the stream can be cut from its first byte.
  options.script = {cmd::Saturate{true}, cmd::Sampling{true}};
  auto [sim, host] = start(options);
  ASSERT_TRUE(sim && host->is_open());
  const auto started = Clock::now();
  const Bytes stream = host->read_at_least(100 * 22, kAnswerWait);
  const auto frames = cut_frames(stream);
  // At the set rate of 10 a second, 100 samples would take 10 s.
  EXPECT_GE(frames.size(), 100U);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  // Every 97th frame is checked, so at least 0 and 97. A matching number at 97 also means that
  // none was lost on the way there.
  for (std::size_t i = 0; i < frames.size(); i += 97) expect_sample(frames[i], static_cast<std::uint16_t>(i));
  // The simulator counts a batch once it is written whole: the count catches up with what the host has read.
  EXPECT_TRUE(kestrane::testing::wait_until([&] { return sim->stats().samples_sent >= frames.size(); }))
      << sim->stats().samples_sent << " counted, " << frames.size() << " read";
}

TEST(RfSimulator, UnplugHangsTheHostUpAndReplugRepointsTheLink) {
  const auto dir = simulator_folder();
  const auto link = dir / "ttyRF0";
  Options options;
  options.link_path = link;
  auto sim = Simulator::start(options);
  ASSERT_TRUE(sim) << sim.error();
  const std::string first_slave = (*sim)->slave_path();
  EXPECT_EQ(std::filesystem::read_symlink(link), first_slave);

  HostPort host(link.string());
  ASSERT_TRUE(host.is_open());
  ASSERT_EQ(host.write(kLink), 0);
  EXPECT_EQ(host.read_at_least(6, kAnswerWait), kLinkAck);

  ASSERT_TRUE((*sim)->unplug());
  // poll reports POLLHUP whether or not it is asked for, so requesting POLLIN is enough to wake on
  // the unplugging.
  pollfd p{host.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(milliseconds(kAnswerWait).count())), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  std::uint8_t byte = 0;
  const ssize_t n = ::read(host.fd(), &byte, 1);
  // A hung-up terminal may show as end of file or as EIO, and either is accepted; a write has to
  // fail with EIO.
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n;
  EXPECT_EQ(host.write(kLink), EIO);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // While unplugged there is no slave, so the path is empty and the link is gone. A command that
  // sends something is refused with a reason rather than queued.
  EXPECT_EQ((*sim)->slave_path(), "");
  const auto unsent = (*sim)->apply(cmd::SendSignal{50, 0xF3});
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error(), "the receiver is unplugged: nothing is sent");

  ASSERT_TRUE((*sim)->replug());
  const std::string second_slave = (*sim)->slave_path();
  EXPECT_NE(second_slave, first_slave);  // the old slave is still held open by the host above
  EXPECT_EQ(std::filesystem::read_symlink(link), second_slave);
  // The old descriptor stays hung up for good, so the host must open the device again. The link's
  // unchanged name leads it to the new slave.
  HostPort again(link.string());
  ASSERT_TRUE(again.is_open());
  ASSERT_EQ(again.write(kLink), 0);
  EXPECT_EQ(again.read_at_least(6, kAnswerWait), kLinkAck);

  // The arrow reaches the unique_ptr inside the result, so this destroys the Simulator, which has
  // to remove its link while both hosts are still open.
  sim->reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  std::filesystem::remove_all(dir);
}

TEST(RfSimulator, StartRefusesToReplaceAFileThatIsNoLink) {
  const auto dir = simulator_folder();
  const auto path = dir / "ttyRF0";
  { std::ofstream(path) << "keep"; }
  // The stream above lives in a block of its own, so the file is written and closed before the
  // simulator looks at the path.
  Options options;
  options.link_path = path;
  auto sim = Simulator::start(options);
  // Only a symbolic link may be replaced at the link path; for anything else the start fails and
  // the file stays where it is.
  ASSERT_FALSE(sim);
  EXPECT_NE(sim.error().find("is not a symbolic link"), std::string::npos) << sim.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove_all(dir);
}

TEST(RfSimulator, BadCommandsAreRefusedWithTheirReason) {
  // No host is needed, since each command in the table has to be refused before anything is sent.
  auto sim = Simulator::start({});
  ASSERT_TRUE(sim);
  struct Case {
    nlohmann::json command;
    const char* text;
  };
  // Some values lie just past a limit: 256 is one more than a byte holds, and 16777216 is 2^24,
  // one more than the three torque bytes hold. Unknown fields are refused both in a command and
  // inside a sample.
  const std::vector<Case> cases{
      {nlohmann::json::array(), "a command must be a JSON object"},
      {{{"frame", "LINK"}}, "needs \"cmd\""},
      {{{"cmd", "explode"}}, "unknown command \"explode\""},
      {{{"cmd", "silence"}, {"loud", true}}, "silence: unknown field \"loud\""},
      {{{"cmd", "ack_error"}, {"frame", "LINK"}, {"error", 256}}, "ack_error: \"error\" must be from 0 to 255"},
      {{{"cmd", "ack_error"}, {"frame", "FETCH"}, {"error", 1}}, "ack_error: \"frame\" must be PAIR"},
      {{{"cmd", "dongle_info"}, {"firmware", "0102"}}, "dongle_info: \"firmware\" must hold 4 bytes"},
      {{{"cmd", "raw"}, {"hex", "0G"}}, "not hexadecimal bytes"},
      {{{"cmd", "rate"}, {"samples_per_s", 0}}, "rate: \"samples_per_s\" must be above 0"},
      {{{"cmd", "samples"}, {"list", nlohmann::json::array()}}, "samples: \"list\" must be a non-empty list"},
      {{{"cmd", "samples"}, {"list", {1, 2}}}, "samples: \"list\" must hold sample objects"},
      {{{"cmd", "samples"}, {"list", {{{"torque", 16777216}}}}}, "samples: \"torque\" must be from 0 to 16777215"},
      {{{"cmd", "samples"}, {"list", {{{"torque", 1}, {"speed", 2}}}}}, "samples: unknown field \"speed\""},
      {{{"cmd", "profile"}, {"channel", "torque"}, {"shape", "square"}, {"base", 1}}, "\"shape\" must be constant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.dump());
    const auto result = (*sim)->apply(c.command);
    ASSERT_FALSE(result);
    // Only a part of the message is looked for, so each text must be distinctive enough to tell
    // its reason from the others.
    EXPECT_NE(result.error().find(c.text), std::string::npos) << result.error();
  }
  (*sim)->stop();
  // This command is valid in itself, so the refusal comes from the simulator having been stopped.
  EXPECT_FALSE((*sim)->apply(cmd::Silence{true}));
}

}  // namespace
}  // namespace kestrane::rfsim
