#pragma once

// A simulated RF receiver on a pseudo-terminal, for the integration tests and benchmarks of the serial and RF code
// and for demonstrations. The host opens `slave_path()` (or the fixed link) as it would open the receiver's serial
// port; the simulator answers its frames as a receiver with the configured sensors would, streams TorqueSamples
// after START_WORK, and misbehaves on request (see `Command`).
//
// One thread owns the pty and does all of its I/O; the public methods may be called from any thread. Commands are
// carried out by that thread in the order given, and `apply` returns once its command has taken effect.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/named_lock.h"
#include "rf-sim/sim_commands.h"
#include "rf-sim/sim_frames.h"

namespace kestrane::rfsim {

// One frame (or run of unreadable bytes) the host wrote, with the monotonic time it was read.
struct HostFrameRecord {
  std::chrono::steady_clock::time_point time;
  HostFrameKind kind = HostFrameKind::Garbage;
  Bytes bytes;
};

struct Options {
  // The receiver's tools. PAIR is answered by the sensor on the asked channel; the first sensor is the current one
  // until a PAIR or START_WORK names another.
  std::vector<SensorIdentity> sensors{SensorIdentity{{0x0A, 0x1B, 0x2C, 0x3D}, 22, 1000, 16}};
  // When set, a symbolic link kept pointing at the current slave (removed while unplugged). An existing link there
  // is replaced; any other file there makes `start` fail.
  std::optional<std::filesystem::path> link_path;
  double samples_per_second = 100;
  Profile torque{Profile::Shape::Sawtooth, 0, 100000, 2.0};  // raw counts
  Profile angle{Profile::Shape::Sawtooth, 0, 3600, 2.0};     // tenths of a degree
  Profile battery{Profile::Shape::Ramp, 100, -100, 3600};    // percent, falling
  // Commands carried out right after the pty opens, before the simulator is handed out.
  std::vector<Command> script;
  // Called on the simulator's thread, no lock held, for each host frame as it is logged.
  std::function<void(const HostFrameRecord&)> on_host_frame;
};

struct Stats {
  std::uint64_t samples_sent = 0;     // TorqueSamples fully written
  std::uint64_t samples_dropped = 0;  // paced samples not queued because the host did not read
  std::uint64_t bytes_written = 0;
};

class Simulator {
 public:
  // Opens the pty, carries out `options.script` and starts the thread. Fails with the system's error text when
  // the pty or the link cannot be made, or with the text of the first script command that fails.
  static std::expected<std::unique_ptr<Simulator>, std::string> start(Options options);

  // Stops the thread, closes the pty and removes the link.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The current slave device ("/dev/pts/N"); empty while unplugged.
  std::string slave_path() const;

  // Carries out one command and returns once it has taken effect (for a frame: once it is queued for writing).
  // Fails when the command cannot be read, when the simulator has stopped, when a frame is to be sent while
  // unplugged, or (replug) when no new pty opens.
  std::expected<void, std::string> apply(Command command);
  std::expected<void, std::string> apply(const nlohmann::json& command);
  std::expected<void, std::string> unplug() { return apply(cmd::Unplug{}); }
  std::expected<void, std::string> replug() { return apply(cmd::Replug{}); }

  // Every host frame so far, oldest first.
  std::vector<HostFrameRecord> host_frames() const;
  // Waits until at least `count` host frames are logged; false when `timeout` passes first.
  bool wait_for_host_frames(std::size_t count, std::chrono::milliseconds timeout) const;

  Stats stats() const;
  bool sampling() const;

  // Stops the thread and closes everything; later commands fail. Safe to call more than once.
  void stop();

 private:
  struct Posted {
    std::uint64_t id = 0;
    Command command;
  };
  struct Shared {
    std::vector<Posted> inbox;
    std::uint64_t next_id = 1;
    std::uint64_t done_through = 0;
    std::vector<std::pair<std::uint64_t, std::expected<void, std::string>>> results;
    std::vector<HostFrameRecord> host_frames;
    std::string slave_path;
    Stats stats;
    bool sampling = false;
    bool stopping = false;
    bool stopped = false;
  };
  class Engine;

  Simulator() = default;
  void wake() const;

  // Lock "RF simulator": taken alone, never across I/O.
  mutable base::NamedLock<Shared> shared_{"RF simulator"};
  mutable std::condition_variable changed_;
  int wake_fd_ = -1;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
};

}  // namespace kestrane::rfsim
