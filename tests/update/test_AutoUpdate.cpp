// The automatic update below the program: versions compared, the server's version asked,
// the archive downloaded over validated TLS, checked and unpacked, the updater started with
// its argument line, and the console's order.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CloudTestSupport.h"
#include "TempRoot.h"
#include "UN_AutoUpdate.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_RestSettings.h"
#include "UpdateTestSupport.h"

using namespace corvane::test;
using namespace corvane::test::update;

namespace {

// Takes the parts in written order, so that a table row reads like the version itself: V(4, 7, 3,
// 10) is 4.7.3.10.
CT_ProgramVersionInfo V(int a, int b, int c, int d) {
  CT_ProgramVersionInfo v;
  v.Major = a;
  v.Minor = b;
  v.Release = c;
  v.Build = d;
  return v;
}

// A root with the program's folders and the two servers; every test leaves the updater
// start replaced by a recorder.
class AutoUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_TempWorkPath = root_.path() + QStringLiteral("/tmp/");
    GV_ProgramDataPath = root_.path() + QStringLiteral("/data/");
    GV_AppPath = QStringLiteral("/opt/corvane/");
    GV_AppExeName = QStringLiteral("CorvaneRemote");
    GV_AppFileName = GV_AppPath + GV_AppExeName;
    GV_ProgramVersion = V(4, 8, 0, 1);
    GV_LatestVersion.set({});
    GV_UpdateLink.set({});
    GV_bBetaChannel = false;
    GV_bStartedByService = false;
    QDir().mkpath(GV_ProgramDataPath);
    servers_.Apply();
    saved_ = GF_UpdaterStarter();
    // GF_UpdaterStarter returns a reference, so this assignment swaps the starter for the whole
    // process. Returning true reports a successful start without running anything.
    GF_UpdaterStarter() = [this](const QString& program, const QStringList& args) {
      started_.push_back({program, args});
      return true;
    };
  }
  // The recorder captures this fixture and the settings name its ports and CA file; both must be
  // gone before the fixture is destroyed.
  void TearDown() override {
    GF_UpdaterStarter() = saved_;
    RS_Set(TRestSettings{});
  }
  // Serves an archive with an updater and a program file; returns its address.
  QString serveUpdate(const std::string& path, QByteArray* bytes = nullptr) {
    // The contents are short texts, enough to recognise the unpacked files, as the recorder keeps
    // them from being run. The optional output gives a test the exact bytes for a digest or a
    // damaged copy.
    const QByteArray zip = MakeArchive({{QStringLiteral("QXAutoUpdater"), QByteArray("updater")},
                                        {QStringLiteral("CorvaneRemote"), QByteArray("new program")}});
    servers_.Serve(path, zip.toStdString());
    if (bytes) *bytes = zip;
    return servers_.FileUrl(path);
  }

  TempRoot root_;
  UpdateServers servers_;
  std::function<bool(const QString&, const QStringList&)> saved_;
  std::vector<std::pair<QString, QStringList>> started_;
};

}  // namespace

TEST(Versions, ComparedPartByPart) {
  struct Case {
    CT_ProgramVersionInfo own, latest;
    bool beta, newer, runningNewer;
  } cases[] = {
      {V(4, 7, 3, 3), V(4, 7, 3, 10), false, true, false},
      {V(4, 10, 0, 0), V(4, 9, 999, 999), false, false, true},
      {V(4, 10, 0, 0), V(4, 9, 999, 999), true, false, false},
      {V(4, 8, 0, 1), V(4, 8, 0, 1), false, false, false},
      {V(4, 8, 0, 1), V(4, 8, 0, 2), true, true, false},
      {V(4, 999, 0, 0), V(4, 1000, 0, 0), false, true, false},
      {V(4, 1000, 0, 0), V(4, 999, 0, 0), false, false, true},
      {V(4, 7, 3, 1000), V(4, 7, 4, 0), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((GF_VersionText(c.own) + QStringLiteral(" vs ") + GF_VersionText(c.latest)).toStdString());
    EXPECT_EQ(GF_IsNewVersionAvailable(c.own, c.latest), c.newer);
    EXPECT_EQ(GF_IsRunningVersionNewer(c.own, c.latest, c.beta), c.runningNewer);
  }
  EXPECT_EQ(GF_ComparableVersionNumber(V(4, 7, 3, 3)), 4007003003LL);
  EXPECT_EQ(GF_ComparableVersionNumber(V(4, 10, 0, 0)), 4010000000LL);
}

TEST_F(AutoUpdate, ControlUpdateAnswersThePriorityOfANewerVersionOnly) {
  // The answer is the server's priority for a newer version and -1 otherwise. Priority 0 is a
  // valid answer, as 4.8.0.1000 shows, so callers must test against -1 and not against zero.
  struct Case {
    const char* number;
    int priority;
    int expected;
  } cases[] = {{"4.9.0.0", 2, 2}, {"4.8.0.1", 1, -1}, {"4.7.9.9", 1, -1}, {"4.8.0.1000", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    servers_.SetVersion(QString::fromLatin1(c.number), QStringLiteral("https://127.0.0.1/u.zip"),
                        QStringLiteral("ab12"), c.priority);
    EXPECT_EQ(GF_ControlUpdate(), c.expected);
    // The text, link and digest are stored even when the answer is -1, so a filled link does not
    // mean that an update is due.
    EXPECT_EQ(GV_LatestVersionText.get(), QString::fromLatin1(c.number));
    EXPECT_EQ(GV_UpdateLink.get(), QStringLiteral("https://127.0.0.1/u.zip"));
    EXPECT_EQ(GV_LatestVersion.get().Sha256, QStringLiteral("ab12"));
  }
}

// Without the CA file the test certificate cannot be validated, and the reply must not be used
// although the server offers 4.9.0.0. SetUp emptied the link, so finding it empty shows that
// nothing was stored.
TEST_F(AutoUpdate, ControlUpdateWithoutATrustedServerFindsNothing) {
  servers_.SetVersion(QStringLiteral("4.9.0.0"), QStringLiteral("https://127.0.0.1/u.zip"));
  TRestSettings untrusted = *RS_Current();
  untrusted.CaFile.clear();
  RS_Set(untrusted);
  EXPECT_EQ(GF_ControlUpdate(), -1);
  EXPECT_TRUE(GV_UpdateLink.get().isEmpty());
}

TEST_F(AutoUpdate, ArchiveIsSavedUnderOurNameCheckedAndUnpacked) {
  QByteArray zip;
  TUpdateDownload run;
  // The query carries a foreign file name with encoded "../" steps. The server ignores it when
  // looking up the path, and the download must not take its file name from it.
  run.Link = serveUpdate("/get/update", &zip) + QStringLiteral("?file=..%2F..%2Fevil.zip");
  // The digest is passed in upper case while Sha256Hex produces lower case, so the check has to
  // ignore case.
  run.Sha256 = Sha256Hex(zip).toUpper();
  ASSERT_TRUE(GF_DownloadAndUnpackUpdate(run)) << run.Error.toStdString();
  EXPECT_EQ(run.DestFile, GF_UpdateWorkFolder() + QStringLiteral("CorvaneRemoteUpdate.zip"));
  EXPECT_TRUE(GF_UpdateWorkFolder().startsWith(GV_TempWorkPath));
  EXPECT_FALSE(QFile::exists(run.DestFile));  // the archive goes once unpacked
  EXPECT_EQ(ReadFile(GF_UpdateWorkFolder() + QStringLiteral("QXAutoUpdater")), QByteArray("updater"));
  EXPECT_EQ(ReadFile(GF_UpdateWorkFolder() + QStringLiteral("CorvaneRemote")), QByteArray("new program"));
  // Exactly the two archive members remain, so neither the ZIP nor a partial file is left behind.
  EXPECT_EQ(QDir(GF_UpdateWorkFolder()).entryList(QDir::Files).size(), 2);
}

TEST_F(AutoUpdate, FailedStepsLeaveNoUpdaterBehind) {
  QByteArray zip;
  const QString good = serveUpdate("/good.zip", &zip);
  // A ZIP keeps its directory at the end, so the first half downloads normally but cannot be
  // opened as an archive.
  servers_.Serve("/damaged.zip", std::string(zip.left(zip.size() / 2).toStdString()));
  // Each row is built to fail at the stage it names. The damaged archive has no digest, as one of
  // the whole file would stop it at "digest" before unpacking is tried.
  struct Case {
    QString link, sha, stage;
    bool trusted;
  } cases[] = {
      {good, Sha256Hex("something else"), QStringLiteral("digest"), true},
      {servers_.FileUrl("/damaged.zip"), QString(), QStringLiteral("unpack"), true},
      {servers_.FileUrl("/missing.zip"), QString(), QStringLiteral("download"), true},
      {good, QString(), QStringLiteral("download"), false},
      {QStringLiteral("ftp://127.0.0.1/u.zip"), QString(), QStringLiteral("download"), true},
  };
  // Copied by value before the loop, because the untrusted row replaces the current settings and
  // the next row needs the CA file back.
  const TRestSettings trusted = *RS_Current();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.link + QLatin1Char(' ') + c.stage).toStdString());
    // What an earlier run left in the work folder never counts for this one.
    QDir().mkpath(GF_UpdateWorkFolder());
    WriteFile(GF_UpdateWorkFolder() + QStringLiteral("QXAutoUpdater"), "old updater");
    TRestSettings s = trusted;
    if (!c.trusted) s.CaFile.clear();
    RS_Set(s);
    // The same input goes through the plain function and through the class, so both have to refuse
    // it.
    TAutoUpdateUtility au;
    au._linkUpdate = c.link;
    au._sha256 = c.sha;
    TUpdateDownload run;
    run.Link = c.link;
    run.Sha256 = c.sha;
    EXPECT_FALSE(GF_DownloadAndUnpackUpdate(run));
    EXPECT_EQ(run.Stage, c.stage) << run.Error.toStdString();
    // The file written above must be gone, or the launch could pick up an updater from an earlier
    // run.
    EXPECT_FALSE(QFile::exists(GF_UpdateWorkFolder() + QStringLiteral("QXAutoUpdater")));
    EXPECT_FALSE(au.AU_RunAutoUpdate());
    EXPECT_FALSE(au.AU_LaunchUpdate());
  }
  // Checked after the loop, so it covers the launch attempts of every row.
  EXPECT_TRUE(started_.empty());
}

// The lines are compared to the exact space. A folder without a final slash gains one, and the
// boolean becomes the 0 or 1 after "show". The console form leaves most values bare and omits an
// empty fourth argument; the window form quotes each value, writes "0" for that argument and ends
// with the language.
TEST(UpdaterArguments, BothFormsAsTheUpdaterReadsThem) {
  EXPECT_EQ(GF_UpdaterArgumentsConsole(QStringLiteral("/opt/c/"), QStringLiteral("CorvaneRemote"), false, QString()),
            QStringLiteral(" \"/opt/c/\"  \"CorvaneRemote\" 3 1 show 0 CorvaneService CorvaneRemoteService.exe"));
  EXPECT_EQ(GF_UpdaterArgumentsConsole(QStringLiteral("/opt/c"), QStringLiteral("Acme"), true, QStringLiteral("acme au")),
            QStringLiteral(" \"/opt/c/\"  \"Acme\" 3 1 show 1 CorvaneService CorvaneRemoteService.exe \"acme au\" "));
  EXPECT_EQ(GF_UpdaterArgumentsWindow(QStringLiteral("/opt/c/"), QStringLiteral("CorvaneRemote"), false, QString(),
                                      QStringLiteral("English")),
            QStringLiteral(" \"/opt/c/\"  \"CorvaneRemote\" \"3\" \"1\" \"show\" \"0\" \"CorvaneService\" "
                           "\"CorvaneRemoteService.exe\" \"0\" \"English\""));
  EXPECT_EQ(GF_UpdaterArgumentsWindow(QStringLiteral("/opt/c/"), QStringLiteral("CorvaneRemote"), true,
                                      QStringLiteral("acme"), QStringLiteral("Italiano")),
            QStringLiteral(" \"/opt/c/\"  \"CorvaneRemote\" \"3\" \"1\" \"show\" \"1\" \"CorvaneService\" "
                           "\"CorvaneRemoteService.exe\" \"acme\"  \"Italiano\""));
}

TEST_F(AutoUpdate, RunAndLaunchStartTheUnpackedUpdaterWithItsLine) {
  TAutoUpdateUtility au;
  au._linkUpdate = serveUpdate("/u/CorvaneRemote_4.9.zip");
  // The order matters: this call puts the updater into the work folder, and the launch then starts
  // it from there.
  ASSERT_TRUE(au.AU_RunAutoUpdate());
  ASSERT_TRUE(au.AU_LaunchUpdate());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].first, GF_UpdateWorkFolder() + QStringLiteral("QXAutoUpdater"));
  // The starter receives separate arguments, so the quotes and double spaces of the text line must
  // not show up here as characters or empty entries.
  EXPECT_EQ(started_[0].second,
            (QStringList{QStringLiteral("/opt/corvane/"), QStringLiteral("CorvaneRemote"), QStringLiteral("3"),
                         QStringLiteral("1"), QStringLiteral("show"), QStringLiteral("0"),
                         QStringLiteral("CorvaneService"), QStringLiteral("CorvaneRemoteService.exe")}));
  // MakeArchive stores a file written without execute permission, so the permission has to be set
  // on the way to the launch.
  EXPECT_TRUE(QFileInfo(started_[0].first).isExecutable());
}

// Acceptance and outcome are separate: the last row has a valid order, which is accepted, yet its
// damaged archive starts no updater.
TEST_F(AutoUpdate, ConsoleOrderNeedsItsControlValueAndTheUsersPermission) {
  cloud::DatabasesFixture dbs;
  QByteArray zip;
  const QString link = serveUpdate("/console.zip", &zip);
  servers_.Serve("/damaged.zip", zip.left(40).toStdString());
  // Built from the lower-cased full program path, here "/opt/corvane/corvaneremote" plus the
  // suffix. A digest for another path is therefore refused, while the digest's own case does not
  // matter.
  const QString digest = SHA256Hex(GV_AppFileName.toLower() + QStringLiteral("-vqk"));
  struct Case {
    QString value;
    QString allowed;  // stored answer of the user ("" = never asked)
    QString link;
    bool accepted, updaterStarted;
  } cases[] = {
      {digest.toUpper(), QString(), link, true, true},
      {digest, QStringLiteral("1SI"), link, true, true},
      {digest, QStringLiteral("0NO"), link, false, false},
      {SHA256Hex(QStringLiteral("/elsewhere-vqk")), QString(), link, false, false},
      {QString(), QString(), link, false, false},
      {digest, QString(), servers_.FileUrl("/damaged.zip"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.value + QLatin1Char(' ') + c.allowed + QLatin1Char(' ') + c.link).toStdString());
    started_.clear();
    // An older version than the running one: the console's order still runs.
    servers_.SetVersion(QStringLiteral("4.7.0.0"), c.link, QString(), 0);
    // The answer is stored encrypted, as the program expects to read it; an empty value stands for
    // a user who was never asked.
    GV_UserDB->SetConfigValue(QStringLiteral("ACC"), c.allowed.isEmpty() ? QString() : EncryptWithMachineKey(c.allowed), 0);
    // Same layout as ProgramRig::ConsoleOrder passes to the real program, with the control value
    // as the last argument.
    GV_CommandLineArgs = {GV_AppFileName, QStringLiteral("-RUNAUTOUPDATE"), QStringLiteral("0"), c.value};
    EXPECT_EQ(GF_AutoUpdateFromConsole(), c.accepted);
    EXPECT_EQ(started_.size(), c.updaterStarted ? 1u : 0u);
  }
}
