// The tray icon over the desktop's StatusNotifierItem protocol (D-Bus).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace korvas {

class SniTray {
 public:
  SniTray();
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Shows or updates the icon; false without a session bus or a tray host
  // (StatusNotifierWatcher).
  bool Show(const TrayIconDesc& icon);
  void Hide();
  // Answers the host's requests; the clicks since the last call (0 the
  // icon itself, 1 its menu).
  std::vector<int> Pump();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
};

}  // namespace korvas
