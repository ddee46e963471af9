// TPrimaryForm: the incoming road (TIncomingRoadPart) made with the window's widgets, and what
// the road needs of the window.
#include <QLatin1String>

#include "MainForm.h"
#include "UN_IncomingConnection.h"
#include "UN_IncomingRoadPart.h"
#include "UN_MainFormEngines.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingPart.h"

// The window as the incoming road sees it.
class TWindowIncomingHost final : public IIncomingRoadHost {
 public:
  // The form is held by reference, not copied or owned, so it must outlive this host. The road
  // gets the host by reference in the same way, which makes the lifetime order form, host, road.
  explicit TWindowIncomingHost(TPrimaryForm& Form) : form_(Form) {}
  QWidget* Window() override { return &form_; }
  QWidget* HomePage() override { return form_.Page_Home_; }
  // Gives a weak reference, so whoever keeps it does not keep the window alive and must lock it
  // before each use. It needs the form to be owned by a shared_ptr; without such an owner
  // weak_from_this() yields an empty pointer.
  IRemoteMainFormWeak MainForm() override { return form_.weak_from_this(); }
  TMainFormEngines* Engines() override { return form_.Engines(); }
  void SendToSocketServer(const QString& Text) override { form_.SendToSocketServer(Text); }
  // Takes another route than SendToSocketServer above: that one goes through the form on each
  // call, while this returns the service's function by value, so the holder can call it later
  // without touching the window.
  std::function<void(const QString&)> SignallingWriter() override { return form_.services_.SendToSocketServer; }
  // True only if an outgoing road exists and its OnPeerMessage accepted the message. With no
  // outgoing part or no road the answer is false, so the caller can tell that nobody on that side
  // took it.
  bool ToOutgoing(const QString& From, const QString& Type, const QString& Text) override {
    TOutgoingConnection* road = form_.outgoingPart_ ? form_.outgoingPart_->Road() : nullptr;
    return road && road->OnPeerMessage(From, Type, Text);
  }
  // The types are compared exactly, case included, so "AUTOELEVATE" matches and "autoelevate" does
  // not. That type is handed the whole envelope where the others with content get the payload, and
  // "wolok" needs only the sender. A type that matches none is dropped without a sign.
  void PeerFeature(const QString& Type, const QString& From, const TSignalJson& Envelope,
                   const TSignalJson& Payload) override {
    if (Type == QLatin1String("invite")) form_.ReceiveInvite(From, Payload);
    else if (Type == QLatin1String("session_invite")) form_.ReceiveSessionInvite(From, Payload);
    else if (Type == QLatin1String("AUTOELEVATE")) form_.ReceiveAutoElevate(From, Envelope);
    else if (Type == QLatin1String("wol")) form_.ReceiveWol(From, Payload);
    else if (Type == QLatin1String("wolok")) form_.ReceiveWolOk(From);
  }
  void BringToFront() override { form_.BringAppToFront(false); }
  void ShowWallpaper() override { form_.ShowWallpaper(); }
  // With a session watch, the watch decides the result and may fill Why. Without one the call
  // fails, and Why gets the stored reason, or a fixed sentence if none was stored.
  bool LockWorkStation(QString& Why) override {
    if (form_.sessionWatch_) return form_.sessionWatch_->LockWorkStation(Why);
    Why = form_.sessionWatchError_.isEmpty() ? QStringLiteral("the desktop session is not watched")
                                             : form_.sessionWatchError_;
    return false;
  }
  QList<TMainFormMonitor> Monitors() override { return form_.monitors_; }
  void UpdateDisplaySettings() override {
    if (form_.services_.UpdateDisplaySettings) form_.services_.UpdateDisplaySettings();
  }
  void RebootProgram() override { form_.RebootCorvaneRemote(); }
  void RebootPCinSafeMode() override { form_.RebootPCinSafeMode(); }
  void WidgetsTouched() override { form_.Touched(); }

 private:
  TPrimaryForm& form_;
};

// The road is made with the widgets (BuildWidgets runs before FormCreate).
void TPrimaryForm::BuildIncomingWidgets() {
  // The host is made first because the road is built on a reference to it. Both are members, so
  // the host stays in place while the road uses it. The forwarding methods below use incomingRoad_
  // without a test and may be called only after this.
  incomingHost_ = std::make_shared<TWindowIncomingHost>(*this);
  incomingRoad_ = std::make_shared<TIncomingRoadPart>(*incomingHost_);
  incomingRoad_->BuildWidgets();
}
// Second stage of the start: the widgets already exist, and the road is now asked to create what
// works behind them.
void TPrimaryForm::CreateIncomingRoad() { incomingRoad_->Create(); }
void TPrimaryForm::StopIncomingRoad() { incomingRoad_->Stop(); }
bool TPrimaryForm::InitializeClientRTCConnection(bool ActivateRTCClient, bool DefaultRCServers,
                                                 TVideoCodec VideoCodec) {
  return incomingRoad_->InitializeClientRTCConnection(ActivateRTCClient, DefaultRCServers, VideoCodec);
}
void TPrimaryForm::DisconnectControl(const QString& ID, CT_TReasonsToDisconnect Reason) {
  incomingRoad_->DisconnectControl(ID, Reason);
}
void TPrimaryForm::CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason) {
  incomingRoad_->CloseAllConrtolConnection(Reason);
}
void TPrimaryForm::HideWallpaper(bool Check) { incomingRoad_->HideWallpaper(Check); }
TFMessageIncomingConnection* TPrimaryForm::ApprovalDialogOf(const QString& ID) const {
  return incomingRoad_->ApprovalDialogOf(ID);
}
QWidget* TPrimaryForm::ConnectedControllersBox() const { return incomingRoad_->ConnectedControllersBox(); }
// The one accessor here that tests incomingRoad_, so it can be asked before the widgets are built.
// Callers must be ready for null.
TIncomingConnection* TPrimaryForm::IncomingRoad() const { return incomingRoad_ ? incomingRoad_->Road() : nullptr; }

// ---- the interface ----

void TPrimaryForm::SendClipBoardTXTToPeers(const QString& Text) { incomingRoad_->SendClipBoardTXTToPeers(Text); }
void TPrimaryForm::SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) {
  incomingRoad_->SendClipBoardFileToPeers(MSGJson, MSGJsonOLD);
}
bool TPrimaryForm::GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) {
  return incomingRoad_->GetPeer(PeerId, Peer);
}
bool TPrimaryForm::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                        uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                        int32_t MSTimeOut) {
  return incomingRoad_->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                             MSTimeOut);
}
