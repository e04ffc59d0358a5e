#include "shell/facilities.h"

#include <cstdio>

#include <fmt/core.h>

#include "core/quoted_text.h"

namespace kestrane::shell {

namespace {

class StderrMessageDialog final : public MessageDialog {
 public:
  void show(MessageDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
    // Nobody can answer a dialog without a window: the text goes to the log and the dialog counts as dismissed.
    // The page chose the text, so it is quoted with its control characters escaped: one dialog is one log line and
    // cannot forge others.
    fmt::print(stderr, "{}: {}\n", core::quoted_text(request.title), core::quoted_text(request.message));
    std::fflush(stderr);
    done(std::nullopt);
  }
};

class NoNotifications final : public Notifications {
 public:
  bool is_permission_granted() override { return false; }
  std::string request_permission() override { return "denied"; }
  void notify(std::string, std::string) override {}
};

class NoPageZoom final : public PageZoom {
 public:
  bool set_zoom(std::string_view, double) override { return false; }
};

}  // namespace

std::shared_ptr<MessageDialog> make_stderr_message_dialog() {
  return std::make_shared<StderrMessageDialog>();
}
std::shared_ptr<Notifications> make_no_notifications() {
  return std::make_shared<NoNotifications>();
}
std::shared_ptr<PageZoom> make_no_page_zoom() {
  return std::make_shared<NoPageZoom>();
}

}  // namespace kestrane::shell
