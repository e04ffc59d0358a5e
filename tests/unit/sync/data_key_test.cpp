// The data key: read-or-create over the store seam, and the key file store on real files with real modes, in a
// session whose bus cannot be reached (so the first call chooses the key file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/poison_lock.h"
#include "sync/base64.h"
#include "sync/data_key.h"

namespace kestrane::sync {
namespace {

namespace fs = std::filesystem;

// Gives an empty text for a missing file as well as for an empty one; a test that must tell them
// apart also checks the names in the folder.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is closed before the mode is set, so the content is complete by then, and the mode
// comes out exactly as given whatever the umask is.
void write_file(const fs::path& path, std::string_view content, fs::perms mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::permissions(path, mode);
}

// For 32 bytes this gives 44 characters, the last one '='. For 24 bytes it gives 32 characters and
// no padding, since 24 divides by three.
std::string base64_of_bytes(std::size_t n) {
  return encode_base64(std::vector<std::uint8_t>(n, 0x42));
}

// Each test gets a folder of its own, because the choice of key store is recorded there and would
// otherwise carry over into the next test.
class KeyFileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bus address that nothing answers: this session has no Secret Service.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrane-test-bus", 1);
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/kestrane-sync-key-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path key_path() const { return folder_ / "sync-target-data-key"; }
  fs::path marker_path() const { return folder_ / "sync-key-store"; }
  // Sorted because a directory iterator gives no fixed order. Comparing the full list also shows
  // that no temporary file was left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path folder_;
};

TEST_F(KeyFileFolder, TheFirstCallRecordsTheFileAndMakesAPrivateKeyThatLaterCallsRead) {
  // A precondition of the test: if a Secret Service answered, the first call could choose it and
  // there would be no key file to check.
  ASSERT_FALSE(secret_service_answers());
  auto first = load_or_create_sync_data_key(folder_);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(names(), (std::vector<std::string>{"sync-key-store", "sync-target-data-key"}));
  EXPECT_EQ(read_file(marker_path()), "key-file\n");

  struct stat info {};
  ASSERT_EQ(::stat(key_path().c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits along with the permissions and drops the file type,
  // so none of the extra bits may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  const std::string text = read_file(key_path());
  // Exactly the 44 characters of a 32-byte key, so no line break follows it, unlike in the marker.
  ASSERT_EQ(text.size(), 44U);
  EXPECT_EQ(text.back(), '=');
  auto decoded = decode_base64(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), first->bytes().begin(), first->bytes().end()));

  auto second = load_or_create_sync_data_key(folder_);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_TRUE(std::ranges::equal(first->bytes(), second->bytes()));
  // The second call must read the key and not write it again: the stored text is still the same.
  EXPECT_EQ(read_file(key_path()), text);
}

TEST_F(KeyFileFolder, AnUnusableKeyFileIsRefusedAndKeptAsItIs) {
  struct Case {
    std::string name;
    std::string content;
    fs::perms mode;
    std::string failure_start;
  };
  const std::string good = base64_of_bytes(32);
  // The first two cases hold a good key, so only the mode can be the reason for the refusal.
  // Cutting the good text to 43 characters takes off its '=' and makes it bad base64. The empty
  // text and the 24-byte key do decode, to 0 and 24 bytes, and so fail on the length instead.
  const std::vector<Case> cases = {
      {"readable by others", good, fs::perms(0644), "key store unavailable: "},
      {"readable by the group", good, fs::perms(0640), "key store unavailable: "},
      {"43 characters", good.substr(0, 43), fs::perms(0600),
       "key store unavailable: stored data key is not valid base64: "},
      {"a line break after the key", good + "\n", fs::perms(0600),
       "key store unavailable: stored data key is not valid base64: "},
      {"empty", "", fs::perms(0600), "key store unavailable: stored data key has unexpected length"},
      {"24 bytes", base64_of_bytes(24), fs::perms(0600),
       "key store unavailable: stored data key has unexpected length"},
  };
  // With the marker in place the store is already chosen, and the folder holds the same two names
  // before and after each call.
  write_file(marker_path(), "key-file\n", fs::perms(0600));
  for (const Case& c : cases) {
    write_file(key_path(), c.content, c.mode);
    auto key = load_or_create_sync_data_key(folder_);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().kind, SyncSecretErrorKind::KeyStoreUnavailable) << c.name;
    EXPECT_TRUE(key.error().display().starts_with(c.failure_start)) << c.name << ": " << key.error().display();
    EXPECT_EQ(key.error().display().find(good), std::string::npos) << "the stored text was shown: " << c.name;
    EXPECT_EQ(read_file(key_path()), c.content) << c.name;
    EXPECT_EQ(fs::status(key_path()).permissions(), c.mode) << c.name;
    EXPECT_EQ(names(), (std::vector<std::string>{"sync-key-store", "sync-target-data-key"})) << c.name;
    fs::remove(key_path());
  }
}

TEST_F(KeyFileFolder, ASymbolicLinkAForeignFileOrAFolderInPlaceOfTheKeyIsRefused) {
  write_file(marker_path(), "key-file\n", fs::perms(0600));
  const fs::path elsewhere = folder_ / "elsewhere";
  // The target is a good key with a private mode, so only the link itself can be the reason for
  // the refusal.
  write_file(elsewhere, base64_of_bytes(32), fs::perms(0600));
  fs::create_symlink(elsewhere, key_path());
  auto through_link = load_or_create_sync_data_key(folder_);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_NE(through_link.error().text.find("symbolic link"), std::string::npos) << through_link.error().text;
  EXPECT_TRUE(fs::is_symlink(key_path()));
  EXPECT_EQ(read_file(elsewhere), base64_of_bytes(32));

  // A key file of another user (only root can make one here).
  fs::remove(key_path());
  write_file(key_path(), base64_of_bytes(32), fs::perms(0600));
  // Without root this part is passed over. The owner only has to be somebody other than the user
  // who runs the test; content and mode stay good.
  if (::geteuid() == 0 && ::chown(key_path().c_str(), 65534, 65534) == 0) {
    auto foreign = load_or_create_sync_data_key(folder_);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_NE(foreign.error().text.find("belongs to another user"), std::string::npos) << foreign.error().text;
    EXPECT_EQ(read_file(key_path()), base64_of_bytes(32));
  }

  fs::remove(key_path());
  fs::create_directory(key_path());
  auto folder_key = load_or_create_sync_data_key(folder_);
  ASSERT_FALSE(folder_key.has_value());
  EXPECT_TRUE(fs::is_directory(key_path()));
}

// Both files are removed before each round, so both threads meet a folder with neither a marker
// nor a key. The rounds repeat the race with different timings.
TEST_F(KeyFileFolder, TwoThreadsMakeOneKey) {
  for (int round = 0; round < 20; ++round) {
    fs::remove(key_path());
    fs::remove(marker_path());
    // Each thread fills only its own slot, and the slots are read after both joins, so they need
    // no lock.
    std::optional<std::expected<SyncDataKey, SyncSecretError>> results[2];
    std::thread a([&] { results[0] = load_or_create_sync_data_key(folder_); });
    std::thread b([&] { results[1] = load_or_create_sync_data_key(folder_); });
    a.join();
    b.join();
    ASSERT_TRUE(results[0]->has_value() && results[1]->has_value());
    EXPECT_TRUE(std::ranges::equal((*results[0])->bytes(), (*results[1])->bytes())) << round;
    auto stored = decode_base64(read_file(key_path()));
    ASSERT_TRUE(stored.has_value());
    // Equal results are not enough: the key that both threads hold must also be the one on disk,
    // or a later start would read another.
    EXPECT_TRUE(std::ranges::equal(*stored, (*results[0])->bytes())) << round;
    EXPECT_EQ(names(), (std::vector<std::string>{"sync-key-store", "sync-target-data-key"})) << round;
  }
}

TEST_F(KeyFileFolder, AMarkerNamingTheSecretServiceIsKeptWhenNoneAnswers) {
  write_file(marker_path(), "secret-service\n", fs::perms(0600));
  auto key = load_or_create_sync_data_key(folder_);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind, SyncSecretErrorKind::KeyStoreUnavailable);
  EXPECT_TRUE(key.error().text.starts_with("Secret Service: ")) << key.error().text;
  // No key file was made in place of the service that did not answer, so the recorded choice is
  // binding.
  EXPECT_EQ(names(), std::vector<std::string>{"sync-key-store"});
  EXPECT_EQ(read_file(marker_path()), "secret-service\n");

  // A marker with unknown text is refused too and does not lead to a new choice of store.
  write_file(marker_path(), "somewhere\n", fs::perms(0600));
  auto unknown = load_or_create_sync_data_key(folder_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().text.find("names no known key store"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"sync-key-store"});
}

// The key comes after the manual sync run's lock and before the database's: the debug order check accepts the
// first nesting and stops the program on the reverse one.
TEST_F(KeyFileFolder, TheKeyIsTakenAfterTheSyncRunAndBeforeTheDatabase) {
  base::NamedLock<> sync_run("Manual sync run", base::LockClass::ManualSyncRun);
  {
    auto run = sync_run.lock();
    ASSERT_TRUE(run.has_value());
    auto key = load_or_create_sync_data_key(folder_);
    EXPECT_TRUE(key.has_value()) << key.error().debug();
  }
#ifdef KESTRANE_LOCK_ORDER_CHECKS
  // Earlier tests in this process may have started threads. In this style the child runs the test
  // binary again instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::NamedLock<> database("SQLite connection", base::LockClass::SqliteConnection);
  // The statement runs in the child process, so the lock taken in it is not held in this one.
  EXPECT_DEATH(
      {
        auto held = database.lock();
        (void)load_or_create_sync_data_key(folder_);
      },
      "lock-order violation: taking \"data key initialization lock\" while holding \"SQLite connection\"");
#endif
}

// A key file that another process linked in after this one found none: the write finds it and its key is used.
TEST_F(KeyFileFolder, AKeyLinkedInMeanwhileByAnotherProcessWins) {
  class LateSeeing final : public KeyStore {
   public:
    // Wraps the real key file store, so the write under test meets a real file.
    explicit LateSeeing(fs::path path) : inner_(make_key_file_store(std::move(path))) {}
    std::expected<std::unique_ptr<KeyStoreEntry>, std::string> open() override {
      auto entry = inner_->open();
      if (!entry) return entry;
      class Entry final : public KeyStoreEntry {
       public:
        explicit Entry(std::unique_ptr<KeyStoreEntry> inner) : inner_(std::move(inner)) {}
        KeyRead read() override {
          // Hides the existing key from the first read only. This is what a process sees when
          // another one puts its key in place between this one's read and its write. The count
          // belongs to the entry, so each opened entry hides the key once.
          if (reads_++ == 0) return KeyNotFound{};
          return inner_->read();
        }
        std::expected<KeyWrite, std::string> write(std::string_view text) override { return inner_->write(text); }

       private:
        std::unique_ptr<KeyStoreEntry> inner_;
        int reads_ = 0;
      };
      return std::make_unique<Entry>(std::move(*entry));
    }

   private:
    std::unique_ptr<KeyStore> inner_;
  };
  const std::string theirs = base64_of_bytes(32);
  write_file(key_path(), theirs, fs::perms(0600));
  LateSeeing store(key_path());
  auto key = load_or_create_sync_data_key(store);
  ASSERT_TRUE(key.has_value()) << key.error().debug();
  EXPECT_TRUE(std::ranges::all_of(key->bytes(), [](std::uint8_t b) { return b == 0x42; }));
  EXPECT_EQ(read_file(key_path()), theirs);
  // No marker here: the call was given a store directly, so there was no choice to record.
  EXPECT_EQ(names(), std::vector<std::string>{"sync-target-data-key"});
}

// A store whose answers are scripted, to tell the read answers apart.
class ScriptedStore final : public KeyStore {
 public:
  // When set, open fails with this text and no entry is made, so neither a read nor a write can
  // follow.
  std::optional<std::string> open_failure;
  // The answer to each read: not found, a stored text, or an error. A write does not change it, so
  // a call that makes a key succeeds here only if the answer Written is enough for it.
  KeyRead answer = KeyNotFound{};
  std::optional<std::string> write_failure;
  // Holds successful writes only; a write that fails through write_failure leaves no trace here.
  std::vector<std::string> writes;

  std::expected<std::unique_ptr<KeyStoreEntry>, std::string> open() override {
    if (open_failure) return std::unexpected(*open_failure);
    class Entry final : public KeyStoreEntry {
     public:
      explicit Entry(ScriptedStore& store) : store_(store) {}
      KeyRead read() override { return store_.answer; }
      std::expected<KeyWrite, std::string> write(std::string_view text) override {
        if (store_.write_failure) return std::unexpected(*store_.write_failure);
        store_.writes.emplace_back(text);
        return KeyWrite::Written;
      }

     private:
      // The entry refers back to its store, so the store must outlive it.
      ScriptedStore& store_;
    };
    return std::make_unique<Entry>(*this);
  }
};

TEST(DataKeyStoreSeam, OnlyTheAnswerNotFoundMakesAKey) {
  ScriptedStore missing;
  auto made = load_or_create_sync_data_key(missing);
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(missing.writes.size(), 1U);
  auto written = decode_base64(missing.writes[0]);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(std::ranges::equal(*written, made->bytes()));
  ScriptedStore again;
  auto other = load_or_create_sync_data_key(again);
  ASSERT_TRUE(other.has_value());
  // Two new keys of 32 random bytes are alike with a negligible chance, so equality would mean
  // that the bytes are not random.
  EXPECT_FALSE(std::ranges::equal(made->bytes(), other->bytes())) << "two new keys alike";

  ScriptedStore failing_read;
  // A store that cannot be read may still hold a key. The error must therefore not count as not
  // found, and nothing may be written.
  failing_read.answer = std::unexpected(std::string("store is locked"));
  EXPECT_EQ(load_or_create_sync_data_key(failing_read).error().display(), "key store unavailable: store is locked");
  EXPECT_TRUE(failing_read.writes.empty());

  ScriptedStore failing_open;
  failing_open.open_failure = "no such store";
  EXPECT_EQ(load_or_create_sync_data_key(failing_open).error().display(), "key store unavailable: no such store");

  ScriptedStore failing_write;
  failing_write.write_failure = "store is read-only";
  EXPECT_EQ(load_or_create_sync_data_key(failing_write).error().display(), "key store unavailable: store is read-only");

  ScriptedStore stored;
  stored.answer = base64_of_bytes(32);
  auto read = load_or_create_sync_data_key(stored);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(std::ranges::all_of(read->bytes(), [](std::uint8_t b) { return b == 0x42; }));
  EXPECT_TRUE(stored.writes.empty());
}

// Last in the file's order of a run by hand: the poisoned lock stays poisoned for the rest of the process.
TEST(DataKeyLock, APoisonedLockMakesEveryCallUnavailable) {
  testing::poison(detail::data_key_initialization_lock());
  // Left at its defaults, this store would get a new key, as in the test above; only the lock
  // stands in the way.
  ScriptedStore store;
  auto key = load_or_create_sync_data_key(store);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().display(), "key store unavailable: data key initialization lock is unavailable");
  EXPECT_TRUE(store.writes.empty());
  char pattern[] = "/tmp/kestrane-sync-key-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  auto by_folder = load_or_create_sync_data_key(fs::path(pattern));
  // The text is the bare reason; the "key store unavailable: " in front of it above is added by
  // display.
  EXPECT_EQ(by_folder.error().text, "data key initialization lock is unavailable");
  // The folder must stay empty, which shows that the lock is taken before the choice of store is
  // recorded and not only before the key is made.
  EXPECT_TRUE(fs::is_empty(pattern)) << "a marker was written";
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace kestrane::sync
