#pragma once

// The fixed application context: everything fixed at build time that the shell needs before it can open anything
// (window configuration, package information, the default window icon and the grant list).

#include <string_view>
#include <vector>

#include "shell/grants.h"

namespace kestrane::shell {

// The one window of the program. Settings not listed here stay at the window system's defaults.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "QVX RF";
  std::string_view start_page = "/index.html";  // key in the embedded asset table
  int inner_width = 1100;                       // logical pixels of the restored window
  int inner_height = 720;
  bool maximized = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool always_on_top = false;
  bool shadow = true;
  bool drag_drop = true;
  bool zoom_hotkeys = true;  // page zoom by the web view's zoom shortcuts
  bool incognito = false;
  bool javascript = true;
};

struct AppConfig {
  std::string_view product_name = "QVX RF";
  std::string_view version = "1.9.10";
  std::string_view identifier = "com.qvx.halvane";
  WindowConfig main_window;
  std::string_view dev_url = "http://localhost:1420/";  // development builds only; never used by this program
};

// What the program says about itself as a package; nothing shows these texts to the user.
struct PackageInfo {
  std::string_view name = "QVX RF";
  int version_major = 1;
  int version_minor = 9;
  int version_patch = 10;
  std::string_view package_name = "kestrane";
  std::string_view authors = "qvx";
  std::string_view description = "Wireless torque tool workstation";
};

// The window's icon while no other is set: 32 x 32 pixels, raw RGBA, rows from the top, fully opaque. The
// product's emblem on white: a wrench head on a bolt sending radio waves to a monitor with a green bar chart,
// above a red-orange "RF" badge.
struct WindowIcon {
  static constexpr int kSize = 32;
  std::vector<unsigned char> rgba;  // kSize * kSize * 4 bytes
};
WindowIcon default_window_icon();

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon = default_window_icon();
  GrantList grants;
};

// Assembles the context from the values fixed at build time. Pure: reads no file, no environment, no setting.
AppContext build_app_context();

}  // namespace kestrane::shell
