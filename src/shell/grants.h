#pragma once

// The grant list: which commands a window may call, and the refusal of every other call. The shell core checks it
// before any command runs, so a refused call reaches nothing else.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::shell {

// One entry of the grant list: a command the window may call, from local content only.
struct CommandGrant {
  std::string_view command;          // byte-exact name as the page sends it
  std::string_view window = "main";  // window label pattern (exact match)
};

// The 128 commands the window "main" may call (121 application commands and 7 shell facility commands), sorted by
// name in byte order. Immutable; read concurrently without locking.
class GrantList {
 public:
  GrantList();
  std::span<const CommandGrant> entries() const { return entries_; }
  // True when `command` is granted (byte-exact, case-sensitive) to the window labelled `window_label` for a page
  // that is the application's own content (`local_content`).
  bool admits(std::string_view command, std::string_view window_label, bool local_content) const;

 private:
  std::vector<CommandGrant> entries_;
};

// The plain-text refusal of a call that the grant list does not admit: "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

// The 121 application command names, in the order of the permission definition (the dispatcher knows exactly these).
std::span<const std::string_view> application_command_names();

// The seven shell facility commands that the window may call.
inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kNotificationIsPermissionGranted = "plugin:notification|is_permission_granted";
inline constexpr std::string_view kNotificationRequestPermission = "plugin:notification|request_permission";
inline constexpr std::string_view kNotificationNotify = "plugin:notification|notify";
inline constexpr std::string_view kWebviewSetZoom = "plugin:webview|set_webview_zoom";
// Where the page's confirm() is routed; deliberately not granted.
inline constexpr std::string_view kDialogConfirm = "plugin:dialog|confirm";

}  // namespace kestrane::shell
