#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <mutex>

#include "base/record.h"

namespace kestrane::app {

// The argument `prompt` of `update_close_confirmation`: three texts under camelCase member names (the one record
// argument whose members are not snake_case); other members are ignored. Read as an object only.
struct CloseConfirmationPrompt {
  std::string message;
  std::string close_label;
  std::string cancel_label;
};

}  // namespace kestrane::app

template <>
struct kestrane::base::RecordTable<kestrane::app::CloseConfirmationPrompt> {
  using Prompt = app::CloseConfirmationPrompt;
  static constexpr auto table =
      record<Prompt>("CloseConfirmationPrompt", field("message", &Prompt::message),
                     field("closeLabel", &Prompt::close_label), field("cancelLabel", &Prompt::cancel_label))
          .with_sequence_form(SequenceForm::Refused);
};

namespace kestrane::app {

// The texts the close-confirmation dialog of the main window shows, in the user's language once the front-end has
// sent them, and whether such a dialog is showing now. The shell owns the dialog; this is the state it reads.
class CloseConfirmation {
 public:
  // The texts of one dialog.
  struct Texts {
    std::string message = "Close QVX RF?";
    std::string close_label = "Close";
    std::string cancel_label = "Cancel";
  };

  // The only window whose pages may change the texts.
  static constexpr std::string_view kMainWindowLabel = "main";
  // The longest text accepted, in UTF-8 bytes as sent.
  static constexpr std::size_t kMaxTextBytes = 512;

  static constexpr std::string_view kNotMainWindowText = "Only the main window can update the close confirmation";
  static constexpr std::string_view kInvalidTextText = "Invalid close confirmation text";

  // Whether three texts may replace the current ones: each non-empty after trimming Unicode white space from both
  // ends and at most 512 bytes as sent, and the two labels different byte for byte (labels that differ only in
  // letter case are different).
  static bool texts_are_valid(std::string_view message, std::string_view close_label, std::string_view cancel_label);

  // Replaces the three texts exactly as sent (blanks around them kept) when the caller is the main window and the
  // texts are valid; otherwise refuses with kNotMainWindowText or kInvalidTextText and changes nothing.
  // Does not touch the dialog flag.
  std::expected<void, std::string> update(std::string_view window_label, std::string message, std::string close_label,
                                          std::string cancel_label);

  // The texts now in force.
  Texts texts();

  // The start of a close request of the main window: when no dialog shows yet, marks one as showing and gives the
  // texts it must show; when one already shows, gives nothing (the request is dropped).
  std::optional<Texts> begin_dialog();
  // The dialog ended without closing the window (cancelled, dismissed, or the window could not be destroyed): the
  // next close request shows the dialog again.
  void end_dialog();
  bool dialog_open();

 private:
  struct State {
    Texts texts;
    bool dialog_open = false;
  };

  // Held only to read or write the members, never while a dialog shows. Nothing that could throw runs under it,
  // so it cannot be left in a half-changed state.
  std::mutex mutex_;
  State state_;
};

}  // namespace kestrane::app
