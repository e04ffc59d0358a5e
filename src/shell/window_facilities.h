#pragma once

// The native facilities of the desktop window: message dialogs, desktop notifications, page zoom and the
// save-file dialog of the export commands. This header names no GTK type, so the start-up and the headless door
// can hold these facilities without linking the window toolkit.
//
// The GTK implementations run every widget on the GTK main thread. A call from any other thread is marshalled
// to the main loop and never waits for it, except `SaveFileDialog::ask`, whose whole point is to wait for the
// user's answer on the worker that asked.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_core.h"

namespace kestrane::shell {

// One entry of the file type list of a save dialog, e.g. {"Excel", {"*.xlsx"}}.
struct SaveFileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct SaveFileRequest {
  std::string title;
  std::string suggested_name;  // file name proposed in the dialog; may be empty
  std::vector<SaveFileFilter> filters;
};

// Asks the user where to save a file.
class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;
  // Shows the dialog and blocks the calling thread until the user answers. Gives the chosen path, nothing when the
  // user cancelled (or the window closed meanwhile), or an error text when no dialog can be shown: there is no
  // window, or the caller is the main thread itself (which would wait for itself forever).
  virtual std::expected<std::optional<std::filesystem::path>, std::string> ask(SaveFileRequest request) = 0;
};

// The headless door's save dialog: there is nobody to ask, so every call fails with a text.
std::shared_ptr<SaveFileDialog> make_no_save_file_dialog();

// The error text of a save dialog that cannot be shown for want of a window.
inline constexpr std::string_view kNoSaveDialogText = "No window is open to show the save dialog";

// The facilities that live with the one desktop window. Create it on the GTK main thread after GTK is
// initialised, hand `shell_facilities()` to the shell core, then open the window with it: the window attaches
// itself (dialogs become its children, zoom acts on its page) and detaches when it is destroyed.
class WindowFacilities {
 public:
  // `product_name` titles the dialogs and names the program to the notification service.
  static std::shared_ptr<WindowFacilities> create(std::string product_name);
  virtual ~WindowFacilities() = default;

  virtual ShellFacilities shell_facilities() = 0;
  virtual std::shared_ptr<SaveFileDialog> save_file_dialog() = 0;
};

}  // namespace kestrane::shell
