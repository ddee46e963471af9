/*
 * Runs one REST operation on a worker thread, with input, results and error texts held in the
 * object's fields. Start launches Execute, which calls runOperation; that selects the call on the
 * object's own TRestFunctions2_0 and copies its fields back. Account operations first pass
 * ControlSessionTokenTH, which reuses or renews the access token. Operations choose through
 * onRaised how an exception is to be reported, and applyRaised acts on that choice. Results are
 * meant to be read once Is_terminated() is true, which WaitFor and RunAndWait wait for.
 */
#include "UN_RestThread.h"

#include <QEventLoop>
#include <QTimer>

#include "RestCall.h"
#include "RestConvert.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_StringFunctions.h"

// The latest marketing messages for the whole program. A run that yields no list leaves the
// earlier one in place.
TGuarded<std::shared_ptr<TMarketingMessagesList>> GV_MarketingMessageList;

namespace {
// No slash is added, so path must be empty or start with one: port 443 and path "/rest" append
// ":443/rest" to the url.
QString base(const QString& url, int port, const QString& path) {
  return url + QLatin1Char(':') + QString::number(port) + path;
}
}  // namespace

QString TRestThread::AuthBase() {
  return base(GV_RestAPIAuthURL.get(), GV_RestAPIAuthPort.load(), GV_RestAPIAuthPath.get());
}

QString TRestThread::ApiBase() { return base(GV_RestApiURL.get(), GV_RestApiPort.load(), GV_RestApiPath.get()); }

// A null Clock means the system time, and null Settings mean the current snapshot. The default
// wait leaves room for three request time-outs plus five seconds: with 30 seconds it is (30 * 3 +
// 5) * 1000 = 95000 ms.
TRestThread::TRestThread(CT_TThreadOperation Operation, TRestClock Clock, std::shared_ptr<const TRestSettings> Settings)
    : _rFunction(std::make_unique<TRestFunctions2_0>(Settings)),
      _operation(Operation),
      _clock(Clock ? std::move(Clock) : TRestClock([] { return QDateTime::currentDateTime(); })),
      _defaultWaitMs(((Settings ? Settings->TimeoutSeconds : RS_Current()->TimeoutSeconds) * 3 + 5) * 1000),
      _cancel(std::make_shared<std::atomic<bool>>(false)),
      _signal(std::make_unique<TRestThreadSignal>()) {
  // The REST object shares this flag, so Stop() and the destructor can reach a request that is
  // already running.
  _rFunction->SetCancelFlag(_cancel);
}

TRestThread::~TRestThread() {
  // A run still in progress is abandoned; the object waits until the worker has finished.
  _cancel->store(true);
  _thread.Release();
  // Must come after the worker has ended, because Execute works on this object.
  _rFunction.reset();
}

// A second call does nothing, so an object performs its operation once; a further run needs a new
// object.
void TRestThread::Start() {
  if (_started) return;
  _started = true;
  _thread.Start(QStringLiteral("TRestThread.Execute"), [this] { Execute(); });
}

// Only raises the flag and returns at once. Whoever needs the worker to be finished must wait for
// it separately.
void TRestThread::Stop() { _cancel->store(true); }

// Waits in a local event loop, so the calling thread goes on handling events and its handlers can
// run before this returns. A negative TimeoutMs selects the default wait. The result tells whether
// the run has ended, not whether it succeeded, and without Start() it is false at once.
bool TRestThread::WaitFor(int TimeoutMs) {
  if (Is_terminated()) return true;
  if (!_started) return false;
  QEventLoop loop;
  // Queued, so that quit arrives while the loop is running; quitting a loop that has not started
  // has no effect.
  QObject::connect(_signal.get(), &TRestThreadSignal::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // A second timer guards against an end that came between the test above and connect().
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
    if (Is_terminated()) loop.quit();
  });
  timer.start(TimeoutMs < 0 ? _defaultWaitMs : TimeoutMs);
  // If the signal was missed, the end is noticed within about half a second.
  poll.start(500);
  // Tested once more so that a run which ended during the setup does not enter the loop at all.
  if (!Is_terminated()) loop.exec(QEventLoop::AllEvents);
  return Is_terminated();
}

// Can take longer than TimeoutMs: after a time-out it raises the cancel flag and then joins the
// worker. A run that still completes in that span counts with its real result.
bool TRestThread::RunAndWait(int TimeoutMs) {
  Start();
  if (!WaitFor(TimeoutMs)) {
    Stop();
    _thread.Join();
  }
  return Is_terminated() && _bResult;
}

QDateTime TRestThread::now() const { return _clock(); }

// Body of the worker thread. RunRestCall turns an exception into a result with a text, which
// applyRaised reports in the way the operation chose; the catch-all keeps anything else from
// leaving the thread.
void TRestThread::Execute() {
  _bTerminated.store(false);
  bool result = false;
  try {
    const TRestResult run = RunRestCall([this] { return runOperation(); });
    if (run.Raised()) applyRaised(run.error);
    result = run.ok;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TRestThread.Execute] unknown exception"), true);
    result = false;
  }
  // The order matters: the result is stored before the flag is set with release semantics, so a
  // thread that sees the flag through an acquiring read also sees the result and the fields copied
  // by the operation.
  _bResult = result;
  _bTerminated.store(true, std::memory_order_release);
  // Queued by name: no functor object is shared with the creator's thread.
  QMetaObject::invokeMethod(_signal.get(), "finished", Qt::QueuedConnection);
}

// An empty host selects the configured API address. False means that the REST object ended up with
// no address at all.
bool TRestThread::SetRestApiHost(const QString& host) {
  _rFunction->SetHostURL(!host.isEmpty() ? host : ApiBase());
  return !_rFunction->GetHostURL().isEmpty();
}

void TRestThread::copyErrors() {
  _errID = _rFunction->getErrID();
  _errDes = _rFunction->getErrDescr();
}

void TRestThread::ResetErrors() {
  _errID.clear();
  _errDes.clear();
}

// Only records the choice; it takes effect if an exception later reaches Execute. Word is the
// error ID for ErrorWord and the operation's name in the log for Logged. It must be called before
// the step that may throw, and a later call replaces the earlier choice.
void TRestThread::onRaised(Raised How, const QString& Word) {
  _raised = How;
  _raisedWord = Word;
}

// Quiet drops the text, so the caller sees nothing but the false result. Unnamed and Logged write
// only to the log, while ErrorWord and Message fill fields the creator can read.
void TRestThread::applyRaised(const QString& Text) {
  switch (_raised) {
    case Raised::Unnamed: GF_WriteLog(QStringLiteral("[TRestThread.Execute] EX ") + Text, true); break;
    case Raised::Quiet: break;
    case Raised::ErrorWord:
      _errID = _raisedWord;
      _errDes = Text;
      break;
    case Raised::Message: _msg_err = Text; break;
    case Raised::Logged:
      GF_WriteLog(QStringLiteral("[TRestThread.") + _raisedWord + QStringLiteral("] EX ") + Text, true);
      break;
  }
}

// Frame for operations that report by error ID and description. Both are copied from the REST
// object only when call returns false; an exception skips that and leaves exceptionWord as the ID.
// With resetErrors false, the texts of an earlier step survive a successful call.
bool TRestThread::callWithErrors(const std::function<bool()>& call, const QString& exceptionWord, bool resetErrors) {
  if (resetErrors) ResetErrors();
  // Set before the host is chosen, so an exception from that step is reported under the same word.
  onRaised(Raised::ErrorWord, exceptionWord);
  if (!SetRestApiHost(_rest_gateway_ip)) return false;
  const bool ok = call();
  if (!ok) copyErrors();
  return ok;
}

// Frame for operations that report through _msg_err: a plain failure gives the status description
// of the reply, an exception its own text. The error ID and description are not touched.
bool TRestThread::callWithMessage(const std::function<bool()>& call) {
  onRaised(Raised::Message);
  SetRestApiHost(_rest_gateway_ip);
  const bool ok = call();
  if (!ok) _msg_err = _rFunction->GetStatusDescription();
  return ok;
}

// Runs on the worker thread and maps the operation to its call. The short cases are written out
// here, the longer ones in the op methods; values go in from the object's fields and come back
// into them.
bool TRestThread::runOperation() {
  TRestFunctions2_0& rf = *_rFunction;
  using Op = CT_TThreadOperation;
  switch (_operation) {
    case Op::oGetID:
      return callWithErrors([&] {
        return rf.getID(_username, _country, _ipaddress_lan, _os_version_number, _os_version_full, _computer_name,
                        _computer_descr, _organization_name, _language, _id_remote);
      });
    case Op::oControlconnecthost: return opControlconnecthost();
    case Op::oSetNoteForSession: return opSetNoteForSession();
    case Op::oWhereIsHost: return opWhereIsHost();
    case Op::oGetCoturn:
      return callWithErrors([&] {
        // The fields are copied only after success, so a failed call leaves the previous server
        // data in place.
        if (!rf.GetCoturn()) return false;
        _host_ws_ip = rf._host_ws_ip;
        _host_ws_port = rf._host_ws_port;
        _stun_ip = rf._stun_ip;
        _stun_port = rf._stun_port;
        _stun_pwd = rf._stun_pwd;
        _stun_user = rf._stun_user;
        _turn_ip = rf._turn_ip;
        _turn_port = rf._turn_port;
        _turn_pwd = rf._turn_pwd;
        _turn_user = rf._turn_user;
        return true;
      });
    case Op::oGetCorvaneLastVersion:
      return callWithErrors([&] {
        if (!rf.GetLastVersion()) return false;
        _version_number = rf._version_number;
        _link = rf._link;
        _priority = rf._priority;
        _version_info = rf._version_info;
        return true;
      });
    case Op::oWhois:
      return callWithErrors([&] {
        if (!rf.Whois(_id_remote)) return false;
        _computer_descr = rf._computer_descr;
        _computer_name = rf._computer_name;
        _country = rf._country;
        _ipaddress_lan = rf._ipaddress_lan;
        _ipaddress_public = rf._ipaddress_public;
        _language = rf._language;
        _organization_name = rf._organization_name;
        _os_version_full = rf._os_version_full;
        _username = rf._username;
        _screen_width = rf._screen_width;
        _screen_height = rf._screen_height;
        _device = rf._device;
        return true;
      });
    case Op::oControllUserRights:
      onRaised(Raised::Quiet);
      if (!ControlSessionTokenTH()) return false;
      // Any role that contains the word counts, in any case: "SuperAdmin" matches as well as
      // "ADMIN". The role is the one stored by the last login through takeLogin.
      _OperatorInfo.bOperatorIsAdmin =
          _OperatorInfo.sOperatorRole.contains(QLatin1String("ADMIN"), Qt::CaseInsensitive);
      return true;
    case Op::oIsClientAccountExist:
      return callWithMessage([&] { return rf.isClientAccountExist(_client_username, _client_password); });
    case Op::oGetGroupsDetail:
      return opAccountList(
          [&] {
            _Groups = rf.getGroupsDetail();
            // Taken before the null test, so the caller can see the HTTP status of a failed call
            // too.
            _statusCode = rf.GetstatusCode();
            return _Groups != nullptr;
          },
          "getGroupsDetail");
    case Op::oGetGroups:
      return opAccountList(
          [&] {
            _GroupsLite = rf.getOnlyGroups(_online, _ifnotindefgroup);
            _statusCode = rf.GetstatusCode();
            if (!_GroupsLite)
              GF_WriteLog(QStringLiteral("[TRestThread.getOnlyGroups] ControlSessionToken status: ") +
                          QString::number(_statusCode));
            return _GroupsLite != nullptr;
          },
          "getOnlyGroups");
    case Op::oGetComputersInGroup:
      return opAccountList(
          [&] {
            _Computers = rf.getComputerByGroupID(_id_group, _online);
            _statusCode = rf.GetstatusCode();
            return _Computers != nullptr;
          },
          "getComputerByGroupID");
    case Op::oGetFilteredComputers:
      return opAccountList(
          [&] {
            const auto r = rf.getComputerByFilterString(_filter, _online, _ifnotindefgroup);
            if (!r) return false;
            // The lists are copied into shared objects of their own because r ends with this
            // lambda.
            _Computers = std::make_shared<TComputer2_0List>(r->ComputerList);
            _GroupsLite = std::make_shared<TGroup2_0List>(r->GroupList);
            return true;
          },
          "getComputerByFilterString");
    case Op::oControlDisconnectHost:
      onRaised(Raised::Quiet);
      if (!SetRestApiHost(_rest_gateway_ip)) return false;
      return rf.ControlDisconnectHost(_id_remote, _remote_guid, _id_target_remote, _effective_time, _id_sesson);
    case Op::oUpdateHost:
      return callWithErrors([&] {
        const bool ok = rf.UpdateHost(_password_remote, _country, _language, _version_remote, _os_version_number,
                                      _os_version_full, _computer_name, _service, _screen_width, _screen_height,
                                      _ipaddress_lan, _computer_descr, _organization_name, _remote_guid,
                                      _master_account_id, _device, _device_guid, _is_onbook, _username, _id_remote);
        // The GUID is sent as an argument and may come back changed, so the field is refreshed,
        // but only after a successful update.
        if (ok) _remote_guid = rf._remote_guid;
        return ok;
      });
    case Op::oDownloadUpdate:
    case Op::oUnzipUpdater:
    case Op::oGetGroupsDesktopView:
    case Op::oGetGroupsComputersList:
      return false;
    case Op::oGetMarketingMessageList: return opGetMarketingMessageList();
    case Op::oRequestEnableMFA:
      return callWithMessage([&] {
        _connstrbarcodeMFA = rf.RequestEnableMFA(_device_guid, _id_remote);
        if (_connstrbarcodeMFA.isEmpty()) return false;
        // Enabling takes two operations. The cookie received here ties them together: oEnableMFA
        // puts it back into the REST object, so the caller must carry it over if a different
        // TRestThread does the second step.
        _cookieNameRT = rf._cookieNameRF;
        _cookieValueRT = rf._cookieValueRF;
        return true;
      });
    case Op::oEnableMFA:
      return callWithMessage([&] {
        rf._cookieNameRF = _cookieNameRT;
        rf._cookieValueRF = _cookieValueRT;
        return rf.sendEnableMFA(_authcodeMFA);
      });
    case Op::oDisableMFA: return callWithMessage([&] { return rf.sendDisableMFA(_device_guid, _id_remote, _crc); });
    case Op::oOtpTokenMFA:
      return callWithMessage([&] {
        _otp_token = rf.RequestOtpTokenMFA(_device_guid, _id_remote, _otp);
        return !_otp_token.isEmpty();
      });
    case Op::oTestLogin: return opTestLogin();
    case Op::oGetOTP: return opGetOTP();
    case Op::oGetUserOPT_Code: return opGetUserOPT_Code();
    case Op::oGetHostInHistoryStatus: return opGetHostInHistoryStatus();
    case Op::oReportLogError: return opReportLogError();
    case Op::oGetCoturnURLs: return opGetCoturnURLs();
    case Op::oGetGroups2: return opGetGroups2();
    case Op::oSetStats: return opSetStats();
    case Op::oEndStat: return opEndStat();
    case Op::oOtpTokenMFAOperator: return opOtpTokenMFAOperator();
  }
  return false;
}

// Asks for a connection to a host. The names, system data and versions sent as arguments are also
// the fields that receive the answer, so after the run they describe the reply and no longer what
// was sent.
bool TRestThread::opControlconnecthost() {
  TRestFunctions2_0& rf = *_rFunction;
  onRaised(Raised::ErrorWord, QStringLiteral("EX"));
  if (!SetRestApiHost(_rest_gateway_ip)) return false;
  const bool ok = rf.ControlConnecthost(_id_remote, _password_remote, _id_target_remote, _gateway_id, _version_remote,
                                        _country, _language, _ipaddress_lan, _os_version_number, _os_version_full,
                                        _computer_name, _computer_descr, _organization_name, _device, _device_guid,
                                        _remote_guid, _master_account_id, _username, _OperatorInfo.sOperatorID);
  if (ok) {
    _computer_descr = rf._computer_descr;
    _computer_name = rf._computer_name;
    _country = rf._country;
    _ipaddress_lan = rf._ipaddress_lan;
    _ipaddress_public = rf._ipaddress_public;
    _language = rf._language;
    _organization_name = rf._organization_name;
    _os_version_full = rf._os_version_full;
    _os_version_number = rf._os_version_number;
    _username = rf._username;
    _version_remote = rf._version_remote;
    _screen_height = rf._screen_height;
    _screen_width = rf._screen_width;
    _service_installed = rf._service_installed;
    _device = rf._device;
    _id_sesson = rf._id_sesson;
    _pc_cpu = rf._pc_cpu;
    _pc_ram = rf._pc_ram;
    _num_monitor = rf._num_monitor;
    _allowonlyviewing = rf._allowonlyviewing;
    _notallowaddaddressbook = rf._notallowaddaddressbook;
    _active_monitor = rf._active_monitor;
    _mac_addresses = rf._mac_addresses;
    _host_guid = rf._host_guid;
  } else {
    // Emptied so that after a failure no data of this machine or of an earlier host can be taken
    // for the requested one.
    for (QString* f : {&_computer_descr, &_computer_name, &_country, &_ipaddress_lan, &_ipaddress_public, &_language,
                       &_organization_name, &_os_version_full, &_os_version_number, &_username, &_version_remote,
                       &_screen_height, &_screen_width, &_device, &_id_sesson, &_pc_cpu, &_mac_addresses, &_host_guid})
      f->clear();
    _service_installed = false;
    _pc_ram = 0;
    // The monitor values fall back to 1, not 0, unlike the memory size above.
    _num_monitor = 1;
    _active_monitor = 1;
    _allowonlyviewing = QStringLiteral("0");
    _notallowaddaddressbook = QStringLiteral("0");
    _errDes = rf.getErrDescr();
    _errID = rf.getErrID();
  }
  return ok;
}

// Sets no host itself: ControlSessionTokenTH has already pointed the REST object at the
// authentication address and given it a token. If that check fails, nothing is sent.
bool TRestThread::opSetNoteForSession() {
  ResetErrors();
  onRaised(Raised::ErrorWord, QStringLiteral("EXCEPT"));
  if (!ControlSessionTokenTH()) {
    GF_WriteLog(QStringLiteral("[TRestThread.SetNoteForSession] ControlSessionTokenTH fails "), true);
    return false;
  }
  const bool ok = _rFunction->setNoteForSession(_IdSessionForNote, _note);
  if (!ok) {
    copyErrors();
  }
  return ok;
}

bool TRestThread::opWhereIsHost() {
  TRestFunctions2_0& rf = *_rFunction;
  return callWithErrors([&] {
    const bool ok = rf.WhereIsHost(_id_target_remote, _pwd_target_remote, _remote_guid, _hashed_password, _otp_token);
    // The ID is taken over on success too, so it can accompany a true result; callWithErrors
    // copies it only on failure.
    _errID = rf.getErrID();
    if (ok) {
      _warning = rf._warning;
      _is_onbook = rf._is_onbook;
      _host_Device = rf._host_Device;
      _remote_computer_id = rf._remote_computer_id;
      _remote_computer_guid = rf._remote_computer_guid;
      _version_remote = rf._version_remote;
    }
    return ok;
  });
}

bool TRestThread::opGetMarketingMessageList() {
  return callWithMessage([&] {
    if (!_rFunction->GetAllMarketingMessage(_remote_version, _receiver_type)) return false;
    // Published only when there is a list, since GetAllMarketingMessage also succeeds when nothing
    // was found.
    if (auto list = _rFunction->MarketingMessageList()) GV_MarketingMessageList.set(list);
    return true;
  });
}

// Takes over the account and token data after a login. The clock is read once, so both copies of
// the token start at the same moment, and the lifetime is counted from there.
void TRestThread::takeLogin(TRestFunctions2_0& rf) {
  const QDateTime t = now();
  _OperatorInfo.sOperatorRole = rf._role;
  _OperatorInfo.sOperatorID = rf._id_user;
  _OperatorInfo.sToken = rf._access_token_rest_api;
  _OperatorInfo.iToken_expires = rf._itoken_exiper_rest_api;
  _OperatorInfo.dToken_start = DTF_FromQDateTime(t);
  _OperatorInfo.sIdMasterAccout = rf._id_master_accout;
  _OperatorInfo.ma_username = rf._ma_username;
  _OperatorInfo.username = rf._account_username;
  _OperatorInfo.firstname = rf._firstname;
  _OperatorInfo.lastname = rf._lastname;
  _TokenRestApiInfo.sToken = rf._access_token_rest_api;
  _TokenRestApiInfo.iToken_expires = rf._itoken_exiper_rest_api;
  _TokenRestApiInfo.dToken_start = DTF_FromQDateTime(t);
}

// Looks for the account in three places: the fields of this object, then _tempCurrentMA, then the
// "CurrentMA" value of the user database. The last two hold "user|password", so "u1|p1" gives "u1"
// and "p1". If only one of the two fields is set, an account found later replaces both. The
// password is returned still encrypted.
void TRestThread::accountForTokenCheck(QString& user, QString& password) const {
  user = _usernameM;
  password = _passwordM;
  if (!user.isEmpty() && !password.isEmpty()) return;
  QString account = _tempCurrentMA;
  if (account.isEmpty()) {
    // A database object is never shared between threads: this thread opens its own.
    const QString folder = GV_UserDBPath.get();
    if (!folder.isEmpty()) {
      TDBUser db(folder);
      // ConnectDBNoCreate reports by text, and an empty text means connected.
      if (db.Usable() && db.ConnectDBNoCreate().isEmpty()) {
        account = db.GetConfigValueS(QStringLiteral("CurrentMA"));
        db.Disconnect();
      }
    }
  }
  if (!account.isEmpty()) {
    user = SF_GetToken(account, QStringLiteral("|"), 0);
    password = SF_GetToken(account, QStringLiteral("|"), 1);
  }
}

// Makes sure the REST object holds a usable access token before an account operation. A stored
// token with enough lifetime left is reused; otherwise the account logs in again through
// TestLogin. On a refused login the reason goes to _msg_err.
bool TRestThread::ControlSessionTokenTH() {
  // The check runs inside the operations: its failure is its "no", and the operation goes on.
  const TRestResult check = RunRestCall([&] {
    QString user, password;
    accountForTokenCheck(user, password);
    const QString auth = AuthBase();
    // Account and address are required even if the stored token is still valid.
    if (user.isEmpty() || password.isEmpty() || GV_RestAPIAuthURL.get().isEmpty()) return false;
    TRestFunctions2_0& rf = *_rFunction;
    // Stays in force after the check, and the account operations rely on it because they set no
    // host of their own.
    rf.SetHostURL(auth);
    const QString plain = DecryptWithMachineKey(password);
    const CT_TTokenRestApiInfo& t = _TokenRestApiInfo;
    bool valid = false;
    if (t.sToken.isEmpty()) {
      GF_WriteLog(QStringLiteral("[TRestThread.ControlSessionTokenTH] token vuoto "));
    } else {
      const qint64 elapsed = DTF_ToQDateTime(t.dToken_start).secsTo(now());
      // The five seconds keep a token from running out on its way to the server: with a lifetime
      // of 3600 it is still valid after 3594 seconds and no longer after 3595.
      valid = elapsed < static_cast<qint64>(t.iToken_expires) - 5;
      if (!valid) GF_WriteLog(QStringLiteral("[TRestThread.ControlSessionTokenTH] token scaduto "));
    }
    if (valid) {
      // The REST object may not have done the login itself, so the stored token has to be handed
      // to it.
      rf._access_token_rest_api = t.sToken;
      rf._itoken_exiper_rest_api = t.iToken_expires;
      return true;
    }
    if (rf.TestLogin(user, plain)) {
      GF_WriteLog(QStringLiteral("[TRestThread.ControlSessionTokenTH] testlogin ok "));
      takeLogin(rf);
      return true;
    }
    GF_WriteLog(QStringLiteral("[TRestThread.ControlSessionTokenTH] testlogin ERR "));
    _msg_err = rf.getErrDescr();
    // The cookie of the refused login is kept because a later oOtpTokenMFAOperator run sends it
    // along with the code.
    _cookieNameRT = rf._cookieNameRF;
    _cookieValueRT = rf._cookieValueRF;
    return false;
  });
  if (check.Raised()) GF_WriteLog(QStringLiteral("[TRestThread.ControlSessionTokenTH] EX ") + check.error, true);
  return check.ok;
}

// Common frame for the group and computer queries. The reporting is set before the check, and call
// runs only with a token in place; name serves for the log line after an exception.
bool TRestThread::opAccountList(const std::function<bool()>& call, const char* name) {
  onRaised(Raised::Logged, QLatin1String(name));
  if (!ControlSessionTokenTH()) {
    if (_operation == CT_TThreadOperation::oGetGroups)
      GF_WriteLog(QStringLiteral("[[TRestThread.getOnlyGroups] ControlSessionToken FAILS"));
    return false;
  }
  return call();
}

// Logs in every time, even if a stored token is still valid, which sets it apart from
// ControlSessionTokenTH. It uses only the credentials given to this object and does not look into
// the database.
bool TRestThread::opTestLogin() {
  onRaised(Raised::ErrorWord, QStringLiteral("EXCEPT"));
  if (_usernameM.isEmpty() || _passwordM.isEmpty()) return false;
  TRestFunctions2_0& rf = *_rFunction;
  rf.SetHostURL(AuthBase());
  const bool ok = rf.TestLogin(_usernameM, DecryptWithMachineKey(_passwordM));
  _statusCode = rf.GetstatusCode();
  if (ok) {
    takeLogin(rf);
    return true;
  }
  copyErrors();
  // TestLogin puts the message of the reply into the error ID. The result stays false, but the
  // cookie and redirect address are kept so that the login can be completed with a code.
  if (_errID == QLatin1String("Require2FA")) {
    _cookieNameRT = rf._cookieNameRF;
    _cookieValueRT = rf._cookieValueRF;
    _redirectUrlRT = rf._redirectUrlRF;
  }
  return false;
}

// True has two meanings: either a second factor is demanded and _require_mfa is set, or _token
// holds the one-time password. Both fields are cleared first, so the caller can tell the cases
// apart by which one is filled.
bool TRestThread::opGetOTP() {
  _token.clear();
  _require_mfa.clear();
  onRaised(Raised::Quiet);
  if (_usernameM.isEmpty() || _passwordM.isEmpty() || _requester.isEmpty() || _grant_type.isEmpty()) return false;
  TRestFunctions2_0& rf = *_rFunction;
  rf.SetHostURL(AuthBase());
  if (!rf.GetOTP(_usernameM, DecryptWithMachineKey(_passwordM), _requester, _grant_type)) return false;
  // Tested before the token, so a demanded second factor wins over a token the REST object may
  // hold.
  if (rf.ReguireMfa() == QLatin1String("Require2FA")) {
    _require_mfa = rf.ReguireMfa();
    _cookieNameRT = rf._cookieNameRF;
    _cookieValueRT = rf._cookieValueRF;
    _redirectUrlRT = rf._redirectUrlRF;
    return true;
  }
  if (!rf.getToken().isEmpty()) {
    _token = rf.getToken();
    return true;
  }
  return false;
}

bool TRestThread::opGetUserOPT_Code() {
  _token.clear();
  TRestFunctions2_0& rf = *_rFunction;
  rf.SetHostURL(AuthBase());
  rf._redirectUrlRF = _redirectUrlRT;
  rf._cookieNameRF = _cookieNameRT;
  rf._cookieValueRF = _cookieValueRT;
  return false;
}

// Relies on a login made elsewhere in the program: it uses the global operator data and neither
// checks nor renews the token. An empty answer counts as failure.
bool TRestThread::opGetHostInHistoryStatus() {
  onRaised(Raised::Quiet);
  // One copy is taken, so the role tested and the token sent belong to the same login.
  const CT_TOperatorInfo op = GV_OperatorInfo.get();
  if (op.sOperatorRole.isEmpty()) return false;
  TRestFunctions2_0& rf = *_rFunction;
  rf.SetHostURL(AuthBase());
  rf.setToken(op.sToken);
  _listIdHostInHistoryOUT = rf.HostInHistoryStatus(_listIdHostInHistoryIN);
  return _listIdHostInHistoryOUT && !_listIdHostInHistoryOUT->isEmpty();
}

// Works without a login, so reports can be sent before any account is known. The status code is
// updated only on failure.
bool TRestThread::opReportLogError() {
  ResetErrors();
  _token.clear();
  onRaised(Raised::Quiet);
  TRestFunctions2_0& rf = *_rFunction;
  rf.SetHostURL(AuthBase());
  rf.SetList(_list);
  const bool ok = rf.ReportLogError();
  if (!ok) {
    copyErrors();
    _statusCode = rf.GetstatusCode();
  }
  return ok;
}

bool TRestThread::opGetCoturnURLs() {
  onRaised(Raised::Quiet);
  SetRestApiHost(_rest_gateway_ip);
  _CoturnList = _rFunction->GetCoturnURLs();
  return _CoturnList != nullptr;
}

// The check serves as a gate here, for getOnlyGroups2 sends _token and not the REST API token that
// the check sets. That is why _token is filled from the global operator data before the call.
bool TRestThread::opGetGroups2() {
  onRaised(Raised::Quiet);
  if (!ControlSessionTokenTH()) return false;
  TRestFunctions2_0& rf = *_rFunction;
  rf.setToken(GV_OperatorInfo.get().sToken);
  const bool ok = rf.getOnlyGroups2();
  _statusCode = rf.GetstatusCode();
  if (ok) _jsonResultTXT = rf.JsonResultTXT();
  return ok;
}

// Opens a statistics record and keeps its ID in _id_stats for opEndStat. On failure the ID is
// cleared, so that a later end cannot close an older record.
bool TRestThread::opSetStats() {
  return callWithErrors(
      [&] {
        const bool ok = _rFunction->SetStats(_id_remote_host, _guid_remote_host, _candidate_type_host,
                                             _candidate_protocol_host, _candidate_ip_host, _ip_wan_host,
                                             _id_remote_control, _guid_remote_control, _candidate_type_control,
                                             _candidate_protocol_control, _candidate_ip_control, _ip_wan_control,
                                             _id_user);
        if (ok)
          _id_stats = _rFunction->GetIdStats();
        else
          _id_stats.clear();
        return ok;
      },
      QStringLiteral("EX"), false);
}

// Needs the ID that opSetStats stored, so that operation has to succeed first or the caller must
// set the ID.
bool TRestThread::opEndStat() {
  return callWithErrors([&] { return _rFunction->EndStats(_id_stats); }, QStringLiteral("EX"), false);
}

// Second step of a login that needed a code: the cookie saved from the first step goes back into
// the REST object before sending. Only the token data is taken over; the operator's name and role
// stay as they are. The start time is stored with it, so ControlSessionTokenTH can reuse the token
// until it runs out.
bool TRestThread::opOtpTokenMFAOperator() {
  return callWithMessage([&] {
    TRestFunctions2_0& rf = *_rFunction;
    rf._cookieNameRF = _cookieNameRT;
    rf._cookieValueRF = _cookieValueRT;
    if (!rf.RequestOtpTokenMFAOperator(_otp)) return false;
    _TokenRestApiInfo.sToken = rf._access_token_rest_api;
    _TokenRestApiInfo.iToken_expires = rf._itoken_exiper_rest_api;
    _TokenRestApiInfo.dToken_start = DTF_FromQDateTime(now());
    return true;
  });
}
