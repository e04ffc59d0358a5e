#pragma once

// What the window and its facilities share inside the window layer. Unlike the public headers, this one names
// GTK and WebKit types; only the window's own sources include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/window_facilities.h"

namespace kestrane::shell::window_detail {

// Queues `work` to run once on the GTK main loop and returns at once, from any thread. Work queued from one
// thread runs in the order queued.
void run_on_main_loop(std::function<void()> work);

// The page's languages (navigator.language and its list) as language tags, most wanted first, made from the
// process's locale names as GLib lists them ("zh_TW.UTF-8" gives "zh-TW"). The "C" and "POSIX" locales name no
// language and are left out; when nothing is left, "en-US". The web view would otherwise hand the page the tag
// "C", which the page's Intl formatters refuse.
std::vector<std::string> page_language_tags(const char* const* locale_names);

// The GTK side of the window facilities: the window attaches its widgets while it exists.
class GtkWindowFacilities : public WindowFacilities {
 public:
  // Main thread only. Dialogs opened from now on are children of `window`; zoom acts on `view`.
  virtual void attach(GtkWindow* window, WebKitWebView* view) = 0;
  // Main thread only. The window is going away: open save dialogs are answered as cancelled and later ones fail.
  virtual void detach() = 0;
  // Shows a modal message dialog for the page's alert(), warning kind, one button; `done` runs when it closes.
  virtual void show_alert(std::string message, std::function<void()> done) = 0;
  // Shows the close confirmation: `done(true)` only when the button labelled `close_label` was pressed.
  virtual void show_close_confirmation(std::string message, std::string close_label, std::string cancel_label,
                                       std::function<void(bool)> done) = 0;
};

}  // namespace kestrane::shell::window_detail
