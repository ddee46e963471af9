#pragma once
// A systemd-logind of the test's own: a private message bus (dbus-daemon) in a folder of the
// test and python3-dbusmock's logind template on it. Programs find it through
// DBUS_SYSTEM_BUS_ADDRESS = address(). The test adds sessions, sends logind's signals and
// reads back the calls the mock received.
//
// The system's python3 runs the mock (a python3 of another installation has no dbusmock).

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>

namespace corvane::test {

class LogindMock {
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kManagerPath = "/org/freedesktop/login1";
  static constexpr const char* kMock = "org.freedesktop.DBus.Mock";

  // WithLogind false: the bus only, with nobody answering for logind on it.
  explicit LogindMock(const QString& Folder, bool WithLogind = true) : conn_(QString()) {
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                QStringLiteral("--address=unix:path=") + Folder + QStringLiteral("/system_bus_socket")});
    QByteArray out;
    wait([&] {
      bus_.waitForReadyRead(100);
      out += bus_.readAllStandardOutput();
      return out.contains('\n') || bus_.state() == QProcess::NotRunning;
    }, 20000);
    address_ = QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (address_.isEmpty()) return;
    static std::atomic<int> n{0};
    name_ = QStringLiteral("logind-mock-test-%1").arg(++n);
    conn_ = QDBusConnection::connectToBus(address_, name_);
    if (!conn_.isConnected() || !WithLogind) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock_.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), QStringLiteral("logind")});
    wait([&] { return mock_.state() == QProcess::NotRunning || logindOnBus(); }, 30000);
  }
  ~LogindMock() {
    if (conn_.isConnected()) QDBusConnection::disconnectFromBus(name_);
    for (QProcess* p : {&mock_, &bus_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  bool ok() const { return !address_.isEmpty() && conn_.isConnected(); }
  bool logindOnBus() const {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    m << QString::fromLatin1(kService);
    const QDBusMessage r = conn_.call(m, QDBus::Block, 5000);
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().first().toBool();
  }
  QString address() const { return address_; }
  QString error() const { return conn_.lastError().message(); }

  // A session of a user on seat0 with its X display (and its type, when given: "x11"); its
  // object path (empty on failure).
  QString AddSession(const QString& Id, const QString& Display, quint32 Uid = 1000,
                     const QString& User = QStringLiteral("person"), const QString& Type = QString()) {
    const QDBusMessage r = mockCall(QString::fromLatin1(kManagerPath), QStringLiteral("AddSession"),
                                    {Id, QStringLiteral("seat0"), Uid, User, true});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    const QString path = r.arguments().first().toString();
    QVariantMap props{{QStringLiteral("Display"), Display}};
    if (!Type.isEmpty()) props.insert(QStringLiteral("Type"), Type);
    return SetSessionProperties(path, props) ? path : QString();
  }
  // Properties of a session in place of the template's ("Remote": true for an xrdp session).
  bool SetSessionProperties(const QString& Path, const QVariantMap& Properties) {
    return mockCall(Path, QStringLiteral("UpdateProperties"), {QStringLiteral("org.freedesktop.login1.Session"), Properties})
               .type() == QDBusMessage::ReplyMessage;
  }
  // A method of an object, new or in place of the template's (Python code of dbusmock).
  bool AddMethod(const QString& Path, const QString& Interface, const QString& Name, const QString& In,
                 const QString& Out, const QString& Code) {
    return mockCall(Path, QStringLiteral("AddMethod"), {Interface, Name, In, Out, Code}).type() ==
           QDBusMessage::ReplyMessage;
  }
  bool AddManagerMethod(const QString& Name, const QString& In, const QString& Out, const QString& Code) {
    return AddMethod(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.login1.Manager"), Name, In,
                     Out, Code);
  }
  // A session's own signal (Lock, Unlock).
  bool EmitSession(const QString& Path, const QString& Signal) {
    return emitSignal(Path, QStringLiteral("org.freedesktop.login1.Session"), Signal, QString(), {});
  }
  bool EmitSessionNew(const QString& Id, const QString& Path) {
    return emitSignal(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("SessionNew"), QStringLiteral("so"),
                      {Id, QVariant::fromValue(QDBusObjectPath(Path))});
  }
  bool EmitSessionRemoved(const QString& Id, const QString& Path) {
    return emitSignal(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("SessionRemoved"), QStringLiteral("so"),
                      {Id, QVariant::fromValue(QDBusObjectPath(Path))});
  }
  bool EmitPrepareForShutdown(bool Start) {
    return emitSignal(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForShutdown"), QStringLiteral("b"), {Start});
  }
  // How often a method of an object was called (-1 when the mock cannot say).
  int Calls(const QString& Path, const QString& Method) {
    const QDBusMessage r = mockCall(Path, QStringLiteral("GetMethodCalls"), {Method});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return -1;
    const QDBusArgument arg = r.arguments().first().value<QDBusArgument>();
    int count = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
      arg.beginStructure();
      quint64 when = 0;
      QVariantList args;
      arg >> when >> args;
      arg.endStructure();
      ++count;
    }
    arg.endArray();
    return count;
  }

 private:
  template <typename Cond>
  static bool wait(Cond cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
      if (t.elapsed() > timeoutMs) return false;
      QThread::msleep(50);
    }
    return true;
  }
  QDBusMessage mockCall(const QString& Path, const QString& Method, const QVariantList& Args) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), Path, QString::fromLatin1(kMock), Method);
    m.setArguments(Args);
    return conn_.call(m, QDBus::Block, 10000);
  }
  bool emitSignal(const QString& Path, const QString& Interface, const QString& Name, const QString& Signature,
                  const QVariantList& Args) {
    // The arguments travel as variants ("av"); the mock gives them the signature.
    QDBusArgument list;
    list.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const QVariant& a : Args) list << QDBusVariant(a);
    list.endArray();
    return mockCall(Path, QStringLiteral("EmitSignal"), {Interface, Name, Signature, QVariant::fromValue(list)})
               .type() == QDBusMessage::ReplyMessage;
  }

  QProcess bus_, mock_;
  QString address_, name_;
  QDBusConnection conn_;
};

}  // namespace corvane::test
