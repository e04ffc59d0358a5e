#pragma once

// The two commands that write bytes the page has built (a records export, a capability report image) to a file the
// operator picks in the door's save dialog, with the checks they make before the dialog opens.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/named_lock.h"
#include "base/record.h"
#include "records/records_error.h"

namespace kestrane::shell {
class SaveFileDialog;
}  // namespace kestrane::shell

namespace kestrane::commands {

inline constexpr std::size_t kExportContentsLimit = std::size_t{64} * 1024 * 1024;

// The one input of both commands. `contents` arrives as an array of integers 0..255, one per byte (a long one is
// kept as bytes by the call parse, see base/call_json.h).
struct RecordsFileExportInput {
  std::string suggested_filename;
  std::string dialog_title;
  std::vector<std::uint8_t> contents;
};

// The extension of a file name: the text after its last ".", unless that "." is the name's first character.
std::optional<std::string_view> file_name_extension(std::string_view name);

// The suggested name's extension in lower case (ASCII letters only), none when it has none; an empty name or one
// holding "/" or "\" is refused as ExportFileNameInvalid.
std::expected<std::optional<std::string>, records::RecordsError> validate_export_file_name(std::string_view name);

// The title unchanged, or ExportTitleInvalid: blank after trimming, more than 120 scalar values untrimmed, or
// any control character (U+0000 to U+001F, U+007F to U+009F).
std::expected<std::string, records::RecordsError> validate_export_dialog_title(std::string_view title);

// The checks of each command in its own order, up to the dialog (ExportTooLarge, the name's and the title's, then
// ExportFormat, or ReportImageFormat and ReportImageNotPng); gives the filter name and the lower-case extension.
struct ExportFormat {
  std::string_view filter_name;
  std::string_view extension;
};
std::expected<ExportFormat, records::RecordsError> check_records_export(const RecordsFileExportInput& input);
std::expected<ExportFormat, records::RecordsError> check_report_image(const RecordsFileExportInput& input);

// Asks `dialog` for a path (title and proposed name unchanged, one filter), fixes the extension (compared without
// regard to ASCII case; appended when the path has none) and writes `contents` there. Answers true when written,
// false when the operator cancelled. Refusals: the dialog's own (Unavailable with its text), ExportPathInvalid,
// ExportExtension, ExportSaveFailed. The file is written beside the target under a temporary name, flushed to disk
// and renamed over the target, so a failed write leaves an existing file as it was and no partial file behind.
std::expected<bool, records::RecordsError> save_export_file_via_dialog(shell::SaveFileDialog& dialog,
                                                                       const RecordsFileExportInput& input,
                                                                       ExportFormat format);

// Writes `contents` to `target` through a temporary file in the same directory (see above); the error is the
// platform's text.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       const std::vector<std::uint8_t>& contents);

// The door's save dialog as the commands see it: handed over when a door starts (the window's dialog, or the
// headless door's refusal), none before. Its lock "Export save dialog" (unordered) is held only to copy the pointer.
class ExportSaveDialogSlot {
 public:
  void attach(std::shared_ptr<shell::SaveFileDialog> dialog);
  std::shared_ptr<shell::SaveFileDialog> current();

 private:
  // Leaf: held only to copy the dialog's pointer.
  base::NamedLock<std::shared_ptr<shell::SaveFileDialog>> dialog_{"Export save dialog", base::LockClass::Unordered};
};

// Registers `save_records_export_file` and `save_capability_report_image`.
void register_export_save_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock,
                                   const std::shared_ptr<ExportSaveDialogSlot>& dialogs);

}  // namespace kestrane::commands

namespace kestrane::base {

template <>
struct RecordTable<commands::RecordsFileExportInput> {
  using I = commands::RecordsFileExportInput;
  static constexpr auto table = record<I>("RecordsFileExportInput", field("suggested_filename", &I::suggested_filename),
                                          field("dialog_title", &I::dialog_title), field("contents", &I::contents));
};

}  // namespace kestrane::base
