/*
 * Puts up a plain window bearing the program's name and answers the IRemoteMainForm calls made on
 * it. Most operations hand their own name to logCall and return a fixed value, so nothing given to
 * one call can be read back through another. A few do real work: BringAppToFront and
 * CloseFromTaskBar pass widget work to UN_RunOnMainThread, and IsVisible asks Qt for the actual
 * state. Closing the window runs through closeEvent, which sets the shared flag GV_bAppTerminating
 * before it begins the orderly end and tells the event loop to quit.
 */
#include "StandInMainForm.h"
#include "UN_ThreadKit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"

namespace {
// Takes only the operation's name, so an argument cannot slip into the log by way of this helper.
// The name must be Latin-1 text, as the literals below are. The second parameter of GF_WriteLog
// stays at its default here, while closeEvent, BringAppToFront and Seted_IDTargetHost pass true
// themselves.
void logCall(const char* op) { GF_WriteLog(QStringLiteral("[TStandInMainForm] ") + QString::fromLatin1(op)); }
}  // namespace

// Builds the window but does not show it: it stays hidden until BringAppToFront or the creator
// calls show().
TStandInMainForm::TStandInMainForm() {
  setObjectName(QStringLiteral("PrimaryForm"));
  setWindowTitle(GF_GetProgramName());
  resize(800, 600);
  // Passing this installs the layout on the window. Layout and label are then children of the
  // window, and Qt deletes them with it, so neither needs a delete or a member pointer.
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(GF_GetProgramName(), this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
}

// Reached when the user closes the window and also from CloseFromTaskBar, so both ways of closing
// share one shutdown path.
void TStandInMainForm::closeEvent(QCloseEvent* event) {
  GF_WriteLog(QStringLiteral("[TStandInMainForm] close"), true);
  // Set before GF_BeginOrderlyEnd, so that whatever runs during the orderly end already finds the
  // program marked as terminating.
  GV_bAppTerminating = true;
  GF_BeginOrderlyEnd();
  event->accept();
  // quit() tells the event loop to exit and does not end the process on the spot: this handler
  // still returns to Qt first. Work that must precede the end of the loop belongs above this line.
  QCoreApplication::quit();
}

void TStandInMainForm::SetGroupIndex(int32_t) {
  logCall("SetGroupIndex");
}

// The answer does not depend on SetGroupIndex: after SetGroupIndex(5) this still returns 0,
// because the setter drops its value. The other index and offset pairs below behave the same way.
int32_t TStandInMainForm::GetGroupIndex() {
  logCall("GetGroupIndex");
  return 0;
}

void TStandInMainForm::SetGroupOffSet(int32_t) {
  logCall("SetGroupOffSet");
}

int32_t TStandInMainForm::GetGroupOffSet() {
  logCall("GetGroupOffSet");
  return 0;
}

void TStandInMainForm::SetComputerIndex(int32_t) {
  logCall("SetComputerIndex");
}

int32_t TStandInMainForm::GetComputerIndex() {
  logCall("GetComputerIndex");
  return 0;
}

void TStandInMainForm::SetComputerOffSet(int32_t) {
  logCall("SetComputerOffSet");
}

int32_t TStandInMainForm::GetComputerOffSet() {
  logCall("GetComputerOffSet");
  return 0;
}

// The eight strings are left unnamed because none is used: no connection is opened, and nothing is
// stored or logged.
void TStandInMainForm::ConnectToHost(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&, const QString&, const QString&) {
  logCall("ConnectToHost");
}

// Returns a null QString, for which isEmpty() is true as well, whatever the argument was.
QString TStandInMainForm::GetLastHostPwd(const QString&) {
  logCall("GetLastHostPwd");
  return {};
}

void TStandInMainForm::ConnectFromComputerCard(const QString&) {
  logCall("ConnectFromComputerCard");
}

void TStandInMainForm::ToggleComputerDetailsPanel(const QString&) {
  logCall("ToggleComputerDetailsPanel");
}

void TStandInMainForm::SendRemoveFromAddressBook(const QString&) {
  logCall("SendRemoveFromAddressBook");
}

void TStandInMainForm::RemoveHostFromHistory(const QString&, const QString&) {
  logCall("RemoveHostFromHistory");
}

void TStandInMainForm::wakeonlan(QObject*, const QString&, bool) {
  logCall("wakeonlan");
}

void TStandInMainForm::WakeOnLanAddBookCardClick(const QString&, const QString&, const QString&) {
  logCall("WakeOnLanAddBookCardClick");
}

void TStandInMainForm::PopulateScrollBoxGroups() {
  logCall("PopulateScrollBoxGroups");
}

void TStandInMainForm::PopulateScrollBoxComputer(const QString&) {
  logCall("PopulateScrollBoxComputer");
}

void TStandInMainForm::ReloadAddressBook(const QString&) {
  logCall("ReloadAddressBook");
}

void TStandInMainForm::ReloadComputersInGroup(const QString&) {
  logCall("ReloadComputersInGroup");
}

void TStandInMainForm::EnableDisableToggleEnable2FA(int32_t) {
  logCall("EnableDisableToggleEnable2FA");
}

void TStandInMainForm::EnableDisable2FASavedLogin(int32_t) {
  logCall("EnableDisable2FASavedLogin");
}

void TStandInMainForm::disablePromptFotNoteAtTheEndOfsession() {
  logCall("disablePromptFotNoteAtTheEndOfsession");
}

void TStandInMainForm::ShowThreadBar() {
  logCall("ShowThreadBar");
}

// False comes back without anything having been attempted. The other bool operations that merely
// log give the same answer.
bool TStandInMainForm::SendInviteToSession(const QStringList&, CT_TimeUnit, int64_t, const QString&, bool, bool, bool, bool) {
  logCall("SendInviteToSession");
  return false;
}

void TStandInMainForm::SendToSocketServer(const QString&) {
  logCall("SendToSocketServer");
}

void TStandInMainForm::Answer(const QString&, TQXTCVideoQualty) {
  logCall("Answer");
}

void TStandInMainForm::SetAppInForeground(uint64_t) {
  logCall("SetAppInForeground");
}

void TStandInMainForm::SendDisconnectHostToServer(const QString&, const QString&, const QString&) {
  logCall("SendDisconnectHostToServer");
}

void TStandInMainForm::RemovePipeViewer(const QString&) {
  logCall("RemovePipeViewer");
}

bool TStandInMainForm::AddNoteToSession(const QString&, const QString&) {
  logCall("AddNoteToSession");
  return false;
}

bool TStandInMainForm::AddHostToAddressBook2(const QString&, const QString&, const QString&) {
  logCall("AddHostToAddressBook2");
  return false;
}

void TStandInMainForm::SendInviteToConnect2(const QString&) {
  logCall("SendInviteToConnect2");
}

// Works the same for either value of its unnamed flag. The call may come from another thread, and
// Qt widgets may be touched only on the GUI thread, so the window calls sit in the lambda given to
// UN_RunOnMainThread.
void TStandInMainForm::BringAppToFront(bool) {
  GF_WriteLog(QStringLiteral("[TStandInMainForm] BringAppToFront"), true);
  UN_RunOnMainThread(this, QStringLiteral("TStandInMainForm.BringAppToFront"), [this] {
    // Read when the lambda runs, not when BringAppToFront was called. A program started by the
    // service logs the request and leaves its window as it is.
    if (!GV_bStartedByService.load()) {
      // Showing comes first, since a window that is still hidden cannot be brought forward or
      // given the focus.
      show();
      raise();
      activateWindow();
    }
  });
}

void TStandInMainForm::PrintRecivedFile(const QString&, const QString&) {
  logCall("PrintRecivedFile");
}

void TStandInMainForm::SendingfileToPrint(const QString&, int32_t, int32_t, int32_t) {
  logCall("SendingfileToPrint");
}

// close() sends a close event even to a window that is not visible, so this request ends the
// program through closeEvent also when the window was never shown.
void TStandInMainForm::CloseFromTaskBar() {
  logCall("CloseFromTaskBar");
  UN_RunOnMainThread(this, QStringLiteral("TStandInMainForm.CloseFromTaskBar"), [this] { close(); });
}

void TStandInMainForm::ManageCorvaneService() {
  logCall("ManageCorvaneService");
}

void TStandInMainForm::AutoLogoff() {
  logCall("AutoLogoff");
}

void TStandInMainForm::SendClipBoardTXTToPeers(const QString&) {
  logCall("SendClipBoardTXTToPeers");
}

void TStandInMainForm::SendClipBoardFileToPeers(const QString&, const QString&) {
  logCall("SendClipBoardFileToPeers");
}

// The shared pointer passed by reference is left untouched, not reset. Callers have to test the
// result before using it, because it still holds whatever they put in.
bool TStandInMainForm::GetPeer(const QString&, std::shared_ptr<TPeer>&) {
  logCall("GetPeer");
  return false;
}

void TStandInMainForm::RebootPCinSafeMode() {
  logCall("RebootPCinSafeMode");
}

// Nothing is sent, and the uint64_t reference is not written, so it keeps the caller's value after
// the false.
bool TStandInMainForm::SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&, int32_t) {
  logCall("SecureSendPackToPeer");
  return false;
}

void TStandInMainForm::StopTransferFile(const QString&, QChar, QChar) {
  logCall("StopTransferFile");
}

void TStandInMainForm::StopTransferDragAndDropFile(const QString&) {
  logCall("StopTransferDragAndDropFile");
}

void TStandInMainForm::StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool, bool) {
  logCall("StartThreadPrepareToRequestRemoteFiles");
}

// Builds its own log line instead of using logCall, because the id is part of the text.
void TStandInMainForm::Seted_IDTargetHost(const QString& id) {
  GF_WriteLog(QStringLiteral("[TStandInMainForm] Seted_IDTargetHost ") + id, true);
}

void TStandInMainForm::ClickConnettiButton(QObject*) {
  logCall("ClickConnettiButton");
}

void TStandInMainForm::SendFileToControlPrinter(const QString&) {
  logCall("SendFileToControlPrinter");
}

bool TStandInMainForm::IsSendFileControlPrinterStopped() {
  logCall("IsSendFileControlPrinterStopped");
  return false;
}

void TStandInMainForm::ShowRemotePrinterWindow(int32_t, int32_t, int32_t, int32_t) {
  logCall("ShowRemotePrinterWindow");
}

void TStandInMainForm::ResetIDList() {
  logCall("ResetIDList");
}

void TStandInMainForm::SetIdList(const QStringList&) {
  logCall("SetIdList");
}

void TStandInMainForm::PopulateChrono() {
  logCall("PopulateChrono");
}

void TStandInMainForm::SetUpdateLabelStatus(bool) {
  logCall("SetUpdateLabelStatus");
}

void TStandInMainForm::SetFormInormationforShow() {
  logCall("SetFormInormationforShow");
}

// A constant: SetFormStatus stores nothing, so a state passed to it does not show up here.
CT_TClientState TStandInMainForm::GetClientStatus() {
  logCall("GetClientStatus");
  return CT_TClientState::Disconnected;
}

// The one query that reports real state. It differs from Qt's isVisible only in the capital
// letter, and the QWidget:: prefix makes plain which of the two is meant. A window covered by
// others still counts as visible.
bool TStandInMainForm::IsVisible() {
  logCall("IsVisible");
  return QWidget::isVisible();
}

void TStandInMainForm::SetFormStatus(CT_TClientState, bool) {
  logCall("SetFormStatus");
}

bool TStandInMainForm::AddHostToAddressBookFromRebranding(const QString&, const QString&, const QString&) {
  logCall("AddHostToAddressBookFromRebranding");
  return false;
}

void TStandInMainForm::CheckAndGetAutomaticConnect() {
  logCall("CheckAndGetAutomaticConnect");
}

bool TStandInMainForm::GetUpdateStatus() {
  logCall("GetUpdateStatus");
  return false;
}

bool TStandInMainForm::GetUpdateLabelStatus() {
  logCall("GetUpdateLabelStatus");
  return false;
}

bool TStandInMainForm::DisconnectFromGateway(CT_TReasonsToDisconnect) {
  logCall("DisconnectFromGateway");
  return false;
}

bool TStandInMainForm::GetAllowDownloadMarketingMessageList() {
  logCall("GetAllowDownloadMarketingMessageList");
  return false;
}

bool TStandInMainForm::GetMorningMarketingMessage() {
  logCall("GetMorningMarketingMessage");
  return false;
}

bool TStandInMainForm::GetAfternoonMarketingMessage() {
  logCall("GetAfternoonMarketingMessage");
  return false;
}

void TStandInMainForm::SetAfternoonMarketingMessage(bool) {
  logCall("SetAfternoonMarketingMessage");
}

void TStandInMainForm::SetMorningMarketingMessage(bool) {
  logCall("SetMorningMarketingMessage");
}

// Always 0, since SetDayCheckMarketingMessage does not keep the date it receives. The morning and
// afternoon flags above likewise stay false after being set.
TDateTime TStandInMainForm::GetDayCheckMarketingMessage() {
  logCall("GetDayCheckMarketingMessage");
  return 0;
}

void TStandInMainForm::SetDayCheckMarketingMessage(TDateTime) {
  logCall("SetDayCheckMarketingMessage");
}

bool TStandInMainForm::ShowMarketingMessage() {
  logCall("ShowMarketingMessage");
  return false;
}

void TStandInMainForm::ShowMarketingMessageForm(const QString&, bool) {
  logCall("ShowMarketingMessageForm");
}

void TStandInMainForm::ShowInvite(int32_t) {
  logCall("ShowInvite");
}

void TStandInMainForm::SendAutoElevateCommand(const QString&, const QString&, const QString&, const QString&) {
  logCall("SendAutoElevateCommand");
}

