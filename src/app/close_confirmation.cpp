/*
 * Keeps the close dialog's texts and its showing flag under one mutex: update swaps in checked
 * texts, begin_dialog claims the flag and copies the texts out, and end_dialog frees it.
 */
#include "app/close_confirmation.h"

#include "core/white_space.h"

namespace kestrane::app {
namespace {

// The length limit counts the bytes sent, so 171 Chinese characters (513 bytes) are refused although they are
// far fewer than 512 characters.
bool text_is_valid(std::string_view text) {
  // Trimming serves only the emptiness test; the size is the untrimmed one, so 510 ASCII letters
  // and three spaces are refused.
  return !core::trim_white_space(text).empty() && text.size() <= CloseConfirmation::kMaxTextBytes;
}

}  // namespace

bool CloseConfirmation::texts_are_valid(std::string_view message, std::string_view close_label,
                                        std::string_view cancel_label) {
  return text_is_valid(message) && text_is_valid(close_label) && text_is_valid(cancel_label) &&
         close_label != cancel_label;
}

std::expected<void, std::string> CloseConfirmation::update(std::string_view window_label, std::string message,
                                                           std::string close_label, std::string cancel_label) {
  if (window_label != kMainWindowLabel) return std::unexpected(std::string(kNotMainWindowText));
  // Checked before the first move, so a refusal leaves all three old texts in place.
  if (!texts_are_valid(message, close_label, cancel_label)) return std::unexpected(std::string(kInvalidTextText));
  std::lock_guard lock(mutex_);
  state_.texts.message = std::move(message);
  state_.texts.close_label = std::move(close_label);
  state_.texts.cancel_label = std::move(cancel_label);
  return {};
}

CloseConfirmation::Texts CloseConfirmation::texts() {
  std::lock_guard lock(mutex_);
  return state_.texts;
}

std::optional<CloseConfirmation::Texts> CloseConfirmation::begin_dialog() {
  std::lock_guard lock(mutex_);
  // Test and set share one hold of the mutex, so of two simultaneous requests only one gets texts.
  if (state_.dialog_open) return std::nullopt;
  state_.dialog_open = true;
  return state_.texts;
}

void CloseConfirmation::end_dialog() {
  std::lock_guard lock(mutex_);
  state_.dialog_open = false;
}

// The answer may be outdated on return, so it cannot replace begin_dialog's claim.
bool CloseConfirmation::dialog_open() {
  std::lock_guard lock(mutex_);
  return state_.dialog_open;
}

}  // namespace kestrane::app
