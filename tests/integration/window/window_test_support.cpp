#include "window_test_support.h"

namespace kestrane::shell::window_test {

GtkWidget* find_toplevel(GType type, GtkWidget* except) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (widget != except && G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

Json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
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
          out->json = Json(std::string("script failed: ") + (error ? error->message : "")).dump();
          g_clear_error(&error);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(spin_until([&] { return outcome.done; })) << body;
  return Json::parse(outcome.json, nullptr, false);
}

}  // namespace kestrane::shell::window_test
