// The stored indicator settings read from a migrated database file: the seeded row, a row whose integer column holds
// text, and a missing row.

#include "db/indicator_settings.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/database_file.h"

namespace kestrane::db {
namespace {

// Gives each test its own newly created database file and an open connection to it, so one test's
// updates and deletes cannot reach another.
class IndicatorSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart.
    directory_ = std::filesystem::temp_directory_path() / ("kestrane-indicator-settings-" + std::to_string(::getpid()));
    // A directory left by a run that broke off would be opened with its old content, and the
    // checks of a fresh file would fail.
    std::filesystem::remove_all(directory_);
    // The password hash is passed in as a function; a plain prefix is enough, as no test here
    // reads the result.
    SeedOptions seed{std::string("initial password"),
                     [](std::string_view password) { return "not-a-hash:" + std::string(password); }};
    auto opened = open_database(directory_, seed);
    // A fatal failure in SetUp skips the test body, so the tests can dereference connection_
    // without checking it.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    connection_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The connection is closed before its files are deleted.
    connection_.reset();
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path directory_;
  std::optional<Connection> connection_;
};

TEST_F(IndicatorSettingsRead, AFreshFileHasTheSeededRowWithoutAPort) {
  auto settings = query_indicator_settings(*connection_);
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(settings->id, "default-indicator-settings");
  EXPECT_EQ(settings->port_name, "");
  EXPECT_EQ(settings->baud_rate, 9600);
  EXPECT_EQ(settings->data_bits, 8);
  EXPECT_EQ(settings->parity, "Even");
  EXPECT_EQ(settings->stop_bits, 1);
  EXPECT_EQ(settings->device_id, 1);
  EXPECT_FALSE(settings->created_at_utc.empty());
  EXPECT_EQ(settings->updated_at_utc, settings->created_at_utc);
}

TEST_F(IndicatorSettingsRead, AnIntegerColumnHoldingTextAndAMissingRowAreErrors) {
  // SQLite keeps text that does not look like a number as text even in an integer column, so this
  // update succeeds and the mistake surfaces at the typed read.
  ASSERT_TRUE(connection_->exec("UPDATE indicator_settings SET port_name = 'COM4', stop_bits = 'one'").has_value());
  auto settings = query_indicator_settings(*connection_);
  ASSERT_FALSE(settings.has_value());
  EXPECT_FALSE(settings.error().message.empty());

  ASSERT_TRUE(connection_->exec("DELETE FROM indicator_settings").has_value());
  // The connection stays usable after the failed read; an empty table gives an error of its own,
  // not default settings.
  settings = query_indicator_settings(*connection_);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message, "Query returned no rows");
}

}  // namespace
}  // namespace kestrane::db
