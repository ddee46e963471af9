// UN_GlobalFunctions: the routines that reach the platform layer (registry, accounts,
// sessions and process start).
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include "Accounts.h"
#include "MachineRoot.h"
#include "Processes.h"
#include "Registry.h"
#include "Sessions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_ProcessFunctions.h"
#include "UN_WindowsFunctions.h"
#include "UN_WindowsVersion.h"

namespace pf = corvane::platform;

namespace {

// Becomes result 4 in restartAsAdministrator, the same result as a dismissed credentials dialog.
constexpr uint32_t kErrorCancelled = 1223;  // the prompt was dismissed

const QString kCompanionKey = QStringLiteral("SOFTWARE\\CorvaneZED");

// One value of the companion product's key, with the log lines of its reader.
QString companionValue(const QString& name, const QString& tag, const QString& what) {
  // The key is tested first so that the log can tell a missing key from a missing value. The
  // caller gets an empty string in both cases, and also when the reader throws.
  try {
    if (!pf::registry::keyExists(pf::RegHive::LocalMachine, kCompanionKey)) {
      GF_WriteLog(tag + QStringLiteral(" Unable to open registry key"), true);
      return QString();
    }
    const auto value = pf::registry::readString(pf::RegHive::LocalMachine, kCompanionKey, name);
    if (!value) {
      GF_WriteLog(tag + QLatin1Char(' ') + what + QStringLiteral(" Not Found"), true);
      return QString();
    }
    return *value;
  } catch (const std::exception& e) {
    GF_WriteLog(tag + QStringLiteral(" Error reading ") + what + QStringLiteral(": ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

// The arguments of a copy that already runs as root: it neither hands over nor elevates again,
// and ends this instance, which it replaces, before its window starts (no question to anyone).
QStringList elevatedCopyArguments() {
  // With debug mode on and process 4321 the list becomes -SYSNAE -DEBUGMODE -TOKILL=4321. No entry
  // holds a blank, so restartAsAdministrator can join them into one string without quoting.
  QStringList params{QStringLiteral("-SYSNAE")};
  if (GV_DebugMode.load()) params << QStringLiteral("-DEBUGMODE");
  // The + binds tighter than <<, so switch and number form one argument. GV_ProcessId starts at 0
  // and must have been set before this runs.
  params << QStringLiteral("-TOKILL=") + QString::number(GV_ProcessId.load());
  return params;
}

// Steps after the account is known: the account check, then the start through polkit with it.
// The copy runs as root straight from the program file (no copy in a folder others can write to).
int restartAsAdministrator(const QString& tag, const QString& userName, const QString& password,
                           const QString& domain, uint32_t& lastError) {
  // Results: 0 started, 1 not an administrator, 2 credentials refused, 4 prompt dismissed, 5
  // another start error. The two public callers add 3 for an exception.
  quintptr token = 0;
  const int check = WF_GetTokenIfUserIsAdmin(userName, password, domain, token);
  if (check == 1 || check == 2) return check;
  const QString program = GV_AppFileName;
  // PF_RunProcessAsUser takes the arguments as one string, while WF_RunAsAdmin gets the list
  // itself.
  const QString params = elevatedCopyArguments().join(QLatin1Char(' '));
  const QString folder = QFileInfo(program).absolutePath();
  GF_WriteLog(tag + QStringLiteral(" PF_RunProcessAsUser ") + program);
  GF_WriteLog(tag + QStringLiteral(" Params ") + params);
  GF_WriteLog(tag + QStringLiteral(" Folder ") + folder);
  GF_WriteLog(tag + QStringLiteral(" UserName ") + userName);
  GF_WriteLog(tag + QStringLiteral(" DomainName ") + domain);
  // WF_RunAsAdmin is not given this variable, so a start by root logs process number 0.
  uint32_t pid = 0;
  // When already elevated, the code returned by WF_RunAsAdmin is stored here and compared with 0
  // in one step. A failed start on that branch therefore reaches the same mapping below as one
  // through PF_RunProcessAsUser.
  uint32_t error = 0;
  // Root has checked the password already and starts the copy as root, not as that account.
  const bool started = pf::isElevated() ? (error = WF_RunAsAdmin(program, elevatedCopyArguments(), 0)) == 0
                                        : PF_RunProcessAsUser(program, params, folder, userName, domain, password, pid, error);
  if (started) {
    GF_WriteLog(tag + QStringLiteral(" Process started ") + QString::number(pid));
    return 0;
  }
  // The start itself can still refuse the credentials after the account check let them pass; both
  // cases give 2.
  if (error == kErrorLogonFailure) return 2;
  if (error == kErrorCancelled) return 4;
  // Written for result 5 alone; with the other results the caller's variable keeps its old value.
  lastError = error;
  GF_WriteLog(tag + QStringLiteral(" RUR_Not_Execute Error Code ") + QString::number(error) +
                  QStringLiteral(" - Last Error: ") + QString::fromLocal8Bit(std::strerror(static_cast<int>(error))),
              true);
  return 5;
}

}  // namespace

QString GF_GetZEDIdRemoteFromRegistry() {
  return companionValue(QStringLiteral("ID_REMOTE"), QStringLiteral("[UN_GlobalFunctions.GF_GetZEDIdRemoteFromRegistry]"),
                        QStringLiteral("Id Remote"));
}

QString GF_GetZEDComputerGuidFromRegistry() {
  return companionValue(QStringLiteral("ID"), QStringLiteral("[UN_GlobalFunctions.GF_GetZEDComputerGuidFromRegistry]"),
                        QStringLiteral("Computer Guid"));
}

int GF_RestartProgramToAdministrativeUser(uint32_t& LastError) {
  const QString tag = QStringLiteral("[GF_RestartProgramToAdministrativeUser]");
  try {
    QString user, password, domain;
    // The dialog fills the three strings. A false return ends with 4 before the account check or a
    // start is tried.
    if (!WF_LogonUser(GF_GetProgramName(),
                      LF_TradStr(QStringLiteral("Enter the credentials of an administrator user")), user, password, domain))
      return 4;
    return restartAsAdministrator(tag, user, password, domain, LastError);
  } catch (const std::exception& e) {
    GF_WriteLog(tag + QStringLiteral(" EX ") + QString::fromUtf8(e.what()));
    return 3;
  }
}

int GF_RestartProgramToAdministrativeUserWithCredentials(const QString& UserName, const QString& Password,
                                                          const QString& Domain, uint32_t& LastError) {
  const QString tag = QStringLiteral("[GF_RestartProgramToAdministrativeUserWithCredentials]");
  try {
    const int result = restartAsAdministrator(tag, UserName, Password, Domain, LastError);
    // This variant logs results 1 and 2, which the dialog variant returns without a line of its
    // own. The result itself passes through unchanged.
    if (result == 1) GF_WriteLog(tag + QStringLiteral(" User is not admin"));
    if (result == 2) GF_WriteLog(tag + QStringLiteral(" Credentials incorrect"));
    return result;
  } catch (const std::exception& e) {
    GF_WriteLog(tag + QStringLiteral(" EX ") + QString::fromUtf8(e.what()));
    return 3;
  }
}

// A failed query also gives false, so the log alone tells it from an inactive GUI.
bool GF_IsGuiActive() {
  try {
    return pf::guiActive();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.GF_IsGuiActive]: error GetGUIThreadInfo: ") + QString::fromUtf8(e.what()),
                true);
    return false;
  }
}

void GF_UpdateUninstallRegistry() {
  try {
    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Remote_is1");
    // An existing entry is updated, but none is created when the key is missing.
    if (!pf::registry::keyExists(pf::RegHive::LocalMachine, key)) return;
    const CT_ProgramVersionInfo& v = GV_ProgramVersion;
    const QString version = QStringLiteral("%1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Release);
    const QString full = version + QLatin1Char('.') + QString::number(v.Build);
    pf::registry::writeString(pf::RegHive::LocalMachine, key, QStringLiteral("DisplayVersion"), full);
    // The name follows the rebranding, so the INI must be loaded and GV_bIsRebranded set earlier
    // for a rebranded name to appear. If this second write throws, the new DisplayVersion stays in
    // place.
    pf::registry::writeString(pf::RegHive::LocalMachine, key, QStringLiteral("DisplayName"),
                              GF_GetProgramName() + QLatin1Char(' ') + LF_TradStr(QStringLiteral("versione")) +
                                  QLatin1Char(' ') + full + QStringLiteral(" (64 bit)"));
    GF_WriteLog(QStringLiteral("[GF_UpdateUninstallRegistry] DisplayVersion updated (64 bit) to ") + full +
                QStringLiteral(" (64 bit)"));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_UpdateUninstallRegistry] EX (64 bit) ") + QString::fromUtf8(e.what()), true);
  }
}
