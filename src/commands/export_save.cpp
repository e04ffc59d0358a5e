/*
 * Checks bytes the page has built, asks the operator for a path and writes them there so that the
 * target holds either its old contents or the complete new ones. Each command runs its own check
 * first, which yields the one format that the dialog's filter and the final extension follow. The
 * dialog then comes from a slot shared by both commands, so it has to be attached before a save
 * can succeed. The chosen path is completed or refused by its extension, and the write goes
 * through a temporary file, a flush and a rename. Refusals travel as RecordsError through one
 * mapping.
 */
#include "commands/export_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/unique_fd.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "shell/window_facilities.h"

namespace kestrane::commands {

namespace {

using records::RecordErrorKind;
using records::RecordsError;

// Counted in scalar values, not bytes: 120 three-byte characters fill 360 bytes and still pass.
constexpr std::size_t kTitleMaxScalars = 120;
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::unexpected<RecordsError> refused(RecordErrorKind kind, std::string value = {}) {
  return std::unexpected(RecordsError(kind, std::move(value)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Creates a new file beside `target` under a name nobody else uses; mode 0666 before the umask, as a plain create.
std::expected<std::pair<std::filesystem::path, base::UniqueFd>, std::string> create_temporary_beside(
    const std::filesystem::path& target) {
  std::random_device random;
  const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    // A short fixed name: the chosen name plus a suffix could pass the file system's name limit.
    auto path = directory / fmt::format(".kestrane-export.{:016x}.tmp", tag);
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a link, so an
    // existing file is never opened here. That error alone leads to another name; a missing
    // directory or a denied permission would not be cured by one and is returned at once.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return std::pair{std::move(path), std::move(fd)};
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  return std::unexpected(errno_text(EEXIST));
}

std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& contents) {
  std::size_t done = 0;
  // One write may take fewer bytes than offered: of 100 bytes with 60 accepted, done becomes 60
  // and the next call offers the last 40. Empty contents skip the loop and leave an empty file.
  while (done < contents.size()) {
    const ::ssize_t written = ::write(fd, contents.data() + done, contents.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (written == 0) return std::unexpected(std::string("write accepted no bytes"));
    done += static_cast<std::size_t>(written);
  }
  return {};
}

struct SaveArgs {
  std::string session_token;
  RecordsFileExportInput input;

  static constexpr auto record_table() {
    return base::record<SaveArgs>("SaveArgs", base::field("sessionToken", &SaveArgs::session_token),
                                  base::field("input", &SaveArgs::input));
  }
};

std::expected<base::Json, RecordsError> save_with_door_dialog(ExportSaveDialogSlot& dialogs,
                                                              const RecordsFileExportInput& input,
                                                              ExportFormat format) {
  // This copy of the shared pointer keeps the dialog alive through the question, even when attach
  // replaces the slot's dialog meanwhile.
  const auto dialog = dialogs.current();
  // The shell's text: the same one its headless door's dialog refuses with.
  if (!dialog) return std::unexpected(RecordsError(std::string(shell::kNoSaveDialogText)));
  ASSIGN_OR_RETURN(const bool saved, save_export_file_via_dialog(*dialog, input, format));
  return base::Json(saved);
}

}  // namespace

std::optional<std::string_view> file_name_extension(std::string_view name) {
  // The name report.final.CSV gives CSV and .csv gives none, while a name ending in a dot gives an
  // empty extension, which is not the same as none.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::expected<std::optional<std::string>, RecordsError> validate_export_file_name(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return refused(RecordErrorKind::ExportFileNameInvalid);
  }
  const auto extension = file_name_extension(name);
  // Having no extension is no error here; the callers' comparisons with csv, xlsx or png fail on
  // the empty optional and refuse it as a wrong format.
  if (!extension) return std::optional<std::string>();
  return std::optional<std::string>(ascii_lower(*extension));
}

std::expected<std::string, RecordsError> validate_export_dialog_title(std::string_view title) {
  if (core::trim_white_space(title).empty()) return refused(RecordErrorKind::ExportTitleInvalid);
  // The text is valid UTF-8 (the call parse checked it): a scalar value starts at every byte that is no
  // continuation byte, and U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    if ((byte & 0xC0) != 0x80) ++scalars;
    // C2 85 is refused as a control character, while C2 A0, the no-break space, passes because A0
    // is above 9F. The index test comes before the read of the next byte.
    const bool c1 = byte == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) return refused(RecordErrorKind::ExportTitleInvalid);
  }
  if (scalars > kTitleMaxScalars) return refused(RecordErrorKind::ExportTitleInvalid);
  return std::string(title);
}

std::expected<ExportFormat, RecordsError> check_records_export(const RecordsFileExportInput& input) {
  if (input.contents.size() > kExportContentsLimit) return refused(RecordErrorKind::ExportTooLarge);
  ASSIGN_OR_RETURN(const auto extension, validate_export_file_name(input.suggested_filename));
  ExportFormat format;
  if (extension == "csv") {
    format = {"CSV", "csv"};
  } else if (extension == "xlsx") {
    format = {"Excel", "xlsx"};
  } else {
    return refused(RecordErrorKind::ExportFormat);
  }
  RETURN_IF_ERROR(validate_export_dialog_title(input.dialog_title));
  return format;
}

std::expected<ExportFormat, RecordsError> check_report_image(const RecordsFileExportInput& input) {
  if (input.contents.size() > kExportContentsLimit) return refused(RecordErrorKind::ExportTooLarge);
  // The title is checked before the name here, the reverse of check_records_export, so when both
  // are bad this command reports the title.
  RETURN_IF_ERROR(validate_export_dialog_title(input.dialog_title));
  ASSIGN_OR_RETURN(const auto extension, validate_export_file_name(input.suggested_filename));
  if (extension != "png") return refused(RecordErrorKind::ReportImageFormat);
  // The length test must come first: std::equal reads as many bytes from contents as the signature
  // has and would run past the end of a shorter array.
  if (input.contents.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), input.contents.begin())) {
    return refused(RecordErrorKind::ReportImageNotPng);
  }
  return ExportFormat{"PNG", "png"};
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       const std::vector<std::uint8_t>& contents) {
  // A link at the path is written through, as opening the path would: its target is replaced, not the link.
  std::filesystem::path destination = target;
  std::error_code ignored;
  if (std::filesystem::is_symlink(target, ignored)) {
    auto resolved = std::filesystem::weakly_canonical(target, ignored);
    if (!ignored) destination = std::move(resolved);
  }
  // Created beside the resolved destination, since rename cannot move a file across file systems.
  ASSIGN_OR_RETURN(auto created, create_temporary_beside(destination));
  auto& [temporary, fd] = created;
  // Failures from here on go through this, so that the temporary file is removed. The cause
  // arrives as finished text, built before unlink can change errno.
  const auto discard = [&temporary](std::string cause) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(cause));
  };
  // A file being replaced keeps its permissions.
  struct ::stat existing {};
  // The mask drops the file type bits: 0100644 becomes 0644. A destination that does not exist yet
  // leaves the mode from the create.
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }
  if (auto written = write_all(fd.get(), contents); !written) return discard(std::move(written.error()));
  // The data has to be on disk before the rename; otherwise a crash could leave the target's name
  // on a file whose contents were never written.
  if (::fsync(fd.get()) != 0) return discard(errno_text(errno));
  // Closed here rather than by its owner: a write the kernel delayed can fail only now.
  if (const int error = fd.close(); error != 0) return discard(errno_text(error));
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return discard(errno_text(errno));
  // The rename itself reaches the disk with the directory.
  const std::filesystem::path directory = destination.parent_path().empty() ? "." : destination.parent_path();
  // The new contents already stand under the target's name, so a failure here is not reported as a
  // failed save.
  if (const base::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    ::fsync(dir.get());
  }
  return {};
}

std::expected<bool, RecordsError> save_export_file_via_dialog(shell::SaveFileDialog& dialog,
                                                              const RecordsFileExportInput& input,
                                                              ExportFormat format) {
  shell::SaveFileRequest request;
  request.title = input.dialog_title;
  request.suggested_name = input.suggested_filename;
  request.filters.push_back({std::string(format.filter_name), {fmt::format("*.{}", format.extension)}});
  auto answer = dialog.ask(std::move(request));
  if (!answer) return std::unexpected(RecordsError(std::move(answer.error())));
  std::optional<std::filesystem::path> chosen = std::move(*answer);
  if (!chosen.has_value()) return false;
  std::filesystem::path path = std::move(*chosen);
  const std::string name = path.filename().string();
  // A path ending in a slash has an empty file name, and the two dot names are directories, so
  // none of them can take an extension.
  if (name.empty() || name == "." || name == "..") {
    return refused(RecordErrorKind::ExportPathInvalid, path.string());
  }
  // The dialog does not enforce its filter: a typed extension must be the format's, a missing one is added.
  const auto extension = file_name_extension(name);
  // An extension that is not valid UTF-8 is replaced rather than compared. A name ending in a dot
  // has a valid, empty extension, which differs from the format's and is refused.
  if (extension && !core::first_invalid_utf8(*extension)) {
    if (ascii_lower(*extension) != format.extension) {
      return refused(RecordErrorKind::ExportExtension, std::string(format.extension));
    }
  } else {
    // Cutting only the extension keeps its dot, so the format's text follows directly; without an
    // extension the dot is added, and report becomes report.csv.
    if (extension) {
      path.replace_filename(fmt::format("{}{}", name.substr(0, name.size() - extension->size()), format.extension));
    } else {
      path.replace_filename(fmt::format("{}.{}", name, format.extension));
    }
    // The dialog asked before replacing the name the user typed, not this completed one: a file already there is
    // never replaced without that question, so the save is refused and the file kept.
    struct ::stat present {};
    // lstat looks at the path itself, so a link whose target is gone also counts as present.
    if (::lstat(path.c_str(), &present) == 0) {
      return refused(RecordErrorKind::ExportSaveFailed, fmt::format("{}: {}", path.string(), errno_text(EEXIST)));
    }
  }
  if (auto written = replace_file_contents(path, input.contents); !written) {
    return refused(RecordErrorKind::ExportSaveFailed, std::move(written.error()));
  }
  return true;
}

void ExportSaveDialogSlot::attach(std::shared_ptr<shell::SaveFileDialog> dialog) {
  if (auto held = dialog_.lock()) **held = std::move(dialog);
}

std::shared_ptr<shell::SaveFileDialog> ExportSaveDialogSlot::current() {
  auto held = dialog_.lock();
  // A lock that cannot be taken looks the same as no dialog attached, and the commands refuse with
  // the shell's no-dialog text.
  if (!held) return nullptr;
  return **held;
}

void register_export_save_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock,
                                   const std::shared_ptr<ExportSaveDialogSlot>& dialogs) {
  const auto mapped = [](RecordsError error) { return records::map_record_error(std::move(error)); };
  // The handlers share the slot, not a dialog, and look into it at each call, so they can be
  // registered before a door attaches its dialog.
  registry.set_handler("save_records_export_file",
                       app::make_command<SaveArgs>(
                           app::session_with(clock, auth::Capability::ViewRecords, auth::Capability::ExportRecords),
                           [dialogs](app::AppState& /*app*/, const auth::LoginSession& /*session*/,
                                     const SaveArgs& args) -> std::expected<base::Json, RecordsError> {
                             ASSIGN_OR_RETURN(const auto format, check_records_export(args.input));
                             return save_with_door_dialog(*dialogs, args.input, format);
                           },
                           mapped));
  registry.set_handler("save_capability_report_image",
                       app::make_command<SaveArgs>(
                           app::session_with(clock, auth::Capability::RunCapabilityInspection),
                           [dialogs](app::AppState& /*app*/, const auth::LoginSession& /*session*/,
                                     const SaveArgs& args) -> std::expected<base::Json, RecordsError> {
                             ASSIGN_OR_RETURN(const auto format, check_report_image(args.input));
                             return save_with_door_dialog(*dialogs, args.input, format);
                           },
                           mapped));
}

}  // namespace kestrane::commands
