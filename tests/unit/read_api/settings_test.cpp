/*
 * Drives the settings code through three stages: checking values, parsing JSON text, and loading
 * and saving a file. The first two are tables of inputs, each paired with either the settings or
 * the exact error text expected, so wording, line and column are all part of the contract. The
 * file tests share a fixture that gives each test its own temporary folder, and they check what is
 * left in that folder as well as the returned result. Parsing and loading accept values that
 * validation refuses, so a caller that needs usable settings has to validate after loading. The
 * save tests also depend on state outside the folder: a save counter and the process's file size
 * limit.
 */
#include "read_api/settings.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kestrane::read_api {
namespace {

namespace fs = std::filesystem;

// Fills the aggregate in its declared order, enabled, address, port, unit, and checks nothing, so
// rows can also hold values that validation must refuse.
ReadApiSettings settings(bool enabled, std::string bind_ip, std::uint16_t port, std::string unit) {
  return ReadApiSettings{enabled, std::move(bind_ip), port, std::move(unit)};
}

// Compares whole structs on success, so a row proves both that the unit was rewritten to its
// canonical spelling and that the other three values came through unchanged.
TEST(ReadApiSettingsValidation, CanonicalisesOrGivesTheFirstRuleBroken) {
  const std::string address = "Read API requires an explicit loopback or private IPv4 address";
  const std::string port = "Read API port must be between 1 and 65535";
  const std::string unit = "Unsupported Read API torque unit";
  struct Row {
    ReadApiSettings input;
    // The alternative held decides the outcome: settings mean success with exactly these values, a
    // string means failure with exactly this text.
    std::variant<ReadApiSettings, std::string> expected;
  };
  const std::vector<Row> rows = {
      {default_read_api_settings(), settings(true, "127.0.0.1", 8080, "Nm")},
      {settings(false, "127.5.6.7", 1, "Nm"), settings(false, "127.5.6.7", 1, "Nm")},
      {settings(true, "10.1.2.3", 65535, "Nm"), settings(true, "10.1.2.3", 65535, "Nm")},
      {settings(true, "172.16.0.1", 80, "Nm"), settings(true, "172.16.0.1", 80, "Nm")},
      {settings(true, "172.31.255.255", 80, "Nm"), settings(true, "172.31.255.255", 80, "Nm")},
      {settings(true, "192.168.0.10", 80, "Nm"), settings(true, "192.168.0.10", 80, "Nm")},
      {settings(true, "172.15.0.1", 80, "Nm"), address},
      {settings(true, "172.32.0.1", 80, "Nm"), address},
      {settings(true, "192.169.0.1", 80, "Nm"), address},
      {settings(true, "169.254.1.1", 80, "Nm"), address},
      {settings(true, "8.8.8.8", 80, "Nm"), address},
      {settings(true, "0.0.0.0", 80, "Nm"), address},
      {settings(true, "127.0.0.01", 80, "Nm"), address},
      {settings(true, " 127.0.0.1", 80, "Nm"), address},
      {settings(true, "127.0.0.1 ", 80, "Nm"), address},
      {settings(true, "localhost", 80, "Nm"), address},
      {settings(true, "::1", 80, "Nm"), address},
      {settings(true, "127.0.0.1.5", 80, "Nm"), address},
      {settings(true, "127.0.0.256", 80, "Nm"), address},
      {settings(true, "", 80, "Nm"), address},
      {settings(true, "127.0.0.1", 0, "Nm"), port},
      {settings(true, "0.0.0.0", 0, "psi"), address},
      {settings(true, "127.0.0.1", 0, "psi"), port},
      {settings(true, "127.0.0.1", 80, "nm"), settings(true, "127.0.0.1", 80, "Nm")},
      {settings(true, "127.0.0.1", 80, " N.m "), settings(true, "127.0.0.1", 80, "Nm")},
      {settings(true, "127.0.0.1", 80, "kgf-CM"), settings(true, "127.0.0.1", 80, "Kgf-cm")},
      {settings(true, "127.0.0.1", 80, "LBF-FT"), settings(true, "127.0.0.1", 80, "Lbf-ft")},
      {settings(true, "127.0.0.1", 80, "psi"), unit},
      {settings(true, "127.0.0.1", 80, ""), unit},
      {settings(true, "127.0.0.1", 80, "N·m"), unit},
  };
  for (const Row& row : rows) {
    // Every row shares the same assertions, so the trace is what tells a reader of the log which
    // input failed.
    SCOPED_TRACE(row.input.bind_ip + " " + std::to_string(row.input.port) + " " + row.input.unit);
    const auto validated = validate_read_api_settings(row.input);
    if (const auto* expected = std::get_if<ReadApiSettings>(&row.expected)) {
      // A failed ASSERT returns from the test, which keeps the next line from dereferencing an
      // empty result but also means later rows do not run.
      ASSERT_TRUE(validated) << validated.error().text();
      EXPECT_EQ(*validated, *expected);
    } else {
      ASSERT_FALSE(validated);
      EXPECT_EQ(validated.error().text(), std::get<std::string>(row.expected));
    }
  }
}

TEST(ReadApiSettingsReader, ReadsTheFourValuesOrDescribesTheFaultWithItsPlace) {
  struct Row {
    std::string text;
    std::variant<ReadApiSettings, std::string> expected;
  };
  // Lines and columns count from 1, and columns count bytes. A bad value is reported at its last
  // byte: 8080.5 fills columns 11 to 16 of its line, so the error says 16. Text that ends early is
  // reported one past its last byte. Nesting may reach 64 levels: the object plus 63 arrays is
  // read to the end before the type error at column 11 + 126 = 137, while a 64th array fails on
  // its own bracket at 11 + 64 = 75.
  const std::vector<Row> rows = {
      {R"({"enabled":false,"bindIp":"10.0.0.1","port":9000,"unit":"Lbf-in"})",
       settings(false, "10.0.0.1", 9000, "Lbf-in")},
      {"\r\n\t {\"unit\": \"nm\", \"port\": 0, \"bindIp\": \"0.0.0.0\", \"enabled\": true} \n\t\r ",
       settings(true, "0.0.0.0", 0, "nm")},
      {R"([true, "127.0.0.1", 65535, "N\u00b7m \"q\" \\ \/"])", settings(true, "127.0.0.1", 65535, "N·m \"q\" \\ /")},
      {R"({"enabled":true,"bindIp":"127.0.0.1","port":8080,"unit":"Nm","extra":1})",
       "unknown field `extra`, expected one of `enabled`, `bindIp`, `port`, `unit` at line 1 column 68"},
      {"{\n  \"enabled\": true,\n  \"bindIp\": \"127.0.0.1\",\n  \"port\": 8080\n}",
       "missing field `unit` at line 5 column 1"},
      {"{\n  \"port\": 1,\n  \"enabled\": true,\n  \"port\": 2,\n  \"bindIp\": \"x\",\n  \"unit\": \"Nm\"\n}",
       "duplicate field `port` at line 4 column 8"},
      {"{\n  \"enabled\": true,\n  \"bindIp\": \"127.0.0.1\",\n  \"port\": 8080.5,\n  \"unit\": \"Nm\"\n}",
       "invalid type: floating point `8080.5`, expected u16 at line 4 column 16"},
      {R"({"enabled":true,"bindIp":"127.0.0.1","port":70000,"unit":"Nm"})",
       "invalid value: integer `70000`, expected u16 at line 1 column 49"},
      {R"({"enabled":true,"bindIp":"127.0.0.1","port":-1,"unit":"Nm"})",
       "invalid value: integer `-1`, expected u16 at line 1 column 46"},
      {R"({"enabled":true,"bindIp":"127.0.0.1","port":8e3,"unit":"Nm"})",
       "invalid type: floating point `8000.0`, expected u16 at line 1 column 47"},
      {R"({"enabled":"yes","bindIp":"127.0.0.1","port":8080,"unit":"Nm"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"({"enabled":true,"bindIp":[1],"port":8080,"unit":"Nm"})",
       "invalid type: sequence, expected a string at line 1 column 28"},
      {R"([true, "127.0.0.1", 8080])",
       "invalid length 3, expected struct ReadApiSettings with 4 elements at line 1 column 25"},
      {R"([true, "127.0.0.1", 8080, "Nm", 1])",
       "invalid length 5, expected fewer elements in array at line 1 column 34"},
      {"5", "invalid type: integer `5`, expected struct ReadApiSettings at line 1 column 1"},
      {"", "end of file while parsing a value at line 1 column 1"},
      {" \n ", "end of file while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{\"enabled\":true,\"bindIp\":\"127.0.0.1\",\"port\":8080,\"unit\":\"Nm\"}",
       "expected a value at line 1 column 1"},
      {"{\"enabled\":true,\"bindIp\":\"127.0.0.1\",\"port\":8080,\"unit\":\"Nm\"}\n{}",
       "trailing characters at line 2 column 1"},
      {"{\"enabled\":true,\"bindIp\":\"127.0.0.1\",\"port\":8080,\"unit\":\"Nm\"}\f",
       "trailing characters at line 1 column 62"},
      {"{\n  \"enabled\": tru\n}", "expected a value at line 2 column 14"},
      {"{\"enabled\":true,}", "expected a string key at line 1 column 17"},
      {"{\"enabled\" true}", "expected `:` at line 1 column 12"},
      {"[true \"x\"]", "expected `,` or `]` at line 1 column 7"},
      {"{\"unit\":\"N\x01m\"}", "control character in a string at line 1 column 11"},
      {"{\"unit\":\"\\x\"}", "invalid escape at line 1 column 11"},
      {"{\"unit\":\"\\ud800\"}", "lone surrogate at line 1 column 15"},
      {"{\"unit\":\"\xC3\"}", "invalid UTF-8 in a string at line 1 column 9"},
      {"{\"port\":01}", "expected `,` or `}` at line 1 column 10"},
      {"{\"port\":1e999}", "number out of range at line 1 column 13"},
      {"{\"unit\":\"Nm", "end of file while parsing a string at line 1 column 12"},
      {std::string(70, '[') + std::string(70, ']'), "nesting too deep at line 1 column 65"},
      // A fault further in a string that is not UTF-8 is the one reported.
      {"{\"unit\":\"\xC3", "end of file while parsing a string at line 1 column 11"},
      {"{\"unit\":\"\xC3\x01\"}", "control character in a string at line 1 column 11"},
      {"{\"unit\":\"\\u12\"}", "invalid escape at line 1 column 11"},
      {"{\"unit\":\"\\ud800\\u0041\"}", "lone surrogate at line 1 column 21"},
      {"01", "trailing characters at line 1 column 2"},
      {"[true,\"a\",1,\"b\"] x", "trailing characters at line 1 column 18"},
      {"{\"enabled\":" + std::string(63, '[') + std::string(63, ']') + "}",
       "invalid type: sequence, expected a boolean at line 1 column 137"},
      {"{\"enabled\":" + std::string(64, '[') + std::string(64, ']') + "}", "nesting too deep at line 1 column 75"},
      {R"({"enabled":true,"bindIp":"x","port":1,"unit":"Nm","enabled":false})",
       "duplicate field `enabled` at line 1 column 59"},
  };
  for (const Row& row : rows) {
    // The trace is the raw input, so control bytes and broken UTF-8 from a row can appear in the
    // failure log.
    SCOPED_TRACE(row.text);
    const auto read = parse_read_api_settings(row.text);
    if (const auto* expected = std::get_if<ReadApiSettings>(&row.expected)) {
      // The parser's error is a plain string, unlike the validation, load and save errors, which
      // are read through text().
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), std::get<std::string>(row.expected));
    }
  }
}

// Gives each test a new folder on disk, so files left by one test cannot change what another
// finds.
class ReadApiSettingsFile : public ::testing::Test {
 protected:
  // mkdtemp creates the folder and overwrites the six X characters in place, which is why the
  // pattern is a writable array and is copied into dir_ only after the call.
  void SetUp() override {
    char pattern[] = "/tmp/read-api-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Owner permissions are added back first because a folder without them could not be listed or
  // emptied. Both calls take an error code instead of throwing, so a cleanup problem does not fail
  // the test.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Replaces any earlier content, in binary mode so that bytes reach the disk unchanged. A failed
  // ASSERT here returns from this helper alone; the calling test carries on.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  // Gives an empty string for a file that cannot be opened, so comparing with non-empty text also
  // proves that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Lists names directly inside the folder, without descending. The iteration order is
  // unspecified, so sorting is what makes comparison with a fixed list reliable; a leftover
  // temporary file shows up as an extra name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(ReadApiSettingsFile, MissingFileOrFolderGivesTheDefaultsAndCreatesNothing) {
  // The second path lacks its parent folder as well, which must count as missing in the same way
  // and not as a read error.
  for (const fs::path& path : {dir_ / "read-api.json", dir_ / "missing" / "read-api.json"}) {
    SCOPED_TRACE(path.string());
    const auto loaded = load_read_api_settings_file(path);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, settings(true, "127.0.0.1", 8080, "Nm"));
  }
  // Shows that loading neither writes the defaults to disk nor creates the missing parent folder.
  EXPECT_TRUE(entries().empty());
}

TEST_F(ReadApiSettingsFile, LoadTellsEachFailureApart) {
  const std::string valid = R"({"enabled":false,"bindIp":"10.0.0.1","port":9000,"unit":"Ncm"})";
  const fs::path path = dir_ / "read-api.json";
  struct Row {
    std::string name;
    std::string bytes;
    std::variant<ReadApiSettings, std::string> expected;
  };
  // Trailing spaces are legal JSON, so the two padded rows differ only in size and pin the limit
  // as inclusive. The 100000 spaces would be an end-of-file error if parsed, so getting the size
  // error shows that size is judged first. Parser errors gain a prefix, and the last row shows
  // that a load does not validate.
  const std::vector<Row> rows = {
      {"padded to the limit", valid + std::string(kReadApiSettingsMaxBytes - valid.size(), ' '),
       settings(false, "10.0.0.1", 9000, "Ncm")},
      {"one byte over the limit", valid + std::string(kReadApiSettingsMaxBytes + 1 - valid.size(), ' '),
       "Read API settings exceed the size limit"},
      {"far over the limit", std::string(100000, ' '), "Read API settings exceed the size limit"},
      {"empty", "", "Invalid Read API settings: end of file while parsing a value at line 1 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, "Invalid Read API settings: expected a value at line 1 column 1"},
      {"fifth key", R"({"enabled":true,"bindIp":"127.0.0.1","port":1,"unit":"Nm","x":0})",
       "Invalid Read API settings: unknown field `x`, expected one of `enabled`, `bindIp`, `port`, `unit` at line 1 "
       "column 61"},
      {"port zero passes the reader", R"({"enabled":true,"bindIp":"0.0.0.0","port":0,"unit":"psi"})",
       settings(true, "0.0.0.0", 0, "psi")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row overwrites the same path, so nothing from the previous row may survive into this
    // load.
    write(path, row.bytes);
    const auto loaded = load_read_api_settings_file(path);
    if (const auto* expected = std::get_if<ReadApiSettings>(&row.expected)) {
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(*loaded, *expected);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text(), std::get<std::string>(row.expected));
    }
    EXPECT_EQ(read(path), row.bytes) << "a load never writes the file";
  }
}

TEST_F(ReadApiSettingsFile, LoadReportsTheSystemTextOfAnOpenOrReadThatFails) {
  // On Linux a folder can be opened for reading and it is the read that fails, so this covers the
  // read step. The path below a regular file further down fails at the open. Neither may be
  // mistaken for a missing file, which would silently give the defaults.
  fs::create_directory(dir_ / "read-api.json");
  const auto directory = load_read_api_settings_file(dir_ / "read-api.json");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "Read API settings could not be read: Is a directory (os error 21)");

  write(dir_ / "file", "x");
  const auto below_a_file = load_read_api_settings_file(dir_ / "file" / "read-api.json");
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().text(), "Read API settings could not be read: Not a directory (os error 20)");
}

TEST_F(ReadApiSettingsFile, SavedDefaultsEqualTheGoldenFileAndLeaveNoTemporaryFile) {
  const fs::path path = dir_ / "read-api.json";
  ASSERT_TRUE(save_read_api_settings_file(path, default_read_api_settings()));
  // The four indented lines and two braces come to 78 bytes with no newline after the closing
  // brace.
  EXPECT_EQ(fs::file_size(path), 78U);
  // The fixture folder is joined by literal concatenation, so the macro has to expand to a string
  // literal.
  const std::string golden = KESTRANE_FIXTURE_DIR "/read_api/read-api.defaults.json";
  // cmp -s prints nothing and exits with 0 only when both files are identical byte for byte.
  EXPECT_EQ(std::system(("cmp -s '" + path.string() + "' '" + golden + "'").c_str()), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"read-api.json"});
}

TEST_F(ReadApiSettingsFile, SaveReplacesTheFileWithWhatTheLoadReadsBack) {
  const fs::path path = dir_ / "read-api.json";
  write(path, "old");
  // The unit holds a quote, a backslash, a newline and a control byte to exercise escaping. It is
  // no supported unit, so this also shows that a save does not validate.
  const ReadApiSettings saved = settings(false, "192.168.7.9", 65535, "Kgf-m \"\\\n\x01");
  ASSERT_TRUE(save_read_api_settings_file(path, saved));
  EXPECT_EQ(read(path),
            "{\n  \"enabled\": false,\n  \"bindIp\": \"192.168.7.9\",\n  \"port\": 65535,\n"
            "  \"unit\": \"Kgf-m \\\"\\\\\\n\\u0001\"\n}");
  const auto loaded = load_read_api_settings_file(path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, saved);
  EXPECT_EQ(entries(), std::vector<std::string>{"read-api.json"});
}

TEST_F(ReadApiSettingsFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // A parent that is a regular file: the temporary file cannot be created, even by root.
  write(dir_ / "plain", "x");
  const auto below_a_file = save_read_api_settings_file(dir_ / "plain" / "read-api.json", default_read_api_settings());
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().text(), "Read API settings could not be saved: Not a directory (os error 20)");

  // A write cut short by the file size limit: the old file stays whole and the temporary file is deleted.
  const fs::path path = dir_ / "read-api.json";
  const std::string old = R"({"enabled":false,"bindIp":"10.0.0.1","port":9000,"unit":"Ncm"})";
  // Has to happen before the limit is lowered, since this text is itself longer than 10 bytes.
  write(path, old);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. With it ignored, the write that passes the limit fails
  // with an error the save can report.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Lowers just the soft limit, which an unprivileged process may raise again up to the hard
  // limit. Ten bytes is less than the 78 of the default settings, so the write cannot finish.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto too_large = save_read_api_settings_file(path, default_read_api_settings());
  // The limit applies to the whole process, so it is restored before the result is checked; a
  // failed ASSERT would otherwise leave later tests unable to write files.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(), "Read API settings could not be saved: File too large (os error 27)");
  EXPECT_EQ(read(path), old);
  // The name plain comes from the first part of this test; the point is that no .tmp name has
  // joined the list.
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "read-api.json"}));

  // A rename over a folder that holds something: the folder is untouched and the temporary file deleted.
  const fs::path folder = dir_ / "taken.json";
  fs::create_directory(folder);
  // The file inside makes it visible if the save were to clear the folder in order to take its
  // name.
  write(folder / "inside", "kept");
  const auto over_folder = save_read_api_settings_file(folder, default_read_api_settings());
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().text(), "Read API settings could not be saved: Is a directory (os error 21)");
  EXPECT_EQ(read(folder / "inside"), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "read-api.json", "taken.json"}));
}

TEST_F(ReadApiSettingsFile, EachSaveTakesTheNextCounterValue) {
  const fs::path path = dir_ / "read-api.json";
  // Reading the counter does not use up a value, as the final check shows: three saves move it
  // from n to exactly n + 3. The test therefore needs no other save to run in this process
  // meanwhile.
  const std::uint64_t n = next_read_api_settings_save_counter();
  const fs::path first = read_api_settings_temporary_path(path, n);
  // The name is the target's stem, the process id, the counter and .tmp, in the target's own
  // folder. With process id 42 and counter 7 it would be read-api.42-7.tmp.
  EXPECT_EQ(first, dir_ / ("read-api." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));
  // Another file already under the second save's name: that save fails without touching it, so the two saves
  // cannot have shared a name.
  const fs::path second = read_api_settings_temporary_path(path, n + 1);
  // Has to be in place before the first save, so that the second save, which takes n + 1, runs
  // into it.
  write(second, "someone else's");

  ASSERT_TRUE(save_read_api_settings_file(path, settings(true, "127.0.0.1", 1, "Nm")));
  const auto blocked = save_read_api_settings_file(path, settings(true, "127.0.0.1", 2, "Nm"));
  ASSERT_FALSE(blocked);
  // This error shows that the temporary file is created exclusively: an existing file of that name
  // is refused and not truncated.
  EXPECT_EQ(blocked.error().text(), "Read API settings could not be saved: File exists (os error 17)");
  EXPECT_EQ(read(second), "someone else's");
  EXPECT_EQ(load_read_api_settings_file(path)->port, 1);

  // Succeeds because the blocked save still used up n + 1, so this one moves on to n + 2 instead
  // of meeting the same file again.
  ASSERT_TRUE(save_read_api_settings_file(path, settings(true, "127.0.0.1", 3, "Nm")));
  EXPECT_EQ(load_read_api_settings_file(path)->port, 3);
  EXPECT_EQ(next_read_api_settings_save_counter(), n + 3);
}

// Four threads replace one file 50 times each. A shared temporary name would show up as a failed
// save, a leftover file or mixed text.
TEST_F(ReadApiSettingsFile, SavesOnSeveralThreadsNeverShareATemporaryFile) {
  const fs::path path = dir_ / "read-api.json";
  constexpr int kSaves = 50;
  std::vector<std::thread> savers;
  // Sized before the threads start, with one element per thread, so the counts need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, which holds because the threads are joined before those locals go
    // away.
    savers.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // The thousands identify the thread and the remainder the save: thread 2 on its last save
        // writes 1000 * 3 + 49 = 3049.
        const auto port = static_cast<std::uint16_t>(1000 * (t + 1) + i);
        if (!save_read_api_settings_file(path, settings(true, "127.0.0.1", port, "Nm"))) ++failures[t];
      }
    });
  }
  // Joining comes before any check, so the counts are final and no temporary file is still in use
  // when the folder is listed.
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(entries(), std::vector<std::string>{"read-api.json"});
  const auto loaded = load_read_api_settings_file(path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  // Which thread finishes last is not fixed, so 1049, 2049, 3049 and 4049 are all valid. Each
  // thread saves in order, so the last replacement overall is some thread's save 49.
  EXPECT_EQ(loaded->port % 1000, kSaves - 1) << "the file is one save's whole text, the last of its thread";
}

}  // namespace
}  // namespace kestrane::read_api
