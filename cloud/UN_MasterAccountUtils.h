#pragma once
// The operator account functions (MAF_): test, save, renew and store accounts and their
// tokens. They run on the main thread: they ask for one-time codes through IOtpCodePrompt and
// wait for request threads on a local event loop. The main window owns one object and hands
// it what it needs of the window through IMasterAccountHost.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_RestThread.h"

class TDBUser;

// What the account functions need of the main window.
class IMasterAccountHost {
 public:
  virtual ~IMasterAccountHost() = default;
  // The main window exists.
  virtual bool MainFormExists() const = 0;
  // State of the connection to the signalling server.
  virtual CT_TClientState ClientState() const = 0;
  // The account signed in without saving: user name, "|", encrypted password.
  virtual QString TempCurrentMA() const = 0;
};

// Kind of the one-time-code prompt.
enum class TAutenticationType { atOperatorAccount, atRemoteComputer };

// The one-time-code prompt (the verification-code dialog).
class IOtpCodePrompt {
 public:
  virtual ~IOtpCodePrompt() = default;
  // Shows the prompt modally with the instruction; true when closed with OK, the typed
  // code (possibly empty) in Code.
  virtual bool AskOtpCode(TAutenticationType Kind, const QString& Instruction, QString& Code) = 0;
};

class TMasterAccountUtils {
 public:
  // The databases are the user's (saved accounts) and the system's (tokens); null pointers
  // mean GV_UserDB and GV_SystemDB at call time. The clock dates tokens and checks their age.
  TMasterAccountUtils(IMasterAccountHost& Host, IOtpCodePrompt& Prompt, TRestClock Clock = nullptr,
                      TDBUser* UserDB = nullptr, TDBUser* SystemDB = nullptr);

  int32_t MAF_TestMasterAccount(const QString& user, const QString& password);
  bool MAF_InvokeApiTokenOtpOperatorLogin(const QString& code);
  void MAF_manageTokenForAddressBook(QString token, int32_t lifetime, const CT_TOperatorInfo& operatorInfo,
                                     bool updateGlobals);
  bool MAF_Manage2FAForAddressBook(const QString& cookieName, const QString& cookieValue);
  bool MAF_CheckTokenRenewal();
  bool MAF_RenewToken();
  uint8_t MAF_CheckAccount(const QString& user, const QString& password, bool passwordEncrypted);
  bool MAF_SaveAccount(const QString& user, const QString& password, bool passwordEncrypted);

  // The cookie of a login that answered "Require2FA", sent back with the code.
  QString LoginCookieName;
  QString LoginCookieValue;
  // Clears the kept cookie (also done when the program ends).
  void ClearLoginCookie();

  // How long a request thread may take before it is abandoned (ms); -1: its own default.
  int RequestWaitMs = -1;

 private:
  TDBUser* userDB() const;
  TDBUser* systemDB() const;
  QDateTime now() const;
  bool askCode(QString& code, bool& ok);

  IMasterAccountHost& _host;
  IOtpCodePrompt& _prompt;
  const TRestClock _clock;
  TDBUser* const _userDB;
  TDBUser* const _systemDB;
};
