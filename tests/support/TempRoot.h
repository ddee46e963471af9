#pragma once
// A machine root of the test's own: a fresh temporary folder that CORVANE_ROOT points at
// for the fixture's lifetime. The previous value is restored afterwards.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace corvane::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  QString path() const { return dir_.path(); }
  // A second root below this one, for a second "computer" in the same test.
  QString makeSibling(const QString& name) const;

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  bool hadPrevious_ = false;
};

// Environment for a child process that should see `root` as its machine.
QStringList environmentWithRoot(const QString& root);

}  // namespace corvane::test
