#pragma once
// The main window's side of the signalling server: the connection, the dispatcher of what
// the server sends (login replies, notifications, commands, peer messages), the own ID and
// password, and the state shown to the user. The window gives what it owns through hooks;
// every hook is optional.
//
// Server commands ("disconnect", "terminate", "update", "uninstall") come only from the
// server's own messages: a command inside a relayed peer message is never executed.

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "UN_SignallingConnection.h"
#include "UN_SignallingProtocol.h"
#include "UN_SignallingState.h"

struct TSignallingFormHooks {
  std::function<bool()> EngineUsable;
  std::function<bool()> HasInternet;
  std::function<TSignalLoginValues()> LoginValues;  // the values of "login" (default: program-wide)
  std::function<void(const QString&)> PeerMessage;  // DoOnPeerMessage
  std::function<void()> IdNotFound;                 // default: marks the outgoing attempt failed
  std::function<void(bool noInternet)> Disconnected;
  std::function<void(const QString& Title, const QString& Text)> TrayBalloon;
  std::function<void()> AddressBooksChanged;
  std::function<void()> AccountDisplayChanged;
  std::function<void()> IdAndPasswordChanged;
  std::function<void()> PrepareReachable;           // WebRTC client and session engine
  std::function<void(const QString& From)> TellControllersRemovedFromBook;
  std::function<void(const QString& IdRemote)> AddedToAddressBook;
  std::function<void(const QString& Text)> Warning;
  std::function<void()> CommandTerminate;
  // "disconnect": the open viewer programs, the warning box (default: the program's box, on
  // top, closing itself with OK after 10 s; returns its modal result) and the order to every
  // viewer to disconnect and close.
  std::function<int()> ViewerCount;
  std::function<int(const QString& Title, const QString& Text, int CloseAfterMs)> DisconnectWarning;
  std::function<void()> DisconnectAndCloseViewers;
  // "update": the version check (true with the link of the newest version), the download and
  // unpacking, keeping the automatic password for the restarted program, and the updater's
  // start. A step that is not there or fails stops the command, and the computer stays on
  // the server. "uninstall": stopping and removing the service without asking.
  std::function<bool(QString& Link)> ControlUpdate;
  std::function<bool(const QString& Link)> RunAutoUpdate;
  std::function<bool()> SaveTemporaryPassword;
  std::function<bool()> LaunchAutoUpdater;
  std::function<bool(bool AskUser)> StoppaDisinstallaServizio;
  // Before each heartbeat: the setting that keeps the computer awake, the user's idle time
  // and the simulated activity.
  std::function<bool()> PreventSystemSleep;
  std::function<uint32_t()> UserIdleSeconds;
  std::function<void()> SimulateUserActivity;
  std::function<void(const QString& Id, const QString& Guid)> SaveRemoteIDAndGUID;
  std::function<void(const QString& Id, const QString& Guid)> CompanionFile;
  std::function<QString()> CoturnAddress;           // this country's COTURN address
  std::function<bool()> SConfHasIce;                // "SConf.ini" defines its own ICE servers
  std::function<QString(const QString& User)> StoredToken;
  std::function<void(const QString& User, const QString& Token, int Lifetime)> StoreToken;
  std::function<void(const QString& Check)> ShowAccountVerification;  // "OK", "KO", "VOID"
  std::function<bool()> UseMasterAccountSwitch;
};

class TSignallingClient : public QObject {
  Q_OBJECT

 public:
  TSignallingClient(std::shared_ptr<corvane::platform::Clock> Clock, TSignallingFormHooks Hooks,
                    QObject* Parent = nullptr);

  TSignallingConnection& Connection() { return *connection_; }
  TConnectionStateHolder& State() { return state_; }
  // Called with every change of the state (the window's display follows it).
  void SetStateSink(std::function<void(CT_TClientState)> Sink) { stateSink_ = std::move(Sink); }
  void UpdateAppState(CT_TClientState State);

  // The dispatcher of every JSON text from the server.
  void ClientMessage(const QString& Text);
  void ExecuteServerCommand(const QString& Cmd);

  // Sends "updatelogin1" with the current values.
  bool UpdateLogin(bool NoAccount);
  // Home page (own ID and password).
  QString HomePageId() const;
  QString HomePagePassword() const;
  bool RenewButtonVisible() const;
  // A new automatic password, only while connected. False when nothing changed.
  bool RenewPassword();

  // The accounts' address books this computer belongs to (main thread).
  const QList<CT_inAddresBookEl>& InAddressBooks() const { return inAddressBooks_; }
  // A copy of the same list for other threads.
  QList<CT_inAddresBookEl> InAddressBooksSnapshot() const;

  // The text of the "disconnect" warning and how long it stays.
  static QString DisconnectWarningText();
  static constexpr int kDisconnectWarningMs = 10000;
  // The link of the last "update" command's version check.
  QString LinkUpdate() const { return _linkUpdate; }
  void WebSocketBeforeHeartBeat();

  bool _modified = false;
  bool _NoAccount = false;
  bool _AllowDownloadMarketingMessageList = false;

 signals:
  void loginAccepted();
  void idAndPasswordChanged();

 private:
  void LoginReply(const TSignalJson& J);
  void UpdateLoginReply(const TSignalJson& J);
  void Notification(const TServerText& T);
  void ReadOperator(const TSignalJson& J);
  void BooksChanged();
  void CommandDisconnect();
  void CommandUpdate();
  void CommandUninstall();
  TSignalLoginValues CurrentLoginValues() const;

  TSignallingFormHooks hooks_;
  QList<CT_inAddresBookEl> inAddressBooks_;
  mutable std::mutex booksMutex_;
  QList<CT_inAddresBookEl> booksSnapshot_;
  QString _linkUpdate;
  std::atomic<bool> noActivityLogged_{false};
  std::function<void(CT_TClientState)> stateSink_;
  std::shared_ptr<corvane::platform::Clock> clock_;
  TConnectionStateHolder state_;
  std::unique_ptr<TSignallingConnection> connection_;
};

// The values of "login" from the program-wide variables.
TSignalLoginValues SC_ProgramLoginValues();
// Writes own ID and GUIDs into the companion file, each encrypted with the machine key.
bool SetRemoteIDAndGUIDForCompanion(const QString& QxchIniPath, const QString& Id, const QString& Guid,
                                    const QString& DeviceGuid);
