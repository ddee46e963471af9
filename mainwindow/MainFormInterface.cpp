// The window's IRemoteMainForm operations. Those whose behaviour belongs to pages and
// services that this window does not carry yet log their call (never their arguments, which
// may carry passwords) and answer neutral values.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "MainForm.h"
#include "UN_MainFormEngines.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

namespace {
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

void TPrimaryForm::ConnectToHost(const QString&, const QString&, const QString&, const QString&, const QString&,
                                 const QString&, const QString&, const QString&) {
  notCarried("ConnectToHost");
}
QString TPrimaryForm::GetLastHostPwd(const QString&) { return QString(); }
void TPrimaryForm::ConnectFromComputerCard(const QString&) { notCarried("ConnectFromComputerCard"); }
void TPrimaryForm::ToggleComputerDetailsPanel(const QString&) { notCarried("ToggleComputerDetailsPanel"); }
void TPrimaryForm::SendRemoveFromAddressBook(const QString&) { notCarried("SendRemoveFromAddressBook"); }
void TPrimaryForm::RemoveHostFromHistory(const QString&, const QString&) { notCarried("RemoveHostFromHistory"); }
void TPrimaryForm::wakeonlan(QObject*, const QString&, bool) { notCarried("wakeonlan"); }
void TPrimaryForm::WakeOnLanAddBookCardClick(const QString&, const QString&, const QString&) {
  notCarried("WakeOnLanAddBookCardClick");
}
void TPrimaryForm::PopulateScrollBoxGroups() { notCarried("PopulateScrollBoxGroups"); }
void TPrimaryForm::PopulateScrollBoxComputer(const QString&) { notCarried("PopulateScrollBoxComputer"); }
void TPrimaryForm::ReloadAddressBook(const QString&) { notCarried("ReloadAddressBook"); }
void TPrimaryForm::ReloadComputersInGroup(const QString&) { notCarried("ReloadComputersInGroup"); }
void TPrimaryForm::EnableDisableToggleEnable2FA(int32_t) { notCarried("EnableDisableToggleEnable2FA"); }
void TPrimaryForm::EnableDisable2FASavedLogin(int32_t) { notCarried("EnableDisable2FASavedLogin"); }
void TPrimaryForm::disablePromptFotNoteAtTheEndOfsession() { notCarried("disablePromptFotNoteAtTheEndOfsession"); }
bool TPrimaryForm::SendInviteToSession(const QStringList&, CT_TimeUnit, int64_t, const QString&, bool, bool, bool,
                                       bool) {
  notCarried("SendInviteToSession");
  return false;
}
void TPrimaryForm::SendToSocketServer(const QString& msg) {
  if (services_.SendToSocketServer) services_.SendToSocketServer(msg);
}
void TPrimaryForm::Answer(const QString&, TQXTCVideoQualty) { notCarried("Answer"); }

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

void TPrimaryForm::SendDisconnectHostToServer(const QString&, const QString&, const QString&) {
  notCarried("SendDisconnectHostToServer");
}
void TPrimaryForm::RemovePipeViewer(const QString&) { notCarried("RemovePipeViewer"); }
bool TPrimaryForm::AddNoteToSession(const QString&, const QString&) {
  notCarried("AddNoteToSession");
  return false;
}
bool TPrimaryForm::AddHostToAddressBook2(const QString&, const QString&, const QString&) {
  notCarried("AddHostToAddressBook2");
  return false;
}
void TPrimaryForm::SendInviteToConnect2(const QString&) { notCarried("SendInviteToConnect2"); }
void TPrimaryForm::PrintRecivedFile(const QString&, const QString&) { notCarried("PrintRecivedFile"); }
void TPrimaryForm::SendingfileToPrint(const QString&, int32_t, int32_t, int32_t) { notCarried("SendingfileToPrint"); }

void TPrimaryForm::ManageCorvaneService() {
  OnMain([] { notCarried("ManageCorvaneService"); }, false);
}
void TPrimaryForm::AutoLogoff() {
  OnMain([] { notCarried("AutoLogoff"); }, false);
}
void TPrimaryForm::SendClipBoardTXTToPeers(const QString&) { notCarried("SendClipBoardTXTToPeers"); }
void TPrimaryForm::SendClipBoardFileToPeers(const QString&, const QString&) { notCarried("SendClipBoardFileToPeers"); }
bool TPrimaryForm::GetPeer(const QString&, std::shared_ptr<TPeer>& Peer) {
  Peer.reset();
  return false;
}
void TPrimaryForm::RebootPCinSafeMode() {}
bool TPrimaryForm::SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&,
                                        int32_t) {
  notCarried("SecureSendPackToPeer");
  return false;
}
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
void TPrimaryForm::SendFileToControlPrinter(const QString&) { notCarried("SendFileToControlPrinter"); }
bool TPrimaryForm::IsSendFileControlPrinterStopped() { return true; }
void TPrimaryForm::ShowRemotePrinterWindow(int32_t, int32_t, int32_t, int32_t) { notCarried("ShowRemotePrinterWindow"); }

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
void TPrimaryForm::PopulateChrono() { notCarried("PopulateChrono"); }
void TPrimaryForm::SetUpdateLabelStatus(bool value) { _updateLabelStatus = value; }

void TPrimaryForm::SetFormInormationforShow() {
  OnMain([this] { UpdateIDAndPassword(); }, false);
}
CT_TClientState TPrimaryForm::GetClientStatus() { return _clientStatus; }
bool TPrimaryForm::IsVisible() { return visible_.load(); }

void TPrimaryForm::SetFormStatus(CT_TClientState Status, bool OnlyLabel) {
  if (!OnlyLabel) {
    _clientStatus = Status;
    _updateStatus = true;
  }
  OnMain([this, Status] {
    Touched();
    switch (Status) {
      case CT_TClientState::Connected: LAB_Status_->setText(LF_TradStr(QStringLiteral("Ready to connect"))); break;
      case CT_TClientState::Disconnected: LAB_Status_->setText(LF_TradStr(QStringLiteral("Not connected"))); break;
      case CT_TClientState::NoInternet: LAB_Status_->setText(LF_TradStr(QStringLiteral("No internet connection"))); break;
      case CT_TClientState::DLLProblem:
        LAB_Status_->setText(LF_TradStr(QStringLiteral("The WebRTC library could not be loaded")));
        break;
    }
  }, false);
}

bool TPrimaryForm::AddHostToAddressBookFromRebranding(const QString&, const QString&, const QString&) {
  notCarried("AddHostToAddressBookFromRebranding");
  return false;
}
void TPrimaryForm::CheckAndGetAutomaticConnect() { notCarried("CheckAndGetAutomaticConnect"); }
bool TPrimaryForm::GetUpdateStatus() { return _updateStatus; }
bool TPrimaryForm::GetUpdateLabelStatus() { return _updateLabelStatus; }
bool TPrimaryForm::GetAllowDownloadMarketingMessageList() { return _AllowDownloadMarketingMessageList; }
bool TPrimaryForm::GetMorningMarketingMessage() { return _morningMarketingMessage; }
bool TPrimaryForm::GetAfternoonMarketingMessage() { return _afternoonMarketingMessage; }
void TPrimaryForm::SetAfternoonMarketingMessage(bool value) { _afternoonMarketingMessage = value; }
void TPrimaryForm::SetMorningMarketingMessage(bool value) { _morningMarketingMessage = value; }
TDateTime TPrimaryForm::GetDayCheckMarketingMessage() { return _dayCheckMarketingMessage; }
void TPrimaryForm::SetDayCheckMarketingMessage(TDateTime value) { _dayCheckMarketingMessage = value; }
bool TPrimaryForm::ShowMarketingMessage() { return false; }
void TPrimaryForm::ShowMarketingMessageForm(const QString&, bool) { notCarried("ShowMarketingMessageForm"); }
void TPrimaryForm::ShowInvite(int32_t) { notCarried("ShowInvite"); }
void TPrimaryForm::SendAutoElevateCommand(const QString&, const QString&, const QString&, const QString&) {
  notCarried("SendAutoElevateCommand");
}
