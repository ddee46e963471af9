/*
 * Runs the client's half of the conversation with the signalling server. The connection calls back
 * into the client through lambdas set in the constructor. Each server text enters at
 * ClientMessage, which sorts it and passes it to the login, notification, peer or command
 * handling. Login replies fill the program-wide GV_ values, and what belongs to the window or the
 * program is asked of hooks_. The address-book list is worked on in place and published as a copy
 * under a mutex, so a change to it has to be followed by BooksChanged. Update and uninstall are
 * queued, so they start after the message that ordered them has been handled.
 */
#include "UN_SignallingClient.h"

#include <QCoreApplication>
#include <QPointer>

#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "MessageUnit.h"
#include "MessageUnitAsk.h"
#include "UN_WindowsVersion.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormVars.h"
#include "UN_NetFunctions.h"
#include "UN_StringFunctions.h"
#include "UN_WakeOnLan.h"

namespace {

QString Str(const TSignalJson& j, const char* k) { return SP_Str(j, k); }
// A key counts as present only with a non-empty value: a missing key, a JSON null and "" are all
// treated alike, so callers need no separate tests.
bool Present(const TSignalJson& j, const char* k) { return SP_Has(j, k) && !j[k].is_null() && !Str(j, k).isEmpty(); }
// Text that is not a whole number within int range gives 0: "3478" gives 3478, while "", "12x" and
// "99999999999" give 0.
int IntOr0(const QString& s) {
  bool ok = false;
  const int v = s.toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

TSignalLoginValues SC_ProgramLoginValues() {
  TSignalLoginValues v;
  v.password_remote = GV_TemporaryPassword.get();
  v.id_remote = GV_IDRemote.get();
  // Outside multi-user mode the session's user name is not consulted and the fixed name "SYSTEM"
  // is sent.
  v.username = GV_MultiUser ? GV_SessionUserName.get() : QStringLiteral("SYSTEM");
  v.country = GV_UserCountry.get();
  v.language = GV_UserLanguage.get();
  // Taken once, so the address, system, RAM and CPU fields below come from the same copy even if
  // the global is updated meanwhile.
  const CT_ComputerInfo ci = GV_ComputerInfo.get();
  v.ipaddress_lan = ci.IpLan;
  v.os_version_number = ci.OS_Version;
  v.os_version_full = ci.OS_VersionFull;
  v.pc_ram = ci.Ram;
  v.pc_cpu = ci.CpuName;
  v.computer_name = GV_ComputerName.get();
  v.computer_descr = GV_ComputerDescr.get();
  v.organization_name = GV_CompanyNameOrganization.get();
  v.version_remote = QStringLiteral("%1.%2.%3.%4")
                         .arg(GV_ProgramVersion.Major).arg(GV_ProgramVersion.Minor)
                         .arg(GV_ProgramVersion.Release).arg(GV_ProgramVersion.Build);
  v.service = GV_bStartedByService;
  v.device_guid = GV_Device_GUID.get();
  v.remote_guid = GV_GuidRemote.get();
  v.beta_channel = GV_bBetaChannel;
  v.is_rebranded = GV_bIsRebranded;
  v.mac_addresses = WOL_LoginMacAddresses(GetNetAdaptersInfo());
  // The monitor shown to controllers, as "updatedisplaysettings" announces it later.
  v.screen_width = GV_ScreenWidth.load();
  v.screen_height = GV_ScreenHeight.load();
  v.num_monitor = GV_MonitorCount.load();
  v.active_monitor = GV_ActiveMonitor.load();
  return v;
}

// Returns true only if all three values were written; a failed write or a standard exception is
// logged and gives false. Values written before a failure stay in the file.
bool SetRemoteIDAndGUIDForCompanion(const QString& QxchIniPath, const QString& Id, const QString& Guid,
                                    const QString& DeviceGuid) {
  try {
    bool ok = IniWriteString(QxchIniPath, "ZED", "ZEDIDR", EncryptWithMachineKey(Id), true);
    // The write stands left of "&& ok" on purpose: with ok first, an earlier failure would
    // short-circuit and skip this write. This way each value is attempted and ok still remembers
    // any failure.
    ok = IniWriteString(QxchIniPath, "ZED", "ZEDGUIDR", EncryptWithMachineKey(Guid), true) && ok;
    ok = IniWriteString(QxchIniPath, "ZED", "ZEDGUIDD", EncryptWithMachineKey(DeviceGuid), true) && ok;
    if (!ok) GF_WriteLog("[SetRemoteIDAndGUIDForCompanion] - error writing " + QxchIniPath, true);
    return ok;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[SetRemoteIDAndGUIDForCompanion] - error ") + e.what(), true);
    return false;
  }
}

void SC_MarkIdNotFound() {
  GV_NewConnectionParam.update([](TNewConnectionParam& p) {
    p.Error = true;
    p.ErrorType = QStringLiteral("IDNOTFOUND");
  });
}

void SC_ShowDisconnectWarning(const QString& Title, const QString& Text, int CloseAfterMs,
                              std::function<void(int Result)> OnResult) {
  MU_ShowMessageFormLater(MK_Warning, Title, Text, {}, CloseAfterMs, std::move(OnResult), true, false, true);
}

// A null Clock falls back to the system clock. The lambdas capture this and use hooks_ and state_;
// connection_ is declared last in the class, so it is destroyed before them. Keep that member
// order.
TSignallingClient::TSignallingClient(std::shared_ptr<corvane::platform::Clock> Clock,
                                     std::unique_ptr<TSignallingFormHooks> Hooks, QObject* Parent)
    : QObject(Parent), hooks_(std::move(Hooks)), clock_(Clock ? Clock : corvane::platform::systemClock()) {
  TSignallingConnection::Hooks h;
  h.EngineUsable = [this] { return hooks_->EngineUsable(); };
  h.HasInternet = [this] { return hooks_->HasInternet(); };
  // The login text is built when the connection asks for it, not here, so a login after a changed
  // ID or password carries the values of that moment.
  h.LoginText = [this] { return SP_Login(CurrentLoginValues()); };
  h.ServerText = [this](const QString& t) { ClientMessage(t); };
  h.IdNotFound = [this] { hooks_->IdNotFound(); };
  h.Disconnected = [this](bool noInternet) {
    // The operator's role and token are cleared before the window hears of the disconnection, so
    // what it redraws no longer shows the old account.
    GV_OperatorInfo.update([](CT_TOperatorInfo& o) { o.Reset(); });
    hooks_->Disconnected(noInternet);
  };
  h.UpdateAppState = [this](CT_TClientState s) { UpdateAppState(s); };
  h.BeforeHeartBeat = [this] { WebSocketBeforeHeartBeat(); };
  connection_ = std::make_unique<TSignallingConnection>(clock_, std::move(h), this);
}

void TSignallingClient::UpdateAppState(CT_TClientState State) {
  // The sink runs only when the state holder reports true for the update, and may be unset.
  if (state_.updateAppState(State) && stateSink_) stateSink_(State);
}

TSignalLoginValues TSignallingClient::CurrentLoginValues() const {
  return hooks_->LoginValues();
}

// Malformed texts and peer messages end inside the switch. The other kinds go on to the command
// check below, so a login reply or notification that also carries a "cmd" is first handled as such
// and then has its command executed.
void TSignallingClient::ClientMessage(const QString& Text) {
  TServerText t = SP_ReadServerText(Text);
  switch (t.Kind) {
    case TServerTextKind::Malformed:
      GF_WriteLog("[TPrimaryForm.ClientMessage] dropped: " + t.Error);
      return;
    case TServerTextKind::PeerMessage:
      // A relayed peer message: its "cmd", if any, is the peer's and never a server command.
      connection_->NotePeerTraffic();
      // t is moved from here, so nothing may read it afterwards; the return that follows also
      // keeps the peer's "cmd" away from the command check.
      hooks_->PeerMessage(TPeerEnvelope::FromServerText(std::move(t), Text));
      return;
    case TServerTextKind::LoginReply: LoginReply(t.Json); break;
    case TServerTextKind::UpdateLoginReply: UpdateLoginReply(t.Json); break;
    case TServerTextKind::Notification: Notification(t); break;
    default: break;
  }
  // A "cmd" key with empty text still gets through: ExecuteServerCommand then shows its balloon
  // but matches no command.
  if (!t.Cmd.isEmpty() || SP_Has(t.Json, "cmd")) ExecuteServerCommand(t.Cmd);
}

// Takes the operator account from a reply that has an access token; both login replies use it. The
// token is stored under the operator_user of the current login values, the same key UpdateLogin
// reads it back with.
void TSignallingClient::ReadOperator(const TSignalJson& J) {
  int lifetime = 604800;
  // Without "expires_in" the default above stays. An unreadable value becomes 0, and then the
  // token is not stored, though the operator record below is still filled with it.
  if (Present(J, "expires_in")) lifetime = IntOr0(Str(J, "expires_in"));
  const QString token = Str(J, "access_token");
  const QString user = CurrentLoginValues().operator_user;
  if (lifetime > 0) {
    const QString stored = hooks_->StoredToken(user);
    // Written only when it differs from the stored one, so a repeated login with the same token
    // causes no further write.
    if (stored != token) hooks_->StoreToken(user, token, lifetime);
  }
  const TDateTime now = DTF_FromQDateTime(QDateTime::fromMSecsSinceEpoch(clock_->utcMs()));
  GV_OperatorInfo.update([&](CT_TOperatorInfo& o) {
    o.sOperatorRole = Str(J, "roles");
    o.sOperatorID = Str(J, "id_user");
    o.sToken = token;
    o.iToken_expires = lifetime;
    o.dToken_start = now;
    o.sIdMasterAccout = Str(J, "id_master_account");
    o.ma_username = Str(J, "ma_username");
    o.username = Str(J, "username");
    o.firstname = Str(J, "firstname");
    o.lastname = Str(J, "lastname");
  });
}

void TSignallingClient::LoginReply(const TSignalJson& J) {
  // Done before the result is looked at, so a refused login clears the REST information too.
  GV_TokenRestApiInfo.update([](CT_TTokenRestApiInfo& t) { t.ResetRestApiInfo(); });
  // Any other result ends here: the watchdog is not reset and loginAccepted is not emitted.
  if (Str(J, "result") != "authorized") return;
  const QString id = Str(J, "id_remote");
  if (!id.isEmpty()) {
    const QString guid = Str(J, "guid_remote");
    // Saved only when the ID or the GUID differs from what is held, so an ordinary reconnect
    // writes nothing here; the companion file hook below runs regardless.
    if (GV_IDRemote.get().isEmpty() || GV_IDRemote.get() != id || GV_GuidRemote.get() != guid) {
      GV_IDRemote.set(id);
      GV_GuidRemote.set(guid);
      hooks_->SaveRemoteIDAndGUID(id, guid);
    }
    hooks_->CompanionFile(id, guid);
    if (SP_Has(J, "your_ip")) GV_ComputerInfo.update([&](CT_ComputerInfo& c) { c.Ip = Str(J, "your_ip"); });
    if (Present(J, "access_token")) {
      // Whatever goes wrong in the account data is caught here, so the computer still completes
      // its login without it.
      try {
        ReadOperator(J);
      } catch (...) {
        GF_WriteLog("[TPrimaryForm.ClientMessage] operator account not read");
      }
    }
    // The reply's list replaces the old one rather than adding to it; without "addressbooks" the
    // computer ends up in no book.
    inAddressBooks_.clear();
    if (SP_Has(J, "addressbooks") && J["addressbooks"].is_array()) {
      for (const auto& e : J["addressbooks"]) {
        if (!SP_Has(e, "company") || !SP_Has(e, "id")) continue;
        inAddressBooks_.append({Str(e, "company"), Str(e, "id"), Str(e, "ma_username")});
      }
    }
    BooksChanged();
    // ICE servers defined in SConf.ini take precedence: the server's list is then ignored and
    // GV_IceServers stays as it was.
    const bool sconfIce = hooks_->SConfHasIce();
    if (SP_Has(J, "iceservers") && !sconfIce) {
      QHash<QString, CT_IceServer> ice;
      if (J["iceservers"].is_array()) {
        const QString coturn = hooks_->CoturnAddress();
        GF_WriteLog("[TPrimaryForm.ClientMessage] : search for coturn server " + coturn);
        for (const auto& e : J["iceservers"]) {
          // Only entries whose url equals this country's COTURN address exactly are kept. If none
          // matches, an empty set replaces the previous servers.
          if (!e.is_object() || Str(e, "url") != coturn) continue;
          CT_IceServer s;
          s.id = Str(e, "id");
          s.URL = Str(e, "url");
          s.TType = Str(e, "tipo");
          s.port = IntOr0(Str(e, "port"));
          s.username = Str(e, "username");
          s.password = Str(e, "password");
          s.Trasport = Str(e, "transport");
          // Keyed by id, so of two matching entries with the same id the later one wins.
          ice.insert(s.id, s);
        }
      }
      GV_IceServers.set(ice);
    }
    if (SP_Has(J, "info_version") && J["info_version"].is_array()) {
      for (const auto& e : J["info_version"]) {
        if (!e.is_object()) continue;
        CT_ProgramVersionInfo v;
        v.Link = Str(e, "link");
        v.Major = IntOr0(Str(e, "major"));
        v.Minor = IntOr0(Str(e, "minor"));
        v.Release = IntOr0(Str(e, "release"));
        v.Build = IntOr0(Str(e, "build"));
        v.Priority = IntOr0(Str(e, "priority"));
        v.IsBeta = Str(e, "is_beta") == "1";
        const TDateTime d = DTF_ISO8601ToDateTime(Str(e, "date_of_release"));
        // A date of 0 counts as unknown and is replaced by the current time.
        v.Date = d != 0 ? d : DTF_FromQDateTime(QDateTime::currentDateTime());
        // Each object entry overwrites the one before, so the last in the array remains as the
        // latest version.
        GV_LatestVersion.set(v);
      }
    }
    // A program not started by the service stays short of Connected while the latest version has a
    // priority other than 0. With priority 0, or under the service, the session side is prepared
    // first and only then is Connected announced.
    if (GV_bStartedByService || GV_LatestVersion.get().Priority == 0) {
      hooks_->PrepareReachable();
      UpdateAppState(CT_TClientState::Connected);
    }
    hooks_->AccountDisplayChanged();
    _AllowDownloadMarketingMessageList = true;
    try {
      hooks_->IdAndPasswordChanged();
      emit idAndPasswordChanged();
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[TPrimaryForm.ClientMessage]: UpdateIDAndPassword EX ") + e.what());
    }
  }
  // Reached by every authorized reply, even one without an ID, which skips the whole block above.
  _modified = false;
  GF_WriteLog("[TPrimaryForm.ClientMessage]: Reset");
  connection_->ResetWatchdog();
  emit loginAccepted();
}

void TSignallingClient::UpdateLoginReply(const TSignalJson& J) {
  if (SP_Has(J, "your_ip")) GV_ComputerInfo.update([&](CT_ComputerInfo& c) { c.Ip = Str(J, "your_ip"); });
  try {
    const TDateTime now = DTF_FromQDateTime(QDateTime::fromMSecsSinceEpoch(clock_->utcMs()));
    // The old operator is wiped first, so a reply without a token leaves no account behind;
    // ReadOperator fills the record again when there is one.
    GV_OperatorInfo.update([&](CT_TOperatorInfo& o) {
      o.Reset();
      o.dToken_start = now;
    });
    GV_TokenRestApiInfo.update([](CT_TTokenRestApiInfo& t) { t.ResetRestApiInfo(); });
    const bool useMa = hooks_->UseMasterAccountSwitch();
    // "OK" needs a token, roles and a login not sent with NoAccount. For example, with the master
    // account switch on, a token without roles is still read as the operator but reported as "KO";
    // with the switch off it is "VOID".
    QString check = useMa ? "KO" : "VOID";
    if (Present(J, "access_token") && !_NoAccount) {
      if (Present(J, "roles")) check = "OK";
      ReadOperator(J);
    }
    hooks_->ShowAccountVerification(check);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ClientMessage] : error in update login ") + e.what());
  }
  hooks_->AccountDisplayChanged();
  hooks_->IdAndPasswordChanged();
  emit idAndPasswordChanged();
}

void TSignallingClient::Notification(const TServerText& T) {
  const TSignalJson& J = T.Json;
  GF_WriteLog("[TPrimaryForm.clientmessage] - notification " + QString::fromStdString(J.dump()));
  if (T.Type == "hostinbook") {
    const QString from = Str(J, "from");
    hooks_->TrayBalloon(from, LF_TradStrParams("Added in address book of @1", {from}));
    GF_WriteLog("[ClientMessage]: notification hostinbook: " + from);
    inAddressBooks_.append({from, Str(J, "id_master_account"), QString()});
    BooksChanged();
  } else if (T.Type == "remfrombook") {
    const QString from = Str(J, "from");
    if (from.isEmpty()) return;
    // Searches from the end and removes at most one entry: with ids 5, 7, 7 and from 7, the list
    // becomes 5, 7.
    for (int i = inAddressBooks_.size() - 1; i >= 0; --i) {
      if (inAddressBooks_[i].id == from) {
        inAddressBooks_.removeAt(i);
        break;
      }
    }
    BooksChanged();
    hooks_->TellControllersRemovedFromBook(from);
  } else if (T.Type == "addtobook") {
    // Success needs both an empty error and the result "ok"; a reply with neither an error nor
    // "ok" is passed over silently.
    const QString error = Str(J, "error");
    if (error.isEmpty() && Str(J, "result") == "ok") {
      hooks_->AddedToAddressBook(Str(J, "id_remote"));
    } else if (!error.isEmpty()) {
      hooks_->Warning(LF_TradStrParams("Unable to add computer @1 to your address book", {SF_FormatID(Str(J, "id_remote"))}));
    }
  }
}

void TSignallingClient::BooksChanged() {
  {
    // The lock covers only the copy and is released before the hook runs. The mutex is not
    // recursive, so a hook calling InAddressBooksSnapshot under it would deadlock.
    std::lock_guard<std::mutex> lock(booksMutex_);
    booksSnapshot_ = inAddressBooks_;
  }
  hooks_->AddressBooksChanged();
}

QList<CT_inAddresBookEl> TSignallingClient::InAddressBooksSnapshot() const {
  std::lock_guard<std::mutex> lock(booksMutex_);
  return booksSnapshot_;
}

QString TSignallingClient::DisconnectWarningText() {
  return QStringLiteral(
      "The license administrator requested the disconnection of your remote access session. Ask your "
      "administrator for more information or try again later.");
}

// The balloon appears for any command, known or not; names are compared exactly, including case.
void TSignallingClient::ExecuteServerCommand(const QString& Cmd) {
  hooks_->TrayBalloon(QString(), LF_TradStrParams("Cmd @1 received", {Cmd}));
  if (Cmd == "disconnect") {
    CommandDisconnect();
  } else if (Cmd == "terminate") {
    // The end is marked before the program leaves the server.
    hooks_->CommandTerminate();
    connection_->DisconnectFromGateway();
  } else if (Cmd == "update") {
    CommandUpdate();
  } else if (Cmd == "uninstall") {
    CommandUninstall();
  }
}

void TSignallingClient::CommandDisconnect() {
  GF_WriteLog("[PrimaryForm.ClientMessage] command disconnect");
  // With no viewer open there is nothing to disconnect, so no box is raised.
  if (hooks_->ViewerCount() <= 0) return;
  GF_WriteLog("[PrimaryForm.ClientMessage] command disconnect GV_ViewerList >0");
  // The viewers are told once the box closed with OK (by itself too); an answer that comes
  // after this client is gone is dropped.
  try {
    hooks_->DisconnectWarning(QStringLiteral("Warning"), DisconnectWarningText(), kDisconnectWarningMs,
                              [self = QPointer<TSignallingClient>(this)](int Result) {
                                if (self && Result == MU_mrOk) self->hooks_->DisconnectAndCloseViewers();
                              });
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PrimaryForm.ClientMessage] command disconnect box EX ") + e.what(), true);
  }
}

void TSignallingClient::CommandUpdate() {
  GF_WriteLog("[PrimaryForm.ClientMessage] client received update command");
  if (updatePending_) {
    GF_WriteLog("[PrimaryForm.ClientMessage] update command ignored: one is already under way", true);
    return;
  }
  // Set when queuing, not when starting, so a second command arriving before RunUpdate begins is
  // refused as well.
  updatePending_ = true;
  // Queued on this object, so it runs from the event loop once the message handling has returned;
  // Qt discards the call if the client is destroyed first.
  QMetaObject::invokeMethod(this, [this] { RunUpdate(); }, Qt::QueuedConnection);
}

void TSignallingClient::RunUpdate() {
  // The destructor clears the pending flag on every way out, including the early returns and an
  // exception; otherwise one failed update would block all later ones.
  struct TDone {
    bool& pending;
    ~TDone() { pending = false; }
  } done{updatePending_};
  // Every step must have run before the computer leaves the server for the updater.
  auto stop = [](const char* step) {
    GF_WriteLog(QStringLiteral("[PrimaryForm.ClientMessage] update command stopped: ") + QLatin1String(step), true);
  };
  try {
    QString link;
    if (!hooks_->ControlUpdate(link)) return stop("the version check failed");
    _linkUpdate = link;
    if (!hooks_->RunAutoUpdate(_linkUpdate)) return stop("the update was not downloaded");
    // Only the automatic password, mode "A", has to be carried over the restart. Failing to keep
    // it is logged but does not stop the update.
    if (GV_PasswordMode.get() == "A") {
      const bool kept = hooks_->SaveTemporaryPassword();
      if (!kept) GF_WriteLog("[PrimaryForm.ClientMessage] update: the password was not kept for the restart", true);
    }
    connection_->DisconnectFromGateway();
    UpdateAppState(CT_TClientState::Disconnected);
    if (!hooks_->LaunchAutoUpdater()) GF_WriteLog("[PrimaryForm.ClientMessage] update: the updater did not start", true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PrimaryForm.ClientMessage] update command EX ") + e.what(), true);
  }
}

void TSignallingClient::CommandUninstall() {
  // The removal waits for the service and for an administrator's prompt: it runs once this
  // message's handling has returned, so that the server's next messages are handled meanwhile.
  QMetaObject::invokeMethod(this, [this] { RunUninstall(); }, Qt::QueuedConnection);
}

// Exceptions are caught here because this runs straight from the event loop, and Qt does not
// support exceptions passing through it.
void TSignallingClient::RunUninstall() {
  try {
    if (!hooks_->StoppaDisinstallaServizio(false))
      GF_WriteLog("[PrimaryForm.ClientMessage] uninstall command: the service was not removed", true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[PrimaryForm.ClientMessage] uninstall command EX ") + e.what(), true);
  }
}

void TSignallingClient::WebSocketBeforeHeartBeat() {
  try {
    if (!hooks_->PreventSystemSleep()) return;
    // The setting is asked first and then the idle time: at 49 seconds nothing happens, from 50 on
    // activity is simulated, so a user at work is not interfered with.
    if (hooks_->UserIdleSeconds() < 50) return;
    hooks_->SimulateUserActivity();
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[WebSocketBeforeHeartBeat] EX ") + e.what());
  }
}

// Returns true once the text is handed to the connection; the server's answer comes later through
// UpdateLoginReply.
bool TSignallingClient::UpdateLogin(bool NoAccount) {
  // Remembered until the reply arrives, where it decides whether a returned account is read.
  _NoAccount = NoAccount;
  const TSignalLoginValues v = CurrentLoginValues();
  const QString token = hooks_->StoredToken(v.operator_user);
  if (!connection_->IsConnected()) return false;
  connection_->SendToSocketServer(SP_UpdateLogin1(v, token));
  return true;
}

QString TSignallingClient::HomePageId() const {
  const QString id = GV_IDRemote.get();
  return id.isEmpty() ? QString() : SF_FormatID(id);
}

QString TSignallingClient::HomePagePassword() const {
  // The mask has a fixed length, so it does not reveal how long the password is.
  return GV_PasswordMode.get() == "A" ? GV_TemporaryPassword.get() : QStringLiteral("*******");
}

bool TSignallingClient::RenewButtonVisible() const { return GV_PasswordMode.get() == "A"; }

// The new password must be in the global before UpdateLogin, since the login values are taken from
// there. Setting mode "A" also makes the home page show the password and its renew button, even if
// another mode was active before.
bool TSignallingClient::RenewPassword() {
  if (state_.GetClientStatus() != CT_TClientState::Connected) return false;
  GF_WriteLog("[TPrimaryForm.scGPCharGlyphButton_RefreshPswdClick] UpdateLogin ");
  GV_TemporaryPassword.set(GF_GenerateRandomPassword());
  GV_PasswordMode.set("A");
  GF_SaveHostPassword(QString(), false);
  // Repeats the last NoAccount choice, so renewing the password does not change how the account is
  // treated.
  return UpdateLogin(_NoAccount);
}
