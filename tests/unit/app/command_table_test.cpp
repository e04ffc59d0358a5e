#include "app/command_table.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/grants.h"

namespace kestrane::app {
namespace {

using ::testing::IsEmpty;

// The names of `a` that `b` lacks, in byte order.
std::vector<std::string_view> missing_from(const std::set<std::string_view>& a, const std::set<std::string_view>& b) {
  std::vector<std::string_view> missing;
  std::ranges::set_difference(a, b, std::back_inserter(missing));
  return missing;
}

// The shell sits below the application's wiring and cannot read the command table, so its grant list names the
// commands once more. A command only one of them knows is either refused before it reaches the dispatcher or
// admitted and then never answered by it; this keeps the two lists the same set.
TEST(CommandTableTest, TheShellGrantsExactlyTheCommandsOfTheTable) {
  std::set<std::string_view> table;
  for (const CommandSpec& spec : command_table()) table.insert(spec.name);
  const auto granted_list = shell::application_command_names();
  const std::set<std::string_view> granted(granted_list.begin(), granted_list.end());
  EXPECT_EQ(table.size(), command_table().size()) << "a name appears twice in the command table";
  EXPECT_EQ(granted.size(), granted_list.size()) << "a name appears twice in the grant list";
  EXPECT_THAT(missing_from(table, granted), IsEmpty()) << "in the command table but not granted to the window";
  EXPECT_THAT(missing_from(granted, table), IsEmpty()) << "granted to the window but not in the command table";
  for (std::string_view name : granted) EXPECT_NE(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace kestrane::app
