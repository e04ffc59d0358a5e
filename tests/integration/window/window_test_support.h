// What the window tests share: a GTK display opened once per suite (Xvfb under CTest), spinning the main loop
// until something holds, finding toplevel windows, and running script in a web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/shell_core.h"

namespace kestrane::shell::window_test {

// Spins the GTK main loop until `done` holds or the time is up; false when the time ran out.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The first visible toplevel of `type` other than `except`.
GtkWidget* find_toplevel(GType type, GtkWidget* except = nullptr);

// Runs `body` as an async function in `view` and gives its JSON result (or the thrown value as a text).
Json run_in_page(WebKitWebView* view, const std::string& body);

// A web view in an offscreen window whose private web context serves one page for every address of the
// application's scheme (declared secure, as the window does). `content` is the view's user content manager, for the
// page bridge's script.
struct SchemePage {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
};

// `html` is served as it is and must outlive the page (a literal). Main thread only, with a display.
SchemePage open_scheme_page(const char* html);
// Destroys the window and releases the view, its content manager and its context.
void close_scheme_page(SchemePage& page);

// A fixture whose suite opens the GTK display once. Each test's SetUp must skip itself when `display_ok_` is
// false: without a display no widget can be made.
class DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }

  static inline bool display_ok_ = false;
};

}  // namespace kestrane::shell::window_test
