#pragma once

// The desktop window "main": a GTK 3 window holding a WebKitGTK web view that shows the embedded front-end.
//
// Origin. The front-end is served from the custom URI scheme below with a fixed host, so its origin, and with it
// the web view's local storage (the user's language, unit and theme), is the same in every run. The scheme is
// registered as secure and CORS-enabled; every HTML page carries the content security policy as a response
// header. The page may navigate only within that origin; every other navigation and every new window is refused.
//
// In-process command bridge. A user script, run at the start of every document before the page's own scripts,
// gives the page `window.__KESTRANE_IPC__`, the same client API that the page builds over the loopback bridge:
//   transport                 "window"
//   invoke(name, args)        a Promise of the command's answer; rejected with the error value (a command error
//                             object, or a plain text for refusals of the shell)
//   onMessage(listener)       `listener` gets every message for this page (channel messages and channel-closed
//                             notices, shell_core.h); returns a function that removes the listener
// Calls reach the shell core on the GTK main thread. Answers, events and channel messages are queued from any
// thread and delivered to the page on the main loop, many per delivery; no back-end thread ever waits for the
// main loop. Each document is opened with the shell core when its script greets the back end and closed when the
// next page is committed, so a reload or a navigation closes the channels of the page that went away.
//
// Closing. A close request of the window is held and the close confirmation is shown with the texts current at
// that moment; only the confirming button destroys the window.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell_core.h"
#include "shell/window_facilities.h"

namespace kestrane::shell {

// The scheme and the origin of the application's pages in the window.
inline constexpr std::string_view kWindowScheme = "kestrane-app";
inline constexpr std::string_view kWindowOrigin = "kestrane-app://localhost";

// The texts of one close confirmation.
struct ClosePrompt {
  std::string message;
  std::string close_label;
  std::string cancel_label;
};

// The window's view of the close-confirmation state that the application keeps.
struct CloseConfirmationHooks {
  // A close request begins: the texts to show, or nothing when a confirmation is showing already (the request is
  // then dropped and the window stays).
  std::function<std::optional<ClosePrompt>()> begin;
  // The confirmation ended without the window closing.
  std::function<void()> end;
};

struct WindowOptions {
  std::filesystem::path web_data_dir;   // the web view's persistent data (local storage, ...)
  std::filesystem::path web_cache_dir;  // the web view's caches
  CloseConfirmationHooks close_confirmation;
  // A further script that every page of the window runs at its start, after the in-process client API is in place
  // and before the page's own scripts; empty for none.
  std::string initialization_script;
  // Called once on the main thread when the window has been destroyed (after a confirmed close).
  std::function<void()> on_destroyed;
};

class DesktopWindow {
 public:
  // Creates and shows the window of `core`'s configuration and starts loading the start page. GTK must be
  // initialised and this must run on its main thread; `facilities` must be the ones handed to `core`. `core`
  // must outlive the window.
  static std::expected<std::unique_ptr<DesktopWindow>, std::string> open(
      ShellCore& core, const std::shared_ptr<WindowFacilities>& facilities, WindowOptions options);
  // Destroys the window if it still exists (without confirmation). Main thread only.
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  struct Impl;

 private:
  explicit DesktopWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The navigation rule of the window: true for a URI that is the application's own content (a page or file of the
// fixed origin, a blob of it, or an empty frame that inherits it). Every other navigation is refused.
bool is_application_uri(std::string_view uri);

// The download rule of the window: true only for a blob of the application's origin, the one way the page offers a
// file it made. Every other download is refused.
bool is_application_download_uri(std::string_view uri);

// The script that gives a page the in-process client API (see above). Exposed for tests.
std::string_view window_client_script();

}  // namespace kestrane::shell
