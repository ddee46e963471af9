// Sends the scheduler's job signal over the system bus many times from a process of its own:
//   bus_flood COUNT CHARS
// COUNT "JobState" signals of the notifier's object and interface, each with a text of CHARS
// characters. Ends (0) once the bus has taken every one of them.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 2 ? QByteArray(argv[1]).toInt() : 0;
  const int chars = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || count <= 0 || chars < 0) {
    std::fputs("usage: bus_flood COUNT CHARS (with a system bus)\n", stderr);
    return 2;
  }
  const QString text(chars, QLatin1Char('x'));
  // A question to the bus now and then: its answer comes once the signals before it are through.
  const QDBusMessage roundTrip = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  for (int i = 0; i < count; ++i) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/cups/cupsd/Notifier"),
                                                     QStringLiteral("org.cups.cupsd.Notifier"), QStringLiteral("JobState"));
    signal << text;
    if (!bus.send(signal)) return 1;
    if (i % 20 == 19 && bus.call(roundTrip).type() != QDBusMessage::ReplyMessage) return 1;
  }
  return bus.call(roundTrip).type() == QDBusMessage::ReplyMessage ? 0 : 1;
}
