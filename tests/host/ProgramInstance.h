#pragma once
// The real program started as a person starts it, for the process host's tests: its path in
// the build, its main log read back, and one running instance on a root and a display of its
// own (debug mode, so that every line is logged).

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include "TempRoot.h"
#include "UN_HandOver.h"

namespace corvane::test {

inline QString programPath() {
  return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/CorvaneRemote");
}

inline QString logText(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")},
                  QDir::Files);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

inline bool waitForLog(const QString& root, const QString& text, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (logText(root).contains(text)) return true;
    QThread::msleep(50);
  }
  return false;
}

// One running instance of the program on its own root and display.
class Instance {
 public:
  Instance(const QString& root, const QString& display, const QStringList& args = {}) {
    QStringList env = environmentWithRoot(root);
    env.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("DISPLAY=")) || e.startsWith(QStringLiteral("QT_QPA_PLATFORM=")); });
    env << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debug mode after the installer's positional arguments and before the at-sign values.
    QStringList all = args;
    qsizetype at = 0;
    while (at < all.size() && !all.at(at).startsWith(QLatin1Char('@'))) ++at;
    all.insert(at, QStringLiteral("-DEBUGMODE"));
    process_.start(programPath(), all);
  }
  ~Instance() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  QProcess& process() { return process_; }
  qint64 pid() const { return process_.processId(); }
  // Ends it through its pipe, as another instance would.
  bool terminate() {
    if (!GF_SendCloseToApp(pid())) return false;
    return process_.waitForFinished(30000) && process_.exitCode() == 0;
  }

 private:
  QProcess process_;
};

}  // namespace corvane::test
