/*
 * Plays a receiver on a pseudo-terminal: it reads the host's frames, answers them as the script in
 * force says, and streams torque samples. One thread runs the Engine, whose turn is commands,
 * samples, writing, publishing, then waiting and reading the host. The public methods run on the
 * caller's threads and meet the engine only in the locked shared state: apply posts a command,
 * wakes the thread through an eventfd and waits for its result. start opens the pty and carries
 * out the script before the thread exists, and stop joins the thread before the engine is freed.
 */
#include "rf-sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>

namespace kestrane::rfsim {
namespace {

using Clock = std::chrono::steady_clock;

// Paced samples stop being queued (and count as dropped) while this much is waiting for a host that does not read.
constexpr std::size_t kMaxBacklogBytes = std::size_t{256} * 1024;
// Samples queued at a time while saturating: enough to keep the pty full between two wake-ups.
constexpr std::size_t kSaturateBatch = 64;
// The most samples a paced run catches up on in one turn after the thread was held up.
constexpr std::size_t kMaxCatchUp = 10000;

std::string system_error_text(const std::string& what, int error) {
  return what + ": " + std::generic_category().message(error);
}

// Clamping comes before rounding so that the cast fits T: 40000 for an int16_t angle gives 32767,
// and 12.5 gives 13. NaN becomes `low`, since clamp would pass it through.
template <class T>
T clamp_to(double value, double low, double high) {
  if (std::isnan(value)) return static_cast<T>(low);
  return static_cast<T>(std::llround(std::clamp(value, low, high)));
}

}  // namespace

// Everything the simulator's thread owns: the pty, the script in force, the queue of bytes waiting to go out and
// the state of the samples. Only that thread (or `start`, before the thread exists) touches it.
class Simulator::Engine {
 public:
  // The first sensor is the current one until a Pair or StartWork frame selects another.
  Engine(Simulator& owner, Options options) : owner_(owner), options_(std::move(options)) {
    if (!options_.sensors.empty()) current_sensor_ = options_.sensors.front();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { close_pty(); }

  std::expected<void, std::string> open_pty();
  void close_pty();
  std::expected<void, std::string> carry_out(const Command& command);
  void publish(std::vector<std::pair<std::uint64_t, std::expected<void, std::string>>> results);
  void run(int wake_fd);

  const std::string& slave_path() const { return slave_path_; }

 private:
  // One entry of the output queue. An entry stays at the front until all its bytes are written.
  struct Outgoing {
    Clock::time_point due;
    Bytes bytes;
    // Bytes already written, so that a partial write resumes where it stopped.
    std::size_t offset = 0;
    std::size_t samples = 0;  // TorqueSamples in `bytes`
  };

  std::expected<void, std::string> point_link();
  void remove_link();
  void queue(Bytes bytes, std::chrono::milliseconds delay);
  void queue_answer(std::uint8_t host_type, Bytes bytes);
  std::chrono::milliseconds delay_for(std::uint8_t host_type) const;
  void handle(const HostChunk& chunk);
  void start_samples(Clock::time_point first);
  void stop_samples() { sampling_ = false; }
  Bytes next_sample();
  void produce_samples(Clock::time_point now);
  bool flush(Clock::time_point now);
  void read_host();
  std::optional<Clock::time_point> next_wake(bool blocked) const;

  Simulator& owner_;
  Options options_;

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  HostFrameParser parser_;
  // Ordered by due time: everything that appends raises its due time to at least that of the last
  // entry.
  std::deque<Outgoing> out_;
  // Unwritten bytes in `out_`. Each change to the queue must adjust it too, because the sample
  // backlog limits are tested against it.
  std::size_t out_bytes_ = 0;

  // The script in force.
  bool silent_ = false;
  // Error code to put in the Ack, by host frame type; a type without an entry is acknowledged with
  // 0.
  std::map<std::uint8_t, std::uint8_t> ack_errors_;
  std::map<std::uint8_t, std::chrono::milliseconds> delays_;
  std::chrono::milliseconds default_delay_{0};
  bool link_tool_info_ = false;
  // While set, it answers each Pair frame whatever its channel.
  std::optional<SensorIdentity> pair_reply_;
  std::optional<SensorIdentity> current_sensor_;
  // How many more StartWork frames to pass over without an answer.
  unsigned ignore_start_work_ = 0;
  cmd::Split split_;
  bool saturate_ = false;

  // The current run of samples.
  bool sampling_ = false;
  // Sample n of a paced run is due at this time plus n divided by the rate. It may lie in the
  // future while the Ack is delayed.
  Clock::time_point run_start_;
  std::uint64_t sample_index_ = 0;
  // In tenths of a degree, before rounding or clamping.
  double previous_angle_ = 0;

  Stats stats_;
};

std::expected<void, std::string> Simulator::Engine::open_pty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(system_error_text("posix_openpt", errno));
  std::array<char, 128> name{};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name.data(), name.size()) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(master);
    return std::unexpected(system_error_text("pty set-up", error));
  }
  // The simulator keeps a slave descriptor of its own: without one, the master reads EIO while the host has not
  // opened the slave yet (or between two of its opens).
  const int slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const int error = errno;
    ::close(master);
    return std::unexpected(system_error_text(std::string("open ") + name.data(), error));
  }
  // Raw mode turns off echo and line-ending translation, which would otherwise alter binary frames
  // that contain bytes such as 0x0A or 0x0D.
  termios tio{};
  bool configured = tcgetattr(slave, &tio) == 0;
  if (configured) {
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    configured =
        cfsetispeed(&tio, B115200) == 0 && cfsetospeed(&tio, B115200) == 0 && tcsetattr(slave, TCSANOW, &tio) == 0;
  }
  // The master must not block: read_host reads until nothing is left, and flush learns from EAGAIN
  // that the pty is full. A blocking call there would hold up commands as well.
  const int flags = fcntl(master, F_GETFL);
  if (!configured || flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(slave);
    ::close(master);
    return std::unexpected(system_error_text("pty settings", error));
  }
  // The members are set before the link is made, because point_link needs slave_path_ and
  // close_pty can then undo everything if it fails.
  master_ = master;
  slave_ = slave;
  slave_path_ = name.data();
  if (auto linked = point_link(); !linked) {
    close_pty();
    return linked;
  }
  return {};
}

void Simulator::Engine::close_pty() {
  // A negative master_ means unplugged. The test makes repeated calls harmless, for instance
  // Unplug followed by the destructor.
  if (master_ < 0) return;
  remove_link();
  ::close(master_);
  ::close(slave_);
  master_ = -1;
  slave_ = -1;
  slave_path_.clear();
  // A later open_pty starts with no half-read frame, no waiting output and no running samples. The
  // script settings and the statistics carry over.
  parser_.reset();
  out_.clear();
  out_bytes_ = 0;
  sampling_ = false;
}

std::expected<void, std::string> Simulator::Engine::point_link() {
  if (!options_.link_path) return {};
  const std::filesystem::path& link = *options_.link_path;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link left pointing at a slave that is gone still
  // counts as a link and is replaced. Other kinds of file are refused.
  const auto status = std::filesystem::symlink_status(link, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
    return std::unexpected(link.string() + " exists and is not a symbolic link");
  }
  // A new link put in place by rename, so that a host opening the path sees the old slave or the new one, never
  // no file at all.
  std::filesystem::path temporary = link;
  // The process ID keeps two running simulators from using the same temporary name. A leftover
  // under that name is removed first, because create_symlink fails on an existing path.
  temporary += ".rf-sim-" + std::to_string(::getpid());
  std::filesystem::remove(temporary, ec);
  std::filesystem::create_symlink(slave_path_, temporary, ec);
  if (!ec) std::filesystem::rename(temporary, link, ec);
  if (ec) {
    std::filesystem::remove(temporary);
    return std::unexpected("link " + link.string() + ": " + ec.message());
  }
  return {};
}

void Simulator::Engine::remove_link() {
  if (!options_.link_path) return;
  std::error_code ec;
  // Other kinds of file at the path are left alone, which matters when close_pty runs because
  // point_link refused such a file.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(*options_.link_path, ec))) {
    std::filesystem::remove(*options_.link_path, ec);
  }
}

// A delay set for this frame type wins over the general one.
std::chrono::milliseconds Simulator::Engine::delay_for(std::uint8_t host_type) const {
  const auto found = delays_.find(host_type);
  return found == delays_.end() ? default_delay_ : found->second;
}

void Simulator::Engine::queue(Bytes bytes, std::chrono::milliseconds delay) {
  if (master_ < 0) return;
  // One byte stream: a frame never overtakes one queued before it.
  Clock::time_point due = Clock::now() + delay;
  // With one answer due in 500 ms, a second queued with no delay also waits until then.
  if (!out_.empty()) due = std::max(due, out_.back().due);
  if (split_.piece_bytes == 0 || bytes.size() <= split_.piece_bytes) {
    out_bytes_ += bytes.size();
    out_.push_back({due, std::move(bytes)});
    return;
  }
  // With 8-byte pieces and a 5 ms pause, an 18-byte frame becomes entries of 8, 8 and 2 bytes, due
  // 0, 5 and 10 ms after the first. Later frames line up behind the last piece.
  for (std::size_t at = 0; at < bytes.size(); at += split_.piece_bytes) {
    const auto end = std::min(bytes.size(), at + split_.piece_bytes);
    out_.push_back({due, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end))});
    out_bytes_ += end - at;
    due += split_.pause;
  }
}

void Simulator::Engine::queue_answer(std::uint8_t host_type, Bytes bytes) {
  queue(std::move(bytes), delay_for(host_type));
}

// Begins a new run, also when one is already going: numbering restarts at 0. Taking the angle at
// time 0 as the previous one gives the first sample a velocity of 0.
void Simulator::Engine::start_samples(Clock::time_point first) {
  sampling_ = true;
  run_start_ = first;
  sample_index_ = 0;
  previous_angle_ = options_.angle.at(0);
}

Bytes Simulator::Engine::next_sample() {
  const double rate = options_.samples_per_second;
  // Profile time comes from the sample number and not from the clock, so a late thread does not
  // alter the values. At 100 samples per second, sample 250 reads the profiles at 2.5 s.
  const double t = static_cast<double>(sample_index_) / rate;
  const double torque = options_.torque.at(t);
  const double angle = options_.angle.at(t);
  SampleFields fields;
  fields.hydraulic_raw = clamp_to<std::uint32_t>(torque, 0, 0xFFFFFF);
  fields.impact_raw = fields.hydraulic_raw;
  fields.static_raw = fields.hydraulic_raw;
  fields.instant_raw = clamp_to<std::uint16_t>(torque, 0, 0xFFFF);
  fields.angle_tenths = clamp_to<std::int16_t>(angle, -32768, 32767);
  // Degrees per second from the angle's change since the previous sample.
  fields.angular_velocity = clamp_to<std::uint16_t>(std::abs(angle - previous_angle_) * rate / 10.0, 0, 0xFFFF);
  fields.battery = clamp_to<std::uint8_t>(options_.battery.at(t), 0, 100);
  // The pulse field carries the sample's number in its run, so a reader can count what it lost.
  fields.pulse = static_cast<std::uint16_t>(sample_index_ & 0xFFFF);
  // The exact angle is kept so that slow turning is not rounded away: a change of 0.4 tenths per
  // sample at 1000 samples per second gives 0.4 * 1000 / 10 = 40 degrees per second.
  previous_angle_ = angle;
  ++sample_index_;
  return torque_sample_frame(fields);
}

void Simulator::Engine::produce_samples(Clock::time_point now) {
  // Waiting for run_start_ keeps samples from being queued before the Ack of StartWork is due.
  if (!sampling_ || master_ < 0 || now < run_start_) return;
  Outgoing batch{now, {}};
  if (saturate_) {
    // 22 is the size of a TorqueSample frame, 18 payload bytes and 4 around them. A new batch is
    // made once fewer than 64 * 22 = 1408 bytes are waiting.
    if (out_bytes_ >= kSaturateBatch * 22) return;
    for (std::size_t i = 0; i < kSaturateBatch; ++i) {
      const Bytes frame = next_sample();
      batch.bytes.insert(batch.bytes.end(), frame.begin(), frame.end());
    }
    batch.samples = kSaturateBatch;
  } else {
    const double rate = options_.samples_per_second;
    for (std::size_t i = 0; i < kMaxCatchUp; ++i) {
      // Each due time is counted from the start of the run, so rounding errors do not add up. At
      // 100 samples per second, sample 3 is due 30 ms after the start.
      const auto due = run_start_ + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(sample_index_) / rate));
      if (due > now) break;
      const Bytes frame = next_sample();
      // The sample has already been taken from the run, so its number is used up and the host sees
      // a gap in the pulse field. The batch being built counts towards the backlog too.
      if (out_bytes_ + batch.bytes.size() > kMaxBacklogBytes) {
        ++stats_.samples_dropped;
        continue;
      }
      batch.bytes.insert(batch.bytes.end(), frame.begin(), frame.end());
      ++batch.samples;
    }
  }
  if (batch.bytes.empty()) return;
  // Keeps the queue in due order when an answer with a delay is still waiting ahead.
  if (!out_.empty()) batch.due = std::max(batch.due, out_.back().due);
  out_bytes_ += batch.bytes.size();
  out_.push_back(std::move(batch));
}

// Writes the entries that are due, oldest first. Returns true only when the pty would take no
// more, which tells `run` to wait for POLLOUT; false means that nothing is left that is due now.
bool Simulator::Engine::flush(Clock::time_point now) {
  while (!out_.empty() && master_ >= 0) {
    Outgoing& head = out_.front();
    // Later entries are due no earlier than this one, so the search can end here.
    if (head.due > now) return false;
    const ssize_t written = ::write(master_, head.bytes.data() + head.offset, head.bytes.size() - head.offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // Nothing else can be done with these bytes; the host will not see them.
      out_.clear();
      out_bytes_ = 0;
      return false;
    }
    const auto count = static_cast<std::size_t>(written);
    head.offset += count;
    out_bytes_ -= count;
    stats_.bytes_written += count;
    if (head.offset < head.bytes.size()) return true;  // the pty took only part: it is full
    // Samples are counted once the last byte of their batch is written; until then a partly
    // written batch adds only to bytes_written.
    stats_.samples_sent += head.samples;
    out_.pop_front();
  }
  return false;
}

// Records one chunk from the host, then answers it. Answers are only queued here; the next turn of
// `run` writes them.
void Simulator::Engine::handle(const HostChunk& chunk) {
  HostFrameRecord record{Clock::now(), chunk.kind, chunk.bytes};
  // Runs on the engine's thread with no lock held. The callback must not call `apply`, which would
  // wait for this same thread.
  if (options_.on_host_frame) options_.on_host_frame(record);
  {
    auto shared = owner_.shared_.lock();
    if (shared) (*shared)->host_frames.push_back(std::move(record));
  }
  owner_.changed_.notify_all();

  // The chunk is logged but has no effect: while silent, StartWork starts no samples and Stop ends
  // none.
  if (silent_) return;
  const Bytes& frame = chunk.bytes;
  const auto error_for = [&](std::uint8_t type) {
    const auto found = ack_errors_.find(type);
    return found == ack_errors_.end() ? std::uint8_t{0} : found->second;
  };
  switch (chunk.kind) {
    case HostFrameKind::Link: {
      queue_answer(kLinkType, ack_frame(kLinkType, error_for(kLinkType)));
      if (link_tool_info_ && current_sensor_) queue_answer(kLinkType, tool_info_frame(*current_sensor_));
      break;
    }
    case HostFrameKind::Pair: {
      // The payload begins at index 2 after type and length, so this is the last of its 5 bytes.
      // The parser has checked the length, which makes the index valid.
      const std::uint8_t channel = frame[6];
      // A scripted reply leaves current_sensor_ as it was.
      if (pair_reply_) {
        queue_answer(kPairType, tool_info_frame(*pair_reply_));
        break;
      }
      const auto found = std::ranges::find(options_.sensors, channel, &SensorIdentity::rf_channel);
      if (found == options_.sensors.end()) break;  // no tool on that channel: nothing answers
      current_sensor_ = *found;
      queue_answer(kPairType, tool_info_frame(*found));
      break;
    }
    case HostFrameKind::StartWork: {
      if (ignore_start_work_ > 0) {
        // With a count of 2, the first two StartWork frames get no Ack and start nothing, and the
        // third is handled normally.
        --ignore_start_work_;
        break;
      }
      const std::uint8_t error = error_for(kStartWorkType);
      queue_answer(kStartWorkType, ack_frame(kStartWorkType, error));
      // A refused StartWork starts no run and leaves one already going untouched.
      if (error != 0) break;
      const IdBytes id{frame[2], frame[3], frame[4], frame[5]};
      const auto found = std::ranges::find(options_.sensors, id, &SensorIdentity::rql_id);
      // An unknown ID keeps the current sensor, and the samples start all the same.
      if (found != options_.sensors.end()) current_sensor_ = *found;
      // The samples follow the Ack.
      start_samples(out_.empty() ? Clock::now() : out_.back().due);
      break;
    }
    case HostFrameKind::Stop: {
      const std::uint8_t error = error_for(kStopType);
      queue_answer(kStopType, ack_frame(kStopType, error));
      // Samples already queued still go out, ahead of the Ack, because the queue keeps its order.
      if (error == 0) stop_samples();
      break;
    }
    case HostFrameKind::Ack:
    case HostFrameKind::Garbage:
      break;  // logged only
  }
}

// Reads until the master has nothing more. A frame cut off at the end of one read stays in the
// parser and is completed by a later one.
void Simulator::Engine::read_host() {
  std::array<std::uint8_t, 4096> buffer{};
  std::vector<HostChunk> chunks;
  while (master_ >= 0) {
    const ssize_t count = ::read(master_, buffer.data(), buffer.size());
    if (count <= 0) {
      if (count < 0 && errno == EINTR) continue;
      return;  // EAGAIN: all read
    }
    chunks.clear();
    parser_.feed(std::span(buffer.data(), static_cast<std::size_t>(count)), chunks);
    for (const HostChunk& chunk : chunks) handle(chunk);
  }
}

// Carries out one command on the engine's state, picking the branch by the command's type at
// compile time. An error is returned to the caller of `apply`, or makes `start` fail when the
// command comes from the script.
std::expected<void, std::string> Simulator::Engine::carry_out(const Command& command) {
  return std::visit(
      [this](const auto& c) -> std::expected<void, std::string> {
        using C = std::decay_t<decltype(c)>;
        constexpr bool kSends = std::is_same_v<C, cmd::SendAck> || std::is_same_v<C, cmd::SendToolInfo> ||
                                std::is_same_v<C, cmd::SendToolError> || std::is_same_v<C, cmd::SendSignal> ||
                                std::is_same_v<C, cmd::SendDongleInfo> || std::is_same_v<C, cmd::SendRaw> ||
                                std::is_same_v<C, cmd::SendSamples>;
        // Only commands that send need the pty. Settings are accepted while unplugged and hold
        // after a Replug.
        if (kSends && master_ < 0) return std::unexpected(std::string("the receiver is unplugged: nothing is sent"));
        if constexpr (std::is_same_v<C, cmd::Silence>) {
          silent_ = c.on;
        } else if constexpr (std::is_same_v<C, cmd::AckError>) {
          ack_errors_[c.command] = c.error;
        } else if constexpr (std::is_same_v<C, cmd::Delay>) {
          if (c.command) {
            delays_[*c.command] = c.delay;
          } else {
            // A delay without a type replaces all earlier ones: after 200 ms for Pair, a general
            // 50 ms applies to Pair as well.
            delays_.clear();
            default_delay_ = c.delay;
          }
        } else if constexpr (std::is_same_v<C, cmd::LinkToolInfo>) {
          link_tool_info_ = c.on;
        } else if constexpr (std::is_same_v<C, cmd::PairReply>) {
          pair_reply_ = c.sensor;
        } else if constexpr (std::is_same_v<C, cmd::IgnoreStartWork>) {
          ignore_start_work_ = c.count;
        } else if constexpr (std::is_same_v<C, cmd::SendAck>) {
          queue(ack_frame(c.command, c.error), {});
        } else if constexpr (std::is_same_v<C, cmd::SendToolInfo>) {
          queue(tool_info_frame(c.sensor), {});
        } else if constexpr (std::is_same_v<C, cmd::SendToolError>) {
          queue(tool_error_frame(c.status, c.rest), {});
        } else if constexpr (std::is_same_v<C, cmd::SendSignal>) {
          queue(signal_frame(c.percent, c.end_code), {});
        } else if constexpr (std::is_same_v<C, cmd::SendDongleInfo>) {
          queue(dongle_info_frame(c.firmware), {});
        } else if constexpr (std::is_same_v<C, cmd::SendRaw>) {
          queue(c.bytes, {});
        } else if constexpr (std::is_same_v<C, cmd::SendSamples>) {
          // One write, so the host sees the samples in this order and none of the paced ones between them.
          Bytes bytes;
          // The first sample's velocity is measured from angle 0: 50 tenths at 100 samples per
          // second gives 500 degrees per second. Velocities given in the command are overwritten.
          double previous_angle = 0;
          for (SampleFields fields : c.samples) {
            // Degrees per second from the angle's change at the set rate, as the paced samples have it.
            fields.angular_velocity = clamp_to<std::uint16_t>(
                std::abs(fields.angle_tenths - previous_angle) * options_.samples_per_second / 10.0, 0, 0xFFFF);
            previous_angle = fields.angle_tenths;
            const Bytes frame = torque_sample_frame(fields);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
          }
          queue(std::move(bytes), {});
        } else if constexpr (std::is_same_v<C, cmd::Split>) {
          // Applies to frames queued from now on; entries already waiting keep their shape.
          split_ = c;
        } else if constexpr (std::is_same_v<C, cmd::Unplug>) {
          close_pty();
        } else if constexpr (std::is_same_v<C, cmd::Replug>) {
          // The old pty goes first, and the new one may have another slave path. If opening fails,
          // the receiver stays unplugged.
          close_pty();
          return open_pty();
        } else if constexpr (std::is_same_v<C, cmd::Saturate>) {
          saturate_ = c.on;
        } else if constexpr (std::is_same_v<C, cmd::Rate>) {
          if (sampling_) {
            // Keep the next sample's time: the new rate counts from there.
            const auto next = run_start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                               static_cast<double>(sample_index_) / options_.samples_per_second));
            // Example: after 50 samples at 100 per second, sample 50 is due at 0.5 s. Changing to
            // 200 moves the start to 0.25 s, so sample 50 stays at 0.5 s and sample 51 follows at
            // 0.505 s.
            run_start_ = next - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                    static_cast<double>(sample_index_) / c.samples_per_second));
          }
          options_.samples_per_second = c.samples_per_second;
        } else if constexpr (std::is_same_v<C, cmd::SetProfile>) {
          switch (c.channel) {
            case SampleChannel::Torque:
              options_.torque = c.profile;
              break;
            case SampleChannel::Angle:
              options_.angle = c.profile;
              break;
            case SampleChannel::Battery:
              options_.battery = c.profile;
              break;
          }
        } else if constexpr (std::is_same_v<C, cmd::Sampling>) {
          // Switching off works even while unplugged. Switching on during a run changes nothing,
          // so the numbering continues.
          if (!c.on) {
            stop_samples();
          } else if (master_ < 0) {
            return std::unexpected(std::string("sampling: the receiver is unplugged"));
          } else if (!sampling_) {
            start_samples(Clock::now());
          }
        }
        return {};
      },
      command);
}

void Simulator::Engine::publish(std::vector<std::pair<std::uint64_t, std::expected<void, std::string>>> results) {
  {
    // Results and state go out under one lock, so a caller whose `apply` has returned sees the
    // path, statistics and sampling flag as they stood after its command.
    auto shared = owner_.shared_.lock();
    if (!shared) return;
    Shared& s = **shared;
    for (auto& result : results) {
      s.done_through = std::max(s.done_through, result.first);
      s.results.push_back(std::move(result));
    }
    s.slave_path = slave_path_;
    s.stats = stats_;
    s.sampling = sampling_;
  }
  owner_.changed_.notify_all();
}

// The next moment at which `run` has work without outside help. No value means waiting without a
// limit, as when the receiver is unplugged.
std::optional<Clock::time_point> Simulator::Engine::next_wake(bool blocked) const {
  if (master_ < 0) return std::nullopt;
  std::optional<Clock::time_point> wake;
  const auto consider = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
  // While the pty is full, an overdue entry would make every wait end at once and the loop spin;
  // POLLOUT does the waking instead.
  if (!out_.empty() && !blocked) consider(out_.front().due);
  if (sampling_) {
    if (saturate_) {
      if (!blocked) consider(run_start_);
    } else {
      // Counts even while blocked, so that samples go on being produced, or dropped, at their pace
      // when the host does not read.
      consider(run_start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                static_cast<double>(sample_index_) / options_.samples_per_second)));
    }
  }
  return wake;
}

void Simulator::Engine::run(int wake_fd) {
  while (true) {
    std::vector<Posted> inbox;
    {
      auto shared = owner_.shared_.lock();
      // Commands still in the inbox at this point are not carried out; their callers learn from
      // `apply` that the simulator has stopped.
      if (!shared || (*shared)->stopping) break;
      // Taking the whole inbox lets the commands run without the lock, so other threads can post
      // in the meantime.
      inbox.swap((*shared)->inbox);
    }
    std::vector<std::pair<std::uint64_t, std::expected<void, std::string>>> results;
    results.reserve(inbox.size());
    for (const Posted& posted : inbox) results.emplace_back(posted.id, carry_out(posted.command));

    // Read after the commands so that undelayed frames they queued are already due. The same value
    // serves both calls, so samples produced now are written in this turn.
    const auto now = Clock::now();
    produce_samples(now);
    const bool blocked = flush(now);
    publish(std::move(results));

    std::array<pollfd, 2> fds{pollfd{wake_fd, POLLIN, 0}, pollfd{master_, POLLIN, 0}};
    if (blocked) fds[1].events |= POLLOUT;
    // An unplugged receiver has no master to watch, so only the wake descriptor is polled.
    const nfds_t count = master_ >= 0 ? 2 : 1;
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (const auto wake = next_wake(blocked)) {
      // The clock is read again because the work above took time. A moment already past gives a
      // zero timeout, so the loop goes round at once.
      const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout_ptr = &timeout;
    }
    // A signal can interrupt the wait; the turn then starts again from the inbox.
    if (::ppoll(fds.data(), count, timeout_ptr, nullptr) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      // Reading resets the eventfd's counter, so several wakes are cleared together. Left unread,
      // it would stay readable and the wait would end at once each time.
      [[maybe_unused]] const auto ignored = ::read(wake_fd, &value, sizeof value);
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) read_host();
  }
  close_pty();
  // Published after closing, so readers see an empty slave path and no sampling.
  publish({});
}

std::expected<std::unique_ptr<Simulator>, std::string> Simulator::start(Options options) {
  // Written as a negation so that NaN is refused along with zero and negative rates; the rate is
  // used as a divisor.
  if (!(options.samples_per_second > 0)) return std::unexpected(std::string("samples per second must be above 0"));
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sim->wake_fd_ < 0) return std::unexpected(system_error_text("eventfd", errno));
  // Taken out before `options` is moved into the engine.
  std::vector<Command> script = std::move(options.script);
  sim->engine_ = std::make_unique<Engine>(*sim, std::move(options));
  if (auto opened = sim->engine_->open_pty(); !opened) return std::unexpected(opened.error());
  // Runs on the caller's thread, which is allowed because the engine's thread does not exist yet.
  // The first command that fails ends the start, and destroying `sim` closes the pty.
  for (const Command& command : script) {
    if (auto done = sim->engine_->carry_out(command); !done) return std::unexpected(done.error());
  }
  // Makes slave_path() valid as soon as `start` returns, without waiting for the thread's first
  // turn.
  sim->engine_->publish({});
  // The raw pointer stays valid when the unique_ptr is moved, and the destructor joins the thread
  // before the object goes away.
  sim->thread_ = std::thread([raw = sim.get()] { raw->engine_->run(raw->wake_fd_); });
  return sim;
}

Simulator::~Simulator() {
  // The order matters: the thread uses both the engine and the wake descriptor, so it must have
  // ended before either is released.
  stop();
  engine_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The eventfd keeps its count until it is read, so a wake sent before the thread begins to wait is
// not lost.
void Simulator::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
}

void Simulator::stop() {
  {
    auto shared = shared_.lock();
    if (!shared) return;
    (*shared)->stopping = true;
  }
  wake();
  // The lock must be free here, because the thread takes it in `run` and `publish` before it ends.
  // The joinable test lets stop be called again, as the destructor does.
  if (thread_.joinable()) thread_.join();
  {
    auto shared = shared_.lock();
    // Set only after the join, when no more results can come, so that callers waiting in `apply`
    // can give up.
    if (shared) (*shared)->stopped = true;
  }
  changed_.notify_all();
}

// Blocks until the engine has carried out the command or the simulator has stopped.
std::expected<void, std::string> Simulator::apply(Command command) {
  std::uint64_t id = 0;
  {
    auto shared = shared_.lock();
    if (!shared) return std::unexpected(shared.error());
    if ((*shared)->stopping) return std::unexpected(std::string("the simulator has stopped"));
    // The ID is given under the same lock as the append, so IDs rise in inbox order and
    // done_through >= id means that this command is finished.
    id = (*shared)->next_id++;
    (*shared)->inbox.push_back({id, std::move(command)});
  }
  wake();
  auto shared = shared_.lock();
  if (!shared) return std::unexpected(shared.error());
  changed_.wait(shared->native(), [&] { return (*shared)->done_through >= id || (*shared)->stopped; });
  auto& results = (*shared)->results;
  // Looked up by ID, because results for other waiting threads may be in the list too.
  const auto found = std::ranges::find(results, id, &std::pair<std::uint64_t, std::expected<void, std::string>>::first);
  if (found == results.end()) return std::unexpected(std::string("the simulator has stopped"));
  auto result = std::move(found->second);
  // Each caller removes its own result, which keeps the list from growing.
  results.erase(found);
  return result;
}

// Parsed on the calling thread, so a malformed command is refused without reaching the engine.
std::expected<void, std::string> Simulator::apply(const nlohmann::json& command) {
  auto parsed = parse_command(command);
  if (!parsed) return std::unexpected(parsed.error());
  return apply(std::move(*parsed));
}

std::string Simulator::slave_path() const {
  auto shared = shared_.lock();
  return shared ? (*shared)->slave_path : std::string();
}

std::vector<HostFrameRecord> Simulator::host_frames() const {
  auto shared = shared_.lock();
  return shared ? (*shared)->host_frames : std::vector<HostFrameRecord>{};
}

// `count` is the total logged since the start, garbage chunks included. With 3 already logged,
// waiting for 1 returns at once; waiting for one more needs 4.
bool Simulator::wait_for_host_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  auto shared = shared_.lock();
  if (!shared) return false;
  return changed_.wait_for(shared->native(), timeout, [&] { return (*shared)->host_frames.size() >= count; });
}

// A copy of the figures last published, which the engine refreshes once per turn.
Stats Simulator::stats() const {
  auto shared = shared_.lock();
  return shared ? (*shared)->stats : Stats{};
}

bool Simulator::sampling() const {
  auto shared = shared_.lock();
  return shared && (*shared)->sampling;
}

}  // namespace kestrane::rfsim
