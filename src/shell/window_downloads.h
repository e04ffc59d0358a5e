#pragma once

// The window's downloads. The page offers a file it made itself (an export) as a download of a blob of the
// application's origin; such a download is saved where the user chooses in a save dialog, opened on the main loop
// without waiting for it. Every other download is refused, so nothing is saved behind the user's back.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/window_owned.h"

namespace kestrane::shell::window_detail {

class WindowDownloads {
 public:
  // Main thread only. Watches the downloads of `context`; the save dialogs are children of `parent`.
  WindowDownloads(WebKitWebContext* context, GtkWindow* parent);
  // Closes what is still open, as `close` does, and stops watching.
  ~WindowDownloads();
  WindowDownloads(const WindowDownloads&) = delete;
  WindowDownloads& operator=(const WindowDownloads&) = delete;

  // Main thread only. The window goes: open save dialogs close and their downloads are cancelled; later downloads
  // are refused.
  void close();

 private:
  struct Pending {
    WindowDownloads* owner = nullptr;
    GOwned<WebKitDownload> download;
    GOwned<GtkFileChooserNative> chooser;
  };

  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data);
  static void on_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);
  void forget(Pending* pending);

  WebKitWebContext* context_;  // owned by the window, which outlives this
  GtkWindow* parent_;          // null once the window has gone
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace kestrane::shell::window_detail
