// The in-process command bridge of the window, with a real WebKit web view (under Xvfb in CTest): a page served
// from the application's scheme calls through `window.__KESTRANE_IPC__`, the shell core answers from other threads,
// and events reach the page's channels in order; a reload closes the page's document.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/command_arguments.h"
#include "base/record.h"
#include "shell/shell_core.h"
#include "shell/window.h"
#include "shell/window_page_bridge.h"
#include "window_test_support.h"

namespace kestrane::shell::record_door_test {

// A chart point as the capture inputs take it.
struct DoorPoint {
  // The default values are plain zeros, so a record that was never filled in reads as sample 0
  // with no torque.
  std::int64_t sample_index = 0;
  double torque = 0;
};

}  // namespace kestrane::shell::record_door_test

// This table is what lets CommandArguments turn page JSON into DoorPoint values. The tests send a
// point both as an object with these two keys and as the bare list `[0, 1]`.
template <>
struct kestrane::base::RecordTable<kestrane::shell::record_door_test::DoorPoint> {
  using Point = shell::record_door_test::DoorPoint;
  static constexpr auto table =
      record<Point>("DoorPointInput", field("sample_index", &Point::sample_index), field("torque", &Point::torque));
};

namespace kestrane::shell {
namespace {

using namespace std::chrono_literals;
using window_test::spin_until;

// The page carries no script of its own, so whatever the tests call on `window` has been put there
// from outside the page.
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>probe</title></head><body></body></html>";

class PageBridgeTest : public window_test::DisplayTest {
 protected:
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display: run under tests/support/with_xvfb.py";
    core_ = std::make_unique<ShellCore>(build_app_context(), [this](Invocation invocation) {
      {
        // The call is recorded before its worker starts, so a test that holds an answer already
        // finds the call in the list. The name and label are also read here, ahead of the move
        // into the thread. An entry looks like "main get_app_status".
        std::lock_guard lock(mutex_);
        calls_.push_back(invocation.window_label + " " + invocation.name);
      }
      // Answer from another thread, as the dispatcher's workers do.
      workers_.emplace_back([invocation = std::move(invocation)] {
        if (invocation.name == "confirm_static_torque_capture") {
          // Read as a command reads its arguments: a list of records.
          base::CommandArguments arguments(invocation.name, invocation.args);
          auto input = arguments.get<std::vector<record_door_test::DoorPoint>>("input");
          // An argument that cannot be read rejects the page's call with the bare error text,
          // which the repeated-key test compares word for word.
          if (!input) return invocation.reply(std::unexpected(Json(input.error())));
          // Success answers with the number of records, so `[[0, 1], {...}]` gives 2.
          return invocation.reply(Json(input->size()));
        }
        if (invocation.name == "export_records_excel") {
          // Raw bytes: every byte value, `size` long.
          std::vector<std::uint8_t> bytes(invocation.args.value("size", std::size_t{0}));
          // Seven shares no factor with 256, so any 256 bytes in a row hold each value once; byte
          // 37, for example, is 259 % 256 = 3. The page script computes the same formula to check
          // what arrived.
          for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
          return invocation.reply(Json::binary(std::move(bytes)));
        }
        // Any other command gets its own arguments back, which lets a test see exactly what
        // crossed the bridge.
        Json answer = Json::object();
        answer["echo"] = invocation.args;
        invocation.reply(answer);
      });
    });
    core_->add_local_origin(std::string(kWindowOrigin));
    page_ = window_test::open_scheme_page(kPage);
    view_ = page_.view;
    // The bridge must exist before the page is loaded, because load_page waits for the document
    // that the bridge reports.
    bridge_ = std::make_unique<window_detail::PageBridge>(*core_, "main", page_.content, view_);
    load_page();
  }

  void TearDown() override {
    if (!display_ok_) return;
    // The bridge goes first, since it was built on the core, the content manager and the view. The
    // workers are joined while the core still exists, because a late one may still be replying.
    bridge_.reset();
    window_test::close_scheme_page(page_);
    for (auto& worker : workers_) worker.join();
    core_.reset();
  }

  void load_page() {
    // A reload starts with the old document still open, so a nonzero id is not enough: the id must
    // also differ from the one read here. On the first load this is 0 and both conditions say the
    // same.
    const DocumentId before = bridge_->document();
    webkit_web_view_load_uri(view_, (std::string(kWindowOrigin) + "/index.html").c_str());
    ASSERT_TRUE(spin_until([&] { return bridge_->document() != 0 && bridge_->document() != before; }))
        << "the page never greeted the back end; the view is "
        << (webkit_web_view_is_loading(view_) ? "still loading" : "done loading") << " at "
        << webkit_web_view_get_estimated_load_progress(view_) << " of "
        << std::string(webkit_web_view_get_uri(view_) != nullptr ? webkit_web_view_get_uri(view_) : "");
  }

  Json run_in_page(const std::string& body) { return window_test::run_in_page(view_, body); }

  std::unique_ptr<ShellCore> core_;
  window_test::SchemePage page_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<window_detail::PageBridge> bridge_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread> workers_;
};

TEST_F(PageBridgeTest, ACallReachesTheCoreAsTheMainWindowAndItsAnswerComesBack) {
  // JSON has no undefined, so `gone` vanishes on the way, while the nested list and the non-ASCII
  // letter must come back unchanged.
  const Json answer = run_in_page(
      R"(return await window.__KESTRANE_IPC__.invoke("get_app_status", {a: 1, b: [true, "ü"], gone: undefined});)");
  EXPECT_EQ(answer, Json::parse(R"({"echo":{"a":1,"b":[true,"ü"]}})"));
  std::lock_guard lock(mutex_);
  // The exact list also shows that the page's greeting is not handed to the command handler.
  EXPECT_EQ(calls_, std::vector<std::string>{"main get_app_status"});
}

TEST_F(PageBridgeTest, ABinaryAnswerReachesThePageAsAnArrayBufferOfTheBytes) {
  // The sizes cover an empty answer, a few short lengths, one full cycle of the byte pattern and
  // 1048577 bytes, one more than a mebibyte.
  for (const int size : {0, 1, 2, 3, 256, 1024 * 1024 + 1}) {
    SCOPED_TRACE(size);
    // The script returns a number only when every byte matched. Any other outcome is a sentence,
    // so a failed comparison prints what went wrong.
    const Json seen = run_in_page(R"(
      const answer = await window.__KESTRANE_IPC__.invoke("export_records_excel", {size: )" +
                                  std::to_string(size) + R"(});
      if (!(answer instanceof ArrayBuffer)) return "not an ArrayBuffer: " + typeof answer;
      const bytes = new Uint8Array(answer);
      for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i * 7 % 256) return "byte " + i + " is " + bytes[i];
      return bytes.length;)");
    EXPECT_EQ(seen, Json(size));
  }
}

TEST_F(PageBridgeTest, ACallTheGrantListRefusesIsRejectedWithThePlainText) {
  // Returning the caught value itself shows that the page is rejected with a plain string and not
  // with an Error object.
  const Json error = run_in_page(R"(
    try { await window.__KESTRANE_IPC__.invoke("drop_all_tables", {}); return "answered"; }
    catch (e) { return e; })");
  EXPECT_EQ(error, Json(refusal_text("drop_all_tables")));
  std::lock_guard lock(mutex_);
  // The refusal comes before the handler, so no worker was started for it.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PageBridgeTest, ManyOverlappingCallsEachGetTheirOwnAnswer) {
  // All fifty calls are started before the first is awaited, and each is answered by its own
  // thread, so replies may arrive in any order. Promise.all keeps the order of the calls, so a
  // swapped answer shows up as a wrong number at its place.
  const Json answers = run_in_page(R"(
    const calls = [];
    for (let i = 0; i < 50; i++) calls.push(window.__KESTRANE_IPC__.invoke("list_sensors", {i}));
    return (await Promise.all(calls)).map(a => a.echo.i);)");
  Json expected = Json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(answers, expected);
}

TEST_F(PageBridgeTest, EventsReachThePageChannelInOrderAndAReloadClosesTheDocument) {
  // The receiver is installed before the listen call, so no event can come too early to be stored.
  // The 7 in the handler text is the channel number that each message must carry.
  const Json id = run_in_page(R"(
    window.received = [];
    window.__KESTRANE_IPC__.onMessage(m => window.received.push(m));
    return await window.__KESTRANE_IPC__.invoke("plugin:event|listen",
        {event: "kestrane://probe", target: {kind: "Any"}, handler: "__CHANNEL__:7"});)");
  ASSERT_TRUE(id.is_number()) << id.dump();
  ASSERT_EQ(core_->listener_count(), 1u);
  std::thread emitter([this] {
    for (int i = 0; i < 20; ++i) core_->emit("kestrane://probe", Json(i));
  });
  emitter.join();
  // The join only proves that the events were emitted. Their delivery needs the main loop, which
  // every look at the page turns.
  ASSERT_TRUE(spin_until([&] { return run_in_page("return window.received.length;") == Json(20); }));
  const Json received = run_in_page("return window.received;");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i]["kind"], "channel");
    EXPECT_EQ(received[i]["channel"], 7);
    // The index counts the messages of this channel from 0, so it shows a lost, doubled or
    // reordered event even if the payloads looked right.
    EXPECT_EQ(received[i]["index"], i);
    EXPECT_EQ(received[i]["payload"]["event"], "kestrane://probe");
    EXPECT_EQ(received[i]["payload"]["payload"], i);
  }

  const DocumentId first = bridge_->document();
  load_page();  // the same page again: a new document replaces the first
  EXPECT_NE(bridge_->document(), first);
  // One open document means that the old one was closed, not merely joined by the new one.
  EXPECT_EQ(core_->open_document_count(), 1u);
  EXPECT_EQ(core_->listener_count(), 0u) << "the reloaded page's listeners must be gone";
  core_->emit("kestrane://probe", Json(99));
  // The new document has a fresh window object, so the array made by the first page must be gone.
  EXPECT_EQ(run_in_page("return window.received === undefined;"), Json(true));
}

// Calls confirm_static_torque_capture with `args`, the page's JSON.stringify replacing `from` by `to` in the text of
// this one call: a script object cannot hold a key twice, the text can.
std::string invoke_edited(const std::string& args, const std::string& from, const std::string& to) {
  // This relies on invoke turning its arguments into text before it returns its promise, as the
  // finally block restores JSON.stringify ahead of the await. Dumping `from` and `to` as JSON
  // makes them quoted script literals, and replace changes the first match only.
  return R"(
    const original = JSON.stringify;
    JSON.stringify = (value) => original(value).replace()" +
         Json(from).dump() + ", " + Json(to).dump() + R"();
    let call;
    try { call = window.__KESTRANE_IPC__.invoke("confirm_static_torque_capture", )" +
         args + R"(); } finally { JSON.stringify = original; }
    try { return await call; } catch (e) { return e; })";
}

TEST_F(PageBridgeTest, ARepeatedKeyIsRefusedAtTheTopInsideARecordAndInsideAListElement) {
  const std::string prefix = "invalid args `input` for command `confirm_static_torque_capture`: ";
  struct Case {
    std::string args;
    std::string from;
    std::string to;
    Json answer;
  };
  // The keys `other` and `x` are placeholders that the edit overwrites. In the first case
  // `{"input":[],"other":1}` becomes `{"input":[],"input":[]}`; in the second the record ends with
  // torque 1 and torque 2. The last case turns `x` into `y`, which shows that an unknown key is
  // accepted and only the repeat is refused.
  const Case cases[] = {
      {R"({input: [], other: 1})", R"("other":1)", R"("input":[])", Json(prefix + "duplicate field `input`")},
      {R"({input: [{sample_index: 0, torque: 1, x: 0}]})", R"("x":0)", R"("torque":2)",
       Json(prefix + "duplicate field `torque`")},
      {R"({input: [[0, 1], {sample_index: 1, torque: 1, x: 0}]})", R"("x":0)", R"("sample_index":1)",
       Json(prefix + "duplicate field `sample_index`")},
      // Without the repeat the same calls are read.
      {R"({input: [[0, 1], {sample_index: 1, torque: 1, x: 0}]})", R"("x":0)", R"("y":0)", Json(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.to);
    EXPECT_EQ(run_in_page(invoke_edited(c.args, c.from, c.to)), c.answer);
  }
}

}  // namespace
}  // namespace kestrane::shell
