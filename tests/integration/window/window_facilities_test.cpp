// The window's native facilities with real GTK widgets (under Xvfb in CTest): message dialogs and the close
// confirmation report the pressed button by its label, and the save dialog is awaited only by workers and never
// leaves one waiting when the window goes away. Also the window's navigation rule.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/window.h"
#include "shell/window_facilities.h"
#include "shell/window_internal.h"
#include "shell/window_message_box.h"
#include "window_test_support.h"

namespace kestrane::shell {
namespace {

using namespace std::chrono_literals;
using window_test::find_toplevel;
using window_test::kDeadline;
using window_test::spin_until;

// Asks on a worker thread, as the export commands do.
auto ask_on_worker(const std::shared_ptr<SaveFileDialog>& save, const SaveFileRequest& request) {
  // The lambda holds its own copies of the dialog pointer and the request, so they stay valid for
  // the worker even if the test moves on. The future is how the main thread learns the answer.
  return window_test::run_on_worker([save, request] { return save->ask(request); });
}

TEST(WindowLanguageTest, ThePageGetsLanguageTagsFromTheLocaleNames) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> tags;
  };
  // The encoding and the `@` modifier are cut off and the underscore becomes a hyphen, so
  // zh_TW.UTF-8 and zh_TW both give zh-TW, which is listed once. C and POSIX name no language, and
  // names such as `_x` or `a b` are dropped. When nothing is left the answer is en-US.
  const Case cases[] = {
      {{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}, {"zh-TW", "zh"}},
      {{"de_DE@euro", "de_DE", "de", "C"}, {"de-DE", "de"}},
      {{"C.UTF-8", "C"}, {"en-US"}},
      {{"POSIX"}, {"en-US"}},
      {{}, {"en-US"}},
      {{"sr_RS@latin", "_x", "a b", "pt_BR"}, {"sr-RS", "pt-BR"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> names = c.names;
    // The function takes no length and finds the end by the null pointer, so the case without
    // names passes a list holding only that null.
    names.push_back(nullptr);
    EXPECT_EQ(window_detail::page_language_tags(names.data()), c.tags) << (c.names.empty() ? "(none)" : c.names[0]);
  }
}

TEST(WindowNavigationTest, OnlyTheApplicationsOwnContentMayBeShown) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // The refused addresses include two that begin with the full text of the application's origin:
  // in one localhost is only the start of a longer host name, in the other it is the user name
  // before example.com. A plain prefix test would let both through. A blob address is judged by
  // the origin inside it.
  const Case cases[] = {
      {"kestrane-app://localhost/index.html", true},
      {"kestrane-app://localhost/assets/index.js?x=1#y", true},
      {"kestrane-app://localhost", true},
      {"blob:kestrane-app://localhost/5f0c6c1e-0000-4000-8000-000000000000", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"kestrane-app://localhost.example.com/index.html", false},
      {"kestrane-app://localhost@example.com/index.html", false},
      {"kestrane-app://other/index.html", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:8080/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"blob:https://example.com/x", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_application_uri(c.uri), c.allowed);
  }
}

TEST(WindowDownloadRule, OnlyBlobsOfTheApplicationAreDownloaded) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // This rule is narrower than the navigation rule: the application's own pages may be shown but
  // not downloaded, and a blob needs an identifier after the slash.
  const Case cases[] = {
      {"blob:kestrane-app://localhost/5f0c6c1e-0000-4000-8000-000000000000", true},
      {"blob:kestrane-app://localhost/", false},
      {"blob:kestrane-app://localhost", false},
      {"blob:kestrane-app://localhost.example.com/x", false},
      {"blob:kestrane-app://localhost@example.com/x", false},
      {"blob:https://example.com/x", false},
      {"blob:null/x", false},
      {"kestrane-app://localhost/index.html", false},
      {"https://example.com/file.csv", false},
      {"data:text/csv,a,b", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_application_download_uri(c.uri), c.allowed);
  }
}

class WindowFacilitiesTest : public window_test::DisplayTest {
 protected:
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display: run under tests/support/with_xvfb.py";
    // The cast gives null for any other implementation, and the assertion then ends the set-up
    // before a test uses it.
    facilities_ = std::dynamic_pointer_cast<window_detail::GtkWindowFacilities>(WindowFacilities::create("QVX RF"));
    ASSERT_NE(facilities_, nullptr);
    // The window is shown but deliberately not attached here. The save dialog test first needs
    // facilities without a window, so each test that wants an owner attaches it itself.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window_);
  }
  void TearDown() override {
    if (!display_ok_) return;
    // Detaching comes before the window is destroyed, so that the facilities hold no destroyed
    // window. It also runs when nothing is attached. The last step drains queued work, so that it
    // does not leak into the next test.
    facilities_->detach();
    gtk_widget_destroy(window_);
    window_test::run_pending();
  }

  std::shared_ptr<window_detail::GtkWindowFacilities> facilities_;
  GtkWidget* window_ = nullptr;
};

TEST_F(WindowFacilitiesTest, AMessageDialogReportsThePressedButtonByItsLabel) {
  struct Case {
    const char* name;
    gint response;  // 1: first button, 2: second, else dismissed
    std::optional<std::string> expected;
  };
  // Cancel and dismissal must stay distinguishable: the second button reports its label, closing
  // the dialog reports no label at all.
  const Case cases[] = {{"ok", 1, "_Keep_"}, {"cancel", 2, "Drop"}, {"dismissed", GTK_RESPONSE_DELETE_EVENT, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    std::optional<std::string> pressed;
    MessageDialogRequest request;
    request.message = "Keep the record?";
    request.kind = MessageKind::Warning;
    request.ok_label = "_Keep_";
    request.cancel_label = "Drop";
    // show returns before the user has answered, and the callback writes into locals of this loop
    // pass. The wait for `done` further down keeps the pass open until that has happened.
    facilities_->shell_facilities().dialog->show(request, [&](std::optional<std::string> label) {
      pressed = std::move(label);
      done = true;
    });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "QVX RF") << "no title given: the product name";
    GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(first)), "_Keep_");
    EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(first))) << "a page's underscore is no mnemonic";
    // Sending the response directly stands for a click on the button with that number.
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(pressed, c.expected);
  }
}

// The start-up error box runs before any window of the program exists: a modal error dialog of its own with the
// given title and text and one OK button, and it returns only when that button closed it.
TEST_F(WindowFacilitiesTest, TheStartUpErrorBoxIsAModalErrorDialogThatReturnsWhenClosed) {
  // Each field starts with a value that the checks below refuse, for instance has_owner and
  // other_buttons as true, so a field that was never filled in cannot pass.
  struct Seen {
    bool found = false;
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    bool modal = false;
    bool has_owner = true;
    bool ok = false;
    bool other_buttons = true;
  } seen;
  // show_error blocks until the box is closed, so the checks cannot follow it in the test body.
  // This timer looks every 5 ms from inside the main loop that the box runs, and it stays
  // installed until a dialog is visible.
  const guint timer = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* out = static_cast<Seen*>(data);
        GtkWidget* dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        out->found = true;
        out->title = gtk_window_get_title(GTK_WINDOW(dialog));
        gchar* text = nullptr;
        // The property read hands out a new copy of the text, which is why it is freed after being
        // stored.
        g_object_get(dialog, "text", &text, "message-type", &out->type, nullptr);
        out->text = text != nullptr ? text : "";
        g_free(text);
        out->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        out->has_owner = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
        out->ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK) != nullptr;
        out->other_buttons = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL) != nullptr ||
                             gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE) != nullptr;
        // The response comes last because it closes the dialog, and everything above has to be
        // read while the dialog still exists.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      &seen);
  GtkErrorMessageBox box;
  box.show_error("QVX RF - Data migration", "QVX RF data migration was stopped.\n\nSource disappeared");
  ASSERT_TRUE(seen.found) << "show_error returned without a dialog";
  EXPECT_EQ(seen.title, "QVX RF - Data migration");
  EXPECT_EQ(seen.text, "QVX RF data migration was stopped.\n\nSource disappeared");
  EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
  EXPECT_TRUE(seen.modal);
  EXPECT_FALSE(seen.has_owner);
  EXPECT_TRUE(seen.ok);
  EXPECT_FALSE(seen.other_buttons);
  EXPECT_EQ(find_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr) << "the dialog is gone once show_error returns";
  (void)timer;
}

TEST_F(WindowFacilitiesTest, TheCloseConfirmationIsConfirmedOnlyByTheCloseButton) {
  facilities_->attach(GTK_WINDOW(window_), nullptr);
  struct Case {
    const char* name;
    gint response;
    bool confirmed;
  };
  const Case cases[] = {{"close", 1, true}, {"cancel", 2, false}, {"dismissed", GTK_RESPONSE_DELETE_EVENT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional means no answer yet, which a plain false could not be told apart from a
    // refusal.
    std::optional<bool> confirmed;
    facilities_->show_close_confirmation("  Close QVX RF?  ", "Close", "close",
                                         [&](bool answer) { confirmed = answer; });
    // There is no waiting here: the dialog has to be visible as soon as show_close_confirmation
    // returns.
    GtkWidget* dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(spin_until([&] { return confirmed.has_value(); }));
    EXPECT_EQ(*confirmed, c.confirmed);
  }
}

TEST_F(WindowFacilitiesTest, TheSaveDialogIsAwaitedOnWorkersAndAnsweredWhenTheWindowGoes) {
  auto save = facilities_->save_file_dialog();
  SaveFileRequest request{"Export records", "records.xlsx", {{"Excel", {"*.xlsx"}}}};

  // Waiting here would block the very loop that has to show the dialog, so the call must fail at
  // once.
  auto on_main = save->ask(request);
  ASSERT_FALSE(on_main.has_value());
  EXPECT_EQ(on_main.error(), "The save dialog cannot be awaited on the main thread");

  // get blocks this thread without turning the main loop, so the worker has to find out by itself
  // that there is no window.
  auto before_window = ask_on_worker(save, request).get();
  ASSERT_FALSE(before_window.has_value());
  EXPECT_EQ(before_window.error(), kNoSaveDialogText);

  facilities_->attach(GTK_WINDOW(window_), nullptr);
  auto asked = ask_on_worker(save, request);
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(spin_until([&] { return (chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }))
      << "the dialog is shown by the main loop, not by the worker";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export records");
  EXPECT_EQ(asked.wait_for(0ms), std::future_status::timeout) << "the worker waits for the user";
  facilities_->detach();  // the window goes away while the dialog shows
  // This wait does not turn the main loop either, so the worker's answer must not depend on any
  // further loop work after detach.
  ASSERT_EQ(asked.wait_for(kDeadline), std::future_status::ready);
  auto answer = asked.get();
  // The answer has two layers: the outer one separates an error from a reply, and the inner one is
  // empty when the user chose no file. A window that goes away counts as a cancelled dialog, not
  // as an error.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value()) << "answered as cancelled";

  // A new question after detach gets the error again, as it did before the first attach.
  auto after = ask_on_worker(save, request).get();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), kNoSaveDialogText);

  // The window goes before the main loop ever ran the queued opening (a signal ended the loop first): the worker
  // still gets its answer, and the late opening shows nothing. This thread does not turn the main loop: it waits
  // until the worker has queued its opening there.
  facilities_->attach(GTK_WINDOW(window_), nullptr);
  // The count is read before the worker starts; read later, it could already include the opening,
  // and the wait below would never see it rise.
  const unsigned queued_before = window_test::queued_main_loop_work();
  auto queued = ask_on_worker(save, request);
  const bool opening_queued = window_test::wait_until(
      [&] { return window_test::queued_main_loop_work() > queued_before; }, [] { std::this_thread::sleep_for(1ms); });
  // Detach runs before the assertions, so the worker is released even if one of them ends the
  // test.
  facilities_->detach();
  ASSERT_TRUE(opening_queued) << "the worker queued no opening";
  ASSERT_EQ(queued.wait_for(kDeadline), std::future_status::ready)
      << "the worker still waits for a window that is gone";
  auto late = queued.get();
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_FALSE(late->has_value()) << "answered as cancelled";
  window_test::run_pending();  // the late opening runs
  EXPECT_EQ(find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

}  // namespace
}  // namespace kestrane::shell
