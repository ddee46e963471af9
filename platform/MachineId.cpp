#include "MachineId.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "FileLock.h"
#include "MachineRoot.h"
#include "MachineRootFiles.h"

namespace corvane::platform {

namespace {

QString readId(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromLatin1(f.read(128)).trimmed().toLower();
  static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
  return re.match(text).hasMatch() ? text : QString();
}

QString rootIdFile() { return joinPath(machineRoot(), QStringLiteral("machine-id")); }

// Creates the root's id file once; two processes starting together agree on one id. The id
// makes the machine key of the passwords stored below the root: the root's owner (and root)
// alone read it, and a file an earlier version left open to others is closed to them.
QString rootId() {
  const QString path = rootIdFile();
  QString id = readId(path);
  if (!id.isEmpty()) {
    keepToOwner(path);
    return id;
  }
  if (!ensureDir(machineRoot(), true)) return {};
  FileLock lock(path + QStringLiteral(".lock"));
  if (!lock.ok()) return {};
  id = readId(path);
  if (id.isEmpty()) {
    QString fresh;
    for (int i = 0; i < 4; ++i)
      fresh += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    if (writeFileAtomically(path, fresh.toLatin1() + '\n', 0600)) id = fresh;
  }
  return id;
}

}  // namespace

QString machineId() {
  if (!rootFromEnvironment()) {
    const QString system = readId(QStringLiteral("/etc/machine-id"));
    if (!system.isEmpty()) return system;
  }
  return rootId();
}

void keepSecretsToOwner() {
  // The databases' file name is the program's (TDBUser::kFileName).
  const QString database = QStringLiteral("corvane_remote_db.s3db");
  const QString userData = joinPath(userDataDir(), QStringLiteral("CorvaneRemote"));
  for (const QString& path : {programDataDir(), joinPath(programDataDir(), database), rootIdFile(), userData,
                              joinPath(userData, database)})
    if (QFileInfo::exists(path)) keepToOwner(path);
}

QString machineGuid() {
  const QString id = machineId();
  if (id.size() != 32) return {};
  return id.mid(0, 8) + QLatin1Char('-') + id.mid(8, 4) + QLatin1Char('-') + id.mid(12, 4) + QLatin1Char('-') +
         id.mid(16, 4) + QLatin1Char('-') + id.mid(20, 12);
}

}  // namespace corvane::platform
