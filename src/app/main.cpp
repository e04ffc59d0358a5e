#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "app/version.h"
#include "shell/embedded_assets.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      fmt::print("{} {}\n", kestrane::app::kProductName, kestrane::app::kVersion);
      return 0;
    }
  }
  // Until the shell exists the program reports what it carries and exits.
  fmt::print("{} {}\n", kestrane::app::kProductName, kestrane::app::kVersion);
  fmt::print("embedded front-end files: {}\n", kestrane::shell::embedded_assets().size());
  return 0;
}
