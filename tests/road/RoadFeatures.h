#pragma once
// What the features' road tests add to the road fixture: every log of a computer, the
// siblings' included (the chat window records there what it shows).

#include <QDirIterator>
#include <QFile>
#include <QString>

namespace corvane::test::road {

// Every ".log" file below a machine root, in one text.
inline QString allLogs(const QString& Root) {
  QString all;
  QDirIterator it(Root, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

}  // namespace corvane::test::road
