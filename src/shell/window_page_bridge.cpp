#include "shell/window_page_bridge.h"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/call_json.h"
#include "shell/window.h"
#include "shell/window_internal.h"
#include "shell/window_owned.h"

namespace kestrane::shell::window_detail {

namespace {

constexpr const char* kMessageHandlerName = "kestrane";

std::string dump_json(const Json& value) {
  // Texts from the back end are UTF-8, but a broken byte must not take the delivery down: it is replaced.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  const auto parsed = take_owned(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return {};
  std::string origin = g_uri_get_scheme(parsed.get());
  origin += "://";
  if (const char* host = g_uri_get_host(parsed.get())) origin += host;
  if (g_uri_get_port(parsed.get()) > 0) origin += fmt::format(":{}", g_uri_get_port(parsed.get()));
  return origin;
}

// The queue of messages for one document. The shell core and the answers of its calls post from any thread; the
// queue hands them to the page in one script evaluation per turn of the main loop, in the order posted.
class PageQueue final : public PageSink, public std::enable_shared_from_this<PageQueue> {
 public:
  PageQueue(std::string page_id, WebKitWebView* view) : page_id_(std::move(page_id)), view_(view) {}

  const std::string& page_id() const { return page_id_; }

  bool post(std::string text) override {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    queued_.push_back(std::move(text));
    if (!delivery_scheduled_) {
      delivery_scheduled_ = true;
      run_on_main_loop([self = shared_from_this()] { self->deliver(); });
    }
    return true;
  }

  // Main thread: the page went away; nothing more is delivered and later posts fail.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    queued_.clear();
    view_ = nullptr;
  }

 private:
  void deliver() {
    std::vector<std::string> batch;
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(mutex_);
      delivery_scheduled_ = false;
      if (!open_) return;
      batch.swap(queued_);
      view = view_;
    }
    if (batch.empty() || view == nullptr) return;
    std::string script = "window.__KESTRANE_IPC__&&window.__KESTRANE_IPC__.__receive(";
    script += dump_json(Json(page_id_));
    script += ",[";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) script += ',';
      script += batch[i];
    }
    script += "]);";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  const std::string page_id_;
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool delivery_scheduled_ = false;
  bool open_ = true;
  WebKitWebView* view_;  // read on the main thread only
};

PageBridge::PageBridge(ShellCore& core, std::string window_label, WebKitUserContentManager* content,
                       WebKitWebView* view)
    : core_(core),
      window_label_(std::move(window_label)),
      content_(add_reference(content)),
      view_(add_reference(view)) {
  webkit_user_content_manager_register_script_message_handler(content_.get(), kMessageHandlerName);
  message_handler_ = g_signal_connect(content_.get(), "script-message-received::kestrane",
                                      G_CALLBACK(&PageBridge::on_script_message), this);
  const std::string script(window_client_script());
  const auto client = take_owned(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), client.get());
  load_handler_ = g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&PageBridge::on_load_changed), this);
  terminated_handler_ =
      g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(&PageBridge::on_web_process_terminated), this);
}

PageBridge::~PageBridge() {
  close_document();
  // A destroyed view has already dropped its handlers.
  for (auto [instance, handler] : {std::pair<gpointer, gulong>{content_.get(), message_handler_},
                                   {view_.get(), load_handler_},
                                   {view_.get(), terminated_handler_}}) {
    if (g_signal_handler_is_connected(instance, handler)) g_signal_handler_disconnect(instance, handler);
  }
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), kMessageHandlerName);
  // The references to the view and then the content manager go with the members.
}

Caller PageBridge::caller() const {
  return Caller{window_label_, origin_of(webkit_web_view_get_uri(view_.get())), document_};
}

void PageBridge::close_document() {
  if (page_) page_->close();
  page_.reset();
  if (document_ != 0) core_.close_document(document_);
  document_ = 0;
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  auto message = base::parse_call_json(take_owned(jsc_value_to_string(value)).get());
  if (!message || !message->is_object() || base::first_repeated_key(*message)) return;
  self->handle_page_message(std::move(*message));
}

void PageBridge::handle_page_message(Json message) {
  const auto kind = message.find("kind");
  const auto page_id = message.find("page");
  if (kind == message.end() || !kind->is_string() || page_id == message.end() || !page_id->is_string()) return;

  if (*kind == "hello") {
    // A new document has started: whatever was open belonged to the page it replaced.
    close_document();
    page_ = std::make_shared<PageQueue>(page_id->get<std::string>(), view_.get());
    document_ = core_.open_document(window_label_, origin_of(webkit_web_view_get_uri(view_.get())), page_);
    return;
  }
  if (*kind != "invoke" || !page_ || page_->page_id() != page_id->get_ref<const std::string&>()) return;
  const auto id = message.find("id");
  const auto name = message.find("name");
  if (id == message.end() || !id->is_number_unsigned() || name == message.end() || !name->is_string()) return;
  auto args = message.find("args");
  core_.invoke(caller(), name->get<std::string>(), args == message.end() ? Json::object() : std::move(*args),
               [queue = page_, call_id = id->get<std::uint64_t>()](CallResult result) {
                 Json reply = Json::object();
                 reply["kind"] = "reply";
                 reply["id"] = call_id;
                 if (result && result->is_binary()) {
                   // Script evaluation carries text only: the bytes travel as base64, which the client script
                   // turns back into the ArrayBuffer it resolves with (never an array of numbers).
                   const auto& bytes = result->get_binary();
                   reply["binary"] = std::string(take_owned(g_base64_encode(bytes.data(), bytes.size())).get());
                 } else if (result) {
                   reply["ok"] = std::move(*result);
                 } else {
                   reply["error"] = std::move(result.error());
                 }
                 queue->post(dump_json(reply));  // a page that went away no longer needs its answer
               });
}

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Once the next page is committed the previous document is gone: its channels close and its listeners go.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageBridge*>(data)->close_document();
}

void PageBridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<PageBridge*>(data)->close_document();
}

}  // namespace kestrane::shell::window_detail
