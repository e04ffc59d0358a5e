// Start-up's choice of the register layout over a real migrated database file: whatever layout the banks hold before,
// the stored text decides through the parser (only "hybrid_unified" and "plc_binary_v1" are not binary v2), the banks
// come out as zeros of the chosen layout's sizes, and settings that cannot be read select binary v2 and report nothing.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"
#include "auth/auth_errors.h"
#include "db/database_file.h"
#include "plc/controller_publication.h"
#include "plc/register_layout.h"
#include "support/poison_lock.h"

namespace kestrane::app {
namespace {

using L = plc::ModbusRegisterLayout;

class RegisterLayoutSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-layout-selection-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    directory_ = pattern;
    db::SeedOptions seed{"layout-admin-pw", [](std::string_view p) { return auth::hash_password_or_text(p); }};
    auto connection = db::open_database(directory_, seed);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    state_ = AppState::create(std::move(*connection), directory_ / "kestrane.sqlite3");
  }

  void TearDown() override {
    state_.reset();
    std::filesystem::remove_all(directory_);
  }

  void exec(const std::string& sql) {
    auto database = state_->lock_database();
    ASSERT_TRUE(database) << database.error();
    auto done = (*database)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // The banks as another layout left them, with a register that is not zero in each bank that has registers (the
  // hybrid layout has no input registers).
  void hold(L layout) {
    plc::set_register_layout(state_->controller->banks, layout);
    for (auto* bank : {&state_->controller->banks.input, &state_->controller->banks.holding}) {
      auto registers = bank->lock();
      ASSERT_TRUE(registers);
      if (!(*registers)->empty()) (*registers)->front() = 0x5A51;
    }
  }

  void expect_banks_of(L layout) {
    EXPECT_EQ(plc::current_register_layout(*state_->controller), layout);
    const auto selectable = plc::register_bank_sizes(layout);
    ASSERT_TRUE(selectable.has_value());
    const plc::RegisterBankSizes sizes = selectable.value_or(plc::RegisterBankSizes{});
    const std::vector<std::uint16_t> input = **state_->controller->banks.input.lock();
    const std::vector<std::uint16_t> holding = **state_->controller->banks.holding.lock();
    EXPECT_EQ(input.size(), sizes.input);
    EXPECT_EQ(holding.size(), sizes.holding);
    EXPECT_TRUE(std::ranges::all_of(input, [](std::uint16_t r) { return r == 0; }));
    EXPECT_TRUE(std::ranges::all_of(holding, [](std::uint16_t r) { return r == 0; }));
  }

  std::filesystem::path directory_;
  std::shared_ptr<AppState> state_;
};

TEST_F(RegisterLayoutSelection, TheStoredTextSelectsTheLayoutWhateverTheBanksHeld) {
  struct Case {
    const char* stored;
    L before;
    L selected;
  };
  const Case cases[] = {
      {"hybrid_unified", L::PlcBinaryV2, L::HybridUnified},
      {"plc_binary_v1", L::PlcBinaryV2, L::PlcBinaryV1},
      {"plc_binary_v2", L::HybridUnified, L::PlcBinaryV2},
      // The banks never serve the split ASCII layout, even when the row still names it.
      {"ascii_split", L::PlcBinaryV1, L::PlcBinaryV2},
      {"", L::HybridUnified, L::PlcBinaryV2},
      {"HYBRID_UNIFIED", L::HybridUnified, L::PlcBinaryV2},
      {" plc_binary_v1", L::PlcBinaryV1, L::PlcBinaryV2},
      // The layout the banks were built with is set again all the same: its registers start from zero.
      {"plc_binary_v2", L::PlcBinaryV2, L::PlcBinaryV2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    exec(std::string("UPDATE communication_settings SET modbus_register_layout = '") + c.stored + "'");
    hold(c.before);
    select_stored_register_layout(*state_);
    expect_banks_of(c.selected);
  }
}

TEST_F(RegisterLayoutSelection, SettingsThatCannotBeReadSelectBinaryV2AndReportNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"a text in an INTEGER column beside a stored hybrid layout",
       [&] {
         exec("UPDATE communication_settings SET modbus_register_layout = 'hybrid_unified', modbus_tcp_port = 'x'");
       }},
      {"the row deleted", [&] { exec("DELETE FROM communication_settings"); }},
      {"a poisoned database lock", [&] { kestrane::testing::poison(state_->database); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    hold(L::HybridUnified);
    std::vector<std::string> lines;
    auto_start_services(*state_, {modbus_tcp_service()}, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(lines.empty()) << lines.front();
    expect_banks_of(L::PlcBinaryV2);
  }
}

TEST_F(RegisterLayoutSelection, TheModbusTcpEntrysStartSelectsTheStoredLayoutSilently) {
  exec("UPDATE communication_settings SET modbus_register_layout = 'plc_binary_v1'");
  std::vector<std::string> lines;
  auto_start_services(*state_, {modbus_tcp_service()}, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(lines.empty());
  expect_banks_of(L::PlcBinaryV1);
}

}  // namespace
}  // namespace kestrane::app
