/*
 * Points the root variable at a fresh folder and puts the earlier state back on destruction. The
 * platform's state is reset after each change of the variable.
 */
#include "TempRoot.h"

#include <QDir>
#include <QProcessEnvironment>

#include <cstdlib>

#include "MachineRoot.h"

namespace corvane::test {

TempRoot::TempRoot() : dir_(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX")) {
  const char* prev = std::getenv(platform::kRootEnvVar);
  // Kept apart from the value, so that a variable set to nothing is restored as set, not removed.
  hadPrevious_ = prev != nullptr;
  if (hadPrevious_) previous_ = prev;
  setenv(platform::kRootEnvVar, QFile::encodeName(dir_.path()).constData(), 1);
  platform::resetForTests();
}

TempRoot::~TempRoot() {
  if (hadPrevious_)
    setenv(platform::kRootEnvVar, previous_.constData(), 1);
  else
    unsetenv(platform::kRootEnvVar);
  platform::resetForTests();
}

QString TempRoot::makeSibling(const QString& name) const {
  const QString p = dir_.path() + QLatin1Char('/') + name;
  QDir().mkpath(p);
  return p;
}

QStringList environmentWithRoot(const QString& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Replaces an inherited value; this process's own environment stays unchanged.
  env.insert(QString::fromLatin1(platform::kRootEnvVar), root);
  return env.toStringList();
}

}  // namespace corvane::test
