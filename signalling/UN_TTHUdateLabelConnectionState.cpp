/*
 * Runs a worker thread that polls the window for a changed connection state and makes it redraw. A
 * pass does nothing until the user info is set and the user's database is open; then a raised
 * status flag leads to a full step, and a raised label flag alone to a redraw of the texts. A full
 * step that finds the state Connected goes on to the address book entry, the status keys and the
 * pending automatic connection, in that order. Stop sets a flag and ends the wait, so the loop
 * leaves after the step in hand.
 */
#include "UN_TTHUdateLabelConnectionState.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <chrono>

#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_IdleWait.h"
#include "UN_Ini.h"
#include "UN_ProcessFunctions.h"
#include "UN_THSetRegistryKeyForHookExecution.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

QString programVersion() {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(GV_ProgramVersion.Major)
      .arg(GV_ProgramVersion.Minor)
      .arg(GV_ProgramVersion.Release)
      .arg(GV_ProgramVersion.Build);
}

// Only unset functions are filled in, so a caller can replace a single one. ConsoleCall and
// InAddressBooks get no default, and their users test for that: without the first a real HTTP
// thread is started, without the second the account counts as not listed.
TConnectionStateThreadDeps withDefaults(TConnectionStateThreadDeps d) {
  if (!d.UserInfoSet) d.UserInfoSet = [] { return GV_UserInfoSet.load(); };
  if (!d.DbFolder)
    d.DbFolder = [] {
      const QString f = GV_UserDBPath.get();
      return f.isEmpty() ? DB_UserDBFolder() : f;
    };
  if (!d.QxchIniPath) d.QxchIniPath = [] { return GV_QxchIniPath; };
  if (!d.ServiceRunning)
    d.ServiceRunning = [](const QString& name) {
      return PF_IsServiceInstalled(QString(), name) && PF_IsServiceRunning(QString(), name);
    };
  if (!d.StatusInput)
    d.StatusInput = [] {
      // ExeName is left empty here; WriteConsoleStatus fills it in from the constructor's
      // argument.
      TConsoleStatusInput in;
      in.Id = GV_IDRemote.get().remove(QLatin1Char(' '));
      in.HostPassword = GV_TemporaryPassword.get();
      in.ConsoleAllowed = GF_IsConsoleConnectionAllowed();
      in.Pid = QCoreApplication::applicationPid();
      in.NowUtc = QDateTime::currentDateTimeUtc();
      in.StartedByService = GV_bStartedByService.load();
      in.ProgramVersion = programVersion();
      in.VersionText = GV_VersionText.get();
      in.Host = GV_WEBSocketHost.get();
      in.Port = GV_WEBSocketPort.load();
      in.Rebranded = GV_bIsRebranded.load();
      in.RebrandingAU = in.Rebranded ? GF_GetRebrandingAU() : QString();
      return in;
    };
  if (!d.RebrandingAbm) d.RebrandingAbm = [] { return GF_GetRebrandingFlagABM(); };
  if (!d.RebrandingPassword) d.RebrandingPassword = [] { return GF_GetRebrandingCustomPassword(); };
  return d;
}

}  // namespace

TTHUdateLabelConnectionState::TTHUdateLabelConnectionState(IRemoteMainFormWeak PrimaryForm,
                                                           QString ApplicationExeName,
                                                           TConnectionStateThreadDeps Deps)
    : _PrimaryForm(std::move(PrimaryForm)),
      _ApplicationExeName(std::move(ApplicationExeName)),
      deps_(withDefaults(std::move(Deps))) {}

// The worker has to be finished before the last two lines, because Execute uses consoleCall_ and
// _DBConn without a lock. Stop comes first so that the thread is not left sleeping or looping
// while it is waited for.
TTHUdateLabelConnectionState::~TTHUdateLabelConnectionState() {
  Stop();
  thread_.Release();
  consoleCall_.reset();  // joins a call still running
  if (_DBConn) _DBConn->Disconnect();
}

// A second call does nothing. Nothing resets _Stop, so a first Start after Stop runs Execute
// without a single pass.
void TTHUdateLabelConnectionState::Start() {
  if (thread_.Started()) return;
  thread_.Start(QStringLiteral("TTHUdateLabelConnectionState.Execute"), [this] { Execute(); });
}

void TTHUdateLabelConnectionState::Stop() {
  // The flag is set before the wake-up, so the woken loop finds it and leaves instead of starting
  // another pass.
  _Stop = true;
  wake_.Stop();
}

bool TTHUdateLabelConnectionState::Join(int TimeoutMs) {
  return thread_.JoinFor(std::chrono::milliseconds(std::max(0, TimeoutMs)));
}

// Opens the database on first need and keeps it for later passes; after a failure the next pass
// tries again. The object moves into _DBConn only once connected, so a non-null _DBConn means that
// the opening succeeded.
bool TTHUdateLabelConnectionState::EnsureDb() {
  if (_DBConn) return true;
  try {
    auto db = std::make_unique<TDBUser>(deps_.DbFolder());
    if (!db->ConnectDBNoCreate().isEmpty()) return false;
    _DBConn = std::move(db);
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHUdateLabelConnectionState.Execute] database: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

void TTHUdateLabelConnectionState::Execute() {
  UN_NameThisThread("ConnStateLabel");
  // A failure ends the loop; the database is closed all the same.
  UN_Guard(QStringLiteral("TTHUdateLabelConnectionState.Execute"), [this] {
    while (!_Stop) {
      // UserInfoSet is asked first, so the database folder is not looked up before it reports
      // true.
      if (deps_.UserInfoSet() && EnsureDb()) {
        // The window is locked anew in each pass and let go before the wait, so this thread does
        // not keep it alive between passes.
        if (auto form = _PrimaryForm.lock()) {
          if (form->GetUpdateStatus()) {
            // UpdateState takes its own reference and returns at once if the window has gone in
            // the meantime.
            form.reset();
            UpdateState();
          } else if (form->GetUpdateLabelStatus()) {
            form->SetFormStatus(form->GetClientStatus(), true);
          }
        }
      }
      wake_.WaitFor(std::chrono::milliseconds(deps_.PeriodMs));
    }
  });
  // Closed on the thread that opened it, also when the guard has ended the loop after a failure.
  if (_DBConn) _DBConn->Disconnect();
  _DBConn.reset();
}

void TTHUdateLabelConnectionState::UpdateState() {
  auto form = _PrimaryForm.lock();
  if (!form) return;
  // Counts only steps that still found a window; redraws of the label alone are not included.
  ++fullSteps_;
  // Read once, so the display and the test for Connected work from the same value even if the
  // state changes during the step.
  const CT_TClientState state = form->GetClientStatus();
  form->SetFormStatus(state, false);
  if (state != CT_TClientState::Connected) return;
  const QString sep = QStringLiteral("[================================]");
  log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateState]: Status changed: Connected"));
  log(sep);
  log(QStringLiteral("[Corvane Remote 4] - Host : ") + GV_WEBSocketHost.get());
  log(QStringLiteral("[Corvane Remote 4] - Port : ") + QString::number(GV_WEBSocketPort.load()));
  log(sep);
  RebrandingAddToAddressBook(form);
  WriteConsoleStatus();
  // Caught here so that a failing automatic connection does not end the loop in Execute.
  try {
    form->CheckAndGetAutomaticConnect();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateState] CheckAndGetAutomaticConnect EX ") +
            QString::fromUtf8(e.what()),
        true);
  }
}

// Offers this computer to the rebranding account's address book. The global account name doubles
// as the "still to do" mark: it is emptied once the attempt is made, and an empty name ends the
// method at once on later changes to Connected.
void TTHUdateLabelConnectionState::RebrandingAddToAddressBook(const std::shared_ptr<IRemoteMainForm>& Form) {
  const QString tag = QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel] - ");
  try {
    const QString account = GV_RebrandingMasterAccount.get();
    if (deps_.RebrandingAbm() || account.isEmpty()) return;
    log(tag + QStringLiteral("REBRANDING ADD TO ADDRESS BOOK - ") + account, true);
    bool in = false;
    if (deps_.InAddressBooks)
      for (const CT_inAddresBookEl& e : deps_.InAddressBooks()) in = in || e.MaUsername == account;
    log(tag + QStringLiteral("REBRANDING ADD TO ADDRESS BOOK - isInAbList ") +
            (in ? QStringLiteral("True") : QStringLiteral("False")),
        true);
    QString password = deps_.RebrandingPassword();
    // Without a preset password the entry gets the current temporary one.
    if (password.isEmpty()) password = GV_TemporaryPassword.get();
    const QString id = GV_IDRemote.get();
    // At most once per run, whatever the outcome.
    GV_RebrandingMasterAccount.set(QString());
    if (!in && Form->AddHostToAddressBookFromRebranding(account, id, password))
      log(tag + id + QStringLiteral(" ADDED TO ADDRESS BOOK ") + account, true);
  } catch (const std::exception& e) {
    // A throw from InAddressBooks or RebrandingPassword comes before the clearing above, so the
    // name is cleared here too; otherwise each new connection would try again.
    GV_RebrandingMasterAccount.set(QString());
    log(tag + QStringLiteral("Error first ") + QString::fromUtf8(e.what()), true);
  }
}

// Publishes the status keys if at least one of the two services is installed and running. Both get
// the same keys, but only the console service is called afterwards.
void TTHUdateLabelConnectionState::WriteConsoleStatus() {
  const QString tag = QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel.CT_TClientState.Connected] - ");
  try {
    const bool console = deps_.ServiceRunning(kConsoleService);
    const bool zed = deps_.ServiceRunning(kZedService);
    if (!console && !zed) return;
    // The inner try keeps a failure while collecting or writing the keys from cancelling the
    // console call below.
    try {
      const QString ini = deps_.QxchIniPath();
      if (console) log(tag + QStringLiteral("Corvane CONSOLE Service Installed And Running "), true);
      if (zed) log(tag + QStringLiteral("Corvane ZED Service Installed And Running "), true);
      TConsoleStatusInput in = deps_.StatusInput();
      in.ExeName = _ApplicationExeName;
      const QList<TConsoleStatusKey> keys = SS_ConsoleStatusKeys(in, [](const QString& t) {
        return EncryptWithMachineKey(t);
      });
      // The file is written completely before the database is touched. A key that fails is logged
      // and the next one is still written.
      for (const TConsoleStatusKey& k : keys)
        if (!IniWriteString(ini, QStringLiteral("CH"), k.Key, k.IniValue, true))
          log(tag + QStringLiteral("error writing ") + k.Key, true);
      // _DBConn is opened only by Execute's loop, so when UpdateState is called directly on an
      // object that was not started, this half is skipped.
      for (const TConsoleStatusKey& k : keys)
        if (k.InDb && _DBConn) _DBConn->SetConfigValue(k.Key, k.DbValue, 0);
    } catch (const std::exception& e) {
      log(tag + QStringLiteral("error ") + QString::fromUtf8(e.what()), true);
    }
    if (console) {
      if (deps_.ConsoleCall) {
        deps_.ConsoleCall();
      } else {
        consoleCall_.reset();  // the previous call has ended or is waited for here
        consoleCall_ = std::make_unique<TWEB_CONSOLE_HTTP_THREAD>(false);
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateStateLabel] - Error first ") + QString::fromUtf8(e.what()),
        true);
  }
}
