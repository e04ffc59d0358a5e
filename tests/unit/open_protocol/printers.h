#pragma once

// Failure messages that show an Open Protocol error by its kind and text instead of its bytes.

#include <ostream>

#include "open_protocol/errors.h"

namespace kestrane::open_protocol {

inline void PrintTo(const OpenProtocolCodecError& error, std::ostream* out) {
  *out << "kind " << static_cast<int>(error.kind) << " \"" << error.text() << "\"";
}

inline void PrintTo(const OpenProtocolMessageError& error, std::ostream* out) {
  *out << "kind " << static_cast<int>(error.kind) << " \"" << error.text() << "\"";
}

}  // namespace kestrane::open_protocol
