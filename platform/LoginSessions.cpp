/*
 * Follows one logind session over a named system bus connection and passes its changes to a single
 * handler. start() has to come first: it connects, checks that logind is present, subscribes to
 * the manager's signals and then looks for the own session, which adopt() records and drop()
 * forgets. An empty sessionPath_ means there is no own session, and lock(), remote(),
 * onSessionNew() and onSessionRemoved() all test it. While it is empty, onSessionNew() may adopt a
 * session that arrives on the same local display. start() and remote() block for their answers,
 * while onSessionNew() and lock() ask asynchronously.
 */
#include "LoginSessions.h"

#include "PlatformLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <unistd.h>

#include <atomic>

namespace corvane::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// One entry of ListSessions: id, user id, user name, seat, object path.
struct SessionEntry {
  QString id;
  quint32 uid = 0;
  QString user, seat;
  QDBusObjectPath path;
};

const QDBusArgument& operator>>(const QDBusArgument& arg, SessionEntry& e) {
  arg.beginStructure();
  arg >> e.id >> e.uid >> e.user >> e.seat >> e.path;
  arg.endStructure();
  return arg;
}

// Registration derives the D-Bus signature of the type from this operator, so its fields must keep
// the same order and types as in operator>> and in logind's structure.
QDBusArgument& operator<<(QDBusArgument& arg, const SessionEntry& e) {
  arg.beginStructure();
  arg << e.id << e.uid << e.user << e.seat << e.path;
  arg.endStructure();
  return arg;
}

}  // namespace
}  // namespace corvane::platform

// The macro specializes a Qt template and has to stand at global scope, which is why the
// namespaces are closed before it and opened again after it.
Q_DECLARE_METATYPE(corvane::platform::SessionEntry)

namespace corvane::platform {

namespace {

// A display of this machine (no host part, or "unix"), and its number.
int localDisplayNumber(const QString& display) {
  // The last colon parts host and number: ":0" and "unix:0" go on to displayNumber(), while
  // "localhost:10.0" has a foreign host part and gives -1.
  const int colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return -1;
  const QString host = display.left(colon);
  if (!host.isEmpty() && host != QLatin1String("unix")) return -1;
  return displayNumber(display);
}

bool sameDisplay(const QString& a, const QString& b) {
  const int n = localDisplayNumber(a);
  // The test for n >= 0 keeps two names that both give -1 from counting as the same display.
  return n >= 0 && n == localDisplayNumber(b);
}

}  // namespace

QString systemBusAddress() {
  const QString env = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  // A variable that is set but empty counts as unset.
  return env.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : env;
}

LoginSessions::LoginSessions(Handler OnEvent, QString BusAddress, QObject* parent)
    : QObject(parent), onEvent_(std::move(OnEvent)), address_(std::move(BusAddress)), bus_(QString()) {
  // Qt keeps connections by name, and connecting under a name in use returns the existing one. The
  // counter gives each object a name of its own, so destroying one does not cut off another.
  static std::atomic<int> counter{0};
  connectionName_ = QStringLiteral("corvane-logind-%1").arg(++counter);
  qDBusRegisterMetaType<SessionEntry>();
  qDBusRegisterMetaType<QList<SessionEntry>>();
}

LoginSessions::~LoginSessions() {
  if (started_) {
    // The member lets go of the connection first, then its name is released. Without start()
    // nothing was connected under that name.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
  }
}

bool LoginSessions::start(const QString& Display, const QString& SessionId, int TimeoutMs) {
  // A second call does not connect again, even after a failure or with other arguments; it only
  // repeats the first outcome, which error_ holds.
  if (started_) return error_.isEmpty();
  started_ = true;
  display_ = Display;
  bus_ = QDBusConnection::connectToBus(address_, connectionName_);
  if (!bus_.isConnected()) {
    const QString why = bus_.lastError().message();
    error_ = QStringLiteral("no system bus at ") + address_ + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    return false;
  }
  // The bus itself answers at once whether logind is on it.
  QDBusMessage has = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  has << kService;
  const QDBusMessage answer = bus_.call(has, QDBus::Block, TimeoutMs);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty() ||
      !answer.arguments().first().toBool()) {
    // An error reply brings its own text. An ordinary reply of false has none, so the message is
    // made up here.
    error_ = answer.type() == QDBusMessage::ErrorMessage ? answer.errorMessage()
                                                         : kService + QStringLiteral(" does not answer on the system bus");
    return false;
  }
  // The sessions' signals come as whole messages: their arguments are read here.
  const bool watched =
      bus_.connect(kService, kManagerPath, kManager, QStringLiteral("SessionNew"), this,
                   SLOT(onSessionNew(QDBusMessage))) &&
      bus_.connect(kService, kManagerPath, kManager, QStringLiteral("SessionRemoved"), this,
                   SLOT(onSessionRemoved(QDBusMessage))) &&
      bus_.connect(kService, kManagerPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                   SLOT(onPrepareForShutdown(QDBusMessage)));
  if (!watched) {
    error_ = QStringLiteral("logind's signals cannot be watched: ") + bus_.lastError().message();
    return false;
  }
  // The search comes after the subscriptions, so a session that starts in between still raises a
  // signal. If the search has found one by then, onSessionNew() ignores that signal.
  const QString path = findOwnSession(SessionId, TimeoutMs);
  // The session's id as logind spells it (its object path escapes it).
  const QString id = path.isEmpty() ? QString() : sessionProperty(path, QStringLiteral("Id"), TimeoutMs);
  if (!id.isEmpty()) adopt(id, path);
  return true;
}

QString LoginSessions::findOwnSession(const QString& SessionId, int TimeoutMs) {
  auto managerCall = [&](const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
    m.setArguments(args);
    return bus_.call(m, QDBus::Block, TimeoutMs);
  };
  // A path only counts when a session answers there.
  auto pathOf = [&](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return QString();
    const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
    return path.isEmpty() || sessionProperty(path, QStringLiteral("Id"), TimeoutMs).isEmpty() ? QString() : path;
  };
  if (!SessionId.isEmpty()) {
    const QString path = pathOf(managerCall(QStringLiteral("GetSession"), {SessionId}));
    if (!path.isEmpty()) return path;
  }
  {
    // The process id must go out as an unsigned 32-bit value, because the D-Bus signature of the
    // call depends on the C++ type.
    const QString path = pathOf(managerCall(QStringLiteral("GetSessionByPID"), {quint32(::getpid())}));
    if (!path.isEmpty()) return path;
  }
  // The last resort compares displays, which is pointless when this program has no local one.
  if (localDisplayNumber(display_) < 0) return {};
  const QDBusMessage list = managerCall(QStringLiteral("ListSessions"), {});
  if (list.type() != QDBusMessage::ReplyMessage || list.arguments().isEmpty()) return {};
  QList<SessionEntry> sessions;
  list.arguments().first().value<QDBusArgument>() >> sessions;
  for (const SessionEntry& s : sessions) {
    // Each entry costs a blocking question of its own, so the time limit applies per session and
    // not to the whole list.
    if (sameDisplay(sessionProperty(s.path.path(), QStringLiteral("Display"), TimeoutMs), display_))
      return s.path.path();
  }
  return {};
}

// The reply wraps the value in a variant, which is returned as text whatever its type. An empty
// result stands both for a failed call and for a property that is empty.
QString LoginSessions::sessionProperty(const QString& Path, const QString& Name, int TimeoutMs) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, Path, kProperties, QStringLiteral("Get"));
  m << kSession << Name;
  const QDBusMessage reply = bus_.call(m, QDBus::Block, TimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

bool LoginSessions::remote(int TimeoutMs) {
  // Remote is a boolean on the bus, and QVariant turns it into "true" or "false". The call blocks
  // for up to TimeoutMs.
  return !sessionPath_.isEmpty() && sessionProperty(sessionPath_, QStringLiteral("Remote"), TimeoutMs) == QLatin1String("true");
}

void LoginSessions::adopt(const QString& Id, const QString& Path) {
  sessionId_ = Id;
  sessionPath_ = Path;
  // A failed subscription is only logged: the session stays adopted, so lock() and remote() can
  // still use its path.
  if (!bus_.connect(kService, Path, kSession, QStringLiteral("Lock"), this, SLOT(onLock())) ||
      !bus_.connect(kService, Path, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock())))
    platformLog(QStringLiteral("[LoginSessions] the session's signals cannot be watched: ") +
                    bus_.lastError().message(), true);
}

void LoginSessions::drop() {
  if (sessionPath_.isEmpty()) return;
  // Disconnecting must name the same path as adopt() did, so it happens before the path is
  // cleared.
  bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(onLock()));
  bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
  sessionId_.clear();
  sessionPath_.clear();
}

void LoginSessions::emitEvent(LoginSessionEvent Event) {
  if (onEvent_) onEvent_(Event);
}

void LoginSessions::onLock() { emitEvent(LoginSessionEvent::Lock); }
void LoginSessions::onUnlock() { emitEvent(LoginSessionEvent::Unlock); }

namespace {

// The (id, object path) of SessionNew and SessionRemoved; false for any other shape.
bool sessionArguments(const QDBusMessage& Message, QString& Id, QString& Path) {
  const QVariantList args = Message.arguments();
  if (args.size() != 2 || !args[1].canConvert<QDBusObjectPath>()) return false;
  Id = args[0].toString();
  Path = args[1].value<QDBusObjectPath>().path();
  return !Id.isEmpty() && !Path.isEmpty();
}

}  // namespace

void LoginSessions::onSessionNew(const QDBusMessage& Message) {
  QString Id, path;
  if (!sessionArguments(Message, Id, path)) return;
  // A program that already has a session keeps it, and one without a local display has nothing to
  // match a new session against.
  if (!sessionPath_.isEmpty() || localDisplayNumber(display_) < 0) return;
  // Whether the new session is on this display: asked without holding up this thread.
  QDBusMessage m = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("Get"));
  m << kSession << QStringLiteral("Display");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, Id, path](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *w;
    // Tested again because the reply comes later: with two new sessions in quick succession, the
    // first matching answer may already have been adopted.
    if (reply.isError() || !sessionPath_.isEmpty()) return;
    if (!sameDisplay(reply.value().variant().toString(), display_)) return;
    // Adopting before the event lets the handler read sessionId() and sessionPath() of the new
    // session.
    adopt(Id, path);
    emitEvent(LoginSessionEvent::Logon);
  });
}

void LoginSessions::onSessionRemoved(const QDBusMessage& Message) {
  QString id, path;
  if (!sessionArguments(Message, id, path)) return;
  if (sessionPath_.isEmpty() || path != sessionPath_) return;
  // Forgetting the session before reporting its end means the handler sees none, and a later
  // SessionNew can be adopted.
  drop();
  emitEvent(LoginSessionEvent::Terminate);
}

void LoginSessions::onPrepareForShutdown(const QDBusMessage& Message) {
  const QVariantList args = Message.arguments();
  // logind sends true before the shutdown and false when it is over or called off, so only true is
  // reported. This needs no own session.
  if (args.size() == 1 && args[0].toBool()) emitEvent(LoginSessionEvent::Logoff);
}

bool LoginSessions::lock(QString& Error, LockDone Done) {
  if (sessionPath_.isEmpty()) {
    // The reason that start() failed, if there is one, says more than the general text.
    Error = error_.isEmpty() ? QStringLiteral("no login session of this program") : error_;
    return false;
  }
  const QDBusMessage m = QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Lock"));
  // The watcher is a child of this object, so if the object is destroyed before the reply, Done is
  // not called.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [Done](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<> reply = *w;
    if (Done) Done(!reply.isError(), reply.isError() ? reply.error().message() : QString());
  });
  return true;
}

}  // namespace corvane::platform
