// What an Open Protocol settings save does to the server, against a service that records each call and answers as
// the case says: whether it runs (or its status fails), whether the settings the server serves on changed, whether
// the stored settings want it, and which stop or start fails with which text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/open_protocol_settings.h"
#include "open_protocol/services.h"

namespace kestrane::commands {
namespace {

using settings::OpenProtocolSettings;

// Each call is noted before its failure is considered, so a call that fails still appears in the
// list. A failure text left unset means success. Stop and start do not touch the running flag: the
// status answer is whatever the case set, whichever calls came before it.
class RecordingService final : public open_protocol::OpenProtocolService {
 public:
  std::expected<open_protocol::OpenProtocolServerStatus, open_protocol::OpenProtocolServiceError> status() override {
    calls.emplace_back("status");
    if (status_failure) return std::unexpected(*status_failure);
    return open_protocol::OpenProtocolServerStatus{.bind_address = "0.0.0.0:4545", .running = running};
  }
  std::expected<void, open_protocol::OpenProtocolServiceError> stop() override {
    calls.emplace_back("stop");
    if (stop_failure) return std::unexpected(*stop_failure);
    return {};
  }
  std::expected<void, open_protocol::OpenProtocolServiceError> start() override {
    calls.emplace_back("start");
    if (start_failure) return std::unexpected(*start_failure);
    return {};
  }

  bool running = false;
  std::optional<std::string> status_failure;
  std::optional<std::string> stop_failure;
  std::optional<std::string> start_failure;
  std::vector<std::string> calls;
};

// Serves as the previous settings in each case, and as the base from which the saved ones are
// derived.
const OpenProtocolSettings kStored{
    .enabled = true, .bind_ip = "0.0.0.0", .port = 4545, .max_clients = 8, .idle_timeout_secs = 15};

// Copies kStored and edits the copy, so the shared baseline stays as it is. The parameter is a
// plain function pointer, which means that only lambdas without captures can be passed.
OpenProtocolSettings with(void (*change)(OpenProtocolSettings&)) {
  OpenProtocolSettings settings = kStored;
  change(settings);
  return settings;
}

// Status is asked first, then the saved enabled flag decides. Not wanted gives a stop if running
// and no further call otherwise. Wanted gives a start if stopped, and if running a stop followed
// by a start, but only when a setting differs from kStored.
TEST(OpenProtocolApply, TheServerFollowsTheStoredSettingsByTheDecisionTable) {
  const OpenProtocolSettings unchanged = kStored;
  const OpenProtocolSettings idle_changed = with([](OpenProtocolSettings& s) { s.idle_timeout_secs = 30; });
  const OpenProtocolSettings disabled = with([](OpenProtocolSettings& s) { s.enabled = false; });
  // Two differences at once, to show that the flag outranks the changed port: a running server is
  // stopped and not started again, and a stopped one stays untouched.
  const OpenProtocolSettings disabled_and_moved = with([](OpenProtocolSettings& s) {
    s.enabled = false;
    s.port = 4600;
  });
  struct Case {
    const char* what;
    OpenProtocolSettings saved;  // the settings read back; the previous ones are kStored
    bool running;
    std::optional<std::string> status_failure;
    std::optional<std::string> stop_failure;
    std::optional<std::string> start_failure;
    // The exact calls in order. Restarting must stop before it starts, and comparing the whole
    // list also catches a surplus call, such as a second status or a start after a failed stop.
    std::vector<std::string> calls;
    // Empty when applying succeeded, otherwise the text of the stop or start that failed, passed
    // on unaltered. A failing status leaves this empty, because its text is not reported.
    std::optional<std::string> apply_error;
  };
  // In the failing stop of a restart, the idle timeout goes from 15 to 30 while running, so the
  // calls are status and stop. The stop then fails, start is never reached, and "stop failed:
  // busy" comes back as the result.
  const Case cases[] = {
      {"unchanged while running: left alone", unchanged, true, {}, {}, {}, {"status"}, {}},
      {"only the idle timeout changed while running: a restart",
       idle_changed,
       true,
       {},
       {},
       {},
       {"status", "stop", "start"},
       {}},
      {"each of the other settings changed while running: a restart",
       with([](OpenProtocolSettings& s) { s.bind_ip = "127.0.0.1"; }),
       true,
       {},
       {},
       {},
       {"status", "stop", "start"},
       {}},
      {"the port changed",
       with([](OpenProtocolSettings& s) { s.port = 4546; }),
       true,
       {},
       {},
       {},
       {"status", "stop", "start"},
       {}},
      {"the client limit changed",
       with([](OpenProtocolSettings& s) { s.max_clients = 9; }),
       true,
       {},
       {},
       {},
       {"status", "stop", "start"},
       {}},
      {"disabled while running: a stop", disabled, true, {}, {}, {}, {"status", "stop"}, {}},
      {"disabled and moved while running: a stop alone", disabled_and_moved, true, {}, {}, {}, {"status", "stop"}, {}},
      {"disabled while stopped: nothing", disabled_and_moved, false, {}, {}, {}, {"status"}, {}},
      {"enabled and unchanged while stopped: a start", unchanged, false, {}, {}, {}, {"status", "start"}, {}},
      {"enabled and changed while stopped: a start", idle_changed, false, {}, {}, {}, {"status", "start"}, {}},
      {"a failing stop of a restart: its text and no start",
       idle_changed,
       true,
       {},
       "stop failed: busy",
       {},
       {"status", "stop"},
       "stop failed: busy"},
      {"a failing start of a restart: its text",
       idle_changed,
       true,
       {},
       {},
       "failed to bind 0.0.0.0:4545",
       {"status", "stop", "start"},
       "failed to bind 0.0.0.0:4545"},
      {"a failing stop of a disable: its text",
       disabled,
       true,
       {},
       "Open Protocol server lock was poisoned",
       {},
       {"status", "stop"},
       "Open Protocol server lock was poisoned"},
      {"a failing start: its text", unchanged, false, {}, {}, "port taken", {"status", "start"}, "port taken"},
      // A status that fails counts as not running, whatever the server does, and its text is dropped.
      {"a failing status with the settings wanted: a start",
       unchanged,
       true,
       "Open Protocol server lock was poisoned",
       {},
       {},
       {"status", "start"},
       {}},
      {"a failing status with the settings not wanted: nothing",
       disabled,
       true,
       "status unavailable",
       {},
       {},
       {"status"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service per case, so the call list starts empty and no failure text carries over from
    // the case before.
    RecordingService service;
    service.running = c.running;
    service.status_failure = c.status_failure;
    service.stop_failure = c.stop_failure;
    service.start_failure = c.start_failure;
    // Compares two optionals, so an unexpected error fails the check just as a missing or
    // different one does.
    EXPECT_EQ(apply_open_protocol_settings(service, kStored, c.saved), c.apply_error);
    EXPECT_EQ(service.calls, c.calls);
  }
}

}  // namespace
}  // namespace kestrane::commands
