/*
 * Prints an error's title, a blank line and its text to standard error, then flushes.
 */
#include "datamove/message_box.h"

#include <cstdio>

#include <fmt/core.h>

namespace kestrane::datamove {

void StderrMessageBox::show_error(std::string_view title, std::string_view text) {
  fmt::print(stderr, "{}\n\n{}\n", title, text);
  std::fflush(stderr);
}

}  // namespace kestrane::datamove
