/*
 * Checks where the application's data directory is placed and how a failure to create it is
 * reported. The directory depends on XDG_DATA_HOME and HOME, which belong to the whole process, so
 * a scope object changes them for one case and puts them back before the next.
 */
#include "db/database_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrane::db {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    // The old value is read and copied before the change, because setenv and unsetenv may
    // invalidate the pointer from getenv. An unset variable is saved as nullopt, apart from an
    // empty one.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // Undone in reverse, so a name set twice ends at its first value: going from A to B to C saves
    // A, then B, and restores B, then A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ApplicationDataDirectory, FollowsTheXdgDataHomeRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  };
  // An absolute XDG_DATA_HOME wins; unset, empty or relative, it gives way to HOME. A HOME that is
  // missing or relative too leaves no place, which is an error.
  const Case cases[] = {
      {"/data/xdg", "/home/op", "/data/xdg/com.qvx.halvane"},
      {nullptr, "/home/op", "/home/op/.local/share/com.qvx.halvane"},
      {"", "/home/op", "/home/op/.local/share/com.qvx.halvane"},
      {"relative/dir", "/home/op", "/home/op/.local/share/com.qvx.halvane"},
      {nullptr, nullptr, nullptr},
      {"relative", "also-relative", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "<unset>") + " " + (c.home ? c.home : "<unset>"));
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", c.xdg);
    environment.set("HOME", c.home);
    auto directory = application_data_directory();
    if (c.expected) {
      ASSERT_TRUE(directory) << directory.error();
      EXPECT_EQ(directory->string(), c.expected);
    } else {
      EXPECT_FALSE(directory);
    }
  }
}

TEST(OpenDatabase, ReportsADirectoryThatCannotBeCreated) {
  // The proc file system lets no one create directories, root included, so the failure does not
  // depend on the user running the test.
  auto opened = open_database("/proc/kestrane-cannot-exist/data", SeedOptions{});
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("cannot create the application data directory"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace kestrane::db
