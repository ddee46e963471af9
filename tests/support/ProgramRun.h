#pragma once
// The real program started as a person starts it, for the tests of the program itself: a
// program folder per machine root (the build's bin folder, linked file by file, with the
// root's own "SConf.ini", so the shared build folder is never written), the settings that
// point it at the local service, its main log read back, and one start on an X display.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include "TempRoot.h"

namespace corvane::test {

inline QString programBuildDir() { return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")); }

// The program folder of one root: the build's program, engine and recorder libraries and
// sibling programs (hard links where the file system allows them, else copies) and the root's
// own "SConf.ini".
inline QString makeProgramFolder(const QString& root, const QString& sconf) {
  const QString bin = root + QStringLiteral("/program");
  QDir().mkpath(bin);
  const QDir built(programBuildDir() + QStringLiteral("/bin"));
  for (const QString& name : built.entryList(QDir::Files)) {
    if (name == QLatin1String("SConf.ini")) continue;
    const QString from = built.filePath(name), to = bin + QLatin1Char('/') + name;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) QFile::copy(from, to);
  }
  QFile f(bin + QStringLiteral("/SConf.ini"));
  if (f.open(QIODevice::WriteOnly)) f.write(sconf.toUtf8());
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

// One start of the program, as a person starts it, on its root, display and language (debug
// mode, so that every line is logged).
class ProgramOnDisplay {
 public:
  ProgramOnDisplay(const QString& programFolder, const QString& root, const QString& display, const QString& lang) {
    QStringList env = environmentWithRoot(root);
    env.removeIf([](const QString& e) {
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "LANG=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="})
        if (e.startsWith(QLatin1String(name))) return true;
      return false;
    });
    env << QStringLiteral("DISPLAY=") + display << QStringLiteral("QT_QPA_PLATFORM=xcb") << QStringLiteral("LANG=") + lang;
    process_.setEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(programFolder + QStringLiteral("/CorvaneRemote"), {QStringLiteral("-DEBUGMODE")});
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
