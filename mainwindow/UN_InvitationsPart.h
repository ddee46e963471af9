#pragma once
// The window's invitations part: the invite and bell buttons of the home page, the ID box's Ctrl+I
// and history button, invitations sent and received, the connect-back, the remote elevation another
// computer asks for, and the wake-on-LAN requests to other computers with their answers. What it
// needs of the window comes through IInvitationsPartHost.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "UN_CustomTypes.h"
#include "UN_RemoteUtils.h"
#include "UN_SignallingProtocol.h"

class QLineEdit;
class QPushButton;
class QWidget;
class TInvitations;
struct TConnectRequest;

// The window as the invitations part sees it.
class IInvitationsPartHost {
 public:
  virtual ~IInvitationsPartHost() = default;
  // The window (dialogs' parent, context of the deferred steps), its home page and ID box.
  virtual QWidget* Window() = 0;
  virtual QWidget* HomePage() = 0;
  virtual QLineEdit* IdBox() = 0;
  virtual void ShowHistoryPage() = 0;
  // The inbox-viewer keeper refreshes the list and starts or shows the inbox viewer.
  virtual void RequestInboxViewer() = 0;
  virtual void SendToSocketServer(const QString& Text) = 0;
  // One line on the home page.
  virtual void HomeNotice(const QString& Text, bool Error) = 0;
  virtual void ConnectToHost(const TConnectRequest& Request) = 0;
  // The ID belongs to a controller connected to this computer right now.
  virtual bool IsConnectedController(const QString& Id) = 0;
  virtual void DisconnectControl(const QString& Id, CT_TReasonsToDisconnect Reason) = 0;
  virtual bool DisconnectFromGateway(CT_TReasonsToDisconnect Reason) = 0;
  virtual void ClosePipeBridge() = 0;
  virtual void ExitProcess(int Code) = 0;
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
};

class TPeerMessageRouter;

class TInvitationsPart {
 public:
  explicit TInvitationsPart(std::unique_ptr<IInvitationsPartHost> Host);
  ~TInvitationsPart();

  // The invitations with the program's hooks (created with the window).
  void Create();
  // The bell and invite buttons, the ID box's Ctrl+I and history button.
  void BuildControls();

  void SendInviteToConnect(const QString& Id);
  // The variant the viewer pipe uses (any thread).
  void SendInviteToConnect2(const QString& Id);
  // Any thread; waits for the main thread's answer.
  bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc, const QString& note,
                           bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard, bool NeedApprovation);
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed_password, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation);
  void RevertConnection(const QString& Id, const QString& Code);
  void ShowInvite(int32_t numInvites);
  void SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                              const QString& domain);
  bool SendWakeOnLanRequestToClient(const QString& destClient, const QString& clientToWol, const QString& mac_addresses,
                                    const QString& giveSocketMsgBack);

  // Registers in Router the peer messages answered here: "invite", "session_invite", the
  // elevation a controller asks for ("AUTOELEVATE") and the answer to a "wol" of this window
  // ("wolok").
  void RegisterPeerTypes(TPeerMessageRouter& Router);
  void ReceiveInvite(const QString& From, const TSignalJson& Payload);
  void ReceiveSessionInvite(const QString& From, const TSignalJson& Payload);
  void ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope);
  void ReceiveWolOk(const QString& From);
  // The ID belongs to a controller connected to this computer right now.
  bool IsConnectedController(const QString& Id) { return host_.IsConnectedController(Id); }

  QPushButton* BadgeInviteButton() const { return badge_; }
  QPushButton* MakeInviteButton() const { return makeInvite_; }

 private:
  void NoteWolAsked(const QString& Id);
  bool TakeWolAsked(const QString& Id);

  const std::unique_ptr<IInvitationsPartHost> ownHost_;
  IInvitationsPartHost& host_;
  std::unique_ptr<TInvitations> invitations_;
  QPushButton* badge_ = nullptr;
  QPushButton* makeInvite_ = nullptr;
  // The computers asked to wake another one and to answer: ID -> when asked (ms since the epoch).
  // Only they may answer "wolok", once each, within kWolAnswerMs.
  std::mutex wolAskedMutex_;
  std::map<QString, qint64> wolAsked_;
};
