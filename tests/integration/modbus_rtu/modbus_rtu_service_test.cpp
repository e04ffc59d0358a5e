// The Modbus RTU service on a real serial line (a socat pair made per test), at the seams the commands cannot reach:
// a stop that arrives while a start opens the port, and a poisoned state lock, which fails every attempt of the
// auto-retry worker but never ends it.

#include "plc/modbus_rtu_server.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/modbus_errors.h"
#include "rtu_pair.h"
#include "support/poison_lock.h"
#include "support/wait_until.h"

namespace kestrane::plc {
namespace {

using kestrane::testing::wait_until;

// Whether this process has a descriptor open on the device behind `path`.
bool holds_descriptor_on(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(path, error);
  if (error) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target == device) return true;
  }
  return false;
}

pid_t retry_worker_thread() {
  const std::string kept = std::string(kModbusRtuRetryThreadName).substr(0, 15);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == kept) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

class ModbusRtuService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-rtu-service-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    pair_ = std::make_unique<kestrane::testing::RtuPair>(directory_);
    settings_ = ModbusRtuStartSettings{
        .port = pair_->a().string(), .slave_id = 1, .line = serial::RtuLineSettings{115200, 8, "None", 1}};
  }

  void TearDown() override {
    if (!server_->poisoned()) (void)stop_modbus_rtu_service(retry_, *server_);
    pair_.reset();
    std::filesystem::remove_all(directory_);
  }

  ModbusRtuSettingsLoader loader() const {
    return [settings = settings_]() -> std::expected<ModbusRtuStartSettings, std::string> { return settings; };
  }

  std::filesystem::path directory_;
  std::unique_ptr<kestrane::testing::RtuPair> pair_;
  ModbusRtuStartSettings settings_;
  std::shared_ptr<ControllerState> controller_ = ControllerState::create();
  std::shared_ptr<ModbusRtuServiceLock> server_ =
      std::make_shared<ModbusRtuServiceLock>("Modbus RTU server", base::LockClass::ModbusRtuServer);
  ModbusRtuRetryLock retry_{"Modbus RTU retry", base::LockClass::ModbusRtuRetry};
};

TEST_F(ModbusRtuService, AStopDuringTheOpenCancelsTheNewSlaveAndJoinsItBeforeTheAnswer) {
  ASSERT_TRUE(pair_->up().has_value());
  bool port_was_open = false;
  std::expected<void, ModbusRtuServiceError> stopped;
  const auto started = start_modbus_rtu_service(retry_, server_, controller_, loader(), [&] {
    port_was_open = holds_descriptor_on(pair_->a());
    stopped = stop_modbus_rtu_service(retry_, *server_);
  });
  EXPECT_TRUE(port_was_open) << "the stop came while the new slave held the port";
  EXPECT_TRUE(stopped.has_value()) << "the stop answers at once";
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ModbusRtuServiceErrorKind::StartCancelled);
  const auto mapped = commands::modbus_error_to_command_error(
      commands::ModbusServerError(commands::modbus_rtu_service_failure(started.error())));
  EXPECT_EQ(mapped.code(), "modbus_rtu_start_failed");
  // Joined before the answer: the slave's thread closed the port as it ended.
  EXPECT_FALSE(holds_descriptor_on(pair_->a()));
  EXPECT_EQ(modbus_rtu_service_status(retry_, *server_), (ModbusRtuServerStatus{false, false, std::nullopt}));
  EXPECT_EQ(retry_worker_thread(), 0) << "a cancelled start leaves no worker";

  EXPECT_TRUE(start_modbus_rtu_service(retry_, server_, controller_, loader()).has_value());
  EXPECT_EQ(modbus_rtu_service_status(retry_, *server_), (ModbusRtuServerStatus{true, false, std::nullopt}));
}

TEST_F(ModbusRtuService, APoisonedStateFailsEveryRetryButNeverEndsTheWorker) {
  // The port is missing: the worker waits for it.
  const auto started = start_modbus_rtu_service(retry_, server_, controller_, loader());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ModbusRtuServiceErrorKind::OpenFailed);
  // The worker names itself as it begins, just after the start returned.
  pid_t worker = 0;
  EXPECT_TRUE(wait_until([&] { return (worker = retry_worker_thread()) != 0; }));
  ASSERT_NE(worker, 0);

  kestrane::testing::poison(*server_);
  const auto status = modbus_rtu_service_status(retry_, *server_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), (ModbusRtuServiceError{ModbusRtuServiceErrorKind::LockPoisoned, "Modbus RTU server", {}}));
  // Two more waits of the worker: at least one attempt came and failed in between.
  const auto before = kestrane::testing::voluntary_switches(worker);
  EXPECT_TRUE(wait_until([&] { return kestrane::testing::voluntary_switches(worker) >= before + 2; }));
  ASSERT_TRUE(pair_->up().has_value());
  const auto again = kestrane::testing::voluntary_switches(worker);
  EXPECT_TRUE(wait_until([&] { return kestrane::testing::voluntary_switches(worker) >= again + 2; }));
  EXPECT_EQ(retry_worker_thread(), worker) << "the worker lives on";
  EXPECT_FALSE(holds_descriptor_on(pair_->a())) << "no attempt got past the poisoned state";

  // The stop still joins the worker before it meets the poisoned state.
  const auto stopped = stop_modbus_rtu_service(retry_, *server_);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(commands::modbus_error_text(commands::modbus_rtu_service_failure(stopped.error())),
            "Modbus RTU server lock was poisoned");
  EXPECT_EQ(retry_worker_thread(), 0);
}

}  // namespace
}  // namespace kestrane::plc
