/*
 * Fills the context from member defaults, one of which calls default_window_icon().
 */
#include "shell/app_context.h"

namespace kestrane::shell {

AppContext build_app_context() {
  return AppContext{};
}

}  // namespace kestrane::shell
