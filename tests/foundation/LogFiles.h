#pragma once
// Reading the files that a log's writer thread produces.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <thread>

namespace corvane::test {

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls (up to 20 s) until the file holds `needle`: the writer runs on its own thread.
inline bool waitForContent(const QString& path, const QByteArray& needle) {
  for (int i = 0; i < 2000; ++i) {
    if (readAll(path).contains(needle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace corvane::test
