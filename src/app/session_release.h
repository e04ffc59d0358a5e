#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "auth/session.h"

namespace kestrane::app {

class AppState;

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
  // Under "RF sample processing", then "Static torque automatic session": disarms the session the token armed;
  // an inactive session then drops its queued cycles and its reservation.
  void release_automatic_session(std::string_view token) override;
  void release_realtime_subscribers(std::string_view token) override;

 private:
  AppState& app_;
  RealtimeRelease realtime_release_;
};

}  // namespace kestrane::app
