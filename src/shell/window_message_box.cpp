#include "shell/window_message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace kestrane::shell {

void GtkErrorMessageBox::show_error(std::string_view title, std::string_view text) {
  const std::string title_text(title);
  const std::string body(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title_text.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the display take the dialog away before the process goes on (and, normally, ends).
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace kestrane::shell
