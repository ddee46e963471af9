// The support export: a password archive of the log folder with the journal extracts and
// the system report, under a name that never replaces an earlier export.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EventLog.h"
#include "TempRoot.h"
#include "UiTestFiles.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_LogExport.h"
#include "UN_ZIP_CLASS.h"

namespace {

using uitest::readFile;

// ASSERT_TRUE returns from the function it stands in, so it needs a void helper. A failed write
// marks the test as failed, but the calling test still runs on past this call.
void writeFile(const QString& path, const QByteArray& content) { ASSERT_TRUE(uitest::writeFile(path, content)); }

// The export takes its log folder, version and settings database from globals, so the fixture
// points them at a temporary root and swaps the journal program for a script.
class LogExportTest : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  // The two folder paths end in a slash because the tests append file names to them directly. The
  // script writes the arguments it was called with to argsFile.
  QString logs, exported, argsFile;

  void SetUp() override {
    logs = root.path() + QStringLiteral("/Logs/");
    exported = root.path() + QStringLiteral("/Exported/");
    argsFile = root.path() + QStringLiteral("/journal-args");
    QDir().mkpath(logs);
    GV_ProgramLogPath = logs;
    // The four version numbers run together in the archive name: 4, 7, 3 and 3 give the 4733 that
    // the tests look for.
    GV_ProgramVersion.Major = 4;
    GV_ProgramVersion.Minor = 7;
    GV_ProgramVersion.Release = 3;
    GV_ProgramVersion.Build = 3;
    // A stand-in journal: two entries, one with a message that is not UTF-8.
    const QString script = root.path() + QStringLiteral("/journalctl");
    // The arguments are appended with >>, so one export may call the script several times and no
    // call is lost. The second entry has no SYSLOG_IDENTIFIER, just _COMM, and its message is a
    // byte array, which is how journalctl prints data that is not valid UTF-8.
    writeFile(script,
              "#!/bin/sh\n"
              "echo \"$@\" >> '" + argsFile.toUtf8() + "'\n"
              "echo '{\"__REALTIME_TIMESTAMP\":\"1700000000000000\",\"PRIORITY\":\"3\","
              "\"SYSLOG_IDENTIFIER\":\"sshd\",\"_HOSTNAME\":\"box\",\"MESSAGE\":\"disk <full> & more\"}'\n"
              "echo '{\"__REALTIME_TIMESTAMP\":\"1700000001000000\",\"PRIORITY\":\"2\","
              "\"_COMM\":\"kernel\",\"MESSAGE\":[104,105,255]}'\n");
    // Without the execute bit the script could not be started as a program.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    corvane::platform::setJournalProgram(script);
  }
  void TearDown() override {
    // These settings are global and outlive the test. The database is released here, while the
    // temporary root still exists, because members of the fixture are destroyed after TearDown.
    corvane::platform::setJournalProgram(QString());
    GV_ProgramLogPath.clear();
    GV_SystemDB.reset();
  }

  // The folder is emptied first, so what is found there afterwards came from this archive. The
  // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
  QString unpack(const QString& archive, const QString& password) {
    const QString dest = root.path() + QStringLiteral("/unpacked/");
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    TZIP_CLASS zip;
    QString error;
    EXPECT_TRUE(zip.UnzipFiles(archive, dest, error, QStringLiteral("*.*"), password)) << error.toStdString();
    return dest;
  }
};

TEST_F(LogExportTest, ArchiveHoldsTheLogsTheJournalAndTheReport) {
  writeFile(logs + QStringLiteral("Corvane_remote_20261212.log"), "a log line\n");
  // A log in a subfolder must be packed too; it is read back below from the top of the unpacked
  // folder, since the archive holds bare names.
  QDir().mkpath(logs + QStringLiteral("QXTC"));
  writeFile(logs + QStringLiteral("QXTC/QXTC_FileTr.log"), "engine line\n");

  ASSERT_TRUE(GF_ExportAllLogs(exported));
  // The second export into the same folder must take the next number and leave the first archive
  // in place.
  ASSERT_TRUE(GF_ExportAllLogs(exported));
  const QString first = exported + QStringLiteral("CorvaneRemote-4733_1.zip");
  EXPECT_TRUE(QFileInfo::exists(first));
  EXPECT_TRUE(QFileInfo::exists(exported + QStringLiteral("CorvaneRemote-4733_2.zip")));
  EXPECT_EQ(GF_ExportArchiveName(exported), QStringLiteral("CorvaneRemote-4733_3.zip"));

  TZIP_CLASS zip;
  QString error;
  EXPECT_FALSE(zip.VerifyZipFile(first, error, false, QString()));
  EXPECT_TRUE(zip.VerifyZipFile(first, error, false, QStringLiteral("tz482-MUR")));

  const QString dest = unpack(first, QStringLiteral("tz482-MUR"));
  EXPECT_EQ(readFile(dest + QStringLiteral("Corvane_remote_20261212.log")), "a log line\n");
  EXPECT_EQ(readFile(dest + QStringLiteral("QXTC_FileTr.log")), "engine line\n");
  EXPECT_FALSE(readFile(dest + QStringLiteral("SystemInfo.txt")).isEmpty());
  const QByteArray application = readFile(dest + QStringLiteral("Application.xml"));
  EXPECT_TRUE(application.contains("<Provider Name=\"sshd\"/>")) << application.constData();
  EXPECT_TRUE(application.contains("disk &lt;full&gt; &amp; more"));
  // Journal priorities 3 (error) and 2 (critical) are expected as the Windows event levels 2 and
  // 1.
  EXPECT_TRUE(application.contains("<Level>2</Level>"));
  EXPECT_TRUE(application.contains("<Level>1</Level>"));
  // The journal counts microseconds: 1700000000000000 / 1000000 is 1700000000 seconds since the
  // epoch, written here as UTC with milliseconds.
  EXPECT_TRUE(application.contains("2023-11-14T22:13:20.000Z"));
  EXPECT_TRUE(readFile(dest + QStringLiteral("System.xml")).contains("<Events Log=\"System\""));
  // A log name with no counterpart here still gets its file, which then holds the reason instead
  // of events.
  EXPECT_TRUE(readFile(dest + QStringLiteral("Microsoft-Windows-Backup.xml"))
                  .contains("There is no event log \"Microsoft-Windows-Backup\" on this system."));

  // The file holds the arguments of both exports together, so these checks show that an option was
  // used, not in which call.
  const QByteArray args = readFile(argsFile);
  EXPECT_TRUE(args.contains("--lines=25"));
  EXPECT_TRUE(args.contains("--priority=0..3"));
  EXPECT_TRUE(args.contains("_TRANSPORT=kernel"));
  EXPECT_TRUE(args.contains("_TRANSPORT=syslog"));
  // The extracts and the report stay in the log folder.
  EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("SystemInfo.txt")));
  EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("Application.xml")));
}

TEST_F(LogExportTest, WithoutAJournalTheArchiveSaysSo) {
  corvane::platform::setJournalProgram(root.path() + QStringLiteral("/no-such-journalctl"));
  // The single extract reports the failure to its caller, while the whole export below still
  // succeeds.
  EXPECT_FALSE(GF_EsportaLogEventiXml(logs + QStringLiteral("Application.xml"), QStringLiteral("Application"), 25, true));
  ASSERT_TRUE(GF_ExportAllLogs(exported));
  const QString dest = unpack(exported + QStringLiteral("CorvaneRemote-4733_1.zip"), QStringLiteral("tz482-MUR"));
  QStringList files = QDir(dest).entryList(QDir::Files);
  // The sort is by character code, so System.xml comes before SystemInfo.txt: the dot sorts ahead
  // of the capital I.
  files.sort();
  EXPECT_EQ(files, QStringList({QStringLiteral("Application.xml"), QStringLiteral("Microsoft-Windows-Backup.xml"),
                                QStringLiteral("System.xml"), QStringLiteral("SystemInfo.txt")}));
  EXPECT_TRUE(readFile(dest + QStringLiteral("System.xml")).contains("The system journal cannot be read here"));
}

TEST_F(LogExportTest, ThePasswordComesFromTheSettingWhenSet) {
  QDir().mkpath(root.path() + QStringLiteral("/data"));
  GV_SystemDB = std::make_unique<TDBUser>(root.path() + QStringLiteral("/data/"));
  ASSERT_EQ(GV_SystemDB->ConnectDB(), QString());
  // With nothing stored yet, the built-in password applies.
  EXPECT_EQ(GF_GetLogExportPassword(), QStringLiteral("tz482-MUR"));
  CK_WriteEncrypted(*GV_SystemDB, QString::fromLatin1(kLogExportPasswordKey), QStringLiteral("an0ther-one"));
  // Read without decryption, the stored value must differ from the plain text.
  EXPECT_NE(GV_SystemDB->GetConfigValueS(QString::fromLatin1(kLogExportPasswordKey)), QStringLiteral("an0ther-one"));
  ASSERT_TRUE(GF_ExportAllLogs(exported));
  TZIP_CLASS zip;
  QString error;
  const QString archive = exported + QStringLiteral("CorvaneRemote-4733_1.zip");
  // The setting replaces the built-in password; it is not accepted as a second one.
  EXPECT_FALSE(zip.VerifyZipFile(archive, error, false, QStringLiteral("tz482-MUR")));
  EXPECT_TRUE(zip.VerifyZipFile(archive, error, false, QStringLiteral("an0ther-one")));
}

}  // namespace
