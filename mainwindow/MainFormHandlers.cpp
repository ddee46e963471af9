// The window's event handlers and the operations the program's other pieces ask of it: each
// is handed to the part that carries it.

#include "MainForm.h"
#include "UN_AccountsPart.h"
#include "UN_AddressBookPart.h"
#include "UN_GlobalFunctions.h"
#include "UN_HistoryPagePart.h"
#include "UN_HomePagePart.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingRoadPart.h"
#include "UN_InvitationsPart.h"
#include "UN_NavigationPart.h"
#include "UN_OutgoingPart.h"
#include "UN_PagesParts.h"
#include "UN_SignallingService.h"
#include "UN_PrintingPart.h"
#include "UN_ServicePart.h"
#include "UN_SettingsPage.h"
#include "UN_StatusBarPart.h"
#include "UN_UpdatePart.h"
#include "UN_WakeOnLanPart.h"
#include "UN_WindowClosePart.h"

// ---- Status bar ----
void TPrimaryForm::SetConnectionProblem(const QString& Text) { status_->SetConnectionProblem(Text); }

// ---- Home page ----
QLineEdit* TPrimaryForm::EdIDTargetHost() const { return home_->EdIDTargetHost(); }
// The button belongs to the home part; the window only passes its pointer on. home_ is used
// without a null test, so the part must be built before anyone asks.
QPushButton* TPrimaryForm::ConnectButton() const { return home_->ConnectButton(); }
// The button sits on the home page, but the click goes to the outgoing part, which carries the
// connection.
void TPrimaryForm::BT_connettiClick() { outgoingPart_->ConnectClick(); }

// ---- Peer messages and invitations ----
void TPrimaryForm::DoOnPeerMessage(const QString& Text) {
  // Without a signalling service the message is dropped silently, with neither an error nor a log
  // line.
  if (services_.Signalling) services_.Signalling->OnPeerMessage(Text);
}
// The overload for a message already held as an envelope, with the same rule when the service is
// missing.
void TPrimaryForm::DoOnPeerMessage(const TPeerEnvelope& Message) {
  if (services_.Signalling) services_.Signalling->OnPeerMessage(Message);
}
void TPrimaryForm::ReceiveWol(const QString& From, const TSignalJson& Payload) {
  // A peer's message can come in before the pages exist, and is then dropped. Only pages_ is
  // tested: its WakeOnLan part must be set whenever pages_ is.
  if (pages_) pages_->WakeOnLan->ReceiveWolFromPeer(From, Payload);
}
void TPrimaryForm::RevertConnection(const QString& Id, const QString& Code) {
  // Unlike the wake message above, this has no null test, so the invitations part must exist
  // before peers can ask for it.
  invitationsPart_->RevertConnection(Id, Code);
}
QPushButton* TPrimaryForm::BadgeInviteButton() const { return invitationsPart_->BadgeInviteButton(); }
QPushButton* TPrimaryForm::MakeInviteButton() const { return invitationsPart_->MakeInviteButton(); }

// ---- Incoming road ----
TFMessageIncomingConnection* TPrimaryForm::ApprovalDialogOf(const QString& ID) const {
  return incomingRoad_->ApprovalDialogOf(ID);
}

// ---- Remote printing ----
void TPrimaryForm::StopRemotePrinter() { printingPart_->StopRemotePrinter(); }
void TPrimaryForm::scGPCharGlyphButton_PrintersClick() { printingPart_->scGPCharGlyphButton_PrintersClick(); }
// A function and not a finished list, so the part can ask for the controllers when it needs them.
// It is taken by value and moved on, which spares a copy; whatever it captures must stay valid as
// long as the part keeps it.
void TPrimaryForm::SetPrintControllersSource(std::function<QList<TPrintController>()> Source) {
  printingPart_->SetPrintControllersSource(std::move(Source));
}
// The pointer is passed on as the part gives it, so callers should ask again after the printing
// part is rebuilt instead of keeping it.
TRemotePrinting* TPrimaryForm::RemotePrinting() const { return printingPart_->RemotePrinting(); }
TPrinterSettingsPanel* TPrimaryForm::PrinterSettings() const { return printingPart_->PrinterSettings(); }

// ---- Service and update ----
bool TPrimaryForm::StoppaDisinstallaServizio(bool AskUser) { return servicePart_->StoppaDisinstallaServizio(AskUser); }
// AskUser and Caller pass through unchanged, and the part's result is the only answer; nothing is
// shown or logged here.
bool TPrimaryForm::InstallaAvviaServizio(bool AskUser, const QString& Caller) {
  return servicePart_->InstallaAvviaServizio(AskUser, Caller);
}
bool TPrimaryForm::SendChangeModeToService(bool State) { return servicePart_->SendChangeModeToService(State); }
void TPrimaryForm::CheckForUpdate() { updatePart_->CheckForUpdate(); }
// The result comes straight from the update part, as with the other update calls here, so callers
// must test it themselves.
bool TPrimaryForm::RunAutoUpdate(bool Silent) { return updatePart_->RunAutoUpdate(Silent); }
bool TPrimaryForm::LaunchAutoUpdater() { return updatePart_->LaunchAutoUpdater(); }
// Link is passed by non-const reference, so the part can write into the caller's string. Read it
// together with the returned bool.
bool TPrimaryForm::UnattendedControlUpdate(QString& Link) { return updatePart_->UnattendedControlUpdate(Link); }
// The caller's clean-up is handed on by reference and is not run here; whether and when it runs is
// up to the update part.
bool TPrimaryForm::RunUnattendedUpdate(const std::function<void()>& CallerCleanUp) {
  return updatePart_->RunUnattendedUpdate(CallerCleanUp);
}
// This and DoUpdateButton use updatePart_ without a null test, so neither may be called before
// that part is built.
TAboutUpdatePanel* TPrimaryForm::AboutUpdatePanel() const { return updatePart_->AboutUpdatePanel(); }
QPushButton* TPrimaryForm::DoUpdateButton() const { return updatePart_->DoUpdateButton(); }

// ---- Accounts ----
TAccountPanel* TPrimaryForm::AccountPanel() const { return accountsPart_->Panel(); }
// The result text is not examined here; the accounts part receives it as it came.
void TPrimaryForm::ShowAccountVerification(const QString& result) { accountsPart_->ShowAccountVerification(result); }

// ---- Address book ----
TAddressBookData* TPrimaryForm::AddressBook() const { return addressBook_->Data(); }
void TPrimaryForm::SingleGroupFrameClick(TFormGroupItem* Sender) { addressBook_->SingleGroupFrameClick(Sender); }
void TPrimaryForm::ComputerCardClick(TFormComputerItem* Card) { addressBook_->ComputerCardClick(Card); }
void TPrimaryForm::populateScrollBoxAddressBookRelation() { addressBook_->populateScrollBoxAddressBookRelation(); }

// ---- Pages ----
void TPrimaryForm::StopPagesThreads() {
  // A shutdown can come before the pages are built, and TerminateAllThread must still get through.
  // The other handlers on pages_ below lack this test because they answer the pages' own controls.
  if (!pages_) return;
  // Of the pages used here, history and wake-on-LAN are the two that are stopped; navigation gets
  // no such call.
  pages_->History->Stop();
  pages_->WakeOnLan->Stop();
}

// ---- Event handlers ----
void TPrimaryForm::CloseButtonClick() { close_->CloseButtonClick(); }
// The one handler here that the window answers itself, through Qt's showMinimized, instead of
// handing it to a part.
void TPrimaryForm::MinButtonClick() { showMinimized(); }
// Reads pages_ without a test, so the page stack's change signal may be connected only once pages_
// is set. Switching pages while the window is still being built would otherwise reach a null
// pointer.
void TPrimaryForm::PGV_MainChangePage() { pages_->Navigation->PGV_MainChangePage(); }
void TPrimaryForm::scGPCharGlyphButton_AddressBookClick() { addressBook_->scGPCharGlyphButton_AddressBookClick(); }
void TPrimaryForm::scGPCharGlyphButton_LockAddressBookClick() {
  addressBook_->scGPCharGlyphButton_LockAddressBookClick();
}
void TPrimaryForm::scGPToggleSwitch_ListOrCardChangeState() { addressBook_->scGPToggleSwitch_ListOrCardChangeState(); }
// History has its own part inside pages_, while the date fields and the about page's buttons below
// go to the navigation part.
void TPrimaryForm::scGPCharGlyphButton_UpdateHistoryClick() { pages_->History->scGPCharGlyphButton_UpdateHistoryClick(); }
void TPrimaryForm::scGPToggleSwitch_ListCronoChangeState() { pages_->History->scGPToggleSwitch_ListCronoChangeState(); }
// Kept apart from DT_CAFromDateChange: the two are separate events of the same field, and the
// navigation part has a method for each.
void TPrimaryForm::DT_CAFromChange() { pages_->Navigation->DT_CAFromChange(); }
void TPrimaryForm::DT_CAFromDateChange() { pages_->Navigation->DT_CAFromDateChange(); }
void TPrimaryForm::DT_CAToDateChange() { pages_->Navigation->DT_CAToDateChange(); }
void TPrimaryForm::scGPCharGlyphButton_aboutClick() { pages_->Navigation->scGPCharGlyphButton_aboutClick(); }
void TPrimaryForm::scGPButton_ExportLogsClick() { pages_->Navigation->scGPButton_ExportLogsClick(); }
void TPrimaryForm::scGPCharGlyphButton_PrivacyPolicyClick() { pages_->Navigation->scGPCharGlyphButton_PrivacyPolicyClick(); }
void TPrimaryForm::scGPCharGlyphButton_EULAClick() { pages_->Navigation->scGPCharGlyphButton_EULAClick(); }
void TPrimaryForm::scGPCharGlyphButton_ReceiveSupportClick() { pages_->Navigation->scGPCharGlyphButton_ReceiveSupportClick(); }
// Goes to the same part that hands out DoUpdateButton, so the button and its click are kept in one
// place.
void TPrimaryForm::scGPButton_DoUpdateClick() { updatePart_->scGPButton_DoUpdateClick(); }

// ---- The ends of the program ----
void TPrimaryForm::CloseWithoutQuestion() { close_->CloseWithoutQuestion(); }
// Handed to the same close_ object as CloseButtonClick and CloseWithoutQuestion, so the window's
// ways of ending meet in one part. It must be built before any of the three can be called.
void TPrimaryForm::ExitFromAnyThread(int Code) { close_->ExitFromAnyThread(Code); }
