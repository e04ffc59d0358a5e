/*
 * Checks how a preload script is admitted from an isolated profile and handed over later.
 * PreloadSetup prepares a setup that passes: a marker file, a script, and an environment and
 * digest that agree with them. The tests then break one thing at a time and compare the exact
 * refusal. Admission returns the wrapped script with leases on the folders and files it relied on,
 * and the hand-over consumes that result and refuses if a leased item has changed in between. The
 * last tests cover the path check and the file system classes by themselves.
 */
#include "datamove/fault_ui_preload.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace kestrane::datamove {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;

// 32 lower-case hex digits, the form that admission accepts; the same digits in upper case are
// refused.
constexpr const char* kPreloadNonce = "0123456789abcdef0123456789abcdef";
// A function expression and not a statement, because admission puts it in parentheses and calls it
// with the nonce.
constexpr std::string_view kScript = "(nonce) => { window.__kestraneFaultUi = { nonce }; }";

// A stand-in for the system temporary directory with an isolated profile below it that holds the marker and the
// script as an end-to-end run prepares them.
struct PreloadSetup {
  PreloadSetup() {
    fs::create_directories(profile());
    // Written without a line end, since the marker must have exactly the length of the nonce.
    write_file(profile() / ".kestrane-e2e-release-smoke", kPreloadNonce);
    write_file(profile() / ".kestrane-fault-ui-preload.js", kScript);
    environment.app_data_dir = profile().string();
    environment.release_smoke = "1";
    environment.release_smoke_nonce = kPreloadNonce;
    environment.fault_ui_preload_nonce = kPreloadNonce;
    // Computed from the script as written. A case that changes the script on purpose has to update
    // this too if it is to reach a check other than the digest.
    digest = sha256_hex(kScript);
  }

  fs::path temp() const { return sandbox_ / "tmp"; }
  fs::path profile() const { return sandbox_ / "tmp/e2e/profile"; }
  fs::path script() const { return profile() / ".kestrane-fault-ui-preload.js"; }

  // Passes the digest in directly, so these tests do not depend on which script the build expects.
  std::expected<AdmittedPreload, std::string> admit() const {
    return admit_fault_ui_preload(environment, temp(), digest);
  }

  Sandbox sandbox_;
  StartupEnvironment environment;
  std::string digest;
};

// The setup is a separate base class because a gtest fixture can't be created on its own, and the
// table tests need a new PreloadSetup for every case.
class PreloadTest : public ::testing::Test, public PreloadSetup {};

TEST(Sha256Hex, MatchesTheStandardTestVector) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PreloadTest, AdmitsTheExpectedScriptAndWrapsItWithTheNonce) {
  auto admitted = admit();
  ASSERT_TRUE(admitted.has_value()) << admitted.error();
  // The leading semicolon ends whatever script text might come before, which JavaScript could
  // otherwise join with the opening parenthesis into a call.
  EXPECT_EQ(admitted->script,
            ";\n((nonce) => { window.__kestraneFaultUi = { nonce }; })(\"" + std::string(kPreloadNonce) + "\");\n");
  EXPECT_EQ(admitted->app_data_dir, profile());
  // tmp, tmp/e2e and the profile as folders, then the marker and the script.
  ASSERT_EQ(admitted->leases.leases.size(), 5u);
  // Leases run from the outermost folder inwards: 0 is the temporary folder, 2 the profile, 3 the
  // marker and 4 the script.
  EXPECT_EQ(admitted->leases.leases[0].path, temp());
  EXPECT_TRUE(admitted->leases.leases[2].is_directory);
  EXPECT_FALSE(admitted->leases.leases[4].is_directory);

  // Unrelated files appearing beside the profile are no change to the preload.
  write_file(temp() / "other-run.txt", "x");
  // The file just added changes the modification time of the temporary folder, so the second check
  // must not depend on that. The admitted value is moved from and must not be used afterwards.
  auto script = hand_over_fault_ui_preload(std::move(*admitted));
  ASSERT_TRUE(script.has_value()) << script.error().message;
  EXPECT_TRUE(script->starts_with(";\n((nonce)"));
}

TEST_F(PreloadTest, RefusesEveryBrokenHandshakeOrFile) {
  struct Case {
    const char* name;
    std::function<void(PreloadSetup&)> arrange;
    std::string error;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const std::vector<Case> cases = {
      {"upper-case nonce",
       [&](PreloadSetup& t) {
         // Changed in both variables and in the marker, so they still agree and the letter case is
         // the one thing wrong.
         t.environment.fault_ui_preload_nonce = upper;
         t.environment.release_smoke_nonce = upper;
         write_file(t.profile() / ".kestrane-e2e-release-smoke", upper);
       },
       "Native preload requires a canonical nonce"},
      {"short nonce", [](PreloadSetup& t) { t.environment.fault_ui_preload_nonce = "0123"; },
       "Native preload requires a canonical nonce"},
      {"smoke flag not exactly 1", [](PreloadSetup& t) { t.environment.release_smoke = "true"; },
       "Native preload requires the matching release smoke handshake"},
      {"smoke nonce differs",
       [](PreloadSetup& t) { t.environment.release_smoke_nonce = std::string(kPreloadNonce) + " "; },
       "Native preload requires the matching release smoke handshake"},
      {"no override", [](PreloadSetup& t) { t.environment.app_data_dir.reset(); },
       "Native preload requires a private app-data override"},
      {"empty override", [](PreloadSetup& t) { t.environment.app_data_dir = ""; },
       "Native preload requires an absolute path without navigation"},
      {"override with ..", [](PreloadSetup& t) { t.environment.app_data_dir = (t.profile() / "../profile").string(); },
       "Native preload requires an absolute path without navigation"},
      {"override under /proc", [](PreloadSetup& t) { t.environment.app_data_dir = "/proc/self/cwd"; },
       "Native preload refuses UNC and device paths"},
      {"override reached through a symbolic link",
       [](PreloadSetup& t) {
         // The link leads to the same valid profile, so the refusal comes from how the path gets
         // there and not from what it holds.
         fs::create_directory_symlink(t.sandbox_ / "tmp/e2e", t.sandbox_ / "tmp/linked");
         t.environment.app_data_dir = (t.sandbox_ / "tmp/linked/profile").string();
       },
       "Native preload refuses non-directory or reparse ancestors"},
      {"override is the temporary directory itself",
       [](PreloadSetup& t) { t.environment.app_data_dir = t.temp().string(); },
       "Native preload profile must be strictly below the temporary boundary"},
      {"override outside the temporary directory",
       [](PreloadSetup& t) { t.environment.app_data_dir = t.sandbox_.root().string(); },
       "Native preload profile must be strictly below the temporary boundary"},
      {"marker holds another nonce",
       [](PreloadSetup& t) {
         // Again 32 characters, so the length check passes and the content comparison has to
         // refuse it.
         write_file(t.profile() / ".kestrane-e2e-release-smoke", "fedcba9876543210fedcba9876543210");
       },
       "Native preload marker does not match the nonce"},
      {"marker ends with a line end",
       [](PreloadSetup& t) {
         // 33 bytes against 32, which is caught as a wrong length before the content matters.
         write_file(t.profile() / ".kestrane-e2e-release-smoke", std::string(kPreloadNonce) + "\n");
       },
       "Native preload marker length does not match the nonce"},
      {"script one byte too large",
       [](PreloadSetup& t) {
         std::string big(PRELOAD_SCRIPT_MAX_BYTES + 1, ' ');
         write_file(t.script(), big);
         // The digest is made to match, which leaves the size as the only reason to refuse. The
         // empty script below does the same.
         t.digest = sha256_hex(big);
       },
       "Native preload file size is invalid"},
      {"empty script",
       [](PreloadSetup& t) {
         write_file(t.script(), "");
         t.digest = sha256_hex("");
       },
       "Native preload file size is invalid"},
      {"script differs from the build's",
       [](PreloadSetup& t) { write_file(t.script(), "(nonce) => { fetch('https://elsewhere.example/'); }"); },
       "Native preload fixed content digest mismatch"},
      {"script not UTF-8",
       [](PreloadSetup& t) {
         // 0xC3 opens a two-byte sequence and 0x28 can't continue it. Eight characters stand
         // before it, at offsets 0 to 7, hence offset 8 in the message.
         write_file(t.script(), "(n) => \"\xC3\x28\"");
         t.digest = sha256_hex("(n) => \"\xC3\x28\"");
       },
       "invalid UTF-8 sequence at byte offset 8"},
      {"script has a second link",
       [](PreloadSetup& t) { fs::create_hard_link(t.script(), t.sandbox_ / "tmp/e2e/second-name.js"); },
       "Native preload handle attributes or identity are invalid"},
      {"script is a symbolic link",
       [](PreloadSetup& t) {
         // The real script keeps its content and only its name becomes a link. ELOOP is what
         // opening a link gives when links must not be followed.
         fs::rename(t.script(), t.sandbox_ / "tmp/e2e/real.js");
         fs::create_symlink(t.sandbox_ / "tmp/e2e/real.js", t.script());
       },
       os_error_text(ELOOP)},
      {"marker missing", [](PreloadSetup& t) { fs::remove(t.profile() / ".kestrane-e2e-release-smoke"); },
       os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own files and environment, so a shared setup would pass one case's
    // fault on to the next.
    PreloadSetup fresh;
    c.arrange(fresh);
    auto admitted = fresh.admit();
    ASSERT_FALSE(admitted.has_value());
    EXPECT_EQ(admitted.error(), c.error);
  }
}

TEST_F(PreloadTest, EntryMapsFailuresToStatus101) {
  environment.fault_ui_preload_nonce = "not a nonce";
  // This entry point uses the digest of the build. The nonce is refused before that digest
  // matters, so the test holds for any build.
  auto refused = admit_requested_fault_ui_preload(environment, temp());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().exit_status, 101);
  EXPECT_EQ(refused.error().message,
            "native Fault UI preload admission failed: Native preload requires a canonical nonce");

  environment.fault_ui_preload_nonce.reset();
  auto none = admit_requested_fault_ui_preload(environment, temp());
  ASSERT_TRUE(none.has_value());
  // Two layers: the outer value says that nothing went wrong, the inner one is empty because no
  // preload was requested. A missing nonce is therefore no failure, unlike a malformed one.
  EXPECT_FALSE(none->has_value()) << "no preload nonce, no preload";
}

TEST_F(PreloadTest, BuildWithoutAnExpectedDigestAdmitsNoScript) {
  // The rest of the setup is valid, so in a build without a digest the mismatch is the one
  // possible reason. With a digest configured the test says nothing and is skipped.
  if (!fault_ui_preload_expected_digest().empty()) GTEST_SKIP() << "this build admits a preload script";
  auto refused = admit_requested_fault_ui_preload(environment, temp());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "native Fault UI preload admission failed: Native preload fixed content digest mismatch");
}

TEST_F(PreloadTest, ChangeBetweenAdmissionAndHandOverIsCaught) {
  struct Case {
    const char* name;
    std::function<void(PreloadSetup&)> change;
  };
  const std::vector<Case> cases = {
      {"script rewritten in place with the same size",
       [](PreloadSetup& t) {
         std::string other(kScript);
         // Replaces the semicolon near the end of the script, so the length stays the same and a
         // comparison of sizes would miss it.
         other[other.size() - 3] = '!';
         // Opened without truncation and overwritten from offset 0, so the file keeps its identity
         // and its size and the change lies in the content.
         int fd = ::open(t.script().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         ::close(fd);
       }},
      {"script replaced by another file",
       [](PreloadSetup& t) {
         write_file(t.sandbox_ / "tmp/e2e/new.js", "(nonce) => {}");
         // The rename puts a different file under the same path, so a check that relied on the
         // path alone would not notice.
         fs::rename(t.sandbox_ / "tmp/e2e/new.js", t.script());
       }},
      {"marker rewritten", [](PreloadSetup& t) { write_file(t.profile() / ".kestrane-e2e-release-smoke", "x"); }},
      {"profile folder moved", [](PreloadSetup& t) { fs::rename(t.profile(), t.sandbox_ / "tmp/e2e/moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreloadSetup fresh;
    auto admitted = fresh.admit();
    // Admission has to succeed first; otherwise the failure after the change would prove nothing
    // about the hand-over.
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    c.change(fresh);
    auto handed = hand_over_fault_ui_preload(std::move(*admitted));
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error().exit_status, 101);
    // Only the start is compared, as the reason after it may differ from case to case.
    EXPECT_TRUE(handed.error().message.starts_with("native Fault UI preload lease changed: Native preload "))
        << handed.error().message;
  }
}

TEST(PreloadPathCheck, RefusesNavigationAndDevicePathsAndAcceptsLocalFolders) {
  struct Case {
    const char* path;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"relative/dir", "Native preload requires an absolute path without navigation"},
      {"/tmp/./x", "Native preload requires an absolute path without navigation"},
      {"//server/share/x", "Native preload refuses UNC and device paths"},
      {"/dev/shm/x", "Native preload refuses UNC and device paths"},
      {"/sys/kernel", "Native preload refuses UNC and device paths"},
      {"/tmp", ""},
      {"/tmp/does-not-exist-yet/inner", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The last entry passes although the folder does not exist, so a pass here says nothing about
    // whether the path is present.
    auto checked = check_preload_path(c.path);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(PreloadPathCheck, NetworkAndFuseFileSystemsAreNoFixedLocalDrive) {
  EXPECT_EQ(classify_preload_file_system(0x6969), PreloadFileSystemKind::Network);       // NFS
  EXPECT_EQ(classify_preload_file_system(0xFF534D42), PreloadFileSystemKind::Network);   // CIFS
  // The same CIFS number as a signed 32-bit value: 0x100000000 minus 0x00ACB2BE is 0xFF534D42.
  // Both forms must give the same class, because the type field that statfs fills can be signed.
  EXPECT_EQ(classify_preload_file_system(-0x00ACB2BE), PreloadFileSystemKind::Network);  // CIFS, sign-extended
  EXPECT_EQ(classify_preload_file_system(0x65735546), PreloadFileSystemKind::Network);   // FUSE
  EXPECT_EQ(classify_preload_file_system(0x9FA0), PreloadFileSystemKind::Device);        // proc
  EXPECT_EQ(classify_preload_file_system(0xEF53), PreloadFileSystemKind::Local);         // ext4
  EXPECT_EQ(classify_preload_file_system(0x01021994), PreloadFileSystemKind::Local);     // tmpfs
}

}  // namespace
}  // namespace kestrane::datamove
