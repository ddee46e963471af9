#pragma once
// What the tests of the virtual printer's installation by a person who is not root share: in the
// test's mount namespace (tests/support/private-system-bus) /etc/cups becomes a folder of the
// test's own, and /usr/sbin/lpadmin a stand-in that notes who ran it with which arguments and
// hands them to the real lpadmin against the test's CUPS scheduler. Needs root.

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>

#include "CupsServer.h"
#include "Elevation.h"
#include "TempRoot.h"

namespace corvane::test {

inline QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline bool writeExecutable(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) return false;
  f.close();
  return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// A folder of the test's own in place of /etc/cups, for this mount namespace.
class OwnCupsFolder {
 public:
  OwnCupsFolder() {
    ::chmod(QFile::encodeName(folder_.path()).constData(), 0755);
    bound_ = ::mount(QFile::encodeName(folder_.path()).constData(), "/etc/cups", nullptr, MS_BIND, nullptr) == 0;
  }
  ~OwnCupsFolder() {
    if (bound_) ::umount2("/etc/cups", MNT_DETACH);
  }
  bool ok() const { return bound_; }

 private:
  TempRoot folder_;
  bool bound_ = false;
};

// /usr/sbin/lpadmin for this mount namespace: notes the user id it runs as and its arguments
// (one a line), then runs a copy of the real lpadmin against the test's scheduler.
class LpadminStandIn {
 public:
  explicit LpadminStandIn(int cupsPort) {
    const QString dir = folder_.path();
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QString real = dir + QStringLiteral("/lpadmin.real");
    if (!QFile::copy(QStringLiteral("/usr/sbin/lpadmin"), real) || ::chmod(QFile::encodeName(real).constData(), 0755) != 0)
      return;
    const QByteArray d = QFile::encodeName(dir);
    const QByteArray script = "#!/bin/sh\n/usr/bin/id -u > '" + d + "/uid'\nprintf '%s\\n' \"$@\" > '" + d +
                              "/arguments'\nCUPS_SERVER=127.0.0.1:" + QByteArray::number(cupsPort) + " exec '" + d +
                              "/lpadmin.real' \"$@\"\n";
    const QString standIn = dir + QStringLiteral("/lpadmin");
    bound_ = writeExecutable(standIn, script) &&
             ::mount(QFile::encodeName(standIn).constData(), "/usr/sbin/lpadmin", nullptr, MS_BIND, nullptr) == 0;
  }
  ~LpadminStandIn() {
    if (bound_) ::umount2("/usr/sbin/lpadmin", MNT_DETACH);
  }
  bool ok() const { return bound_; }
  bool ran() const { return QFileInfo::exists(folder_.path() + QStringLiteral("/arguments")); }
  QStringList arguments() const {
    QStringList lines = readText(folder_.path() + QStringLiteral("/arguments")).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
  QString uid() const { return readText(folder_.path() + QStringLiteral("/uid")).trimmed(); }

 private:
  TempRoot folder_;
  bool bound_ = false;
};

// All of that for a test of the installation through an administrator: polkit asks an
// administrator before pkexec runs a program, /etc/cups is the test's own, a scheduler of the
// test's runs and lpadmin is the stand-in against it. Set() makes them, in that order.
struct AdministratorsPrinterRoad {
  std::optional<OwnCupsFolder> etc;
  std::optional<CupsServer> cups;
  std::optional<LpadminStandIn> lpadmin;

  testing::AssertionResult Set() {
    if (::geteuid() != 0) return testing::AssertionFailure() << "runs through private-system-bus and test-accounts, as root";
    if (!allow(QStringLiteral("@as []")) || !askAnAdministratorFor(kExecAction))
      return testing::AssertionFailure() << "the test's polkit did not take its answers";
    if (!etc.emplace().ok()) return testing::AssertionFailure() << "/etc/cups is not the test's own";
    if (const QString skip = cups.emplace().skipReason(); !skip.isEmpty())
      return testing::AssertionFailure() << skip.toStdString();
    if (!lpadmin.emplace(cups->port()).ok()) return testing::AssertionFailure() << "no lpadmin stand-in";
    return testing::AssertionSuccess();
  }
};

}  // namespace corvane::test
