// Administrators' names and passwords where the program runs as root. ctest runs this test
// through private-system-bus and test-accounts: in its own mount namespace /etc/passwd,
// /etc/group and /etc/pam.d hold "corvadmin" (a member of "sudo"), "corvuser" (not) and the PAM
// service "corvane-remote-test", whose passwords pam_matrix reads from test-accounts.passdb.
// The machine's own accounts and PAM files are never touched.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "Accounts.h"
#include "Authentication.h"
#include "Elevation.h"
#include "Processes.h"
#include "Registry.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_ProcessFunctions.h"
#include "UN_WindowsFunctions.h"

namespace {

namespace pf = corvane::platform;

const QString kElevationKey = QStringLiteral("\\SOFTWARE\\CorvaneRemote\\Elevation");
const QString kAdmin = QStringLiteral("corvadmin");
const QString kUser = QStringLiteral("corvuser");
const QString kAdminPassword = QStringLiteral("Rightpass7");
const QString kUserPassword = QStringLiteral("Userpass7");

// A machine root whose settings name the test's PAM service.
class Machine {
 public:
  Machine() {
    pf::registry::writeString(pf::RegHive::LocalMachine, kElevationKey, QStringLiteral("PamService"),
                              QStringLiteral("corvane-remote-test"));
  }
  corvane::test::TempRoot root;
};

void requireRoot() { ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus and test-accounts, as root"; }

// The user id a process runs under, from /proc.
int uidOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Uid:")) return line.mid(4).simplified().split(' ').value(0).toInt();
  return -1;
}

TEST(Credentials, PamChecksTheNameAndThePassword) {
  requireRoot();
  struct Case {
    QString user, password;
    pf::PasswordCheck expected;
  } cases[] = {
      {kAdmin, kAdminPassword, pf::PasswordCheck::Accepted},
      {kUser, kUserPassword, pf::PasswordCheck::Accepted},
      {kAdmin, kUserPassword, pf::PasswordCheck::Rejected},
      {kAdmin, QString(), pf::PasswordCheck::Rejected},
      {QStringLiteral("nosuchuser"), kAdminPassword, pf::PasswordCheck::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.user + QLatin1Char('/') + c.password).toStdString());
    QString why;
    EXPECT_EQ(pf::checkPassword(QStringLiteral("corvane-remote-test"), c.user, c.password, &why), c.expected);
    EXPECT_EQ(why.isEmpty(), c.expected == pf::PasswordCheck::Accepted) << why.toStdString();
  }
}

TEST(Credentials, AdministratorsAreTheMembersOfTheConfiguredGroup) {
  requireRoot();
  Machine m;
  EXPECT_EQ(pf::administratorGroup(), QStringLiteral("sudo"));
  EXPECT_TRUE(pf::isAdministratorName(kAdmin));
  EXPECT_FALSE(pf::isAdministratorName(kUser));
  EXPECT_TRUE(pf::isAdministratorName(QStringLiteral("root")));
  EXPECT_FALSE(pf::isAdministratorName(QStringLiteral("nosuchuser")));
  ASSERT_TRUE(pf::registry::writeString(pf::RegHive::LocalMachine, kElevationKey, QStringLiteral("AdministratorGroup"),
                                        kUser));
  EXPECT_TRUE(pf::isAdministratorName(kUser));
  EXPECT_FALSE(pf::isAdministratorName(kAdmin));
  EXPECT_TRUE(pf::isAdministrator(64011));
}

// As root: PAM first (a wrong password says nothing about the account), then the group.
TEST(Credentials, TheLogonOfAnAdministratorAsRoot) {
  requireRoot();
  Machine m;
  struct Case {
    QString user, password;
    int expected;
    quintptr token;
  } cases[] = {
      {kAdmin, kAdminPassword, 0, 64010},
      {kUser, kUserPassword, 1, 64011},
      {kAdmin, kUserPassword, 2, 0},
      {kUser, QStringLiteral("wrong"), 2, 0},
      {QStringLiteral("nosuchuser"), kAdminPassword, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.user + QLatin1Char('/') + c.password).toStdString());
    quintptr token = 99;
    EXPECT_EQ(WF_GetTokenIfUserIsAdmin(c.user, c.password, QString(), token), c.expected);
    EXPECT_EQ(token, c.token);
  }
}

TEST(Credentials, RootStartsAProgramAsTheAccountWhosePasswordIsRight) {
  requireRoot();
  Machine m;
  uint32_t pid = 0, error = 0;
  EXPECT_FALSE(PF_RunProcessAsUser(QStringLiteral(VERSIONED_PEER), QStringLiteral("exit 0"), QString(), kUser, QString(),
                                   kAdminPassword, pid, error));
  EXPECT_EQ(error, kErrorLogonFailure);
  EXPECT_FALSE(PF_RunProcessAsUser(QStringLiteral("/nonexistent/program"), QString(), QString(), kUser, QString(),
                                   kUserPassword, pid, error));
  EXPECT_EQ(error, 2u);
  ASSERT_TRUE(PF_RunProcessAsUser(QStringLiteral(VERSIONED_PEER), QStringLiteral("20"), QString(), kUser, QString(),
                                  kUserPassword, pid, error));
  EXPECT_EQ(uidOf(pid), 64011);
  pf::terminateProcess(pid);
}

// The restart with a controller's credentials, as root: the codes of a wrong password and of an
// account that is not an administrator, and the copy (here a stand-in program) started for an
// administrator.
TEST(Credentials, TheRestartWithCredentialsSaysWhatWasWrong) {
  requireRoot();
  Machine m;
  const QString program = GV_AppFileName;
  GV_AppFileName = QStringLiteral(VERSIONED_PEER);
  uint32_t lastError = 0;
  EXPECT_EQ(GF_RestartProgramToAdministrativeUserWithCredentials(kAdmin, kUserPassword, QString(), lastError), 2);
  EXPECT_EQ(GF_RestartProgramToAdministrativeUserWithCredentials(kUser, kUserPassword, QString(), lastError), 1);
  EXPECT_EQ(GF_RestartProgramToAdministrativeUserWithCredentials(kAdmin, kAdminPassword, QString(), lastError), 0);
  EXPECT_EQ(lastError, 0u);
  GV_AppFileName = program;
}

// The program's own prompt: what the person types, a "domain\name" split; closing it gives
// nothing.
TEST(Credentials, ThePromptGivesWhatWasTypedAndNothingWhenClosed) {
  struct Case {
    QString typed;
    bool accept;
    QString user, domain, password;
  } cases[] = {
      {QStringLiteral("corvadmin"), true, kAdmin, QString(), kAdminPassword},
      {QStringLiteral("OFFICE\\corvadmin"), true, kAdmin, QStringLiteral("OFFICE"), kAdminPassword},
      {QStringLiteral("corvadmin"), false, QString(), QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    QTimer person;
    person.setInterval(20);
    QObject::connect(&person, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->objectName() != QStringLiteral("LogonUserDialog")) return;
      dialog->findChild<QLineEdit*>(QStringLiteral("LogonUserName"))->setText(c.typed);
      dialog->findChild<QLineEdit*>(QStringLiteral("LogonPassword"))->setText(kAdminPassword);
      c.accept ? dialog->accept() : dialog->reject();
    });
    person.start();
    QString user = QStringLiteral("x"), password = QStringLiteral("y"), domain = QStringLiteral("z");
    EXPECT_EQ(WF_LogonUser(QStringLiteral("Corvane Remote"), QStringLiteral("Enter the credentials of an administrator user"),
                           user, password, domain),
              c.accept);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(password, c.password);
  }
}

// polkit refuses, while another thread keeps looking at the processes (as the program's
// watchers do, and each look reaps the children nobody waits for): the refusal is reported
// with pkexec's exit code, never as a start.
TEST(Credentials, ARefusedElevationStaysARefusalWhileOtherThreadsLookAtTheProcesses) {
  requireRoot();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(corvane::test::allow(QStringLiteral("@as []")));
  ASSERT_TRUE(corvane::test::askAnAdministratorFor(QStringLiteral("@as []")));
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) pf::processInfo(qint64(::getpid()));
  });
  // Each refusal races the watcher once; a few of them give it its chances.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const pf::ElevatedStart s = pf::startElevated(QStringLiteral("/bin/true"), {}, {});
    EXPECT_FALSE(s.started) << attempt;
    EXPECT_EQ(s.exitCode, 127) << attempt << " " << s.error.toStdString();
  }
  stop = true;
  watcher.join();
}

}  // namespace
