#pragma once

// The work runtime as the receiver sessions reach it (the drain loop's tool-fault safety stop and its idle
// recovery, the sample pass and the disconnect), over one work runtime.

#include <memory>

#include "rf/work_link.h"

namespace kestrane::work {

class WorkRuntime;

// The link over `runtime`, which must outlive it (install it into the receivers' `work_runtime` right after the
// runtime is built, before any receiver session starts).
std::shared_ptr<rf::WorkRuntimeLink> make_work_runtime_link(WorkRuntime& runtime);

}  // namespace kestrane::work
