// read-api-serve: the read API's HTTP server on a fresh controller work record, driven through the record's real
// writers by JSON lines on standard input. The tests and the bench run it as the server a real client talks to.
//
//   read-api-serve --bind A.B.C.D:PORT
//
// The first line on standard output is "http://" and the bound address (port 0: the kernel's choice); a start that
// fails prints "error: " and its text and exits with status 1. Then every input line is one command, answered by
// one line, "ok" or "error: <text>":
//   {"cmd":"sensor","id":..,"serial":..,"model":..,"capacity_nm":..}  the bound sensor
//   {"cmd":"work","target_torque_nm":..,"target_angle":..,"unit":..}  a started work on it, published
//   {"cmd":"sample","torque_nm":..}                                    a live sample of that work
//   {"cmd":"unit","unit":..}          the display unit, as the service sets it
//   {"cmd":"hold","ms":..}            another thread holds the record's lock that long ("ok" once it holds it)
//   {"cmd":"stop"}                    stops the server
// The end of standard input or SIGTERM stops the server and ends the program with status 0.

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/ipv4_socket_address.h"
#include "db/connection.h"
#include "read_api/request_handler.h"
#include "read_api/server.h"
#include "receivers/current_sensor.h"
#include "work/sample_apply.h"
#include "work/work_context.h"

namespace {

using kestrane::app::AppState;
using Json = nlohmann::json;

struct CommandError {
  std::string text;
};

// The member `key` of `command` as a `T`, or the refusal naming it.
template <class T>
T member(const Json& command, const char* key) {
  const auto found = command.find(key);
  if (found == command.end()) throw CommandError{std::string("missing \"") + key + "\""};
  try {
    return found->get<T>();
  } catch (const Json::exception&) {
    throw CommandError{std::string("invalid \"") + key + "\""};
  }
}

class Program {
 public:
  explicit Program(std::shared_ptr<AppState> app) : app_(std::move(app)) {}

  ~Program() {
    for (auto& holder : holders_) holder.join();
  }

  bool start(const kestrane::core::Ipv4SocketAddress& bind) {
    // The server shares the record with the writers below, as the service's servers do.
    std::shared_ptr<kestrane::read_api::ReadApiRecord> record(app_->controller, &app_->controller->work_record);
    auto started = kestrane::read_api::start_read_api_listener(bind, std::move(record));
    if (!started) {
      std::cout << "error: " << started.error() << std::endl;
      return false;
    }
    worker_ = std::move(*started);
    std::cout << "http://" << kestrane::core::format_ipv4_socket_address(worker_->bound_address()) << std::endl;
    return true;
  }

  // The answer to one input line.
  std::string run(const std::string& line) {
    Json command;
    try {
      command = Json::parse(line);
    } catch (const Json::parse_error& failure) {
      return std::string("error: invalid JSON: ") + failure.what();
    }
    if (!command.is_object()) return "error: a command is a JSON object";
    try {
      const auto name = member<std::string>(command, "cmd");
      if (name == "sensor") return sensor(command);
      if (name == "work") return work(command);
      if (name == "sample") return sample(command);
      if (name == "unit") return unit(command);
      if (name == "hold") return hold(command);
      if (name == "stop") return stop();
      return "error: unknown command \"" + name + "\"";
    } catch (const CommandError& refused) {
      return "error: " + refused.text;
    }
  }

  std::string stop() {
    if (!worker_) return "error: the server is not running";
    auto stopped = kestrane::read_api::stop_read_api_worker(std::move(worker_));
    worker_.reset();
    if (!stopped) return "error: " + stopped.error();
    return "ok";
  }

 private:
  std::string sensor(const Json& command) {
    auto set = kestrane::receivers::set_current_sensor(
        app_->receivers, member<std::string>(command, "id"), member<std::string>(command, "serial"),
        member<std::string>(command, "model"), member<double>(command, "capacity_nm"));
    if (!set) return "error: " + app_->controller->work_record.poison_text();
    return "ok";
  }

  // A started static torque work on the bound sensor: the controller's work definition and the started work
  // context, as a work start leaves them, then its target published to the record.
  std::string work(const Json& command) {
    const auto torque = member<double>(command, "target_torque_nm");
    const auto unit = member<std::string>(command, "unit");
    std::optional<double> angle;
    if (command.contains("target_angle") && !command["target_angle"].is_null()) {
      angle = member<double>(command, "target_angle");
    }
    auto& controller = *app_->controller;
    std::string serial;
    {
      auto record = controller.work_record.lock();
      if (!record) return "error: " + record.error();
      if (!(*record)->sensor) return "error: no sensor is bound";
      serial = (*record)->sensor->serial;
    }
    const std::uint64_t context_id = ++last_context_id_;
    {
      auto plc = controller.plc_state.lock();
      if (!plc) return "error: " + plc.error();
      (*plc)->work_target = kestrane::plc::PlcWorkTarget{.unit_code = 1, .mode = 0};
      (*plc)->live_sample.reset();
    }
    {
      auto context = app_->work.rf_work_context.lock();
      if (!context) return "error: " + context.error();
      **context = kestrane::work::RfWorkContext{.context_id = context_id, .started = true};
    }
    kestrane::work::publish_work_target(controller, kestrane::plc::ReadApiWorkTarget{
                                                        .target_angle = angle,
                                                        .sensor_serial_decimal = serial,
                                                        .torque_unit = unit,
                                                        .started_at_utc = kestrane::work::now_utc_text(),
                                                        .context_id = context_id,
                                                        .target_torque_nm = torque,
                                                    });
    auto record = controller.work_record.lock();
    if (!record) return "error: " + record.error();
    const auto& held = (*record)->work_target;
    if (!held || held->context_id != context_id) return "error: the work was not published";
    return "ok";
  }

  std::string sample(const Json& command) {
    const auto torque = member<double>(command, "torque_nm");
    // The static channel carries hundredths of a newton metre.
    if (!std::isfinite(torque) || torque < 0.0 || torque * 100.0 > 4294967295.0) {
      return "error: \"torque_nm\" out of range";
    }
    auto& controller = *app_->controller;
    std::uint64_t before = 0;
    {
      auto record = controller.work_record.lock();
      if (!record) return "error: " + record.error();
      before = (*record)->change_counter;
    }
    {
      auto processing = app_->work.rf_sample_processing.lock();
      if (!processing) return "error: " + processing.error();
      const kestrane::rf::TorqueSample sample{.static_raw = static_cast<std::uint32_t>(std::lround(torque * 100.0))};
      kestrane::work::apply_sample_to_work_context(app_->work, sample, kestrane::work::kNoSubscriberSource);
    }
    auto record = controller.work_record.lock();
    if (!record) return "error: " + record.error();
    if ((*record)->change_counter == before) return "error: the sample was not applied (no published work)";
    return "ok";
  }

  std::string unit(const Json& command) {
    auto set = kestrane::read_api::set_read_api_snapshot_unit(app_->controller->work_record,
                                                              member<std::string>(command, "unit"));
    if (!set) return "error: " + set.error().text();
    return "ok";
  }

  std::string hold(const Json& command) {
    const auto ms = member<std::int64_t>(command, "ms");
    if (ms < 0) return "error: \"ms\" out of range";
    std::promise<std::string> held;
    auto taken = held.get_future();
    holders_.emplace_back([this, ms, held = std::move(held)]() mutable {
      auto record = app_->controller->work_record.lock();
      if (!record) {
        held.set_value("error: " + record.error());
        return;
      }
      held.set_value("ok");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    return taken.get();
  }

  std::shared_ptr<AppState> app_;
  std::shared_ptr<kestrane::read_api::ReadApiWorker> worker_;
  std::vector<std::thread> holders_;
  std::uint64_t last_context_id_ = 0;
};

int usage() {
  std::cerr << "usage: read-api-serve --bind A.B.C.D:PORT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--bind") return usage();
  auto bind = kestrane::core::parse_ipv4_socket_address(argv[2]);
  if (!bind) {
    std::cerr << "read-api-serve: " << bind.error() << "\n";
    return usage();
  }

  // SIGTERM arrives as a readable descriptor beside standard input; it is blocked before any thread starts, so
  // that every thread inherits the mask.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = signalfd(-1, &terminate, SFD_CLOEXEC);
  if (signals < 0) {
    std::cerr << "read-api-serve: signalfd failed\n";
    return 1;
  }

  auto connection = kestrane::db::Connection::open_in_memory();
  if (!connection) {
    std::cout << "error: the in-memory database did not open" << std::endl;
    return 1;
  }
  Program program(AppState::create(std::move(*connection), "/nonexistent/read-api-serve.sqlite3"));
  if (!program.start(*bind)) return 1;

  std::string pending;
  char chunk[4096];
  for (;;) {
    pollfd watched[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents & POLLIN) break;
    if (!(watched[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      std::cout << program.run(line) << std::endl;
    }
  }
  program.stop();
  return 0;
}
