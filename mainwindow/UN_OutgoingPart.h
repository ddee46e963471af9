#pragma once
// The window's side of the outgoing road, which the signalling service owns with the host
// passwords it remembers: the CONNECT button hands the home page's boxes to the service, links
// that ask to connect are asked about first, and the REST calls of a session's end.

#include <QString>

#include <functional>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_OutgoingConnection.h"
#include "UN_RemoteUtils.h"

class QLineEdit;
class QWidget;
class TSignallingService;

// What the road needs of the window.
class IOutgoingWindow {
 public:
  virtual ~IOutgoingWindow() = default;
  // The window: the dialogs' parent and the receiver of main-thread hops.
  virtual QWidget* Window() = 0;
  virtual std::weak_ptr<IRemoteMainForm> Form() = 0;
  // The home page's boxes and message line.
  virtual QLineEdit* IdBox() = 0;
  virtual QLineEdit* PasswordBox() = 0;
  virtual void HomeNotice(const QString& Text, bool Error) = 0;
  virtual void ResetConnectBoxes() = 0;
  virtual void Touched() = 0;
  // Runs Fn on the main thread: at once there, else queued (or waited for when Blocking).
  virtual void OnMain(std::function<void()> Fn, bool Blocking) = 0;
};

class TOutgoingRoadPart {
 public:
  // The desktop viewers learn the window. Signalling: the service that owns the road (none:
  // CONNECT does nothing).
  TOutgoingRoadPart(std::unique_ptr<IOutgoingWindow> Window, std::shared_ptr<TSignallingService> Signalling);
  ~TOutgoingRoadPart();
  TOutgoingRoadPart(const TOutgoingRoadPart&) = delete;
  TOutgoingRoadPart& operator=(const TOutgoingRoadPart&) = delete;

  // CONNECT: the service checks the two boxes, then asks for the connection.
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
  const std::shared_ptr<TSignallingService> signalling_;
  bool linkQuestionOpen_ = false;  // main thread only
};
