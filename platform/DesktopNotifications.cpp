/*
 * Sends one Notify call over the session bus and reports through Done whether it was answered
 * without an error. Early exits and the reply both report through Context, so its destruction
 * drops a report still pending. With a null Context nothing is sent and Done is not called.
 */
#include "DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace corvane::platform {

namespace {

constexpr int kAnswerMs = 5000;

}  // namespace

void showDesktopNotification(const QString& AppName, const QString& Title, const QString& Text, QObject* Context,
                             std::function<void(bool Shown)> Done) {
  if (!Context) return;
  const auto finish = [Context, Done](bool Shown) {
    // Queued, so Done runs from the event loop after this function has returned, not inside the
    // caller's own call.
    if (Done) QTimer::singleShot(0, Context, [Done, Shown] { Done(Shown); });
  };
  // Without a named session bus there is none to ask (and none is started for this).
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    finish(false);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    finish(false);
    return;
  }
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
  notify << AppName << uint(0) << QString() << Title << Text << QStringList() << QVariantMap() << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, kAnswerMs), Context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, Context, [watcher, Done](QDBusPendingCallWatcher*) {
    // A time-out and a missing service both arrive here as errors.
    const bool shown = !watcher->isError();
    // Deferred because the watcher is still emitting this signal.
    watcher->deleteLater();
    if (Done) Done(shown);
  });
}

}  // namespace corvane::platform
