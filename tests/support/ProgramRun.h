#pragma once
// The real program started as a person starts it, for the tests of the program itself: a
// program folder per machine root (the build's bin folder, linked file by file, with the
// root's own "SConf.ini", so the shared build folder is never written), the settings that
// point it at the local service, its main log read back, and one start on an X display.

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <functional>
#include <optional>

#include "TempRoot.h"

namespace corvane::test {

inline QString programBuildDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")); }

// The program folder of one root: the build's program, engine and recorder libraries and
// sibling programs (hard links where the file system allows them, else copies) and the root's
// own "SConf.ini". As scripts/run does: the one configuration file of the folder, whatever the
// letter case of its name, gets the endpoint sections anew and keeps every other section (a
// person's own, such as "[Video]").
inline QString makeProgramFolder(const QString& root, const QString& sconf) {
  const QString bin = root + QStringLiteral("/program");
  QDir().mkpath(bin);
  const QDir built(programBuildDir() + QStringLiteral("/bin"));
  for (const QString& name : built.entryList(QDir::Files)) {
    if (name.compare(QLatin1String("SConf.ini"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("ICEServers.ini"), Qt::CaseInsensitive) == 0)
      continue;
    const QString from = built.filePath(name), to = bin + QLatin1Char('/') + name;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(from, to);
  }
  QString file = bin + QStringLiteral("/SConf.ini");
  for (const QString& name : QDir(bin).entryList(QDir::Files))
    if (name.compare(QLatin1String("SConf.ini"), Qt::CaseInsensitive) == 0) file = bin + QLatin1Char('/') + name;
  QString own;
  QFile old(file);
  if (old.open(QIODevice::ReadOnly)) {
    bool keep = false;
    static const QRegularExpression endpoint(QStringLiteral("^\\s*\\[(serverwebsocket|restapi|restapiauth)\\]"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : QString::fromUtf8(old.readAll()).split(QLatin1Char('\n'))) {
      if (line.trimmed().startsWith(QLatin1Char('['))) keep = !endpoint.match(line).hasMatch();
      if (keep && !line.trimmed().isEmpty()) own += line + QLatin1Char('\n');
    }
    old.close();
  }
  QFile f(file);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write((sconf + own).toUtf8());
  return bin;
}

// "SConf.ini" for the local service on 127.0.0.1.
inline QString sconfFor(int restPort, int signallingPort, const QString& caFile) {
  return QStringLiteral(
             "[ServerWebSocket]\nURL=127.0.0.1\nport=%1\npath=/\n"
             "[RestAPI]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n"
             "[RestAPIAuth]\nURL=https://127.0.0.1\nport=%2\nCAFile=%3\n")
      .arg(signallingPort)
      .arg(restPort)
      .arg(caFile);
}

// Every main log file of the program on that root, in one text.
inline QString programLog(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// Where the program last drew the control of that name, from its debug lines
// "[Geometry] <name> x,y,w,h"; empty when never.
inline QRect placeInLog(const QString& log, const QString& control) {
  const QRegularExpression re(QStringLiteral("\\[Geometry\\] ") + QRegularExpression::escape(control) +
                              QStringLiteral(" (-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
  QRect r;
  auto it = re.globalMatch(log);
  while (it.hasNext()) {
    const auto m = it.next();
    r = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  }
  return r;
}

// Waits for a condition, polling; false when the bound passed first.
inline bool waitForCondition(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(100);
  }
  return true;
}

// Ends a process the test started: SIGTERM, and SIGKILL when it has not ended within GraceMs.
inline void endProcess(QProcess& p, int GraceMs = 10000) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(GraceMs)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// The local REST and signalling service as its own process on 127.0.0.1, with its state
// folder; ports given (0: free ones), a seed file when not empty.
class LocalServiceProcess {
 public:
  LocalServiceProcess(const QString& folder, int restPort, int signallingPort, const QString& seedFile = QString()) {
    QDir().mkpath(folder);
    caFile = folder + QStringLiteral("/ca.pem");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--port"), QString::number(restPort), QStringLiteral("--signalling-port"),
                     QString::number(signallingPort), QStringLiteral("--ca-out"), caFile, QStringLiteral("--state"),
                     folder + QStringLiteral("/state")};
    if (!seedFile.isEmpty()) args << QStringLiteral("--seed") << seedFile;
    process_.start(programBuildDir() + QStringLiteral("/tests/support/localservice/corvane_local_service"), args);
    QString out;
    waitForCondition([&] {
      process_.waitForReadyRead(100);
      out += QString::fromUtf8(process_.readAllStandardOutput());
      return out.count(QLatin1Char('\n')) >= 2 || process_.state() == QProcess::NotRunning;
    }, 30000);
    const auto rest = QRegularExpression(QStringLiteral("port (\\d+)")).match(out);
    const auto sig = QRegularExpression(QStringLiteral("signalling (\\d+)")).match(out);
    if (rest.hasMatch()) restPort_ = rest.captured(1).toInt();
    if (sig.hasMatch()) signallingPort_ = sig.captured(1).toInt();
  }
  ~LocalServiceProcess() { Stop(); }
  void Stop() { endProcess(process_, 20000); }
  bool ok() const { return restPort_ > 0 && signallingPort_ > 0; }
  int restPort_ = 0, signallingPort_ = 0;
  QString caFile;

 private:
  QProcess process_;
};

// Whether the program starts with the switch -DEBUGMODE, which holds debug logging on for the
// whole run (every line logged), or as a person starts it, where the stored "Log mode" decides.
enum class DebugSwitch { On, Off };

// A person who is not root: the user id the program runs under and the home folder it has.
struct PersonAccount {
  uid_t Uid = 65534;
  QString Home;
  // The machine root of a copy the person's program starts as root (only root may change it).
  QString AdminRoot;
};

// One start of the program, as a person starts it, on its root, display and language (debug
// mode, so that every line is logged, unless Debug says Off), with further arguments when given
// (a link). With Person, it runs as that user (setpriv, no groups) with that home. It finds a
// desktop session bus only when SessionBus names one (never the test's own).
class ProgramOnDisplay {
 public:
  ProgramOnDisplay(const QString& programFolder, const QString& root, const QString& display, const QString& lang,
                   const QStringList& arguments = {}, DebugSwitch Debug = DebugSwitch::On,
                   const std::optional<PersonAccount>& Person = std::nullopt, const QString& SessionBus = QString()) {
    QStringList env = environmentWithRoot(root);
    env.removeIf([&](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "LANG=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=",
                               "DBUS_SESSION_BUS_ADDRESS="})
        if (e.startsWith(QLatin1String(name))) return true;
      if (Person)
        for (const char* name : {"HOME=", "XDG_", "XAUTHORITY="})
          if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=xcb") << QStringLiteral("LANG=") + lang;
    if (Person) env << QStringLiteral("HOME=") + Person->Home;
    if (!SessionBus.isEmpty()) env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + SessionBus;
    if (Person && !Person->AdminRoot.isEmpty()) env << QStringLiteral("CORVANE_ADMIN_ROOT=") + Person->AdminRoot;
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList debug = Debug == DebugSwitch::On ? QStringList{QStringLiteral("-DEBUGMODE")} : QStringList();
    const QString program = programFolder + QStringLiteral("/CorvaneRemote");
    if (Person)
      process_.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(Person->Uid),
                                                            QStringLiteral("--regid=%1").arg(Person->Uid),
                                                            QStringLiteral("--clear-groups"), program} +
                                                    debug + arguments);
    else
      process_.start(program, debug + arguments);
  }
  ~ProgramOnDisplay() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  bool running() const { return process_.state() == QProcess::Running; }
  QProcess process_;
};

}  // namespace corvane::test
