#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "base/command_arguments.h"
#include "base/record.h"
#include "shell/shell_core_internal.h"

namespace kestrane::shell {

Json invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

namespace {

// The facility commands keep the window toolkit's lenient rules: the first of a repeated key counts, a value of the
// wrong kind is mostly taken as none, and each refusal has its own text.

constexpr std::string_view kTextRequired = "a text is required";

// A text that must be given.
struct RequiredText {
  std::string text;

  static std::expected<RequiredText, std::string> from_json(const Json& json) {
    if (!json.is_string()) return from_absent();
    return RequiredText{json.get<std::string>()};
  }
  static std::expected<RequiredText, std::string> from_absent() { return std::unexpected(std::string(kTextRequired)); }
};

// A text where one is given; none for anything else.
struct OptionalText {
  std::optional<std::string> text;

  static std::expected<OptionalText, std::string> from_json(const Json& json) {
    if (!json.is_string()) return from_absent();
    return OptionalText{json.get<std::string>()};
  }
  static std::expected<OptionalText, std::string> from_absent() { return OptionalText{}; }
};

// `kind`: none when absent or null, else one of the three texts.
struct DialogKind {
  std::optional<MessageKind> kind;

  static std::expected<DialogKind, std::string> from_json(const Json& json) {
    if (json.is_null()) return from_absent();
    const std::string k = json.is_string() ? json.get<std::string>() : std::string();
    if (k == "info") return DialogKind{MessageKind::Info};
    if (k == "warning") return DialogKind{MessageKind::Warning};
    if (k == "error") return DialogKind{MessageKind::Error};
    return std::unexpected(std::string("expected info, warning or error"));
  }
  static std::expected<DialogKind, std::string> from_absent() { return DialogKind{}; }
};

// `buttons`: none when absent or null (one "Ok" button), else a named set or one of the two custom forms.
struct DialogButtons {
  struct Labels {
    std::string ok;
    std::optional<std::string> cancel;  // present for two-button dialogs
  };
  std::optional<Labels> labels;

  static std::expected<DialogButtons, std::string> from_json(const Json& b) {
    if (b.is_null()) return from_absent();
    if (b == "Ok") return DialogButtons{Labels{"Ok", std::nullopt}};
    if (b == "OkCancel") return DialogButtons{Labels{"Ok", "Cancel"}};
    if (b == "YesNo") return DialogButtons{Labels{"Yes", "No"}};
    if (b.is_object() && b.size() == 1) {
      const auto only = b.begin();
      if (only.key() == "OkCustom" && only->is_string()) {
        return DialogButtons{Labels{only->get<std::string>(), std::nullopt}};
      }
      if (only.key() == "OkCancelCustom" && only->is_array() && only->size() == 2 && (*only)[0].is_string() &&
          (*only)[1].is_string()) {
        return DialogButtons{Labels{(*only)[0].get<std::string>(), (*only)[1].get<std::string>()}};
      }
    }
    return std::unexpected(std::string("unknown button set"));
  }
  static std::expected<DialogButtons, std::string> from_absent() { return DialogButtons{}; }
};

struct MessageDialogArgs {
  RequiredText message;
  OptionalText title;  // none: the product name
  DialogKind kind;
  DialogButtons buttons;

  static constexpr auto record_table() {
    return base::record<MessageDialogArgs>("MessageDialogArgs", base::field("message", &MessageDialogArgs::message),
                                           base::field("title", &MessageDialogArgs::title),
                                           base::field("kind", &MessageDialogArgs::kind),
                                           base::field("buttons", &MessageDialogArgs::buttons));
  }
};

// The title and body of a notification, as the arguments or their `options` object carry them.
struct NotificationText {
  OptionalText title;
  OptionalText body;

  static constexpr auto record_table() {
    return base::record<NotificationText>("NotificationText", base::field("title", &NotificationText::title),
                                          base::field("body", &NotificationText::body));
  }
};

// `options`: its title and body when it is an object; none for anything else.
struct NotificationOptions {
  std::optional<NotificationText> text;

  static std::expected<NotificationOptions, std::string> from_json(const Json& json) {
    if (!json.is_object()) return from_absent();
    base::CommandArguments options("notify", json, base::RepeatedKeys::FirstCounts);
    auto text = base::read_arguments<NotificationText>(options);  // refuses nothing: both texts are optional
    if (!text) return std::unexpected(std::move(text.error()));
    return NotificationOptions{std::move(*text)};
  }
  static std::expected<NotificationOptions, std::string> from_absent() { return NotificationOptions{}; }
};

struct NotifyArgs {
  NotificationOptions options;
  OptionalText title;
  OptionalText body;

  static constexpr auto record_table() {
    return base::record<NotifyArgs>("NotifyArgs", base::field("options", &NotifyArgs::options),
                                    base::field("title", &NotifyArgs::title), base::field("body", &NotifyArgs::body));
  }
};

// `value`: a finite number above zero.
struct ZoomFactor {
  double factor = 1;

  static std::expected<ZoomFactor, std::string> from_json(const Json& json) {
    if (!json.is_number() || !std::isfinite(json.get<double>()) || json.get<double>() <= 0) return from_absent();
    return ZoomFactor{json.get<double>()};
  }
  static std::expected<ZoomFactor, std::string> from_absent() {
    return std::unexpected(std::string("a positive zoom factor is required"));
  }
};

struct ZoomArgs {
  ZoomFactor value;

  static constexpr auto record_table() {
    return base::record<ZoomArgs>("ZoomArgs", base::field("value", &ZoomArgs::value));
  }
};

template <class Args>
std::expected<Args, std::string> read_facility_arguments(std::string_view command, const Json& args) {
  base::CommandArguments arguments(command, args, base::RepeatedKeys::FirstCounts);
  return base::read_arguments<Args>(arguments);
}

}  // namespace

void ShellCore::Impl::message_dialog(const Json& args, const Reply& reply) {
  auto read = read_facility_arguments<MessageDialogArgs>("message", args);
  if (!read) return reply(std::unexpected(Json(std::move(read.error()))));
  MessageDialogArgs& given = *read;
  MessageDialogRequest request;
  request.message = std::move(given.message.text);
  request.title = given.title.text.value_or(std::string(context.config.product_name));
  if (given.kind.kind) request.kind = *given.kind.kind;
  if (given.buttons.labels) {
    request.ok_label = std::move(given.buttons.labels->ok);
    request.cancel_label = std::move(given.buttons.labels->cancel);
  }
  // A dismissed two-button dialog answers like its cancelling button; a dismissed one-button dialog was
  // acknowledged.
  const std::string dismissed = request.cancel_label.value_or(request.ok_label);
  facilities.dialog->show(std::move(request), [reply, dismissed](const std::optional<std::string>& pressed) {
    reply(Json(pressed.value_or(dismissed)));
  });
}

void ShellCore::Impl::notify(const Json& args, const Reply& reply) {
  auto read = read_facility_arguments<NotifyArgs>("notify", args);
  if (!read) return reply(std::unexpected(Json(std::move(read.error()))));
  NotifyArgs& given = *read;
  // The texts of `options` when it is an object, else those of the arguments themselves.
  NotificationText text =
      given.options.text ? std::move(*given.options.text) : NotificationText{given.title, given.body};
  if (!text.title.text) return reply(std::unexpected(invalid_args("notify", "title", kTextRequired)));
  facilities.notifications->notify(std::move(*text.title.text), std::move(text.body.text).value_or(std::string()));
  reply(Json(nullptr));
}

void ShellCore::Impl::zoom(const Caller& caller, const Json& args, const Reply& reply) {
  auto read = read_facility_arguments<ZoomArgs>("set_webview_zoom", args);
  if (!read) return reply(std::unexpected(Json(std::move(read.error()))));
  facilities.zoom->set_zoom(caller.window_label, read->value.factor);
  reply(Json(nullptr));
}

}  // namespace kestrane::shell
