#include "UN_WindowsFunctions.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "Accounts.h"
#include "Authentication.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "Registry.h"
#include "Services.h"
#include "Sessions.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

namespace pf = corvane::platform;

namespace {
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorCancelled = 1223;

thread_local QString t_runAsAdminFailure;

uint32_t runAsAdminFailed(uint32_t Code, const QString& Why) {
  t_runAsAdminFailure = Why;
  GF_WriteLog(QStringLiteral("[WF_RunAsAdmin]: Error ") + Why, true);
  return Code;
}
}  // namespace

QString WF_RunAsAdminFailure() { return t_runAsAdminFailure; }

bool WF_IsUserAdmin() {
  try {
    return pf::isAdministrator(::geteuid());
  } catch (...) {
    GF_WriteLog(QStringLiteral("[WF_IsUserAdmin] EX unknown exception"), true);
    return true;
  }
}

bool WF_UACEnabledFromValue(const std::optional<uint32_t>& EnableLUA) {
  // This system has no user-account control of its own: without a configured value it is
  // off, so no start tries to relaunch itself through an elevation prompt that is not there.
  if (!EnableLUA) return false;
  return *EnableLUA == 1;
}

bool WF_IsUACEnabled() {
  try {
    return WF_UACEnabledFromValue(pf::registry::readDWord(
        pf::RegHive::LocalMachine, QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
        QStringLiteral("EnableLUA")));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[WF_IsUACEnabled] EX unknown exception"), true);
    return false;
  }
}

bool WF_IsProcessElevated() { return pf::isElevated(); }

bool WF_IsElevatedAsSystem() {
  if (!WF_IsProcessElevated()) return false;
  const QString user = pf::currentAccountName();
  if (user.compare(QLatin1String("SYSTEM"), Qt::CaseInsensitive) == 0) return true;
  return pf::sidForUid(::geteuid()).toString() == QLatin1String("S-1-5-18");
}

void WF_EnableAllTokenPrivileges() {
  // Processes have no privileges to switch on here; what a process may do follows from its
  // user alone.
}

bool WF_SettaPermessiPieniEveryone(const QString& Path) {
  try {
    const QByteArray native = QFile::encodeName(Path);
    struct stat st {};
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0) return false;
    // Everyone may read (and enter or run) it; nobody but its owner may change it.
    mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    mode &= ~mode_t(S_IWGRP | S_IWOTH);
    return ::chmod(native.constData(), mode) == 0;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[WF_SettaPermessiPieniEveryone] EX unknown exception"), true);
    return false;
  }
}

QStringList WF_ElevationEnvironment() {
  QStringList environment;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) environment << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value);
  }
  environment << QString::fromLatin1(pf::kRootEnvVar) + QLatin1Char('=') + pf::elevatedMachineRoot();
  return environment;
}

uint32_t WF_RunAsAdmin(const QString& ExePath, const QString& Parameters, quintptr OwnerWindow) {
  return WF_RunAsAdmin(ExePath, pf::services::splitCommandLine(Parameters), OwnerWindow);
}

uint32_t WF_RunAsAdmin(const QString& ExePath, const QStringList& Arguments, quintptr OwnerWindow,
                       const QMap<QString, QString>& HandOver, qint64* Pid) {
  (void)OwnerWindow;
  if (Pid) *Pid = 0;
  t_runAsAdminFailure.clear();
  const QString verb = QStringLiteral("runas");
  GF_WriteLog(QStringLiteral("[WF_RunAsAdmin]: ") + verb + QStringLiteral(" - ") + Arguments.join(QLatin1Char(' ')));
  if (!QFileInfo(ExePath).isFile())
    return runAsAdminFailed(kErrorFileNotFound, QStringLiteral("The system cannot find the file specified."));
  if (!pf::isElevated()) {
    // The prompt is polkit's: pkexec runs the program as root once the agent allowed it. pkexec
    // clears the environment, so the display and its key go along by hand. The root copy keeps
    // root's own machine root (this user's is one root must not trust); the identity and the
    // passwords of this copy reach it on its standard input.
    const pf::ElevatedStart start = pf::startElevated(QFileInfo(ExePath).absoluteFilePath(),
                                                      Arguments + QStringList{GF_HandOverSwitch()},
                                                      WF_ElevationEnvironment(), GF_ElevationHandOver(HandOver));
    if (start.started) {
      if (Pid) *Pid = start.pid;
      return 0;
    }
    // pkexec's own exit codes: 126 the prompt was dismissed, 127 polkit did not authorise it.
    if (start.exitCode == 126)
      return runAsAdminFailed(kErrorCancelled, QStringLiteral("the prompt was closed (%1)").arg(start.error));
    // pkexec asks the desktop's authentication agent: where none runs, nobody can be asked.
    const QLatin1String noAgent("No authentication agent found");
    if (start.exitCode == 127 && start.said.contains(noAgent))
      return runAsAdminFailed(kErrorAccessDenied,
                              QStringLiteral("no authentication agent of polkit runs on this desktop to ask for an "
                                             "administrator's password (%1: %2)")
                                  .arg(start.error, noAgent));
    if (start.exitCode == 127)
      return runAsAdminFailed(kErrorAccessDenied, QStringLiteral("polkit refused the action (%1)").arg(start.error));
    return runAsAdminFailed(start.exitCode < 0 ? kErrorNotSupported : kErrorAccessDenied, start.error);
  }
  // Already elevated: the program starts at once, as the shell does without a prompt. Root
  // asks for it, not the user pkexec named for this copy. A copy whose identity and passwords
  // were handed over has them in memory only: they go on, on the standard input, as before.
  pf::LaunchOptions o;
  o.program = ExePath;
  o.arguments = Arguments;
  o.workingDir = QFileInfo(ExePath).absolutePath();
  o.detached = true;
  o.environment << QStringLiteral("PKEXEC_UID=");
  int input[2] = {-1, -1};
  if (GF_HandOverTaken()) {
    const QByteArray handOver = GF_ElevationHandOver(HandOver);
    if (::pipe2(input, O_CLOEXEC) != 0 || ::write(input[1], handOver.constData(), size_t(handOver.size())) != handOver.size()) {
      const QString why = QStringLiteral("the hand-over: ") + QString::fromLocal8Bit(std::strerror(errno));
      for (int fd : input)
        if (fd >= 0) ::close(fd);
      return runAsAdminFailed(kErrorAccessDenied, why);
    }
    ::close(input[1]);
    o.arguments << GF_HandOverSwitch();
    o.stdinFd = input[0];
  }
  qint64 pid = 0;
  QString error;
  const bool started = pf::startProcess(o, &pid, &error);
  if (input[0] >= 0) ::close(input[0]);
  if (!started) return runAsAdminFailed(kErrorAccessDenied, error);
  if (Pid) *Pid = pid;
  return 0;
}

QString WF_CredUIErrorName(uint32_t Code) {
  switch (Code) {
    case 87:
      return QStringLiteral("ERROR_INVALID_PARAMETER");
    case 1004:
      return QStringLiteral("ERROR_INVALID_FLAGS");
    case 1223:
      return QStringLiteral("ERRROR_CANCELLED");
    case 1312:
      return QStringLiteral("ERROR_NO_SUCH_LOGON_SESSION");
    default:
      return QStringLiteral("ERRROR_UNKNOW");
  }
}

void WF_SplitLogonName(const QString& Entry, const QString& UnpackedDomain, QString& UserName, QString& Domain) {
  const int slash = Entry.indexOf(QLatin1Char('\\'));
  if (slash >= 0) {
    Domain = Entry.left(slash);
    UserName = Entry.mid(slash + 1);
  } else {
    Domain = UnpackedDomain;
    UserName = Entry;
  }
}

bool WF_LogonUser(const QString& Caption, const QString& Message, QString& UserName, QString& Password, QString& Domain) {
  UserName.clear();
  Password.clear();
  Domain.clear();
  try {
    // The program's own credential prompt: what is typed answers polkit for this program.
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("LogonUserDialog"));
    dialog.setWindowTitle(Caption);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(Message, &dialog));
    auto* user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("LogonUserName"));
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("LogonPassword"));
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(LF_TradStr(QStringLiteral("User name")), user);
    layout->addRow(LF_TradStr(QStringLiteral("Password")), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    user->setFocus();
    GF_WriteLog(QStringLiteral("[WF_LogonUser] prompt"));
    if (dialog.exec() != QDialog::Accepted) {
      GF_WriteLog(QStringLiteral("[WF_LogonUser] ErrorCode %1 %2").arg(kErrorCancelled).arg(WF_CredUIErrorName(kErrorCancelled)),
                  true);
      password->clear();
      return false;
    }
    WF_SplitLogonName(user->text(), QString(), UserName, Domain);
    Password = password->text();
    password->clear();
    GF_WriteLog(QStringLiteral("[WF_LogonUser] U: ") + UserName + QStringLiteral(" D: ") + Domain);
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[WF_LogonUser] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

int WF_GetTokenIfUserIsAdmin(const QString& UserName, const QString& Password, const QString& Domain, quintptr& Token) {
  (void)Domain;
  Token = 0;
  const auto account = pf::userByName(UserName);
  if (!account) {
    GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] LogonUser failed for ") + UserName, true);
    return 2;
  }
  if (pf::isElevated()) {
    // Root asks PAM itself.
    QString why;
    if (pf::checkPassword(pf::pamService(), UserName, Password, &why) != pf::PasswordCheck::Accepted) {
      GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] LogonUser failed for ") + UserName + QStringLiteral(": ") + why,
                  true);
      return 2;
    }
    GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] LogonUser OK"));
  } else {
    // Only root may check another account's password: polkit's helper checks it when the
    // credentials answer pkexec (PF_RunProcessAsUser), which fails with a logon failure.
    GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] password left to polkit for ") + UserName);
  }
  Token = quintptr(account->uid);
  if (!pf::isAdministratorName(UserName)) {
    GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] is not admin"));
    return 1;
  }
  GF_WriteLog(QStringLiteral("[WF_GetTokenIfUserIsAdmin] is admin"));
  return 0;
}

bool WF_GetLockScreenState(QString& State) {
  State = QStringLiteral("NONE");
  // A session whose display does not open is not active.
  if (pf::currentSessionId() == 0 || !pf::guiActive()) {
    State = QStringLiteral("Session_Locked");
    return true;
  }
  const auto saver = pf::screenSaverActive();
  if (saver && *saver) {
    State = QStringLiteral("LockScreen_Found");
    return true;
  }
  State = QStringLiteral("Default");
  return false;
}
