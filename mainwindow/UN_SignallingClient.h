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

#include <functional>
#include <memory>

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
  std::function<void()> CommandDisconnect, CommandTerminate, CommandUpdate, CommandUninstall;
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
  TSignalLoginValues CurrentLoginValues() const;

  TSignallingFormHooks hooks_;
  QList<CT_inAddresBookEl> inAddressBooks_;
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
