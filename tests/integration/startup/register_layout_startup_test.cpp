// The register layout of a program start, as a page of the real headless program sees it: a database prepared
// before the launch names a layout, and the register map listing answers that layout's rows right after the launch
// URL line; a row that cannot be read starts on binary v2 without a line on standard error, while the settings
// command answers the stored text as it stands.

#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "program_process.h"
#include "seeded_home.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::json;

constexpr char kLayoutAdminPassword[] = "Initial-Admin-Pw-7c41";

// The whole answer of `name` called with `token` alone: {"ok": ...} or {"error": ...}.
Json answer(const BridgePage& page, const std::string& name, const std::string& token) {
  return Json::parse(page.invoke_text(name, {{"sessionToken", token}}), nullptr, false);
}

TEST(RegisterLayoutStartupTest, TheLayoutStoredBeforeTheLaunchIsServedFromTheStart) {
  struct Case {
    const char* what;
    const char* assignments;  // of the settings row, before the launch
    std::size_t rows;         // of the register map listing
    Json layout;              // `modbus_register_layout` as get_communication_settings answers it, or its error code
  };
  const Case cases[] = {
      {"hybrid_unified", "modbus_register_layout = 'hybrid_unified'", 29, "hybrid_unified"},
      {"plc_binary_v1", "modbus_register_layout = 'plc_binary_v1'", 54, "plc_binary_v1"},
      // A row that still names the split ASCII layout is answered as it stands; the banks serve binary v2.
      {"ascii_split", "modbus_register_layout = 'ascii_split'", 59, "ascii_split"},
      // A row that cannot be read: binary v2, whatever layout it names.
      {"an unreadable row", "modbus_register_layout = 'hybrid_unified', modbus_tcp_port = 'x'", 59,
       Json{{"code", "system_settings_unavailable"}}},
  };

  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-layout-start-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path root = folder;
  const auto environment = isolated_program_environment(root, kLayoutAdminPassword);
  const std::filesystem::path database = root / "data" / "com.qvx.halvane" / "kestrane.sqlite3";
  {
    // The first start creates and seeds the database.
    ProgramProcess program(kestrane_program(), {"--headless"}, environment);
    ASSERT_TRUE(program.read_stdout_line(kEventDeadline).has_value()) << program.all_stderr();
    program.send_signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(kEventDeadline), std::optional<int>(0)) << program.all_stderr();
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(database));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_on_stopped_database(database, std::string("UPDATE communication_settings SET ") + c.assignments +
                                          " WHERE id = 'default-communication-settings'");
    ProgramProcess program(kestrane_program(), {"--headless"}, environment);
    const std::string url = program.read_stdout_line(kEventDeadline).value_or("");
    ASSERT_FALSE(url.empty()) << program.all_stderr();
    {
      BridgePage page(open_launch_url(url));
      const std::string admin = page.sign_in("admin", kLayoutAdminPassword);
      ASSERT_FALSE(admin.empty());
      const Json rows = answer(page, "list_modbus_register_map", admin).value("ok", Json());
      ASSERT_TRUE(rows.is_array()) << rows.dump();
      EXPECT_EQ(rows.size(), c.rows);
      const Json settings = answer(page, "get_communication_settings", admin);
      if (c.layout.is_string()) {
        EXPECT_EQ(settings.value("ok", Json()).value("modbus_register_layout", Json()), c.layout) << settings.dump();
      } else {
        EXPECT_EQ(settings.value("error", Json()).value("code", Json()), c.layout.at("code")) << settings.dump();
      }
      page.close();
    }
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(kEventDeadline), std::optional<int>(0));
    // Start-up reports neither the layout nor a failed read; the one line of a refused settings command is the
    // dispatcher's record of that call.
    const std::string errors = program.all_stderr();
    if (c.layout.is_string()) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      EXPECT_NE(errors.find("[warning] system_settings_unavailable: column 4 (modbus_tcp_port) holds TEXT"),
                std::string::npos)
          << errors;
    }
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::testing
