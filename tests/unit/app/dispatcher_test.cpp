/*
 * Sends JSON calls through a Dispatcher and checks their answers: which names are accepted, how
 * argument errors and failing bodies are worded, and how the workers cope with overlap, shutdown,
 * departed callers and timers. A test that needs its own body puts it into a CommandRegistry
 * before the registry is moved into the dispatcher, and installs an AppState when the body is made
 * with make_command. The result comes back through the call's reply callback, normally from a
 * worker thread, but on the calling thread for the close confirmation and after shutdown.
 */
#include "app/dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "base/record.h"
#include "support/wait_until.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::kEventDeadline;

// Feeds JSON calls through a dispatcher the way the shell does and collects each call's one answer.
class Harness {
 public:
  // The registry is moved in, so handlers have to be set before the harness is built. Tests that
  // reason about a busy or free worker pass a thread count of 1.
  explicit Harness(CommandRegistry registry = {}, std::size_t threads = 4)
      : dispatcher_(std::move(registry), close_confirmation_, threads) {}

  // Two levels are easily mixed up: answer.has_value() says that a reply came, answer->has_value()
  // says that the command succeeded. The replies member counts callbacks, so a call answered twice
  // can be told from a good one.
  struct Outcome {
    bool handled = false;
    std::optional<CommandResult> answer;
    int replies = 0;
  };

  // Dispatches and waits for the answer (a handled call that stays unanswered for a minute counts as lost).
  Outcome call(std::string name, base::Json args = base::Json::object(), std::string window = "main") {
    // The counter and the promise are shared with the callback, so a reply that arrives after this
    // method has given up waiting still finds them alive.
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    CommandCall call{std::move(window),
                     std::move(name),
                     std::move(args),
                     [replies, promise](CommandResult result) {
                       // Only the first reply fulfils the promise, since a second set_value would
                       // throw inside the dispatcher. Later replies still raise the count, so a
                       // double answer shows up as 2.
                       if (replies->fetch_add(1) == 0) promise->set_value(std::move(result));
                     },
                     {}};
    Outcome outcome;
    outcome.handled = dispatcher_.dispatch_command(std::move(call));
    if (outcome.handled) {
      // After a timeout the answer stays empty and the calling test reports it, instead of hanging
      // in get().
      if (future.wait_for(kEventDeadline) == std::future_status::ready) outcome.answer = future.get();
    } else {
      // A call left unhandled must stay unanswered: a late answer in these 5 ms fails the test (a slower machine
      // only lets fewer in).
      std::this_thread::sleep_for(5ms);
    }
    outcome.replies = replies->load();
    return outcome;
  }

  Dispatcher& dispatcher() { return dispatcher_; }
  CloseConfirmation& close_confirmation() { return close_confirmation_; }

 private:
  // Declared before the dispatcher, which is given a reference to it. Members are built in this
  // order and destroyed in reverse, so it is there for as long as the dispatcher's workers run.
  CloseConfirmation close_confirmation_;
  Dispatcher dispatcher_;
};

// For calls that must have failed with an error object, whose dump also fixes the order of the
// members. A plain text error would be dumped with quotes around it, so tests of such errors
// compare error() directly.
std::string error_text(const Harness::Outcome& outcome) {
  EXPECT_TRUE(outcome.answer.has_value());
  EXPECT_FALSE(outcome.answer->has_value());
  return outcome.answer->error().dump();
}

// No session stands behind this token. That is enough here, because the commands it is sent to
// either have no handler in the test or run without a session check.
base::Json token_args() {
  return base::Json{{"sessionToken", "2f1c7c36-6f0e-4a52-9d0c-0d6f1b1e2a10"}};
}

// The argument records of the test commands, declared as a family declares its own.
struct TokenArgs {
  std::string session_token;

  static constexpr auto record_table() {
    // Ties the JSON key to the member. The key, not the member's name, is what a caller sends and
    // what an argument error quotes.
    return base::record<TokenArgs>("TokenArgs", base::field("sessionToken", &TokenArgs::session_token));
  }
};

struct ValuesArgs {
  std::vector<std::int64_t> values;

  static constexpr auto record_table() {
    return base::record<ValuesArgs>("ValuesArgs", base::field("values", &ValuesArgs::values));
  }
};

TEST(DispatcherTest, AppStatusAnswersWithoutArgumentsOrSession) {
  Harness harness;
  // Null arguments, an empty object and an unknown key must all give the same answer, and no state
  // is installed: the command depends on neither.
  for (const base::Json& args : {base::Json(), base::Json::object(), base::Json{{"unexpected", 1}}}) {
    SCOPED_TRACE(args.dump());
    const auto outcome = harness.call("get_app_status", args);
    ASSERT_TRUE(outcome.handled);
    ASSERT_TRUE(outcome.answer.has_value());
    ASSERT_TRUE(outcome.answer->has_value());
    EXPECT_EQ(outcome.answer->value().dump(), R"({"app_name":"QVX 系統","mode":"local-sqlite"})");
    EXPECT_EQ(outcome.replies, 1);
  }
}

TEST(DispatcherTest, KnowsExactlyTheCommandTableAndAnswersEveryNameOnce) {
  Harness harness;
  std::set<std::string> names;
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    names.insert(std::string(spec.name));
    // Holds the table to names of 8 to 42 bytes, so a new command with a shorter or longer name
    // fails here until these bounds are changed.
    EXPECT_GE(spec.name.size(), 8u);
    EXPECT_LE(spec.name.size(), 42u);
    base::Json args = token_args();
    // This command reads a prompt and no token, so it gets valid texts of its own in place of the
    // token arguments.
    if (spec.name == "update_close_confirmation")
      args = {{"prompt", {{"message", "Close?"}, {"closeLabel", "Close"}, {"cancelLabel", "Cancel"}}}};
    // With no handlers registered many of these answers are errors. The test asks only that each
    // name is taken on and replied to once.
    const auto outcome = harness.call(std::string(spec.name), args);
    EXPECT_TRUE(outcome.handled);
    EXPECT_TRUE(outcome.answer.has_value());
    EXPECT_EQ(outcome.replies, 1);
  }
  // The set drops repeated names, so reaching kCommandCount also shows that the table lists no
  // name twice.
  EXPECT_EQ(names.size(), kCommandCount);
  EXPECT_EQ(std::count_if(command_table().begin(), command_table().end(),
                          [](const CommandSpec& s) { return !s.takes_session_token; }),
            5);
}

// Names are matched exactly, with no trimming, case folding or prefix match. The last check passes
// a length of 15, the 14 letters of get_app_status plus a zero byte: a comparison that ended at
// the zero would accept it.
TEST(DispatcherTest, UnknownAndNearNamesAreNotHandledAndNeverAnswered) {
  Harness harness;
  const char* names[] = {"login",          "Login_user",
                         "LOGIN_USER",     "login_user ",
                         " login_user",    "get_app_status\n",
                         "getAppStatus",   "",
                         "login_users",    "plugin:dialog|message",
                         "Get_App_Status", "update_close_confirmation_"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto outcome = harness.call(name, token_args());
    // An unhandled name is reported by the return value alone, and the callback must stay silent.
    // Replying as well would give the caller two outcomes for one call.
    EXPECT_FALSE(outcome.handled);
    EXPECT_EQ(outcome.replies, 0);
    EXPECT_EQ(find_command(name), nullptr);
  }
  // A name with an embedded zero byte is compared byte for byte too.
  EXPECT_FALSE(harness.call(std::string("get_app_status\0", 15)).handled);
}

TEST(DispatcherTest, CommandsOfFamiliesNotInThisBuildAnswerTheirUnavailableKind) {
  Harness harness;
  struct Case {
    const char* name;
    const char* json;
  };
  // Each entry stands for one family of commands and pins the code and message that its members
  // share when no handler is registered.
  const Case cases[] = {
      {"list_users",
       R"({"code":"user_management_unavailable","message":"使用者管理服務暫時無法使用。","retryable":true})"},
      {"logout_user", R"({"code":"authentication_unavailable","message":"登入服務暫時無法使用。","retryable":true})"},
      {"change_current_user_password",
       R"({"code":"password_change_unavailable","message":"密碼變更服務暫時無法使用。","retryable":true})"},
      {"sync_now", R"({"code":"sync_unavailable","message":"資料同步服務暫時無法使用。","retryable":true})"},
      {"start_realtime_stream",
       R"({"code":"realtime_unavailable","message":"即時資料服務暫時無法使用。","retryable":true})"},
      {"confirm_static_torque_capture",
       R"({"code":"measurement_unavailable","message":"量測服務暫時無法使用。","retryable":true})"},
      {"list_modbus_register_map",
       R"({"code":"modbus_unavailable","message":"Modbus 服務暫時無法使用。","retryable":true})"},
      {"load_tool_inspection_profile",
       R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})"},
      {"list_torque_angle_records_page",
       R"({"code":"record_unavailable","message":"紀錄服務暫時無法使用。","retryable":true})"},
      {"open_serial_port", R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})"},
      {"save_read_api_settings",
       R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(harness.call(c.name, token_args())), c.json);
  }
  // Commands without a session token need no argument to be refused.
  EXPECT_EQ(error_text(harness.call("build_pairing_preview")),
            R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
  // The date formatting answers its failures as plain texts, not as a command error object.
  EXPECT_EQ(harness.call("format_system_date_times").answer->error(),
            "format_system_date_times is not part of this build");
}

TEST(DispatcherTest, ArgumentErrorsArePlainTextsNamingKeyCommandAndReaderMessage) {
  Harness harness;
  struct Case {
    const char* name;
    base::Json args;
    const char* text;
  };
  // An absent key, null arguments and the key in snake case are all reported as a missing key,
  // whereas a key that is present but null is a type error. In the prompt without closeLabel and
  // cancelLabel only the first absent field is named.
  const Case cases[] = {
      {"list_users", base::Json::object(),
       "invalid args `sessionToken` for command `list_users`: command list_users missing required key sessionToken"},
      {"list_users", base::Json(),
       "invalid args `sessionToken` for command `list_users`: command list_users missing required key sessionToken"},
      {"list_users", base::Json{{"session_token", "x"}},
       "invalid args `sessionToken` for command `list_users`: command list_users missing required key sessionToken"},
      {"sync_now", base::Json{{"sessionToken", 5}},
       "invalid args `sessionToken` for command `sync_now`: invalid type: integer `5`, expected a string"},
      {"sync_now", base::Json{{"sessionToken", nullptr}},
       "invalid args `sessionToken` for command `sync_now`: invalid type: null, expected a string"},
      {"sync_now", base::Json{{"sessionToken", base::Json::array()}},
       "invalid args `sessionToken` for command `sync_now`: invalid type: sequence, expected a string"},
      {"update_close_confirmation", base::Json::object(),
       "invalid args `prompt` for command `update_close_confirmation`: command update_close_confirmation missing "
       "required key prompt"},
      {"update_close_confirmation", base::Json{{"prompt", "Close?"}},
       "invalid args `prompt` for command `update_close_confirmation`: invalid type: string \"Close?\", expected "
       "struct CloseConfirmationPrompt"},
      {"update_close_confirmation", base::Json{{"prompt", base::Json::array()}},
       "invalid args `prompt` for command `update_close_confirmation`: invalid type: sequence, expected struct "
       "CloseConfirmationPrompt"},
      {"update_close_confirmation", base::Json{{"prompt", {{"message", "Close?"}, {"close_label", "Close"}}}},
       "invalid args `prompt` for command `update_close_confirmation`: missing field `closeLabel`"},
      {"update_close_confirmation",
       base::Json{{"prompt", {{"message", 1.5}, {"closeLabel", "Close"}, {"cancelLabel", "Cancel"}}}},
       "invalid args `prompt` for command `update_close_confirmation`: invalid type: floating point `1.5`, expected "
       "a string"},
      {"update_close_confirmation",
       base::Json{{"prompt", {{"message", "Close?"}, {"closeLabel", true}, {"cancelLabel", "Cancel"}}}},
       "invalid args `prompt` for command `update_close_confirmation`: invalid type: boolean `true`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    // No handler is registered for list_users or sync_now, yet the argument error is what comes
    // back: arguments are checked before the call is refused as unavailable.
    const auto outcome = harness.call(c.name, c.args);
    ASSERT_TRUE(outcome.handled);
    ASSERT_TRUE(outcome.answer.has_value());
    ASSERT_FALSE(outcome.answer->has_value());
    // Checked first because reading an error object as a string would throw and hide what was
    // answered.
    ASSERT_TRUE(outcome.answer->error().is_string());
    EXPECT_EQ(outcome.answer->error().get<std::string>(), c.text);
  }
}

// A record argument as a family would declare it, to show the reader's messages for nested values.
struct TestStepInput {
  std::string work_serial;
  std::uint32_t target_count = 0;
  // Being optional, this member may be left out or sent as null; a value that is present must
  // still be a number.
  std::optional<double> target_torque;
};

}  // namespace
}  // namespace kestrane::app

// A template may be specialised only in a namespace that encloses it, so the app namespace is
// closed above and opened again below. The unnamed namespace does not get in the way, since its
// names stay visible in this source file.
template <>
struct kestrane::base::RecordTable<kestrane::app::TestStepInput> {
  using Input = app::TestStepInput;
  // The name given here is the one that errors print: a wrong type reads "expected struct
  // BatchStepInput", although the C++ type has another name.
  static constexpr auto table =
      record<Input>("BatchStepInput", field("work_serial", &Input::work_serial),
                    field("target_count", &Input::target_count), field("target_torque", &Input::target_torque));
};

namespace kestrane::app {
namespace {

struct StepArgs {
  TestStepInput input;

  static constexpr auto record_table() {
    // The outer record only names the top-level key. The members of the nested value are read
    // through the table specialised above.
    return base::record<StepArgs>("StepArgs", base::field("input", &StepArgs::input));
  }
};

TEST(DispatcherTest, RecordArgumentsReportTheirTypeNameAndMemberErrors) {
  CommandRegistry registry;
  // A handler can be set only under a name from the command table, so the test borrows a real one.
  // make_command takes the session rule, the body and the function that turns a failure text into
  // the error answer.
  ASSERT_TRUE(registry.set_handler(
      "save_batch_operation_recipe",
      make_command<StepArgs>(
          no_session,
          [](AppState&, const StepArgs& args) -> std::expected<base::Json, std::string> {
            const TestStepInput& input = args.input;
            return base::Json{{"work_serial", input.work_serial},
                              {"target_count", input.target_count},
                              {"target_torque", input.target_torque ? base::Json(*input.target_torque) : base::Json()}};
          },
          [](std::string text) { return base::CommandError::work_settings_unavailable(std::move(text)); })));
  Harness harness(std::move(registry));
  auto state = AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane.sqlite3");
  // Without this step each call that passes the argument check would get the error about the state
  // instead of reaching the body.
  harness.dispatcher().install_state(state);

  const std::string prefix = "invalid args `input` for command `save_batch_operation_recipe`: ";
  struct Case {
    base::Json input;
    std::string text;
  };
  // A number of the right kind but out of range is an "invalid value": -1, or 4294967296, which is
  // one more than the largest u32. A wrong kind is an "invalid type", and 2.0 belongs there
  // although it is whole.
  const Case cases[] = {
      {base::Json(42), "invalid type: integer `42`, expected struct BatchStepInput"},
      {base::Json(nullptr), "invalid type: null, expected struct BatchStepInput"},
      {base::Json{{"target_count", 1}}, "missing field `work_serial`"},
      {base::Json{{"work_serial", "001"}, {"target_count", -1}}, "invalid value: integer `-1`, expected u32"},
      {base::Json{{"work_serial", "001"}, {"target_count", 4294967296ull}},
       "invalid value: integer `4294967296`, expected u32"},
      {base::Json{{"work_serial", "001"}, {"target_count", 2.0}}, "invalid type: floating point `2.0`, expected u32"},
      {base::Json{{"work_serial", "a\"b\n"}, {"target_count", "3"}}, "invalid type: string \"3\", expected u32"},
      {base::Json{{"work_serial", "001"}, {"target_count", 3}, {"target_torque", "12"}},
       "invalid type: string \"12\", expected f64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // The prefix names the top-level key input even when a member inside it is at fault; the
    // member shows only in the text that follows, if at all.
    EXPECT_EQ(harness.call("save_batch_operation_recipe", base::Json{{"input", c.input}}).answer->error(),
              prefix + c.text);
  }
  // Optional members may be absent or null; unknown members and unknown top-level keys are ignored.
  const auto ok = harness.call(
      "save_batch_operation_recipe",
      base::Json{{"input", {{"work_serial", "001"}, {"target_count", 3}, {"extra", true}}}, {"unknownKey", 1}});
  ASSERT_TRUE(ok.answer->has_value());
  EXPECT_EQ(ok.answer->value().dump(), R"({"work_serial":"001","target_count":3,"target_torque":null})");
  const auto with_torque =
      harness.call("save_batch_operation_recipe",
                   base::Json{{"input", {{"work_serial", "002"}, {"target_count", 1}, {"target_torque", 12}}}});
  ASSERT_TRUE(with_torque.answer->has_value());
  // The torque was sent as the integer 12 and comes back as 12.0, because it passed through a
  // double on the way.
  EXPECT_EQ(with_torque.answer->value().dump(), R"({"work_serial":"002","target_count":1,"target_torque":12.0})");
}

// The exact-text mapping every family follows: known texts to their kind, everything else to the fallback.
base::CommandError map_sync_error(std::string text) {
  // The whole text must match, so changing one character of it at its source sends the failure to
  // the fallback, where the retryable flag also turns from false to true.
  if (text == "同步目標網址無效。") return base::CommandError::sync_settings_invalid(std::move(text));
  return base::CommandError::sync_unavailable(std::move(text));
}

TEST(DispatcherTest, FailingBodiesAnswerTheirFamilyCommandError) {
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // Runs on the worker threads while the vector belongs to the test's thread, hence the mutex. The
  // text is recorded before it is moved on to the real mapping.
  auto map = [&](std::string text) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(text);
    return map_sync_error(std::move(text));
  };
  CommandRegistry registry;
  registry.set_handler("save_sync_target",
                       make_command<TokenArgs>(
                           no_session,
                           [](AppState&, const TokenArgs&) -> std::expected<base::Json, std::string> {
                             return std::unexpected("同步目標網址無效。");
                           },
                           map));
  registry.set_handler("sync_now", make_command<TokenArgs>(
                                       no_session,
                                       [](AppState&, const TokenArgs&) -> std::expected<base::Json, std::string> {
                                         // An exception takes the same way as a returned error: it
                                         // becomes a text with a fixed prefix and goes through the
                                         // family's mapping, so the caller still gets a command
                                         // error.
                                         throw std::runtime_error("disk on fire");
                                       },
                                       map));
  registry.set_handler("get_sync_status",
                       make_command<TokenArgs>(
                           no_session,
                           [](AppState&, const TokenArgs&) -> std::expected<base::Json, std::string> {
                             return std::unexpected("SQLite connection lock was poisoned");
                           },
                           map));
  Harness harness(std::move(registry));
  harness.dispatcher().install_state(
      AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane.sqlite3"));

  EXPECT_EQ(error_text(harness.call("save_sync_target", token_args())),
            R"({"code":"sync_settings_invalid","message":"同步目標網址無效。","retryable":false})");
  EXPECT_EQ(error_text(harness.call("sync_now", token_args())),
            R"({"code":"sync_unavailable","message":"資料同步服務暫時無法使用。","retryable":true})");
  EXPECT_EQ(error_text(harness.call("get_sync_status", token_args())),
            R"({"code":"sync_unavailable","message":"資料同步服務暫時無法使用。","retryable":true})");
  std::lock_guard lock(seen_mutex);
  // One mapping per failing call, in the order of the calls, since each call is waited for before
  // the next. The raw texts are visible only here: the last two answers above carry the general
  // message instead.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "Background worker join failed: command body failed: disk on fire");
  EXPECT_EQ(seen[2], "SQLite connection lock was poisoned");
}

TEST(DispatcherTest, BodiesNeedingTheStateBeforeSetupGetThePlainStateError) {
  CommandRegistry registry;
  registry.set_handler(
      "list_sensors",
      make_command<TokenArgs>(
          no_session,
          [](AppState&, const TokenArgs&) -> std::expected<base::Json, std::string> { return base::Json(); },
          [](std::string t) { return base::CommandError::device_unavailable(std::move(t)); }));
  // No state is installed. The body would succeed, so the error below shows that the call was
  // stopped before reaching it, with a plain text that bypasses the mapping to device_unavailable.
  Harness harness(std::move(registry));
  const auto outcome = harness.call("list_sensors", token_args());
  EXPECT_EQ(outcome.answer->error(), missing_state_text("list_sensors"));
  EXPECT_TRUE(outcome.answer->error().is_string());
  // Commands that read no state still answer.
  EXPECT_TRUE(harness.call("get_app_status").answer->has_value());
}

TEST(DispatcherTest, RegistryKeepsTheNameSetFixed) {
  CommandRegistry registry;
  // A bare handler, not built by make_command: it gets the context directly, with no record to
  // read and no state required.
  auto body = [](const CommandContext&) -> CommandResult { return base::Json("mine"); };
  EXPECT_FALSE(registry.set_handler("login", body));
  EXPECT_FALSE(registry.set_handler("Login_user", body));
  // This name and the next are in the table, but the dispatcher answers them itself, so they
  // accept no handler.
  EXPECT_FALSE(registry.set_handler("update_close_confirmation", body));
  EXPECT_FALSE(registry.set_handler("get_app_status", body));
  // An empty handler is refused and does not occupy the name, as the next line shows by setting a
  // real one.
  EXPECT_FALSE(registry.set_handler("login_user", CommandHandler()));
  EXPECT_TRUE(registry.set_handler("login_user", body));
  Harness harness(std::move(registry));
  EXPECT_EQ(harness.call("login_user").answer->value(), "mine");
}

TEST(DispatcherTest, CloseConfirmationIsAnsweredInlineWithItsWindowRuleAndPlainRefusals) {
  Harness harness;
  const base::Json good = {
      {"prompt", {{"message", "確定要關閉 QVX RF 嗎？"}, {"closeLabel", "關閉"}, {"cancelLabel", "取消"}}}};
  // Answered before dispatch_command returns, on the calling thread.
  std::optional<CommandResult> inline_answer;
  std::thread::id answered_on;
  ASSERT_TRUE(harness.dispatcher().dispatch_command(CommandCall{"main",
                                                                "update_close_confirmation",
                                                                good,
                                                                [&](CommandResult r) {
                                                                  inline_answer = std::move(r);
                                                                  answered_on = std::this_thread::get_id();
                                                                },
                                                                {}}));
  ASSERT_TRUE(inline_answer.has_value());
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  ASSERT_TRUE(inline_answer->has_value());
  // Success carries no data: the answer is a JSON null.
  EXPECT_TRUE(inline_answer->value().is_null());
  EXPECT_EQ(harness.close_confirmation().texts().close_label, "關閉");

  EXPECT_EQ(harness.call("update_close_confirmation", good, "Main").answer->error(),
            "Only the main window can update the close confirmation");
  const base::Json same_labels = {{"prompt", {{"message", "Close?"}, {"closeLabel", "OK"}, {"cancelLabel", "OK"}}}};
  EXPECT_EQ(harness.call("update_close_confirmation", same_labels).answer->error(), "Invalid close confirmation text");
  const base::Json too_long = {
      {"prompt", {{"message", std::string(513, 'x')}, {"closeLabel", "a"}, {"cancelLabel", "b"}}}};
  EXPECT_EQ(harness.call("update_close_confirmation", too_long).answer->error(), "Invalid close confirmation text");
  // Refused for the window, for equal labels and for 513 bytes in turn, the three calls must leave
  // the first texts in force.
  EXPECT_EQ(harness.close_confirmation().texts().message, "確定要關閉 QVX RF 嗎？");
}

TEST(DispatcherTest, PoisonedStateLockFailsItsUsersWhileOtherCommandsKeepWorking) {
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  auto map = [&](std::string text) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(text);
    return base::CommandError::device_unavailable(std::move(text));
  };
  // A body that fails half-way through a change of the work context, and one that only reads it.
  CommandRegistry registry;
  registry.set_handler("send_static_torque_start_work",
                       make_command<TokenArgs>(
                           no_session,
                           [](AppState& app, const TokenArgs&) -> std::expected<base::Json, std::string> {
                             // The guard is still held when the exception below leaves this scope,
                             // and that is what poisons the lock. Releasing it before the throw
                             // would leave the lock usable and the test without its subject.
                             auto context = app.work.rf_work_context.lock();
                             if (!context) return std::unexpected(context.error());
                             **context = work::RfWorkContext{.context_id = 1};
                             throw std::runtime_error("receiver vanished mid-start");
                           },
                           map));
  registry.set_handler("send_static_torque_stop_work",
                       make_command<TokenArgs>(
                           no_session,
                           [](AppState& app, const TokenArgs&) -> std::expected<base::Json, std::string> {
                             auto context = app.work.rf_work_context.lock();
                             // A poisoned lock is handed on as an ordinary error text, so it
                             // reaches the caller through the mapping like any other failure.
                             if (!context) return std::unexpected(context.error());
                             return base::Json((*context)->has_value());
                           },
                           map));
  registry.set_handler("get_active_sensor",
                       make_command<TokenArgs>(
                           no_session,
                           [](AppState& app, const TokenArgs&) -> std::expected<base::Json, std::string> {
                             return base::Json(app.is_rf_connected());
                           },
                           map));
  Harness harness(std::move(registry));
  auto state = AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane.sqlite3");
  harness.dispatcher().install_state(state);

  // Run before the failing start, this shows that the same body works while the lock is sound, so
  // the later errors come from the poisoning.
  EXPECT_EQ(harness.call("send_static_torque_stop_work", token_args()).answer->value(), false);
  EXPECT_EQ(error_text(harness.call("send_static_torque_start_work", token_args())),
            R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
  EXPECT_TRUE(state->work.rf_work_context.poisoned());
  // Repeated because one failed attempt must not clear the poisoning: each later call has to fail
  // in the same way.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error_text(harness.call("send_static_torque_stop_work", token_args())),
              R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
  }
  {
    // Held in a block of its own: the mapping takes the same mutex on a worker, so keeping it
    // through the later calls would block them if one failed.
    std::lock_guard lock(seen_mutex);
    // One text from the start and three from the repeated stops; the stop that succeeded at first
    // did not go through the mapping.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "Background worker join failed: command body failed: receiver vanished mid-start");
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], "RF work context lock was poisoned");
  }
  // Other commands and other locks are untouched.
  EXPECT_EQ(harness.call("get_active_sensor", token_args()).answer->value(), false);
  EXPECT_TRUE(harness.call("get_app_status").answer->has_value());
  EXPECT_TRUE(state->lock_database().has_value());
  // The test's own thread sees the same error, so the poisoning belongs to the lock and not to the
  // worker that failed.
  EXPECT_EQ(state->work.rf_work_context.lock().error(), "RF work context lock was poisoned");
}

TEST(DispatcherTest, OverlappingCallsEachGetTheirOwnAnswer) {
  CommandRegistry registry;
  registry.set_handler("list_sensors", [](const CommandContext& ctx) -> CommandResult {
    // Bodies of different lengths, so that the answers overlap and finish out of order.
    std::this_thread::sleep_for(std::chrono::microseconds(ctx.args.at("n").get<int>() % 7 * 100));
    return ctx.args.at("n");
  });
  // Sixteen callers share eight workers, so calls wait in the queue as well as run side by side.
  Harness harness(std::move(registry), 8);
  constexpr int kCallers = 16;
  constexpr int kCalls = 50;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCalls; ++i) {
        // Unique over all callers, because i stays below 1000: call 7 of caller 3 sends 3007. An
        // answer delivered to the wrong call is therefore always noticed.
        const int n = c * 1000 + i;
        const auto outcome = harness.call("list_sensors", base::Json{{"n", n}});
        // The callers only count mismatches, and the test's thread judges the total after all 800
        // calls. The first two conditions guard the value() that follows them.
        if (!outcome.answer || !outcome.answer->has_value() || outcome.answer->value() != n || outcome.replies != 1)
          wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DispatcherTest, ShutdownWaitsForStartedTasksAndAnswersLaterCalls) {
  std::promise<void> release;
  // A shared future can be captured by value and waited on from the handler's const call operator,
  // which leaves the promise with the test.
  auto released = release.get_future().share();
  std::promise<void> start;
  auto started = start.get_future();
  CommandRegistry registry;
  registry.set_handler("list_sensors", [released, &start](const CommandContext&) -> CommandResult {
    start.set_value();
    released.wait();
    return base::Json("finished");
  });
  CloseConfirmation close_confirmation;
  auto dispatcher = std::make_unique<Dispatcher>(std::move(registry), close_confirmation, 2);
  std::promise<CommandResult> slow_answer;
  ASSERT_TRUE(dispatcher->dispatch_command({"main",
                                            "list_sensors",
                                            base::Json::object(),
                                            [&](CommandResult r) { slow_answer.set_value(std::move(r)); },
                                            {}}));
  // Makes sure that the body is running, so the shutdown meets a started task and not one that is
  // still queued.
  ASSERT_EQ(started.wait_for(kEventDeadline), std::future_status::ready);
  std::thread releaser([&] {
    // Lets the shutdown begin before the body ends (a slower machine may begin it later: the check stays true).
    std::this_thread::sleep_for(20ms);
    release.set_value();
  });
  dispatcher->shutdown();
  releaser.join();
  auto answered = slow_answer.get_future();
  // A wait of zero: by the time shutdown returns, the answer must already have been delivered, not
  // merely be on its way.
  ASSERT_EQ(answered.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answered.get().value(), "finished");

  std::optional<CommandResult> late;
  // After the shutdown a known name is still handled, and its reply comes before dispatch_command
  // returns. That is why a plain optional is enough here, without a future.
  ASSERT_TRUE(dispatcher->dispatch_command(
      {"main", "list_sensors", base::Json::object(), [&](CommandResult r) { late = std::move(r); }, {}}));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->error().dump(),
            R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
}

TEST(DispatcherTest, ACallWhoseCallerLeftWhileItWasQueuedIsNotRun) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> bodies{0};
  CommandRegistry registry;
  registry.set_handler("list_sensors", [&bodies, released](const CommandContext&) -> CommandResult {
    // Counts the bodies that really run. The final value of 1 is the proof that the second call
    // was dropped from the queue, whatever its answer says.
    bodies.fetch_add(1);
    released.wait();
    return base::Json("ran");
  });
  // With a single worker the second call cannot begin before the first body ends; a second worker
  // could pick it up while its caller still wanted it.
  Harness harness(std::move(registry), 1);
  std::promise<CommandResult> first;
  std::promise<CommandResult> departed;
  // Shared with the predicate passed as the last member of the second call, which the dispatcher
  // can ask whether the answer is still wanted.
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(harness.dispatcher().dispatch_command(
      {"main", "list_sensors", token_args(), [&](CommandResult r) { first.set_value(std::move(r)); }, {}}));
  ASSERT_TRUE(harness.dispatcher().dispatch_command({"main",
                                                     "list_sensors",
                                                     token_args(),
                                                     [&](CommandResult r) { departed.set_value(std::move(r)); },
                                                     {},
                                                     [wanted] { return wanted->load(); }}));
  // The page goes while the second call waits behind the first on the only worker.
  wanted->store(false);
  release.set_value();
  auto answer = departed.get_future();
  ASSERT_EQ(answer.wait_for(kEventDeadline), std::future_status::ready);
  // A dropped call is still answered, with a plain text, so whoever waits on the callback is not
  // left hanging.
  EXPECT_EQ(answer.get().error(), base::Json(caller_gone_text("list_sensors")));
  EXPECT_EQ(first.get_future().get().value(), "ran");
  EXPECT_EQ(bodies.load(), 1);
}

TEST(DispatcherTest, ADeferredAnswerWaitsOnATimerWithoutHoldingAWorker) {
  // Long beside the few milliseconds another call takes on the free worker, also on a loaded machine: a worker
  // held by the timer would answer that call only after it.
  static constexpr auto kTimer = 2s;
  CommandRegistry registry;
  registry.set_handler("list_sensors", [](const CommandContext& ctx) -> CommandResult {
    // Once deferred, the call is answered through this object and the value returned below is
    // dropped. The lambdas hold shared copies of it, which keep it alive after the body has
    // returned.
    std::shared_ptr<DeferredAnswer> answer = ctx.defer();
    // Two stages: when the timer fires it only posts a step, and that step gives the answer. The
    // wait itself takes up no worker.
    answer->post_after(kTimer, [answer] { answer->post([answer] { answer->answer(base::Json("after the wait")); }); });
    return base::Json("ignored");
  });
  registry.set_handler("list_serial_ports", [](const CommandContext& ctx) -> CommandResult {
    std::shared_ptr<DeferredAnswer> answer = ctx.defer();
    // This step throws without having answered, so the dispatcher has to supply the failure, or
    // the caller would wait for ever.
    answer->post([] { throw std::runtime_error("step failed"); });
    return base::Json("ignored");
  });
  Harness harness(std::move(registry), 1);
  std::promise<CommandResult> waited;
  // Taken before the call is sent, so the lower bound at the end holds however late the timer was
  // really set.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(harness.dispatcher().dispatch_command(
      {"main", "list_sensors", token_args(), [&](CommandResult r) { waited.set_value(std::move(r)); }, {}}));
  // The only worker is free while the first call waits.
  const auto status = harness.call("get_app_status");
  ASSERT_TRUE(status.answer.has_value() && status.answer->has_value());
  // With one worker, an answer inside the two seconds is possible only if the waiting call does
  // not occupy it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTimer);
  // A step that throws answers its call as a failed task.
  const auto failed = harness.call("list_serial_ports", token_args());
  ASSERT_TRUE(failed.answer.has_value() && !failed.answer->has_value());
  EXPECT_TRUE(failed.answer->error().value("code", "").ends_with("_unavailable")) << error_text(failed);
  // The shutdown waits for the timer and its step.
  harness.dispatcher().shutdown();
  auto answer = waited.get_future();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get().value(), "after the wait");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimer);
}

TEST(DispatcherTest, AReplyThatThrowsDoesNotStopTheWorkers) {
  // The one worker is the point of the test: if an exception from a reply ended it, nothing would
  // be left to answer the fourth call.
  Harness harness({}, 1);
  std::atomic<int> thrown{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(harness.dispatcher().dispatch_command({"main",
                                                       "get_app_status",
                                                       base::Json::object(),
                                                       [&](CommandResult) {
                                                         thrown.fetch_add(1);
                                                         throw std::runtime_error("page is gone");
                                                       },
                                                       {}}));
  }
  const auto outcome = harness.call("get_app_status");
  ASSERT_TRUE(outcome.answer.has_value());
  EXPECT_TRUE(outcome.answer->has_value());
  // The three throwing replies were queued ahead of the last call on the same worker, so the count
  // is complete once that call has its answer.
  EXPECT_EQ(thrown.load(), 3);
}

TEST(DispatcherTest, PlainTextCommandsAnswerTheirFailuresAsTexts) {
  CommandRegistry registry;
  registry.set_handler("format_system_date_times",
                       make_command<ValuesArgs>(
                           no_session,
                           [](AppState&, const ValuesArgs& args) -> std::expected<base::Json, std::string> {
                             // The number of values picks the failure: one value returns an error
                             // text, two throw. Both kinds can thus be tested with a single
                             // handler.
                             if (args.values.size() > 1) throw std::runtime_error("formatter crashed");
                             return std::unexpected("Date/time is outside the supported Windows range");
                           },
                           [](std::string text) { return text; }));
  Harness harness(std::move(registry));
  harness.dispatcher().install_state(
      AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane.sqlite3"));
  EXPECT_EQ(harness.call("format_system_date_times", {{"values", {1}}}).answer->error(),
            "Date/time is outside the supported Windows range");
  EXPECT_EQ(harness.call("format_system_date_times", {{"values", {1, 2}}}).answer->error(),
            "Background worker join failed: command body failed: formatter crashed");
  // 1.5 is refused while the arguments are read, before the body runs. The message names the key
  // values and the element type i64, but not the element's position.
  EXPECT_EQ(harness.call("format_system_date_times", {{"values", {1.5}}}).answer->error(),
            "invalid args `values` for command `format_system_date_times`: invalid type: floating point `1.5`, "
            "expected i64");
}

}  // namespace
}  // namespace kestrane::app
