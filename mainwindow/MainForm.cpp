#include "MainForm.h"
#include "UN_AboutUpdatePanel.h"
#include "UN_ServiceFlow.h"
#include "UN_ServicePipe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HomePage.h"
#include "UN_MainFormVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormEngines.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingPart.h"
#include "UN_ThreadKit.h"
#include "UN_WindowStart.h"
#include "UN_WindowThreads.h"
#include "UN_PasswordPrompts.h"
#include "UN_SmallWindows.h"
#include "UN_StringFunctions.h"
#include "PrintSpool.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_RemotePrinting.h"

namespace {

std::weak_ptr<TPrimaryForm> g_primaryForm;

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Code that touches widgets says so; the test build stops when it runs elsewhere.
void checkMainThread(const char* where) {
  Q_ASSERT_X(UN_IsMainThread(), where, "must run on the main thread");
}

}  // namespace

std::weak_ptr<TPrimaryForm> PrimaryForm() { return g_primaryForm; }

// ---------------------------------------------------------------------------------------
// Object

TPrimaryForm::TPrimaryForm(TMainFormServices Services) : QWidget(nullptr), services_(std::move(Services)) {
  if (!services_.Threads) services_.Threads = MainFormProgramThreadFactory();
  windowThreads_ = std::make_unique<TWindowThreads>(services_.Threads);
}

std::shared_ptr<TPrimaryForm> TPrimaryForm::Create(TMainFormServices Services) {
  checkMainThread("TPrimaryForm::Create");
  std::shared_ptr<TPrimaryForm> form(new TPrimaryForm(std::move(Services)));
  g_primaryForm = form;
  form->BuildWidgets();
  form->RebrandHomePage();
  form->FormCreate();
  return form;
}

TPrimaryForm::~TPrimaryForm() {
  // Nothing the window started outlives it.
  StopSessionEvents();
  windowThreads_->StopShutdownListener();
  if (_objThreadProgBar) _objThreadProgBar->Stop();
  windowThreads_->JoinShort();
  windowThreads_->JoinAll(3000);
  engines_.reset();
  if (shadowForm_) delete shadowForm_.data();
}

void TPrimaryForm::BuildWidgets() {
  setObjectName(QStringLiteral("PrimaryForm"));
  setWindowFlag(Qt::FramelessWindowHint, true);
  resize(800 + 8, 600 + 8);
  setContentsMargins(4, 4, 4, 4);
  QFont f(QStringLiteral("Roboto"));
  f.setPointSize(8);
  setFont(f);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Top area: the orange title bar with the title and the window buttons.
  scGPPanel_WindowsBarOrange_ = new QWidget(this);
  scGPPanel_WindowsBarOrange_->setObjectName(QStringLiteral("scGPPanel_WindowsBarOrange"));
  scGPPanel_WindowsBarOrange_->setStyleSheet(QStringLiteral("background:#F4430C;color:white;"));
  auto* bar = new QHBoxLayout(scGPPanel_WindowsBarOrange_);
  scGPLabelLab_AppTitle_ = new QLabel(scGPPanel_WindowsBarOrange_);
  scGPLabelLab_AppTitle_->setObjectName(QStringLiteral("scGPLabelLab_AppTitle"));
  bar->addWidget(scGPLabelLab_AppTitle_, 1);
  MinButton_ = new QPushButton(QStringLiteral("_"), scGPPanel_WindowsBarOrange_);
  MaxButton_ = new QPushButton(QStringLiteral("□"), scGPPanel_WindowsBarOrange_);
  CloseButton_ = new QPushButton(QStringLiteral("×"), scGPPanel_WindowsBarOrange_);
  CloseButton_->setObjectName(QStringLiteral("CloseButton"));
  for (auto* b : {MinButton_, MaxButton_, CloseButton_}) bar->addWidget(b);
  connect(MinButton_, &QPushButton::clicked, this, [this] { MinButtonClick(); });
  connect(MaxButton_, &QPushButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
  connect(CloseButton_, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
  root->addWidget(scGPPanel_WindowsBarOrange_);

  // Middle area: the pages.
  PGV_Main_ = new QStackedWidget(this);
  PGV_Main_->setObjectName(QStringLiteral("PGV_Main"));
  Page_Home_ = new QWidget(PGV_Main_);
  Page_Home_->setObjectName(QStringLiteral("Page_Home"));
  auto* home = new QVBoxLayout(Page_Home_);
  lblYourID_ = new QLabel(Page_Home_);
  home->addWidget(lblYourID_);
  lblIDRemote_ = new QLabel(Page_Home_);
  lblIDRemote_->setObjectName(QStringLiteral("lblIDRemote"));
  lblIDRemote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont big = lblIDRemote_->font();
  big.setPointSize(18);
  lblIDRemote_->setFont(big);
  // A glyph every installed font family of the system has (DejaVu).
  scGPCharGlyphButton_CopyID_ = new QPushButton(QStringLiteral("\u2750"), Page_Home_);
  scGPCharGlyphButton_CopyID_->setObjectName(QStringLiteral("scGPCharGlyphButton_CopyID"));
  connect(scGPCharGlyphButton_CopyID_, &QPushButton::clicked, this, [this] { CopyIdClick(); });
  auto* idRow = new QHBoxLayout();
  idRow->addWidget(lblIDRemote_, 1);
  idRow->addWidget(scGPCharGlyphButton_CopyID_);
  home->addLayout(idRow);
  lblPasswordTitle_ = new QLabel(Page_Home_);
  home->addWidget(lblPasswordTitle_);
  lblPassword_ = new QLabel(Page_Home_);
  lblPassword_->setObjectName(QStringLiteral("lblPassword"));
  lblPassword_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblPassword_->setFont(big);
  scGPCharGlyphButton_RefreshPswd_ = new QPushButton(QStringLiteral("\u21BB"), Page_Home_);
  scGPCharGlyphButton_RefreshPswd_->setObjectName(QStringLiteral("scGPCharGlyphButton_RefreshPswd"));
  connect(scGPCharGlyphButton_RefreshPswd_, &QPushButton::clicked, this, [this] { RefreshPswdClick(); });
  auto* pwdRow = new QHBoxLayout();
  pwdRow->addWidget(lblPassword_, 1);
  pwdRow->addWidget(scGPCharGlyphButton_RefreshPswd_);
  home->addLayout(pwdRow);
  // The boxes of the computer to connect to, each with its label and its prompt.
  lblIDTargetHost_ = new QLabel(Page_Home_);
  lblIDTargetHost_->setObjectName(QStringLiteral("lblIDTargetHost"));
  home->addWidget(lblIDTargetHost_);
  ed_IDTargetHost_ = new QLineEdit(Page_Home_);
  ed_IDTargetHost_->setObjectName(QStringLiteral("ed_IDTargetHost"));
  lblIDTargetHost_->setBuddy(ed_IDTargetHost_);
  home->addWidget(ed_IDTargetHost_);
  lblPasswordHomeConnect_ = new QLabel(Page_Home_);
  lblPasswordHomeConnect_->setObjectName(QStringLiteral("lblPasswordHomeConnect"));
  home->addWidget(lblPasswordHomeConnect_);
  scGPPasswordEdit_HomeConnect_ = new QLineEdit(Page_Home_);
  scGPPasswordEdit_HomeConnect_->setObjectName(QStringLiteral("scGPPasswordEdit_HomeConnect"));
  scGPPasswordEdit_HomeConnect_->setEchoMode(QLineEdit::Password);
  lblPasswordHomeConnect_->setBuddy(scGPPasswordEdit_HomeConnect_);
  home->addWidget(scGPPasswordEdit_HomeConnect_);
  btnConnect_ = new QPushButton(Page_Home_);
  btnConnect_->setObjectName(QStringLiteral("btnConnect"));
  home->addWidget(btnConnect_);
  connect(btnConnect_, &QPushButton::clicked, this, [this] { BT_connettiClick(); });
  connect(ed_IDTargetHost_, &QLineEdit::returnPressed, this, [this] { BT_connettiClick(); });
  connect(scGPPasswordEdit_HomeConnect_, &QLineEdit::returnPressed, this, [this] { BT_connettiClick(); });
  // One line under the boxes for what a control of the page has to say.
  scGPLabel_WrongIdFormat_ = new QLabel(Page_Home_);
  scGPLabel_WrongIdFormat_->setObjectName(QStringLiteral("scGPLabel_WrongIdFormat"));
  scGPLabel_WrongIdFormat_->setWordWrap(true);
  home->addWidget(scGPLabel_WrongIdFormat_);
  home->addStretch(1);
  PGV_Main_->addWidget(Page_Home_);
  // Pages whose content other parts of the window build.
  auto placeholder = [this](const QString& name, QLabel*& title) {
    auto* page = new QWidget(PGV_Main_);
    page->setObjectName(name);
    auto* l = new QVBoxLayout(page);
    title = new QLabel(page);
    l->addWidget(title);
    l->addStretch(1);
    PGV_Main_->addWidget(page);
    return page;
  };
  Page_Opzioni_ = placeholder(QStringLiteral("Page_Opzioni"), pageTitles_[0]);
  Page_Rubrica_ = placeholder(QStringLiteral("Page_Rubrica"), pageTitles_[1]);
  Page_Cronologia_ = placeholder(QStringLiteral("Page_Cronologia"), pageTitles_[2]);
  Page_ControlActions_ = placeholder(QStringLiteral("Page_ControlActions"), pageTitles_[3]);
  root->addWidget(PGV_Main_, 1);
  // ---- page contents: each area adds its call below its own line ----
  // incoming road:
  BuildIncomingWidgets();

  // outgoing road:
  BuildOutgoingControls();

  // remote printing:
  BuildPrinterSettings();

  // service and update:
  BuildServiceAndUpdateWidgets();

  // accounts:
  BuildAccountWidgets();

  // address book:
  BuildAddressBookPage();

  // settings:
  BuildSettingsPage();

  // pages:
  BuildPagesContent();

  // ---- end of page contents ----

  // Bottom area: status, the busy bar and the elevation button.
  auto* status = new QWidget(this);
  auto* sl = new QHBoxLayout(status);
  scGPCharImage_ConnectionStatus_ = new QLabel(QStringLiteral("\u25CF"), status);
  scGPCharImage_ConnectionStatus_->setObjectName(QStringLiteral("scGPCharImage_ConnectionStatus"));
  sl->addWidget(scGPCharImage_ConnectionStatus_);
  LAB_Status_ = new QLabel(status);
  LAB_Status_->setObjectName(QStringLiteral("LAB_Status"));
  sl->addWidget(LAB_Status_, 1);
  pnlProgressMsg_ = new QLabel(status);
  pnlProgressMsg_->setObjectName(QStringLiteral("pnlProgressMsg"));
  pnlProgressMsg_->hide();
  sl->addWidget(pnlProgressMsg_);
  auto* barLabel = new QLabel(status);
  barLabel->setObjectName(QStringLiteral("pnlThreadBar"));
  barLabel->setFixedSize(130, 10);
  barLabel->setFrameShape(QFrame::Box);
  barLabel->setStyleSheet(QStringLiteral("background:white;"));
  barLabel->hide();
  pnlThreadBar_ = barLabel;
  sl->addWidget(pnlThreadBar_);
  scGPButton_Elevate_ = new QPushButton(status);
  scGPButton_Elevate_->setObjectName(QStringLiteral("scGPButton_Elevate"));
  connect(scGPButton_Elevate_, &QPushButton::clicked, this, [this] { scGPButton_ElevateClick(); });
  sl->addWidget(scGPButton_Elevate_);
  root->addWidget(status);

  // Display changes (XRandR through the window system).
  auto watchScreen = [this](QScreen* s) {
    connect(s, &QScreen::geometryChanged, this, [this] { ScreensChanged(); });
  };
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
  connect(qApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* s) {
    watchScreen(s);
    ScreensChanged();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { ScreensChanged(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
    // The application became active: the dimming shadow stays in front.
    if (st == Qt::ApplicationActive && shadowForm_ && shadowForm_->isVisible()) shadowForm_->raise();
  });
  // In the language loaded so far; the start translates again once it has chosen one.
  TranslateTexts();
}

void TPrimaryForm::TranslateTexts() {
  lblYourID_->setText(LF_TradStr(QStringLiteral("Your ID")));
  lblPasswordTitle_->setText(LF_TradStr(QStringLiteral("Password")));
  scGPCharGlyphButton_CopyID_->setToolTip(LF_TradStr(QStringLiteral("Copy ID to clipboard")));
  scGPCharGlyphButton_RefreshPswd_->setToolTip(LF_TradStr(QStringLiteral("Generate new password")));
  lblIDTargetHost_->setText(LF_TradStr(QStringLiteral("Destination ID")));
  lblPasswordHomeConnect_->setText(LF_TradStr(QStringLiteral("Password")));
  btnConnect_->setText(LF_TradStr(QStringLiteral("CONNECT")));
  pageTitles_[0]->setText(LF_TradStr(QStringLiteral("Settings")));
  pageTitles_[1]->setText(LF_TradStr(QStringLiteral("Address book")));
  pageTitles_[2]->setText(LF_TradStr(QStringLiteral("History")));
  pageTitles_[3]->setText(LF_TradStr(QStringLiteral("Connected controllers")));
  scGPButton_Elevate_->setText(LF_TradStr(QStringLiteral("Run as an administrator")));
  ResetConnectBoxes();
  // Everything else the window holds (its pages, panels, cards and menus) remembers its
  // English texts.
  LF_Retranslate(this);
}

void TPrimaryForm::RebrandHomePage() {
  const THomePageRebranding r = HP_RebrandedHomePage(GV_bIsRebranded.load(), GV_RebrandingReceiveOnly.load(),
                                                     GV_RebrandingKeepRemoteButtons.load(),
                                                     GV_RebrandingInvitations.load());
  optionsBarButtons_ = r.OptionsBarButtons;
  if (!r.Applies) return;
  if (r.HideConnectControls) {
    // Receive only: nothing that connects to another computer, no maximising.
    for (QWidget* w : std::initializer_list<QWidget*>{btnConnect_, scGPPasswordEdit_HomeConnect_, ed_IDTargetHost_,
                                                      MaxButton_})
      if (w) w->hide();
  }
  log(QStringLiteral("[TPrimaryForm.FormCreate] rebranded home page: %1 option buttons").arg(optionsBarButtons_));
}

void TPrimaryForm::OnMain(std::function<void()> Fn, bool Blocking) {
  // A blocking hand-over from a thread while the main thread waits on that thread would
  // dead-lock; callers that need an answer use it, everything else is queued.
  if (Blocking) UN_RunOnMainThreadAndWait(this, QStringLiteral("TPrimaryForm"), std::move(Fn));
  else if (UN_IsMainThread()) Fn();
  else UN_RunOnMainThread(this, QStringLiteral("TPrimaryForm"), std::move(Fn));
}

void TPrimaryForm::Touched() {
  checkMainThread("TPrimaryForm widgets");
  LastWidgetThread.store(QThread::currentThread());
}

// ---------------------------------------------------------------------------------------
// Start

void TPrimaryForm::FormCreate() {
  checkMainThread("TPrimaryForm::FormCreate");
  // 2. State.
  _waitForCloseApp = false;
  _CloseAllTask = false;
  _disconnecting = false;
  _updateStatus = false;
  _clientStatus = CT_TClientState::Disconnected;
  _firstShow = true;
  CreateOutgoingRoad();
  // ---- parts created with the window: each area adds its call below its own line ----
  // incoming road:
  CreateIncomingRoad();

  // outgoing road:
  CreateInvitations();

  // remote printing:
  CreateRemotePrinting();

  // service and update:
  CreateServiceAndUpdate();

  // accounts:

  // address book:
  CreateAddressBook();

  // settings:
  SettingsFormCreate();

  // ---- end of parts created with the window ----
  log(QStringLiteral("[TPrimaryForm.FormCreate] ClearOldLog"));
  // 3. Old logs.
  MF_ClearOldLog();
  // 4. Language.
  log(QStringLiteral("[TPrimaryForm.FormCreate] LF_ImpostaLingua"));
  LF_ImpostaLingua(this);
  TranslateTexts();
  // 5. Shutdown listener.
  windowThreads_->StartShutdownListener(
      QStringLiteral("Global\\CorvaneRemote_Shutdown_") + QString::number(GV_OwnPid.load()), this);
  StartSessionEvents();
  // The window's components: the WebRTC client (it loads the engine library), the session
  // engine that shares it (7) and the file-transfer engine (8).
  log(QStringLiteral("[TPrimaryForm.FormCreate] RTCDesktopControl"));
  try {
    engines_ = TMainFormEngines::Create(services_.CreateWebRtcClient);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.FormCreate] engines EX: ") + QString::fromUtf8(e.what()), true);
  }
  // 6. Other instances.
  if (GV_MultiUser.load()) {
    log(QStringLiteral("[TPrimaryForm.FormCreate] multi-user: session ") + QString::number(GV_SessionId.load()));
    if (engines_) engines_->SetClientSessionNumber(GV_SessionId.load());
  } else if (GV_IsElevatedAsSystem.load()) {
    if (MF_CloseOtherInstancesBeforeStart(services_)) ExitProcess(0);
  } else {
    if (MF_CloseAppForOtherInstancesAndUserIsNotAdmin(services_)) ExitProcess(0);
  }
  if (exited_) return;
  // 10. Card size of the history.
  GV_HistoryThumbWidth = 160;
  GV_HistoryThumbHeight = 90;
  // 11. Identity.
  MF_ReadIdentity();
  // 12. Screen.
  monitors_ = MF_ReadScreen(services_);
  // 14. The password incoming controllers must give.
  if (engines_) engines_->SetIdentity(GV_IDRemote.get(), GV_HostPassword.get());
  // 18. Description and organisation of the command line.
  if (GV_UserDB) {
    const QString des = GV_sCmdComputerDescr.get();
    const QString org = GV_sCmdOrganization.get();
    if (!des.isEmpty()) GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), des, 0);
    if (!org.isEmpty()) GV_UserDB->SetConfigValue(QStringLiteral("CompanyNameOrganization"), org, 0);
  }
  // 19. The signalling connection, or the engine-library problem state.
  if (services_.AttachSignallingWindow) {
    QPointer<TPrimaryForm> self(this);
    TMainFormServices::TSignallingWindowHandlers w;
    w.StateChanged = [self](CT_TClientState s) {
      if (self) self->updateAppState(s);
    };
    w.IdentityChanged = [self] {
      if (self) self->UpdateIDAndPassword();
    };
    w.SessionConnected = [self] { return self && self->engines_ && self->engines_->SessionConnected(); };
    w.SessionPeers = [self] { return self ? self->PeerCountNow() : 0; };
    w.ConnectSession = [self](const QString& id) {
      if (!self || !self->engines_) return;
      self->engines_->SetIdentity(id, GV_TemporaryPassword.get());
      if (self->engines_->SessionConnected()) return;
      log(QStringLiteral("[TPrimaryForm.ClientMessage]: RTCDesktopControl Connect"));
      self->engines_->ConnectSession();
    };
    w.DisconnectSession = [self] {
      if (self && self->engines_) self->engines_->DisconnectSession();
    };
    w.EngineUsable = [self] { return self && self->EngineUsable(); };
    w.PeerMessage = [self](const QString& text) {
      if (self) self->DoOnPeerMessage(text);
    };
    w.AddressBooksChanged = [self] {
      if (self) self->populateScrollBoxAddressBookRelation();
    };
    services_.AttachSignallingWindow(std::move(w));
  }
  // The signalling component checks the engine library itself: a library that fails to load
  // now is loaded again on the reconnect schedule, so its state is not final.
  if (services_.AttachSignallingWindow || EngineUsable()) {
    log(QStringLiteral("[TPrimaryForm.FormCreate] StartSocketConnection"));
    if (services_.StartSocketConnection) services_.StartSocketConnection();
  } else {
    log(QStringLiteral("[TPrimaryForm.FormCreate] engine library not loaded: DLLProblem"), true);
    updateAppState(CT_TClientState::DLLProblem);
  }
  // 20. Worker threads.
  CreateAndStartAllThreads();
  log(QStringLiteral("[TPrimaryForm.FormCreate] END"));
}

void TPrimaryForm::CreateAndStartAllThreads() {
  if (GV_MultiUser.load()) StartThread(TMainFormThreadKind::ControlTypeSession);
  StartThread(TMainFormThreadKind::UdateLabelConnectionState);
  StartThread(TMainFormThreadKind::ControlIfModulesIsActive);
  StartThread(TMainFormThreadKind::ControlsAreConnected);
  StartThread(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite);
  StartThread(TMainFormThreadKind::ClearOldSqlLiteDbData);
  if (!GV_bIsRebranded.load() || GV_RebrandingInvitations.load())
    StartThread(TMainFormThreadKind::ShowUpdateBellButtonBadge);
  StartThread(TMainFormThreadKind::GetPromoNotifications);
  StartThread(TMainFormThreadKind::ShowPromoNotifications);
  StartThread(TMainFormThreadKind::SetRegistryKeyForHookExecution);
}

void TPrimaryForm::StartThread(TMainFormThreadKind Kind) { windowThreads_->Start(Kind, weak_from_this()); }

bool TPrimaryForm::HoldsThread(TMainFormThreadKind Kind) const { return windowThreads_->Holds(Kind); }

void TPrimaryForm::FormShow() {
  checkMainThread("TPrimaryForm::FormShow");
  if (_firstShow) {
    if (GV_DebugMode.load() && engines_) engines_->SetClientLogFile(GV_ProgramLogPath + QStringLiteral("KOLT_Client"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    scGPButton_Elevate_->setVisible(!GV_bIsUserAdmin.load());
    log(QStringLiteral("[TPrimaryForm.FormShow] first show"));
    _firstShow = false;
    PGV_Main_->setCurrentWidget(Page_Home_);
    const CT_ProgramVersionInfo& v = GV_ProgramVersion;
    scGPLabelLab_AppTitle_->setText(GF_GetProgramName() +
                                    QStringLiteral(" %1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Release));
    UpdateIDAndPassword();
    // Brought to the front once the pipe bridge is there, or after 10 s. The window joins
    // the thread before it goes, so the thread may call it directly.
    windowThreads_->StartShort(QStringLiteral("TPrimaryForm.FormShow"), [this] {
      for (int waited = 0; waited < 10000 && !windowThreads_->ShortStopping(); waited += 50) {
        if (GV_PipeBridgeStarted.load() != 0) break;
        windowThreads_->ShortWait(std::chrono::milliseconds(50));
      }
      if (!windowThreads_->ShortStopping()) BringAppToFront(true);
    });
  }
  log(QStringLiteral("[TPrimaryForm.FormShow] ThUpdateInfo"));
  SetUpdateLabelStatus(true);
  log(QStringLiteral("[TPrimaryForm.FormShow] END "));
}

void TPrimaryForm::UpdateIDAndPassword() {
  Touched();
  const QString id = GV_IDRemote.get();
  lblIDRemote_->setText(id.isEmpty() ? QString() : SF_FormatID(id));
  // Only a generated password is shown and renewed; the user's own is never shown.
  const bool automatic = GV_PasswordMode.get() == QLatin1String("A");
  lblPassword_->setText(automatic ? GV_TemporaryPassword.get() : QStringLiteral("*******"));
  scGPCharGlyphButton_RefreshPswd_->setVisible(automatic);
  // What the ID field shows, as read back from it (the password never).
  log(QStringLiteral("[TPrimaryForm.UpdateIDAndPassword] ID shown: ") + lblIDRemote_->text(), true);
}

bool TPrimaryForm::EngineUsable() {
  checkMainThread("TPrimaryForm::EngineUsable");
  if (!engines_ || !services_.CreateWebRtcClient)
    return services_.EngineLibraryLoaded && services_.EngineLibraryLoaded();
  QString why;
  if (engines_->EngineUsable(why)) {
    if (!engineProblem_.isEmpty())
      log(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library is loaded now"), true);
    engineProblem_.clear();
    return true;
  }
  why = why.simplified();
  if (why != engineProblem_)
    log(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library cannot be loaded: ") + why, true);
  engineProblem_ = why;
  if (_clientStatus.load() == CT_TClientState::DLLProblem) ShowStateLine(CT_TClientState::DLLProblem);
  return false;
}

void TPrimaryForm::DeactivateRtcClient() {
  OnMain([this] {
    if (engines_) engines_->DeactivateClient();
  }, false);
}

// ---- Home page controls ----

void TPrimaryForm::HomeNotice(const QString& Text, bool Error) {
  Touched();
  scGPLabel_WrongIdFormat_->setStyleSheet(Error ? QStringLiteral("color: #F4430C;") : QString());
  scGPLabel_WrongIdFormat_->setText(Text);
}

void TPrimaryForm::ResetConnectBoxes() {
  Touched();
  ed_IDTargetHost_->setPlaceholderText(LF_TradStr(QStringLiteral("Destination ID")));
  scGPPasswordEdit_HomeConnect_->setPlaceholderText(LF_TradStr(QStringLiteral("Password")));
  ed_IDTargetHost_->setStyleSheet(QString());
  scGPPasswordEdit_HomeConnect_->setStyleSheet(QString());
  HomeNotice(QString(), false);
}

void TPrimaryForm::RefreshPswdClick() {
  Touched();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  scGPCharGlyphButton_RefreshPswd_->setEnabled(false);
  // Only while connected to the server; the page shows the new password with its answer.
  const bool sent = services_.RenewPassword && services_.RenewPassword();
  scGPCharGlyphButton_RefreshPswd_->setEnabled(true);
  QApplication::restoreOverrideCursor();
  UpdateIDAndPassword();
  if (!sent) {
    // A new password counts only when the server has it: without the connection the
    // renewal does not take place.
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_RefreshPswdClick] no new password: not sent to the server"),
        true);
    HomeNotice(LF_TradStr(QStringLiteral("A new password needs the connection to the server")), true);
    return;
  }
  HomeNotice(QString(), false);
}

void TPrimaryForm::CopyIdClick() {
  try {
    Touched();
    const QString id = SF_RemoveSpaces(GV_IDRemote.get());
    if (id.isEmpty()) {
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] no ID yet"), true);
      HomeNotice(LF_TradStr(QStringLiteral("There is no ID yet: the server gives it at the first connection")), true);
      return;
    }
    GF_WriteTXTToClipoard(id);
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] ID copied"));
    HomeNotice(LF_TradStr(QStringLiteral("ID copied into clipboard")), false);
    if (services_.TrayBalloon)
      services_.TrayBalloon(GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(),
                            LF_TradStr(QStringLiteral("ID copied into clipboard")));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] error ") + QString::fromUtf8(e.what()), true);
  }
}

void TPrimaryForm::scGPButton_ElevateClick() {
  // Linux has no elevation prompt: an administrator's program runs as root from the start.
  log(QStringLiteral("[TPrimaryForm.scGPButton_ElevateClick] no elevation prompt on this system"), true);
  HomeNotice(LF_TradStr(QStringLiteral("This system has no elevation prompt: start the program as root to run it as "
                                       "an administrator")),
             true);
}
