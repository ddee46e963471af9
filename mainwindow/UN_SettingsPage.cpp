#include "UN_SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "UN_NetFunctions.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SettingsSave.h"
#include "UN_SettingsTable.h"
#include "UN_SpeedPresets.h"

std::atomic<bool> GV_SettingsLoading{false};

namespace {

constexpr int kM = 1;  // _modified
constexpr int kS = 2;  // _SouldSendModify
constexpr int kV = 4;  // _ShouldChangeServer

std::mutex g_proxyMutex;
TWebSocketProxy g_proxy;

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

void checkMainThread(const char* where) {
  Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
             where, "must run on the main thread");
}

// Equal when they differ at most in the case of the letters a to z.
bool sameIgnoringAsciiCase(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    QChar x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = QChar(x.unicode() + 32);
    if (y >= u'A' && y <= u'Z') y = QChar(y.unicode() + 32);
    if (x != y) return false;
  }
  return true;
}

// Adds a control to a sub-page (above its closing stretch) or to a panel.
void place(QWidget* parent, QWidget* w) {
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  const bool subPage = parent->objectName().startsWith(QLatin1String("scGPPageViewerPage"));
  l->insertWidget(subPage ? l->count() - 1 : l->count(), w);
}

int tagOf(const QObject* o) { return o->property("Tag").toInt(); }
void setTag(QObject* o, int v) { o->setProperty("Tag", v); }

// The regional relay servers of the server combo: region and server group; the hidden ones
// stay present but can be neither seen nor chosen.
struct Server {
  const char* region;
  TServerGroup group;
  bool offered;
};
constexpr Server kServers[] = {
    {"Europe", TServerGroup::European, true},
    {"North America", TServerGroup::NorthAmerican, true},
    {"China", TServerGroup::AsiaPacific, false},
    {"Asia - Oceania", TServerGroup::AsiaPacific, false},
    {"South America", TServerGroup::LatinAmerican, false},
};

}  // namespace

TWebSocketProxy SE_WebSocketProxy() {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  return g_proxy;
}

void SE_SetWebSocketProxy(const TWebSocketProxy& P) {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  g_proxy = P;
}

// ---------------------------------------------------------------------------------------
// Building

TSettingsPage::TSettingsPage(QWidget* PageOpzioni, QStackedWidget* PGV_Main, QWidget* PageHome, TSettingsEnv Env)
    : QWidget(PageOpzioni),
      env_(std::move(Env)),
      PGV_Main_(PGV_Main),
      PageOpzioni_(PageOpzioni),
      PageHome_(PageHome),
      // On by the start's own switch rather than by the stored setting.
      debugFromStart_(GV_DebugMode.load() &&
                      !(GV_SystemDB && GV_SystemDB->GetConfigValueS(QStringLiteral("DebugMode")) == QLatin1String("1"))) {
  setObjectName(QStringLiteral("scPanel_Settings"));
  Build();
  if (auto* l = PageOpzioni ? qobject_cast<QBoxLayout*>(PageOpzioni->layout()) : nullptr) {
    // The page takes the room the placeholder's closing stretch held.
    for (int i = l->count() - 1; i >= 0; --i)
      if (l->itemAt(i)->spacerItem()) delete l->takeAt(i);
    l->addWidget(this, 1);
  }
  if (PGV_Main) {
    prevMainIndex_ = PGV_Main->currentIndex();
    connect(PGV_Main, &QStackedWidget::currentChanged, this, [this](int i) { AskedPageChange(i); });
  }
  TranslateTexts();
}

TSettingsPage::~TSettingsPage() = default;

QWidget* TSettingsPage::NewSubPage(TSettingsSubPage Page, const QString& Name, const QString& Button) {
  auto* scroll = new QScrollArea(body_);
  scroll->setWidgetResizable(true);
  auto* page = new QWidget(scroll);
  page->setObjectName(Name);
  auto* l = new QVBoxLayout(page);
  l->addStretch(1);
  scroll->setWidget(page);
  body_->addWidget(scroll);
  subPages_[Page] = page;
  if (!Button.isEmpty()) {
    auto* b = findChild<QWidget*>(QStringLiteral("scPanel_SettingsMenu"));
    auto* btn = new QPushButton(b);
    btn->setObjectName(Button);
    btn->setCheckable(true);
    btn->setAutoExclusive(true);
    b->layout()->addWidget(btn);
    menuButtons_[Page] = btn;
    connect(btn, &QPushButton::clicked, this, [this, Page] { ShowSubPage(Page); });
  }
  return page;
}

void TSettingsPage::AddSection(TSettingsSubPage Page, QWidget* Panel) {
  QWidget* page = SubPage(Page);
  if (!page || !Panel) return;
  auto* l = static_cast<QVBoxLayout*>(page->layout());
  Panel->setParent(page);
  l->insertWidget(l->count() - 1, Panel);
}

QWidget* TSettingsPage::SubPage(TSettingsSubPage Page) const {
  auto it = subPages_.find(Page);
  return it == subPages_.end() ? nullptr : it->second;
}

void TSettingsPage::ShowSubPage(TSettingsSubPage Page) {
  QWidget* page = SubPage(Page);
  if (!page) return;
  body_->setCurrentWidget(page->parentWidget()->parentWidget());  // the scroll area
  if (auto it = menuButtons_.find(Page); it != menuButtons_.end()) it->second->setChecked(true);
  // "Save all" belongs to the four sub-pages of the settings table.
  saveContainer_->setVisible(Page == TSettingsSubPage::General || Page == TSettingsSubPage::Security ||
                             Page == TSettingsSubPage::Connection || Page == TSettingsSubPage::FileFolder);
}

void TSettingsPage::ApplyFlags(int Flags) {
  if (Flags & kM) _modified = true;
  if (Flags & kS) _SouldSendModify = true;
  if (Flags & kV) _ShouldChangeServer = true;
}

QCheckBox* TSettingsPage::AddSwitch(QWidget* Page, const char* Name, const char* Caption, int Flags) {
  auto* c = new QCheckBox(Page);
  c->setObjectName(QString::fromLatin1(Name));
  captions_[c->objectName()] = QString::fromLatin1(Caption);
  place(Page, c);
  if (Flags) connect(c, &QCheckBox::toggled, this, [this, Flags] { ApplyFlags(Flags); });
  return c;
}

QLineEdit* TSettingsPage::AddEdit(QWidget* Page, const char* Name, const char* Caption, int Flags) {
  auto* label = new QLabel(Page);
  label->setObjectName(QString::fromLatin1(Name) + QStringLiteral("_Label"));
  captions_[label->objectName()] = QString::fromLatin1(Caption);
  auto* e = new QLineEdit(Page);
  e->setObjectName(QString::fromLatin1(Name));
  label->setBuddy(e);
  place(Page, label);
  place(Page, e);
  if (Flags) connect(e, &QLineEdit::textChanged, this, [this, Flags] { ApplyFlags(Flags); });
  return e;
}

TSettingsPage::Pair* TSettingsPage::AddPair(QWidget* Panel, const char* First, const char* Check,
                                            const char* Label, const char* Switch, int FirstFlags, int CheckFlags) {
  auto p = std::make_unique<Pair>();
  auto* l = static_cast<QBoxLayout*>(Panel->layout());
  auto field = [&](const char* name, QToolButton*& eye) {
    auto* row = new QWidget(Panel);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* e = new QLineEdit(row);
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    setTag(e, 0);
    e->installEventFilter(this);
    eye = new QToolButton(row);
    eye->setObjectName(QString::fromLatin1(name) + QStringLiteral("_Eye"));
    eye->setText(QStringLiteral("\u25C9"));
    eye->hide();
    // The eye shows the typed text while it is pressed.
    connect(eye, &QToolButton::pressed, e, [e] { e->setEchoMode(QLineEdit::Normal); });
    connect(eye, &QToolButton::released, e, [e] { e->setEchoMode(QLineEdit::Password); });
    rl->addWidget(e, 1);
    rl->addWidget(eye);
    l->addWidget(row);
    return e;
  };
  p->first = field(First, p->eye1);
  p->check = field(Check, p->eye2);
  p->mismatch = new QLabel(Panel);
  p->mismatch->setObjectName(QString::fromLatin1(Label));
  p->mismatch->setStyleSheet(QStringLiteral("color:#F4430C;"));
  captions_[p->mismatch->objectName()] = QStringLiteral("Passwords do not match");
  p->mismatch->hide();
  l->addWidget(p->mismatch);
  p->sw = findChild<QAbstractButton*>(QString::fromLatin1(Switch));
  p->firstFlags = FirstFlags;
  p->checkFlags = CheckFlags;
  connect(p->first, &QLineEdit::textEdited, this, [this, f = FirstFlags] { ApplyFlags(f); });
  connect(p->check, &QLineEdit::textEdited, this, [this, f = CheckFlags] { ApplyFlags(f); });
  pairs_.push_back(std::move(p));
  return pairs_.back().get();
}

void TSettingsPage::PanelBySwitch(const char* Panel, const char* Switch) {
  auto* sw = findChild<QAbstractButton*>(QString::fromLatin1(Switch));
  auto* panel = findChild<QWidget*>(QString::fromLatin1(Panel));
  if (sw && panel) GF_SetEditControlsColor(panel, sw->isChecked(), QString::fromLatin1(Switch).toLower(), false);
}

void TSettingsPage::Build() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* menu = new QWidget(this);
  menu->setObjectName(QStringLiteral("scPanel_SettingsMenu"));
  auto* ml = new QVBoxLayout(menu);
  root->addWidget(menu);
  auto* right = new QWidget(this);
  auto* rl = new QVBoxLayout(right);
  root->addWidget(right, 1);
  lockButton_ = new QPushButton(QStringLiteral("\u25A3"), right);
  lockButton_->setObjectName(QStringLiteral("scGPCharGlyphButton_LockOptions"));
  lockButton_->hide();
  connect(lockButton_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_LockOptionsClick(); });
  rl->addWidget(lockButton_, 0, Qt::AlignRight);
  body_ = new QStackedWidget(right);
  body_->setObjectName(QStringLiteral("scGPPageViewer_BodyOpzioni"));
  rl->addWidget(body_, 1);
  saveContainer_ = new QWidget(right);
  saveContainer_->setObjectName(QStringLiteral("scGPPanel_RightButtonContainer"));
  auto* sl = new QHBoxLayout(saveContainer_);
  sl->addStretch(1);
  auto* cancel = new QPushButton(saveContainer_);
  cancel->setObjectName(QStringLiteral("scGPButton_CancelAllSettings"));
  cancel->hide();
  connect(cancel, &QPushButton::clicked, this, [this] { checkPendingSettings(PageHome_); });
  saveAll_ = new QPushButton(saveContainer_);
  saveAll_->setObjectName(QStringLiteral("scGPButton_SaveAllSettings"));
  captions_[saveAll_->objectName()] = QStringLiteral("Save all");
  connect(saveAll_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_SaveAllSettingsClick(); });
  sl->addWidget(cancel);
  sl->addWidget(saveAll_);
  rl->addWidget(saveContainer_);

  QWidget* general = NewSubPage(TSettingsSubPage::General, QStringLiteral("scGPPageViewerPage_Settings"),
                                QStringLiteral("scGPCharGlyphButton_Settings"));
  QWidget* security = NewSubPage(TSettingsSubPage::Security, QStringLiteral("scGPPageViewerPage_Security"),
                                 QStringLiteral("scGPCharGlyphButton_Security"));
  QWidget* connection = NewSubPage(TSettingsSubPage::Connection, QStringLiteral("scGPPageViewerPage_Connection"),
                                   QStringLiteral("scGPCharGlyphButton_Connection"));
  QWidget* files = NewSubPage(TSettingsSubPage::FileFolder, QStringLiteral("scGPPageViewerPage_FileFolder"),
                              QStringLiteral("scGPCharGlyphButton_FileFolder"));
  QWidget* about = NewSubPage(TSettingsSubPage::About, QStringLiteral("scGPPageViewerPage_About"),
                              QStringLiteral("scGPCharGlyphButton_about"));
  NewSubPage(TSettingsSubPage::Printers, QStringLiteral("scGPPageViewerPage_Printers"),
             QStringLiteral("scGPCharGlyphButton_Printers"));
  QWidget* account = NewSubPage(TSettingsSubPage::Account, QStringLiteral("scGPPageViewerPage_Account"), QString());
  ml->addStretch(1);
  captions_[QStringLiteral("scGPCharGlyphButton_Settings")] = QStringLiteral("General");
  captions_[QStringLiteral("scGPCharGlyphButton_Security")] = QStringLiteral("Security");
  captions_[QStringLiteral("scGPCharGlyphButton_Connection")] = QStringLiteral("Connection");
  captions_[QStringLiteral("scGPCharGlyphButton_FileFolder")] = QStringLiteral("File system");
  captions_[QStringLiteral("scGPCharGlyphButton_about")] = QStringLiteral("Info");
  captions_[QStringLiteral("scGPCharGlyphButton_Printers")] = QStringLiteral("Printer");

  // A panel owned by a switch: the switch, then the panel's controls.
  auto panel = [this](QWidget* page, const char* name) {
    auto* p = new QWidget(page);
    p->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(p);
    l->setContentsMargins(16, 0, 0, 0);
    auto* pl = static_cast<QVBoxLayout*>(page->layout());
    pl->insertWidget(pl->count() - 1, p);
    return p;
  };

  // General.
  auto* langLabel = new QLabel(general);
  langLabel->setObjectName(QStringLiteral("scGPComboBox_Language_Label"));
  captions_[langLabel->objectName()] = QStringLiteral("Language");
  auto* lang = new QComboBox(general);
  lang->setObjectName(QStringLiteral("scGPComboBox_Language"));
  static_cast<QVBoxLayout*>(general->layout())->insertWidget(0, langLabel);
  static_cast<QVBoxLayout*>(general->layout())->insertWidget(1, lang);
  connect(lang, &QComboBox::currentIndexChanged, this, [this] { scGPComboBox_LanguageChange(); });
  AddEdit(general, "scEdit_CompanyName", "Company / Workgroup", kM | kS);
  AddEdit(general, "scEdit_ComputerDescription", "Computer description", kM | kS);
  AddSwitch(general, "scGPToggleSwitch_PreventSleep", "Prevent automatic sleep during connection", kM);
  AddSwitch(general, "scGPToggleSwitch_ConfirmClosingControlWindow", "Confirm before closing remote desktop window", kM);
  AddSwitch(general, "scGPToggleSwitch_RememberControlWindowSize", "Remember remote desktop window size", kM);
  AddSwitch(general, "scGPToggleSwitch_EnableSystemAudio", "Enable system audio", kM);
  AddSwitch(general, "scGPToggleSwitch_EnableOPENGL", "Enable OpenGL (Experimental)", kM);
  AddSwitch(general, "scGPToggleSwitch_fitToWindowAtConnection", "Fit to window at connection", kM);
  AddSwitch(general, "scGPToggleSwitch_WindowsNotifications", "Enable Windows notifications", kM);
  AddSwitch(general, "scGPToggleSwitch_PromoNotifications", "Enable promo notifications", kM);
  AddSwitch(general, "scGPToggleSwitch_LogMode", "Log mode", kM);
  auto* multi = AddSwitch(general, "scGPToggleSwitch_MultiUser", "Multi-user mode (Terminal Server)", 0);
  connect(multi, &QCheckBox::toggled, this, [this] { scGPToggleSwitch_MultiUserChangeState(); });
  AddSwitch(general, "scGPCheckBox_ShowComputersWithNoGroup", "Show computers not assigned to a group", kM);
  AddSwitch(general, "scGPCheckBox_ShowComputersNotConnected", "Show computers not connected", kM);

  // Security.
  AddSwitch(security, "scGPToggleSwitch_UnattendedAccess", "Set a custom password to access this computer", kM | kS);
  AddPair(panel(security, "scPanel_UnattendedPassword"), "scPasswordEdit_UnattendedAccess",
          "scPasswordEdit_UnattendedAccess_Check", "scGPLabel_PasswordNotMatch", "scGPToggleSwitch_UnattendedAccess",
          kS, kS);
  AddSwitch(security, "scGPToggleSwitch_ConfigPasswordProtection", "Protect program configuration with a password", kM);
  AddPair(panel(security, "scPanel_ProtectSoftwareConfiguration"), "scPasswordEdit_ProtectConfiguration",
          "scPasswordEdit_ProtectConfiguration_Check", "scGPLabel_ConfigPasswordNotMatch",
          "scGPToggleSwitch_ConfigPasswordProtection", 0, 0);
  auto* ab = AddSwitch(security, "scGPToggleSwitch_AddressBookProtection", "Password protection for the address book", kM);
  // Tag 1: the switch was changed since the last fill.
  connect(ab, &QCheckBox::toggled, this, [ab] {
    if (!GV_SettingsLoading.load()) setTag(ab, 1);
  });
  AddPair(panel(security, "scPanel_AddressBookPassword"), "scGPPasswordEdit_AddressBook",
          "scGPPasswordEdit_AddressBook_Check", "scGPLabel_AddressBookPasswordNotMatch",
          "scGPToggleSwitch_AddressBookProtection", kM, kM);
  AddSwitch(security, "scCheckBox_AllowRemoteControl", "Allow remote control (mouse, keyboard)", kM | kS);
  AddSwitch(security, "scGPToggleSwitch_AllowHideDesktop", "Allow remove desktop background", kM);
  AddSwitch(security, "scGPToggleSwitch_ShareClipboard", "Share the clipboard", kM);
  AddSwitch(security, "scCheckBox_AllowChangeResolution", "Allow change screen resolution", kM);
  AddSwitch(security, "scGPToggleSwitch_NotAllowAddAddressBook", "Do not allow to be added to an address book", kM | kS);
  AddSwitch(security, "scGPToggleSwitch_allowFileSharing", "Allow file sharing", kM);
  AddSwitch(security, "scGPToggleSwitch_requireConfirmInConn", "Request confirmation for incoming connections", kM);
  AddSwitch(security, "scGPToggleSwitch_RequireConfirmationToElevate",
            "Request confirmation to elevate (not admin users)", kM);
  auto* priv = AddSwitch(security, "scGPToggleSwitch_PrivateMode", "Allow Privacy Mode", 0);
  connect(priv, &QCheckBox::toggled, this, [this] {
    if (!GV_SettingsLoading.load()) ApplyFlags(kM);
  });
  AddSwitch(security, "scCheckBox_LockScreenSessionEnd", "Lock screen on session end", kM | kS);
  AddSwitch(security, "scGPToggleSwitch_PromptForNote", "Prompt for note at end of session", kM | kS);
  auto* restrict = AddSwitch(security, "scGPToggleSwitchRestrictIDIP", "Restrict access to the following IDs or IPs", kM);
  auto* list = new QListWidget(security);
  list->setObjectName(QStringLiteral("scListBox_RestrictedIDIP"));
  list->setMaximumHeight(90);
  auto* sec = static_cast<QVBoxLayout*>(security->layout());
  sec->insertWidget(sec->count() - 1, list);
  auto* add = new QPushButton(QStringLiteral("+"), security);
  add->setObjectName(QStringLiteral("scGPGlyphButton_addIPID"));
  sec->insertWidget(sec->count() - 1, add);
  connect(restrict, &QCheckBox::toggled, add, &QPushButton::setEnabled);
  AddSwitch(security, "scGPToggleSwitch_CorvaneConsoleManagement", "Allow remote management from the web console",
            kM | kV);

  // Connection.
  auto* serverLabel = new QLabel(connection);
  serverLabel->setObjectName(QStringLiteral("scGPComboBox_ConnectionServer_Label"));
  captions_[serverLabel->objectName()] = QStringLiteral("Server selection");
  auto* server = new QComboBox(connection);
  server->setObjectName(QStringLiteral("scGPComboBox_ConnectionServer"));
  server->addItem(QStringLiteral("Automatic"));
  auto* view = qobject_cast<QListView*>(server->view());
  for (const Server& s : kServers) {
    server->addItem(NF_GetServerGroupHosts(s.group).RelayHost + QStringLiteral(" (") + QLatin1String(s.region) +
                    QLatin1Char(')'));
    if (!s.offered) {
      server->setItemData(server->count() - 1, 0, Qt::UserRole - 1);  // not selectable
      if (view) view->setRowHidden(server->count() - 1, true);
    }
  }
  auto* cl = static_cast<QVBoxLayout*>(connection->layout());
  cl->insertWidget(0, serverLabel);
  cl->insertWidget(1, server);
  connect(server, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM | kV); });
  auto* useProxy = AddSwitch(connection, "scGPToggleSwitch_UseProxy", "Use a proxy server", kM | kS | kV);
  QWidget* proxy = panel(connection, "scPanel_ProxyConfig");
  auto* detect = AddSwitch(proxy, "scGPToggleSwitch_DetectProxyServer", "Try to detect proxy server", kM | kV);
  AddEdit(proxy, "scEdit_AddressProxy", "Address", kM | kV);
  AddEdit(proxy, "scEdit_Portproxy", "Port", kM | kV);
  AddEdit(proxy, "scEdit_UsernameProxy", "Username", kM | kV);
  AddPair(proxy, "scPasswordEdit_PasswordProxy", "scPasswordEdit_PasswordProxy_Check",
          "scGPLabel_ProxyPasswordNotMatch", "scGPToggleSwitch_UseProxy", kM | kV, 0);
  connect(useProxy, &QCheckBox::toggled, this, [this, detect] {
    PanelBySwitch("scPanel_ProxyConfig", "scGPToggleSwitch_UseProxy");
    if (!Control<QCheckBox>("scGPToggleSwitch_UseProxy")->isChecked()) detect->setChecked(false);
  });
  auto* speedLabel = new QLabel(connection);
  speedLabel->setObjectName(QStringLiteral("scGPComboBox_SpeedSetTuning_Label"));
  captions_[speedLabel->objectName()] = QStringLiteral("Video quality / Speed (fps)");
  auto* speed = new QComboBox(connection);
  speed->setObjectName(QStringLiteral("scGPComboBox_SpeedSetTuning"));
  cl->insertWidget(cl->count() - 1, speedLabel);
  cl->insertWidget(cl->count() - 1, speed);
  connect(speed, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM); });
  auto* codecLabel = new QLabel(connection);
  codecLabel->setObjectName(QStringLiteral("scGPComboBox_VideoCodec_Label"));
  captions_[codecLabel->objectName()] = QStringLiteral("Default video codec (if supported)");
  auto* codec = new QComboBox(connection);
  codec->setObjectName(QStringLiteral("scGPComboBox_VideoCodec"));
  for (const char* c : kVideoCodecItems) codec->addItem(QString::fromLatin1(c));
  cl->insertWidget(cl->count() - 1, codecLabel);
  cl->insertWidget(cl->count() - 1, codec);
  connect(codec, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM); });

  // File system.
  AddSwitch(files, "scGPToggleSwitch_AllowAutoRec", "Allow automatic session recording", kM | kS);
  AddEdit(files, "scGPEdit_CustomRecordingPath", "Recording file path", kM | kS);
  auto* selPath = new QPushButton(files);
  selPath->setObjectName(QStringLiteral("scGPButton_SelPath"));
  captions_[selPath->objectName()] = QStringLiteral("Path");
  auto* fl = static_cast<QVBoxLayout*>(files->layout());
  fl->insertWidget(fl->count() - 1, selPath);
  connect(selPath, &QPushButton::clicked, this, [this] { scGPButton_SelPathClick(); });
  AddSwitch(files, "scGPToggleSwitch_Impersonation", "Use the following account to access files and network paths",
            kM);
  QWidget* imp = panel(files, "scPanel_Impersonate");
  AddEdit(imp, "scEdit_Impersonation", "Username", kM);
  AddPair(imp, "scPasswordEdit_Impersonation", "scPasswordEdit_Impersonation_Check",
          "scGPLabel_PasswordImpersonationNotMatch", "scGPToggleSwitch_Impersonation", kM, kM);

  // Info: the beta channel and its update area.
  auto* beta = AddSwitch(about, "scGPToggleSwitch_BetaChannel", "Join the beta channel", 0);
  connect(beta, &QCheckBox::toggled, this, [this] { scGPToggleSwitch_BetaChannelChangeState(); });
  auto* update = new QLabel(about);
  update->setObjectName(QStringLiteral("scGPLabel_MessageUpdate"));
  static_cast<QVBoxLayout*>(about->layout())->insertWidget(1, update);

  // Account.
  AddSwitch(account, "scGPToggleSwitch_UseMasterAccount", "Use the following account:", kM | kS);
  QWidget* acc = panel(account, "scPanel_MasterAccountSection");
  auto* accounts = new QComboBox(acc);
  accounts->setObjectName(QStringLiteral("scComboBox_MasterAccounts"));
  acc->layout()->addWidget(accounts);
  connect(accounts, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM | kS); });
  AddSwitch(account, "scGPToggleSwitch_Enable2FA", "Enable two-factor authentication", 0);
  AddSwitch(account, "scGPToggleSwitch_Enable2FASavedLogin", "Two-factor authentication for saved logins", 0);
  AddSwitch(account, "scGPToggleSwitch_Enable2FAReconnection", "Two-factor authentication on reconnection", 0);

  // Switches that own a panel.
  const std::pair<const char*, const char*> owners[] = {
      {"scGPToggleSwitch_UnattendedAccess", "scPanel_UnattendedPassword"},
      {"scGPToggleSwitch_ConfigPasswordProtection", "scPanel_ProtectSoftwareConfiguration"},
      {"scGPToggleSwitch_AddressBookProtection", "scPanel_AddressBookPassword"},
      {"scGPToggleSwitch_Impersonation", "scPanel_Impersonate"},
      {"scGPToggleSwitch_UseMasterAccount", "scPanel_MasterAccountSection"},
  };
  for (auto [sw, pn] : owners)
    connect(findChild<QCheckBox*>(QString::fromLatin1(sw)), &QCheckBox::toggled, this,
            [this, sw, pn] { PanelBySwitch(pn, sw); });
  CreateLangMenu();
  CreateSpeedMenu();
  ShowSubPage(TSettingsSubPage::General);
}

void TSettingsPage::TranslateTexts() {
  for (const auto& [name, english] : captions_) {
    QObject* o = findChild<QObject*>(name);
    if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(LF_TradStr(english));
    else if (auto* l = qobject_cast<QLabel*>(o)) l->setText(LF_TradStr(english));
  }
  lockButton_->setToolTip(LF_TradStr(QStringLiteral("Settings unlocked. click here to lock again")));
}

void TSettingsPage::CreateLangMenu() { ::CreateLangMenu(Control<QComboBox>("scGPComboBox_Language")); }
void TSettingsPage::CreateSpeedMenu() {
  auto* c = Control<QComboBox>("scGPComboBox_SpeedSetTuning");
  const bool blocked = c->blockSignals(true);
  ::CreateSpeedMenu(c);
  c->blockSignals(blocked);
}

// ---------------------------------------------------------------------------------------
// Control values

QString TSettingsPage::ControlValue(const QString& Name) const {
  QObject* o = findChild<QObject*>(Name);
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  if (auto* e = qobject_cast<QLineEdit*>(o)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    const TSettingRow* row = nullptr;
    for (const TSettingRow& r : ST_SettingsTable())
      if (Name == QLatin1String(r.Control)) row = &r;
    if (row && row->Form == TSettingForm::Caption) return c->currentText();
    return QString::number(c->currentIndex());
  }
  return QString();
}

void TSettingsPage::SetControlValue(const QString& Name, const QString& Value) {
  QObject* o = findChild<QObject*>(Name);
  if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setChecked(Value == QLatin1String("1"));
  else if (auto* e = qobject_cast<QLineEdit*>(o)) e->setText(Value);
  else if (auto* c = qobject_cast<QComboBox*>(o)) {
    const int byCaption = c->findText(Value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    bool number = false;
    const int index = Value.toInt(&number);
    const TSettingRow* row = nullptr;
    for (const TSettingRow& r : ST_SettingsTable())
      if (Name == QLatin1String(r.Control)) row = &r;
    if (row && row->Form == TSettingForm::Caption) c->setCurrentIndex(byCaption >= 0 ? byCaption : 0);
    else if (number && index >= 0 && index < c->count()) c->setCurrentIndex(index);
  }
}

// ---------------------------------------------------------------------------------------
// Password fields

void TSettingsPage::ResetPair(Pair& P, const QString& Text) {
  for (QLineEdit* e : {P.first, P.check}) {
    e->setText(Text);
    setTag(e, 0);
    e->setEchoMode(QLineEdit::Password);
  }
  P.eye1->hide();
  P.eye2->hide();
  P.mismatch->hide();
}

bool TSettingsPage::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease)
    return QWidget::eventFilter(Watched, Event);
  for (auto& p : pairs_) {
    if (Watched != p->first && Watched != p->check) continue;
    auto* field = static_cast<QLineEdit*>(Watched);
    if (Event->type() == QEvent::KeyPress) {
      // The first key typed replaces the stored value: the field starts empty.
      if (tagOf(field) == 0) {
        (field == p->first ? p->eye1 : p->eye2)->show();
        field->clear();
        setTag(field, 1);
        _modified = true;
      }
    } else {
      const bool same = sameIgnoringAsciiCase(p->first->text(), p->check->text());
      p->mismatch->setVisible(!same);
      saveAll_->setEnabled(same);
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// A pair whose password was typed saves only when both fields agree and a switched-on pair
// holds a password.
bool TSettingsPage::PairsAgree(QString* Why) const {
  for (const auto& p : pairs_) {
    const bool typed = tagOf(p->first) == 1 || tagOf(p->check) == 1;
    if (!typed || !p->sw || !p->sw->isChecked()) continue;
    if (!sameIgnoringAsciiCase(p->first->text(), p->check->text())) {
      if (Why) *Why = QStringLiteral("Passwords do not match");
      return false;
    }
    if (p->first->text().isEmpty()) {
      if (Why) *Why = QStringLiteral("The password cannot be empty");
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Access and page changes

void TSettingsPage::scGPCharGlyphButton_OptionsClick() {
  checkMainThread("scGPCharGlyphButton_OptionsClick");
  const QString cp = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("CP")) : QString();
  bool granted = cp.isEmpty() || !GV_UnlockedConfigPassword.get().isEmpty();
  if (!granted) {
    const QString answer = MU_InputBox(GF_GetProgramName(), QStringLiteral("Program configuration password"));
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] verify password  "));
    granted = answer != QLatin1String("Abort") && answer == DecryptWithMachineKey(cp);
    if (!granted) {
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] could not open  "));
      if (answer != QLatin1String("Abort"))
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Password not valid. You cannot access program settings"));
      return;
    }
  }
  GV_UnlockedConfigPassword.set(cp);
  lockButton_->setVisible(!cp.isEmpty());
  ShowSubPage(TSettingsSubPage::General);
  saveContainer_->show();
  if (PGV_Main_ && PageOpzioni_) PGV_Main_->setCurrentWidget(PageOpzioni_);
}

void TSettingsPage::scGPCharGlyphButton_LockOptionsClick() {
  checkPendingSettings(PageHome_);
  if (PGV_Main_ && PGV_Main_->currentWidget() != PageOpzioni_) {
    GV_UnlockedConfigPassword.set(QString());
    lockButton_->hide();
  }
}

void TSettingsPage::ShowHome(QWidget* Page) {
  if (PGV_Main_ && Page) PGV_Main_->setCurrentWidget(Page);
}

void TSettingsPage::checkPendingSettings(QWidget* Page) {
  if (!_modified || !PGV_Main_ || PGV_Main_->currentWidget() != PageOpzioni_) {
    ShowHome(Page);
    return;
  }
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk) {
    SetAllSettingsFields(QStringLiteral("checkPendingSettings"));
    _modified = false;
    _donotcheckagain = true;
    ShowHome(Page);
  } else {
    PGV_Main_->setCurrentWidget(PageOpzioni_);
  }
}

void TSettingsPage::ChangePageWithSettingsCheck(QWidget* Page) {
  if (!_modified || !PGV_Main_ || PGV_Main_->currentWidget() != PageOpzioni_) {
    ShowHome(Page);
    return;
  }
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk) {
    // The edits stay in the controls.
    _modified = false;
    _donotcheckagain = true;
    ShowHome(Page);
  } else {
    PGV_Main_->setCurrentWidget(PageOpzioni_);
  }
}

void TSettingsPage::AskedPageChange(int Index) {
  const int left = prevMainIndex_;
  prevMainIndex_ = Index;
  if (inPageChange_ || !PGV_Main_) return;
  if (!_modified || _donotcheckagain || left < 0 || PGV_Main_->widget(left) != PageOpzioni_) return;
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk)
    return;
  _donotcheckagain = true;
  inPageChange_ = true;
  PGV_Main_->setCurrentIndex(left);
  inPageChange_ = false;
}

// ---------------------------------------------------------------------------------------
// Filling

void TSettingsPage::SetAllSettingsFields(const QString& prov) {
  checkMainThread("SetAllSettingsFields");
  Q_UNUSED(prov);
  GV_SettingsLoading = true;
  auto* allowRemote = Control<QCheckBox>("scCheckBox_AllowRemoteControl");
  _bNoControlChecked = !allowRemote->isChecked();
  try {
    TDBUser* user = GV_UserDB.get();
    TDBUser* machine = GV_SystemDB.get();
    auto userS = [user](const char* k) { return user ? user->GetConfigValueS(QLatin1String(k)) : QString(); };
    // 2-5. Configuration password, unattended access, address-book password.
    const QString cp = userS("CP");
    if (!cp.isEmpty() && !GV_UnlockedConfigPassword.get().isEmpty()) lockButton_->show();
    auto fillPair = [this](int index, const char* sw, const QString& stored) {
      ResetPair(*pairs_[index], stored);
      findChild<QAbstractButton*>(QLatin1String(sw))->setChecked(!stored.isEmpty());
    };
    fillPair(0, "scGPToggleSwitch_UnattendedAccess", GF_GetHostPassword(true));
    PanelBySwitch("scPanel_UnattendedPassword", "scGPToggleSwitch_UnattendedAccess");
    const QString abp = userS("ABP");
    if (!abp.isEmpty() && !GV_UnlockedAddressBookPassword.get().isEmpty())
      if (auto* b = window()->findChild<QWidget*>(QStringLiteral("scGPCharGlyphButton_LockAddressBook"))) b->show();
    fillPair(2, "scGPToggleSwitch_AddressBookProtection", abp);
    PanelBySwitch("scPanel_AddressBookPassword", "scGPToggleSwitch_AddressBookProtection");
    setTag(Control<QCheckBox>("scGPToggleSwitch_AddressBookProtection"), 0);
    fillPair(1, "scGPToggleSwitch_ConfigPasswordProtection", cp);
    PanelBySwitch("scPanel_ProtectSoftwareConfiguration", "scGPToggleSwitch_ConfigPasswordProtection");
    // 6. Accounts: item data is user name, "|", encrypted password.
    const QStringList accounts = user ? user->GetConfigValueSList(QStringLiteral("M_ACCOUNTS")) : QStringList();
    auto* combo = Control<QComboBox>("scComboBox_MasterAccounts");
    const QString current = userS("CurrentMA");
    if (!accounts.isEmpty()) {
      combo->clear();
      for (const QString& row : accounts) {
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? row : row.left(eq);
        const QString pwd = eq < 0 ? QString() : IniDecodeText(row.mid(eq + 1));
        combo->addItem(name, name + QLatin1Char('|') + pwd);
        if (name + QLatin1Char('|') + pwd == current) combo->setCurrentIndex(combo->count() - 1);
      }
    }
    Control<QCheckBox>("scGPToggleSwitch_UseMasterAccount")->setChecked(!current.isEmpty() && !accounts.isEmpty());
    PanelBySwitch("scPanel_MasterAccountSection", "scGPToggleSwitch_UseMasterAccount");
    // 7-8. Generic rows of the table (switches, texts, server, speed, codec, console, ...).
    for (const TSettingRow& row : ST_SettingsTable()) {
      if (row.Form == TSettingForm::Step || !*row.Control) continue;
      const QString v = ST_ReadControlValue(row);
      if (row.Form == TSettingForm::Preset) {
        if (v.isEmpty()) continue;  // another stored text changes nothing
        GV_StreamingQuality = kSpeedPresets[v.toInt()].Level;
      }
      if (row.Form == TSettingForm::Handler && QLatin1String(row.Key) == QLatin1String("LanguageFile")) continue;
      SetControlValue(QString::fromLatin1(row.Control), v);
    }
    // 9. Proxy.
    QString host;
    int port = 0;
    const bool detect = user && user->GetConfigValueN(QStringLiteral("ProxyAutoDetect")) == 1;
    if (detect) {
      QString found;
      int foundPort = 0;
      if (env_.BridgeProxy && env_.BridgeProxy(found, foundPort) && !found.isEmpty()) {
        host = found;
        port = foundPort;
        if (machine) {
          machine->SetConfigValue(QStringLiteral("AUTOProxyHost"), host, 0);
          machine->SetConfigValue(QStringLiteral("AUTOProxyPort"), QString::number(port), port);
        }
      } else if (machine) {
        host = machine->GetConfigValueS(QStringLiteral("AUTOProxyHost"));
        if (!host.isEmpty()) port = machine->GetConfigValueS(QStringLiteral("AUTOProxyPort")).toInt();
      }
      log(QStringLiteral("[SetAllSettingsFields] Proxy auto %1 %2").arg(host).arg(port));
    } else {
      host = userS("ProxyAddress");
      port = userS("ProxyPort").toInt();
      log(QStringLiteral("[SetAllSettingsFields] Proxy manual %1 %2").arg(host).arg(port));
    }
    TWebSocketProxy proxy;
    if (!host.isEmpty()) {
      Control<QLineEdit>("scEdit_AddressProxy")->setText(userS("ProxyAddress"));
      const int storedPort = userS("ProxyPort").toInt();
      Control<QLineEdit>("scEdit_Portproxy")->setText(storedPort > 0 ? QString::number(storedPort) : QString());
      Control<QLineEdit>("scEdit_UsernameProxy")->setText(userS("ProxyUsername"));
      // The field shows the stored (encrypted) form; the websocket gets the password itself.
      ResetPair(*pairs_[3], userS("ProxyPassword"));
      Control<QCheckBox>("scGPToggleSwitch_UseProxy")->setChecked(true);
      Control<QCheckBox>("scGPToggleSwitch_DetectProxyServer")->setChecked(detect);
      proxy = {true, host, port, QString(), QString()};
      if (!userS("ProxyUsername").isEmpty()) {
        proxy.User = userS("ProxyUsername");
        proxy.Password = DecryptWithMachineKey(userS("ProxyPassword"));
      }
    } else {
      Control<QCheckBox>("scGPToggleSwitch_UseProxy")->setChecked(false);
      ResetPair(*pairs_[3], QString());
    }
    SE_SetWebSocketProxy(proxy);
    PanelBySwitch("scPanel_ProxyConfig", "scGPToggleSwitch_UseProxy");
    // 10. Organisation: the one registered with the system when none is stored.
    auto* company = Control<QLineEdit>("scEdit_CompanyName");
    if (company->text().isEmpty() && env_.RegisteredOrganization) company->setText(env_.RegisteredOrganization());
    // 11, 14, 18. Program-wide copies of the switches.
    GV_bRememberControlWindowSize = Control<QCheckBox>("scGPToggleSwitch_RememberControlWindowSize")->isChecked();
    GV_bConfirmClosingControlWindow = Control<QCheckBox>("scGPToggleSwitch_ConfirmClosingControlWindow")->isChecked();
    GV_bEnableSystemAudio = Control<QCheckBox>("scGPToggleSwitch_EnableSystemAudio")->isChecked();
    GV_bEnableOpenGL = Control<QCheckBox>("scGPToggleSwitch_EnableOPENGL")->isChecked();
    GV_DebugMode = debugFromStart_ || Control<QCheckBox>("scGPToggleSwitch_LogMode")->isChecked();
    GV_bFitToWindowAtConnection = Control<QCheckBox>("scGPToggleSwitch_fitToWindowAtConnection")->isChecked();
    // 13. Security switches from the options in use.
    if (auto o = GV_SecurityOptions.get(); o && o->Loaded) {
      const std::pair<const char*, bool> sec[] = {
          {"scCheckBox_AllowRemoteControl", !o->AllowOnlyViewing},
          {"scGPToggleSwitch_AllowHideDesktop", o->AllowRemoveDesktopBackGround},
          {"scGPToggleSwitch_ShareClipboard", o->ShareClipoard},
          {"scCheckBox_AllowChangeResolution", o->AllowChangeScreenResoultion},
          {"scGPToggleSwitch_NotAllowAddAddressBook", o->NotAllowAddAddressBook},
          {"scGPToggleSwitch_PrivateMode", o->AllowPrivacyMode},
          {"scGPToggleSwitch_requireConfirmInConn", o->NeedAuthToConn},
          {"scGPToggleSwitch_RequireConfirmationToElevate", o->RequestConfirmationToElevate},
          {"scGPToggleSwitch_allowFileSharing", o->AllowFileSharing},
          {"scGPToggleSwitchRestrictIDIP", o->RestrictedArea},
      };
      for (auto [name, on] : sec) findChild<QAbstractButton*>(QLatin1String(name))->setChecked(on);
    }
    auto* restrict = Control<QCheckBox>("scGPToggleSwitchRestrictIDIP");
    QStringList restricted;
    const bool restrictedOn = machine && machine->LoadRestrictedIDIP(restricted);
    if (auto o = GV_SecurityOptions.get(); o && o->Loaded) restricted = o->RestrictIpOrIDArea;
    else restrict->setChecked(restrictedOn);
    Control<QPushButton>("scGPGlyphButton_addIPID")->setEnabled(restrict->isChecked());
    auto* list = Control<QListWidget>("scListBox_RestrictedIDIP");
    list->clear();
    list->addItems(restricted);
    // 16. Impersonation: on only with a user name and a password.
    Control<QLineEdit>("scEdit_Impersonation")->setText(userS("ImpUsername"));
    ResetPair(*pairs_[4], userS("ImpPassword"));
    Control<QCheckBox>("scGPToggleSwitch_Impersonation")
        ->setChecked(!userS("ImpUsername").isEmpty() && !userS("ImpPassword").isEmpty());
    PanelBySwitch("scPanel_Impersonate", "scGPToggleSwitch_Impersonation");
    // 19. Codec in use.
    GV_DefaultVideoCodec = SP_CodecOfCaption(Control<QComboBox>("scGPComboBox_VideoCodec")->currentText());
    // 20. Beta channel (its handler does nothing while filling).
    GV_bBetaChannel = Control<QCheckBox>("scGPToggleSwitch_BetaChannel")->isChecked();
    // 21.
    LoadRecordingSettings();
  } catch (const std::exception& e) {
    log(QStringLiteral("[SetAllSettingsFields] EX ") + QString::fromUtf8(e.what()));
  }
  _modified = false;
  _SouldSendModify = false;
  _ShouldChangeServer = false;
  saveAll_->setEnabled(true);
  GV_SettingsLoading = false;
}

void TSettingsPage::LoadRecordingSettings() {
  if (!GV_UserDB) return;
  GV_bAllowAutoRec = GV_UserDB->GetConfigValueS(QStringLiteral("AllowAutoRec")) == QLatin1String("1");
  GV_CustomRecordingPath.set(GV_UserDB->GetConfigValueS(QStringLiteral("CustomRecordingPath")));
  const bool loading = GV_SettingsLoading.exchange(true);
  Control<QCheckBox>("scGPToggleSwitch_AllowAutoRec")->setChecked(GV_bAllowAutoRec.load());
  Control<QLineEdit>("scGPEdit_CustomRecordingPath")->setText(GV_CustomRecordingPath.get());
  GV_SettingsLoading = loading;
}

void TSettingsPage::scGPButton_SelPathClick() {
  QString folder;
  if (env_.ChooseFolder) {
    folder = env_.ChooseFolder();
  } else {
    folder = QFileDialog::getExistingDirectory(window(), LF_TradStr(QStringLiteral("Select Directory")),
                                               GV_DesktopPath.get(), QFileDialog::ShowDirsOnly);
  }
  if (folder.isEmpty()) return;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Control<QLineEdit>("scGPEdit_CustomRecordingPath")->setText(folder);
}

// ---------------------------------------------------------------------------------------
// Switches that act at once

void TSettingsPage::scGPToggleSwitch_MultiUserChangeState() {
  if (GV_SettingsLoading.load()) return;
  GV_SettingsLoading = true;
  auto* sw = Control<QCheckBox>("scGPToggleSwitch_MultiUser");
  auto store = [](bool on) {
    if (GV_SystemDB)
      GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), on ? QStringLiteral("1") : QStringLiteral("0"), on ? 1 : 0);
  };
  try {
    bool turnOff = !sw->isChecked();
    if (sw->isChecked()) {
      const bool ready = env_.ServiceInstalled && env_.ServiceInstalled() && env_.ServiceRunning && env_.ServiceRunning();
      const QString text =
          ready ? QStringLiteral("To activate multi-user mode it is necessary to restart Corvane Remote. Are you sure you "
                                 "want to proceed?")
                : QStringLiteral("To activate multi-user mode you must activate unattended access. Are you sure you "
                                 "want to proceed?");
      if (MU_ShowConfirm(QStringLiteral("Confirm"), text) == MU_mrOk) {
        store(true);
        if (ready) {
          if (env_.SendChangeModeToService && env_.SendChangeModeToService(true)) {
            if (env_.DisconnectFromGateway) env_.DisconnectFromGateway(CT_TReasonsToDisconnect::toRestart);
            if (env_.ClosePipe) env_.ClosePipe();
            if (env_.ExitProcess) env_.ExitProcess(0);
          } else {
            store(false);
            sw->setChecked(false);
          }
        } else if (env_.InstallaAvviaServizio) {
          env_.InstallaAvviaServizio(false, QStringLiteral("MULTIUSER"));
        }
      } else {
        turnOff = true;
      }
    }
    if (turnOff) {
      if (!GV_MultiUser.load()) {
        store(false);
        sw->setChecked(false);
      } else if (env_.RemoteSession && env_.RemoteSession()) {
        MU_ShowWarning(QStringLiteral("Warning"),
                       QStringLiteral("To deactivate multi-user you should run in a console session"));
        sw->setChecked(true);
      } else if (MU_ShowConfirm(QStringLiteral("Confirm"),
                                QStringLiteral("To deactivate multi-user mode it is necessary to deactivate unattended "
                                               "access. Are you sure you want to proceed?")) == MU_mrOk) {
        store(false);
        sw->setChecked(false);
        if (env_.StoppaDisinstallaServizio) env_.StoppaDisinstallaServizio(false);
      } else {
        sw->setChecked(true);
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[scGPToggleSwitch_MultiUserChangeState] EX ") + QString::fromUtf8(e.what()));
  }
  GV_SettingsLoading = false;
}

void TSettingsPage::scGPToggleSwitch_StartServiceChangeState(QAbstractButton* StartService) {
  if (GV_SettingsLoading.load() || !StartService) return;
  if (GV_MultiUser.load()) {
    if (!StartService->isChecked()) {
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("To uninstall the service you must deactivate multi-user mode."));
      GV_SettingsLoading = true;
      StartService->setChecked(true);
      GV_SettingsLoading = false;
    }
    return;
  }
  const bool installed = env_.ServiceInstalled && env_.ServiceInstalled();
  if (StartService->isChecked()) {
    if ((!installed || !(env_.ServiceRunning && env_.ServiceRunning())) && env_.InstallaAvviaServizio)
      env_.InstallaAvviaServizio(true, QString());
  } else if (installed && env_.StoppaDisinstallaServizio) {
    env_.StoppaDisinstallaServizio(true);
  }
}

void TSettingsPage::ResetUpdateArea() {
  Control<QLabel>("scGPLabel_MessageUpdate")
      ->setText(LF_TradStr(GF_GetProgramName()) + QStringLiteral(" is up to date"));
  if (env_.CheckForUpdate) env_.CheckForUpdate();
}

void TSettingsPage::scGPToggleSwitch_BetaChannelChangeState() {
  auto* sw = Control<QCheckBox>("scGPToggleSwitch_BetaChannel");
  if (GV_SettingsLoading.load()) {
    GV_bBetaChannel = sw->isChecked();
    return;
  }
  const bool old = GV_bBetaChannel.load();
  const bool on = sw->isChecked();
  GV_bBetaChannel = on;
  bool consent = true;
  if (on)
    consent = MU_ShowConfirm(QStringLiteral("Confirm"),
                             QStringLiteral("Joining the beta channel gives you early access to try out new features "
                                            "before they are officially released. However, it may affect your "
                                            "experience with the software. Are you sure you want to proceed?"),
                             {}, true, 20000, false, true) == MU_mrOk;
  if (consent) {
    if (GV_UserDB)
      GV_UserDB->SetConfigValue(QStringLiteral("BetaChannel"), on ? QStringLiteral("1") : QStringLiteral("0"), 0);
    if (on != old) ResetUpdateArea();
  } else {
    sw->setChecked(false);  // runs this handler again for the change to off
  }
  GV_bBetaChannel = sw->isChecked();
}

// ---------------------------------------------------------------------------------------
// Language

void TSettingsPage::scGPComboBox_LanguageChange() {
  auto* combo = Control<QComboBox>("scGPComboBox_Language");
  if (combo->currentIndex() < 0) return;
  TLanguageChangeHooks h;
  h.TranslateWindow = [this] {
    TranslateTexts();
    if (env_.TranslateWindow) env_.TranslateWindow();
  };
  h.ToSiblings = env_.LanguageToSiblings;
  h.RedrawStateLabel = env_.RedrawStateLabel;
  LM_ApplyLanguage(LM_ItemObj(combo, combo->currentIndex()), h);
  SP_TranslateSpeedMenu(Control<QComboBox>("scGPComboBox_SpeedSetTuning"));
  emit languageChanged();
}
