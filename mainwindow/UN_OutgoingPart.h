#pragma once
// The window's outgoing road: the road of one attempt (TOutgoingConnection) served by the
// program (REST, the signalling connection, the home page's boxes, the message boxes, the
// connection-in-progress dialog, the desktop viewers), the remembered host passwords, the
// CONNECT button, links that ask to connect, and the REST calls of a session's end.

#include <QString>

#include <functional>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_OutgoingConnection.h"
#include "UN_RemoteUtils.h"

class QLineEdit;
class QWidget;
class TPeerMessageRouter;
class TRememberedHostPasswords;

// What the road needs of the window.
class IOutgoingWindow {
 public:
  virtual ~IOutgoingWindow() = default;
  // The window: the dialogs' parent and the receiver of main-thread hops.
  virtual QWidget* Window() = 0;
  virtual std::weak_ptr<IRemoteMainForm> Form() = 0;
  virtual CT_TClientState ClientStatus() const = 0;
  virtual void SendToSocketServer(const QString& Text) = 0;
  // The home page's boxes and message line.
  virtual QLineEdit* IdBox() = 0;
  virtual QLineEdit* PasswordBox() = 0;
  virtual void HomeNotice(const QString& Text, bool Error) = 0;
  virtual void ResetConnectBoxes() = 0;
  virtual void Touched() = 0;
  virtual bool IsConnectedController(const QString& Id) = 0;
  // Runs Fn on the main thread: at once there, else queued (or waited for when Blocking).
  virtual void OnMain(std::function<void()> Fn, bool Blocking) = 0;
};

class TOutgoingRoadPart {
 public:
  // Creates the road and its remembered passwords; the desktop viewers learn the window.
  explicit TOutgoingRoadPart(std::unique_ptr<IOutgoingWindow> Window);
  ~TOutgoingRoadPart();
  TOutgoingRoadPart(const TOutgoingRoadPart&) = delete;
  TOutgoingRoadPart& operator=(const TOutgoingRoadPart&) = delete;

  TOutgoingConnection* Road() const { return outgoing_.get(); }
  // The road's peer-message types in Router.
  void RegisterPeerTypes(TPeerMessageRouter& Router) { outgoing_->Register(Router); }

  // CONNECT: checks the two boxes, then asks for the connection.
  void ConnectClick();
  void ConnectToHost(const TConnectRequest& Request);
  QString GetLastHostPwd(const QString& HostId);
  void Answer(const QString& Id, TQXTCVideoQualty Quality);
  // A pending link asks the person first (one question at a time): only a yes connects.
  void CheckAndGetAutomaticConnect();
  // How long the link question shows before its Yes counts.
  static constexpr int kLinkYesAfterMs = 1000;
  void SendDisconnectHostToServer(const QString& IdTargetHost, const QString& IdSession,
                                  const QString& EffectiveTime);
  void RemovePipeViewer(const QString& Id);
  bool AddNoteToSession(const QString& IdSession, const QString& Note);
  void DisablePromptForNoteAtTheEndOfSession();

 private:
  const std::unique_ptr<IOutgoingWindow> windowLink_;
  IOutgoingWindow& window_;
  std::unique_ptr<TRememberedHostPasswords> remembered_;
  std::unique_ptr<TOutgoingConnection> outgoing_;
  bool linkQuestionOpen_ = false;  // main thread only
};
