#pragma once

// The one fixture that every benchmark of a bench program shares: made by the first benchmark that asks for it (a
// benchmark filtered out of the run costs nothing), kept until the program ends.

namespace kestrane::bench {

template <class Fixture>
Fixture& shared_fixture() {
  static Fixture instance;
  return instance;
}

}  // namespace kestrane::bench
