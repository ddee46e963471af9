// The window's IRemoteMainForm operations: each is handed to the part that carries it.

#include "MainForm.h"
#include "UN_AccountsPart.h"
#include "UN_AddressBookPart.h"
#include "UN_HistoryPagePart.h"
#include "UN_HomePagePart.h"
#include "UN_IncomingRoadPart.h"
#include "UN_InvitationsPart.h"
#include "UN_MainFormEngines.h"
#include "UN_NavigationPart.h"
#include "UN_OutgoingPart.h"
#include "UN_PagesParts.h"
#include "UN_SignallingService.h"
#include "UN_PrintingPart.h"
#include "UN_ServicePart.h"
#include "UN_StatusBarPart.h"
#include "UN_WakeOnLanPart.h"
#include "UN_WindowClosePart.h"
#include "UN_WindowEventsPart.h"

// ---- Paging of the address book's lists (the address book keeps it) ----
void TPrimaryForm::SetGroupIndex(int32_t aValue) { addressBook_->Paging().groupIndex = aValue; }
// Reads the same Paging() object that the setter writes. The window keeps no copy of its own, so a
// change made inside the address book is seen here at once.
int32_t TPrimaryForm::GetGroupIndex() { return addressBook_->Paging().groupIndex; }
// The value is stored as given, with no range check and no reload. A caller that wants the list to
// show the new position has to ask for it to be filled again, for example through
// PopulateScrollBoxGroups.
void TPrimaryForm::SetGroupOffSet(int32_t aValue) { addressBook_->Paging().groupOffset = aValue; }
int32_t TPrimaryForm::GetGroupOffSet() { return addressBook_->Paging().groupOffset; }
// Groups and computers have separate index and offset pairs. Setting the group's values leaves the
// computers' values alone, so a caller that moves to another group has to reset these itself if
// they should start again.
void TPrimaryForm::SetComputerIndex(int32_t aValue) { addressBook_->Paging().computerIndex = aValue; }
int32_t TPrimaryForm::GetComputerIndex() { return addressBook_->Paging().computerIndex; }
void TPrimaryForm::SetComputerOffSet(int32_t aValue) { addressBook_->Paging().computerOffset = aValue; }
int32_t TPrimaryForm::GetComputerOffSet() { return addressBook_->Paging().computerOffset; }

// ---- Marketing messages (the accounts part keeps the flags) ----
bool TPrimaryForm::GetAllowDownloadMarketingMessageList() { return accountsPart_->Marketing().AllowDownloadList; }
// The morning and afternoon flags are independent: setting one does not clear the other, and
// either can be read without the other having been set.
bool TPrimaryForm::GetMorningMarketingMessage() { return accountsPart_->Marketing().Morning; }
bool TPrimaryForm::GetAfternoonMarketingMessage() { return accountsPart_->Marketing().Afternoon; }
void TPrimaryForm::SetAfternoonMarketingMessage(bool value) { accountsPart_->Marketing().Afternoon = value; }
void TPrimaryForm::SetMorningMarketingMessage(bool value) { accountsPart_->Marketing().Morning = value; }
TDateTime TPrimaryForm::GetDayCheckMarketingMessage() { return accountsPart_->Marketing().DayCheck; }
// Stores only the day. The morning and afternoon flags keep their values, so a caller that starts
// a new day must reset them with their own setters.
void TPrimaryForm::SetDayCheckMarketingMessage(TDateTime value) { accountsPart_->Marketing().DayCheck = value; }
// The test of pages_ comes first and cuts the expression short, so before the pages exist the
// answer is simply false. Otherwise the navigation part decides.
bool TPrimaryForm::ShowMarketingMessage() { return pages_ && pages_->Navigation->ShowMarketingMessage(); }
// Does not ask ShowMarketingMessage first. A caller that wants the promotion conditions respected
// has to check them before it comes here.
void TPrimaryForm::ShowMarketingMessageForm(const QString& Url, bool modal) {
  accountsPart_->ShowMarketingMessageForm(Url, modal);
}

// ---- Home page ----
void TPrimaryForm::Seted_IDTargetHost(const QString& id) { home_->Seted_IDTargetHost(id); }
// The interface passes the object that raised the click, but it is not used, so the action cannot
// depend on which control started it and a null sender makes no difference.
void TPrimaryForm::ClickConnettiButton(QObject*) { home_->ClickConnettiButton(); }
void TPrimaryForm::ResetIDList() { home_->ResetIDList(); }
void TPrimaryForm::SetIdList(const QStringList& Value) { home_->SetIdList(Value); }
void TPrimaryForm::SetFormInormationforShow() { home_->SetFormInormationforShow(); }

// ---- Status bar ----
void TPrimaryForm::ShowThreadBar() { status_->ShowThreadBar(); }
void TPrimaryForm::SetUpdateLabelStatus(bool value) { status_->SetUpdateLabelStatus(value); }
CT_TClientState TPrimaryForm::GetClientStatus() { return status_->ClientStatus(); }
void TPrimaryForm::SetFormStatus(CT_TClientState Status, bool OnlyLabel) { status_->SetFormStatus(Status, OnlyLabel); }
bool TPrimaryForm::GetUpdateStatus() { return status_->GetUpdateStatus(); }
bool TPrimaryForm::GetUpdateLabelStatus() { return status_->GetUpdateLabelStatus(); }
// Reads an atomic flag instead of asking the widget. Qt widgets may be used only from the main
// thread, while this value can be read from others, as the promotion check does.
bool TPrimaryForm::IsVisible() { return visible_.load(); }

// ---- Close, foreground ----
void TPrimaryForm::CloseFromTaskBar() { close_->CloseFromTaskBar(); }
// The result comes from the close part and is passed back as it is. The invitations part reaches
// the same method through its host, so a change here affects that road too.
bool TPrimaryForm::DisconnectFromGateway(CT_TReasonsToDisconnect reason) { return close_->DisconnectFromGateway(reason); }
// The incoming road's host calls this with FirstExecution false, since a request from a peer
// reaches a window that is already running.
void TPrimaryForm::BringAppToFront(bool FirstExecution) { events_->BringAppToFront(FirstExecution); }
void TPrimaryForm::SetAppInForeground(uint64_t ProcHandle) { events_->SetAppInForeground(ProcHandle); }
// Linux has no safe-mode boot to ask for.
void TPrimaryForm::RebootPCinSafeMode() {}

// ---- Signalling server ----
void TPrimaryForm::SendToSocketServer(const QString& msg) {
  // Without a signalling service the message is dropped: it is neither queued nor reported, and
  // the void result gives the caller no way to notice.
  if (services_.Signalling) services_.Signalling->SendToSocketServer(msg);
}

// ---- File transfer ----
void TPrimaryForm::StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) {
  // The engines may not exist yet, or no longer. A stop request is then ignored rather than
  // remembered, so it has no effect on a transfer started later.
  if (engines_) engines_->StopTransferFile(idFile, ListType, Caller);
}
// Drag-and-drop transfers are stopped by their id alone, through an engine call of their own,
// without the ListType and Caller that the ordinary stop needs.
void TPrimaryForm::StopTransferDragAndDropFile(const QString& idFile) {
  if (engines_) engines_->StopTransferDragAndDropFile(idFile);
}
// Without engines the request is lost silently: no thread is started and the caller gets no error,
// because the method returns nothing.
void TPrimaryForm::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                          const QString& DestPath, const QString& DeviceType,
                                                          bool OnFileTransfer, bool Clipboard) {
  if (engines_)
    engines_->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer, Clipboard);
}

// ---- Outgoing road ----
void TPrimaryForm::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                 const QString& sender, const QString& AllowFileSharing,
                                 const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                 const QString& NeedApprovation) {
  // The eight strings are packed into one request by position, so their order must follow the
  // order of the request's fields. All are QString, so the compiler would not notice two swapped
  // values, such as AllowFileSharing and AllowOnlyVieving. The invitations host does the reverse
  // and unpacks a TConnectRequest into this same parameter order; change them together.
  outgoingPart_->ConnectToHost({HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving,
                                ShareClipboard, NeedApprovation});
}
// Like the other calls in this group, this needs outgoingPart_ to have been created. There is no
// fallback value for a call that comes too early.
QString TPrimaryForm::GetLastHostPwd(const QString& hostid) { return outgoingPart_->GetLastHostPwd(hostid); }
void TPrimaryForm::Answer(const QString& id, TQXTCVideoQualty VQuality) { outgoingPart_->Answer(id, VQuality); }
void TPrimaryForm::CheckAndGetAutomaticConnect() { outgoingPart_->CheckAndGetAutomaticConnect(); }
void TPrimaryForm::SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                              const QString& EffectiveTime) {
  outgoingPart_->SendDisconnectHostToServer(id_target_host, IdSession, EffectiveTime);
}
void TPrimaryForm::RemovePipeViewer(const QString& id) { outgoingPart_->RemovePipeViewer(id); }
bool TPrimaryForm::AddNoteToSession(const QString& id_Session, const QString& note) {
  return outgoingPart_->AddNoteToSession(id_Session, note);
}
// The interface and the part spell this name differently. A search for one spelling does not find
// the other, so a rename has to cover both.
void TPrimaryForm::disablePromptFotNoteAtTheEndOfsession() { outgoingPart_->DisablePromptForNoteAtTheEndOfSession(); }

// ---- Incoming road ----
void TPrimaryForm::SendClipBoardTXTToPeers(const QString& Text) { incomingRoad_->SendClipBoardTXTToPeers(Text); }
// Both texts are handed on together and no choice between them is made here. They have the same
// type, so keep the order: MSGJson first, MSGJsonOLD second.
void TPrimaryForm::SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) {
  incomingRoad_->SendClipBoardFileToPeers(MSGJson, MSGJsonOLD);
}
// Peer is the caller's own shared_ptr, passed by reference so that the road can set it. While the
// caller holds a peer obtained this way, the object stays alive even if the road lets go of it.
bool TPrimaryForm::GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) {
  return incomingRoad_->GetPeer(PeerId, Peer);
}
// datachannel is a reference that goes through unchanged, so the road works on the caller's
// variable. The caller must pass a real variable, not a temporary, and should expect its value to
// be different afterwards.
bool TPrimaryForm::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                        uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                        int32_t MSTimeOut) {
  return incomingRoad_->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                             MSTimeOut);
}

// ---- Invitations ----
void TPrimaryForm::SendInviteToConnect2(const QString& id) { invitationsPart_->SendInviteToConnect2(id); }
// The permissions are bool here, while ConnectToHost takes its own as text. Code that carries them
// from one to the other has to convert them, and the order of the four flags must stay the same in
// the call below.
bool TPrimaryForm::SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                       const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                       bool ShareClipboard, bool NeedApprovation) {
  return invitationsPart_->SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing,
                                               AllowOnlyVieving, ShareClipboard, NeedApprovation);
}
void TPrimaryForm::ShowInvite(int32_t numInvites) { invitationsPart_->ShowInvite(numInvites); }
void TPrimaryForm::SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                                          const QString& domain) {
  invitationsPart_->SendAutoElevateCommand(id, username, password, domain);
}

// ---- Remote printing ----
void TPrimaryForm::ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                                           int32_t TotalFileToSend) {
  printingPart_->ShowRemotePrinterWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
}
void TPrimaryForm::SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) {
  printingPart_->SendingfileToPrint(op, Progress, Sending, ToSend);
}
void TPrimaryForm::SendFileToControlPrinter(const QString& nf) { printingPart_->SendFileToControlPrinter(nf); }
// Lets the sending side ask whether it should go on. The printing part holds the state, so the
// window has nothing to reset between two files.
bool TPrimaryForm::IsSendFileControlPrinterStopped() { return printingPart_->IsSendFileControlPrinterStopped(); }
// The first argument of the interface is ignored; only the file name reaches the printing part.
// Two calls that differ only in that first text therefore do the same.
void TPrimaryForm::PrintRecivedFile(const QString&, const QString& FileName) {
  printingPart_->PrintRecivedFile(FileName);
}

// ---- Service ----
void TPrimaryForm::ManageCorvaneService() { servicePart_->ManageCorvaneService(); }
void TPrimaryForm::AutoLogoff() { servicePart_->AutoLogoff(); }

// ---- Accounts ----
void TPrimaryForm::EnableDisableToggleEnable2FA(int32_t st) { accountsPart_->EnableDisableToggleEnable2FA(st != 0); }
// Zero means off and every other value means on, so 1, 2 and -1 all switch it on. The comparison
// with zero matters for callers that pass a Qt check state, because Qt::Checked is 2, not 1.
void TPrimaryForm::EnableDisable2FASavedLogin(int32_t st) { accountsPart_->EnableDisable2FASavedLogin(st != 0); }

// ---- Address book ----
void TPrimaryForm::PopulateScrollBoxGroups() { addressBook_->PopulateScrollBoxGroups(); }
void TPrimaryForm::PopulateScrollBoxComputer(const QString& idGroup) {
  addressBook_->PopulateScrollBoxComputer(idGroup);
}
void TPrimaryForm::ReloadAddressBook(const QString& reason) { addressBook_->ReloadAddressBook(reason); }
// The group id is not handed on, so this call cannot choose which group is reloaded.
// PopulateScrollBoxComputer is the one that takes a group id.
void TPrimaryForm::ReloadComputersInGroup(const QString&) { addressBook_->ReloadComputersInGroup(); }
void TPrimaryForm::ConnectFromComputerCard(const QString& id_computer) {
  addressBook_->ConnectFromComputerCard(id_computer);
}
void TPrimaryForm::ToggleComputerDetailsPanel(const QString& id) { addressBook_->ToggleComputerDetailsPanel(id); }
void TPrimaryForm::SendRemoveFromAddressBook(const QString& id) { addressBook_->SendRemoveFromAddressBook(id); }
// The caller gets the address book's own answer, so a false from there must be handled by the
// caller; nothing is shown or retried here.
bool TPrimaryForm::AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                         const QString& id_group) {
  return addressBook_->AddHostToAddressBook2(id_host, password_host, id_group);
}
bool TPrimaryForm::AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                                      const QString& password_target) {
  return addressBook_->AddHostToAddressBookFromRebranding(ma_username, id_target, password_target);
}

// ---- Pages ----
void TPrimaryForm::RemoveHostFromHistory(const QString& id, const QString& name) {
  if (pages_) pages_->History->RemoveHostFromHistory(id, name);
}
void TPrimaryForm::PopulateChrono() {
  // Only pages_ itself is tested, not the part inside it. Whoever creates pages_ must therefore
  // fill History, Navigation and WakeOnLan before the window can be called.
  if (pages_) pages_->History->PopulateChrono();
}
// The sender object is not used. Before the pages exist nothing happens at all, and no message
// appears even when showmessages is true.
void TPrimaryForm::wakeonlan(QObject*, const QString& macaddresses, bool showmessages) {
  if (pages_) pages_->WakeOnLan->wakeonlan(macaddresses, showmessages);
}
void TPrimaryForm::WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                             const QString& idtowol) {
  // The three texts have the same type, so their order is the only thing that tells the public
  // address, the local address and the id apart.
  if (pages_) pages_->WakeOnLan->WakeOnLanAddBookCardClick(ipaddress_public, ipaddress_lan, idtowol);
}
