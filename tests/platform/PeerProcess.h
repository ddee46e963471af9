#pragma once
// Runs platform_peer as another machine (its own root) and reads its key=value lines.

#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QString>

#include "TempRoot.h"

namespace corvane::test {

class PeerProcess {
 public:
  PeerProcess(const QString& root, const QStringList& args) {
    process_.setEnvironment(environmentWithRoot(root));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(CORVANE_PEER_PROGRAM), args);
    process_.waitForStarted(10000);
  }
  ~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.write("quit\n");
      process_.closeWriteChannel();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }
  // Reads lines until one equals `last` (or starts with it and "="); false on time-out.
  bool readUntil(const QString& last, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      while (process_.canReadLine()) {
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) values_.insert(line.left(eq), line.mid(eq + 1));
        if (line == last || (eq > 0 && line.left(eq) == last)) return true;
      }
      if (process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(100);
    }
    return false;
  }
  QString value(const QString& key) const { return values_.value(key); }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QMap<QString, QString> values_;
};

// Points this process at another root for the scope's lifetime.
class UseRoot {
 public:
  explicit UseRoot(const QString& root);
  ~UseRoot();

 private:
  QByteArray previous_;
};

}  // namespace corvane::test

#include <cstdlib>

#include "MachineRoot.h"

inline corvane::test::UseRoot::UseRoot(const QString& root) {
  previous_ = qgetenv(corvane::platform::kRootEnvVar);
  qputenv(corvane::platform::kRootEnvVar, root.toLocal8Bit());
  corvane::platform::resetForTests();
}

inline corvane::test::UseRoot::~UseRoot() {
  qputenv(corvane::platform::kRootEnvVar, previous_);
  corvane::platform::resetForTests();
}
