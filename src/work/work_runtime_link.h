#pragma once

// The work runtime as the receiver sessions reach it (the drain loop's tool-fault safety stop and its idle
// recovery, the sample pass and the disconnect), over one application state.

#include <memory>

#include "rf/work_link.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::work {

// The link over `app`, which must outlive it (the application state holds it: install it into
// `AppState::receivers.work_runtime` right after the state is built, before any receiver session starts).
std::shared_ptr<rf::WorkRuntimeLink> make_work_runtime_link(app::AppState& app);

}  // namespace kestrane::work
