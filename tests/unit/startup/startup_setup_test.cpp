#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"

namespace kestrane::app {
namespace {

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
                                    return std::vector<std::string>{std::string(kReadApiAutoStartFailedPrefix) +
                                                                    "Read API settings exceed the size limit"};
                                  },
                                  kReadApiShutdownPrefix, nullptr});
  services.push_back(ServiceHooks{[&](AppState&) -> std::vector<std::string> {
                                    order.push_back("modbus tcp");
                                    throw std::runtime_error("settings row unreadable");
                                  },
                                  kModbusTcpShutdownPrefix, nullptr});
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
  for (auto& s : stops) ASSERT_TRUE(s.stop().has_value());
  EXPECT_EQ(stopped, (std::vector<std::string>{"read api", "open protocol"}));
}

}  // namespace
}  // namespace kestrane::app
