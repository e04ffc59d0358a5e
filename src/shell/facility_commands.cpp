#include <cmath>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "shell/shell_core_internal.h"

namespace kestrane::shell {

Json invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

void ShellCore::Impl::message_dialog(const Json& args, const Reply& reply) {
  constexpr std::string_view command = "message";
  MessageDialogRequest request;
  const auto message = args.find("message");
  if (message == args.end() || !message->is_string()) {
    return reply(std::unexpected(invalid_args(command, "message", "a text is required")));
  }
  request.message = message->get<std::string>();
  const auto title = args.find("title");
  if (title != args.end() && title->is_string()) {
    request.title = title->get<std::string>();
  } else {
    request.title = std::string(context.config.product_name);
  }
  const auto kind = args.find("kind");
  if (kind != args.end() && !kind->is_null()) {
    const std::string k = kind->is_string() ? kind->get<std::string>() : std::string();
    if (k == "info") {
      request.kind = MessageKind::Info;
    } else if (k == "warning") {
      request.kind = MessageKind::Warning;
    } else if (k == "error") {
      request.kind = MessageKind::Error;
    } else {
      return reply(std::unexpected(invalid_args(command, "kind", "expected info, warning or error")));
    }
  }
  const auto buttons = args.find("buttons");
  if (buttons != args.end() && !buttons->is_null()) {
    const Json& b = *buttons;
    if (b == "Ok") {
      request.ok_label = "Ok";
    } else if (b == "OkCancel") {
      request.ok_label = "Ok";
      request.cancel_label = "Cancel";
    } else if (b == "YesNo") {
      request.ok_label = "Yes";
      request.cancel_label = "No";
    } else if (b.is_object() && b.size() == 1 && b.contains("OkCustom") && b["OkCustom"].is_string()) {
      request.ok_label = b["OkCustom"].get<std::string>();
    } else if (b.is_object() && b.size() == 1 && b.contains("OkCancelCustom") && b["OkCancelCustom"].is_array() &&
               b["OkCancelCustom"].size() == 2 && b["OkCancelCustom"][0].is_string() &&
               b["OkCancelCustom"][1].is_string()) {
      request.ok_label = b["OkCancelCustom"][0].get<std::string>();
      request.cancel_label = b["OkCancelCustom"][1].get<std::string>();
    } else {
      return reply(std::unexpected(invalid_args(command, "buttons", "unknown button set")));
    }
  }
  // A dismissed two-button dialog answers like its cancelling button; a dismissed one-button dialog was
  // acknowledged.
  const std::string dismissed = request.cancel_label.value_or(request.ok_label);
  facilities.dialog->show(std::move(request), [reply, dismissed](const std::optional<std::string>& pressed) {
    reply(Json(pressed.value_or(dismissed)));
  });
}

void ShellCore::Impl::notify(const Json& args, const Reply& reply) {
  const auto options = args.find("options");
  const Json& source = (options != args.end() && options->is_object()) ? *options : args;
  const auto title = source.find("title");
  if (title == source.end() || !title->is_string()) {
    return reply(std::unexpected(invalid_args("notify", "title", "a text is required")));
  }
  const auto body = source.find("body");
  std::string body_text = (body != source.end() && body->is_string()) ? body->get<std::string>() : std::string();
  facilities.notifications->notify(title->get<std::string>(), std::move(body_text));
  reply(Json(nullptr));
}

void ShellCore::Impl::zoom(const Caller& caller, const Json& args, const Reply& reply) {
  const auto value = args.find("value");
  if (value == args.end() || !value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() <= 0) {
    return reply(std::unexpected(invalid_args("set_webview_zoom", "value", "a positive zoom factor is required")));
  }
  facilities.zoom->set_zoom(caller.window_label, value->get<double>());
  reply(Json(nullptr));
}

}  // namespace kestrane::shell
