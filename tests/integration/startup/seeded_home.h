#pragma once

// A home of the headless program on a temporary folder, with the database that one start created and seeded, and
// the edits a test makes to that database while no program runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kestrane::testing {

// Runs `sql` on the database file of a stopped program.
void run_on_stopped_database(const std::filesystem::path& file, const std::string& sql);

// The first column of the first row of `sql` on the database file of a stopped program, or -1 with a failure.
std::int64_t int64_on_stopped_database(const std::filesystem::path& file, const std::string& sql);

// The first column of the first row of `sql` on the database file of a stopped program as text (NULL as "NULL"), or
// "<no row>" with a failure.
std::string text_on_stopped_database(const std::filesystem::path& file, const std::string& sql);

// A fresh home (a folder named after `folder_prefix`, the first administrator's password `admin_password`) whose
// database the first start created and seeded; removed after the test.
class SeededHomeTest : public ::testing::Test {
 protected:
  SeededHomeTest(std::string folder_prefix, std::string admin_password);
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::map<std::string, std::string> environment_;
  std::filesystem::path database_;

 private:
  std::string folder_prefix_;
  std::string admin_password_;
};

}  // namespace kestrane::testing
