// The window's IRemoteMainForm operations. Those whose behaviour belongs to pages and
// services that this window does not carry yet log their call (never their arguments, which
// may carry passwords) and answer neutral values.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <future>

#include "MainForm.h"
#include "UN_MainFormEngines.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_ProcessFunctions.h"
#include "UN_ProgramState.h"
#include "UN_SignallingState.h"
#include "UN_ThreadKit.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

void notCarried(const char* op) {
  GF_WriteLog(QStringLiteral("[TPrimaryForm.") + QString::fromLatin1(op) + QStringLiteral("] not carried by this window"));
}
}  // namespace

void TPrimaryForm::SetGroupIndex(int32_t aValue) { _groupIndex = aValue; }
int32_t TPrimaryForm::GetGroupIndex() { return _groupIndex; }
void TPrimaryForm::SetGroupOffSet(int32_t aValue) { _groupOffset = aValue; }
int32_t TPrimaryForm::GetGroupOffSet() { return _groupOffset; }
void TPrimaryForm::SetComputerIndex(int32_t aValue) { _computerIndex = aValue; }
int32_t TPrimaryForm::GetComputerIndex() { return _computerIndex; }
void TPrimaryForm::SetComputerOffSet(int32_t aValue) { _computerOffset = aValue; }
int32_t TPrimaryForm::GetComputerOffSet() { return _computerOffset; }

void TPrimaryForm::SendToSocketServer(const QString& msg) {
  if (services_.SendToSocketServer) services_.SendToSocketServer(msg);
}

void TPrimaryForm::SetAppInForeground(uint64_t ProcHandle) {
  OnMain([this, ProcHandle] {
    Touched();
    // Our own window is raised here; any other window through the pipe bridge.
    if (ProcHandle == 0 || ProcHandle == uint64_t(winId())) {
      show();
      raise();
      activateWindow();
    } else if (services_.MakeMeForeground) {
      services_.MakeMeForeground(ProcHandle);
    }
  }, false);
}

void TPrimaryForm::RebootPCinSafeMode() {}
void TPrimaryForm::StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) {
  if (engines_) engines_->StopTransferFile(idFile, ListType, Caller);
}
void TPrimaryForm::StopTransferDragAndDropFile(const QString& idFile) {
  if (engines_) engines_->StopTransferDragAndDropFile(idFile);
}
void TPrimaryForm::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                          const QString& DestPath, const QString& DeviceType,
                                                          bool OnFileTransfer, bool Clipboard) {
  if (engines_)
    engines_->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer,
                                                           Clipboard);
}

void TPrimaryForm::Seted_IDTargetHost(const QString& id) {
  GF_WriteLog(QStringLiteral("[TPrimaryForm.Seted_IDTargetHost] ") + SF_RemoveSpaces(id));
  OnMain([this, id] {
    Touched();
    ed_IDTargetHost_->setText(SF_FormatID(id));
  }, false);
}
void TPrimaryForm::ClickConnettiButton(QObject*) {
  OnMain([this] {
    Touched();
    btnConnect_->click();
  }, false);
}

void TPrimaryForm::ResetIDList() {
  std::lock_guard<std::mutex> lock(idListMutex_);
  if (IDLIst_)
    IDLIst_->clear();
  else
    IDLIst_ = std::make_unique<QStringList>();
}
void TPrimaryForm::SetIdList(const QStringList& Value) {
  std::lock_guard<std::mutex> lock(idListMutex_);
  IDLIst_ = std::make_unique<QStringList>(Value);
}
void TPrimaryForm::SetUpdateLabelStatus(bool value) { _updateLabelStatus = value; }

void TPrimaryForm::SetFormInormationforShow() {
  if (!UN_IsMainThread()) {
    UN_RunOnMainThread(this, QStringLiteral("TPrimaryForm.SetFormInormationforShow"),
                       [this] { SetFormInormationforShow(); });
    return;
  }
  UpdateIDAndPassword();
  const QString sep = QStringLiteral("[================================]");
  const QString pipe = QCoreApplication::applicationFilePath();
  log(sep);
  log(QStringLiteral("[SetFormInormationforShow] ID REMOTE : ") + GV_IDRemote.get());
  log(QStringLiteral("[SetFormInormationforShow] - GUID REMOTE : ") + GV_Device_GUID.get());
  log(QStringLiteral("[SetFormInormationforShow] - Service: ") +
      (QCoreApplication::arguments().join(QLatin1Char(' ')).contains(QStringLiteral("-SERVICE"), Qt::CaseInsensitive)
           ? QStringLiteral("True")
           : QStringLiteral("False")));
  log(QStringLiteral("[SetFormInormationforShow] - Pipe: ") + pipe);
  log(QStringLiteral("[SetFormInormationforShow] - Pipe PID: ") +
      QString::number(PF_GetProcessIdByExeName(QFileInfo(pipe).fileName())));
  log(sep);
  PagesInformationForShow();
}
CT_TClientState TPrimaryForm::GetClientStatus() { return _clientStatus; }
bool TPrimaryForm::IsVisible() { return visible_.load(); }

namespace {

TStateDisplay displayOf(CT_TClientState Status) {
  const QString host = GV_WEBSocketHost.get();
  return SS_Display(Status, host != GF_DefaultRelayHost(), host, GV_WEBSocketPort.load(), GV_bStartedByService.load(),
                    false, GF_GetProgramName());
}

// The system's own words of a library that does not load (the loader's reason, or the
// exports it lacks), for one line.
QString engineReasonInShort(const QString& Why) {
  const QString s = Why.section(QStringLiteral("[Deps]"), 0, 0).trimmed();
  const qsizetype missing = s.indexOf(QLatin1String("MissingModules:"));
  if (missing >= 0) return s.mid(missing);
  const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
  return colon >= 0 ? s.mid(colon + 1).trimmed() : s;
}

QString balloonTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

const char* stateWord(CT_TClientState Status) {
  switch (Status) {
    case CT_TClientState::Connected: return "Connected";
    case CT_TClientState::Disconnected: return "Disconnected";
    case CT_TClientState::NoInternet: return "NoInternet";
    case CT_TClientState::DLLProblem: return "DLLProblem";
  }
  return "?";
}

}  // namespace

void TPrimaryForm::updateAppState(CT_TClientState State) {
  // The signalling component logs the change; the window keeps the value and the flag.
  if (_clientStatus.exchange(State) == State) return;
  ++_statusChanges;
  _updateStatus = true;
}

void TPrimaryForm::SetConnectionProblem(const QString& Text) {
  if (Text == connectionProblem_) return;
  connectionProblem_ = Text;
  const CT_TClientState st = _clientStatus.load();
  if (st != CT_TClientState::DLLProblem) ShowStateLine(st);
}

void TPrimaryForm::ShowStateLine(CT_TClientState Status) {
  Touched();
  const TStateDisplay d = displayOf(Status);
  QString line = d.StatusLine;
  // An engine library that does not load says why (the full reason in the hint).
  const bool why = Status == CT_TClientState::DLLProblem && !engineProblem_.isEmpty();
  if (why) line += QStringLiteral(": libCorvaneKOLT.so: ") + engineReasonInShort(engineProblem_);
  // A connection the server's certificate keeps from being made says so, not "in progress".
  if (Status == CT_TClientState::Disconnected && !connectionProblem_.isEmpty()) line = connectionProblem_;
  // A damaged "SConf.ini" is said after the state: which server is used, and why.
  const QString serverNote = GF_ServerConfigNote();
  if (!serverNote.isEmpty()) line += QStringLiteral(" - ") + serverNote;
  LAB_Status_->setToolTip(why ? engineProblem_ : QString());
  LAB_Status_->setText(LAB_Status_->fontMetrics().elidedText(line, Qt::ElideRight, 740));
  if (LAB_Status_->text() != shownStatus_) {
    shownStatus_ = LAB_Status_->text();
    log(QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: ") + shownStatus_, true);
  }
  QColor c = d.Bullet;
  c.setAlpha(255);
  scGPCharImage_ConnectionStatus_->setStyleSheet(QStringLiteral("color: %1;").arg(c.name()));
  scGPCharImage_ConnectionStatus_->repaint();
}

void TPrimaryForm::SetFormStatus(CT_TClientState Status, bool OnlyLabel) {
  if (!OnlyLabel && _clientStatus.exchange(Status) != Status) ++_statusChanges;
  if (!UN_IsMainThread()) {
    // Handed to the main thread and waited for, within a bound: a main thread that is joining
    // the caller at shutdown never serves it. A call served after the state changed again (the
    // bound passed, or the main thread was busy) is out of date: it neither shows its state nor
    // clears the redraw flag of the newer one. A label redraw only ever shows the current state.
    const uint64_t seen = _statusChanges.load();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // A window gone meanwhile drops the task, and with it the promise: the wait ends at once.
    UN_RunOnMainThread(this, QStringLiteral("TPrimaryForm.SetFormStatus"), [this, Status, OnlyLabel, seen, done] {
      const bool current = _statusChanges.load() == seen && (!OnlyLabel || _clientStatus.load() == Status);
      if (current)
        SetFormStatus(Status, OnlyLabel);
      else
        log(QStringLiteral("[TPrimaryForm.SetFormStatus] out-of-date state not shown: ") +
            QLatin1String(stateWord(Status)));
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(2));
    return;
  }
  try {
    if (Status == CT_TClientState::DLLProblem || visible_.load()) ShowStateLine(Status);
    if (!OnlyLabel) {
      const TStateDisplay d = displayOf(Status);
      if (Status == CT_TClientState::Disconnected)
        log(QStringLiteral("[TPrimaryForm.SetFormStatus]:Disconnected  GF_ShowTrayIconBalloon Connection in progress to"),
            true);
      if (services_.TrayStateRequest) services_.TrayStateRequest(balloonTitle(), d.BalloonText, d.TrayIcon);
    }
    switch (Status) {
      case CT_TClientState::Connected:
      case CT_TClientState::Disconnected:
        log(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: ") + QLatin1String(stateWord(Status)), true);
        break;
      case CT_TClientState::NoInternet: log(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: NoInternet")); break;
      case CT_TClientState::DLLProblem:
        log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateLabelState]: Status changed: DLLProblem"));
        break;
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SetFormStatus] EX ") + QString::fromUtf8(e.what()), true);
  }
  _updateStatus = false;
  _updateLabelStatus = false;
}

void TPrimaryForm::UpdateStateLabel(bool ShowBalloon) {
  const CT_TClientState st = _clientStatus.load();
  if (st != CT_TClientState::DLLProblem) {
    ShowStateLine(st);
    if (st == CT_TClientState::Connected) UpdateIDAndPassword();
    const TStateDisplay d = displayOf(st);
    if (ShowBalloon) {
      if (st == CT_TClientState::Disconnected)
        log(QStringLiteral("[TPrimaryForm.UpdateStateLabel]:Disconnected GF_ShowTrayIconBalloon Connection in progress to"));
      if (services_.TrayStateRequest) services_.TrayStateRequest(balloonTitle(), d.LabelBalloonText, d.TrayIcon);
    } else if (services_.TrayStateRequest) {
      services_.TrayStateRequest(QString(), QString(), d.TrayIcon);
    }
    log(QStringLiteral("[UpdateStateLabel]: Status changed: ") + QLatin1String(stateWord(st)));
  }
  _updateStatus = false;
  _updateLabelStatus = false;
}

bool TPrimaryForm::GetUpdateStatus() { return _updateStatus; }
bool TPrimaryForm::GetUpdateLabelStatus() { return _updateLabelStatus; }
bool TPrimaryForm::GetAllowDownloadMarketingMessageList() { return _AllowDownloadMarketingMessageList; }
bool TPrimaryForm::GetMorningMarketingMessage() { return _morningMarketingMessage; }
bool TPrimaryForm::GetAfternoonMarketingMessage() { return _afternoonMarketingMessage; }
void TPrimaryForm::SetAfternoonMarketingMessage(bool value) { _afternoonMarketingMessage = value; }
void TPrimaryForm::SetMorningMarketingMessage(bool value) { _morningMarketingMessage = value; }
TDateTime TPrimaryForm::GetDayCheckMarketingMessage() { return _dayCheckMarketingMessage; }
void TPrimaryForm::SetDayCheckMarketingMessage(TDateTime value) { _dayCheckMarketingMessage = value; }
