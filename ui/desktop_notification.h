#pragma once
// Desktop notifications of BW itself (org.freedesktop.Notifications on the session bus): what
// the tray's balloons would say, for the times the tray does not say it (a job run with the
// window on screen, or no tray running). Each notification replaces the one BW showed before.
// Without a notification service nothing is shown and the caller's window has to do.

#include <QString>

#include <cstdint>

class TDesktopNotification {
 public:
  // True when the desktop took the notification.
  bool Show(const QString& heading, const QString& text, bool warning);
  // The id the desktop gave the last one (0: none shown).
  uint32_t Id() const { return id_; }

 private:
  uint32_t id_ = 0;
};
