// `list_modbus_register_map` through the real dispatcher and command bodies over a real migrated database: the rows
// of whichever layout is in force, each as the page reads it, the binary v2 rows when the layout lock is poisoned,
// and the argument check before the session's.

#include <cstdint>
#include <string>
#include <vector>

#include "../app/dispatcher_fixture.h"
#include "support/poison_lock.h"

namespace kestrane {
namespace {

using base::Json;
using L = plc::ModbusRegisterLayout;

class RegisterMapCommand : public app::testing::DispatcherFixture {
 protected:
  // The base fixture is set up first, since login is one of its calls and its token is needed by
  // rows().
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
  }

  // Sets the layout straight in the shared controller state, without a command. The first star
  // unwraps the lock result and the second reaches the value behind the guard. A poisoned lock
  // gives an empty result, so this must not be called after testing::poison.
  void select(L layout) { **state_->controller->banks.layout.lock() = layout; }

  // A refused call is recorded as a test failure and comes back as a null Json, which the is_array
  // check of a caller then stops at.
  Json rows() {
    auto result = call("list_modbus_register_map", Json{{"sessionToken", token_}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }

  std::string token_;
};

TEST_F(RegisterMapCommand, EachLayoutAnswersItsRowsInputsFirstWithTheirDisplayAddresses) {
  struct Case {
    L layout;
    std::size_t rows;
    // Number of leading input rows; the rest are holding rows. PlcBinaryV1 has 54 rows with 36
    // inputs, so rows 0 to 35 are inputs and 36 to 53 are holding, while HybridUnified with 0 has
    // holding rows throughout.
    std::size_t inputs;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {L::PlcBinaryV1, 54, 36, "Protocol.Magic", "Reserved.26"},
      {L::AsciiSplit, 37, 28, "Sensor.Serial", "Write.TargetClampLoad"},
      {L::HybridUnified, 29, 0, "Timestamp.Year", "Part.Number"},
      {L::PlcBinaryV2, 59, 41, "Protocol.Magic", "Reply.Revision"},
  };
  // Compared as a vector, so the order of the keys in a row counts as well as their presence.
  const std::vector<std::string> keys{"kind",       "tag",  "display_address", "zero_based_address", "count",
                                      "value_type", "notes"};
  for (const Case& c : cases) {
    SCOPED_TRACE(plc::register_layout_text(c.layout));
    select(c.layout);
    const Json answer = rows();
    ASSERT_TRUE(answer.is_array());
    ASSERT_EQ(answer.size(), c.rows);
    EXPECT_EQ(answer.front().at("tag"), c.first);
    EXPECT_EQ(answer.back().at("tag"), c.last);
    for (std::size_t i = 0; i < answer.size(); ++i) {
      SCOPED_TRACE(i);
      const Json& row = answer[i];
      std::vector<std::string> row_keys;
      for (const auto& [key, value] : row.items()) row_keys.push_back(key);
      EXPECT_EQ(row_keys, keys);
      const bool input = i < c.inputs;
      EXPECT_EQ(row.at("kind"), input ? "input" : "holding");
      // An input row at zero-based address 0 shows 30001, and a holding row at 12 shows 40013.
      EXPECT_EQ(row.at("display_address").get<int>(),
                (input ? 30001 : 40001) + row.at("zero_based_address").get<int>());
      EXPECT_GT(row.at("count").get<int>(), 0);
      EXPECT_FALSE(row.at("notes").get<std::string>().empty());
    }
  }
}

TEST_F(RegisterMapCommand, APoisonedLayoutLockReadsAsBinaryV2) {
  select(L::HybridUnified);
  const Json hybrid = rows();
  select(L::PlcBinaryV2);
  const Json v2 = rows();
  ASSERT_EQ(v2.size(), 59U);
  // HybridUnified is stored again before the poisoning, so the v2 rows that follow can't come from
  // the stored value.
  select(L::HybridUnified);
  testing::poison(state_->controller->banks.layout);
  ASSERT_FALSE(state_->controller->banks.layout.lock());
  EXPECT_EQ(rows(), v2);
  EXPECT_NE(rows(), hybrid);
}

// The error has to name the argument and be a plain string, even though neither case supplies a
// usable session.
TEST_F(RegisterMapCommand, TheSessionTokenIsReadBeforeTheSessionIsChecked) {
  struct Case {
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {Json::object(),
       "invalid args `sessionToken` for command `list_modbus_register_map`: command list_modbus_register_map missing "
       "required key sessionToken"},
      {Json{{"sessionToken", 7}},
       "invalid args `sessionToken` for command `list_modbus_register_map`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = call("list_modbus_register_map", c.args);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is_string()) << result.error().dump();
    EXPECT_EQ(result.error().get<std::string>(), c.text);
  }
}

}  // namespace
}  // namespace kestrane
