// The real headless program seen by two pages over its loopback bridge: a sign-in belongs to the page that made it,
// and ends when that page's socket goes, while the other page stays signed in.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "program_process.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr char kInitialPassword[] = "Initial-Admin-Pw-7f3c";

// A page of the program, signed in as the seeded administrator.
class Page : public BridgePage {
 public:
  using BridgePage::BridgePage;

  std::string sign_in() const { return BridgePage::sign_in("admin", kInitialPassword); }

  // "ok", or the error code of a command that needs the session.
  std::string session_state(const std::string& token) const {
    const Json answer = invoke("list_users", {{"sessionToken", token}});
    if (answer.contains("ok")) return "ok";
    return answer["error"].is_object() ? answer["error"].value("code", "") : answer["error"].dump();
  }
};

TEST(PageSessionsTest, ClosingAPageSocketEndsItsSignInAndLeavesTheOtherPageSignedIn) {
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-page-sessions-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path root = folder;
  ProgramProcess program(kestrane_program(), {"--headless"}, isolated_program_environment(root, kInitialPassword));
  const auto line = program.read_stdout_line(kEventDeadline);
  ASSERT_TRUE(line.has_value()) << program.all_stderr();
  const Launch launch = open_launch_url(*line);
  ASSERT_FALSE(launch.cookie.empty());
  {
    Page first(launch);
    Page second(launch);
    const std::string first_token = first.sign_in();
    const std::string second_token = second.sign_in();
    EXPECT_EQ(second.session_state(first_token), "ok");

    first.close();  // the page reloads or goes away
    std::string state = "ok";
    wait_until([&] {
      state = second.session_state(first_token);
      return state != "ok";
    });
    EXPECT_EQ(state, "session_required");
    EXPECT_EQ(second.session_state(second_token), "ok");

    // A page that signs out and then goes leaves nothing behind.
    EXPECT_EQ(second.invoke("logout_user", {{"sessionToken", second_token}}), (Json{{"ok", nullptr}}));
    second.close();
  }

  program.send_signal(SIGTERM);
  const auto status = program.wait_exit(kEventDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.all_stderr(), "") << "ending the pages' sessions reports nothing";
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::testing
