#pragma once
// What the file-transfer road test adds to the road fixture: folders of known bytes, a
// sibling program's own log on a computer, the desktop viewer's process on it, and the part
// files a receiving computer keeps of a file that has not arrived whole.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <signal.h>

#include "MachineRoot.h"
#include "RoadSupport.h"

namespace corvane::test::road {

// Size bytes that depend on Seed, in the file Path (its folders made).
inline bool writeBytes(const QString& Path, int Size, quint32 Seed) {
  QDir().mkpath(QFileInfo(Path).path());
  QFile f(Path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray b(Size, Qt::Uninitialized);
  quint32 x = 2463534242u + Seed;
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return f.write(b) == Size;
}

// Every file below Folder by its path relative to it, with its bytes.
inline QMap<QString, QByteArray> filesBelow(const QString& Folder) {
  QMap<QString, QByteArray> out;
  const QDir base(Folder);
  QDirIterator it(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    out.insert(base.relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
  }
  return out;
}

// The log of one program of a computer ("CorvaneDesktopViewer.log"), from byte From on.
inline QString programLogNamed(const QString& Root, const QString& FileName, qint64 From = 0) {
  QDirIterator it(Root, {FileName}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    if (From > 0) f.seek(std::min(From, f.size()));
    return QString::fromUtf8(f.readAll());
  }
  return {};
}

inline qint64 programLogSize(const QString& Root, const QString& FileName) {
  QDirIterator it(Root, {FileName}, QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? QFileInfo(it.next()).size() : 0;
}

// The process id of the desktop viewer running on the machine root Root; 0 when none.
inline qint64 desktopViewerPid(const QString& Root) {
  const QByteArray rootVar = QByteArray(platform::kRootEnvVar) + '=' + Root.toLocal8Bit();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    if (!QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith(QStringLiteral("/CorvaneDesktopViewer")))
      continue;
    QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!env.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& v : env.readAll().split('\0'))
      if (v == rootVar) return pid;
  }
  return 0;
}

// The folders of part files below Root (each "CorvaneRemoteTemp"): where a computer keeps the
// bytes of a file that is still coming.
inline QStringList partFolders(const QString& Root) {
  QStringList out;
  QDirIterator it(Root, {QStringLiteral("CorvaneRemoteTemp")}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

// The largest part file (".qxpf") in Folders; 0 when there is none.
inline qint64 largestPartFile(const QStringList& Folders) {
  qint64 largest = 0;
  for (const QString& folder : Folders)
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.qxpf")}, QDir::Files | QDir::Hidden))
      largest = std::max(largest, f.size());
  return largest;
}

}  // namespace corvane::test::road
