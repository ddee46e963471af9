#pragma once
// The signalling side of the running program with one owner: the connection to the signalling
// server and the client that reads what the server sends, the one table of the peer messages,
// and the roads. The program's wiring makes it before the window; the window and its parts
// write to the server and register the peer messages they answer through it, and the window
// follows it as its observer from Attach to Detach. Main thread, except where a method says
// otherwise.

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "Clock.h"
#include "UN_ConnectBox.h"
#include "UN_CustomTypes.h"
#include "UN_IncomingConnection.h"
#include "UN_OutgoingConnection.h"
#include "UN_PeerEnvelope.h"
#include "UN_PeerMessageRouter.h"
#include "UN_RememberedHostPasswords.h"
#include "UN_SignallingClient.h"

// What the window shows of the signalling, and the prompts of the two roads.
class ISignallingObserver : public IOutgoingPrompts, public IIncomingPrompts {
 public:
  virtual ~ISignallingObserver() = default;
  virtual void StateChanged(CT_TClientState State) = 0;
  // What keeps the connection from being made, in words for the person (empty: nothing).
  virtual void ConnectionProblem(const QString& Text) = 0;
  // The own ID and password changed; the accounts shown; the server's check of the account
  // in use ("OK", "KO", "VOID").
  virtual void IdentityChanged() = 0;
  virtual void AccountDisplayChanged() = 0;
  virtual void AccountVerification(const QString& Check) = 0;
  // The list of address books this computer is in changed.
  virtual void AddressBooksChanged() = 0;
};

// What the server's login and commands, and the incoming road, ask of the window's engines and
// parts.
class ISignallingWindowWork : public IIncomingControllers {
 public:
  virtual ~ISignallingWindowWork() = default;
  // The WebRTC client and the session engine as the incoming road uses them (none: no engine).
  virtual IIncomingEngine* IncomingEngine() = 0;
  // The engine library is usable; a library that failed is loaded again (main thread).
  virtual bool EngineUsable() = 0;
  // The session engine: connected, its peers, give it the own ID and connect it when it is
  // not yet, disconnect it.
  virtual bool SessionConnected() = 0;
  virtual int SessionPeers() = 0;
  virtual void ConnectSession(const QString& Id) = 0;
  virtual void DisconnectSession() = 0;
  // Every controller connection closed; the WebRTC client switched off.
  virtual void CloseAllControlConnections(CT_TReasonsToDisconnect Reason) = 0;
  virtual void DeactivateWebRtcClient() = 0;
  // Every connected controller hears that the address book From dropped this computer.
  virtual void TellControllersRemovedFromBook(const QString& From) = 0;
  // The settings page's switch for using a master account.
  virtual bool UseMasterAccountSwitch() = 0;
  // The ID belongs to a controller connected to this computer right now.
  virtual bool IsConnectedController(const QString& Id) = 0;
  // The unattended update's steps and the removal of the service.
  virtual bool ControlUpdate(QString& Link) = 0;
  virtual bool RunAutoUpdate() = 0;
  virtual bool LaunchAutoUpdater() = 0;
  virtual bool StoppaDisinstallaServizio(bool AskUser) = 0;
};

// The window's work after the server connection closed. Without a network no peer traffic
// survives: every controller is closed, the WebRTC client switched off and the session engine
// disconnected. With a network a session with peers keeps going without the server; a session
// engine without peers is disconnected. Window: none before the window is attached.
void SC_AfterDisconnect(bool NoInternet, ISignallingWindowWork* Window);

class TSignallingService {
 public:
  // ProgramHooks: the program's side of the client (databases, tray, viewers, the companion
  // file); what belongs to the window goes to the attached window instead. Outgoing: the
  // program's side of the outgoing road. Endpoint: where the connection goes, read at every
  // start and restart.
  TSignallingService(std::shared_ptr<corvane::platform::Clock> Clock, std::unique_ptr<TSignallingProgramHooks> ProgramHooks,
                     std::unique_ptr<TOutgoingProgramHooks> Outgoing, std::function<TSignalEndpoint()> Endpoint);
  virtual ~TSignallingService();
  TSignallingService(const TSignallingService&) = delete;
  TSignallingService& operator=(const TSignallingService&) = delete;

  // The window follows the service from here until Detach, which also forgets the peer
  // messages the window's parts registered.
  void Attach(ISignallingObserver& Observer, ISignallingWindowWork& Window);
  void Detach();

  // The two roads, and the host passwords the outgoing one remembers. Their peer messages are
  // in the table while a window is attached: the incoming road's first, then the outgoing
  // road's, then those of the window's parts.
  TIncomingConnection& Incoming() { return *incoming_; }
  TOutgoingConnection& Outgoing() { return *outgoing_; }
  TRememberedHostPasswords& Remembered() { return remembered_; }
  // CONNECT with the home page's boxes as the window read them: the boxes come back as the
  // connect box leaves them. Main thread.
  void ConnectClick(TConnectBoxes& Boxes);
  // An attempt to connect to a host. Main thread.
  void ConnectToHost(const TConnectRequest& Request);

  TSignallingClient& Client() { return *client_; }
  // The one table of the peer messages: the window's parts register theirs here.
  TPeerMessageRouter& Router() { return router_; }
  // Every peer message of the signalling server, as its whole text or as the client read it.
  void OnPeerMessage(const QString& Text);
  void OnPeerMessage(const TPeerEnvelope& Message);

  // The connection: open it, whether it is open, close it, open it again on the current
  // endpoint.
  virtual void StartSocketConnection();
  virtual bool SocketConnected();
  virtual void StopSocketConnection();
  virtual void RestartSocketConnection();
  // Writes one text to the signalling server (any thread).
  virtual void SendToSocketServer(const QString& Text);
  // "updatelogin1" with the current values (NoAccount: no operator account in use).
  virtual bool UpdateLogin(bool NoAccount);
  // "updatelogin1" only while connected; false otherwise.
  bool UpdateLoginWhenConnected();
  // A new generated password, sent to the server (only while connected; false otherwise).
  virtual bool RenewPassword();
  // The accounts' address books this computer belongs to, as last heard (any thread).
  virtual QList<CT_inAddresBookEl> InAddressBooks() const;

 protected:
  // The check the connection makes before it opens: the attached window's, else whether the
  // engine library is loaded.
  bool EngineUsable();
  // A state of the connection, shown by the attached window.
  void UpdateAppState(CT_TClientState State);

 private:
  class TClientHooks;
  friend class TClientHooks;
  class TRoadHooks;
  friend class TRoadHooks;
  class TIncomingLinks;
  friend class TIncomingLinks;

  std::unique_ptr<TSignallingProgramHooks> program_;
  std::unique_ptr<TOutgoingProgramHooks> outgoingProgram_;
  std::function<TSignalEndpoint()> endpoint_;
  ISignallingObserver* observer_ = nullptr;
  ISignallingWindowWork* window_ = nullptr;
  TPeerMessageRouter router_;
  std::unique_ptr<TSignallingClient> client_;
  TRememberedHostPasswords remembered_;
  std::unique_ptr<TOutgoingConnection> outgoing_;
  std::unique_ptr<TIncomingLinks> incomingLinks_;
  std::unique_ptr<TIncomingConnection> incoming_;
};

// The program's side of the client: the local databases, the companion file, the tray, the
// viewer programs and the program-wide values.
std::unique_ptr<TSignallingProgramHooks> SG_ProgramHooks();
// The program's side of the outgoing road.
std::unique_ptr<TOutgoingProgramHooks> SG_OutgoingProgramHooks();
// oWhereIsHost and oOtpTokenMFA through TRestThread (its message-pumping wait keeps the window
// alive), with this computer's GV_GuidRemote.
TWhereIsHostReply OC_WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                 const QString& Token);
QString OC_OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid);
// Every viewer program this program started is told to disconnect and close.
void SG_DisconnectAndCloseViewers();
