#pragma once

// Where the back end sends its named events for the front-end ("kestrane://rf-connection-status",
// "kestrane://diagnostic", ...). The program's sink hands them to the shell, which delivers them to every
// listening page; tests record them. Emitting only queues: it never waits for the window's main loop, so any
// back-end thread (reader, drain loop, command body) may emit while it holds its own locks.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/page_events.h"

namespace kestrane::base {

// One entry of "kestrane://diagnostic": level "info" or "warn", a kind of its own and a detail text.
struct DiagnosticEntry {
  std::string level;
  std::string event_kind;
  std::string detail;

  bool operator==(const DiagnosticEntry&) const = default;
};

inline constexpr std::string_view kDiagnosticEvent = page_event_name(PageEvent::Diagnostic);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues `payload` for every listener of `event`; false when it could not be queued (callers that only report
  // ignore it).
  virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Emits `entry` as {"level","event_kind","detail"} on "kestrane://diagnostic"; false when it could not be queued.
inline bool emit_diagnostic_event(EventSink& sink, const DiagnosticEntry& entry) {
  nlohmann::ordered_json payload;
  payload["level"] = entry.level;
  payload["event_kind"] = entry.event_kind;
  payload["detail"] = entry.detail;
  return sink.emit(kDiagnosticEvent, payload);
}

}  // namespace kestrane::base
