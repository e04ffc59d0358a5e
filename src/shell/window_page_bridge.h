#pragma once

// The in-process command bridge between the pages of one web view and the shell core (see window.h for the
// client API it gives the page). Internal to the window layer: it names WebKit types.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/shell_core.h"
#include "shell/window_owned.h"

namespace kestrane::shell::window_detail {

class PageQueue;

class PageBridge {
 public:
  // Installs the client script and the script message handler on `content`, which must be the user content
  // manager of `view`, and follows the loads of `view`. Main thread only; `core` and `view` must outlive it.
  PageBridge(ShellCore& core, std::string window_label, WebKitUserContentManager* content, WebKitWebView* view);
  // Closes the current document and stops following the view.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The document of the page now shown (0 before its script has greeted the back end).
  DocumentId document() const { return document_; }
  // The caller identity of the page now shown, for calls the window makes on the page's behalf.
  Caller caller() const;
  // The page went away (window destroyed): its channels close and nothing more is delivered.
  void close_document();

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
  void handle_page_message(Json message);

  ShellCore& core_;
  std::string window_label_;
  GOwned<WebKitUserContentManager> content_;
  GOwned<WebKitWebView> view_;
  gulong message_handler_ = 0;
  gulong load_handler_ = 0;
  gulong terminated_handler_ = 0;
  DocumentId document_ = 0;
  std::shared_ptr<PageQueue> page_;
};

// The origin ("scheme://host[:port]") of `uri`, as the shell core compares it with its local origins.
std::string origin_of(const char* uri);

}  // namespace kestrane::shell::window_detail
