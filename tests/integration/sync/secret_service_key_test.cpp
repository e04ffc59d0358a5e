// The data key in a real Secret Service (a private gnome-keyring, see with_keyring.sh): the entry is made once,
// read by secret-tool as the same key, never replaced when unusable, and a folder whose marker names the key file
// keeps using the file while the Secret Service answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/child_lines.h"
#include "sync/base64.h"
#include "sync/data_key.h"

namespace kestrane::sync {
namespace {

namespace fs = std::filesystem;
using kestrane::testing::ChildRun;
using kestrane::testing::run_child;

// Runs secret-tool with `args` (no shell), `input` on its standard input.
ChildRun secret_tool(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, input);
}

// Attribute names and values in turn, as secret-tool takes them. The helpers and tests all append
// this one list, so store, lookup, search and clear address the same entry.
const std::vector<std::string> kEntry = {"service", "kestrane", "account", "sync-target-data-key"};

// Takes its own copy of the subcommand and options and puts the attributes last, where secret-tool
// expects them.
std::vector<std::string> with_entry(std::vector<std::string> args) {
  args.insert(args.end(), kEntry.begin(), kEntry.end());
  return args;
}

// A non-zero exit becomes nullopt, so a text that was printed, even an empty one, stays distinct
// from no entry.
std::optional<std::string> lookup() {
  ChildRun run = secret_tool(with_entry({"lookup"}));
  if (run.status != 0) return std::nullopt;
  return run.out;
}

// The entries with the key's attributes, counted in secret-tool's listing.
int entry_count() {
  const ChildRun run = secret_tool(with_entry({"search", "--all"}));
  int count = 0;
  // The leading newline ties the match to the start of a line, so "label = " inside another line
  // is not counted. The search resumes one character past each hit.
  for (std::size_t at = run.out.find("\nlabel = "); at != std::string::npos; at = run.out.find("\nlabel = ", at + 1))
    ++count;
  return count;
}

// A file that can't be opened reads as an empty text, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test starts with no entry under the attributes and with an empty folder of its own.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before the clear below, which would otherwise delete the matching
    // entry from whatever keyring the session has.
    if (std::getenv("KESTRANE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "runs only beside with_keyring.sh";
    ASSERT_TRUE(secret_service_answers());
    // The exit status is not checked; the count on the next line decides whether the keyring is
    // empty.
    secret_tool(with_entry({"clear"}));
    ASSERT_EQ(entry_count(), 0);
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/kestrane-sync-key-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when the folder may not have been made.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order; sorting lets the tests compare with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path folder_;
};

TEST_F(SecretService, TheFirstCallMakesOneEntryThatSecretToolReadsAsTheKey) {
  auto first = load_or_create_sync_data_key(folder_);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(names(), std::vector<std::string>{"sync-key-store"});
  EXPECT_EQ(read_file(folder_ / "sync-key-store"), "secret-service\n");

  const auto stored = lookup();
  ASSERT_TRUE(stored.has_value());
  // 32 key bytes make 11 groups of 4 characters, 44 in all, so a trailing newline would fail here.
  ASSERT_EQ(stored->size(), 44U) << "secret-tool printed " << stored->size() << " characters";
  auto decoded = decode_base64(*stored);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::ranges::equal(*decoded, first->bytes()));
  const ChildRun listing = secret_tool(with_entry({"search", "--all"}));
  EXPECT_NE(listing.out.find("label = sync-target-data-key.kestrane"), std::string::npos) << listing.out;

  // The second call must read the entry: the key, the count and the stored text all stay as they
  // were.
  auto second = load_or_create_sync_data_key(folder_);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_TRUE(std::ranges::equal(first->bytes(), second->bytes()));
  EXPECT_EQ(entry_count(), 1);
  EXPECT_EQ(lookup(), stored);
}

TEST_F(SecretService, TwoThreadsMakeOneEntry) {
  // Each thread writes only its own slot and both are joined before the slots are read, so no lock
  // is needed.
  std::optional<std::expected<SyncDataKey, SyncSecretError>> results[2];
  std::thread a([&] { results[0] = load_or_create_sync_data_key(folder_); });
  std::thread b([&] { results[1] = load_or_create_sync_data_key(folder_); });
  a.join();
  b.join();
  ASSERT_TRUE(results[0]->has_value() && results[1]->has_value());
  EXPECT_TRUE(std::ranges::equal((*results[0])->bytes(), (*results[1])->bytes()));
  EXPECT_EQ(entry_count(), 1);
}

TEST_F(SecretService, AnUnusableEntryIsRefusedAndKept) {
  // 32 bytes encode to 44 characters ending in one "=". Cutting to 43 drops that padding and
  // breaks the base64, while 24 bytes encode validly but decode to the wrong length.
  const std::string good = encode_base64(std::vector<std::uint8_t>(32, 7));
  const std::pair<std::string, std::string> planted[] = {
      {good.substr(0, 43), "key store unavailable: stored data key is not valid base64: "},
      {encode_base64(std::vector<std::uint8_t>(24, 7)), "key store unavailable: stored data key has unexpected length"},
      {"", "key store unavailable: stored data key has unexpected length"},
  };
  for (const auto& [text, failure] : planted) {
    // Storing under the same attributes replaces the previous row's text, so the count stays at
    // one through the loop.
    ASSERT_EQ(secret_tool(with_entry({"store", "--label=planted"}), text).status, 0);
    auto key = load_or_create_sync_data_key(folder_);
    ASSERT_FALSE(key.has_value()) << text;
    // Only the start is compared, since the base64 message goes on with the decoder's own text.
    EXPECT_TRUE(key.error().display().starts_with(failure)) << key.error().display();
    EXPECT_EQ(lookup(), text);
    EXPECT_EQ(entry_count(), 1);
    EXPECT_EQ(names(), std::vector<std::string>{"sync-key-store"}) << "a key was made elsewhere";
  }
}

TEST_F(SecretService, AFolderWhoseMarkerNamesTheFileKeepsTheFile) {
  {
    // The inner block closes the stream, so the marker is written out before the key is loaded.
    std::ofstream marker(folder_ / "sync-key-store");
    marker << "key-file\n";
  }
  fs::permissions(folder_ / "sync-key-store", fs::perms(0600));
  auto key = load_or_create_sync_data_key(folder_);
  ASSERT_TRUE(key.has_value()) << key.error().debug();
  EXPECT_EQ(names(), (std::vector<std::string>{"sync-key-store", "sync-target-data-key"}));
  auto decoded = decode_base64(read_file(folder_ / "sync-target-data-key"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::ranges::equal(*decoded, key->bytes()));
  EXPECT_EQ(lookup(), std::nullopt);
  EXPECT_EQ(entry_count(), 0);
}

}  // namespace
}  // namespace kestrane::sync
