#pragma once

#include <string_view>

namespace kestrane::datamove {

// A modal error message: title, error icon, no owner window, one OK button. `show_error` returns when the user has
// closed it. The desktop window provides a graphical one; without a display the message goes to standard error.
class ErrorMessageBox {
 public:
  virtual ~ErrorMessageBox() = default;
  virtual void show_error(std::string_view title, std::string_view text) = 0;
};

// Writes the title, an empty line and the text to standard error. Used when no display is available.
class StderrMessageBox final : public ErrorMessageBox {
 public:
  void show_error(std::string_view title, std::string_view text) override;
};

}  // namespace kestrane::datamove
