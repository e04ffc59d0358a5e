// The realtime stream commands' error mapping: each kind of the family's table, a text that reads like a refusal,
// and the session errors, which keep their own kinds.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/realtime_stream.h"
#include "realtime/subscriber_registry.h"

namespace kestrane::commands {
namespace {

constexpr const char* kUnavailable = "即時資料服務暫時無法使用。";
// Expected as the detail whether the limit arrives as a kind, as a registry refusal or as plain
// text; the three rows must give identical answers.
constexpr const char* kLimitText = "Realtime stream subscriber limit reached";

// The type of the error picks the answer, not its wording. A kind such as ChannelClosed gets its
// own code, while a plain string with similar words falls to realtime_unavailable and keeps its
// text as the detail.
TEST(RealtimeStreamErrorTest, KindsMapThroughTheFamilysTable) {
  using enum RealtimeStreamErrorKind;
  struct Case {
    // Rows fill this from a kind, a registration refusal, a poisoned lock or a string, so the
    // table also covers each of these conversions.
    RealtimeStreamError error;
    std::string code;
    std::string message;
    // Kept apart from the message: the unavailable answers share one message and differ only here.
    // A poisoned lock named "Serial connection" becomes "Serial connection lock was poisoned". It
    // is empty for the closed channel and the foreign subscriber, and for an empty input text.
    std::string detail;
    // False only for the foreign subscriber; the closed channel and the unavailable answers in
    // this table can be tried again.
    bool retryable;
  };
  const std::vector<Case> cases{
      {ChannelClosed, "realtime_channel_closed", "即時資料通道已關閉，請重新開啟工作畫面。", "", true},
      {ForeignSubscriber, "realtime_subscriber_forbidden", "即時資料訂閱不屬於目前工作階段。", "", false},
      // The registry's refusals, answered as their texts always were.
      {SubscriberLimit, "realtime_unavailable", kUnavailable, kLimitText, true},
      {realtime::RegistrationRefusal(realtime::SubscriberLimitReached{}), "realtime_unavailable", kUnavailable,
       kLimitText, true},
      {realtime::RegistrationRefusal(base::PoisonedLock{"Realtime stream subscriber registry"}), "realtime_unavailable",
       kUnavailable, "Realtime stream subscriber registry lock was poisoned", true},
      {base::PoisonedLock{"Serial connection"}, "realtime_unavailable", kUnavailable,
       "Serial connection lock was poisoned", true},
      {base::PoisonedLock{"RF connection state"}, "realtime_unavailable", kUnavailable,
       "RF connection state lock was poisoned", true},
      {std::string(kLimitText), "realtime_unavailable", kUnavailable, kLimitText, true},
      {std::string("Serial connection lock was poisoned"), "realtime_unavailable", kUnavailable,
       "Serial connection lock was poisoned", true},
      {std::string("Background worker join failed: command body failed"), "realtime_unavailable", kUnavailable,
       "Background worker join failed: command body failed", true},
      // A text is never taken for a refusal by its wording.
      {std::string("Realtime stream channel closed during startup"), "realtime_unavailable", kUnavailable,
       "Realtime stream channel closed during startup", true},
      {std::string("Realtime stream subscriber does not belong to this session"), "realtime_unavailable", kUnavailable,
       "Realtime stream subscriber does not belong to this session", true},
      {std::string(), "realtime_unavailable", kUnavailable, "", true},
  };
  for (const Case& c : cases) {
    const base::CommandError error = map_realtime_stream_error(c.error);
    EXPECT_EQ(error.code(), c.code) << c.detail;
    EXPECT_EQ(error.message(), c.message) << c.detail;
    EXPECT_EQ(error.detail(), c.detail) << c.code;
    EXPECT_EQ(error.retryable(), c.retryable) << c.code;
  }
}

// A session error wrapped in the stream's error type must not be flattened into
// realtime_unavailable. A failed session lock gives authentication_unavailable, unlike the
// poisoned locks in the table above.
TEST(RealtimeStreamErrorTest, SessionErrorsKeepTheirOwnKinds) {
  const std::vector<std::pair<auth::SessionError, std::string>> cases{
      {auth::SessionError::required(), "session_required"},
      {auth::SessionError::expired(), "session_expired"},
      {auth::SessionError::forbidden(), "forbidden"},
      {auth::SessionError::lock_failed(), "authentication_unavailable"},
  };
  for (const auto& [session, code] : cases) {
    // The explicit wrapping sends the session error through the same mapping function as the
    // stream's own failures. Only the code is compared here.
    EXPECT_EQ(map_realtime_stream_error(RealtimeStreamError(session)).code(), code);
  }
}

}  // namespace
}  // namespace kestrane::commands
