// "Install remote printer driver" in the real program of a person who is not root (uid 65534,
// with a machine root and a home of its own). The program asks for an administrator's name and
// password in its own prompt; they answer the real, setuid pkexec through the program's own
// polkit agent, asked by a polkit of the test's own (tests/support/polkitd_agent.py on a private
// system bus, in a mount namespace of its own: ctest runs this test through
// tests/support/private-system-bus and test-accounts), and polkit's real helper checks them with
// PAM (pam_matrix). The copy run as root adds the queue for root's machine root and ends.
//
// In the test's mount namespace /etc/cups is a folder of the test's own and /usr/sbin/lpadmin a
// stand-in that notes who ran it with which arguments and hands them to the real lpadmin
// against a CUPS scheduler of the test's own, which the person's program asks for the state.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CupsServer.h"
#include "Elevation.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "CredentialPrompt.h"
#include "ProgramPages.h"

using namespace corvane::test;

namespace {

constexpr uid_t kPerson = 65534;
constexpr int kStepMs = 120000;  // a box or the root copy's work under the sanitizers on a busy machine

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool writeExecutable(const QString& path, const QByteArray& text) {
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

// The person's program on its own root and display, against the local service, with the
// machine root of a copy run as root named.
class PersonsProgram {
 public:
  PersonsProgram() {
    ::chmod(QFile::encodeName(base_.path()).constData(), 0755);
    service_ = std::make_unique<LocalServiceProcess>(base_.path() + QStringLiteral("/service"), 0, 0);
    ::chmod(QFile::encodeName(service_->caFile).constData(), 0644);
    root = base_.makeSibling(QStringLiteral("person"));
    adminRoot = base_.makeSibling(QStringLiteral("admin"));
    const QString home = base_.makeSibling(QStringLiteral("home"));
    folder = makeProgramFolder(root, sconfFor(service_->restPort_, service_->signallingPort_, service_->caFile));
    for (const QString& own : {root, home}) ::chown(QFile::encodeName(own).constData(), kPerson, kPerson);
    if (!service_->ok() || !display.ok()) return;
    program = std::make_unique<ProgramOnDisplay>(folder, root, display.display(), QStringLiteral("C.UTF-8"), QStringList(),
                                                 DebugSwitch::On, PersonAccount{kPerson, home, adminRoot});
    pages = std::make_unique<ProgramPages>(service_.get(), root, display.display());
  }
  bool ok() const { return program != nullptr; }
  QString log() const { return programLog(root); }
  QString since() const { return log().mid(mark); }

  // The window is up; the person opens the settings page, where the printer part is.
  void openPrinterPage() {
    ASSERT_TRUE(program->process_.waitForStarted(20000));
    ASSERT_TRUE(waitForCondition([&] { return log().contains(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: Connected")); },
                                 kStartMs))
        << log().right(3000).toStdString();
    ASSERT_TRUE(waitForCondition([&] { return pages->FindTopBar(); }, 30000));
    ASSERT_TRUE(pages->ShowPage(3, QStringLiteral("Page_Opzioni"))) << log().right(3000).toStdString();
    ASSERT_TRUE(waitForCondition([&] { return installPlace().isValid(); }, 30000)) << log().right(3000).toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("[TPrinterSettingsPanel.Refresh] The Remote printer is not installed")));
  }
  QRect installPlace() const { return placeInLog(log(), QStringLiteral("scGPButton_DownloadAndIstallPrinterSetup")); }
  void clickInstall() {
    mark = log().size();
    Person person(display.display());
    ASSERT_TRUE(person.ok());
    person.click(installPlace().center());
  }

  // The program's own credential prompt is up for the n-th time since the click, with the keyboard.
  bool prompted(int n) const {
    return credentialPromptUp(display.display(), [&] { return prompts() >= n; }, kStepMs, pages->main);
  }
  int prompts() const { return int(since().count(QStringLiteral("[WF_LogonUser] prompt"))); }
  void answer(const QString& user, const QString& password) {
    ASSERT_TRUE(answerCredentialPrompt(display.display(), user, password, pages->main));
  }
  // A warning box with this text is on the display; the person closes it.
  bool warnedAndClosed(const QString& text) {
    return warningShownAndClosed(display.display(), [&] { return since().contains(text); }, kStepMs);
  }

  XvfbServer display;
  QString root, adminRoot, folder;
  std::unique_ptr<ProgramOnDisplay> program;
  std::unique_ptr<ProgramPages> pages;
  qsizetype mark = 0;

 private:
  TempRoot base_;
  std::unique_ptr<LocalServiceProcess> service_;
};

QString backendNameOf(const QString& machineRoot) {
  return QStringLiteral("corvane-") +
         QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(machineRoot), QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

// A wrong password is refused with the prompt's message and no queue; the right administrator's
// credentials have root add the queue into root's spool folder, and the page says it is installed.
TEST(ProgramPrinterInstall, APersonWhoIsNotRootInstallsThePrinterWithAnAdministratorsCredentials) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus and test-accounts, as root";
  ASSERT_TRUE(allow(QStringLiteral("@as []")));
  ASSERT_TRUE(askAnAdministratorFor(kExecAction));
  OwnCupsFolder etc;
  ASSERT_TRUE(etc.ok());
  CupsServer cups;
  ASSERT_TRUE(cups.skipReason().isEmpty()) << cups.skipReason().toStdString();
  LpadminStandIn lpadmin(cups.port());
  ASSERT_TRUE(lpadmin.ok());
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.openPrinterPage();
  if (HasFatalFailure()) return;
  const QString backend = backendNameOf(program.adminRoot);
  const QString settings = QStringLiteral("/etc/cups/cups-pdf-") + backend + QStringLiteral(".conf");

  // A wrong password: polkit's helper refuses it, the person is told and asked again, and closes
  // the prompt. Nothing ran as root.
  program.clickInstall();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.prompted(1)) << program.since().toStdString();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.warnedAndClosed(QStringLiteral("[TPrinterSettingsPanel.InstallAsAdministrator] The entered credentials are incorrect")))
      << program.since().toStdString();
  EXPECT_TRUE(program.since().contains(QStringLiteral("CreateProcessWithLogonW failed. Code=1326")));
  ASSERT_TRUE(program.prompted(2)) << program.since().toStdString();
  pressKey(program.display.display(), XK_Escape);
  ASSERT_TRUE(waitForCondition([&] { return program.since().contains(QStringLiteral("[WF_LogonUser] ErrorCode 1223")); }, kStepMs))
      << program.since().toStdString();
  EXPECT_FALSE(lpadmin.ran());
  EXPECT_FALSE(QFileInfo::exists(settings));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
  EXPECT_FALSE(program.log().contains(QStringLiteral("The Remote printer is installed")));

  // The administrator's right credentials: root adds the queue, the copy ends, the page shows it.
  program.clickInstall();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.prompted(1)) << program.since().toStdString();
  program.answer(QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForCondition([&] {
    return program.since().contains(QStringLiteral("[TPrinterSettingsPanel.Refresh] The Remote printer is installed"));
  }, kStartMs)) << program.since().toStdString() << "\nroot's copy:\n" << programLog(program.adminRoot).toStdString()
                << cups.errorLog().right(2000).toStdString();
  EXPECT_EQ(lpadmin.uid(), QStringLiteral("0"));
  EXPECT_EQ(lpadmin.arguments(),
            QStringList({"-p", "Custom_Remote_Printer", "-D", "Custom Remote Printer", "-E", "-v",
                         QStringLiteral("cups-pdf:/") + backend, "-P", "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"}));
  // The backend writes into root's spool folder, never the person's.
  const QString spool = program.adminRoot + QStringLiteral("/spool/print");
  EXPECT_EQ(readText(settings), QStringLiteral("Out ") + spool + QStringLiteral("\nAnonDirName ") + spool + QStringLiteral("\nLabel 2\n"));
  EXPECT_TRUE(QFileInfo(spool).isDir());
  // The copy did that alone: it took nothing of the person's identity and did not sign in.
  const QString adminLog = programLog(program.adminRoot);
  EXPECT_TRUE(adminLog.contains(QStringLiteral("[RP_RunPrinterInstallCopy] installed"))) << adminLog.toStdString();
  EXPECT_FALSE(adminLog.contains(QStringLiteral("[GF_TakeElevationHandOver]"))) << adminLog.toStdString();
  EXPECT_FALSE(adminLog.contains(QStringLiteral("[TPrimaryForm"))) << adminLog.toStdString();
  EXPECT_TRUE(program.since().contains(QStringLiteral("[RP_InstallRemotePrinterAsAdministrator] the copy ended with 0")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
  EXPECT_TRUE(program.program->running());
}
