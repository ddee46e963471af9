/*
 * Checks how a Windows version becomes an edition index and a display name, and how folders, local
 * address, memory sizes, system report and file deletion behave. Functions that take their inputs
 * as arguments run through case tables or fake callbacks with exact results. Calls that ask the
 * running system are mostly checked for shape, such as an ending or a positive number, because
 * their values differ between machines. Tests that use folders or files create a TempRoot first
 * and build their paths below it. Two tests change the process-wide default locale and set it
 * again before they end.
 */
#include <QDir>
#include <QFile>
#include <QLocale>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MachineId.h"
#include "MachineRoot.h"
#include "TempRoot.h"
#include "UN_WindowsVersion.h"

TEST(WindowsVersion, EditionIndexAndDisplayName) {
  // One row feeds two independent lookups. The flag r2 goes only to the index lookup, so the two
  // 5.2 server rows get indexes 5 and 6 but share one display name.
  struct Case {
    TOSVersionData v;
    bool r2;
    int index;
    const char* name;
  };
  // Rows sit on both sides of a limit where the build number decides: 21999 is still index 15,
  // 22000 is 16. In the fourth number, 1 selects the client names, while 2 and 3 select the server
  // names. Versions between known ones, such as 6.4, give index 0 and plain "Windows".
  const Case cases[] = {
      {{5, 0, 2195, 1}, false, 1, "Windows"},
      {{5, 0, 2195, 3}, false, 2, "Windows Server"},
      {{5, 1, 2600, 1}, false, 3, "Windows"},
      {{5, 2, 3790, 1}, false, 4, "Windows"},
      {{5, 2, 3790, 3}, false, 5, "Windows Server"},
      {{5, 2, 3790, 3}, true, 6, "Windows Server"},
      {{5, 3, 0, 1}, false, 0, "Windows"},
      {{6, 0, 6002, 1}, false, 7, "Windows Vista"},
      {{6, 0, 6002, 2}, false, 8, "Windows Server 2008"},
      {{6, 1, 7601, 1}, false, 9, "Windows 7"},
      {{6, 1, 7601, 3}, false, 10, "Windows Server 2008 R2"},
      {{6, 2, 9200, 1}, false, 11, "Windows 8"},
      {{6, 2, 9200, 3}, false, 12, "Windows Server 2012"},
      {{6, 3, 9600, 1}, false, 13, "Windows 8.1"},
      {{6, 3, 9600, 3}, false, 14, "Windows Server 2012 R2"},
      {{6, 4, 0, 1}, false, 0, "Windows"},
      {{10, 0, 19045, 1}, false, 15, "Windows 10"},
      {{10, 0, 21999, 1}, false, 15, "Windows 10"},
      {{10, 0, 22000, 1}, false, 16, "Windows 11"},
      {{10, 0, 22631, 1}, false, 16, "Windows 11"},
      {{10, 0, 14393, 3}, false, 17, "Windows Server 2016"},
      {{10, 0, 17133, 3}, false, 17, "Windows Server 2016"},
      {{10, 0, 17600, 3}, false, 17, "Windows Server 2019"},  // the two tables differ here
      {{10, 0, 17763, 3}, false, 18, "Windows Server 2019"},
      {{10, 0, 20348, 3}, false, 19, "Windows Server 2022"},
      {{10, 0, 26100, 3}, false, 20, "Windows Server 2022"},  // no 2025 in the display names
      {{11, 0, 0, 1}, false, 0, "Windows"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsEditionIndexOf(c.v, c.r2), c.index) << c.v.Major << "." << c.v.Minor << "." << c.v.Build;
    EXPECT_EQ(WindowsVersionNameOf(c.v, false), QString::fromLatin1(c.name)) << c.v.Build;
  }
  // The blank after the bracket belongs to the format, and the next test relies on the same text.
  EXPECT_EQ(WindowsVersionNameOf({10, 0, 19045, 1}, true), QStringLiteral("Windows 10 Build( 19045)"));
  EXPECT_EQ(GetWindowsEditionName(15), QStringLiteral("Windows 10"));
  EXPECT_EQ(GetWindowsEditionName(20), QStringLiteral("Windows Server 2025"));
  // Indexes outside 1 to 20 must give a text and not read beyond the names: 0, 21 and -1 test both
  // ends.
  EXPECT_EQ(GetWindowsEditionName(0), QStringLiteral("Unknown"));
  EXPECT_EQ(GetWindowsEditionName(21), QStringLiteral("Unknown"));
  EXPECT_EQ(GetWindowsEditionName(-1), QStringLiteral("Unknown"));
}

TEST(WindowsVersion, ThisSystemHasNoEditionButANameWithItsBuild) {
  EXPECT_EQ(GetWindowsEditionIndex(), 0);
  const QString name = GetWindowsVersionName(false);
  EXPECT_FALSE(name.isEmpty());
  const QString withBuild = GetWindowsVersionName(true);
  // The long form must be the short name plus the build, so both calls have to agree on the name.
  EXPECT_TRUE(withBuild.startsWith(name + QStringLiteral(" Build( "))) << withBuild.toStdString();
  EXPECT_TRUE(withBuild.endsWith(QLatin1Char(')')));
}

TEST(WindowsVersion, RealMajorVersion) {
  struct Case {
    int M, m;
    bool wmi, reg;
    // These are the answers the two callbacks give. They differ from M in some rows, so the
    // expected value shows which source won.
    int wmiMajor, regMajor;
    int expected;
    bool regAsked;
  };
  const Case cases[] = {
      {6, 2, true, true, 10, 10, 10, false},  // run without a manifest: WMI knows better
      {6, 2, true, true, 6, 10, 10, true},    // WMI not greater: the registry is asked
      {6, 2, true, true, 6, 6, 6, true},
      {6, 1, true, true, 10, 10, 6, false},   // not above 6.1: nothing asked
      {6, 2, false, true, 10, 10, 6, false},  // without the WMI flag the answer is M
      {10, 0, true, false, 10, 11, 10, false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each row starts with a registry that has not been asked.
    bool asked = false;
    // The sources are passed as callbacks so that the slower question is put only when needed.
    // With 6.2, WMI 6 and registry 10, WMI is not above 6, the registry callback runs and 10 is
    // the result. With WMI 10 the registry callback must stay untouched.
    const int v = RealMajorVersionOf(
        c.M, c.m, c.wmi, c.reg, [&] { return c.wmiMajor; },
        [&] {
          asked = true;
          return c.regMajor;
        });
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(asked, c.regAsked);
  }
  EXPECT_GT(GetRealWindowsMajorVersion(true, true), 0);
}

TEST(WindowsVersion, FoldersNamesAndAddresses) {
  // Has to exist before the first folder is asked for, as the paths are expected below it.
  corvane::test::TempRoot root;
  const QString root_ = root.path();
  for (const QString& f : {GetLocalAppDataFolder(), GetCommonAppDataFolder(), GetDesktopDirectoryPath(),
                           GetProgramFilesFolder(), GetPublicDocumentsFolder(), GetTempFolderPath()}) {
    EXPECT_TRUE(f.endsWith(QLatin1Char('/'))) << f.toStdString();
    // canonicalPath resolves links, but gives an empty text for a folder that does not exist. The
    // plain prefix comparison covers that second case.
    EXPECT_TRUE(QDir(f).canonicalPath().startsWith(QDir(root_).canonicalPath()) || f.startsWith(root_))
        << f.toStdString();
  }
  // Joined without a separator: this works only because the folder functions end their result with
  // a slash.
  EXPECT_EQ(GetCommonAppDataFolder() + QStringLiteral("CorvaneRemote"), corvane::platform::programDataDir());
  EXPECT_TRUE(QDir(GetTempFolderPath()).exists());
  // An unknown folder number gives an empty text, not a fallback folder.
  EXPECT_EQ(GetSpecialFolderPath(0x7777), QString());
  EXPECT_EQ(GetWindowsDirectoryPath(), QStringLiteral("/"));
  EXPECT_EQ(GetWindowsDirectoryPrefix(2), QStringLiteral("/"));
  EXPECT_EQ(ReadMachineGuid(), corvane::platform::machineGuid());
  EXPECT_FALSE(GetComputerNameStr().isEmpty());
  // Only the host part is wanted, so a domain after a dot must be cut off.
  EXPECT_FALSE(GetComputerNameStr().contains(QLatin1Char('.')));
  EXPECT_GT(GetPhysicalMemoryBytes(false), 0u);
  EXPECT_LE(GetPhysicalMemoryBytes(true), GetPhysicalMemoryBytes(false));
}

TEST(WindowsVersion, LocalAddressChoice) {
  struct Case {
    QStringList resolved, interfaces;
    QString expected;
  };
  // The rows fit one rule: the last resolved address that is not a loopback wins, then the last
  // interface address, then the loopback itself, and with nothing at all an empty text. In the
  // second row the loopback comes last and is still passed over.
  const QList<Case> cases = {
      {{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7")}, {}, QStringLiteral("192.168.1.7")},
      {{QStringLiteral("192.168.1.7"), QStringLiteral("127.0.1.1")}, {}, QStringLiteral("192.168.1.7")},
      {{QStringLiteral("127.0.1.1")}, {QStringLiteral("10.1.2.3"), QStringLiteral("172.16.0.4")}, QStringLiteral("172.16.0.4")},
      {{QStringLiteral("127.0.1.1")}, {}, QStringLiteral("127.0.1.1")},
      {{}, {}, QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalIPAddressFrom(c.resolved, c.interfaces), c.expected);
}

TEST(WindowsVersion, BytesAsGigabytesFollowTheLocale) {
  // Takes a copy of the current default, which the last line puts back for later tests in this
  // process.
  const QLocale previous;
  QLocale::setDefault(QLocale::c());
  // A GB is 1024 * 1024 * 1024 bytes here: 17179869184 / 1073741824 = 16, and 1610612736 gives
  // 1.5.
  EXPECT_EQ(FormatBytesAsGB(17179869184ULL), QStringLiteral("16.0 GB"));
  EXPECT_EQ(FormatBytesAsGB(0), QStringLiteral("0.0 GB"));
  EXPECT_EQ(FormatBytesAsGB(1610612736ULL), QStringLiteral("1.5 GB"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatBytesAsGB(17179869184ULL), QStringLiteral("16,0 GB"));
  QLocale::setDefault(previous);
}

TEST(WindowsVersion, SystemReport) {
  corvane::test::TempRoot root;
  // The report's sizes follow the default locale, so the decimal point expected below needs this.
  QLocale::setDefault(QLocale::c());
  // Answers with the question itself, so each report line shows which class and property it was
  // built from. The disk needs digits: 107374182400 bytes are 100 GB and 53687091200 are 50 GB.
  // The class is matched by its start because a WHERE clause may follow it.
  auto fake = [](const QString& cls, const QString& prop) -> QString {
    if (cls.startsWith(QLatin1String("Win32_LogicalDisk"))) return prop == QLatin1String("Size") ? "107374182400" : "53687091200";
    return cls + QLatin1Char('.') + prop;
  };
  const QStringList lines = SystemInformationReportLines(fake, 17179869184ULL);
  // Must stop the test on failure, as the lines below index up to 18.
  ASSERT_EQ(lines.size(), 19);
  EXPECT_EQ(lines[0], QStringLiteral("SYSTEM INFORMATION REPORT"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Generated: ")));
  EXPECT_EQ(lines[2], QString());
  EXPECT_EQ(lines[4], QStringLiteral("OS: Win32_OperatingSystem.Caption"));
  EXPECT_EQ(lines[5], QStringLiteral("Architecture: Win32_OperatingSystem.OSArchitecture"));
  EXPECT_EQ(lines[8], QStringLiteral("CPU: Win32_Processor.Name"));
  EXPECT_EQ(lines[11], QStringLiteral("Total RAM: 16.0 GB"));
  EXPECT_EQ(lines[13], QStringLiteral("=== HARD DISK (C:) ==="));
  EXPECT_EQ(lines[14], QStringLiteral("Capacity: 100.0 GB"));
  EXPECT_EQ(lines[15], QStringLiteral("Free Space: 50.0 GB"));
  EXPECT_EQ(lines[18], QStringLiteral("GPU: Win32_VideoController.Name"));
  // No system drive value: the report cannot be built.
  EXPECT_THROW(SystemInformationReportLines([](const QString&, const QString&) { return QStringLiteral("N/A"); }, 1),
               std::exception);

  const QString file = root.path() + QStringLiteral("/SystemInfo.txt");
  // This run takes its values from the machine, so only fixed parts of the text are compared
  // afterwards.
  ASSERT_TRUE(GetSystemInformationReport(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // value() is used on this list because it gives an empty text for an index past the end.
  const QStringList written = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  EXPECT_EQ(written.value(0), QStringLiteral("SYSTEM INFORMATION REPORT"));
  EXPECT_TRUE(written.value(14).startsWith(QStringLiteral("Capacity: ")));
  EXPECT_FALSE(written.value(4).endsWith(QStringLiteral("N/A")));
  // The folders of the path are not created on the way; the call reports failure instead.
  EXPECT_FALSE(GetSystemInformationReport(root.path() + QStringLiteral("/missing/folder/SystemInfo.txt")));
  QLocale::setDefault(QLocale::system());
}

TEST(WindowsVersion, WmiStandIns) {
  EXPECT_NE(GetWmiValue(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("Caption")), QStringLiteral("N/A"));
  EXPECT_TRUE(GetWmiValue(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("OSArchitecture")).endsWith(QStringLiteral("-bit")));
  bool ok = false;
  // The number itself is of no interest, only whether the whole text parses as one.
  GetWmiValue(QStringLiteral("Win32_LogicalDisk WHERE DeviceID='C:'"), QStringLiteral("Size")).toULongLong(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(GetWmiValue(QStringLiteral("Win32_LogicalDisk WHERE DeviceID='D:'"), QStringLiteral("Size")), QStringLiteral("N/A"));
  // "N/A" marks a value that cannot be had, while "Error" below marks a class name that is not
  // well formed.
  EXPECT_EQ(GetWmiValue(QStringLiteral("Win32_BIOS"), QStringLiteral("SerialNumber")), QStringLiteral("N/A"));
  EXPECT_EQ(GetWmiValue(QStringLiteral("'; DROP"), QStringLiteral("x")), QStringLiteral("Error"));
}

TEST(WindowsVersion, ForceDeleteFile) {
  corvane::test::TempRoot root;
  const QString readOnly = root.path() + QStringLiteral("/ro.txt");
  QFile f(readOnly);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The file is closed and then made read-only for everyone, so the deletion below has to cope
  // with the mode.
  f.close();
  ::chmod(QFile::encodeName(readOnly).constData(), 0444);
  EXPECT_TRUE(ForceDeleteFile(readOnly));
  EXPECT_FALSE(QFile::exists(readOnly));
  // The file is gone by now, and deleting a file that does not exist counts as a failure.
  EXPECT_FALSE(ForceDeleteFile(readOnly));
  EXPECT_FALSE(ForceDeleteFile(root.path()));  // a folder is no file

  // A link goes, its target stays.
  const QString target = root.path() + QStringLiteral("/target.txt");
  const QString link = root.path() + QStringLiteral("/link.txt");
  QFile t(target);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.close();
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_TRUE(ForceDeleteFile(link));
  EXPECT_TRUE(QFile::exists(target));
}
