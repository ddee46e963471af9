/*
 * Replaces a program's files on disk and brings the program back up. UpdaterArgs::parse checks the
 * command line that startProgram later works from, waitForProgramEnd polls the process list until
 * the program file no longer runs, and replaceFiles copies the new files beside the old ones, then
 * swaps them by rename. The functions keep no state between calls, so the caller has to chain
 * them.
 */
#include "UpdaterCore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "Processes.h"
#include "Services.h"

namespace pf = corvane::platform;

namespace corvane::updater {

namespace {

const QString kNewSuffix = QStringLiteral(".upd-new");
const QString kOldSuffix = QStringLiteral(".upd-old");

bool renamePath(const QString& from, const QString& to) {
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool isElf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f" "ELF", 4);
}

// Writes source beside target as target + kNewSuffix, synced, with the old file's rights
// (a new file: readable, and executable when it is a program).
bool writeBeside(const QString& source, const QString& target, QString* error) {
  const QString temp = target + kNewSuffix;
  // A leftover from an earlier run goes first; if it were a link, opening it would write into the
  // file it points to.
  QFile::remove(temp);
  QFile in(source);
  QFile out(temp);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = source + QStringLiteral(": ") + in.errorString();
    return false;
  }
  if (!out.open(QIODevice::WriteOnly)) {
    *error = temp + QStringLiteral(": ") + out.errorString();
    return false;
  }
  QByteArray block;
  // Copied in blocks of 1 MiB, so a large file is never held in memory whole.
  while (!(block = in.read(1 << 20)).isEmpty()) {
    if (out.write(block) != block.size()) {
      *error = temp + QStringLiteral(": ") + out.errorString();
      return false;
    }
  }
  // Synced before any rename, so that the final name does not come to stand for data still waiting
  // to be written.
  if (!out.flush() || ::fsync(out.handle()) != 0) {
    *error = temp + QStringLiteral(": cannot be synced");
    return false;
  }
  out.close();
  QFileDevice::Permissions rights = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther;
  // An existing target passes its rights on; a new file gets 0644, or 0755 when it starts with the
  // ELF mark.
  if (QFileInfo(target).isFile())
    rights = QFile(target).permissions();
  else if (isElf(temp))
    rights |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
  QFile(temp).setPermissions(rights);
  return true;
}

}  // namespace

bool UpdaterArgs::parse(const QStringList& arguments, UpdaterArgs* out, QString* error) {
  // The program's path first, then: folder, program name, "3", "1", "show", service flag,
  // service name, service program, [rebranding value], [language].
  if (arguments.size() < 9) {
    *error = QStringLiteral("too few arguments");
    return false;
  }
  // Filled apart from *out, which stays untouched when a check below fails.
  UpdaterArgs a;
  a.programFolder = arguments.at(1);
  // startProgram joins folder and name without a separator, so the slash must be there.
  if (!a.programFolder.endsWith(QLatin1Char('/'))) a.programFolder += QLatin1Char('/');
  a.exeName = arguments.at(2);
  a.startedByService = arguments.at(6) == QLatin1String("1");
  a.serviceName = arguments.at(7);
  // Both trailing arguments are optional: with 10 entries index 9 is read and the language stays
  // empty. "0" counts as no value.
  a.rebrandingAu = arguments.size() > 9 && arguments.at(9) != QLatin1String("0") ? arguments.at(9) : QString();
  a.language = arguments.size() > 10 ? arguments.at(10) : QString();
  if (!QDir::isAbsolutePath(a.programFolder) || !QFileInfo(a.programFolder).isDir()) {
    *error = QStringLiteral("not a program folder: ") + a.programFolder;
    return false;
  }
  // The name is appended to the folder, so a slash or a dot name would lead to something other
  // than a file in it.
  if (a.exeName.isEmpty() || a.exeName.contains(QLatin1Char('/')) || a.exeName == QLatin1String("..") ||
      a.exeName == QLatin1String(".")) {
    *error = QStringLiteral("not a program name: ") + a.exeName;
    return false;
  }
  *out = a;
  return true;
}

ReplaceResult replaceFiles(const QString& sourceFolder, const QString& targetFolder, const QStringList& skip) {
  ReplaceResult r;
  QDir src(sourceFolder);
  QStringList names = src.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  names.removeIf([&](const QString& n) { return skip.contains(n); });
  const QString target = targetFolder.endsWith(QLatin1Char('/')) ? targetFolder : targetFolder + QLatin1Char('/');
  // An update with nothing left after the skip list is a failure, not an empty success.
  if (names.isEmpty()) {
    r.error = QStringLiteral("the update holds no files");
    return r;
  }
  // Goes through all names, also those not written yet; removing a missing file does no harm.
  auto removeNew = [&] {
    for (const QString& n : names) QFile::remove(target + n + kNewSuffix);
  };
  // 1. Every new file beside its target.
  for (const QString& n : names) {
    if (!writeBeside(src.filePath(n), target + n, &r.error)) {
      removeNew();
      return r;
    }
  }
  // 2. Swap them in one by one; on failure put back what was swapped.
  struct Swapped {
    QString name;
    bool hadOld;
  };
  QList<Swapped> done;
  // Undoes the swaps last to first. A file that had no predecessor is deleted, since there is
  // nothing to move back over it.
  auto rollBack = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const QString path = target + it->name;
      if (it->hadOld)
        renamePath(path + kOldSuffix, path);
      else
        QFile::remove(path);
    }
    removeNew();
  };
  for (const QString& n : names) {
    const QString path = target + n;
    const QFileInfo old(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    const bool hadOld = old.exists() || old.isSymLink();
    // A folder or link under the name stops the update, because a rename would put a plain file in
    // its place.
    if (hadOld && (!old.isFile() || old.isSymLink())) {
      r.error = path + QStringLiteral(": not a file, not replaced");
      rollBack();
      return r;
    }
    if (hadOld && !renamePath(path, path + kOldSuffix)) {
      r.error = path + QStringLiteral(": cannot be moved aside");
      rollBack();
      return r;
    }
    if (!renamePath(path + kNewSuffix, path)) {
      r.error = path + QStringLiteral(": the new file cannot be renamed in");
      // This file is not in done yet, so rollBack would not bring its old version back.
      if (hadOld) renamePath(path + kOldSuffix, path);
      rollBack();
      return r;
    }
    // Recorded only after both renames, so done lists complete swaps alone.
    done.push_back({n, hadOld});
    r.replaced << n;
  }
  // 3. The old files go.
  for (const Swapped& s : done)
    if (s.hadOld) QFile::remove(target + s.name + kOldSuffix);
  r.ok = true;
  return r;
}

bool waitForProgramEnd(const QString& programFile, int askAfterMs, int killAfterMs) {
  const QFileInfo file(programFile);
  // canonicalFilePath resolves links but is empty for a missing file, which is then looked for by
  // its absolute path.
  const QString wanted = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
  auto running = [&] {
    QList<qint64> pids;
    // Leaves out the updater itself and other users' processes, so the latter do not hold up the
    // wait.
    for (const pf::ProcessInfo& p : pf::listProcesses())
      if (p.pid != ::getpid() && p.uid == ::geteuid() && p.exePath == wanted) pids << p.pid;
    return pids;
  };
  QElapsedTimer t;
  t.start();
  bool asked = false;
  while (true) {
    const QList<qint64> pids = running();
    if (pids.isEmpty()) return true;
    // SIGTERM is sent in one round only; the polling then gives the processes time to close.
    if (!asked && t.elapsed() >= askAfterMs) {
      for (qint64 pid : pids) ::kill(pid_t(pid), SIGTERM);
      asked = true;
    }
    // With 2000 and 3000, SIGTERM goes out after about 2 s and the forced end comes after about 5
    // s, followed by up to 5 s of waiting for the exits. The list is this round's, so processes
    // started since SIGTERM are included.
    if (t.elapsed() >= qint64(askAfterMs) + killAfterMs) {
      for (qint64 pid : pids) pf::terminateProcess(pid);
      return pf::waitForProcessesToExit(pids, 5000);
    }
    QThread::msleep(50);
  }
}

bool startProgram(const UpdaterArgs& args, QString* error) {
  // When the named service is not installed, the program is started directly even if a service ran
  // it before.
  if (args.startedByService && !args.serviceName.isEmpty() && pf::services::isInstalled(args.serviceName))
    return pf::services::start(args.serviceName, error);
  pf::LaunchOptions o;
  o.program = args.programFolder + args.exeName;
  o.workingDir = args.programFolder;
  // Detached, so that the program does not depend on the updater, which may end right after.
  o.detached = true;
  qint64 pid = 0;
  return pf::startProcess(o, &pid, error);
}

}  // namespace corvane::updater
