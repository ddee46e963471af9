#pragma once
// The settings area of the main window: sub-pages with a left menu, the controls of the
// settings table, the change flags, the password pairs and their key rules, access with the
// configuration password, the page-change question, the switches that act at once, the
// language and speed combos, filling from the store and saving into it.
//
// Panels of other parts of the window are added to a sub-page with AddSection. Everything
// runs on the main thread. What the page asks of the rest of the program goes through
// TSettingsEnv; unset members do nothing (or answer false).

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "UN_CustomTypes.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// One pointer event at the pointer's place, so the desktop session does not go to sleep.
void SimulateUserActivity();

// Set while the page is being filled; change handlers with side effects do nothing meanwhile.
extern std::atomic<bool> GV_SettingsLoading;

struct TSettingsEnv {
  // The program's service (install, start, stop, remove, mode change through its pipe).
  std::function<bool()> ServiceInstalled;
  std::function<bool()> ServiceRunning;
  std::function<bool(bool On)> SendChangeModeToService;
  std::function<void(bool Ask, const QString& Reason)> InstallaAvviaServizio;
  std::function<void(bool Ask)> StoppaDisinstallaServizio;
  // The process runs in a remote desktop session.
  std::function<bool()> RemoteSession;
  // Leaving the server, the pipe bridge, the end of the process, the update check.
  std::function<bool(CT_TReasonsToDisconnect Reason)> DisconnectFromGateway;
  std::function<void()> ClosePipe;
  std::function<void(int Code)> ExitProcess;
  std::function<void()> CheckForUpdate;
  // The signalling connection.
  std::function<CT_TClientState()> ClientState;
  std::function<bool()> Disconnected;
  std::function<void()> RestartSocketConnection;
  std::function<void()> UpdateLogin;
  // Proxy sources: the pipe bridge (the user's session) and this process's settings.
  std::function<bool(QString& Host, int& Port)> BridgeProxy;
  std::function<bool(QString& Host, int& Port)> SystemProxy;
  // The session engine, the file-transfer engine and the siblings.
  std::function<void(const QString& Password)> SetSessionPassword;
  std::function<void(bool On)> SetEnginesDebug;
  std::function<void(bool On)> SetAllowChangeResolution;
  std::function<void(bool On)> DebugToSiblings;
  std::function<void(bool Share)> ShareClipboardToFileViewer;
  std::function<void(const QString& Name)> LanguageToSiblings;
  // The window: its texts after a language change, the state label, busy bar, fade message.
  std::function<void()> TranslateWindow;
  std::function<void()> RedrawStateLabel;
  std::function<void(bool Busy)> Busy;
  std::function<void(const QString& Text)> FadeMessage;
  std::function<void(bool Waiting)> WaitForCloseApp;
  // The folder picker (empty: cancelled) and the organisation registered with the system.
  std::function<QString()> ChooseFolder;
  std::function<QString()> RegisteredOrganization;

  // The program's own members, where the program has them.
  static TSettingsEnv Program();
};

// The sub-pages of the settings area.
enum class TSettingsSubPage { General, Security, Connection, FileFolder, About, Printers, Account };

// The proxy the signalling websocket uses (set by the fill and the save).
struct TWebSocketProxy {
  bool Enabled = false;
  QString Host;
  int Port = 0;
  QString User;
  QString Password;
};
TWebSocketProxy SE_WebSocketProxy();
void SE_SetWebSocketProxy(const TWebSocketProxy& P);

class TSettingsPage : public QWidget {
  Q_OBJECT

 public:
  // Builds the settings area inside PageOpzioni (a page of PGV_Main); PageHome is the page the
  // lock and cancel lead to.
  TSettingsPage(QWidget* PageOpzioni, QStackedWidget* PGV_Main, QWidget* PageHome, TSettingsEnv Env);
  ~TSettingsPage() override;

  // Adds a panel of another part of the window to a sub-page (one call); the sub-page itself.
  void AddSection(TSettingsSubPage Page, QWidget* Panel);
  QWidget* SubPage(TSettingsSubPage Page) const;
  void ShowSubPage(TSettingsSubPage Page);
  TSettingsEnv& Env() { return env_; }

  // What the window's start does here once the language is chosen: the language menu, the
  // texts, the program-wide copies and the filling (queued).
  void FormCreate();
  // Filling and program-wide copies.
  void SetAllSettingsFields(const QString& prov);
  void LoadCustomProgramSettings();
  void LoadRecordingSettings();
  // Saving: the "Save all" button and the writer. SalvaOpzioni gives false (and says why)
  // when nothing was stored.
  void scGPCharGlyphButton_SaveAllSettingsClick();
  bool SalvaOpzioni(QString* Why = nullptr);

  // Access and page changes.
  void scGPCharGlyphButton_OptionsClick();
  void scGPCharGlyphButton_LockOptionsClick();
  void checkPendingSettings(QWidget* Page);
  void ChangePageWithSettingsCheck(QWidget* Page);
  void MarkSettingsModified() { _modified = true; }
  void MarkSendModify() { _SouldSendModify = true; }
  void MarkChangeServer() { _ShouldChangeServer = true; }
  bool Modified() const { return _modified; }
  bool SendModify() const { return _SouldSendModify; }
  bool ChangeServer() const { return _ShouldChangeServer; }

  // Switches that act at once.
  void scGPToggleSwitch_MultiUserChangeState();
  void scGPToggleSwitch_StartServiceChangeState(QAbstractButton* StartService);
  void scGPToggleSwitch_BetaChannelChangeState();

  // Language and speed.
  void CreateLangMenu();
  void CreateSpeedMenu();
  void scGPComboBox_LanguageChange();
  void TranslateTexts();

  // The recording folder ("Path").
  void scGPButton_SelPathClick();

  // Controls by object name (tests and other parts of the window).
  template <class T>
  T* Control(const char* Name) const {
    return findChild<T*>(QString::fromLatin1(Name));
  }
  // The control value of a table row's control ("1"/"0", text, item index or caption).
  QString ControlValue(const QString& Name) const;
  void SetControlValue(const QString& Name, const QString& Value);

 signals:
  // A language change was applied (the window's texts are translated again).
  void languageChanged();

 private:
  struct Pair {
    QLineEdit* first = nullptr;
    QLineEdit* check = nullptr;
    QToolButton* eye1 = nullptr;
    QToolButton* eye2 = nullptr;
    QLabel* mismatch = nullptr;
    QAbstractButton* sw = nullptr;
    int firstFlags = 0;  // bits: 1 modified, 2 send, 4 server
    int checkFlags = 0;
  };

  void Build();
  void AdoptAccountSection(QWidget* Parent);
  QWidget* NewSubPage(TSettingsSubPage Page, const QString& Name, const QString& Button);
  QCheckBox* AddSwitch(QWidget* Page, const char* Name, const char* Caption, int Flags);
  QLineEdit* AddEdit(QWidget* Page, const char* Name, const char* Caption, int Flags);
  Pair* AddPair(QWidget* Panel, const char* First, const char* Check, const char* Label,
                const char* Switch, int FirstFlags, int CheckFlags);
  void ApplyFlags(int Flags);
  void ResetPair(Pair& P, const QString& Text);
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void PanelBySwitch(const char* Panel, const char* Switch);
  bool PairsAgree(QString* Why) const;
  void AskedPageChange(int Index);
  void ShowHome(QWidget* Page);
  void ResetUpdateArea();

  TSettingsEnv env_;
  QPointer<QStackedWidget> PGV_Main_;
  QPointer<QWidget> PageOpzioni_;
  QPointer<QWidget> PageHome_;
  QStackedWidget* body_ = nullptr;
  std::map<TSettingsSubPage, QWidget*> subPages_;
  std::map<TSettingsSubPage, QPushButton*> menuButtons_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::map<QString, QString> captions_;  // object name -> English caption
  QWidget* saveContainer_ = nullptr;
  QPushButton* saveAll_ = nullptr;
  QPushButton* lockButton_ = nullptr;
  int prevMainIndex_ = -1;
  bool inPageChange_ = false;
  // The start turned the debug mode on by its command line (it stays on for the run).
  bool debugFromStart_ = false;

 public:
  // The change flags and the page-change check.
  bool _modified = false;
  bool _SouldSendModify = false;
  bool _ShouldChangeServer = false;
  bool _donotcheckagain = false;
  bool _bNoControlChecked = false;
};
