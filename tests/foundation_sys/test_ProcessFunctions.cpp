/*
 * Checks how programs are versioned, started, waited for, found by name and ended, and how SIDs,
 * session folders and service states are reported. The peers are real programs steered by their
 * argument: "exit 7" ends with that code, a plain number keeps the program running for that many
 * seconds. Tests that need several instances copy a peer under chosen names through Programs,
 * which also ends what it started. Programs must be declared after the TempRoot whose folder it
 * uses, so that its processes are ended before the root is torn down.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Processes.h"
#include "Services.h"
#include "TempRoot.h"
#include "UN_GlobalVars.h"
#include "UN_ProcessFunctions.h"
#include "UN_ProcessUser.h"

namespace pf = corvane::platform;

namespace {

// Copies of the stand-in programs under chosen names, and the processes started from them.
class Programs {
 public:
  explicit Programs(const QString& dir) : dir_(dir) {}
  // SIGKILL cannot be caught or ignored, and the wait of up to three seconds lets the processes go
  // before the folder that holds their files.
  ~Programs() {
    for (qint64 pid : started_) ::kill(pid_t(pid), SIGKILL);
    pf::waitForProcessesToExit(started_, 3000);
  }
  QString copy(const QString& source, const QString& sub, const QString& name) {
    // mkpath() also succeeds when the folder exists, as when two copies go into "a".
    QDir().mkpath(dir_ + QLatin1Char('/') + sub);
    const QString path = dir_ + QLatin1Char('/') + sub + QLatin1Char('/') + name;
    QFile::copy(source, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  qint64 start(const QString& path) {
    pf::LaunchOptions o;
    o.program = path;
    qint64 pid = 0;
    // A failed start returns 0 and is not remembered. The destructor would otherwise pass that 0
    // to kill(), where it means the whole process group of the test.
    if (pf::startProcess(o, &pid)) started_ << pid;
    return pid;
  }

 private:
  QString dir_;
  QList<qint64> started_;
};

}  // namespace

TEST(ProcessFunctions, VersionNumbers) {
  struct Case {
    int a, b, c, d;
    int32_t number;
  };
  // The number is the parts written one after another, the second and third padded to two digits
  // and the fourth to three: 4, 7, 3, 3 gives 4 07 03 003. Padding does not cut, so 4, 123, 1, 1
  // gives 4 123 01 001. 999, 0, 0, 0 would be 9990000000, which does not fit in 32 bits and
  // becomes 0.
  const Case cases[] = {{4, 7, 3, 3, 40703003}, {10, 0, 12, 345, 100012345}, {0, 0, 0, 0, 0},
                        {4, 123, 1, 1, 412301001}, {999, 0, 0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(PF_VersionNumberOf(c.a, c.b, c.c, c.d), c.number);

  const QString peer = QStringLiteral(VERSIONED_PEER);
  // This text carries three parts. The fourth comes from the LS call, and the file version in the
  // details further down has four.
  EXPECT_EQ(PF_GetExeVersionText(peer), QStringLiteral("4.7.3"));
  EXPECT_EQ(PF_GetExeVersionLSText(peer), QStringLiteral("3"));
  EXPECT_EQ(PF_GetExeVersionNumber(peer), 40703003);
  int a = -1, b = -1, c = -1, d = -1;
  PF_GetExeVersionRecord(a, b, c, d, peer);
  EXPECT_EQ(QList<int>({a, b, c, d}), QList<int>({4, 7, 3, 3}));
  // 400 is the line between version 4 and older programs. Ending instances by name, tested below,
  // spares those under it.
  EXPECT_GE(PF_GetExeVersionInt(peer), 400);
  EXPECT_LT(PF_GetExeVersionInt(QStringLiteral(OLD_PEER)), 400);
  EXPECT_GT(PF_GetExeVersionInt(QStringLiteral(OLD_PEER)), 0);

  // No version: empty answers, zeros, details unchanged.
  EXPECT_EQ(PF_GetExeVersionText(QStringLiteral("/bin/sh")), QString());
  EXPECT_EQ(PF_GetExeVersionNumber(QStringLiteral("/nonexistent")), 0);
  EXPECT_EQ(PF_GetExeVersionInt(QStringLiteral("/bin/sh")), 0);
  // The record still holds 4, 7, 3, 3 from the call above, so the zeros show that a file without a
  // version overwrites it. The details behave differently and keep what the caller had.
  PF_GetExeVersionRecord(a, b, c, d, QStringLiteral("/bin/sh"));
  EXPECT_EQ(QList<int>({a, b, c, d}), QList<int>({0, 0, 0, 0}));
  CT_ExeDetails details;
  details.CompanyName = QStringLiteral("kept");
  PF_GetExeDetails(details, QStringLiteral("/bin/sh"));
  EXPECT_EQ(details.CompanyName, QStringLiteral("kept"));
  EXPECT_TRUE(details.OriginalFileName.isEmpty());
  PF_GetExeDetails(details, peer);
  EXPECT_EQ(details.FileVersion, QStringLiteral("4.7.3.3"));
  EXPECT_EQ(details.OriginalFileName, QStringLiteral("versioned_peer"));
  EXPECT_GE(details.FileVersionInt, 400);
}

TEST(ProcessUser, SidTexts) {
  struct Case {
    pf::Sid sid;
    const char* text;
  };
  pf::Sid revision2 = pf::makeSid(5, {18});
  revision2.revision = 2;
  // An authority that fits in 32 bits is written in decimal, so 0x12345678 becomes 305419896. A
  // larger one is written as twelve hex digits with its leading zero and no "0x". The part
  // 3000000000 is above the signed 32-bit range, so parts must be printed unsigned.
  const Case cases[] = {
      {pf::localSystemSid(), "[S-1-5-18]"},
      {pf::administratorsSid(), "[S-1-5-32-544]"},
      {pf::everyoneSid(), "[S-1-1-0]"},
      {pf::makeSid(5, {21, 3000000000u, 2, 3, 1001}), "[S-1-5-21-3000000000-2-3-1001]"},
      {pf::makeSid(0x0102000000ffULL, {7}), "[S-1-0102000000ff-7]"},
      {pf::makeSid(0x000012345678ULL, {}), "[S-1-305419896]"},
      {revision2, "[S-1-5-18]"},  // the revision is always written as 1
  };
  for (const Case& c : cases) EXPECT_EQ(PU_FormatSidText(c.sid), QString::fromLatin1(c.text));
  EXPECT_EQ(PU_GetProcessUserSid(::getpid()), PU_FormatSidText(pf::sidForUid(::geteuid())));
  // Root is presented as the local system account, not as an ordinary user's SID.
  if (::geteuid() == 0) {
    EXPECT_EQ(PU_GetProcessUserSid(::getpid()), QStringLiteral("[S-1-5-18]"));
  }
  EXPECT_EQ(PU_GetProcessUserSid(0), QString());
}

TEST(ProcessUser, SessionFolders) {
  corvane::test::TempRoot root;
  TSessionInfo info;
  // Filled beforehand so that the check after the call can see each path cleared. A caller that
  // ignores the error code then finds no folders of an earlier session.
  info.Desktop_Path = info.Temp_Path = info.LocalAppData_Path = info.RoamingAppData_Path = info.Profile_Path =
      QStringLiteral("stale");
  EXPECT_EQ(PU_GetSessionUserFoldersPath(info), 87);
  EXPECT_TRUE(info.Desktop_Path.isEmpty() && info.Temp_Path.isEmpty() && info.LocalAppData_Path.isEmpty() &&
              info.RoamingAppData_Path.isEmpty() && info.Profile_Path.isEmpty());
  info.ID = 999;  // no such display
  EXPECT_NE(PU_GetSessionUserFoldersPath(info), 0);
}

TEST(ProcessFunctions, LaunchersAndWaits) {
  corvane::test::TempRoot root;
  uint32_t pid = 12345;
  EXPECT_EQ(EseguiProcessoEx(QStringLiteral("/nonexistent/program"), pid, 1, QString()), 2u);
  EXPECT_EQ(pid, 12345u);  // left as the caller set it
  // Thirty seconds keep the program alive through the checks below. It is killed long before that.
  ASSERT_EQ(EseguiProcessoEx(QStringLiteral(VERSIONED_PEER), pid, 1, QStringLiteral("30")), 0u);
  EXPECT_NE(pid, 12345u);
  EXPECT_TRUE(PF_IsChildProcessRunning(pid));
  EXPECT_TRUE(PF_IsChildAppRunningInSameSession(pid));
  // The parent of the test is running too, but it is not a child, so being alive is not enough.
  EXPECT_FALSE(PF_IsChildProcessRunning(uint32_t(::getppid())));
  EXPECT_EQ(PF_GetProcessSessionId(pid), PF_GetProcessSessionId(PF_GetAppProcessId()));
  ::kill(pid_t(pid), SIGKILL);
  WaitForProcessesToExit({QString::number(pid)}, 3000);
  EXPECT_FALSE(pf::processExists(pid));
  QElapsedTimer t;
  t.start();
  WaitForProcessesToExit({}, 5000);
  // Text that is no number, a zero and a process already gone must be skipped at once. Both calls
  // together stay under two seconds, although each was allowed five.
  WaitForProcessesToExit({QStringLiteral("abc"), QStringLiteral("0"), QString::number(pid)}, 5000);
  EXPECT_LT(t.elapsed(), 2000);

  // The quotes keep the program's path in one piece when it contains spaces. The program's own
  // exit code is the result.
  EXPECT_EQ(PF_ExecAndWait(QStringLiteral("\"%1\" exit 7").arg(QStringLiteral(VERSIONED_PEER)), 1, -1), 7u);
  EXPECT_EQ(PF_ExecAndWait(QStringLiteral("\"%1\" exit 3").arg(QStringLiteral(VERSIONED_PEER)), 1, 5), 3u);
  // Still running when the second is up: the program counts its two seconds from its own start.
  EXPECT_EQ(PF_ExecAndWait(QStringLiteral("\"%1\" 2").arg(QStringLiteral(VERSIONED_PEER)), 1, 1), STILL_ACTIVE);
  // A failed start comes back through the same value as an exit code. This 2 means the file was
  // not found, whereas the 7 and 3 above came from the program.
  EXPECT_EQ(PF_ExecAndWait(QStringLiteral("/nonexistent/program"), 1, 1), 2u);

}

TEST(ProcessFunctions, RunInteractiveNeedsTheSystemAccountAndASession) {
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  EXPECT_EQ(PF_RunInteractive(QStringLiteral(VERSIONED_PEER), QStringLiteral("1")), 0u);
  // Put back only if it had a value, so that a variable that was unset does not come back as an
  // empty one.
  if (!display.isEmpty()) qputenv("DISPLAY", display);
}

TEST(ProcessFunctions, FindCountAndEndInstances) {
  corvane::test::TempRoot root;
  Programs programs(root.path());
  // Three files for one search: the current version, the same program under the "_bk" name, and an
  // old version in another folder that shares the current name.
  const QString current = programs.copy(QStringLiteral(VERSIONED_PEER), QStringLiteral("a"), QStringLiteral("CorvanePeer"));
  const QString backup = programs.copy(QStringLiteral(VERSIONED_PEER), QStringLiteral("a"), QStringLiteral("CorvanePeer_bk"));
  const QString old = programs.copy(QStringLiteral(OLD_PEER), QStringLiteral("b"), QStringLiteral("CorvanePeer"));
  const qint64 spared = programs.start(current);
  const qint64 other = programs.start(current);
  const qint64 bk = programs.start(backup);
  const qint64 older = programs.start(old);
  ASSERT_TRUE(spared > 0 && other > 0 && bk > 0 && older > 0);

  // Names match ignoring case, by file name or by the whole path.
  EXPECT_TRUE(PF_processExists(QStringLiteral("corvanepeer"), PF_GetProcessSessionId(uint32_t(spared))));
  EXPECT_FALSE(PF_processExists(QStringLiteral("corvanepeer"), 4242));
  // Either instance may be listed first, so both are accepted. The old one is not, because its
  // path lies in "b".
  const uint32_t first = PF_GetProcessIdByExeName(current.toUpper());
  EXPECT_TRUE(first == spared || first == other) << first;
  EXPECT_EQ(PF_GetProcessIdByExeName(QStringLiteral("no-such-program")), 0u);
  // For a running process this is the name of the copied file, not "versioned_peer", which the
  // version details give as the original name.
  EXPECT_EQ(PF_GetEXEOriginalFileName(uint32_t(spared)), QStringLiteral("CorvanePeer"));

  // Instances of "this program" (same name, with a version).
  GV_AppFileName = current;
  QStringList ids, sessions;
  // The process passed in is left out of the result. The old version counts as another instance
  // because its name is the same, while "_bk" is a different name. Entry i of sessions belongs to
  // entry i of ids.
  ASSERT_TRUE(PF_CheckAltreIstanzeExeByOriginalFileName(uint32_t(spared), ids, sessions));
  EXPECT_TRUE(ids.contains(QString::number(other)));
  EXPECT_TRUE(ids.contains(QString::number(older)));
  EXPECT_FALSE(ids.contains(QString::number(spared)));
  EXPECT_FALSE(ids.contains(QString::number(bk)));
  EXPECT_EQ(ids.size(), sessions.size());
  // A global that later tests in this process would see, and the file it names goes away with the
  // root.
  GV_AppFileName.clear();

  // Version 4 and later go, with the "_bk" copy; the spared one and the old one stay.
  EXPECT_TRUE(PF_KillProcessByExeName(uint32_t(spared), QStringLiteral("CorvanePeer")));
  EXPECT_TRUE(pf::waitForProcessesToExit({other, bk}, 3000));
  EXPECT_TRUE(pf::processExists(spared));
  EXPECT_TRUE(pf::processExists(older));
  EXPECT_FALSE(PF_KillProcessByExeName(uint32_t(spared), QStringLiteral("no-such-program")));
  EXPECT_EQ(PF_ProcessIsIncurrentSessionUser(QStringLiteral("CorvanePeer")), -1);  // this test is no copy of it
}

TEST(ProcessFunctions, ServiceStates) {
  corvane::test::TempRoot root;
  // 0 stands for a service that is not installed, 1 for one that is installed but not running.
  EXPECT_EQ(PF_ServiceGetStatus(QString(), QStringLiteral("CorvaneService")), 0);
  EXPECT_FALSE(PF_IsServiceInstalled(QString(), QStringLiteral("CorvaneService")));
  pf::ServiceConfig c;
  c.name = QStringLiteral("CorvaneService");
  c.binaryPath = QStringLiteral(VERSIONED_PEER);
  ASSERT_TRUE(pf::services::install(c));
  EXPECT_EQ(PF_ServiceGetStatus(QString(), QStringLiteral("CorvaneService")), 1);
  EXPECT_TRUE(PF_IsServiceInstalled(QString(), QStringLiteral("CorvaneService")));
  EXPECT_FALSE(PF_IsServiceRunning(QString(), QStringLiteral("CorvaneService")));
  // The service exists here, yet asking for another computer reports it as not installed.
  EXPECT_EQ(PF_ServiceGetStatus(QStringLiteral("other-computer"), QStringLiteral("CorvaneService")), 0);
}
