/*
 * Checks how services are started, how their hooks become shutdown steps, and how the data
 * directory of a run is chosen. The service tests use hooks that note their names in a list, so
 * order and skipping can be compared as plain vectors. The directory test works on real folders, a
 * symbolic link and a marker file under a temporary root, and compares the chosen path or the
 * exact refusal text.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"

namespace kestrane::app {
namespace {

// The database is in memory and the path leads to a folder that does not exist; the hooks in these
// tests use neither.
std::shared_ptr<AppState> fresh_state() {
  auto connection = db::Connection::open_in_memory();
  EXPECT_TRUE(connection.has_value());
  return AppState::create(std::move(*connection), "/nonexistent/kestrane.sqlite3");
}

TEST(AutoStartServicesTest, ReportsEveryFailureOnItsOwnLineAndGoesOn) {
  std::vector<std::string> order;
  std::vector<ServiceHooks> services;
  services.push_back(ServiceHooks{[&](AppState&) {
                                    order.push_back("read api");
                                    // The hook puts its own prefix on a line that it returns. The
                                    // exception thrown by the next hook carries none, so its line
                                    // gets the general "Background service auto-start failed"
                                    // instead.
                                    return std::vector<std::string>{std::string(kReadApiAutoStartFailedPrefix) +
                                                                    "Read API settings exceed the size limit"};
                                  },
                                  kReadApiShutdownPrefix, nullptr});
  services.push_back(ServiceHooks{[&](AppState&) -> std::vector<std::string> {
                                    order.push_back("modbus tcp");
                                    throw std::runtime_error("settings row unreadable");
                                  },
                                  kModbusTcpShutdownPrefix, nullptr});
  // A null start hook is passed over with neither a call nor a line.
  services.push_back(ServiceHooks{nullptr, kModbusRtuShutdownPrefix, nullptr});
  services.push_back(ServiceHooks{[&](AppState&) {
                                    order.push_back("open protocol");
                                    return std::vector<std::string>{};
                                  },
                                  kOpenProtocolShutdownPrefix, nullptr});
  std::vector<std::string> lines;
  auto_start_services(*fresh_state(), services, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(order, (std::vector<std::string>{"read api", "modbus tcp", "open protocol"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Read API auto-start failed: Read API settings exceed the size limit",
                       "Background service auto-start failed: settings row unreadable",
                   }));
}

TEST(ShutdownServicesTest, KeepsTheOrderAndSkipsServicesWithoutAStop) {
  std::vector<std::string> stopped;
  // The inner lambda copies name, because that parameter is gone once this call returns, and
  // refers to stopped, which lives as long as the test.
  auto stop = [&](std::string name) {
    return [&stopped, name](AppState&) -> std::expected<void, std::string> {
      stopped.push_back(name);
      return {};
    };
  };
  std::vector<ServiceHooks> services{{nullptr, kReadApiShutdownPrefix, stop("read api")},
                                     {nullptr, kRfShutdownPrefix, nullptr},
                                     {nullptr, kOpenProtocolShutdownPrefix, stop("open protocol")}};
  auto state = fresh_state();
  auto stops = shutdown_services(state, services);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].shutdown_prefix, kReadApiShutdownPrefix);
  EXPECT_EQ(stops[1].shutdown_prefix, kOpenProtocolShutdownPrefix);
  // The steps run only here. Had shutdown_services already run them while building the list, each
  // name would appear twice in stopped.
  for (auto& s : stops) ASSERT_TRUE(s.stop().has_value());
  EXPECT_EQ(stopped, (std::vector<std::string>{"read api", "open protocol"}));
}

// The data directory of a run: the default, or the isolated one of release smoke mode found through any spelling of
// its path, and always the very directory an admitted preload was bound to.
TEST(ChooseApplicationDataDirectoryTest, TakesTheIsolatedDirectoryOnlyInSmokeModeAndHoldsItToThePreloadsOwn) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kestrane-choose-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The temporary directory may itself lie behind a link, so the expected paths are built from the
  // resolved root and can equal a resolved result.
  const fs::path root = fs::canonical(pattern);
  const fs::path temp = root / "tmp";
  const fs::path isolated = temp / "smoke";
  const fs::path other = temp / "other";
  fs::create_directories(isolated);
  fs::create_directories(other);
  fs::create_directory_symlink(isolated, temp / "smoke-link");
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // The marker holds the same nonce that the smoke environment below carries.
  std::ofstream(isolated / ".kestrane-e2e-release-smoke", std::ios::binary) << nonce;
  const fs::path default_dir = root / "data" / "com.qvx.halvane";

  datamove::StartupEnvironment off;
  datamove::StartupEnvironment smoke;
  // Set through the link, so that getting the isolated path back proves that the link was
  // resolved.
  smoke.app_data_dir = (temp / "smoke-link").string();
  smoke.release_smoke = "1";
  smoke.release_smoke_nonce = nonce;

  struct Case {
    const char* name;
    const datamove::StartupEnvironment* environment;
    std::optional<fs::path> preload_dir;
    std::expected<fs::path, std::string> expected;
  };
  // The prefix case binds the preload to tmp while the choice is tmp/smoke, so a match on the
  // leading part is not enough. The last case fails because a preload's directory has to be
  // compared with the default one, which does not exist and cannot be resolved.
  const Case cases[] = {
      {"mode off: the default directory, not created", &off, std::nullopt, default_dir},
      {"smoke mode: the canonical isolated directory", &smoke, std::nullopt, isolated},
      {"preload bound to the same directory", &smoke, isolated, isolated},
      {"preload bound to another directory", &smoke, other,
       std::unexpected(std::string("native Fault UI app-data root changed"))},
      {"preload bound to a prefix of it", &smoke, temp,
       std::unexpected(std::string("native Fault UI app-data root changed"))},
      {"preload with a default directory that does not exist", &off, isolated,
       std::unexpected(std::string("No such file or directory (os error 2)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_application_data_directory(*c.environment, temp, default_dir, c.preload_dir), c.expected);
  }
  EXPECT_FALSE(fs::exists(default_dir)) << "choosing never creates the directory";

  // With an override set, a flag other than "1" is an error and not a quiet return to the default
  // directory.
  datamove::StartupEnvironment refused = smoke;
  refused.release_smoke = "true";
  EXPECT_EQ(choose_application_data_directory(refused, temp, default_dir, std::nullopt),
            std::unexpected(std::string("release E2E app-data override requires the explicit smoke-test flag")));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrane::app
