// The desktop window as the program opens it, with the real embedded front-end (under Xvfb in CTest): origin and
// policy of its pages, what the page may not do, alert(), persistence of local storage, and the held close.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "shell/shell_core.h"
#include "shell/window.h"
#include "shell/window_facilities.h"
#include "window_test_support.h"

namespace kestrane::shell {
namespace {

using namespace std::chrono_literals;
using window_test::find_toplevel;
using window_test::spin_until;

class DesktopWindowTest : public window_test::DisplayTest {
 protected:
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display: run under tests/support/with_xvfb.py";
    // A folder of each test's own: WebKit's helper processes outlive a window and may still write into the last
    // test's folder.
    gchar* root = g_dir_make_tmp("kestrane-window-XXXXXX", nullptr);
    ASSERT_NE(root, nullptr);
    root_ = root;
    g_free(root);
    facilities_ = WindowFacilities::create("QVX RF");
    core_ = std::make_unique<ShellCore>(
        build_app_context(),
        [this](Invocation invocation) {
          calls_from_main_ += invocation.window_label == "main" ? 1 : 0;
          invocation.reply(Json("answered"));
        },
        facilities_->shell_facilities());
  }

  void TearDown() override {
    if (!display_ok_) return;
    window_.reset();
    core_.reset();
    // What a helper process writes there meanwhile only stays behind, in the temporary folder that the launcher
    // (tests/support/with_xvfb.py) removes once every process of the test has ended.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void open_window() {
    WindowOptions options;
    options.web_data_dir = root_ / "data";
    options.web_cache_dir = root_ / "cache";
    options.close_confirmation.begin = [this]() -> std::optional<ClosePrompt> {
      if (dialog_open_) return std::nullopt;
      dialog_open_ = true;
      return ClosePrompt{"Close QVX RF?", "Close", "Cancel"};
    };
    options.close_confirmation.end = [this] { dialog_open_ = false; };
    options.on_destroyed = [this] { destroyed_ = true; };
    options.initialization_script = initialization_script_;
    auto window = DesktopWindow::open(*core_, facilities_, std::move(options));
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = std::move(*window);
    ASSERT_TRUE(spin_until([&] { return (toplevel_ = find_main()) != nullptr; }));
    view_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel_)));
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view_); }));
  }

  static GtkWidget* find_main() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
      const char* role = gtk_window_get_role(GTK_WINDOW(item->data));
      if (role != nullptr && std::string_view(role) == "main") found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
  }

  Json run_in_page(const std::string& body) { return window_test::run_in_page(view_, body); }

  std::filesystem::path root_;
  std::shared_ptr<WindowFacilities> facilities_;
  std::unique_ptr<ShellCore> core_;
  std::unique_ptr<DesktopWindow> window_;
  GtkWidget* toplevel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<int> calls_from_main_{0};
  bool dialog_open_ = false;
  bool destroyed_ = false;
  std::string initialization_script_;
};

// A further start-up script runs in every page after the in-process client API exists and before the page's own
// scripts, and again in each new document.
TEST_F(DesktopWindowTest, TheInitializationScriptRunsAtTheStartOfEveryPage) {
  initialization_script_ = R"(
    window.__startSeen = {client: typeof window.__KESTRANE_IPC__, state: document.readyState,
                          scripts: document.scripts.length};)";
  open_window();
  for (const char* when : {"first load", "after a reload"}) {
    SCOPED_TRACE(when);
    if (std::string_view(when) != "first load") {
      webkit_web_view_reload(view_);
      ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view_); }));
    }
    const Json seen = run_in_page("return window.__startSeen;");
    EXPECT_EQ(seen.value("client", ""), "object") << seen.dump();
    EXPECT_EQ(seen.value("state", ""), "loading") << seen.dump();
    EXPECT_EQ(seen.value("scripts", -1), 0) << seen.dump();
  }
}

TEST_F(DesktopWindowTest, TheStartPageComesFromTheFixedSecureOriginUnderThePolicy) {
  open_window();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel_)), "QVX RF");
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(toplevel_), &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 720);
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(toplevel_)), nullptr);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "kestrane-app://localhost/index.html");
  // Nothing listens at the fetched address: the policy refuses the request before any connection is tried.
  const Json page = run_in_page(R"(
    const violations = [];
    let bothReported;
    const reported = new Promise(r => { bothReported = r; });
    document.addEventListener("securitypolicyviolation", e => {
      violations.push(e.effectiveDirective);
      if (violations.length === 2) bothReported();
    });
    const inline = document.createElement("script");
    inline.textContent = "window.inlineRan = true";
    document.head.appendChild(inline);
    let fetched = "no";
    try { await fetch("http://127.0.0.1:9/"); fetched = "yes"; } catch (e) {}
    // The reports are events of their own that may come after the refusals. The page's bound lies below the test's,
    // so that a missing report shows as the list of those that came.
    await Promise.race([reported, new Promise(r => setTimeout(r, 50000))]);
    return {origin: location.origin, secure: isSecureContext, inlineRan: window.inlineRan === true, fetched,
            violations: violations.sort(), client: window.__KESTRANE_IPC__.transport,
            moduleLoaded: document.querySelectorAll("script[type=module]").length > 0};)");
  EXPECT_EQ(page["origin"], "kestrane-app://localhost");
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["inlineRan"], false) << "no inline script runs under the policy";
  EXPECT_EQ(page["fetched"], "no");
  EXPECT_EQ(page["violations"], Json::parse(R"(["connect-src","script-src-elem"])"));
  EXPECT_EQ(page["client"], "window");
  EXPECT_EQ(page["moduleLoaded"], true);
  // The page's language is a tag its Intl formatters take, also under the "C" locale that the test runs in.
  const Json language = run_in_page(R"(
    try { return Intl.getCanonicalLocales(navigator.language).length === 1 && navigator.language !== "C"; }
    catch (e) { return String(e); })");
  EXPECT_EQ(language, true) << language.dump();
  // The front-end itself talks to the back end from its start (its texts for the close confirmation, its first
  // queries), and only through the in-process bridge. The bound is generous: on a loaded machine the web process
  // may take many seconds to load the whole bundle before its first call.
  EXPECT_TRUE(spin_until([&] { return calls_from_main_ > 0; }, 60s)) << "the start page made no command call";
}

TEST_F(DesktopWindowTest, ThePageCannotLeaveTheApplicationNorOpenWindows) {
  open_window();
  const Json opened = run_in_page(R"(return window.open("https://example.com/") === null;)");
  EXPECT_EQ(opened, true);
  run_in_page(R"(location.href = "https://example.com/"; return 0;)");
  spin_until([] { return false; }, 500ms);  // shows only that the page stays: a slow refusal passes all the same
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "kestrane-app://localhost/index.html");
  EXPECT_EQ(find_toplevel(GTK_TYPE_WINDOW, toplevel_), nullptr) << "no second window";
}

TEST_F(DesktopWindowTest, AlertShowsAMessageDialogAndReturnsWhenItCloses) {
  open_window();
  bool returned = false;
  webkit_web_view_evaluate_javascript(
      view_, "alert('Sensor battery low'); 1", -1, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &returned);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "Sensor battery low");
  g_free(text);
  EXPECT_FALSE(returned) << "alert() waits for the dialog";
  gtk_dialog_response(GTK_DIALOG(dialog), 1);
  EXPECT_TRUE(spin_until([&] { return returned; }));
}

TEST_F(DesktopWindowTest, LocalStorageOfTheFixedOriginOutlivesTheWindow) {
  open_window();
  run_in_page(R"(localStorage.setItem("kestrane:language", "en"); return 0;)");
  // The window goes, and a new one with a web context of its own opens on the same folders. Both reach the storage
  // through WebKit's network process, which serves the second page what the first wrote, whether or not it is on
  // disk yet: nothing to wait for.
  window_.reset();
  open_window();
  EXPECT_EQ(run_in_page(R"(return localStorage.getItem("kestrane:language");)"), "en");
}

// A file the page makes is offered as a download of a blob of the origin: the save dialog asks where, under the
// page's name for it, without holding the main loop; cancelling saves nothing, choosing a path saves the bytes
// there. A download of anything else never gets as far as a dialog.
TEST_F(DesktopWindowTest, OnlyThePagesOwnFilesAreSavedAndOnlyWhereTheUserChooses) {
  open_window();
  const auto offer = [this] {
    run_in_page(R"(
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["位址,名稱\r\n1,2"], {type: "text/csv;charset=utf-8"}));
      link.download = "modbus-register-map.csv";
      document.body.append(link);
      link.click();
      link.remove();
      return 0;)");
  };
  const auto chooser = [] {
    GtkWidget* found = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return found != nullptr && gtk_widget_get_visible(found) ? found : nullptr;
  };

  offer();
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = chooser()) != nullptr; })) << "no save dialog for the page's file";
  gchar* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(proposed, "modbus-register-map.csv");
  g_free(proposed);
  EXPECT_EQ(run_in_page("return 1 + 1;"), 2) << "the page goes on while the dialog shows";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return chooser() == nullptr; }));

  // Not the page's own file: refused before any dialog.
  webkit_web_view_download_uri(view_, "https://example.com/modbus-register-map.csv");
  spin_until([] { return false; }, 500ms);  // shows only that no dialog comes: a slow one fails below all the same
  EXPECT_EQ(chooser(), nullptr) << "a save dialog for a download that is not the page's own file";

  offer();
  ASSERT_TRUE(spin_until([&] { return (dialog = chooser()) != nullptr; }));
  const auto chosen = root_ / "chosen.csv";
  // Where an operator would pick the folder and type the name; the dialog takes the folder in by itself.
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), root_.c_str()));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "chosen.csv");
  std::string current;
  const bool taken = spin_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    current = name != nullptr ? name : "";
    g_free(name);
    return std::filesystem::path(current) == chosen;
  });
  ASSERT_TRUE(taken) << "the dialog names " << current;
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  const auto contents = [&chosen] {
    std::ifstream in(chosen, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(spin_until([&] { return contents() == "位址,名稱\r\n1,2"; })) << "saved: " << contents();
  EXPECT_EQ(chooser(), nullptr);
  // Nothing else landed anywhere, the downloads folder included: not the cancelled file, not the refused one.
  for (const std::filesystem::path& folder : {root_, std::filesystem::path(g_get_home_dir())}) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
      EXPECT_NE(entry.path().filename(), "modbus-register-map.csv") << entry.path();
    }
  }
}

TEST_F(DesktopWindowTest, ACloseRequestIsHeldUntilTheCloseButtonIsPressed) {
  open_window();
  gtk_window_close(GTK_WINDOW(toplevel_));
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gtk_window_close(GTK_WINDOW(toplevel_));  // a second request while the dialog shows is dropped
  window_test::run_pending();               // the request is an idle handler: it has run now
  GList* windows = gtk_window_list_toplevels();
  int dialogs = 0;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) ++dialogs;
  }
  g_list_free(windows);
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(destroyed_);
  gtk_dialog_response(GTK_DIALOG(dialog), 2);  // Cancel
  ASSERT_TRUE(spin_until([&] { return !dialog_open_; }));
  EXPECT_FALSE(destroyed_);

  gtk_window_close(GTK_WINDOW(toplevel_));
  ASSERT_TRUE(spin_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialog), 1);  // Close
  EXPECT_TRUE(spin_until([&] { return destroyed_; }));
  EXPECT_EQ(core_->open_document_count(), 0u) << "the page's document closes with the window";
}

}  // namespace
}  // namespace kestrane::shell
