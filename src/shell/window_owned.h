#pragma once

// Owned GLib, GObject and WebKit references for the window's sources. Each reference the window creates or takes
// is held by a GOwned from the call that gave it until it is dropped, so no early return leaks one; a reference
// that must travel through a copyable callback becomes a std::shared_ptr, which keeps the same release.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace kestrane::shell::window_detail {

// How a reference of type T is given back (`release`) and, where the window takes extra ones, added (`add`).
// GObject types drop a reference (the default); the boxed and plain types name their own functions.
template <typename T>
struct GReference {
  static void release(T* object) { g_object_unref(object); }
  static T* add(T* object) { return static_cast<T*>(g_object_ref(object)); }
};
template <>
struct GReference<GBytes> {
  static void release(GBytes* bytes) { g_bytes_unref(bytes); }
};
template <>
struct GReference<GUri> {
  static void release(GUri* uri) { g_uri_unref(uri); }
};
template <>
struct GReference<GError> {
  static void release(GError* error) { g_error_free(error); }
};
template <>
struct GReference<gchar> {
  static void release(gchar* text) { g_free(text); }
};
template <>
struct GReference<WebKitUserScript> {
  static void release(WebKitUserScript* script) { webkit_user_script_unref(script); }
};
template <>
struct GReference<WebKitScriptDialog> {
  static void release(WebKitScriptDialog* dialog) { webkit_script_dialog_unref(dialog); }
  static WebKitScriptDialog* add(WebKitScriptDialog* dialog) { return webkit_script_dialog_ref(dialog); }
};

template <typename T>
struct GRelease {
  void operator()(T* object) const { GReference<T>::release(object); }
};

// One reference of a GLib object, boxed value or allocated text, given back when the owner goes.
template <typename T>
using GOwned = std::unique_ptr<T, GRelease<T>>;

// Takes over a reference the caller was given (a *_new result, a returned text, a filled-in GError).
template <typename T>
GOwned<T> take_owned(T* object) {
  return GOwned<T>(object);
}

// Adds a reference of the window's own to `object`, which someone else keeps owning too.
template <typename T>
GOwned<T> add_reference(T* object) {
  return GOwned<T>(GReference<T>::add(object));
}

}  // namespace kestrane::shell::window_detail
