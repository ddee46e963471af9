#pragma once
// The threads of the test's own process, by the name each carries.

#include <QDir>
#include <QFile>
#include <QString>

namespace corvane::test {

// Threads of this process that carry Name.
inline int threadsNamed(const QString& Name) {
  int count = 0;
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == Name) ++count;
  }
  return count;
}

}  // namespace corvane::test
