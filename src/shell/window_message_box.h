#pragma once

// The graphical form of the start-up error message box, for machines with a display.

#include <string_view>

#include "datamove/message_box.h"

namespace kestrane::shell {

// A modal GTK message dialog: the given title, the error icon, no owner window and one OK button. `show_error`
// runs the dialog's own loop and returns when the user has closed it. GTK must be initialised, and this must run
// on its main thread before any other window exists.
class GtkErrorMessageBox final : public datamove::ErrorMessageBox {
 public:
  void show_error(std::string_view title, std::string_view text) override;
};

}  // namespace kestrane::shell
