// TPrimaryForm: the outgoing road (UN_OutgoingPart) wired to the home page, the signalling
// connection and the window's main-thread hops.
#include "MainForm.h"
#include "UN_OutgoingPart.h"

// What the outgoing road reads and writes of the window.
class TPrimaryForm::TOutgoingWindowLink final : public IOutgoingWindow {
 public:
  // The link keeps a plain reference and owns nothing of the window. The reference holds because
  // the window owns the outgoing part, to which this link is handed over.
  explicit TOutgoingWindowLink(TPrimaryForm& Form) : form_(Form) {}
  QWidget* Window() override { return &form_; }
  // Callers get a weak pointer, so work that outlasts the window can notice that it has gone. The
  // result is empty while no shared_ptr owns the form.
  std::weak_ptr<IRemoteMainForm> Form() override { return form_.weak_from_this().lock(); }
  CT_TClientState ClientStatus() const override { return form_._clientStatus.load(); }
  void SendToSocketServer(const QString& Text) override { form_.SendToSocketServer(Text); }
  QLineEdit* IdBox() override { return form_.ed_IDTargetHost_; }
  QLineEdit* PasswordBox() override { return form_.scGPPasswordEdit_HomeConnect_; }
  void HomeNotice(const QString& Text, bool Error) override { form_.HomeNotice(Text, Error); }
  void ResetConnectBoxes() override { form_.ResetConnectBoxes(); }
  void Touched() override { form_.Touched(); }
  bool IsConnectedController(const QString& Id) override { return form_.IsConnectedController(Id); }
  // Blocking goes through unchanged: the caller decides whether it waits until Fn has run.
  void OnMain(std::function<void()> Fn, bool Blocking) override { form_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& form_;
};

// Has to run before the methods below are used, since each of them dereferences outgoingPart_
// without a null test.
void TPrimaryForm::CreateOutgoingRoad() {
  outgoingPart_ = std::make_unique<TOutgoingRoadPart>(std::make_unique<TOutgoingWindowLink>(*this));
}

void TPrimaryForm::BT_connettiClick() { outgoingPart_->ConnectClick(); }

void TPrimaryForm::ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                                 const QString& sender, const QString& AllowFileSharing,
                                 const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                 const QString& NeedApprovation) {
  // The eight strings are packed by position. They are all QString, so two swapped ones would
  // still compile; keep this order in step with the fields of the receiving type. Flags travel as
  // text too: HistoryCardConnect passes "1" as Hashed_password when it found a stored password and
  // "0" when it did not.
  outgoingPart_->ConnectToHost({HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving,
                                ShareClipboard, NeedApprovation});
}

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

void TPrimaryForm::disablePromptFotNoteAtTheEndOfsession() { outgoingPart_->DisablePromptForNoteAtTheEndOfSession(); }
