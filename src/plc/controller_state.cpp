#include "plc/controller_state.h"

#include <random>

namespace kestrane::plc {

std::shared_ptr<ControllerState> ControllerState::create() {
  std::random_device random;
  return std::make_shared<ControllerState>(static_cast<std::uint32_t>(random()));
}

}  // namespace kestrane::plc
