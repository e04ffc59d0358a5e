#pragma once

// What a listener does after accept(2) failed with errno `code`: the servers share this rule.
//   Resource: the process or the system ran out of descriptors, buffers or memory; it comes back once some are
//             free, so the listener rests a moment and accepts again.
//   Connection: Linux passes on the pending error of the one connection it was taking (and an interrupted or
//             not-yet-ready call); the listener itself is fine, so it accepts again at once.
//   Fatal: anything else means the listener is broken.

#include <cerrno>

namespace kestrane::core {

enum class AcceptErrorKind { Resource, Connection, Fatal };

inline AcceptErrorKind classify_accept_error(int code) {
  switch (code) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptErrorKind::Resource;
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return AcceptErrorKind::Connection;
    default:
      return AcceptErrorKind::Fatal;
  }
}

}  // namespace kestrane::core
