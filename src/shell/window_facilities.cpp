/*
 * Gives the shell core its dialogs, notifications, page zoom and save dialog on top of GTK,
 * WebKitGTK and libnotify. The GTK parts share one `WindowSlot`, which `attach` fills and `detach`
 * clears; requests are queued to the main loop and look at the slot only when they run there, as
 * the window may have gone by then. Message dialogs answer through a callback, while a save
 * request blocks its worker on a future that the main thread fulfils. Notifications need no window
 * and go through a queue to their own thread.
 */
#include "shell/window_facilities.h"

#include <libnotify/notify.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <spdlog/spdlog.h>

#include "shell/window_internal.h"
#include "shell/window_owned.h"

namespace kestrane::shell {

namespace window_detail {

namespace {

// Runs the work once: G_SOURCE_REMOVE drops the source, and GLib then frees the function through
// `delete_queued_work`.
gboolean run_queued_work(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

// GLib also calls this for a source that is destroyed without having run, so whatever the work
// captured is released either way.
void delete_queued_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

// Callable from any thread and returns before the work has run. Whatever the work needs must be
// captured by value or outlive it, and state such as the window has to be checked again when it
// runs.
void run_on_main_loop(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke: invoked from the main thread itself, the latter would run
  // the work at once, inside whatever the caller is doing, and could not coalesce with work queued just before.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued_work, new std::function<void()>(std::move(work)), delete_queued_work);
}

}  // namespace window_detail

namespace {

using window_detail::GOwned;
using window_detail::run_on_main_loop;
using window_detail::take_owned;

class NoSaveFileDialog final : public SaveFileDialog {
 public:
  // Fails with a text rather than returning an empty optional, because an empty optional means
  // that the user cancelled.
  std::expected<std::optional<std::filesystem::path>, std::string> ask(SaveFileRequest) override {
    return std::unexpected(std::string(kNoSaveDialogText));
  }
};

// Shared by the facilities: the window's widgets while it exists. Read and written on the main thread only,
// except `attached`, which workers read to refuse a save dialog early.
struct WindowSlot {
  // Null before `attach` and after `detach`, so queued work must expect null.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> attached{false};
  // Set once, when the facilities are constructed, and only read after that, so workers can
  // compare against it without a lock.
  std::thread::id main_thread;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return GTK_MESSAGE_INFO;
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  // Reached only by a value outside the enumerators; it is shown as information.
  return GTK_MESSAGE_INFO;
}

struct DialogButtons {
  std::vector<std::string> labels;  // response id i+1 is labels[i]
  std::function<void(std::optional<std::string>)> done;
};

// Takes ownership of `data`, so it must run only once per dialog; destroying the dialog here
// ensures that.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogButtons> buttons(static_cast<DialogButtons*>(data));
  std::optional<std::string> pressed;
  // Response 2 is `labels[1]`, for example. GTK's own responses, such as closing the dialog by its
  // frame, are negative and leave `pressed` empty.
  if (response >= 1 && static_cast<std::size_t>(response) <= buttons->labels.size()) {
    pressed = buttons->labels[static_cast<std::size_t>(response) - 1];
  }
  // The dialog goes before the callback runs, so the callback may open another dialog or destroy
  // the parent window.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  buttons->done(std::move(pressed));
}

// A modal message dialog over the window with buttons in the order given (left to right). Labels are shown as
// given: a page's "_" stays an underscore instead of becoming a keyboard mnemonic. Main thread only.
void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message, GtkMessageType type,
                         std::vector<std::string> labels, std::function<void(std::optional<std::string>)> done) {
  // The message is passed as an argument of "%s", so a percent sign in it is shown and not read as
  // a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(labels[i].c_str());
    gtk_widget_set_can_default(button, TRUE);
    // Ids start at 1 because `on_dialog_response` maps id 1 to the first label.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i + 1));
    gtk_widget_show(button);
  }
  auto* buttons = new DialogButtons{std::move(labels), std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), buttons);
  // Shows the dialog without a nested main loop, so this returns at once and the answer arrives
  // through the signal.
  gtk_widget_show(dialog);
}

class GtkMessageDialogFacility final : public MessageDialog {
 public:
  GtkMessageDialogFacility(std::shared_ptr<WindowSlot> slot, std::string product_name)
      : slot_(std::move(slot)), product_name_(std::move(product_name)) {}

  // Returns at once; `done` runs later on the main thread. The work holds the slot itself and not
  // this object, so it does not depend on the facility's lifetime.
  void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
    run_on_main_loop(
        [slot = slot_, product = product_name_, request = std::move(request), done = std::move(done)]() mutable {
          std::vector<std::string> labels{request.ok_label};
          if (request.cancel_label) labels.push_back(*request.cancel_label);
          const std::string title = request.title.empty() ? product : request.title;
          show_message_dialog(slot->window, title, request.message, message_type(request.kind), std::move(labels),
                              std::move(done));
        });
  }

 private:
  std::shared_ptr<WindowSlot> slot_;
  std::string product_name_;
};

// Desktop notifications through the notification service of the session (libnotify). Showing one is a D-Bus
// round trip that can take long when no service answers, so it runs on a thread of its own, never on the main
// loop or a command worker.
class LibnotifyNotifications final : public Notifications {
 public:
  explicit LibnotifyNotifications(const std::string& product_name) {
    // Written only here, so the other methods read it without the lock. If it is false, permission
    // is reported as denied and `notify` drops its messages.
    initialised_ = notify_init(product_name.c_str()) != FALSE;
  }
  ~LibnotifyNotifications() override {
    {
      // The flag is set under the lock so that the thread cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a notification that is being shown; those still queued are dropped. libnotify is
    // shut down only after this, since the thread uses it.
    if (thread_.joinable()) thread_.join();
    if (initialised_) notify_uninit();
  }

  bool is_permission_granted() override { return initialised_; }
  std::string request_permission() override { return initialised_ ? "granted" : "denied"; }

  void notify(std::string title, std::string body) override {
    if (!initialised_) return;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.emplace_back(std::move(title), std::move(body));
    // The thread starts with the first notification, so a run without any has none. The lock keeps
    // two callers from both starting it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tested before the queue is read, so stopping wins over notifications that are still
        // waiting.
        if (stopping_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      // The lock is released by now, so callers of `notify` can go on queueing while the session's
      // service is slow to answer.
      const auto note = take_owned(notify_notification_new(next.first.c_str(), next.second.c_str(), nullptr));
      GError* failure = nullptr;
      const bool shown = notify_notification_show(note.get(), &failure) != FALSE;
      const auto error = take_owned(failure);
      if (!shown) {
        spdlog::warn("Desktop notification could not be shown: {}", error ? error->message : "unknown error");
      }
    }
  }

  bool initialised_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

class WebViewZoom final : public PageZoom {
 public:
  explicit WebViewZoom(std::shared_ptr<WindowSlot> slot) : slot_(std::move(slot)) {}

  // True means that the request was accepted, not that it was applied: the zoom is set later on
  // the main loop and is dropped if the view has gone. Zero, negative, infinite and NaN factors
  // are refused, as is any label but "main".
  bool set_zoom(std::string_view window_label, double factor) override {
    if (window_label != "main" || !std::isfinite(factor) || factor <= 0) return false;
    run_on_main_loop([slot = slot_, factor] {
      if (slot->view != nullptr) webkit_web_view_set_zoom_level(slot->view, factor);
    });
    return true;
  }

 private:
  std::shared_ptr<WindowSlot> slot_;
};

using SaveAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// One save request, shared by the waiting worker, the queued opening and the dialog's response
// handler, so it lives until the last of them lets go.
struct PendingSave {
  std::promise<SaveAnswer> answer;
  GOwned<GtkFileChooserNative> chooser;  // main thread only
  bool answered = false;                 // main thread only
  void finish(SaveAnswer value) {
    // A promise accepts one value and throws on a second, so only the first answer counts.
    if (answered) return;
    answered = true;
    answer.set_value(std::move(value));
  }
};

class GtkSaveFileDialog final : public SaveFileDialog {
  // The longest a worker sleeps before it checks again whether the window is still attached.
  static constexpr auto kDetachPoll = std::chrono::milliseconds(200);

 public:
  explicit GtkSaveFileDialog(std::shared_ptr<WindowSlot> slot) : slot_(std::move(slot)) {}

  // Blocks the calling worker until the dialog ends. The result is a path, an empty optional for a
  // cancelled dialog or a window that went away, or an error text when no dialog could be asked
  // for.
  SaveAnswer ask(SaveFileRequest request) override {
    // The answer is given on the main thread, so waiting there would block the very loop that has
    // to deliver it.
    if (std::this_thread::get_id() == slot_->main_thread) {
      return std::unexpected(std::string("The save dialog cannot be awaited on the main thread"));
    }
    if (!slot_->attached.load()) return std::unexpected(std::string(kNoSaveDialogText));
    auto pending = std::make_shared<PendingSave>();
    auto future = pending->answer.get_future();
    run_on_main_loop([this, pending, request = std::move(request)] { open(pending, request); });
    // The window may go before the queued opening ever runs (a signal ends the main loop first): the detach only
    // answers dialogs already open, so the worker also gives up on its own once the window is gone. An answer
    // given before the detach is still taken: the main thread sets it before it clears `attached`.
    while (future.wait_for(kDetachPoll) != std::future_status::ready) {
      // The second look at the future catches an answer that came between the timeout and the read
      // of `attached`. If the wait ends at 200 ms, the answer is set at 201 and the flag cleared
      // at 202, the loop goes round once more and returns that answer.
      if (!slot_->attached.load() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return std::optional<std::filesystem::path>();
      }
    }
    return future.get();
  }

  // Main thread: every dialog still open is answered as cancelled, so no worker waits for a window that is gone.
  void cancel_all() {
    // Moved out first, so the loop walks a set that nothing else changes.
    auto open = std::move(open_);
    open_.clear();
    for (const auto& pending : open) {
      if (pending->chooser) {
        // Matched by function because the handler's data is a `ResponseContext` whose address is
        // not kept. Disconnecting also frees that context, and with it the handler's share of
        // `pending`.
        g_signal_handlers_disconnect_matched(pending->chooser.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&GtkSaveFileDialog::on_response), nullptr);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->chooser.get()));
        pending->chooser.reset();
      }
      pending->finish(std::nullopt);
    }
  }

 private:
  struct ResponseContext {
    GtkSaveFileDialog* self;
    std::shared_ptr<PendingSave> pending;
  };

  void open(const std::shared_ptr<PendingSave>& pending, const SaveFileRequest& request) {
    // The window may have been detached between queueing and now; the worker then gets a cancelled
    // answer instead of waiting on.
    if (slot_->window == nullptr) {
      pending->finish(std::nullopt);
      return;
    }
    pending->chooser = take_owned(gtk_file_chooser_native_new(request.title.c_str(), slot_->window,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    GtkFileChooserNative* chooser = pending->chooser.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!request.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggested_name.c_str());
    }
    for (const auto& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
    }
    // Registered before the dialog is shown, so `cancel_all` can reach it from the moment it is
    // visible.
    open_.insert(pending);
    // The context shares ownership of `pending`, which owns the chooser, which owns this handler:
    // a cycle. It is broken by `on_response`, which moves the chooser out, or by `cancel_all`,
    // which disconnects the handler. The lambda frees the context when the handler goes.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_response), new ResponseContext{this, pending},
        [](gpointer data, GClosure*) { delete static_cast<ResponseContext*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* context = static_cast<ResponseContext*>(data);
    // A copy, so the request outlives both its entry in `open_` and the handler's context.
    auto pending = context->pending;
    // Dropped last, as this function ends: dropping the chooser (`dialog`) releases this handler's context.
    const GOwned<GtkFileChooserNative> chooser = std::move(pending->chooser);
    SaveAnswer answer = std::optional<std::filesystem::path>();
    if (response == GTK_RESPONSE_ACCEPT) {
      // An accepted choice without a local file name yields null, and the answer stays the
      // cancelled one.
      if (const auto file = take_owned(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)))) {
        answer = std::optional<std::filesystem::path>(std::filesystem::path(file.get()));
      }
    }
    context->self->open_.erase(pending);
    pending->finish(std::move(answer));
  }

  std::shared_ptr<WindowSlot> slot_;
  std::set<std::shared_ptr<PendingSave>> open_;  // main thread only
};

class GtkWindowFacilitiesImpl final : public window_detail::GtkWindowFacilities {
 public:
  explicit GtkWindowFacilitiesImpl(std::string product_name)
      : slot_(std::make_shared<WindowSlot>()), product_name_(std::move(product_name)) {
    // Makes the constructing thread count as the main thread, so `WindowFacilities::create` must
    // be called there.
    slot_->main_thread = std::this_thread::get_id();
    dialog_ = std::make_shared<GtkMessageDialogFacility>(slot_, product_name_);
    notifications_ = std::make_shared<LibnotifyNotifications>(product_name_);
    zoom_ = std::make_shared<WebViewZoom>(slot_);
    save_ = std::make_shared<GtkSaveFileDialog>(slot_);
  }

  ShellFacilities shell_facilities() override { return ShellFacilities{dialog_, notifications_, zoom_}; }
  std::shared_ptr<SaveFileDialog> save_file_dialog() override { return save_; }

  void attach(GtkWindow* window, WebKitWebView* view) override {
    slot_->window = window;
    slot_->view = view;
    // Set after the pointers, so a worker that sees the flag queues its dialog for a slot that is
    // already filled.
    slot_->attached.store(true);
  }

  void detach() override {
    // Order matters: clearing the flag turns new save requests away, then the open dialogs are
    // answered, and only then are the pointers cleared. A request queued earlier finds a null
    // window when it runs and is answered as cancelled.
    slot_->attached.store(false);
    save_->cancel_all();
    slot_->window = nullptr;
    slot_->view = nullptr;
  }

  // Builds the dialog directly instead of queueing it, so it must be called on the main thread.
  // `done` runs whether the button was pressed or the dialog was closed.
  void show_alert(std::string message, std::function<void()> done) override {
    show_message_dialog(slot_->window, product_name_, message, GTK_MESSAGE_WARNING, {"OK"},
                        [done = std::move(done)](const std::optional<std::string>&) { done(); });
  }

  void show_close_confirmation(std::string message, std::string close_label, std::string cancel_label,
                               std::function<void(bool)> done) override {
    show_message_dialog(slot_->window, product_name_, message, GTK_MESSAGE_WARNING, {close_label, cancel_label},
                        [close_label, done = std::move(done)](std::optional<std::string> pressed) {
                          // Closing the dialog without a button gives no label and so counts as a
                          // refusal.
                          done(pressed.has_value() && *pressed == close_label);
                        });
  }

 private:
  std::shared_ptr<WindowSlot> slot_;
  std::string product_name_;
  std::shared_ptr<GtkMessageDialogFacility> dialog_;
  std::shared_ptr<LibnotifyNotifications> notifications_;
  std::shared_ptr<WebViewZoom> zoom_;
  std::shared_ptr<GtkSaveFileDialog> save_;
};

}  // namespace

std::shared_ptr<SaveFileDialog> make_no_save_file_dialog() {
  return std::make_shared<NoSaveFileDialog>();
}

// Call this on the GTK main thread. The facilities start detached: until `attach`, save requests
// fail at once and zoom requests have no effect.
std::shared_ptr<WindowFacilities> WindowFacilities::create(std::string product_name) {
  return std::make_shared<GtkWindowFacilitiesImpl>(std::move(product_name));
}

}  // namespace kestrane::shell
