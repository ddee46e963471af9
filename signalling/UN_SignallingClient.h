#pragma once
// The main window's side of the signalling server: the connection, the dispatcher of what
// the server sends (login replies, notifications, commands, peer messages), the own ID and
// password, and the state shown to the user. The window gives what it owns through
// TSignallingFormHooks.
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

#include "UN_PeerEnvelope.h"
#include "UN_SignallingConnection.h"
#include "UN_SignallingProtocol.h"
#include "UN_SignallingState.h"

// What the client needs of the program itself: its databases, the tray, the viewer programs,
// the companion file and the program-wide values. The running program's implementation serves
// every method; tests hand a small fake.
class TSignallingProgramHooks {
 public:
  virtual ~TSignallingProgramHooks() = default;
  virtual bool HasInternet() = 0;
  virtual TSignalLoginValues LoginValues() = 0;  // the values of "login"
  virtual void IdNotFound() = 0;  // the program's: SC_MarkIdNotFound
  virtual void TrayBalloon(const QString& Title, const QString& Text) = 0;
  virtual void AddedToAddressBook(const QString& IdRemote) = 0;
  virtual void Warning(const QString& Text) = 0;
  virtual void CommandTerminate() = 0;
  // "disconnect": the open viewer programs, the warning box (the program's: the box of
  // SC_ShowDisconnectWarning) and the order to every viewer to disconnect and close. The box
  // shows and the call returns; Answer(its modal result) runs once it has closed.
  virtual int ViewerCount() = 0;
  virtual void DisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs,
                                 std::function<void(int Result)> Answer) = 0;
  virtual void DisconnectAndCloseViewers() = 0;
  // "update": keeping the automatic password for the restarted program.
  virtual bool SaveTemporaryPassword() = 0;
  // Before each heartbeat: the setting that keeps the computer awake, the user's idle time
  // and the simulated activity.
  virtual bool PreventSystemSleep() = 0;
  virtual uint32_t UserIdleSeconds() = 0;
  virtual void SimulateUserActivity() = 0;
  virtual void SaveRemoteIDAndGUID(const QString& Id, const QString& Guid) = 0;
  virtual void CompanionFile(const QString& Id, const QString& Guid) = 0;
  virtual QString CoturnAddress() = 0;  // this country's COTURN address
  virtual bool SConfHasIce() = 0;       // "SConf.ini" defines its own ICE servers
  virtual QString StoredToken(const QString& User) = 0;
  virtual void StoreToken(const QString& User, const QString& Token, int Lifetime) = 0;
};

// What the client needs of the program and of its window. The running program's
// implementation serves every method; tests hand a small fake.
class TSignallingFormHooks : public TSignallingProgramHooks {
 public:
  virtual bool EngineUsable() = 0;
  // DoOnPeerMessage: a relayed peer message, read once here and handed on as its envelope.
  virtual void PeerMessage(const TPeerEnvelope& Message) = 0;
  virtual void Disconnected(bool NoInternet) = 0;
  virtual void AddressBooksChanged() = 0;
  virtual void AccountDisplayChanged() = 0;
  virtual void IdAndPasswordChanged() = 0;
  virtual void PrepareReachable() = 0;  // WebRTC client and session engine
  virtual void TellControllersRemovedFromBook(const QString& From) = 0;
  // "update": the version check (true with the link of the newest version), the download and
  // unpacking, and the updater's start. A step that fails stops the command, and the computer
  // stays on the server. "uninstall": stopping and removing the service without asking.
  virtual bool ControlUpdate(QString& Link) = 0;
  virtual bool RunAutoUpdate(const QString& Link) = 0;
  virtual bool LaunchAutoUpdater() = 0;
  virtual bool StoppaDisinstallaServizio(bool AskUser) = 0;
  virtual void ShowAccountVerification(const QString& Check) = 0;  // "OK", "KO", "VOID"
  virtual bool UseMasterAccountSwitch() = 0;
};

class TSignallingClient : public QObject {
  Q_OBJECT

 public:
  TSignallingClient(std::shared_ptr<corvane::platform::Clock> Clock, std::unique_ptr<TSignallingFormHooks> Hooks,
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

  // The server's commands and the failed address-book add do not wait inside the handling of
  // the server's message: a box they raise shows and the handling returns; "update", whose
  // steps wait for the network, runs once the handling has returned.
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
  void RunUpdate();
  void CommandUninstall();
  void RunUninstall();
  TSignalLoginValues CurrentLoginValues() const;

  std::unique_ptr<TSignallingFormHooks> hooks_;
  QList<CT_inAddresBookEl> inAddressBooks_;
  mutable std::mutex booksMutex_;
  QList<CT_inAddresBookEl> booksSnapshot_;
  QString _linkUpdate;
  // An "update" queued or running: a repeat meanwhile is ignored.
  bool updatePending_ = false;
  std::function<void(CT_TClientState)> stateSink_;
  std::shared_ptr<corvane::platform::Clock> clock_;
  TConnectionStateHolder state_;
  std::unique_ptr<TSignallingConnection> connection_;
};

// The values of "login" from the program-wide variables.
TSignalLoginValues SC_ProgramLoginValues();
// "IDNOTFOUND" from the server: the outgoing attempt is marked failed.
void SC_MarkIdNotFound();
// The program's "disconnect" warning: on top, closing itself with OK after CloseAfterMs. Shown
// without a wait: OnResult(its modal result) runs on the main thread once it has closed.
void SC_ShowDisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs,
                              std::function<void(int Result)> OnResult);
// Writes own ID and GUIDs into the companion file, each encrypted with the machine key.
bool SetRemoteIDAndGUIDForCompanion(const QString& QxchIniPath, const QString& Id, const QString& Guid,
                                    const QString& DeviceGuid);
