/*
 * Lets a download through only if its URI is a blob of the application's origin, and then only to
 * a place picked in a save dialog. An accepted download gets a `Pending` entry, which carries it
 * from its start, through the request for a destination, to the dialog's response or a failure;
 * `forget` ends the entry. Signal handlers hold raw pointers to the entries and to the object, so
 * they are disconnected before either is freed. `parent_` doubles as the open flag: once it is
 * null, new downloads are cancelled.
 */
#include "shell/window_downloads.h"

#include <algorithm>
#include <string>

#include <spdlog/spdlog.h>

#include "shell/window.h"

namespace kestrane::shell {

// The prefix ends in a slash, so a host that merely begins with "localhost" does not match. It is
// 30 characters long and the URI must be longer, so the bare prefix with no blob name is refused
// too.
bool is_application_download_uri(std::string_view uri) {
  const std::string prefix = "blob:" + std::string(kWindowOrigin) + "/";
  return uri.size() > prefix.size() && uri.substr(0, prefix.size()) == prefix;
}

namespace window_detail {

namespace {

// A missing request or URI becomes an empty text, which is too short for the download rule and is
// therefore refused.
std::string request_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

WindowDownloads::WindowDownloads(WebKitWebContext* context, GtkWindow* parent) : context_(context), parent_(parent) {
  g_signal_connect(context_, "download-started", G_CALLBACK(&WindowDownloads::on_download_started), this);
}

WindowDownloads::~WindowDownloads() {
  close();
  g_signal_handlers_disconnect_by_data(context_, this);
}

void WindowDownloads::close() {
  parent_ = nullptr;
  // The list is moved out first, so a handler that runs during the loop finds no entries to
  // change. A second call has nothing left to do.
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& entry : pending) {
    // Disconnected before the cancel below, which would otherwise report a failure to an entry
    // that is about to be freed.
    g_signal_handlers_disconnect_by_data(entry->download.get(), entry.get());
    if (entry->chooser) {
      g_signal_handlers_disconnect_by_data(entry->chooser.get(), entry.get());
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(entry->chooser.get()));
    }
    webkit_download_cancel(entry->download.get());
  }
}

void WindowDownloads::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WindowDownloads*>(data);
  const std::string uri = request_uri(download);
  if (self->parent_ == nullptr || !is_application_download_uri(uri)) {
    spdlog::warn("Refused a download that is not the application's own file: {}", uri);
    webkit_download_cancel(download);
    return;
  }
  auto pending = std::make_unique<Pending>();
  pending->owner = self;
  pending->download = add_reference(download);
  // The handlers get the address of the entry itself, which stays the same when the vector grows
  // because the vector holds only pointers.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&WindowDownloads::on_decide_destination), pending.get());
  g_signal_connect(download, "failed", G_CALLBACK(&WindowDownloads::on_failed), pending.get());
  self->pending_.push_back(std::move(pending));
}

gboolean WindowDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Copied out because the cancel below may already end the entry through `on_failed`; `forget`
  // then only compares the stale address.
  WindowDownloads* self = pending->owner;
  if (self->parent_ == nullptr) {
    webkit_download_cancel(download);
    self->forget(pending);
    return TRUE;
  }
  // The download waits until a destination is set; the dialog answers later, on the main loop.
  pending->chooser =
      take_owned(gtk_file_chooser_native_new(nullptr, self->parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooserNative* chooser = pending->chooser.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (suggested_filename != nullptr && *suggested_filename != '\0') {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_filename);
  }
  g_signal_connect(chooser, "response", G_CALLBACK(&WindowDownloads::on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

void WindowDownloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A cancel the page or the window asked for fails the download too; only other failures are worth a line.
  if (error != nullptr && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    spdlog::warn("A download failed: {}", error->message);
  }
  pending->owner->forget(pending);
}

void WindowDownloads::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitDownload* download = pending->download.get();
  GOwned<gchar> uri;
  // Any response but accept, closing the dialog included, leaves `uri` empty and so cancels the
  // download, as does an accept without a URI.
  if (response == GTK_RESPONSE_ACCEPT) uri = take_owned(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
  if (uri) {
    // The user confirmed replacing an existing file in the dialog.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
  } else {
    webkit_download_cancel(download);
  }
  // Ends the pending entry; the download goes on by itself once its destination is set.
  pending->owner->forget(pending);
}

void WindowDownloads::forget(Pending* pending) {
  const auto found = std::ranges::find_if(
      pending_, [pending](const std::unique_ptr<Pending>& entry) { return entry.get() == pending; });
  if (found == pending_.end()) return;
  // Takes the entry out of the list but keeps it alive until the handlers are gone. It is freed on
  // return, so callers must not touch `pending` afterwards.
  std::unique_ptr<Pending> entry = std::move(*found);
  pending_.erase(found);
  g_signal_handlers_disconnect_by_data(entry->download.get(), entry.get());
  if (entry->chooser) {
    g_signal_handlers_disconnect_by_data(entry->chooser.get(), entry.get());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(entry->chooser.get()));
  }
}

}  // namespace window_detail
}  // namespace kestrane::shell
