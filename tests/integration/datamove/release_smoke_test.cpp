/*
 * Exercises resolve_release_smoke_app_data_dir against real folders, covering its three outcomes:
 * a directory, nothing, or a refusal with an exact message. ReleaseSmokeSetup builds a state that
 * the resolver accepts, and a test then changes that state before calling. The nonce has to agree
 * between the environment and the marker file, so both are filled from one constant.
 */
#include "datamove/release_smoke.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace kestrane::datamove {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;

// 36 bytes long, which the resolver accepts, while the table below shows 31 bytes being refused.
constexpr const char* kSmokeNonce = "release-smoke-nonce-0123456789abcdef";

// Kept apart from the gtest fixture so that RefusalTable can build a new valid setup for each row
// without creating a test object.
struct ReleaseSmokeSetup {
  ReleaseSmokeSetup() {
    fs::create_directories(isolated());
    write_file(isolated() / ".kestrane-e2e-release-smoke", kSmokeNonce);
    environment.app_data_dir = isolated().string();
    environment.release_smoke = "1";
    environment.release_smoke_nonce = kSmokeNonce;
  }
  // Passed as the resolver's temporary directory, so the tests decide what counts as inside it
  // without touching the system setting.
  fs::path temp() const { return sandbox_ / "tmp"; }
  fs::path isolated() const { return sandbox_ / "tmp/run-1"; }

  // Its root is already canonical, which lets isolated() compare equal to a path the resolver has
  // followed through links.
  Sandbox sandbox_;
  StartupEnvironment environment;
};

class ReleaseSmokeTest : public ::testing::Test, public ReleaseSmokeSetup {};

TEST_F(ReleaseSmokeTest, IsolatedDirectoryWithMatchingMarkerIsUsed) {
  // The result has two layers: the outer one is empty on a refusal, the inner one when smoke mode
  // is off. Hence the double dereference to reach the path.
  auto chosen = resolve_release_smoke_app_data_dir(environment, temp());
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ(**chosen, isolated());

  // Links are resolved: the same folder is found through every route.
  fs::create_directory_symlink(isolated(), temp() / "alias");
  // The expected answer is the link's target, not the alias path that was passed in.
  environment.app_data_dir = (temp() / "alias").string();
  chosen = resolve_release_smoke_app_data_dir(environment, temp());
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(**chosen, isolated());
}

TEST_F(ReleaseSmokeTest, ModeOffWhenNothingIsSet) {
  auto chosen = resolve_release_smoke_app_data_dir(StartupEnvironment{}, temp());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());
  StartupEnvironment empty_override;
  // Empty counts as absent only in the sense of "not set": with the flag on, the same empty value
  // is refused in the table below.
  empty_override.app_data_dir = "";
  chosen = resolve_release_smoke_app_data_dir(empty_override, temp());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value()) << "an empty override counts as absent";
}

TEST_F(ReleaseSmokeTest, RefusalTable) {
  const std::string flag_required = "release E2E app-data override requires the explicit smoke-test flag";
  struct Case {
    const char* name;
    std::function<void(ReleaseSmokeSetup&)> arrange;
    std::string error;
  };
  // Each row starts from the valid setup and spoils it in one respect, so the error can be traced
  // to that change.
  const std::vector<Case> cases = {
      {"nonce without flag",
       [](ReleaseSmokeSetup& t) {
         // The override goes too, leaving the nonce alone, which is enough to demand the flag.
         t.environment.release_smoke.reset();
         t.environment.app_data_dir.reset();
       },
       flag_required},
      {"override without flag", [](ReleaseSmokeSetup& t) { t.environment.release_smoke.reset(); }, flag_required},
      {"flag true", [](ReleaseSmokeSetup& t) { t.environment.release_smoke = "true"; }, flag_required},
      {"flag with line end", [](ReleaseSmokeSetup& t) { t.environment.release_smoke = "1\n"; }, flag_required},
      {"flag without override", [](ReleaseSmokeSetup& t) { t.environment.app_data_dir.reset(); },
       "release smoke test requires an isolated app-data directory"},
      {"flag with empty override", [](ReleaseSmokeSetup& t) { t.environment.app_data_dir = ""; },
       "release smoke test requires an isolated app-data directory"},
      {"no nonce", [](ReleaseSmokeSetup& t) { t.environment.release_smoke_nonce.reset(); },
       "release smoke test requires a valid nonce"},
      {"nonce of 31 bytes", [](ReleaseSmokeSetup& t) { t.environment.release_smoke_nonce = std::string(31, 'a'); },
       "release smoke test requires a valid nonce"},
      {"nonce with a trailing blank",
       [](ReleaseSmokeSetup& t) { t.environment.release_smoke_nonce = "0123456789abcdef0123456789abcdef "; },
       "release smoke test requires a valid nonce"},
      {"nonce with an ideographic space",
       [](ReleaseSmokeSetup& t) {
         // 16 + 3 + 16 = 35 bytes, so length is not the cause of the refusal. The literal is split
         // because a hex escape would otherwise swallow the digits after it.
         t.environment.release_smoke_nonce =
             "0123456789abcdef\xE3\x80\x80"
             "0123456789abcdef";
       },
       "release smoke test requires a valid nonce"},
      {"nonce not UTF-8",
       [](ReleaseSmokeSetup& t) {
         // 33 bytes, again long enough. The byte FF cannot occur in UTF-8.
         t.environment.release_smoke_nonce =
             "0123456789abcdef\xFF"
             "0123456789abcdef";
       },
       "release smoke test requires a valid nonce"},
      {"override is the temporary directory",
       [](ReleaseSmokeSetup& t) { t.environment.app_data_dir = t.temp().string(); },
       "release smoke app-data directory must be below the system temporary directory"},
      {"override outside the temporary directory",
       [](ReleaseSmokeSetup& t) { t.environment.app_data_dir = t.sandbox_.root().string(); },
       "release smoke app-data directory must be below the system temporary directory"},
      {"override missing", [](ReleaseSmokeSetup& t) { t.environment.app_data_dir = (t.temp() / "nope").string(); },
       os_error_text(ENOENT)},
      {"marker with a line end",
       [](ReleaseSmokeSetup& t) {
         // One extra byte after the right nonce must still fail, so the marker is compared without
         // trimming.
         write_file(t.isolated() / ".kestrane-e2e-release-smoke", std::string(kSmokeNonce) + "\n");
       },
       "release smoke app-data marker does not match the nonce"},
      {"marker shorter than the nonce",
       [](ReleaseSmokeSetup& t) { write_file(t.isolated() / ".kestrane-e2e-release-smoke", "release-smoke"); },
       "release smoke app-data marker does not match the nonce"},
      {"marker missing", [](ReleaseSmokeSetup& t) { fs::remove(t.isolated() / ".kestrane-e2e-release-smoke"); },
       os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox per row keeps removed or rewritten markers from reaching later rows.
    ReleaseSmokeSetup fresh;
    c.arrange(fresh);
    auto chosen = resolve_release_smoke_app_data_dir(fresh.environment, fresh.temp());
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), c.error);
  }
}

}  // namespace
}  // namespace kestrane::datamove
