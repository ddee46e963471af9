#pragma once
// The window's side of the incoming road, which the signalling service owns
// (TIncomingConnection): the window's WebRTC client and session engine as the road uses them,
// the approval dialogs, the list of connected controllers on the home page, the heartbeat of
// the controllers, the session engine's events, the clipboard to the controllers and the pipe
// server's routes to the viewers.
//
// What it needs of the window comes through IIncomingRoadHost. Made with the window's widgets,
// started with the window (Create), stopped with the other threads (Stop). Main thread, except
// where a method says otherwise.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_MainFormServices.h"
#include "UN_SignallingProtocol.h"
#include "UN_ThreadKit.h"

class QMenu;
class QScrollArea;
class QTimer;
class QWidget;
class IControlPC;
class TPeer;
class TIncomingConnection;
class IIncomingEngine;
class TFMessageIncomingConnection;
class TTHControlsAreConnected;
class TWebRtcClientVcl;
class TQXTCDesktopControl;
struct TApprovalRequest;
struct TIceServerEntry;
struct TMainFormEngines;

// The window as the incoming road sees it.
class IIncomingRoadHost {
 public:
  virtual ~IIncomingRoadHost() = default;
  // The window: the parent of the dialogs and the menu; the home page the list goes on.
  virtual QWidget* Window() = 0;
  virtual QWidget* HomePage() = 0;
  // The window as the viewers' pipe server reaches it.
  virtual IRemoteMainFormWeak MainForm() = 0;
  // The session and file-transfer engines and the WebRTC client (none before the start).
  virtual TMainFormEngines* Engines() = 0;
  // The writer of texts to the signalling server, for any thread.
  virtual std::function<void(const QString&)> SignallingWriter() = 0;
  // The incoming road, which the signalling service owns (none without one).
  virtual TIncomingConnection* Road() = 0;
  virtual void BringToFront() = 0;
  virtual void ShowWallpaper() = 0;
  // Locks the desktop session; false with the reason when it could not.
  virtual bool LockWorkStation(QString& Why) = 0;
  // The monitors as the window knows them, and the display settings sent again (any thread).
  virtual QList<TMainFormMonitor> Monitors() = 0;
  virtual void UpdateDisplaySettings() = 0;
  // A controller's orders: the program restarts (queued), the computer restarts in safe mode.
  virtual void RebootProgram() = 0;
  virtual void RebootPCinSafeMode() = 0;
  // The window's widgets were written (on the main thread).
  virtual void WidgetsTouched() = 0;
};

class TIncomingRoadPart final : public QObject {
 public:
  explicit TIncomingRoadPart(IIncomingRoadHost& Host);
  ~TIncomingRoadPart() override;
  TIncomingRoadPart(const TIncomingRoadPart&) = delete;
  TIncomingRoadPart& operator=(const TIncomingRoadPart&) = delete;

  // The list of connected controllers and its menu on the home page.
  void BuildWidgets();
  // The approval timer, the viewers' context and the pipe routes; the engines' events are
  // bound once the window's start has run (queued).
  void Create();
  // The window's WebRTC client and session engine as the road uses them.
  IIncomingEngine& Engine();
  // The road's approval dialog over the window: shown for a request, closed again (the road
  // decided).
  void ShowApproval(const TApprovalRequest& Request);
  void CloseApproval(const QString& ID);
  // Stops the approval timer, the heartbeat and the look-ups of new controllers.
  void Stop();

  // Prepares the WebRTC client for incoming sessions (stream limits, ICE servers) and
  // activates it. Returns at once: the ICE servers are looked up on a thread of the part's own
  // (the REST API may be asked), and Done(false when the engine library is not usable or a
  // step failed) runs on the main thread once the client is active (before the call returns
  // when the library is not usable; never once the part has stopped).
  void InitializeClientRTCConnection(bool DefaultRCServers, TVideoCodec VideoCodec, std::function<void(bool Ready)> Done);
  // Ends one controller connection with the close word of the reason; all of them. The word
  // goes at once on an open channel; one whose channel is not open (yet) goes as with
  // DisconnectControlLater, or not at all once the program ends. The main thread never waits.
  void DisconnectControl(const QString& ID, CT_TReasonsToDisconnect Reason);
  // The same without waiting for the word: a word to a controller whose channel is not open
  // (yet) is tried again for up to 3 s. It goes on the part's own thread, where the words go
  // out in order, and the call is closed once it has gone (or could not go).
  void DisconnectControlLater(const QString& ID, CT_TReasonsToDisconnect Reason);
  // Word (a text) to every controller connected now, one after the other, on that thread; a
  // failure is logged after LogPrefix.
  void SendWordToControllersLater(const QString& Word, const QString& LogPrefix);
  // Waits for the word on its way and drops those still waiting (before the engines go).
  void EndWords();
  void CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason);
  // Hides the wallpaper when the settings allow it (and, with Check, a controller is there).
  void HideWallpaper(bool Check);
  // Reads this computer's security options again.
  void ReloadSecurityOptions();
  TFMessageIncomingConnection* ApprovalDialogOf(const QString& ID) const;
  QWidget* ConnectedControllersBox() const;

  // The clipboard to the controllers and the viewers (any thread).
  void SendClipBoardTXTToPeers(const QString& Text);
  void SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD);
  bool GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer);
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, uint64_t& datachannel,
                            bool CreateDataChannel, const QByteArray& msg_data, int32_t MSTimeOut);

  // The engines as the road sees them (none before the start).
  std::shared_ptr<TWebRtcClientVcl> Client() const;
  std::shared_ptr<TQXTCDesktopControl> Session() const;

 private:
  class TEngine;
  void StartEvents();
  // The looked-up ICE servers to the client, which is activated (main thread).
  void ActivateClient(const std::vector<TIceServerEntry>& Servers, bool Configured,
                      const std::function<void(bool Ready)>& Done);
  void BindClientEvents();
  void AddControl(const std::shared_ptr<IControlPC>& Control);
  void ContinueAddControl(const std::shared_ptr<IControlPC>& Control);
  void DeleteControl(const std::shared_ptr<IControlPC>& Control);
  void UpdateConnectedControlsState(const QString& ID);
  void AddControlsToVisibleList();
  void DeleteControlFromListBox(const QString& ID);
  // Locks the desktop session once no controller is listed any more.
  void LockAtSessionEnd();
  void InsertControlAction(const std::shared_ptr<IControlPC>& Control, const QString& Action);
  void ReceiveCMDAppMessage(const QString& idPeer, const QString& Msg);
  // The close word on the words' thread (tried for up to 3 s), then the call's close; false
  // when that thread takes no more work.
  bool PostCloseWord(const std::shared_ptr<TQXTCDesktopControl>& S, const QString& ID, const QString& Word);
  void ReceiveClipboard(const std::shared_ptr<TPeer>& Sender, const QString& Format, const QString& Values);
  // Runs Work now on the main thread, else queued to it (skipped once the part is gone).
  void OnMain(const QString& Where, std::function<void()> Work);

  IIncomingRoadHost& host_;
  std::unique_ptr<TEngine> engine_;
  std::map<QString, QPointer<TFMessageIncomingConnection>> approvals_;
  QTimer* approvalTimer_ = nullptr;
  QScrollArea* scScrollBox_LastInboundConnList_ = nullptr;
  QWidget* _flowPanelControlConnected = nullptr;
  QMenu* PopListControl_ = nullptr;
  QString _idControlSelectedinList;
  std::shared_ptr<TTHControlsAreConnected> controlsWatchdog_;
  // The server's look-ups of new controllers' names and addresses.
  TTaskGroup whois_{QStringLiteral("TPrimaryForm.RTCDesktopControlAddControl")};
  // The look-ups of the ICE servers for the client's preparation.
  TTaskGroup prepare_{QStringLiteral("InitializeClientRTCConnection")};
  // The words to controllers that may wait (DisconnectControlLater, SendWordToControllersLater).
  TOrderedQueue words_{QStringLiteral("TPrimaryForm.WordsToControllers")};
  bool stopped_ = false;
};
