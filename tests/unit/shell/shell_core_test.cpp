#include "shell/shell_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <fmt/core.h>
#include <mutex>
#include <set>
#include <thread>

#include "base/call_json.h"

namespace kestrane::shell {
namespace {

// Collects what the core posts to one page; can be switched to refuse, like a page that went away.
class RecordingSink final : public PageSink {
 public:
  // Parses under the lock, so the order of `messages` is the order in which posts were accepted
  // even when several threads send. A refused post stores nothing and returns false, which the
  // core takes as the page being gone.
  bool post(std::string text) override {
    std::lock_guard lock(mutex);
    if (refuse) return false;
    messages.push_back(Json::parse(text));
    return true;
  }
  // Returns a copy made under the lock, so a test can inspect it while later posts go on changing
  // the original.
  std::vector<Json> taken() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<Json> messages;
  // Read under the mutex by `post`, but set directly by tests, at a point where no other thread is
  // sending.
  bool refuse = false;
};

// Answers every dialog at once with a prepared label and keeps the requests for inspection.
class FakeDialog final : public MessageDialog {
 public:
  // Calls `done` before returning, on the caller's own stack. The fixture's `call` depends on
  // this, since it expects its answer by the time `invoke` returns.
  void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
    requests.push_back(request);
    done(answer);
  }
  std::vector<MessageDialogRequest> requests;
  // The label of the button to press. Empty stands for a dialog closed without pressing any
  // button.
  std::optional<std::string> answer;
};

// Grants permission unconditionally and records each notification as a title and body pair.
class FakeNotifications final : public Notifications {
 public:
  bool is_permission_granted() override { return true; }
  std::string request_permission() override { return "granted"; }
  void notify(std::string title, std::string body) override { shown.emplace_back(title, body); }
  std::vector<std::pair<std::string, std::string>> shown;
};

// Accepts every factor it is given, so a zoom call that fails in these tests was refused by the
// core before it got here.
class FakeZoom final : public PageZoom {
 public:
  bool set_zoom(std::string_view /*window_label*/, double factor) override {
    set.push_back(factor);
    return true;
  }
  std::vector<double> set;
};

// The one origin the fixture registers as local; calls from any other origin count as remote
// content.
constexpr std::string_view kOrigin = "test://app";

// Holds a core wired to the fakes. Members are destroyed in reverse order of declaration, so
// `last` goes before `core`: an invocation still unanswered at the end of a test is dropped while
// the core exists.
struct ShellCoreTest : ::testing::Test {
  ShellCoreTest() {
    ShellFacilities facilities;
    facilities.dialog = dialog;
    facilities.notifications = notifications;
    facilities.zoom = zoom;
    // The fakes exist already, because default member initialisers run before the constructor
    // body. The core shares them with the fixture, so what a test sets on `dialog` or reads from
    // `zoom` is what the core uses.
    core = std::make_unique<ShellCore>(
        build_app_context(),
        [this](Invocation inv) {
          // The name must be copied out before the next statement moves the invocation away.
          handled.push_back(inv.name);
          // Keeping the invocation lets a test answer it later or drop it. Storing a new one
          // destroys the previous one, and an invocation destroyed unanswered sends a failure to
          // its caller.
          last = std::make_unique<Invocation>(std::move(inv));
          // Switched off, the call stays pending until the test replies through `last`, drops it
          // or makes another call.
          if (answer_at_once) last->reply(Json{{"echo", last->args}});
        },
        facilities);
    // Without this the default origin would count as remote and the grant check would refuse every
    // call made through the fixture.
    core->add_local_origin(std::string(kOrigin));
  }

  // Makes a call and returns its answer directly. The defaults describe an admitted caller: the
  // main window, the local origin and document 0, which means no document.
  CallResult call(std::string name, Json args = Json::object(), DocumentId document = 0, std::string window = "main",
                  std::string origin = std::string(kOrigin)) {
    std::optional<CallResult> result;
    // The callback writes to a local variable, so the answer has to arrive before this function
    // returns. That holds for refusals, for facility commands on the fakes, and for application
    // commands while `answer_at_once` is set; tests with delayed answers call `core->invoke`
    // themselves.
    core->invoke(Caller{window, origin, document}, std::move(name), std::move(args),
                 [&](CallResult r) { result = std::move(r); });
    EXPECT_TRUE(result.has_value()) << "no synchronous answer";
    // A missing answer becomes an error result, so the calling test can carry on after the failed
    // expectation instead of reading an empty optional.
    return result.value_or(std::unexpected(Json("no answer")));
  }

  // Opens a page in the main window at the local origin; the returned id is what calls, channels
  // and closing refer to.
  DocumentId open(std::shared_ptr<RecordingSink> sink) {
    return core->open_document("main", std::string(kOrigin), std::move(sink));
  }

  std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakeZoom> zoom = std::make_shared<FakeZoom>();
  std::unique_ptr<ShellCore> core;
  std::vector<std::string> handled;
  std::unique_ptr<Invocation> last;
  bool answer_at_once = true;
};

TEST(AppContextTest, FixedIdentityAndMainWindow) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.identifier, "com.qvx.halvane");
  EXPECT_EQ(context.config.product_name, "QVX RF");
  EXPECT_EQ(context.config.version, "1.9.10");
  const WindowConfig& w = context.config.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "QVX RF");
  EXPECT_EQ(w.start_page, "/index.html");
  EXPECT_EQ(w.inner_width, 1100);
  EXPECT_EQ(w.inner_height, 720);
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.zoom_hotkeys);
}

TEST(AppContextTest, PackageInformationAndAnOpaqueDefaultIcon) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.package.name, "QVX RF");
  EXPECT_EQ(context.package.package_name, "kestrane");
  // The three numbers must join to the configured text, here 1, 9 and 10 to "1.9.10", so a version
  // change has to touch both places.
  EXPECT_EQ(fmt::format("{}.{}.{}", context.package.version_major, context.package.version_minor,
                        context.package.version_patch),
            context.config.version);
  // Four bytes per pixel, red, green, blue, alpha: 4096 bytes are 1024 pixels. The size is
  // asserted rather than expected because the loop reads `i + 3` and relies on a multiple of four.
  const std::vector<unsigned char>& rgba = context.icon.rgba;
  ASSERT_EQ(rgba.size(), 4096u);
  std::set<std::tuple<int, int, int>> colours;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i + 3], 255) << "pixel " << i / 4;
    colours.emplace(rgba[i], rgba[i + 1], rgba[i + 2]);
  }
  // White ground, a green bar, a red-orange badge: the emblem's three recognisable colours.
  EXPECT_TRUE(colours.contains({255, 255, 255}));
  // Ranges rather than exact values, so a small change of shade passes while a missing colour does
  // not. This one asks for strong green with little red and blue.
  EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [](const auto& c) {
    return std::get<1>(c) > 150 && std::get<0>(c) < 100 && std::get<2>(c) < 100;
  }));
  // Strong red with less green and little blue. White fails here because its green is 255, so the
  // ground cannot pass for the badge.
  EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [](const auto& c) {
    return std::get<0>(c) > 200 && std::get<1>(c) < 120 && std::get<2>(c) < 80;
  }));
  EXPECT_EQ(rgba[0], 255) << "the top left corner is the white ground";
}

// The total is 121 application commands plus the 7 facility commands, 128. Adding or removing a
// command means changing these counts as well.
TEST(GrantListTest, HoldsEveryApplicationCommandAndSevenFacilityCommandsSortedByBytes) {
  const GrantList grants;
  const auto entries = grants.entries();
  ASSERT_EQ(entries.size(), 128u);
  EXPECT_EQ(application_command_names().size(), 121u);
  std::set<std::string_view> unique;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    unique.insert(entries[i].command);
    EXPECT_EQ(entries[i].window, "main");
    if (i > 0) {
      // Strictly less, so a repeated name fails as well as a misplaced one.
      EXPECT_LT(entries[i - 1].command, entries[i].command);
    }
  }
  EXPECT_EQ(unique.size(), 128u);
  // Each name must be admitted for the main window with local content, and refused as soon as
  // either condition fails alone.
  for (std::string_view name : application_command_names()) {
    EXPECT_TRUE(grants.admits(name, "main", true)) << name;
    EXPECT_FALSE(grants.admits(name, "main", false)) << name << " from remote content";
    EXPECT_FALSE(grants.admits(name, "other", true)) << name << " from another window";
  }
  for (std::string_view name : {kDialogMessage, kEventListen, kEventUnlisten, kNotificationIsPermissionGranted,
                                kNotificationRequestPermission, kNotificationNotify, kWebviewSetZoom}) {
    EXPECT_TRUE(grants.admits(name, "main", true)) << name;
  }
}

// The list mixes unknown names with near misses of granted ones: other letter case, a trailing
// space, an ungranted command of a known plugin. Names must match exactly, with no trimming or
// case folding.
TEST_F(ShellCoreTest, RefusedCallsAnswerThePlainRefusalTextAndReachNothing) {
  const char* refused[] = {
      "plugin:dialog|confirm", "plugin:event|emit",      "plugin:window|close",   "plugin:app|version", "LIST_SENSORS",
      "List_sensors",          "list_sensors ",          "plugin:dialog|Message", "unknown_command",    "",
      "plugin:dialog|open",    "plugin:window|set_title"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const CallResult r = call(name);
    ASSERT_FALSE(r.has_value());
    // The name is repeated back unchanged, so the empty name gives "Command  not allowed by ACL"
    // with two spaces.
    EXPECT_EQ(r.error(), Json(std::string("Command ") + name + " not allowed by ACL"));
  }
  // Refusal comes before dispatch: neither the application handler nor the dialog may have been
  // touched.
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(dialog->requests.empty());
}

// The refusal has the same text as for an unknown command, so a caller cannot tell from it whether
// the name, the window or the origin was the reason.
TEST_F(ShellCoreTest, GrantedNamesAreRefusedFromAnotherWindowOrAForeignOrigin) {
  const CallResult other_window = call("list_sensors", Json::object(), 0, "settings");
  ASSERT_FALSE(other_window.has_value());
  EXPECT_EQ(other_window.error(), "Command list_sensors not allowed by ACL");
  const CallResult remote = call("list_sensors", Json::object(), 0, "main", "https://example.com");
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "Command list_sensors not allowed by ACL");
  // The facility commands go through the same check, although the application handler is not
  // involved in them.
  const CallResult dialog_remote = call(std::string(kDialogMessage), Json{{"message", "x"}}, 0, "main", "http://x");
  EXPECT_FALSE(dialog_remote.has_value());
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(dialog->requests.empty());
}

TEST_F(ShellCoreTest, AdmittedApplicationCommandsGoToTheHandlerWithTheirArguments) {
  const CallResult r = call("list_sensors", Json{{"sessionToken", "t"}}, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["echo"]["sessionToken"], "t");
  EXPECT_EQ(handled, std::vector<std::string>{"list_sensors"});
  EXPECT_EQ(last->window_label, "main");
}

// Two halves: a handler that answers twice, then one that loses the call. In both the caller's
// callback runs exactly once.
TEST_F(ShellCoreTest, AReplyIsDeliveredExactlyOnceEvenWhenTheHandlerDropsOrRepeatsIt) {
  answer_at_once = false;
  int answers = 0;
  std::optional<CallResult> got;
  core->invoke(Caller{"main", std::string(kOrigin), 0}, "list_users", Json::object(), [&](CallResult r) {
    ++answers;
    got = std::move(r);
  });
  EXPECT_EQ(answers, 0);
  last->reply(Json(1));
  // The second reply is swallowed: the count stays at 1 and the caller keeps the first value.
  last->reply(Json(2));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(got->value(), Json(1));

  // This call replaces the first invocation in `last`. That one has been answered already, so
  // destroying it adds no further answer and the count moves from 1 to 2 only through the reset
  // below.
  core->invoke(Caller{"main", std::string(kOrigin), 0}, "list_users", Json::object(), [&](CallResult r) {
    ++answers;
    got = std::move(r);
  });
  // Destroying the unanswered invocation answers it with an error, so a page is not left waiting
  // for a call the handler lost.
  last.reset();  // the handler lost the call without answering
  EXPECT_EQ(answers, 2);
  EXPECT_FALSE(got->has_value());
}

TEST_F(ShellCoreTest, MessageDialogAnswersThePressedLabelAndTreatsDismissalAsCancel) {
  dialog->answer = "關閉";
  // A custom pair is given as confirm label first, cancel label second. No title is sent, so the
  // product name is expected in its place.
  const Json args = {{"message", "Leave?"}, {"kind", "warning"}, {"buttons", {{"OkCancelCustom", {"關閉", "取消"}}}}};
  EXPECT_EQ(call(std::string(kDialogMessage), args).value(), "關閉");
  ASSERT_EQ(dialog->requests.size(), 1u);
  EXPECT_EQ(dialog->requests[0].title, "QVX RF");
  EXPECT_EQ(dialog->requests[0].kind, MessageKind::Warning);
  EXPECT_EQ(dialog->requests[0].ok_label, "關閉");
  EXPECT_EQ(dialog->requests[0].cancel_label, "取消");

  // From here the dialog reports a dismissal. With a cancel label that label is the answer; the
  // plain dialog has none, so its single "Ok" is answered instead.
  dialog->answer.reset();
  EXPECT_EQ(call(std::string(kDialogMessage), args).value(), "取消");
  EXPECT_EQ(call(std::string(kDialogMessage), Json{{"message", "Saved"}}).value(), "Ok");

  // A message that is not text is refused before the dialog is shown, so the count stays at the
  // three dialogs shown above.
  const CallResult bad = call(std::string(kDialogMessage), Json{{"message", 3}});
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(dialog->requests.size(), 3u);
}

TEST_F(ShellCoreTest, NotificationAndZoomCommandsReachTheirFacilities) {
  EXPECT_EQ(call(std::string(kNotificationIsPermissionGranted)).value(), true);
  EXPECT_EQ(call(std::string(kNotificationRequestPermission)).value(), "granted");
  // Notify and zoom have no result of their own; success is answered with null.
  EXPECT_EQ(call(std::string(kNotificationNotify), Json{{"options", {{"title", "T"}, {"body", "B"}}}}).value(),
            nullptr);
  ASSERT_EQ(notifications->shown.size(), 1u);
  EXPECT_EQ(notifications->shown[0], std::make_pair(std::string("T"), std::string("B")));
  EXPECT_EQ(call(std::string(kWebviewSetZoom), Json{{"value", 1.5}}).value(), nullptr);
  // The fake accepts any factor, so this failure shows the core's own check for a positive number.
  EXPECT_FALSE(call(std::string(kWebviewSetZoom), Json{{"value", -1}}).has_value());
}

// The facility commands' argument rules, case by case: the refusal text, or what reached the facility. The
// arguments are parsed as the doors parse a call, so a repeated key reaches the command as the page sent it.
TEST_F(ShellCoreTest, FacilityArgumentsAreReadByTheirOwnRules) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string outcome;  // the refusal text, or a description of what the facility got
  };
  // Flattens a request to title|message|kind|ok|cancel, with "-" for no cancel button. The kind is
  // printed as its number: 0 info, 1 warning, 2 error. A warning "a" with default buttons reads
  // "dialog QVX RF|a|1|Ok|-".
  const auto dialog_of = [](const MessageDialogRequest& r) {
    return fmt::format("dialog {}|{}|{}|{}|{}", r.title, r.message, static_cast<int>(r.kind), r.ok_label,
                       r.cancel_label.value_or("-"));
  };
  // Rows with two bad arguments fix the order of checking: message before kind, and kind before
  // buttons. `{"message":3,"kind":"bad"}` must therefore report the message, not the kind.
  const Case cases[] = {
      // message: a text, required; the first of a repeated key counts.
      {kDialogMessage, "{}", "invalid args `message` for command `message`: a text is required"},
      {kDialogMessage, "[]", "invalid args `message` for command `message`: a text is required"},
      {kDialogMessage, R"({"message":null})", "invalid args `message` for command `message`: a text is required"},
      {kDialogMessage, R"({"message":3,"kind":"bad"})",
       "invalid args `message` for command `message`: a text is required"},
      {kDialogMessage, R"({"message":"a","message":3})", "dialog QVX RF|a|0|Ok|-"},
      {kDialogMessage, R"({"message":3,"message":"a"})",
       "invalid args `message` for command `message`: a text is required"},
      // title: a text, or the product name for anything else.
      {kDialogMessage, R"({"message":"a","title":"T"})", "dialog T|a|0|Ok|-"},
      {kDialogMessage, R"({"message":"a","title":5})", "dialog QVX RF|a|0|Ok|-"},
      {kDialogMessage, R"({"message":"a","title":null,"title":"T"})", "dialog QVX RF|a|0|Ok|-"},
      // kind: absent or null is info; one of three texts; anything else refused.
      {kDialogMessage, R"({"message":"a","kind":null})", "dialog QVX RF|a|0|Ok|-"},
      {kDialogMessage, R"({"message":"a","kind":"error"})", "dialog QVX RF|a|2|Ok|-"},
      {kDialogMessage, R"({"message":"a","kind":"Info"})",
       "invalid args `kind` for command `message`: expected info, warning or error"},
      {kDialogMessage, R"({"message":"a","kind":1})",
       "invalid args `kind` for command `message`: expected info, warning or error"},
      {kDialogMessage, R"({"message":"a","kind":"bad","buttons":"bad"})",
       "invalid args `kind` for command `message`: expected info, warning or error"},
      {kDialogMessage, R"({"message":"a","kind":"warning","kind":"bad"})", "dialog QVX RF|a|1|Ok|-"},
      // buttons: the named sets and the two custom forms.
      {kDialogMessage, R"({"message":"a","buttons":null})", "dialog QVX RF|a|0|Ok|-"},
      {kDialogMessage, R"({"message":"a","buttons":"Ok"})", "dialog QVX RF|a|0|Ok|-"},
      {kDialogMessage, R"({"message":"a","buttons":"OkCancel"})", "dialog QVX RF|a|0|Ok|Cancel"},
      {kDialogMessage, R"({"message":"a","buttons":"YesNo"})", "dialog QVX RF|a|0|Yes|No"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCustom":"Go"}})", "dialog QVX RF|a|0|Go|-"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCancelCustom":["Go","Stop"]}})", "dialog QVX RF|a|0|Go|Stop"},
      {kDialogMessage, R"({"message":"a","buttons":"okcancel"})",
       "invalid args `buttons` for command `message`: unknown button set"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCustom":1}})",
       "invalid args `buttons` for command `message`: unknown button set"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCustom":"Go","x":1}})",
       "invalid args `buttons` for command `message`: unknown button set"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCancelCustom":["Go"]}})",
       "invalid args `buttons` for command `message`: unknown button set"},
      {kDialogMessage, R"({"message":"a","buttons":{"OkCancelCustom":["Go",2]}})",
       "invalid args `buttons` for command `message`: unknown button set"},
      // notify: the title and body of `options` when it is an object, else of the arguments themselves.
      {kNotificationNotify, R"({"options":{"title":"T","body":"B"}})", "notify T|B"},
      {kNotificationNotify, R"({"title":"T","body":"B"})", "notify T|B"},
      {kNotificationNotify, R"({"options":"x","title":"T"})", "notify T|"},
      {kNotificationNotify, R"({"options":{"body":"B"},"title":"T"})",
       "invalid args `title` for command `notify`: a text is required"},
      {kNotificationNotify, R"({"title":1})", "invalid args `title` for command `notify`: a text is required"},
      {kNotificationNotify, R"({"title":"T","body":1})", "notify T|"},
      {kNotificationNotify, R"({"options":{"title":"T","title":1}})", "notify T|"},
      {kNotificationNotify, R"({"options":null,"options":{"title":"T"},"title":"U"})", "notify U|"},
      // set_webview_zoom: a finite number above zero.
      {kWebviewSetZoom, R"({"value":1.5})", "zoom 1.5"},
      {kWebviewSetZoom, R"({"value":2,"value":-1})", "zoom 2"},
      {kWebviewSetZoom, R"({})",
       "invalid args `value` for command `set_webview_zoom`: a positive zoom factor is required"},
      {kWebviewSetZoom, R"({"value":0})",
       "invalid args `value` for command `set_webview_zoom`: a positive zoom factor is required"},
      {kWebviewSetZoom, R"({"value":"2"})",
       "invalid args `value` for command `set_webview_zoom`: a positive zoom factor is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " " << c.args);
    // The fakes outlive each row, so they are emptied first; otherwise a row could be judged by
    // what an earlier one left behind.
    dialog->requests.clear();
    notifications->shown.clear();
    zoom->set.clear();
    auto args = base::parse_call_json(c.args);
    ASSERT_TRUE(args.has_value());
    const CallResult result = call(std::string(c.command), std::move(*args));
    // Stays empty if the call succeeds without reaching a facility, which matches no row and so
    // fails the comparison.
    std::string outcome;
    if (!result.has_value()) {
      outcome = result.error().get<std::string>();
      // A refused call must have had no effect, not merely have returned an error.
      EXPECT_TRUE(dialog->requests.empty() && notifications->shown.empty() && zoom->set.empty());
    } else if (!dialog->requests.empty()) {
      outcome = dialog_of(dialog->requests.at(0));
    } else if (!notifications->shown.empty()) {
      outcome = fmt::format("notify {}|{}", notifications->shown[0].first, notifications->shown[0].second);
    } else if (!zoom->set.empty()) {
      // The number is printed in its shortest form, so a factor of 2 appears as "2" and 1.5 as
      // "1.5".
      outcome = fmt::format("zoom {}", zoom->set[0]);
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// No facilities are passed, so the core's own defaults answer: permission is denied, and a dialog
// counts as dismissed, which turns into its cancel label "No".
TEST(HeadlessFacilitiesTest, DenyNotificationsAndDismissDialogs) {
  ShellCore core(build_app_context(), [](Invocation) {});
  // Needed before the first call: an unregistered origin would be refused, and `value()` below
  // would throw on the error.
  core.add_local_origin("o");
  std::optional<CallResult> r;
  core.invoke(Caller{"main", "o", 0}, std::string(kNotificationIsPermissionGranted), {}, [&](CallResult x) { r = x; });
  EXPECT_EQ(r->value(), false);
  core.invoke(Caller{"main", "o", 0}, std::string(kDialogMessage),
              Json{{"message", "m"}, {"buttons", {{"OkCancelCustom", {"Yes", "No"}}}}}, [&](CallResult x) { r = x; });
  EXPECT_EQ(r->value(), "No");
}

TEST_F(ShellCoreTest, ChannelMessagesArriveInOrderAndSendFailsOnceTheDocumentCloses) {
  auto sink = std::make_shared<RecordingSink>();
  const DocumentId doc = open(sink);
  answer_at_once = false;
  // The page names its channel in the arguments as "__CHANNEL__:" and a number. The invocation
  // resolves that against the document that made the call, so 7 here is channel 7 of `doc`.
  core->invoke(Caller{"main", std::string(kOrigin), doc}, "start_realtime_stream", Json{{"onEvent", "__CHANNEL__:7"}},
               [](CallResult) {});
  ASSERT_TRUE(last);
  auto channel = last->channel(last->args["onEvent"]);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->id(), 7u);
  EXPECT_EQ(channel->document(), doc);

  // Several threads send at once; each message's index must match the order the page receives them in.
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while threads are starting. The rest
    // may be captured by reference, since all threads are joined before those variables go out of
    // scope.
    senders.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(channel->send(Json{{"t", t}, {"i", i}}).has_value());
    });
  }
  for (auto& s : senders) s.join();
  const auto messages = sink->taken();
  // Four threads with 250 messages each; the sink stores everything it accepted, so none may be
  // lost or doubled.
  ASSERT_EQ(messages.size(), 1000u);
  // The next `i` expected from each thread. A missing entry starts at 0, so a thread's first
  // message must carry 0, the next 1, and so on, however the threads interleave.
  std::map<int, int> next_per_thread;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["kind"], "channel");
    EXPECT_EQ(messages[i]["channel"], 7);
    // Indices start at 0 and have no gaps. Numbering and posting must therefore happen as one
    // step: two senders that took 5 and 6 but posted in the other order would fail here.
    EXPECT_EQ(messages[i]["index"], i);
    const int t = messages[i]["payload"]["t"];
    EXPECT_EQ(messages[i]["payload"]["i"], next_per_thread[t]++);
  }

  std::vector<DocumentId> closed;
  std::vector<bool> channel_open_in_hook;
  core->add_document_closed_hook([&](DocumentId d) { closed.push_back(d); });
  // Records the channel's state while the hook runs, since checking after `close_document` returns
  // would not show which came first.
  core->add_document_closed_hook([&](DocumentId) { channel_open_in_hook.push_back(channel->is_open()); });
  core->close_document(doc);
  EXPECT_EQ(channel->send(Json(1)), std::unexpected(ChannelError::Closed));
  EXPECT_FALSE(channel->is_open());
  EXPECT_EQ(closed, std::vector<DocumentId>{doc});
  EXPECT_EQ(channel_open_in_hook, std::vector<bool>{false}) << "hooks run after the channels closed";
  // The failed send after closing must not have reached the sink either.
  EXPECT_EQ(sink->taken().size(), 1000u);
  // A channel reference of the closed document cannot be resolved again, and closing twice is harmless.
  EXPECT_FALSE(core->channel(doc, Json("__CHANNEL__:7")).has_value());
  // The second close must not run the hooks again, so cleanup hung on them happens once per
  // document.
  core->close_document(doc);
  EXPECT_EQ(closed.size(), 1u);
}

// Both pages use channel number 1. The number has meaning only together with its document, so a
// stale sender from before the reload cannot reach the new page.
TEST_F(ShellCoreTest, AReloadedPageGetsANewDocumentAndTheOldChannelsStayClosed) {
  auto first_sink = std::make_shared<RecordingSink>();
  const DocumentId first = open(first_sink);
  auto old_channel = core->channel(first, Json("__CHANNEL__:1"));
  ASSERT_TRUE(old_channel.has_value());
  core->close_document(first);
  auto second_sink = std::make_shared<RecordingSink>();
  const DocumentId second = open(second_sink);
  EXPECT_NE(first, second);
  auto new_channel = core->channel(second, Json("__CHANNEL__:1"));
  ASSERT_TRUE(new_channel.has_value());
  EXPECT_FALSE(old_channel->send(Json("stale")).has_value());
  EXPECT_TRUE(new_channel->send(Json("fresh")).has_value());
  EXPECT_TRUE(first_sink->taken().empty());
  ASSERT_EQ(second_sink->taken().size(), 1u);
  EXPECT_EQ(second_sink->taken()[0]["payload"], "fresh");
}

// A long-running command can ask its invocation whether the page still exists; the answer must be
// right by the time cleanup hooks run.
TEST_F(ShellCoreTest, AnInvocationSeesItsDocumentClosedAlreadyInsideTheClosedHooks) {
  const DocumentId doc = open(std::make_shared<RecordingSink>());
  answer_at_once = false;
  core->invoke(Caller{"main", std::string(kOrigin), doc}, "login_user", Json::object(), [](CallResult) {});
  ASSERT_TRUE(last);
  // Moved out because the calls below overwrite `last`; the moved invocation must stay tied to its
  // document.
  const Invocation from_page = std::move(*last);
  core->invoke(Caller{"main", std::string(kOrigin), 0}, "login_user", Json::object(), [](CallResult) {});
  EXPECT_FALSE(last->document_open()) << "no document";
  // An id that was not handed out in this test. The call itself is still admitted, because the
  // grant check looks at window and origin, not at the document.
  core->invoke(Caller{"main", std::string(kOrigin), doc + 100}, "login_user", Json::object(), [](CallResult) {});
  EXPECT_FALSE(last->document_open()) << "unknown document";

  EXPECT_TRUE(from_page.document_open());
  std::vector<bool> open_in_hook;
  core->add_document_closed_hook([&](DocumentId) { open_in_hook.push_back(from_page.document_open()); });
  core->close_document(doc);
  EXPECT_EQ(open_in_hook, std::vector<bool>{false});
  EXPECT_FALSE(from_page.document_open());
}

// One refusal is final. The sink accepts again before the last send, so that failure can only come
// from the channel remembering it was closed.
TEST_F(ShellCoreTest, ASinkThatRefusesClosesTheChannelForGood) {
  auto sink = std::make_shared<RecordingSink>();
  const DocumentId doc = open(sink);
  auto channel = core->channel(doc, Json("__CHANNEL__:3"));
  ASSERT_TRUE(channel->send(Json(0)).has_value());
  sink->refuse = true;
  EXPECT_FALSE(channel->send(Json(1)).has_value());
  sink->refuse = false;
  EXPECT_FALSE(channel->send(Json(2)).has_value());
}

// A reference must be text with the exact prefix and a number in range. The cases cover a wrong
// type, no digits, a letter, a sign, a number too large for 64 bits, another prefix and null.
TEST_F(ShellCoreTest, ChannelReferencesMustBeWellFormed) {
  auto sink = std::make_shared<RecordingSink>();
  const DocumentId doc = open(sink);
  for (const Json& bad : {Json(5), Json("__CHANNEL__:"), Json("__CHANNEL__:x"), Json("__CHANNEL__:-1"),
                          Json("__CHANNEL__:99999999999999999999999"), Json("channel:1"), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(core->channel(doc, bad).has_value());
  }
  // The same text as a valid reference, but for a document that is not open.
  EXPECT_FALSE(core->channel(doc + 100, Json("__CHANNEL__:1")).has_value());
}

// Both pages listen to the same event on their own channel 1, and page `a` also listens to a
// second event. Listener ids must differ across pages, because unlisten names the listener by its
// id.
TEST_F(ShellCoreTest, EventsReachListenersUntilUnlistenOrUnload) {
  auto sink_a = std::make_shared<RecordingSink>();
  auto sink_b = std::make_shared<RecordingSink>();
  const DocumentId a = open(sink_a);
  const DocumentId b = open(sink_b);
  const Json id_a =
      call(std::string(kEventListen), Json{{"event", "kestrane://tool-fault"}, {"handler", "__CHANNEL__:1"}}, a)
          .value();
  const Json id_b =
      call(std::string(kEventListen), Json{{"event", "kestrane://tool-fault"}, {"handler", "__CHANNEL__:1"}}, b)
          .value();
  call(std::string(kEventListen), Json{{"event", "kestrane://sensors-updated"}, {"handler", "__CHANNEL__:2"}}, a)
      .value();
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(core->listener_count(), 3u);

  // Each page gets one message; page `a` does not get a second one through its listener for the
  // other event. The event's payload is wrapped with the event name and listener id, hence the
  // nested `payload` below.
  core->emit("kestrane://tool-fault", Json{{"code", 1}});
  ASSERT_EQ(sink_a->taken().size(), 1u);
  const Json m = sink_a->taken()[0];
  EXPECT_EQ(m["channel"], 1);
  EXPECT_EQ(m["payload"]["event"], "kestrane://tool-fault");
  EXPECT_EQ(m["payload"]["id"], id_a);
  EXPECT_EQ(m["payload"]["payload"]["code"], 1);
  ASSERT_EQ(sink_b->taken().size(), 1u);

  EXPECT_EQ(call(std::string(kEventUnlisten), Json{{"event", "kestrane://tool-fault"}, {"eventId", id_a}}, a).value(),
            nullptr);
  // After the unlisten only page `b` still hears this event, so its count grows to 2 while that of
  // `a` stays at 1.
  core->emit("kestrane://tool-fault", Json(2));
  EXPECT_EQ(sink_a->taken().size(), 1u);
  EXPECT_EQ(sink_b->taken().size(), 2u);

  core->close_document(b);
  // Of three listeners, one was removed by unlisten and one by closing its page. The one left is
  // page `a` on the sensors event.
  EXPECT_EQ(core->listener_count(), 1u);
  core->emit("kestrane://tool-fault", Json(3));
  EXPECT_EQ(sink_b->taken().size(), 2u);

  // Listening needs a live page and a channel to deliver to.
  EXPECT_FALSE(call(std::string(kEventListen), Json{{"event", "e"}, {"handler", "__CHANNEL__:1"}}, b).has_value());
  // A handler that is no channel reference is refused, and so is an empty event name even with a
  // proper handler.
  EXPECT_FALSE(call(std::string(kEventListen), Json{{"event", "e"}, {"handler", 4}}, a).has_value());
  EXPECT_FALSE(call(std::string(kEventListen), Json{{"event", ""}, {"handler", "__CHANNEL__:4"}}, a).has_value());
}

TEST(ContentSecurityPolicyTest, ProductionTextWithTheIpcOriginAndAddedScriptSources) {
  const std::vector<std::string> ipc = {"http://ipc.localhost"};
  // With no script sources or nonce the text has no script-src part at all, so scripts fall under
  // default-src.
  const std::string base = content_security_policy(ipc, {});
  EXPECT_EQ(base,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data: blob:; style-src "
            "'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; frame-ancestors "
            "'none'; form-action 'self'");
  EXPECT_EQ(base.size(), 222u);
  const std::vector<std::string> dev = {"http://ipc.localhost", "http://localhost:1420", "ws://localhost:1420"};
  // Each extra connect source adds its length and one space: 21 + 1 and 19 + 1 make 42, and 222 +
  // 42 is 264.
  EXPECT_EQ(content_security_policy(dev, {}).size(), 264u);

  const std::vector<std::string_view> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string with = content_security_policy(ipc, hashes, "n0nce");
  // The script sources are appended as a last directive, hashes in the given order and then the
  // nonce, leaving the base text in front unchanged.
  EXPECT_TRUE(with.starts_with(base));
  EXPECT_TRUE(with.ends_with("; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-n0nce'"));
  // Inline styles must stay allowed: nothing is ever added to the style sources.
  EXPECT_NE(with.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // A space after 'unsafe-inline' would mean a further source follows. A hash or nonce there makes
  // browsers ignore 'unsafe-inline', and inline styles would be blocked.
  EXPECT_EQ(with.find("style-src 'self' 'unsafe-inline' "), std::string::npos);
}

}  // namespace
}  // namespace kestrane::shell
