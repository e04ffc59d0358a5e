/*
 * Checks how the locale and the time zone are derived from environment variables and the localtime
 * link. The variables come from a map wrapped as a lookup function, and the link is a temporary
 * one made by the fixture, so the host's own settings do not decide the outcome. Both go to
 * resolve_regional_settings, and each test compares one field of what it returns.
 */
#include "settings/regional_settings.h"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrane::settings {
namespace {

EnvironmentLookup environment_of(std::map<std::string, std::string, std::less<>> variables) {
  // The closure owns the map, so the lookup stays valid after the argument is gone. An unset name
  // gives nullopt and a name set to nothing gives an empty string; the TZ cases need that
  // difference.
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

class RegionalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / ("kestrane-regional-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left; create_symlink throws if
    // the link already exists.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    link_ = directory_ / "localtime";
    // The target need not exist: only the link's text is read.
    std::filesystem::create_symlink("../usr/share/zoneinfo/Asia/Taipei", link_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path directory_;
  std::filesystem::path link_;
};

// The first variable that is set and not empty wins, and its text is cut at the codeset or
// modifier. With LC_ALL empty and LC_TIME "de_DE@euro", the result is "de_DE" and LANG is not
// used.
TEST_F(RegionalSettingsTest, LocaleFromLcAllThenLcTimeThenLang) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    const char* locale;
  };
  const Case cases[] = {
      {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh_TW"},
      {{{"LC_ALL", ""}, {"LC_TIME", "de_DE@euro"}, {"LANG", "en_US.UTF-8"}}, "de_DE"},
      {{{"LC_TIME", ""}, {"LANG", "ar_EG.utf8"}}, "ar_EG"},
      {{{"LANG", "ja_JP"}}, "ja_JP"},
      {{{"LANG", "C.UTF-8"}}, "en_US_POSIX"},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "en_US_POSIX"},
      {{{"LC_TIME", "POSIX"}}, "en_US_POSIX"},
      {{}, "en_US_POSIX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(resolve_regional_settings(environment_of(c.environment), link_).locale, c.locale);
  }
}

// A TZ value loses its leading colon and zoneinfo directory:
// ":/usr/share/zoneinfo/posix/Europe/Paris" becomes "Europe/Paris". An empty TZ means UTC; the
// link is used when TZ is unset.
TEST_F(RegionalSettingsTest, ZoneFromTzThenTheLocaltimeLink) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    const char* zone;
  };
  const Case cases[] = {
      {{{"TZ", "Europe/Berlin"}}, "Europe/Berlin"},
      {{{"TZ", ":America/New_York"}}, "America/New_York"},
      {{{"TZ", "/usr/share/zoneinfo/Asia/Tokyo"}}, "Asia/Tokyo"},
      {{{"TZ", ":/usr/share/zoneinfo/posix/Europe/Paris"}}, "Europe/Paris"},
      {{{"TZ", ""}}, "UTC"},
      {{{"LANG", "de_DE.UTF-8"}}, "Asia/Taipei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(resolve_regional_settings(environment_of(c.environment), link_).time_zone, c.zone);
  }
  // No link (or a copied zone file instead of a link): the zone is left to the host detection.
  EXPECT_EQ(resolve_regional_settings(environment_of({}), directory_ / "missing").time_zone, "");
}

}  // namespace
}  // namespace kestrane::settings
