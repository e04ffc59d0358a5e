#pragma once

// Facilities the window (or a test) replaces: the message dialog, notifications and page zoom. Each is called on
// the thread of the shell core's `invoke` and must not block: it answers through `done`, exactly once, on any
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::shell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialogRequest {
  std::string title;  // the product name when the page passes none
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "Ok";
  std::optional<std::string> cancel_label;  // present for two-button dialogs
};

class MessageDialog {
 public:
  virtual ~MessageDialog() = default;
  // Shows the dialog; `done` gets the label of the pressed button, or nothing when the dialog was dismissed.
  virtual void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual bool is_permission_granted() = 0;
  // "granted", "denied" or "default".
  virtual std::string request_permission() = 0;
  virtual void notify(std::string title, std::string body) = 0;
};

class PageZoom {
 public:
  virtual ~PageZoom() = default;
  // Sets the zoom of the page in `window_label`; false when the door has no page zoom.
  virtual bool set_zoom(std::string_view window_label, double factor) = 0;
};

// Headless defaults: the dialog writes the message to standard error and reports it dismissed (nobody can answer),
// notifications are denied and shown nowhere, zoom does nothing.
std::shared_ptr<MessageDialog> make_stderr_message_dialog();
std::shared_ptr<Notifications> make_no_notifications();
std::shared_ptr<PageZoom> make_no_page_zoom();

}  // namespace kestrane::shell
