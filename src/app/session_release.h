#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "auth/session.h"

namespace kestrane::app {

class AppState;

// Clears the RF work context `context_id` without sending a STOP frame. Under "RF sample processing",
// "Static torque automatic session", "RF work context" and "PLC state", taken in that order: when no context exists
// or its id differs, changes nothing and answers false; otherwise deactivates the automatic session when it is
// active and bound to this context (its binding dropped, its cycle reset), removes the context, clears the work the
// controller serves and answers true. A poisoned lock gives "<name> lock was poisoned" and changes nothing.
std::expected<bool, std::string> clear_rf_work_context(AppState& app, std::uint64_t context_id);

// What a login session owns in the application state, released when the session ends. The realtime subscribers
// live in the realtime stream's own process-wide registry; a release step handed in replaces that registry's.
class AppSessionResources final : public auth::SessionResources {
 public:
  using RealtimeRelease = std::function<void(std::string_view token)>;

  explicit AppSessionResources(AppState& app, RealtimeRelease realtime_release = {})
      : app_(app), realtime_release_(std::move(realtime_release)) {}

  // Removes the token's capability-inspection collection entry.
  void release_inspection_collection(std::string_view token) override;
  // Under "PLC work transition": finds the RF work context the token started and clears it.
  void release_rf_work_context(std::string_view token) override;
  // Under "RF sample processing", then "Static torque automatic session": disarms the session the token armed.
  void release_automatic_session(std::string_view token) override;
  void release_realtime_subscribers(std::string_view token) override;

 private:
  AppState& app_;
  RealtimeRelease realtime_release_;
};

}  // namespace kestrane::app
