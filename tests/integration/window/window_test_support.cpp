/*
 * Gives the window tests their shared tools: counting and draining main-loop work, finding
 * top-level widgets, asking the X server about them, and running scripts in a real web view.
 * open_scheme_page builds a view in an offscreen window whose scheme is answered by serve_html,
 * run_in_page then evaluates a script there, and close_scheme_page releases it all. Script results
 * arrive through the GLib main loop, so run_in_page turns that loop itself while it waits. The one
 * piece of shared state is the counter of queued idle work.
 */
#include "window_test_support.h"

#include <atomic>
#include <cstring>

#include "shell/window.h"

// Last: Xlib's macros (None, Bool, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// Workers queue work from their own threads while the main thread reads the count, hence the
// atomic. It only grows, so callers compare it with an earlier reading.
std::atomic<unsigned> queued_work{0};

}  // namespace

// The window code queues its main-loop work with g_idle_add_full; the test binaries link with
// --wrap=g_idle_add_full, so that its calls land here and are counted once the work is queued. Calls from GTK and
// GLib themselves are not wrapped.
extern "C" guint __real_g_idle_add_full(gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify);
extern "C" guint __wrap_g_idle_add_full(gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify) {
  const guint id = __real_g_idle_add_full(priority, function, data, notify);
  queued_work.fetch_add(1);
  return id;
}

namespace kestrane::shell::window_test {

unsigned queued_main_loop_work() {
  return queued_work.load();
}

void run_pending() {
  // Each pass runs what is ready without blocking. A timer that is not yet due does not count as
  // pending and is not waited for.
  wait_until([] { return g_main_context_pending(nullptr) == FALSE; }, [] { g_main_context_iteration(nullptr, FALSE); });
}

GtkWidget* find_toplevel(GType type, GtkWidget* except) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    // Hidden windows are skipped, so a null result means that no such window is showing, not that
    // none exists.
    if (widget != except && G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) found = widget;
  }
  // Only the list is freed; the widgets still belong to GTK, and the caller gets a borrowed
  // pointer.
  g_list_free(windows);
  return found;
}

unsigned long x_window_id(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // Zero stands for a widget that has no X window, for example one not yet realized.
  return window != nullptr && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : 0;
}

bool viewable_on_server(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  XWindowAttributes attributes;
  // The server is asked because GTK's own visible flag can be set before the window is mapped.
  // IsViewable also requires every ancestor to be mapped.
  return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

namespace {

void serve_html(WebKitURISchemeRequest* request, gpointer data) {
  const auto* html = static_cast<const char*>(data);
  const auto size = static_cast<gssize>(std::strlen(html));
  // The stream reads the text in place and frees nothing, so the HTML must outlive the page; the
  // tests pass static arrays.
  GInputStream* stream = g_memory_input_stream_new_from_data(html, size, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

SchemePage open_scheme_page(const char* html) {
  SchemePage page;
  const std::string scheme(kWindowScheme);
  page.context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(page.context, scheme.c_str(), serve_html, const_cast<char*>(html), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(page.context),
                                                        scheme.c_str());
  page.content = webkit_user_content_manager_new();
  page.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page.context, "user-content-manager", page.content, nullptr));
  // A new widget starts with a floating reference. Sinking it makes it ours, so the view outlives
  // its window until close_scheme_page gives the reference back.
  g_object_ref_sink(page.view);
  page.window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  gtk_widget_show_all(page.window);
  return page;
}

void close_scheme_page(SchemePage& page) {
  // Destroying the window drops the container's hold on the view before our own references go. The
  // reset at the end makes a second call do nothing.
  if (page.window != nullptr) gtk_widget_destroy(page.window);
  if (page.view != nullptr) g_object_unref(page.view);
  if (page.content != nullptr) g_object_unref(page.content);
  if (page.context != nullptr) g_object_unref(page.context);
  page = SchemePage{};
}

Json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
  // The text is run as the body of an async function, which is why the tests can use `return` and
  // `await` in it.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* text = jsc_value_to_json(value, 0);
          out->json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          // A script that throws yields a JSON string with the message, so the caller's comparison
          // fails with a readable reason.
          out->json = Json(std::string("script failed: ") + (error ? error->message : "")).dump();
          g_clear_error(&error);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(spin_until([&] { return outcome.done; })) << body;
  // Text that is not JSON gives a discarded value instead of an exception.
  return Json::parse(outcome.json, nullptr, false);
}

}  // namespace kestrane::shell::window_test
