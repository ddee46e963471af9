/*
 * Signs operator accounts in to the cloud, asks for a one-time code when the login demands one,
 * and keeps the resulting token in the system database and in the global token and operator
 * records. Renewal and account checks both go through MAF_TestMasterAccount, which runs a request
 * thread and hands the outcome to MAF_manageTokenForAddressBook. The cookie kept in the object
 * ties the first login step to the code step, so both must belong to the same login. Saved
 * accounts live in the user database, where CurrentMA names the account a renewal signs in with.
 */
#include "UN_MasterAccountUtils.h"

#include <QCoreApplication>
#include <QThread>
#include <vector>

#include "RestCall.h"
#include "RestConvert.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

using corvane::cloud::ExcText;

namespace {
// The account functions show modal prompts and wait on the event loop: main thread only.
void checkMainThread(const char* where) {
  // Q_ASSERT_X checks nothing in a build without Qt assertions; the cast below keeps the parameter
  // used there.
  Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(), where,
             "must run on the main thread");
  (void)where;
}
}  // namespace

// An empty clock is replaced by the local current time, so now() can call _clock without a check.
TMasterAccountUtils::TMasterAccountUtils(IMasterAccountHost& Host, IOtpCodePrompt& Prompt, TRestClock Clock,
                                         TDBUser* UserDB, TDBUser* SystemDB)
    : _host(Host),
      _prompt(Prompt),
      _clock(Clock ? std::move(Clock) : TRestClock([] { return QDateTime::currentDateTime(); })),
      _userDB(UserDB),
      _systemDB(SystemDB) {}

// The global is looked up on each call, so a database opened after construction is found. The
// result can be null, which callers test together with Connected().
TDBUser* TMasterAccountUtils::userDB() const { return _userDB ? _userDB : GV_UserDB.get(); }
TDBUser* TMasterAccountUtils::systemDB() const { return _systemDB ? _systemDB : GV_SystemDB.get(); }
QDateTime TMasterAccountUtils::now() const { return _clock(); }

void TMasterAccountUtils::ClearLoginCookie() {
  LoginCookieName.clear();
  LoginCookieValue.clear();
}

bool TMasterAccountUtils::askCode(QString& code, bool& ok) {
  code.clear();
  ok = _prompt.AskOtpCode(TAutenticationType::atOperatorAccount,
                          LF_TradStr(QStringLiteral(
                              "Account requires 2FA authentication. Please enter the verification code.")),
                          code);
  return ok;
}

// Returns the HTTP status of the login or a negative number of its own: -3 for a cancelled code
// prompt, -2 for a failed code step, -1 for a caught exception. MAF_CheckAccount translates these
// numbers, so both have to change together.
int32_t TMasterAccountUtils::MAF_TestMasterAccount(const QString& user, const QString& password) {
  checkMainThread("MAF_TestMasterAccount");
  int32_t result = -1;
  try {
    ClearLoginCookie();
    TRestThread th(CT_TThreadOperation::oTestLogin, _clock);
    th._usernameM = user;
    th._passwordM = password;
    th.RunAndWait(RequestWaitMs);
    result = th.GetstatusCode();
    // A login that still needs its second factor also answers 200, so the status alone does not
    // prove a finished login; the error id decides.
    const bool twoFactor = th.getErrID() == QLatin1String("Require2FA");
    if (result == 200 && !twoFactor) {
      MAF_manageTokenForAddressBook(th._TokenRestApiInfo.sToken, th._TokenRestApiInfo.iToken_expires,
                                    th._OperatorInfo, true);
    } else if (result == 200 && twoFactor) {
      // Kept before the prompt because MAF_InvokeApiTokenOtpOperatorLogin reads the cookie from
      // this object and sends it on a second request thread.
      LoginCookieName = th.CookieNameRT();
      LoginCookieValue = th.CookieValueRT();
      QString code;
      bool ok = false;
      askCode(code, ok);
      if (!ok) {
        GF_WriteLog(QStringLiteral("[MAF_TestMasterAccount] OTP Annullato dall'utente"), true);
        return -3;
      }
      if (!code.isEmpty()) {
        if (MAF_InvokeApiTokenOtpOperatorLogin(code)) {
          // The login stopped at the second factor: the token now in GV_TokenRestApiInfo is
          // stored under the operator signed in at this moment.
          MAF_manageTokenForAddressBook(QString(), 0, CT_TOperatorInfo{}, false);
        } else {
          GF_WriteLog(QStringLiteral("[MAF_TestMasterAccount] OTP non valido"), true);
          return -2;
        }
      }
    }
    return result;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[MAF_TestMasterAccount] ex: ") + ExcText(e), true);
    return -1;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[MAF_TestMasterAccount] ex: unknown exception"), true);
    return -1;
  }
}

bool TMasterAccountUtils::MAF_InvokeApiTokenOtpOperatorLogin(const QString& code) {
  checkMainThread("MAF_InvokeApiTokenOtpOperatorLogin");
  const TRestResult run = RunRestCall([&] {
    TRestThread th(CT_TThreadOperation::oOtpTokenMFAOperator, _clock);
    th._otp = code;
    th._cookieNameRT = LoginCookieName;
    th._cookieValueRT = LoginCookieValue;
    if (th.RunAndWait(RequestWaitMs)) {
      GF_WriteLog(QStringLiteral("[MAF_InvokeApiTokenOtpOperatorLogin] OTP login ok"), true);
      GV_TokenRestApiInfo.set(th._TokenRestApiInfo);
      // Without an operator token in the reply the operator already signed in stays, and
      // MAF_TestMasterAccount then stores the new token under that name.
      if (!th._OperatorInfo.sToken.isEmpty()) GV_OperatorInfo.set(th._OperatorInfo);
      return true;
    }
    GF_WriteLog(QStringLiteral("[MAF_InvokeApiTokenOtpOperatorLogin] OTP login failed ") + th.get_msg_err(), true);
    return false;
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_InvokeApiTokenOtpOperatorLogin] EX ") + run.error, true);
  return run.ok;
}

// Stores the token for the operator in the system database. An empty token stands for the one in
// GV_TokenRestApiInfo and an empty user name for the operator in GV_OperatorInfo; the code step
// relies on both. token and lifetime are by-value parameters because this substitution overwrites
// them.
void TMasterAccountUtils::MAF_manageTokenForAddressBook(QString token, int32_t lifetime,
                                                        const CT_TOperatorInfo& operatorInfo, bool updateGlobals) {
  checkMainThread("MAF_manageTokenForAddressBook");
  const TRestResult run = RunRestCall([&] {
    if (token.isEmpty()) {
      const CT_TTokenRestApiInfo g = GV_TokenRestApiInfo.get();
      token = g.sToken;
      lifetime = g.iToken_expires;
    }
    QString user = operatorInfo.username;
    if (user.isEmpty()) user = GV_OperatorInfo.get().username;
    TDBUser* db = systemDB();
    // Thrown inside RunRestCall, so it ends as a log line and does not reach the caller.
    if (!db || !db->Connected()) throw std::runtime_error("system database not connected");
    const QString stored = db->GetToken(user, QStringLiteral("A"));
    // An unchanged token leaves the database and the globals as they are, even with updateGlobals
    // set.
    if (stored == token) {
      GF_WriteLog(QStringLiteral("[MAF_manageTokenForAddressBook] same token "));
      return true;
    }
    if (lifetime <= 0) return true;
    db->InsertTokenRestApi(user, token, lifetime, QStringLiteral("A"));
    if (updateGlobals) {
      // Read back from the database so that the global matches the stored record;
      // MAF_CheckTokenRenewal measures the token's age from the start date in it.
      GV_TokenRestApiInfo.set(db->GetTokenRestApi(user, QStringLiteral("A")));
      GV_OperatorInfo.set(operatorInfo);
    }
    return true;
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_manageTokenForAddressBook] EX ") + run.error, true);
}

// Code step for a login made elsewhere, whose cookie replaces the kept one. A cancelled prompt, an
// empty code, a refused code and an exception all give false.
bool TMasterAccountUtils::MAF_Manage2FAForAddressBook(const QString& cookieName, const QString& cookieValue) {
  checkMainThread("MAF_Manage2FAForAddressBook");
  const TRestResult run = RunRestCall([&] {
    LoginCookieName = cookieName;
    LoginCookieValue = cookieValue;
    QString code;
    bool ok = false;
    askCode(code, ok);
    if (!ok) {
      GF_WriteLog(QStringLiteral("[MAF_Manage2FAForAddressBook] - OTP Annullato dall'utente "), true);
      return false;
    }
    if (code.isEmpty()) return false;
    return MAF_InvokeApiTokenOtpOperatorLogin(code);
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_Manage2FAForAddressBook] error ") + run.error, true);
  return run.ok;
}

bool TMasterAccountUtils::MAF_CheckTokenRenewal() {
  checkMainThread("MAF_CheckTokenRenewal");
  // Without an operator role nobody is signed in, so there is nothing to renew and the answer is
  // true.
  if (GV_OperatorInfo.get().sOperatorRole.isEmpty()) return true;
  const CT_TTokenRestApiInfo t = GV_TokenRestApiInfo.get();
  bool due = t.sToken.isEmpty();
  if (!due) {
    const qint64 elapsed = DTF_ToQDateTime(t.dToken_start).secsTo(now());
    // The token is due one hour before it expires: with a lifetime of 86400 seconds, once more
    // than 82800 seconds have passed.
    due = elapsed > static_cast<qint64>(t.iToken_expires) - 3600;
  }
  return due ? MAF_RenewToken() : true;
}

bool TMasterAccountUtils::MAF_RenewToken() {
  checkMainThread("MAF_RenewToken");
  const TRestResult run = RunRestCall([&] {
    TDBUser* db = userDB();
    const QString account = (db && db->Connected()) ? db->GetConfigValueS(QStringLiteral("CurrentMA")) : QString();
    if (account.isEmpty()) {
      GF_WriteLog(QStringLiteral("[MAF_RenewToken] Error get masteraccount from db"), true);
      return false;
    }
    // CurrentMA has the form that MAF_SaveAccount writes: "anna|XYZ" gives the user anna and the
    // encrypted password XYZ. This login may show the code prompt, and a result other than 200
    // counts as not renewed.
    return MAF_TestMasterAccount(SF_GetToken(account, QStringLiteral("|"), 0),
                                 SF_GetToken(account, QStringLiteral("|"), 1)) == 200;
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_RenewToken] EX ") + run.error, true);
  return run.ok;
}

// Answers 0 for accepted, 1 for a failed code, 2 for status 404, 3 for other failures, 4 for a
// cancelled prompt and 5 without a server connection. An empty user name is not sent; it becomes
// status 0 and so answer 3.
uint8_t TMasterAccountUtils::MAF_CheckAccount(const QString& user, const QString& password, bool passwordEncrypted) {
  checkMainThread("MAF_CheckAccount");
  uint8_t answer = 3;
  const TRestResult run = RunRestCall([&] {
    answer = [&]() -> uint8_t {
      if (!_host.MainFormExists()) return 3;
      const QString u = user.trimmed();
      const QString p = passwordEncrypted ? password.trimmed() : EncryptWithMachineKey(password.trimmed());
      if (_host.ClientState() != CT_TClientState::Connected) return 5;
      const int32_t status = u.isEmpty() ? 0 : MAF_TestMasterAccount(u, p);
      switch (status) {
        case -3: return 4;
        case -2: return 1;
        case 200: return 0;
        case 404: return 2;
        default:
          GF_WriteLog(
              QStringLiteral("[MAF_CheckAccount]  MAF_TestMasterAccount StatusCode: ") + QString::number(status), true);
          return 3;
      }
    }();
    return true;
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_CheckAccount] - EX: ") + run.error);
  return answer;
}

bool TMasterAccountUtils::MAF_SaveAccount(const QString& user, const QString& password, bool passwordEncrypted) {
  checkMainThread("MAF_SaveAccount");
  const TRestResult run = RunRestCall([&] {
    TDBUser* db = userDB();
    if (!db || !db->Connected()) return false;
    const QString u = user.trimmed();
    const QString p = passwordEncrypted ? password.trimmed() : EncryptWithMachineKey(password.trimmed());
    QStringList rows = db->GetConfigValueSList(QStringLiteral("M_ACCOUNTS"));
    // The row takes the password in its encoded form, while CurrentMA below takes p itself,
    // because MAF_RenewToken passes that value on without decoding it.
    const QString row = u + QLatin1Char('=') + IniEncodeText(p);
    qsizetype found = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Names match regardless of case, so saving "Anna" replaces a row "anna=..." and takes over
      // the new spelling.
      if (SF_GetToken(rows.at(i), QStringLiteral("="), 0).compare(u, Qt::CaseInsensitive) == 0) {
        found = i;
        break;
      }
    }
    if (found < 0)
      rows.append(row);
    else
      rows[found] = row;
    // The complete list is written back, including the rows that did not change.
    std::vector<TDBUser::Configs> configs;
    for (const QString& r : rows) configs.push_back({QStringLiteral("M_ACCOUNTS"), r, 0});
    db->updateMultipleRecord(configs);
    db->SetConfigValue(QStringLiteral("CurrentMA"), u + QLatin1Char('|') + p, 0);
    return true;
  });
  if (run.Raised()) GF_WriteLog(QStringLiteral("[MAF_SaveAccount] - EX: ") + run.error);
  return run.ok;
}
