/*
 * Opens the GTK window with its WebKit view and decides what the page in it may do. Opening builds
 * the web context, the view, the page bridge and the window in that order and loads the start page
 * last, when the scheme handler and signal handlers are in place. From then on WebKit and GTK call
 * the static handlers with a pointer to the shared Impl: they serve embedded files, filter
 * navigation, answer script dialogs and handle zoom keys and close requests. Destroying the window
 * closes the page's document and clears the widget pointers, whether the user or the destructor
 * started it.
 */
#include "shell/window.h"

#include <algorithm>
#include <cctype>

#include <spdlog/spdlog.h>

#include "shell/embedded_assets.h"
#include "shell/window_downloads.h"
#include "shell/window_internal.h"
#include "shell/window_owned.h"
#include "shell/window_page_bridge.h"

namespace kestrane::shell {

namespace {

using window_detail::add_reference;
using window_detail::GOwned;
using window_detail::GtkWindowFacilities;
using window_detail::origin_of;
using window_detail::run_on_main_loop;
using window_detail::take_owned;

// Zoom levels are factors, with 1.0 as normal size. The key handler keeps its results between the
// two limits.
constexpr double kZoomStep = 0.2;
constexpr double kZoomMin = 0.2;
constexpr double kZoomMax = 5.0;

bool starts_with(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix is compared whole, so it simply fails to match; an empty prefix
  // matches every text.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

namespace window_detail {

// Turns locale names into language tags, keeping their order of preference. For "de_DE.UTF-8",
// "de_DE", "de" and "C" the result is "de-DE" and "de": the second name repeats the first once its
// encoding is cut, and "C" names no language. A null list counts as empty.
std::vector<std::string> page_language_tags(const char* const* locale_names) {
  std::vector<std::string> tags;
  for (const char* const* name = locale_names; name != nullptr && *name != nullptr; ++name) {
    std::string tag(*name);
    // Cuts the encoding and the modifier, whichever comes first: "sr_RS@latin" becomes "sr_RS".
    // Without either, find_first_of gives npos and the whole name stays.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::ranges::replace(tag, '_', '-');
    // The character is taken as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 would give where char is signed.
    const bool plain = std::ranges::all_of(tag, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
    if (!plain || tag.front() == '-' || tag.back() == '-') continue;
    if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
  }
  // The result is never empty, so the caller always has a language to set.
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

}  // namespace window_detail

struct DesktopWindow::Impl {
  ShellCore& core;
  std::shared_ptr<GtkWindowFacilities> facilities;
  WindowOptions options;

  GtkWidget* window = nullptr;    // owned by GTK as a top-level window, destroyed below
  WebKitWebView* view = nullptr;  // owned by the window it sits in
  // Dropped after the bridge and the window (members go in reverse order), the context last.
  GOwned<WebKitWebContext> context;
  GOwned<WebKitUserContentManager> content;
  std::unique_ptr<window_detail::PageBridge> bridge;
  std::unique_ptr<window_detail::WindowDownloads> downloads;  // dropped before the context it watches

  Impl(ShellCore& shell, std::shared_ptr<GtkWindowFacilities> window_facilities, WindowOptions window_options)
      : core(shell), facilities(std::move(window_facilities)), options(std::move(window_options)) {}

  // The members are still alive while this body runs, so on_destroy can use the bridge, the
  // downloads and the facilities. If the window was already destroyed, on_destroy has set the
  // pointer to null and the widget isn't destroyed twice.
  ~Impl() {
    if (window != nullptr) gtk_widget_destroy(window);  // runs on_destroy
    downloads.reset();
    bridge.reset();
  }

  // --- requests for the application's files ------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::optional<EmbeddedAsset> asset;
    // A path is looked up only if the whole URI has the window's origin; the same path under
    // another host of the scheme falls through to the 404 below.
    if (origin_of(uri.c_str()) == kWindowOrigin) asset = find_embedded_asset(path);
    if (!asset) {
      // The stream reads this array in place, without a copy, and may do so after the handler has
      // returned, so the array has to be static. One is taken off its size to leave out the
      // terminating null.
      static constexpr char kNotFound[] = "Not found";
      const auto stream = take_owned(g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr));
      const auto response = take_owned(webkit_uri_scheme_response_new(stream.get(), sizeof kNotFound - 1));
      webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
      webkit_uri_scheme_request_finish_with_response(request, response.get());
      return;
    }
    // The asset's bytes are not copied either, and with no destroy function the stream won't free
    // them; they must outlive the response.
    const auto stream = take_owned(
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    const auto response =
        take_owned(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    const std::string content_type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // Only HTML gets the policy header, since a policy governs the document that it arrives with.
    // The prefix test also accepts a type with parameters, such as "text/html; charset=utf-8".
    if (starts_with(asset->content_type, "text/html")) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      const std::string policy = page_content_security_policy(asset->path, {});
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // --- what the page may do -----------------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to
    // WebKit's default handling. Each branch that returns TRUE must therefore have used, ignored
    // or downloaded the decision first.
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_application_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          spdlog::warn("Refused navigation away from the application: {}", uri != nullptr ? uri : "");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);  // the program has one window
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // This test must come before the MIME type test: a file offered by the page can have a
        // type that WebKit can't show, and would otherwise be ignored instead of saved.
        if (uri != nullptr && is_application_download_uri(uri)) {
          // A file the page made and offers: saved where the user chooses (window_downloads.h).
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_ignore(decision);  // nothing is downloaded behind the user's back
          return TRUE;
        }
        return FALSE;
      }
    }
    return FALSE;
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Notifications go through the shell's notification commands, and the page has no use for camera,
    // microphone, location or the like.
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // TRUE means that the dialog is handled here, so WebKit shows none of its own. Alert and confirm
  // are answered later, and the page's script waits until the dialog is closed; each path must
  // therefore end in a close.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT: {
        // The page's dialog is kept until the message box closes.
        std::shared_ptr<WebKitScriptDialog> held = add_reference(dialog);
        self->facilities->show_alert(webkit_script_dialog_get_message(dialog),
                                     [held] { webkit_script_dialog_close(held.get()); });
        return TRUE;
      }
      case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
        // confirm() goes through the shell core like any call, so its grant decides whether it may ask at all.
        std::shared_ptr<WebKitScriptDialog> held = add_reference(dialog);
        Json args = Json::object();
        args["message"] = webkit_script_dialog_get_message(dialog);
        // The answer may come on any thread: the reference moves on into the main loop's work, so it is dropped
        // there and WebKit's dialog is never touched elsewhere.
        self->core.invoke(self->bridge->caller(), std::string(kDialogConfirm), std::move(args),
                          [held = std::move(held)](CallResult result) mutable {
                            // Only a JSON true confirms. A refused grant, an error or an answer of
                            // another type counts as cancel, so the page still gets its answer and
                            // doesn't hang.
                            const bool confirmed = result.has_value() && result->is_boolean() && result->get<bool>();
                            run_on_main_loop([held = std::move(held), confirmed] {
                              webkit_script_dialog_confirm_set_confirmed(held.get(), confirmed ? TRUE : FALSE);
                              webkit_script_dialog_close(held.get());
                            });
                          });
        return TRUE;
      }
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        webkit_script_dialog_close(dialog);  // no prompt: the page gets null
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Confirmed here means leave the page, so a beforeunload handler can't hold up an unload
        // or show a question.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        webkit_script_dialog_close(dialog);
        return TRUE;
    }
    return FALSE;
  }

  // Handles the zoom keys only while Control is held. Every other key returns FALSE and goes on to
  // the page.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if ((event->state & GDK_CONTROL_MASK) == 0 || self->view == nullptr) return FALSE;
    double zoom = webkit_web_view_get_zoom_level(self->view);
    switch (event->keyval) {
      // Both keys are listed because on many layouts plus is the shifted equals key, so Control
      // with the unshifted key zooms in too.
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        // The limits cut the last step short: 1.0 goes to 1.2, but 4.9 goes to 5.0 and not 5.1.
        // Zooming out from 0.3 likewise stops at 0.2.
        zoom = std::min(kZoomMax, zoom + kZoomStep);
        break;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract:
        zoom = std::max(kZoomMin, zoom - kZoomStep);
        break;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
        zoom = 1.0;
        break;
      default:
        return FALSE;
    }
    webkit_web_view_set_zoom_level(self->view, zoom);
    return TRUE;
  }

  // --- closing ------------------------------------------------------------------------------------------------

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // An unset begin counts as no prompt. Without a prompt no question is shown and the window
    // stays open.
    const auto prompt = self->options.close_confirmation.begin ? self->options.close_confirmation.begin()
                                                               : std::optional<ClosePrompt>();
    if (prompt) {
      self->facilities->show_close_confirmation(prompt->message, prompt->close_label, prompt->cancel_label,
                                                [self](bool confirmed) {
                                                  if (confirmed) {
                                                    // Destroying the widget emits "destroy", so the rest
                                                    // of the shutdown happens in on_destroy.
                                                    if (self->window != nullptr) gtk_widget_destroy(self->window);
                                                    return;
                                                  }
                                                  // A declined question is reported through end, which
                                                  // pairs with the begin call above; after a confirmed
                                                  // one, end is not called from here.
                                                  if (self->options.close_confirmation.end) {
                                                    self->options.close_confirmation.end();
                                                  }
                                                });
    }
    return TRUE;  // the window never closes on the request itself
  }

  // The common end of both ways to close, the confirmed question and the destructor. The document
  // is closed first, while the view pointer is still set, and the owner's callback comes last,
  // when the facilities are detached and both widget pointers are null.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->bridge) self->bridge->close_document();
    if (self->downloads) self->downloads->close();
    self->facilities->detach();
    self->window = nullptr;
    self->view = nullptr;
    if (self->options.on_destroyed) self->options.on_destroyed();
  }
};

// The slash after the origin matters: with a bare prefix test, an origin ending in "host" would
// also admit one ending in "hostile". Blob URIs carry the origin of the page that made them, so
// they are matched with that origin inside. The two about: pages are matched whole.
bool is_application_uri(std::string_view uri) {
  const std::string origin_root = std::string(kWindowOrigin) + "/";
  return uri == kWindowOrigin || starts_with(uri, origin_root) || starts_with(uri, "blob:" + origin_root) ||
         uri == "about:blank" || uri == "about:srcdoc";
}

DesktopWindow::DesktopWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here, where Impl is a complete type, because deleting it through the unique_ptr needs
// its destructor.
DesktopWindow::~DesktopWindow() = default;

std::expected<std::unique_ptr<DesktopWindow>, std::string> DesktopWindow::open(
    ShellCore& core, const std::shared_ptr<WindowFacilities>& facilities, WindowOptions options) {
  // The cast gives null both for a null pointer and for facilities of another kind, and this is
  // the only failure that open reports.
  auto gtk_facilities = std::dynamic_pointer_cast<GtkWindowFacilities>(facilities);
  if (!gtk_facilities) return std::unexpected(std::string("The window needs the window facilities"));
  auto impl = std::make_unique<Impl>(core, std::move(gtk_facilities), std::move(options));
  // The handlers below keep this bare pointer. It stays valid because Impl lives on the heap:
  // moving the unique_ptr into the DesktopWindow doesn't move the object.
  Impl* self = impl.get();
  const WindowConfig& config = core.context().config.main_window;

  {
    const auto data_manager = take_owned(
        webkit_website_data_manager_new("base-data-directory", self->options.web_data_dir.c_str(),
                                        "base-cache-directory", self->options.web_cache_dir.c_str(), nullptr));
    self->context = take_owned(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  }
  // This model switches off WebKit's cache; the application's files are already embedded in the
  // program, so a cache would only hold them twice.
  webkit_web_context_set_cache_model(self->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  {
    // The list holds pointers into the strings of tags, so tags must stay alive and unchanged
    // until the call below, and WebKit finds the end of the list by its null entry.
    const std::vector<std::string> tags = window_detail::page_language_tags(g_get_language_names());
    std::vector<const gchar*> list;
    list.reserve(tags.size() + 1);
    for (const std::string& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(self->context.get(), list.data());
  }
  const std::string scheme(kWindowScheme);
  webkit_web_context_register_uri_scheme(self->context.get(), scheme.c_str(), &Impl::on_scheme_request, self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context.get());
  // Marked this way, the scheme doesn't trip WebKit's mixed-content rules; the next call lets CORS
  // requests be made to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Must be done before the page loads, since the core refuses calls from origins that it doesn't
  // know.
  core.add_local_origin(std::string(kWindowOrigin));

  self->content = take_owned(webkit_user_content_manager_new());

  {
    const auto settings = take_owned(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), config.javascript ? TRUE : FALSE);
    // Alarm tones must sound when a tool fault arrives, not only after the user touched the page.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // The setting above is not enough by itself: WebKit's default autoplay policy lets only media
    // without sound start on their own.
    const auto policies =
        take_owned(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    // The context, the content manager and the website policies can be set only while the view is
    // being constructed, so they are passed as properties here.
    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context.get(),
                                              "user-content-manager", self->content.get(), "settings", settings.get(),
                                              "website-policies", policies.get(), nullptr));
  }
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), self);
  g_signal_connect(self->view, "permission-request", G_CALLBACK(&Impl::on_permission_request), self);
  g_signal_connect(self->view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), self);
  self->bridge =
      std::make_unique<window_detail::PageBridge>(core, std::string(config.label), self->content.get(), self->view);
  // The script runs before the page's own scripts, and only in the top frame, so embedded frames
  // don't get it. The two null lists put no limit on the URIs.
  if (!self->options.initialization_script.empty()) {
    const auto script = take_owned(
        webkit_user_script_new(self->options.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(self->content.get(), script.get());
  }

  const std::string title(config.title);
  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self->window), title.c_str());
  gtk_window_set_role(GTK_WINDOW(self->window), std::string(config.label).c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window), config.inner_width, config.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(self->window), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(self->window), config.decorations ? TRUE : FALSE);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(self->window));
  const WindowIcon& icon = core.context().icon;
  // The pixels are four bytes each, so the array must hold exactly kSize * kSize * 4 of them: a
  // size of 32 would need 4096 bytes, with 128 to a row. An empty or mismatched icon is skipped,
  // as the pixbuf would otherwise read past its end.
  if (icon.rgba.size() == static_cast<std::size_t>(WindowIcon::kSize) * WindowIcon::kSize * 4) {
    // The pixbuf copies the pixels, so the context keeps its own.
    const auto pixels = take_owned(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    const auto pixbuf = take_owned(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSize, WindowIcon::kSize, WindowIcon::kSize * 4));
    gtk_window_set_icon(GTK_WINDOW(self->window), pixbuf.get());
  }
  // The view was created with a floating reference, which the window takes over here; destroying
  // the window then releases the view too.
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  g_signal_connect(self->window, "delete-event", G_CALLBACK(&Impl::on_delete_event), self);
  g_signal_connect(self->window, "destroy", G_CALLBACK(&Impl::on_destroy), self);
  // Without this setting the handler is not connected, so the zoom keys go to the page like any
  // others.
  if (config.zoom_hotkeys) g_signal_connect(self->window, "key-press-event", G_CALLBACK(&Impl::on_key_press), self);

  // Made only now because it needs the window as well as the context, and before the load so that
  // it is there for the page's first download.
  self->downloads = std::make_unique<window_detail::WindowDownloads>(self->context.get(), GTK_WINDOW(self->window));
  self->facilities->attach(GTK_WINDOW(self->window), self->view);
  const std::string start = std::string(kWindowOrigin) + std::string(config.start_page);
  // Loading is the last step of the setup: the scheme, the local origin, the bridge, the
  // initialization script and the attached facilities all have to be ready when the page starts
  // its first calls.
  webkit_web_view_load_uri(self->view, start.c_str());
  // A window configured as not visible still loads its page, it just isn't shown here.
  if (config.visible) gtk_widget_show_all(self->window);
  return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

}  // namespace kestrane::shell
