/*
 * Asks logind over the system bus which graphical user sessions exist, and collects the uid, user,
 * seat, display and X authority file of each. The ListSessions reply is first read whole into
 * plain records; then each session's properties are fetched, filtered and turned into a result
 * entry. The bus calls block the calling thread, each for at most ten seconds.
 */
#include "SessionQuery.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <pwd.h>

namespace corvane::service {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

struct SessionRecord {
  QString id;
  quint32 uid = 0;
  QString user;
  QString seat;
  QDBusObjectPath path;
};

// The name of a (so) structure: the session's Seat property, a name and an object path.
QString nameOfStruct(const QVariant& v) {
  if (!v.canConvert<QDBusArgument>()) return {};
  const QDBusArgument arg = v.value<QDBusArgument>();
  // Checked before reading, since the extraction below fits only a string followed by an object
  // path; the path is read just to complete the structure.
  if (arg.currentSignature() != QLatin1String("(so)")) return {};
  QString name;
  QDBusObjectPath path;
  arg.beginStructure();
  arg >> name >> path;
  arg.endStructure();
  return name;
}

QString homeOf(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // An unknown uid gives 0 with a null result, so both are tested. An entry too long for the
  // buffer also ends as an empty home.
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return QString::fromLocal8Bit(found->pw_dir);
}

}  // namespace

// The file named in the session leader's environment wins over the one in the home directory. An
// unreadable environment, or a name that is no existing file, falls through to the latter.
QString sessionXAuthority(quint32 leaderPid, const QString& home) {
  if (leaderPid > 0) {
    QFile env(QStringLiteral("/proc/%1/environ").arg(leaderPid));
    if (env.open(QIODevice::ReadOnly)) {
      for (const QByteArray& entry : env.readAll().split('\0'))
        if (entry.startsWith("XAUTHORITY=")) {
          // Skips the 11 characters of "XAUTHORITY=": "XAUTHORITY=/tmp/xa" gives "/tmp/xa".
          const QString file = QString::fromLocal8Bit(entry.mid(11));
          if (QFileInfo(file).isFile()) return file;
        }
    }
  }
  const QString file = home + QStringLiteral("/.Xauthority");
  // Without the test for an empty home, "/.Xauthority" in the root directory could be taken.
  return !home.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

// An empty list alone does not mean failure: error is written only when the bus or the listing
// fails, so the caller should pass it in empty.
QList<GraphicalSession> SessionQuery::graphicalSessions(QString* error) const {
  QList<GraphicalSession> out;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    if (error) *error = QStringLiteral("no system bus: ") + bus.lastError().message();
    return out;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("ListSessions"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    if (error) *error = QStringLiteral("logind: ") + reply.errorMessage();
    return out;
  }
  QList<SessionRecord> records;
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    SessionRecord r;
    list.beginStructure();
    // The order must match the fields of logind's reply.
    list >> r.id >> r.uid >> r.user >> r.seat >> r.path;
    list.endStructure();
    records << r;
  }
  list.endArray();
  for (const SessionRecord& r : records) {
    QDBusMessage get = QDBusMessage::createMethodCall(kService, r.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << kSession;
    const QDBusMessage props = bus.call(get, QDBus::Block, 10000);
    // A session may end after it was listed; only that one is left out.
    if (props.type() != QDBusMessage::ReplyMessage || props.arguments().isEmpty()) continue;
    QVariantMap p;
    props.arguments().first().value<QDBusArgument>() >> p;
    const QString type = p.value(QStringLiteral("Type")).toString();
    const QString display = p.value(QStringLiteral("Display")).toString();
    const QString cls = p.value(QStringLiteral("Class")).toString();
    // A Wayland session counts only when it also names an X display, such as ":0".
    if ((type != QLatin1String("x11") && type != QLatin1String("wayland")) || display.isEmpty()) continue;
    // Drops login screens, whose class is "greeter"; a missing class passes.
    if (!cls.isEmpty() && cls != QLatin1String("user")) continue;
    const QString state = p.value(QStringLiteral("State")).toString();
    if (state == QLatin1String("closing")) continue;
    GraphicalSession s;
    s.id = r.id;
    s.uid = uid_t(r.uid);
    s.userName = p.contains(QStringLiteral("Name")) ? p.value(QStringLiteral("Name")).toString() : r.user;
    if (s.userName.isEmpty()) s.userName = r.user;
    s.seat = nameOfStruct(p.value(QStringLiteral("Seat")));
    if (s.seat.isEmpty()) s.seat = r.seat;
    s.display = display;
    s.active = p.value(QStringLiteral("Active")).toBool();
    s.leader = p.value(QStringLiteral("Leader")).toUInt();
    s.xauthority = sessionXAuthority(s.leader, homeOf(s.uid));
    out << s;
  }
  return out;
}

}  // namespace corvane::service
