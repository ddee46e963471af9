// TPrimaryForm: its invitations part (invitations, remote elevation and wake-on-LAN requests that
// other computers send as peer messages, and the controls that belong to them), and what the part
// needs of the window.

#include <QLineEdit>
#include <QStackedWidget>

#include "MainForm.h"
#include "QXTCDesktopControl.h"
#include "UN_GlobalFunctions.h"
#include "UN_InvitationsPart.h"
#include "UN_MainFormEngines.h"
#include "UN_OutgoingConnection.h"
#include "UN_StringFunctions.h"
#include "UN_WindowThreads.h"

// The window as the invitations part sees it.
class TWindowInvitationsHost final : public IInvitationsPartHost {
 public:
  // Keeps only a reference to the form. The invitations part owns this host, and the form holds
  // the part, so the host must not be used once the form is gone.
  explicit TWindowInvitationsHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* Window() override { return &f_; }
  QWidget* HomePage() override { return f_.Page_Home_; }
  QLineEdit* IdBox() override { return f_.ed_IDTargetHost_; }
  void ShowHistoryPage() override {
    // The history page may be missing, and then the page stays as it is. Otherwise the change of
    // the stack's current widget also runs PGV_MainChangePage, which moves the pressed button of
    // the top bar.
    if (f_.Page_Cronologia_) f_.PGV_Main_->setCurrentWidget(f_.Page_Cronologia_);
  }
  void RequestInboxViewer() override {
    // The viewer's start is left to the window's threads, identified by the kind. The callback
    // does nothing but write a log line; its last argument, true, forces the entry.
    f_.windowThreads_->Request(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite, [] {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_BadgeInviteClick] can start "
                                 "THStartInboxViewerProgramAndSincronizeInvite "),
                  true);
    });
  }
  void SendToSocketServer(const QString& Text) override { f_.SendToSocketServer(Text); }
  void HomeNotice(const QString& Text, bool Error) override { f_.HomeNotice(Text, Error); }
  void ConnectToHost(const TConnectRequest& r) override {
    // Unpacks the request into the parameter order of TPrimaryForm::ConnectToHost, which packs it
    // again for the outgoing part. All eight values are strings, so a swapped pair would compile
    // and grant the wrong permission.
    f_.ConnectToHost(r.HostId, r.Pwd, r.Hashed_password, r.sender, r.AllowFileSharing, r.AllowOnlyVieving,
                     r.ShareClipboard, r.NeedApprovation);
  }
  bool IsConnectedController(const QString& Id) override {
    TMainFormEngines* engines = f_.Engines();
    // Without engines or desktop control nobody can be connected, so the answer is false, not an
    // error. The test must come before GetControls() is reached.
    if (!engines || !engines->RTCDesktopControl) return false;
    // Spaces are removed first because the lookup works on the bare id: "123 456 789" is looked up
    // as "123456789".
    return engines->RTCDesktopControl->GetControls().IsControl(SF_RemoveSpaces(Id));
  }
  void DisconnectControl(const QString& Id, CT_TReasonsToDisconnect Reason) override {
    f_.DisconnectControl(Id, Reason);
  }
  bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) override { return f_.DisconnectFromGateway(Reason); }
  void ClosePipeBridge() override {
    // The service is optional. If nobody supplied the function, closing the bridge is skipped,
    // because calling an empty std::function would throw.
    if (f_.services_.ClosePipeBridge) f_.services_.ClosePipeBridge();
  }
  void ExitProcess(int Code) override { f_.ExitProcess(Code); }
  // Fn is moved on, so its captures are not copied a second time. With Blocking true the captures
  // may refer to the caller's locals; otherwise they must stand on their own.
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& f_;
};

// The part comes with the widgets (BuildWidgets runs before FormCreate).
void TPrimaryForm::BuildOutgoingControls() {
  // The host is handed over in a unique_ptr, so it lives exactly as long as the part needs it.
  // This differs from the incoming road, whose host is a separate member of the window. The
  // methods below need this to have run.
  invitationsPart_ = std::make_shared<TInvitationsPart>(std::make_unique<TWindowInvitationsHost>(*this));
  invitationsPart_->BuildControls();
}

// The later stage of the start. It works on the part made by BuildOutgoingControls, so it must not
// be called before that.
void TPrimaryForm::CreateInvitations() { invitationsPart_->Create(); }

QPushButton* TPrimaryForm::BadgeInviteButton() const { return invitationsPart_->BadgeInviteButton(); }
QPushButton* TPrimaryForm::MakeInviteButton() const { return invitationsPart_->MakeInviteButton(); }
bool TPrimaryForm::IsConnectedController(const QString& Id) { return invitationsPart_->IsConnectedController(Id); }
// This and SendInviteToConnect2 are two separate operations of the part, not one calling the other
// here. Choose by what the part does for each.
void TPrimaryForm::SendInviteToConnect(const QString& Id) { invitationsPart_->SendInviteToConnect(Id); }
void TPrimaryForm::SendInviteToConnect2(const QString& id) { invitationsPart_->SendInviteToConnect2(id); }
bool TPrimaryForm::SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                       const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                       bool ShareClipboard, bool NeedApprovation) {
  return invitationsPart_->SendInviteToSession(tslIdDest, UnitToInc, ValueToInc, note, AllowFileSharing,
                                               AllowOnlyVieving, ShareClipboard, NeedApprovation);
}
// The permissions stay text all the way, in the form in which ConnectToHost expects them, so no
// conversion to bool may be slipped in here.
void TPrimaryForm::ConnectionWithInviteCODE(const QString& code, const QString& hashed_password,
                                            const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                            const QString& ShareClipboard, const QString& NeedApprovation) {
  invitationsPart_->ConnectionWithInviteCODE(code, hashed_password, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                                             NeedApprovation);
}
void TPrimaryForm::RevertConnection(const QString& Id, const QString& Code) {
  invitationsPart_->RevertConnection(Id, Code);
}
void TPrimaryForm::ShowInvite(int32_t numInvites) { invitationsPart_->ShowInvite(numInvites); }
void TPrimaryForm::SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                                          const QString& domain) {
  invitationsPart_->SendAutoElevateCommand(id, username, password, domain);
}
bool TPrimaryForm::SendWakeOnLanRequestToClient(const QString& destClient, const QString& clientToWol,
                                                const QString& mac_addresses, const QString& giveSocketMsgBack) {
  return invitationsPart_->SendWakeOnLanRequestToClient(destClient, clientToWol, mac_addresses, giveSocketMsgBack);
}
// Reached from PeerFeature of the incoming road's host, when a peer message has the type "invite".
// From and Payload come from that message, so they hold what another computer sent.
void TPrimaryForm::ReceiveInvite(const QString& From, const TSignalJson& Payload) {
  invitationsPart_->ReceiveInvite(From, Payload);
}
void TPrimaryForm::ReceiveSessionInvite(const QString& From, const TSignalJson& Payload) {
  invitationsPart_->ReceiveSessionInvite(From, Payload);
}
// Takes the envelope, not the payload. Both are TSignalJson, so the compiler would not object if
// the caller passed the wrong one.
void TPrimaryForm::ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope) {
  invitationsPart_->ReceiveAutoElevate(From, Envelope);
}
// Unlike the other Receive methods here, this does not go to the invitations part: the window's
// own ReceiveWolFromPeer handles the request.
void TPrimaryForm::ReceiveWol(const QString& From, const TSignalJson& Payload) { ReceiveWolFromPeer(From, Payload); }
void TPrimaryForm::ReceiveWolOk(const QString& From) { invitationsPart_->ReceiveWolOk(From); }
