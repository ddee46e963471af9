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
// against a CUPS scheduler of the test's own, which the person's program asks for the state
// (AdminPrinterInstall.h).

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>

#include <sys/stat.h>
#include <unistd.h>

#include "AdminPrinterInstall.h"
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

QString backendNameOf(const QString& jobsFolder) {
  return QStringLiteral("corvane-") +
         QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(jobsFolder), QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

// A wrong password is refused with the prompt's message and no queue; the right administrator's
// credentials have root add the queue into root's job folders, and the page says it is installed.
TEST(ProgramPrinterInstall, APersonWhoIsNotRootInstallsThePrinterWithAnAdministratorsCredentials) {
  AdministratorsPrinterRoad printer;
  ASSERT_TRUE(printer.Set());
  CupsServer& cups = *printer.cups;
  LpadminStandIn& lpadmin = *printer.lpadmin;
  PersonsProgram program;
  ASSERT_TRUE(program.ok());
  program.openPrinterPage();
  if (HasFatalFailure()) return;
  const QString jobs = program.adminRoot + QStringLiteral("/spool/printjobs");
  const QString backend = backendNameOf(jobs);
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
                         QStringLiteral("cups-pdf:/") + backend, "-P", "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd", "-o",
                         "printer-op-policy=authenticated"}));
  // The backend writes each user's jobs into that user's folder of root's job folders, never
  // below the person's machine root.
  EXPECT_EQ(readText(settings), QStringLiteral("Out ") + jobs + QStringLiteral("/${USER}\nAnonUser \nLabel 2\n"));
  EXPECT_TRUE(QFileInfo(jobs).isDir());
  // The copy did that alone: it took nothing of the person's identity and did not sign in.
  const QString adminLog = programLog(program.adminRoot);
  EXPECT_TRUE(adminLog.contains(QStringLiteral("[RP_RunPrinterInstallCopy] installed"))) << adminLog.toStdString();
  EXPECT_FALSE(adminLog.contains(QStringLiteral("[GF_TakeElevationHandOver]"))) << adminLog.toStdString();
  EXPECT_FALSE(adminLog.contains(QStringLiteral("[TPrimaryForm"))) << adminLog.toStdString();
  EXPECT_TRUE(program.since().contains(QStringLiteral("[RP_InstallRemotePrinterAsAdministrator] the copy ended with 0")));
  EXPECT_EQ(elevatedCopy(program.folder), 0);
  EXPECT_TRUE(program.program->running());
}
