// What the window tests share: a GTK display opened once per suite (Xvfb under CTest), spinning the main loop
// until something holds, finding toplevel windows, and running script in a web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "shell/shell_core.h"

namespace kestrane::shell::window_test {

// The one bound of every wait in these tests: generous, so that a loaded machine never runs out of it, and below
// the CTest time-out, so that an event that never comes fails the test with its own message.
inline constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(60);

// Checks `done` until it holds, calling `between` after each check that failed; false when `timeout` ran out.
template <class Done, class Between>
bool wait_until(Done done, Between between, std::chrono::milliseconds timeout = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    between();
  }
  return true;
}

// Turns the GTK main loop until `done` holds or the time is up; false when the time ran out. The loop sleeps
// between events but wakes every few milliseconds, so that conditions set by other threads are seen as well.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds timeout = kDeadline) {
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held = wait_until(
      done, [] { g_main_context_iteration(nullptr, TRUE); }, timeout);
  g_source_remove(tick);
  return held;
}

// Runs `work` on a thread of its own and gives its result as a future. Unlike std::async's, the future does not wait
// for the thread when it goes, so a failed assertion ends the test (whose TearDown takes the window away and so
// answers a worker waiting for it) instead of hanging it. `work` must therefore own what it uses.
template <class Work>
std::future<std::invoke_result_t<Work&>> run_on_worker(Work work) {
  std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// Turns the GTK main loop until nothing is left that is ready to run now: work queued on it so far, the events
// already received, idle handlers such as a queued close request.
void run_pending();

// How many pieces of work the window code has queued on the main loop so far (window_detail::run_on_main_loop),
// from any thread. The test binaries wrap g_idle_add_full at link time to count them.
unsigned queued_main_loop_work();

// The first visible toplevel of `type` other than `except`.
GtkWidget* find_toplevel(GType type, GtkWidget* except = nullptr);

// The X window of a realized `widget` (0 when it has none), e.g. for xdotool.
unsigned long x_window_id(GtkWidget* widget);

// Whether the X server shows `widget`'s window (mapped, and all its ancestors too): asked of the server itself.
bool viewable_on_server(GtkWidget* widget);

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
