#pragma once
// Fixtures of the settings-page tests: a machine root with its databases, the page inside a
// main-page viewer, and an environment that records what the page asks of the program.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

#include "MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_AccountPanel.h"
#include "UN_DBUser.h"
#include "UN_SettingsPage.h"

namespace corvane::test {

struct RecordingEnv {
  Trace trace;
  bool installed = false;
  bool running = false;
  bool acceptsMode = true;
  bool remoteSession = false;
  CT_TClientState state = CT_TClientState::Connected;

  TSettingsEnv make() {
    TSettingsEnv e;
    e.ServiceInstalled = [this] { return installed; };
    e.ServiceRunning = [this] { return running; };
    e.SendChangeModeToService = [this](bool on) {
      trace.add(QStringLiteral("service:mode:%1").arg(on));
      return acceptsMode;
    };
    e.InstallaAvviaServizio = [this](bool ask, const QString& reason) {
      trace.add(QStringLiteral("service:install:%1:%2").arg(ask).arg(reason));
    };
    e.StoppaDisinstallaServizio = [this](bool ask) { trace.add(QStringLiteral("service:remove:%1").arg(ask)); };
    e.RemoteSession = [this] { return remoteSession; };
    e.DisconnectFromGateway = [this](CT_TReasonsToDisconnect r) {
      trace.add(QStringLiteral("gateway:leave:%1").arg(int(r)));
      state = CT_TClientState::Disconnected;
      return true;
    };
    e.ClosePipe = [this] { trace.add(QStringLiteral("bridge:close")); };
    e.ExitProcess = [this](int code) { trace.add(QStringLiteral("exit:%1").arg(code)); };
    e.CheckForUpdate = [this] { trace.add(QStringLiteral("update:check")); };
    e.ClientState = [this] { return state; };
    e.Disconnected = [this] { return state != CT_TClientState::Connected; };
    e.RestartSocketConnection = [this] { trace.add(QStringLiteral("socket:restart")); };
    e.UpdateLogin = [this] { trace.add(QStringLiteral("updatelogin1")); };
    e.BridgeProxy = [](QString&, int&) { return false; };
    e.SystemProxy = [](QString&, int&) { return false; };
    e.LanguageToSiblings = [this](const QString& n) { trace.add(QStringLiteral("siblings:lang:") + n); };
    e.FadeMessage = [this](const QString& t) { trace.add(QStringLiteral("fade:") + t); };
    e.RegisteredOrganization = [] { return QString(); };
    return e;
  }
};

// What the account panel asks of the program, answered as by a program without a server: a
// check fails unreachable, saving stores nothing.
class QuietAccountHooks final : public TAccountPanelHooks, public IAccountFunctions {
 public:
  uint8_t MAF_CheckAccount(const QString&, const QString&, bool) override { return 5; }
  bool MAF_SaveAccount(const QString&, const QString&, bool) override { return false; }
  IAccountFunctions& Accounts() override { return *this; }
  TDBUser* UserDB() override { return GV_UserDB.get(); }
  void ShowThreadBar() override {}
  void HideThreadBar() override {}
  void UpdateLogin(bool) override {}
  void SaveAll() override {}
  void LoadRecordingSettings() override {}
  void LoadCustomProgramSettings() override {}
  void SetAllSettingsFields(const QString&) override {}
  void ShowPageAfterLogin() override {}
  bool AccountPageShown() override { return false; }
  void ShowTwoFactorDialog() override {}
  void ShowAccountManager() override {}
  void OpenLink(const QString&) override {}
  QString AdminAreaLanguage() override { return QString(); }
};

// A root with its databases and the settings page inside a main-page viewer with a home page;
// the account panel is built into the settings' parent first, as the window builds it.
class SettingsFixture {
 public:
  SettingsFixture() {
    // The user database in a folder of its own (a root user without a session shares the
    // machine's file), so each key is seen in the database it belongs to.
    if (GV_UserDB && GV_SystemDB && GV_UserDB->FileName() == GV_SystemDB->FileName()) {
      GV_UserDB = std::make_unique<TDBUser>(root.path() + QStringLiteral("/home/CorvaneRemote/"));
      EXPECT_TRUE(GV_UserDB->ConnectDB().isEmpty());
      DB_UpgradeUserDatabase(*GV_UserDB);
    }
    EXPECT_NE(GV_UserDB->FileName(), GV_SystemDB->FileName());
    home = new QWidget(&main);
    options = new QWidget(&main);
    new QVBoxLayout(options);
    main.addWidget(home);
    main.addWidget(options);
    new QVBoxLayout(home);
    accounts = new TAccountPanel(home, options, std::make_unique<QuietAccountHooks>());
    page = new TSettingsPage(options, &main, home, env.make());
  }
  TSettingsPage& p() { return *page; }
  QCheckBox* sw(const char* name) { return page->Control<QCheckBox>(name); }
  QLineEdit* edit(const char* name) { return page->Control<QLineEdit>(name); }
  QComboBox* combo(const char* name) { return page->Control<QComboBox>(name); }
  // Loads and fills as the window does at its start.
  void fill() {
    page->LoadCustomProgramSettings();
    page->SetAllSettingsFields(QStringLiteral("test"));
  }
  // Types text into a field key by key (press and release), as a person does.
  static void type(QLineEdit* e, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
      QApplication::sendEvent(e, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
      QApplication::sendEvent(e, &release);
    }
  }

  ProgramRoot root;
  ScriptedMessageBoxes boxes;
  RecordingEnv env;
  QStackedWidget main;
  QWidget* home = nullptr;
  QWidget* options = nullptr;
  TAccountPanel* accounts = nullptr;
  TSettingsPage* page = nullptr;
};

}  // namespace corvane::test
