#include "MainForm.h"
#include "Accounts.h"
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
#include <QShowEvent>
#include <QHideEvent>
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
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HomePagePart.h"
#include "UN_HostServices.h"
#include "UN_MainFormVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_MainFormEngines.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingPart.h"
#include "UN_AccountsPart.h"
#include "UN_AccountPanel.h"
#include "UN_AddressBookPart.h"
#include "UN_IncomingRoadPart.h"
#include "UN_InvitationsPart.h"
#include "UN_PagesParts.h"
#include "UN_SignallingService.h"
#include "UN_WakeOnLanPart.h"
#include "UN_PrintingPart.h"
#include "UN_ServicePart.h"
#include "UN_SettingsPage.h"
#include "UN_StatusBarPart.h"
#include "UN_UpdatePart.h"
#include "UN_WindowClosePart.h"
#include "UN_WindowEventsPart.h"
#include "UN_WindowHosts.h"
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
  if (!services_.Threads) services_.Threads = MainFormProgramThreadFactory(services_.Signalling);
  windowThreads_ = std::make_unique<TWindowThreads>(services_.Threads);
  home_ = std::make_unique<THomePagePart>(TWindowHosts::Home(*this));
  status_ = std::make_unique<TStatusBarPart>(TWindowHosts::Status(*this));
  close_ = std::make_unique<TWindowClosePart>(TWindowHosts::Close(*this));
  events_ = std::make_unique<TWindowEventsPart>(TWindowHosts::Events(*this));
}

std::shared_ptr<TPrimaryForm> TPrimaryForm::Create(TMainFormServices Services) {
  checkMainThread("TPrimaryForm::Create");
  std::shared_ptr<TPrimaryForm> form(new TPrimaryForm(std::move(Services)));
  g_primaryForm = form;
  form->BuildWidgets();
  // A balloon that neither a tray nor the desktop's notifications show is read on the home page.
  GF_SetBalloonInWindow([weak = std::weak_ptr<TPrimaryForm>(form)](const QString&, const QString& Text) {
    if (const auto f = weak.lock()) f->home_->HomeNotice(Text, false);
  });
  form->FormCreate();
  return form;
}

TPrimaryForm::~TPrimaryForm() {
  GF_SetBalloonInWindow(nullptr);
  // The signalling service goes on without the window; nothing the window started outlives it.
  if (services_.Signalling) services_.Signalling->Detach();
  events_->StopSessionEvents();
  windowThreads_->StopShutdownListener();
  status_->StopThreadBar();
  windowThreads_->JoinShort();
  windowThreads_->JoinAll(3000);
  // A word to a controller still on its way holds the session engine until it has gone.
  if (incomingRoad_) incomingRoad_->EndWords();
  engines_.reset();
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
  auto* titleBar = new QWidget(this);
  titleBar->setObjectName(QStringLiteral("scGPPanel_WindowsBarOrange"));
  titleBar->setStyleSheet(QStringLiteral("background:#F4430C;color:white;"));
  auto* bar = new QHBoxLayout(titleBar);
  scGPLabelLab_AppTitle_ = new QLabel(titleBar);
  scGPLabelLab_AppTitle_->setObjectName(QStringLiteral("scGPLabelLab_AppTitle"));
  bar->addWidget(scGPLabelLab_AppTitle_, 1);
  auto* minButton = new QPushButton(QStringLiteral("_"), titleBar);
  auto* maxButton = new QPushButton(QStringLiteral("□"), titleBar);
  auto* closeButton = new QPushButton(QStringLiteral("×"), titleBar);
  closeButton->setObjectName(QStringLiteral("CloseButton"));
  for (auto* b : {minButton, maxButton, closeButton}) bar->addWidget(b);
  connect(minButton, &QPushButton::clicked, this, [this] { MinButtonClick(); });
  connect(maxButton, &QPushButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
  root->addWidget(titleBar);

  // Middle area: the pages.
  PGV_Main_ = new QStackedWidget(this);
  PGV_Main_->setObjectName(QStringLiteral("PGV_Main"));
  Page_Home_ = new QWidget(PGV_Main_);
  Page_Home_->setObjectName(QStringLiteral("Page_Home"));
  home_->BuildWidgets(Page_Home_);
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
  QWidget* controlActions = placeholder(QStringLiteral("Page_ControlActions"), pageTitles_[3]);
  root->addWidget(PGV_Main_, 1);
  // ---- page contents: each area adds its call below its own line ----
  // incoming road:
  TWindowHosts::CreateIncomingRoad(*this);
  incomingRoad_->BuildWidgets();

  // outgoing road: the bell and invite buttons, the ID box's Ctrl+I and history button.
  invitationsPart_ = std::make_shared<TInvitationsPart>(TWindowHosts::Invitations(*this));
  invitationsPart_->BuildControls();

  // remote printing:
  printingPart_ = std::make_shared<TPrintingPart>(TWindowHosts::Printing(*this));
  printingPart_->BuildSettings();

  // service and update:
  updatePart_ = std::make_shared<TUpdatePart>(TWindowHosts::Update(*this));
  updatePart_->BuildWidgets(Page_Opzioni_, this);

  // accounts:
  accountsPart_ = std::make_shared<TAccountsPart>(TWindowHosts::Accounts(*this), services_);
  accountsPart_->BuildWidgets();

  // address book:
  addressBook_ = std::make_shared<TAddressBookPart>(
      TWindowHosts::AddressBook(*this),
      TAddressBookPlace{this, PGV_Main_, Page_Rubrica_, Page_Home_, home_->EdIDTargetHost()});
  addressBook_->BuildWidgets();
  if (services_.Signalling) {
    std::weak_ptr<TSignallingService> signalling = services_.Signalling;
    addressBook_->AddressBookRelations = [signalling] {
      const auto s = signalling.lock();
      return s ? s->InAddressBooks() : QList<CT_inAddresBookEl>{};
    };
  }

  // settings:
  settingsPage_ = new TSettingsPage(Page_Opzioni_, PGV_Main_, Page_Home_, TWindowHosts::Settings(*this));

  // pages:
  {
    TPagesWidgets w;
    w.Window = this;
    w.Main = PGV_Main_;
    w.Home = Page_Home_;
    w.AddressBook = Page_Rubrica_;
    w.History = Page_Cronologia_;
    w.Settings = Page_Opzioni_;
    w.ControlActions = controlActions;
    w.HomeNotice = home_->HomeNoticeLabel();
    w.LoginBox = AccountPanel() ? AccountPanel()->LoginBox : nullptr;
    w.SettingsPage = settingsPage_;
    w.AboutUpdate = AboutUpdatePanel();
    pages_ = std::make_shared<TPagesParts>(TWindowHosts::Pages(*this), w);
  }

  // ---- end of page contents ----

  // Bottom area: status, the busy bar and the elevation button.
  status_->BuildWidgets(this, root);

  // Display changes (XRandR through the window system).
  auto watchScreen = [this](QScreen* s) {
    connect(s, &QScreen::geometryChanged, this, [this] { events_->ScreensChanged(); });
  };
  for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
  connect(qApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* s) {
    watchScreen(s);
    events_->ScreensChanged();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { events_->ScreensChanged(); });
  // In the language loaded so far; the start translates again once it has chosen one.
  TranslateTexts();
  // A rebranded build trims the home page (at creation, with rebranding data only).
  home_->Rebrand(maxButton);
}

void TPrimaryForm::TranslateTexts() {
  home_->TranslateTexts();
  pageTitles_[0]->setText(LF_TradStr(QStringLiteral("Settings")));
  pageTitles_[1]->setText(LF_TradStr(QStringLiteral("Address book")));
  pageTitles_[2]->setText(LF_TradStr(QStringLiteral("History")));
  pageTitles_[3]->setText(LF_TradStr(QStringLiteral("Connected controllers")));
  status_->TranslateTexts();
  home_->ResetConnectBoxes();
  // Everything else the window holds (its pages, panels, cards and menus) remembers its
  // English texts.
  LF_Retranslate(this);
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
  close_->Reset();
  status_->ResetState();
  _firstShow = true;
  outgoingPart_ = std::make_unique<TOutgoingRoadPart>(TWindowHosts::Outgoing(*this), services_.Signalling);
  // ---- parts created with the window: each area adds its call below its own line ----
  // incoming road:
  incomingRoad_->Create();

  // outgoing road:
  invitationsPart_->Create();

  // remote printing:
  printingPart_->Create();

  // service and update:
  servicePart_ = std::make_shared<TServicePart>(TWindowHosts::Service(*this), services_);
  servicePart_->Create();

  // accounts:

  // address book:
  addressBook_->CreateData();

  // settings:
  settingsPage_->FormCreate();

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
  events_->StartSessionEvents();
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
    if (MF_CloseOtherInstancesBeforeStart(services_)) close_->ExitProcess(0);
  } else {
    if (MF_CloseAppForOtherInstancesAndUserIsNotAdmin(services_)) close_->ExitProcess(0);
  }
  if (close_->Exited()) return;
  // 10. Card size of the history.
  GV_HistoryThumbWidth = 160;
  GV_HistoryThumbHeight = 90;
  // 11. Identity.
  MF_ReadIdentity();
  // 12. Screen.
  events_->SetMonitors(MF_ReadScreen(services_));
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
  // The signalling service checks the engine library itself: a library that fails to load
  // now is loaded again on the reconnect schedule, so its state is not final.
  if (services_.Signalling) {
    TWindowHosts::AttachSignalling(*this);
    // Each part registers the peer messages it answers, after the service's two roads.
    TPeerMessageRouter& router = services_.Signalling->Router();
    invitationsPart_->RegisterPeerTypes(router);
    if (pages_) pages_->WakeOnLan->RegisterPeerTypes(router);
    log(QStringLiteral("[TPrimaryForm.FormCreate] StartSocketConnection"));
    services_.Signalling->StartSocketConnection();
  } else if (EngineUsable()) {
    log(QStringLiteral("[TPrimaryForm.FormCreate] StartSocketConnection"));
  } else {
    log(QStringLiteral("[TPrimaryForm.FormCreate] engine library not loaded: DLLProblem"), true);
    status_->updateAppState(CT_TClientState::DLLProblem);
  }
  // 20. Worker threads.
  const auto start = [this](TMainFormThreadKind Kind) { windowThreads_->Start(Kind, weak_from_this()); };
  if (GV_MultiUser.load()) start(TMainFormThreadKind::ControlTypeSession);
  start(TMainFormThreadKind::UdateLabelConnectionState);
  start(TMainFormThreadKind::ControlIfModulesIsActive);
  start(TMainFormThreadKind::ControlsAreConnected);
  start(TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite);
  start(TMainFormThreadKind::ClearOldSqlLiteDbData);
  if (!GV_bIsRebranded.load() || GV_RebrandingInvitations.load())
    start(TMainFormThreadKind::ShowUpdateBellButtonBadge);
  start(TMainFormThreadKind::GetPromoNotifications);
  start(TMainFormThreadKind::ShowPromoNotifications);
  start(TMainFormThreadKind::SetRegistryKeyForHookExecution);
  log(QStringLiteral("[TPrimaryForm.FormCreate] END"));
}

bool TPrimaryForm::HoldsThread(TMainFormThreadKind Kind) const { return windowThreads_->Holds(Kind); }

void TPrimaryForm::FormShow() {
  checkMainThread("TPrimaryForm::FormShow");
  if (_firstShow) {
    if (GV_DebugMode.load() && engines_) engines_->SetClientLogFile(GV_ProgramLogPath + QStringLiteral("KOLT_Client"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    // No start elevates an administrator by itself here: the button is there for everyone the
    // program does not run as root for; whose credentials elevate is the administrator group's.
    status_->ShowElevateButton(!corvane::platform::isElevated());
    log(QStringLiteral("[TPrimaryForm.FormShow] first show"));
    _firstShow = false;
    PGV_Main_->setCurrentWidget(Page_Home_);
    const CT_ProgramVersionInfo& v = GV_ProgramVersion;
    scGPLabelLab_AppTitle_->setText(GF_GetProgramName() +
                                    QStringLiteral(" %1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Release));
    home_->UpdateIDAndPassword();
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

bool TPrimaryForm::EngineUsable() {
  checkMainThread("TPrimaryForm::EngineUsable");
  if (!engines_ || !services_.CreateWebRtcClient)
    return services_.EngineLibraryLoaded && services_.EngineLibraryLoaded();
  QString why;
  const bool usable = engines_->EngineUsable(why);
  return status_->EngineChecked(usable, why);
}

void TPrimaryForm::DeactivateRtcClient() {
  OnMain([this] {
    if (engines_) engines_->DeactivateClient();
  }, false);
}

// ---------------------------------------------------------------------------------------
// The window's own events

void TPrimaryForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  visible_ = true;
  if (!event->spontaneous()) FormShow();
}

void TPrimaryForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  visible_ = false;
}

void TPrimaryForm::closeEvent(QCloseEvent* event) {
  // The window is never destroyed by a close: the process ends through the exit hook.
  close_->CloseEvent();
  event->ignore();
}

void TPrimaryForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) GV_bMainFormMinimized = isMinimized();
  QWidget::changeEvent(event);
}

void TPrimaryForm::keyPressEvent(QKeyEvent* event) {
  if (event->text() != QStringLiteral("@")) {
    QWidget::keyPressEvent(event);
    return;
  }
  // "@" never reaches a control: it asks for an alias to connect to.
  event->accept();
  home_->AskAliasAndConnect();
}

// ---------------------------------------------------------------------------------------
// Small pieces

void TPrimaryForm::ResetOperatorInfo() {
  GV_OperatorInfo.update([](CT_TOperatorInfo& o) {
    o.sOperatorRole.clear();
    o.sOperatorID.clear();
    o.sToken.clear();
    o.sIdMasterAccout.clear();
    o.ma_username.clear();
    o.firstname.clear();
    o.lastname.clear();
    o.username.clear();
    o.iToken_expires = 0;
    o.dToken_start = DTF_FromQDateTime(QDateTime::currentDateTime());
    return 0;
  });
}
