#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus that
// DBUS_SESSION_BUS_ADDRESS names): where a desktop without a tray shows a program's notices.

#include <QObject>
#include <QString>

#include <functional>

namespace corvane::platform {

// Hands Title and Text to the notification service without waiting for it. Done, on Context's
// thread (an event loop runs there), learns whether the service took the notice: false at once
// when no session bus is named, and when nobody serves notifications or the service did not
// answer within a few seconds. Nothing follows once Context is gone.
void showDesktopNotification(const QString& AppName, const QString& Title, const QString& Text, QObject* Context,
                             std::function<void(bool Shown)> Done);

}  // namespace corvane::platform
