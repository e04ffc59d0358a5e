// rf-sim: a simulated RF receiver on a pseudo-terminal. Prints the slave device's path as its first line on
// standard output, logs every host frame on standard error (or --log FILE), and reads script commands as JSON
// lines on standard input, answering each with "ok" or "error: <text>". Runs until SIGINT or SIGTERM, or the
// command {"cmd":"quit"}; the end of standard input only ends the commands. See README.md.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "rf-sim/simulator.h"

namespace {

using kestrane::rfsim::Command;
using nlohmann::json;

// --help prints this text as it stands. Nothing ties it to the branches in read_arguments, so a
// new or changed option has to be entered in both places.
constexpr std::string_view kUsage =
    R"(usage: rf-sim [options]
  --link PATH                 keep a symbolic link at PATH pointing at the current slave
  --sensor ID:TYPE:ABILITY:CH a sensor (ID as 8 hex digits); repeat for more; replaces the default
                              0A1B2C3D:22:1000:16
  --rate N                    TorqueSamples per second after START_WORK (default 100)
  --torque SHAPE:BASE[:AMPLITUDE[:PERIOD_S]]   raw torque profile (constant, ramp, sawtooth, sine)
  --angle  SHAPE:BASE[:AMPLITUDE[:PERIOD_S]]   angle profile, tenths of a degree
  --battery SHAPE:BASE[:AMPLITUDE[:PERIOD_S]]  battery profile, percent
  --silent                    answer no host frame
  --link-tool-info            answer LINK with a ToolInfo after the Ack
  --ack-error FRAME=ERROR     error byte of the Ack to LINK, START_WORK or STOP
  --delay [FRAME=]MS          hold answers (to FRAME, or to all) back for MS milliseconds
  --ignore-start-work N       give no answer to the next N START_WORK frames
  --split PIECE[:PAUSE_MS]    write answers in pieces of PIECE bytes
  --saturate                  write samples as fast as the pty takes them
  --command JSON              any script command, as on standard input
  --log FILE                  host frame log (default: standard error)
)";

// The whole text must be one number: "12x" fails because parsing stops before the end, and so do a
// leading space, a leading plus sign and a value beyond 64 bits. `what` opens the error text, so
// the user sees which option or field was wrong.
std::expected<std::int64_t, std::string> to_integer(std::string_view text, std::string_view what) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + ": not an integer: \"" + std::string(text) + "\"");
  }
  return value;
}

// The same whole-text rule as to_integer. from_chars ignores the locale, so the decimal sign is a
// point everywhere: "2.5" and "1e3" pass, "2,5" does not.
std::expected<double, std::string> to_double(std::string_view text, std::string_view what) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + ": not a number: \"" + std::string(text) + "\"");
  }
  return value;
}

// Returns one part more than there are separators, so there is at least one, and callers may use
// parts[0] and back() unchecked. Empty parts are kept: "a::b" gives "a", "" and "b". The parts are
// views into `text`, which must outlive them.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A host frame given on the command line: a name or a type number.
json frame_value(std::string_view text) {
  // "3" becomes the number 3 and "LINK" stays text. A negative number stays text too; whether the
  // result names a real frame is left to parse_command.
  if (auto number = to_integer(text, "frame"); number && *number >= 0) return *number;
  return std::string(text);
}

// Builds the JSON command for one profile option: "sine:500:200:2" for torque becomes shape
// "sine", base 500, amplitude 200 and period_s 2. The shape's name is not checked here but passes
// through to parse_command.
std::expected<json, std::string> profile_command(std::string_view channel, std::string_view text) {
  const auto parts = split_at(text, ':');
  // SHAPE and BASE are required, and the upper limit of four parts keeps the index into `keys`
  // below in range.
  if (parts.size() < 2 || parts.size() > 4) {
    return std::unexpected("--" + std::string(channel) + " must be SHAPE:BASE[:AMPLITUDE[:PERIOD_S]]");
  }
  json command{{"cmd", "profile"}, {"channel", channel}, {"shape", parts[0]}};
  const char* keys[] = {"base", "amplitude", "period_s"};
  // parts[0] is the shape, so part i belongs to keys[i - 1]. A part left off the end leaves its
  // key out of the command instead of setting it to zero.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto value = to_double(parts[i], keys[i - 1]);
    if (!value) return std::unexpected(value.error());
    command[keys[i - 1]] = *value;
  }
  return command;
}

struct ProgramOptions {
  kestrane::rfsim::Options sim;
  // Empty means that host frames are logged on standard error.
  std::string log_path;
  bool help = false;
};

// Turns the command line into simulator options and script commands; the script options are spelt as their JSON
// commands and read by the same reader as standard input.
std::expected<ProgramOptions, std::string> read_arguments(int argc, char** argv) {
  ProgramOptions out;
  // The default sensors stay until the first --sensor removes them; later ones must only add to
  // the list.
  bool sensors_given = false;
  // The commands are collected as JSON and converted after the loop, in the order of the command
  // line, so a fault in an option's own syntax is reported before one found by parse_command.
  std::vector<json> script;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` on to the value, so the loop does not read it again as an option; call it at most
    // once for each option. The next argument is taken whatever it looks like, even if it starts
    // with "--".
    const auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
      return std::string_view(argv[++i]);
    };
    // Runs `use` on the option's value, or passes on the error when the value is missing, so the
    // branches below handle only their own syntax.
    const auto with_value = [&](auto&& use) -> std::expected<void, std::string> {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      return use(*text);
    };
    // A new expected<void> means success, so options without a value need not set it.
    std::expected<void, std::string> done;
    // Help ends the reading at once: later arguments are not looked at, and the commands collected
    // so far are not checked.
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      return out;
    } else if (arg == "--link") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        out.sim.link_path = std::filesystem::path(v);
        return {};
      });
    } else if (arg == "--log") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        out.log_path = v;
        return {};
      });
    } else if (arg == "--sensor") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        auto sensor = kestrane::rfsim::parse_sensor_text(v);
        if (!sensor) return std::unexpected(sensor.error());
        // Reached only after the text has parsed. With two --sensor options the first clears the
        // defaults and the second finds the flag set, so both given sensors remain.
        if (!sensors_given) out.sim.sensors.clear();
        sensors_given = true;
        out.sim.sensors.push_back(*sensor);
        return {};
      });
    } else if (arg == "--rate") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        auto rate = to_double(v, "--rate");
        if (!rate) return std::unexpected(rate.error());
        script.push_back({{"cmd", "rate"}, {"samples_per_s", *rate}});
        return {};
      });
    } else if (arg == "--torque" || arg == "--angle" || arg == "--battery") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        // Dropping the two dashes turns the option into the channel name: "--torque" gives
        // "torque".
        auto command = profile_command(arg.substr(2), v);
        if (!command) return std::unexpected(command.error());
        script.push_back(*command);
        return {};
      });
    } else if (arg == "--silent") {
      script.push_back({{"cmd", "silence"}, {"on", true}});
    } else if (arg == "--link-tool-info") {
      script.push_back({{"cmd", "link_tool_info"}, {"on", true}});
    } else if (arg == "--saturate") {
      script.push_back({{"cmd", "saturate"}, {"on", true}});
    } else if (arg == "--ack-error") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        const auto parts = split_at(v, '=');
        if (parts.size() != 2) return std::unexpected(std::string("--ack-error must be FRAME=ERROR"));
        auto error = to_integer(parts[1], "--ack-error");
        if (!error) return std::unexpected(error.error());
        script.push_back({{"cmd", "ack_error"}, {"frame", frame_value(parts[0])}, {"error", *error}});
        return {};
      });
    } else if (arg == "--delay") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        const auto parts = split_at(v, '=');
        if (parts.size() > 2) return std::unexpected(std::string("--delay must be [FRAME=]MS"));
        // The delay is the last part in both forms, "50" and "START_WORK=50". Without a frame the
        // key is left out, and the delay then holds for all answers.
        auto ms = to_integer(parts.back(), "--delay");
        if (!ms) return std::unexpected(ms.error());
        json command{{"cmd", "delay"}, {"ms", *ms}};
        if (parts.size() == 2) command["frame"] = frame_value(parts[0]);
        script.push_back(command);
        return {};
      });
    } else if (arg == "--ignore-start-work") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        auto count = to_integer(v, "--ignore-start-work");
        if (!count) return std::unexpected(count.error());
        script.push_back({{"cmd", "ignore_start_work"}, {"count", *count}});
        return {};
      });
    } else if (arg == "--split") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        const auto parts = split_at(v, ':');
        if (parts.size() > 2) return std::unexpected(std::string("--split must be PIECE[:PAUSE_MS]"));
        auto piece = to_integer(parts[0], "--split");
        if (!piece) return std::unexpected(piece.error());
        json command{{"cmd", "split"}, {"piece_bytes", *piece}};
        // Without a pause the key is left out, so that the reader of the command can tell "not
        // given" from 0.
        if (parts.size() == 2) {
          auto pause = to_integer(parts[1], "--split");
          if (!pause) return std::unexpected(pause.error());
          command["pause_ms"] = *pause;
        }
        script.push_back(command);
        return {};
      });
    } else if (arg == "--command") {
      done = with_value([&](std::string_view v) -> std::expected<void, std::string> {
        // The last argument turns exceptions off: bad text gives a discarded value, which is
        // tested next, and the error can quote the text.
        json command = json::parse(v, nullptr, false);
        if (command.is_discarded()) return std::unexpected("--command: not JSON: " + std::string(v));
        script.push_back(command);
        return {};
      });
    } else {
      done = std::unexpected("unknown option " + std::string(arg) + " (see --help)");
    }
    if (!done) return std::unexpected(done.error());
  }
  // Commands from options and from --command meet the same checks here, and the first one refused
  // fails the whole command line before a simulator exists.
  for (const json& command : script) {
    auto parsed = kestrane::rfsim::parse_command(command);
    if (!parsed) return std::unexpected(parsed.error());
    out.sim.script.push_back(std::move(*parsed));
  }
  return out;
}

// Steady clock time has no fixed relation to the time of day, so the log's times are good for
// intervals between frames and not for dates.
double monotonic_seconds(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Carries out one line of standard input; false when it asks the program to end.
bool run_line(kestrane::rfsim::Simulator& sim, std::string_view line) {
  // A blank line gets no answer, so a client that counts answers must not count it. The carriage
  // return is in the set so that an empty line ending in CR LF is blank as well.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  const json command = json::parse(line, nullptr, false);
  if (command.is_discarded()) {
    std::cout << "error: not JSON: " << line << '\n' << std::flush;
    return true;
  }
  // The order of the tests matters: a constant JSON value may be indexed only by a key it holds.
  // Anything without a text "cmd" gets an empty name and still goes to apply.
  const bool named = command.is_object() && command.contains("cmd") && command["cmd"].is_string();
  const std::string name = named ? command["cmd"].get<std::string>() : std::string();
  // Handled before apply, and it ends the program without an "ok"; a client should wait for the
  // exit instead.
  if (name == "quit") return false;
  if (auto done = sim.apply(command); !done) {
    std::cout << "error: " << done.error() << '\n' << std::flush;
  } else if (name == "replug") {
    // The slave's path is read again after the replug, so the client learns from the answer which
    // device to open now.
    std::cout << "ok " << sim.slave_path() << '\n' << std::flush;
  } else {
    std::cout << "ok" << '\n' << std::flush;
  }
  return true;
}

int run(int argc, char** argv) {
  auto options = read_arguments(argc, argv);
  if (!options) {
    std::cerr << "rf-sim: " << options.error() << "\n";
    // Status 2 stands for a bad command line, 1 for a failure after it was read.
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  FILE* log = stderr;
  if (!options->log_path.empty()) {
    // Opened for appending, so the frames of earlier runs stay in the log.
    log = std::fopen(options->log_path.c_str(), "a");
    if (log == nullptr) {
      std::cerr << "rf-sim: " << options->log_path << ": " << std::generic_category().message(errno) << "\n";
      return 1;
    }
    // Line buffering writes each frame out as its line ends, so the log can be followed during a
    // run. It has to be set before the first write to the stream.
    std::setvbuf(log, nullptr, _IOLBF, 0);
  }
  // Has to be set before the options are moved into the simulator. It keeps the plain stream
  // pointer, so the log must stay open as long as the simulator can call it.
  options->sim.on_host_frame = [log](const kestrane::rfsim::HostFrameRecord& frame) {
    std::fprintf(log, "%.6f %s %s\n", monotonic_seconds(frame.time), kestrane::rfsim::to_hex(frame.bytes).c_str(),
                 std::string(kestrane::rfsim::host_frame_name(frame.kind)).c_str());
  };

  // SIGINT and SIGTERM are taken through a descriptor, so that the loop below ends and the simulator closes its
  // pty and removes its link. Blocked before the simulator's thread starts, so that thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking is also what makes the descriptor work: an unblocked SIGTERM would end the process by
  // its default action instead of waiting to be read.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  auto sim = kestrane::rfsim::Simulator::start(std::move(options->sim));
  if (!sim) {
    std::cerr << "rf-sim: " << sim.error() << "\n";
    return 1;
  }
  // Printed before any command is answered and flushed at once, because a parent process reading
  // through a pipe needs the path to open the device.
  std::cout << (*sim)->slave_path() << '\n' << std::flush;

  // Holds the tail of a command whose newline has not arrived yet, as one read may end in the
  // middle of a line.
  std::string pending;
  bool reading = true;
  bool running = true;
  while (running) {
    std::array<pollfd, 2> fds{pollfd{signal_fd, POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
    // After the end of input only the signal descriptor is watched; standard input would otherwise
    // report itself ready each time and keep the loop spinning. An interrupted poll goes round
    // again.
    if (::poll(fds.data(), reading ? 2 : 1, -1) < 0) continue;
    // Tested before the input, so a signal ends the program even when commands are waiting. The
    // descriptor need not be read, since the loop is over.
    if ((fds[0].revents & POLLIN) != 0) break;
    // A closed pipe may report a hang-up without readable data, so POLLHUP must lead to the read
    // as well; that read then returns 0 and ends the commands.
    if (!reading || (fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count <= 0) {
      reading = false;  // end of the commands; keep simulating until a signal
      // A last command without a newline is still carried out, and it may be the one that asks the
      // program to quit.
      if (!pending.empty()) running = run_line(**sim, pending);
      continue;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(count));
    std::size_t newline = 0;
    // `running` is tested first, so commands that arrived in the same chunk after a quit are
    // dropped.
    while (running && (newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      running = run_line(**sim, line);
    }
  }
  (*sim)->stop();
  // Closed after the simulator has stopped, since its frame handler writes to this stream.
  // Standard error was not opened here and is left alone.
  if (log != stderr) std::fclose(log);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Catching here also makes sure that the stack is unwound, so the simulator in run is destroyed;
  // without a handler the program could end with no destructors run.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "rf-sim: " << e.what() << "\n";
    return 1;
  }
}
