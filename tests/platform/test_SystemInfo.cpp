/*
 * Feeds fixed os-release and meminfo texts to the parsers, where exact results are known, and then
 * asks the real machine. The live values differ from one machine to the next, so they are checked
 * only for being present, for their order of size or for their form.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "SystemInfo.h"

using namespace corvane::platform;

TEST(SystemInfo, OsReleaseParsing) {
  struct Case {
    QByteArray text;
    QString pretty;
    QString versionId;
    int major, minor;
  };
  // Without PRETTY_NAME the name is put together from NAME and VERSION, and with neither it falls
  // back to Linux. The minor version is a number, so "22.04" gives 22 and 4, and "12" gives 12 and
  // 0.
  const QList<Case> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
       QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("12"), 12, 0},
      {"NAME='Ubuntu'\nVERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\nVERSION_ID=\"22.04\"\n",
       QStringLiteral("Ubuntu 22.04.3 LTS (Jammy Jellyfish)"), QStringLiteral("22.04"), 22, 4},
      {"# comment\nNAME=Arch Linux\nID=arch\n", QStringLiteral("Arch Linux"), QString(), 0, 0},
      {"", QStringLiteral("Linux"), QString(), 0, 0},
  };
  for (const Case& c : cases) {
    const OsRelease r = parseOsRelease(c.text);
    EXPECT_EQ(r.prettyName, c.pretty);
    EXPECT_EQ(r.versionId, c.versionId);
    EXPECT_EQ(r.major, c.major);
    EXPECT_EQ(r.minor, c.minor);
  }
  const OsRelease here = osRelease();
  EXPECT_FALSE(here.prettyName.isEmpty());
  EXPECT_FALSE(here.kernelRelease.isEmpty());
}

TEST(SystemInfo, MemoryProcessorDiskAndAddresses) {
  const QByteArray meminfo = "MemTotal:       16318756 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n";
  // The file counts in kB of 1024 bytes, so the result is multiplied out to bytes.
  EXPECT_EQ(meminfoBytes(meminfo, "MemTotal"), 16318756ULL * 1024);
  EXPECT_EQ(meminfoBytes(meminfo, "MemAvailable"), 8000000ULL * 1024);
  // A key must match whole: "Mem" begins all three lines but names none of them, and an unknown
  // key gives 0.
  EXPECT_EQ(meminfoBytes(meminfo, "Mem"), 0u);
  EXPECT_GT(physicalMemoryBytes(false), 0u);
  EXPECT_LE(physicalMemoryBytes(true), physicalMemoryBytes(false));
  EXPECT_GT(logicalCpuCount(), 0);
  EXPECT_EQ(architectureText(QStringLiteral("x86_64")), QStringLiteral("64-bit"));
  EXPECT_EQ(architectureText(QStringLiteral("i686")), QStringLiteral("32-bit"));
  ASSERT_TRUE(diskCapacityBytes(QStringLiteral("/")));
  // The assertion before this line covers the capacity only; free space is read from the same
  // folder and can't exceed it.
  EXPECT_LE(*diskFreeBytes(QStringLiteral("/")), *diskCapacityBytes(QStringLiteral("/")));
  EXPECT_FALSE(diskCapacityBytes(QStringLiteral("/nonexistent-folder")));
  // The flag decides whether loopback addresses are listed.
  EXPECT_TRUE(interfaceIPv4Addresses(true).contains(QStringLiteral("127.0.0.1")));
  EXPECT_FALSE(interfaceIPv4Addresses(false).contains(QStringLiteral("127.0.0.1")));
  EXPECT_FALSE(hostName().isEmpty());
  // Six pairs of upper-case hex digits, or nothing on a machine without an adapter.
  const QString mac = firstAdapterHardwareAddress();
  EXPECT_TRUE(mac.isEmpty() || QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(mac).hasMatch())
      << mac.toStdString();
  // An all-zero address, as the loopback interface has, must not be reported as an adapter's.
  EXPECT_NE(mac, QStringLiteral("00:00:00:00:00:00"));
}
