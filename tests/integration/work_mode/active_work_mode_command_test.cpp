// `set_active_work_mode` through the real dispatcher and command bodies over a real migrated database file: the
// accepted and refused keys, the session and capability check, the shell's argument errors and a poisoned lock,
// each read back from the stored mode.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "../app/dispatcher_fixture.h"

namespace kestrane {
namespace {

using base::Json;

// Each test sends calls through the dispatcher and checks two things: the answer as text and the
// mode code left in the shared state. That state is one byte behind a lock, which the tests also
// read and write directly, so a row's starting value is known before its call. The fixture logs in
// as admin before each test, and its token goes into the calls built by args(). The code 255
// stands for no mode, the value that a null or absent mode leaves behind.
constexpr std::uint8_t kNone = 255;
// The answer for a valid key or null when the lock cannot be taken. It is marked retryable, unlike
// the refusal of an unknown key.
constexpr const char* kUnavailable =
    R"({"code":"modbus_unavailable","message":"Modbus 服務暫時無法使用。","retryable":true})";

class ActiveWorkModeCommand : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
  }

  // The call's arguments: the session token and, unless `mode` is the absent marker, the mode.
  Json args(const Json& mode) const {
    Json args{{"sessionToken", token_}};
    // A discarded value marks "leave the key out", while nullptr sends an explicit null, so both
    // ways of giving no mode can be tested.
    if (!mode.is_discarded()) args["mode"] = mode;
    return args;
  }

  // Must not be used once the lock is poisoned: it then records a failure and returns 0, which is
  // also the code of static_torque. The guard is released on return, so the next call can take the
  // lock.
  std::uint8_t stored() {
    auto mode = state_->work.active_work_mode.lock();
    EXPECT_TRUE(mode) << mode.error();
    return mode ? **mode : 0;
  }
  // The temporary guard lives until the end of this statement, so the lock is free again before
  // the command runs. The result is dereferenced unchecked, which needs a lock that is not
  // poisoned.
  void store(std::uint8_t code) { **state_->work.active_work_mode.lock() = code; }

  // The answer as text: "null" on success, else the error value as the page receives it.
  std::string answer(const Json& call_args) {
    auto result = call("set_active_work_mode", call_args);
    return result ? result->dump() : result.error().dump();
  }

  std::string token_;
};

// The key is pasted in without JSON escaping, so it must hold no quote, backslash or control
// character. Blanks stay as sent: " torque_wrench" is echoed with its leading blank.
std::string invalid(const std::string& mode) {
  return R"({"code":"modbus_invalid","message":"不支援的工作模式：)" + mode + R"(","retryable":false})";
}

TEST_F(ActiveWorkModeCommand, EachKeyStoresItsCodeAndEveryOtherTextLeavesThePreviousMode) {
  const Json absent = Json::value_t::discarded;
  struct Case {
    const char* what;
    Json mode;
    std::uint8_t code;   // stored afterwards; kPrevious: unchanged
    std::string answer;  // "null" when accepted
  };
  // A refused key must leave this code. The batch keys store the same 4; that batch_job replaces
  // another value is seen in the last test, which starts from 255.
  constexpr std::uint8_t kPrevious = 4;
  // Two keys may share a code, as static_torque and torque_wrench share 0. Keys match exactly,
  // with no trimming or case folding.
  const Case cases[] = {
      {"static_torque", "static_torque", 0, "null"},
      {"torque_wrench", "torque_wrench", 0, "null"},
      {"dynamic_torque", "dynamic_torque", 1, "null"},
      {"power_tool", "power_tool", 1, "null"},
      {"torque_angle", "torque_angle", 2, "null"},
      {"torque_test", "torque_test", 3, "null"},
      {"torque_inspection", "torque_inspection", 3, "null"},
      {"batch_operation", "batch_operation", 4, "null"},
      {"batch_job", "batch_job", 4, "null"},
      {"tool_inspection", "tool_inspection", 5, "null"},
      {"daily_inspection", "daily_inspection", 5, "null"},
      {"null clears", nullptr, kNone, "null"},
      {"absent clears", absent, kNone, "null"},
      {"a capital letter", "Torque_wrench", kPrevious, invalid("Torque_wrench")},
      {"all capitals", "STATIC_TORQUE", kPrevious, invalid("STATIC_TORQUE")},
      {"a leading blank", " torque_wrench", kPrevious, invalid(" torque_wrench")},
      {"a trailing blank", "power_tool ", kPrevious, invalid("power_tool ")},
      {"an empty text", "", kPrevious, invalid("")},
      {"the code as text", "0", kPrevious, invalid("0")},
      {"a work page's display name", "扭力扳手", kPrevious, invalid("扭力扳手")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeded again for each row, since an accepted key has just changed the code for the next one.
    store(kPrevious);
    EXPECT_EQ(answer(args(c.mode)), c.answer);
    EXPECT_EQ(stored(), c.code);
  }
}

TEST_F(ActiveWorkModeCommand, TheSessionAndItsRunWorkCapabilityComeFirst) {
  const std::string planner = sign_in_new_user(token_, "planner", "[B]", Json{{"run_work", false}});
  const std::string operator_token = sign_in_new_user(token_, "operator", "[C]", Json::object());
  // Refused rows must leave this 2. The last row is accepted and stores 1, so a refused row added
  // after it would have to expect 1.
  store(2);
  struct Case {
    const char* what;
    std::string token;
    Json mode;
    std::string answer;
    std::uint8_t code;
  };
  // The planner's refused key "Static_torque" answers forbidden rather than modbus_invalid, which
  // shows that the capability is checked before the key.
  const Case cases[] = {
      {"without run_work", planner, "static_torque",
       R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})", 2},
      {"without run_work, a refused key", planner, "Static_torque",
       R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})", 2},
      {"without run_work, null", planner, nullptr,
       R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})", 2},
      {"an unknown token", "no-such-session", "static_torque",
       R"({"code":"session_required","message":"請先登入。","retryable":false})", 2},
      {"an operator holds run_work", operator_token, "power_tool", "null", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built by hand because args() puts in the admin's token.
    EXPECT_EQ(answer(Json{{"sessionToken", c.token}, {"mode", c.mode}}), c.answer);
    EXPECT_EQ(stored(), c.code);
  }
}

TEST_F(ActiveWorkModeCommand, ArgumentsOfAnotherTypeAreRefusedByTheShellBeforeTheBody) {
  store(3);
  struct Case {
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {args(0), "invalid args `mode` for command `set_active_work_mode`: invalid type: integer `0`, expected a string"},
      {args(true),
       "invalid args `mode` for command `set_active_work_mode`: invalid type: boolean `true`, expected a string"},
      {args(Json::array({"torque_wrench"})),
       "invalid args `mode` for command `set_active_work_mode`: invalid type: sequence, expected a string"},
      {Json{{"mode", "torque_wrench"}},
       "invalid args `sessionToken` for command `set_active_work_mode`: command set_active_work_mode missing required "
       "key sessionToken"},
      {Json{{"sessionToken", nullptr}, {"mode", "torque_wrench"}},
       "invalid args `sessionToken` for command `set_active_work_mode`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = call("set_active_work_mode", c.args);
    ASSERT_FALSE(result);
    // A plain text, not a command error object.
    ASSERT_TRUE(result.error().is_string()) << result.error().dump();
    EXPECT_EQ(result.error().get<std::string>(), c.text);
    EXPECT_EQ(stored(), 3);
  }
}

TEST_F(ActiveWorkModeCommand, APoisonedLockIsModbusUnavailableAndAKeyIsJudgedBeforeIt) {
  // The exception leaves the block while the guard is held, and unwinding through the guard is
  // what poisons the lock. Throwing after its release would leave the lock usable.
  try {
    auto held = state_->work.active_work_mode.lock();
    ASSERT_TRUE(held);
    **held = 1;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The lock stays poisoned from here on, so the checks below use answers and not stored().
  ASSERT_FALSE(state_->work.active_work_mode.lock());
  EXPECT_EQ(answer(args("torque_angle")), kUnavailable);
  EXPECT_EQ(answer(args(nullptr)), kUnavailable);
  // With the lock still poisoned, a bad key gets its own refusal and an unknown session gets
  // session_required: the order is session, key, lock.
  EXPECT_EQ(answer(args("Torque_angle")), invalid("Torque_angle"));
  EXPECT_EQ(answer(Json{{"sessionToken", "no-such-session"}, {"mode", "torque_angle"}}),
            R"({"code":"session_required","message":"請先登入。","retryable":false})");
}

TEST_F(ActiveWorkModeCommand, TheModeStartsAsNoneAndOutlivesTheSessionThatSetIt) {
  EXPECT_EQ(stored(), kNone);
  EXPECT_EQ(answer(args("batch_job")), "null");
  auto logout = call("logout_user", Json{{"sessionToken", token_}});
  ASSERT_TRUE(logout) << logout.error().dump();
  // Logging out leaves the code of batch_job in place, because the mode belongs to the application
  // state and not to the session.
  EXPECT_EQ(stored(), 4);
  // The ended session can no longer change it.
  EXPECT_EQ(answer(args(nullptr)), R"({"code":"session_required","message":"請先登入。","retryable":false})");
  EXPECT_EQ(stored(), 4);
}

}  // namespace
}  // namespace kestrane
