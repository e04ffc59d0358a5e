// The Open Protocol codec on the session's two hot paths, each against fmt::format_to writing the same fields into
// one reused buffer in the same run (the reference):
// - a 386-byte MID 0061 tightening result encoded by encode_open_protocol_message into a kept frame buffer;
// - a 20-byte request cut by a frame reader (append, take_frames) and decoded by decode_open_protocol_request, over
//   a cycle of the requests a line controller sends most (keep-alive, result acknowledge, selection, tool data).
// Budget: each at most 2 × its reference.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "open_protocol/frame.h"
#include "open_protocol/messages.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

namespace op = kestrane::open_protocol;
using namespace std::string_literals;

// Both sides of the encode comparison take their values from here, so the codec and the fmt
// reference always write the same result. The two times must stay 19 characters long: the
// reference writes them without padding, so another length would change its frame size. The serial
// has 11 characters and is padded to 14 there.
op::TighteningResult bench_result() {
  return op::TighteningResult{.revision = 2,
                              .pset_id = 7,
                              .batch_size = 10,
                              .batch_counter = 4,
                              .qc_code = 0,
                              .torque_status = 1,
                              .angle_status = 1,
                              .detail_flags = 0x00,
                              .torque_min = 45.0,
                              .torque_max = 55.0,
                              .torque_target = 50.0,
                              .final_torque = 50.37,
                              .angle_min = 30.0,
                              .angle_max = 90.0,
                              .angle_target = 60.0,
                              .final_angle = 58.6,
                              .tightening_id = 1234567,
                              .tool_serial = "RQL00012345",
                              .result_time = "2024-03-05:14:07:09",
                              .pset_change_time = "2024-03-05:14:07:09"};
}

void BM_EncodeResult(benchmark::State& state) {
  // The message is built once before the loop, so only the encoding is timed.
  const op::OpenProtocolMessage message = op::LastTighteningResult{bench_result()};
  std::string frame;
  for (auto _ : state) {
    auto encoded = op::encode_open_protocol_message(message, frame);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(frame.data());
  }
  // Checked once after the loop to keep the check out of the timing; the frame left over is the
  // last one encoded, and every iteration encodes the same message.
  if (frame.size() != 386) state.SkipWithError("the 0061 frame is not 386 bytes");
}

// Rounds before the cast because the cast truncates: a product that lands just below 5037 for
// 50.37 would otherwise become 5036. The result is unsigned, so the value must not be negative.
std::uint64_t hundredths(double value) {
  return static_cast<std::uint64_t>(std::round(value * 100.0));
}
// An absent value becomes 0, so its field is still written at full width and the frame keeps its
// length; 58.6 becomes 59.
std::uint64_t whole(const std::optional<double>& value) {
  return value ? static_cast<std::uint64_t>(std::round(*value)) : 0;
}

// The same 0061 frame in one format_to call: the same fields, widths and derived values (rounded torques and
// angles, the statuses), without the checks.
void BM_FormatResultReference(benchmark::State& state) {
  const op::TighteningResult r = bench_result();
  fmt::memory_buffer buffer;
  for (auto _ : state) {
    // clear() drops the contents but keeps the storage, so no iteration pays for a new buffer.
    buffer.clear();
    // The two literal digits before each field are its parameter number. The header takes 4 + 4 +
    // 3 + 9 = 20 characters and the parameters 365, which gives the 385 written as the length. A
    // width only pads and never cuts, and a bare {} writes as many characters as its value has, so
    // the values for 11 to 19 must be single digits.
    fmt::format_to(std::back_inserter(buffer),
                   "{:04}{:04}{:03}         "
                   "01{:04}02{:02}03{:<25}04{:<25}05{:04}06{:03}07{:02}08{:05}09{:04}10{:04}"
                   "11{}12{}13{}14{}15{}16{}17{}18{}19{}20{:010}"
                   "21{:06}22{:06}23{:06}24{:06}25{:05}26{:05}27{:05}28{:05}"
                   "29{:05}30{:05}31{:05}32{:03}33{:03}34{:03}35{:06}36{:06}37{:06}38{:06}39{:06}40{:06}"
                   "41{:010}42{:05}43{:05}44{:<14}45{}46{}",
                   385, 61, 2, 0, 0, "QVX RF", "", 0, r.pset_id, 1, 0, r.batch_size, r.batch_counter,
                   r.qc_code == 0 ? 1 : 0, op::open_protocol_batch_status(r), r.torque_status,
                   r.angle_status == 255 ? 0 : r.angle_status, 0, 0, 0, 0, 0,
                   op::map_tightening_error_status(r.detail_flags), hundredths(r.torque_min), hundredths(r.torque_max),
                   hundredths(r.torque_target), hundredths(r.final_torque), whole(r.angle_min), whole(r.angle_max),
                   whole(r.angle_target), whole(r.final_angle), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, r.tightening_id, 0,
                   0, r.tool_serial, r.result_time, r.pset_change_time);
    // The NUL is not counted in the length field: 385 characters and this one make the 386 bytes
    // checked below.
    buffer.push_back('\0');
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer.size() != 386) state.SkipWithError("the reference frame is not 386 bytes");
}

// The requests of the cycle, each 20 characters and its NUL.
const std::array<std::string, 4> kRequests{
    "00209999001         \0"s,
    "00200062002         \0"s,
    "00200014001         \0"s,
    "00200040001         \0"s,
};

void BM_DecodeRequest(benchmark::State& state) {
  // One reader serves all iterations, so bytes left uncut by one request would show up in the
  // next.
  op::OpenProtocolFrameReader reader;
  std::size_t next = 0;
  std::uint64_t decoded = 0;
  for (auto _ : state) {
    const std::string& bytes = kRequests[next];
    next = (next + 1) % kRequests.size();
    if (!reader.append(bytes)) state.SkipWithError("append failed");
    auto frames = reader.take_frames();
    // Each append hands over exactly one whole request, so any count other than one is an error;
    // the test also guards the front() call below.
    if (!frames || frames->size() != 1) {
      state.SkipWithError("the request was not cut");
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      break;
    }
    auto request = op::decode_open_protocol_request(frames->front());
    if (!request) {
      state.SkipWithError("the request was not decoded");
      break;
    }
    benchmark::DoNotOptimize(request);
    ++decoded;
  }
  benchmark::DoNotOptimize(decoded);
}

// The same header fields of the same requests written by one format_to call into a reused buffer.
void BM_FormatRequestReference(benchmark::State& state) {
  // MID and revision in the order of kRequests, so both benchmarks go through the same cycle; {62,
  // 2} stands for "00200062002".
  constexpr std::array<std::array<unsigned, 2>, 4> kFields{{{9999, 1}, {62, 2}, {14, 1}, {40, 1}}};
  fmt::memory_buffer buffer;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [mid, revision] = kFields[next];
    next = (next + 1) % kFields.size();
    buffer.clear();
    // The six empty strings are padded to 1 + 2 + 2 + 2 + 1 + 1 = 9 blanks, which with the 11
    // digits before them make the 20 characters of a request.
    fmt::format_to(std::back_inserter(buffer), "{:04}{:04}{:03}{:1}{:2}{:2}{:2}{:1}{:1}", 20, mid, revision, "", "", "",
                   "", "", "");
    buffer.push_back('\0');
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer.size() != 21) state.SkipWithError("the reference request is not 21 bytes");
}

using kestrane::bench::min_time;
// Benchmarks run in the order registered here, so each reference follows its codec path closely.
// main looks the results up by these function names, so a renamed function must be renamed there
// too.
BENCHMARK(BM_EncodeResult)->Unit(benchmark::kNanosecond)->MinTime(min_time(1.0))->UseRealTime();
BENCHMARK(BM_FormatResultReference)->Unit(benchmark::kNanosecond)->MinTime(min_time(1.0))->UseRealTime();
BENCHMARK(BM_DecodeRequest)->Unit(benchmark::kNanosecond)->MinTime(min_time(1.0))->UseRealTime();
BENCHMARK(BM_FormatRequestReference)->Unit(benchmark::kNanosecond)->MinTime(min_time(1.0))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever is left is a mistyped
  // or unknown argument.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    const auto encode = kestrane::bench::time_pair(times, "BM_EncodeResult", "BM_FormatResultReference");
    const auto decode = kestrane::bench::time_pair(times, "BM_DecodeRequest", "BM_FormatRequestReference");
    // Without both pairs nothing is printed, not even the figures of the pair that is there, since
    // the verdict covers both.
    if (!encode || !decode) return;
    const double encode_ratio = encode->ratio();
    const double decode_ratio = decode->ratio();
    std::printf("open protocol: 0061 encode %.1f ns, fmt reference %.1f ns, ratio %.2f\n", encode->measured,
                encode->reference, encode_ratio);
    std::printf("open protocol: request decode %.1f ns, fmt reference %.1f ns, ratio %.2f\n", decode->measured,
                decode->reference, decode_ratio);
    // The unrounded ratios are compared, so a ratio of 2.004 prints as 2.00 and still misses the
    // budget.
    const bool met = encode_ratio <= 2.0 && decode_ratio <= 2.0;
    std::printf("open protocol: budget encode and decode each <= 2 x fmt::format_to: %s\n", met ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A missed budget shows only in the printed line; the exit status stays 0.
  return 0;
}
