// The page's notification interface in the window: a page of the application's scheme, with the window's page
// script, raises a notification through `Notification`, and the desktop's notification service receives it with
// its title and body. The service is a stand-in on a private session bus (fake_notifications.py under
// dbus-run-session, which names its log in KESTRANE_TEST_NOTIFICATION_LOG); without it the test skips itself.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_core.h"
#include "shell/window.h"
#include "shell/window_facilities.h"
#include "shell/window_internal.h"
#include "shell/window_page_bridge.h"
#include "window_test_support.h"

namespace kestrane::shell {
namespace {

using window_test::spin_until;

constexpr char kBlankPage[] = "<!doctype html><html><head><meta charset=utf-8></head><body></body></html>";

// The notifications the stand-in service received so far, one JSON record per line of its log.
std::vector<Json> received(const std::string& log) {
  std::vector<Json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
  }
  return out;
}

class WindowNotificationTest : public window_test::DisplayTest {
 protected:
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display: run under tests/support/with_xvfb.py";
    const char* log = std::getenv("KESTRANE_TEST_NOTIFICATION_LOG");
    if (log == nullptr) GTEST_SKIP() << "no stand-in notification service: run under fake_notifications.py";
    log_ = log;
    facilities_ = std::dynamic_pointer_cast<window_detail::GtkWindowFacilities>(WindowFacilities::create("QVX RF"));
    ASSERT_NE(facilities_, nullptr);
    core_ = std::make_unique<ShellCore>(
        build_app_context(), [](Invocation invocation) { invocation.reply(std::unexpected(Json("no commands here"))); },
        facilities_->shell_facilities());
    core_->add_local_origin(std::string(kWindowOrigin));
    page_ = window_test::open_scheme_page(kBlankPage);
    view_ = page_.view;
    bridge_ = std::make_unique<window_detail::PageBridge>(*core_, "main", page_.content, view_);
    webkit_web_view_load_uri(view_, (std::string(kWindowOrigin) + "/index.html").c_str());
    ASSERT_TRUE(spin_until([&] { return bridge_->document() != 0; })) << "the page never greeted the back end";
  }

  void TearDown() override {
    if (!view_) return;
    bridge_.reset();
    window_test::close_scheme_page(page_);
    core_.reset();
    facilities_->detach();
    facilities_.reset();
  }

  std::string log_;
  std::shared_ptr<window_detail::GtkWindowFacilities> facilities_;
  std::unique_ptr<ShellCore> core_;
  window_test::SchemePage page_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<window_detail::PageBridge> bridge_;
};

TEST_F(WindowNotificationTest, ANotificationOfThePageReachesTheDesktopServiceWithItsTitleAndBody) {
  const Json permissions = window_test::run_in_page(view_, R"JS(
    const before = Notification.permission;
    const shellSays = await window.__KESTRANE_IPC__.invoke("plugin:notification|is_permission_granted", {});
    const asked = await Notification.requestPermission();
    return [before, shellSays, asked, Notification.permission];
  )JS");
  EXPECT_EQ(permissions, Json::parse(R"(["default", true, "granted", "granted"])"));

  const Json shown = window_test::run_in_page(view_, R"JS(
    const note = new Notification("感測器警告", { body: "低電量 - 請盡快充電" });
    new Notification("title only");
    return [note.title, note.body, note instanceof EventTarget];
  )JS");
  EXPECT_EQ(shown, Json::parse(R"(["感測器警告", "低電量 - 請盡快充電", true])"));

  ASSERT_TRUE(spin_until([&] { return received(log_).size() >= 2; })) << "the service received nothing";
  const std::vector<Json> notes = received(log_);
  EXPECT_EQ(notes[0], Json::parse(R"({"app_name": "QVX RF", "summary": "感測器警告", "body": "低電量 - 請盡快充電"})"));
  EXPECT_EQ(notes[1], Json::parse(R"({"app_name": "QVX RF", "summary": "title only", "body": ""})"));
}

}  // namespace
}  // namespace kestrane::shell
