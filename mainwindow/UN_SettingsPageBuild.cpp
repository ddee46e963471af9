// The building of the settings area: its sub-pages, controls, password pairs and texts.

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

#include "UN_SettingsPageKit.h"

using namespace settings_page;

namespace {

// The regional relay servers of the server combo: region and server group; the hidden ones
// stay present but can be neither seen nor chosen.
struct Server {
  // Shown in brackets after the relay host's name in the combo.
  const char* region;
  // Passed to NF_GetServerGroupHosts for the relay host. Two regions may share a group, as China
  // and Asia - Oceania do; their items then differ only in the region text.
  TServerGroup group;
  // False hides the item but keeps its place, so the indexes of the items after it do not move.
  bool offered;
};
// The order fixes the combo indexes, since the table is appended after "Automatic" at 0: Europe is
// 1, China 3 and South America 5. Removing or reordering a row would shift the indexes behind it.
constexpr Server kServers[] = {
    {"Europe", TServerGroup::European, true},
    {"North America", TServerGroup::NorthAmerican, true},
    {"China", TServerGroup::AsiaPacific, false},
    {"Asia - Oceania", TServerGroup::AsiaPacific, false},
    {"South America", TServerGroup::LatinAmerican, false},
};

}  // namespace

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
  // Build comes first because the account section is moved into the Security sub-page that Build
  // creates.
  setObjectName(QStringLiteral("scPanel_Settings"));
  Build();
  AdoptAccountSection(PageOpzioni);
  // Walks from the last item to the first, so taking one out does not move those still to be
  // visited. takeAt hands the item over to the caller, hence the delete. With no box layout on the
  // parent, the page stays a plain child and is not placed.
  if (auto* l = PageOpzioni ? qobject_cast<QBoxLayout*>(PageOpzioni->layout()) : nullptr) {
    // The page takes the room the placeholder's closing stretch held.
    for (int i = l->count() - 1; i >= 0; --i)
      if (l->itemAt(i)->spacerItem()) delete l->takeAt(i);
    l->addWidget(this, 1);
  }
  if (PGV_Main) {
    // Read before the signal is connected, so the first page change already knows which page it
    // left.
    prevMainIndex_ = PGV_Main->currentIndex();
    connect(PGV_Main, &QStackedWidget::currentChanged, this, [this](int i) { AskedPageChange(i); });
  }
  // Needs the captions Build has collected. FormCreate runs it again once the language is chosen.
  TranslateTexts();
}

TSettingsPage::~TSettingsPage() = default;

// Wraps a page in a scroll area, adds it to body_ and, when Button is given, puts an entry in the
// left menu. body_ and the laid-out menu widget must exist by then, which is why Build creates
// them first.
QWidget* TSettingsPage::NewSubPage(TSettingsSubPage Page, const QString& Name, const QString& Button) {
  auto* scroll = new QScrollArea(body_);
  scroll->setWidgetResizable(true);
  auto* page = new QWidget(scroll);
  page->setObjectName(Name);
  auto* l = new QVBoxLayout(page);
  // This closing stretch keeps the controls together at the top. Code that appends to a sub-page
  // inserts at count() - 1 to stay above it.
  l->addStretch(1);
  scroll->setWidget(page);
  body_->addWidget(scroll);
  subPages_[Page] = page;
  if (!Button.isEmpty()) {
    auto* b = findChild<QWidget*>(QStringLiteral("scPanel_SettingsMenu"));
    auto* btn = new QPushButton(b);
    btn->setObjectName(Button);
    btn->setCheckable(true);
    // The entries share one parent, so exclusivity makes them act like radio buttons: checking one
    // unchecks the one before.
    btn->setAutoExclusive(true);
    b->layout()->addWidget(btn);
    menuButtons_[Page] = btn;
    connect(btn, &QPushButton::clicked, this, [this, Page] { ShowSubPage(Page); });
  }
  return page;
}

void TSettingsPage::AddSection(TSettingsSubPage Page, QWidget* Panel) {
  QWidget* page = SubPage(Page);
  // A null panel or a sub-page that was not built is ignored, and the panel then stays with its
  // present parent.
  if (!page || !Panel) return;
  auto* l = static_cast<QVBoxLayout*>(page->layout());
  Panel->setParent(page);
  // Inserts just above the closing stretch: with three widgets and the stretch, count() is 4 and
  // the panel goes to index 3. From here on the sub-page owns it.
  l->insertWidget(l->count() - 1, Panel);
}

void TSettingsPage::AdoptAccountSection(QWidget* Parent) {
  // The account part builds the account section (and its two-factor and admin-area panel) once,
  // into the settings' parent; the page shows them on its "Security" sub-page, where "Save all"
  // stores the account chosen, and reads and fills those very controls.
  if (!Parent) return;
  // Looks only among the direct children, where the section stands until it is adopted. If the
  // section, its switch or its combo is absent, nothing is moved or connected.
  auto* section = Parent->findChild<QWidget*>(QStringLiteral("scPanel_MasterAccountSection"), Qt::FindDirectChildrenOnly);
  auto* use = section ? section->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_UseMasterAccount")) : nullptr;
  auto* accounts = section ? section->findChild<QComboBox*>(QStringLiteral("scComboBox_MasterAccounts")) : nullptr;
  if (!use || !accounts) return;
  // At the top of the sub-page, in view as it opens.
  QWidget* page = SubPage(TSettingsSubPage::Security);
  auto* l = static_cast<QVBoxLayout*>(page->layout());
  // Besides placing it, the new parent makes the section a descendant of this page. ControlValue,
  // SetControlValue and PanelBySwitch search only below this page and would not find its controls
  // otherwise.
  section->setParent(page);
  l->insertWidget(0, section);
  if (auto* security = Parent->findChild<QWidget*>(QStringLiteral("scPanel_AccountSecurity"), Qt::FindDirectChildrenOnly)) {
    security->setParent(page);
    // Index 1 is right below the section just put at 0; the controls already on the sub-page move
    // down.
    l->insertWidget(1, security);
  }
  connect(use, &QCheckBox::toggled, this, [this] {
    ApplyFlags(kM | kS);
    PanelBySwitch("scPanel_MasterAccountSection", "scGPToggleSwitch_UseMasterAccount");
  });
  connect(accounts, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM | kS); });
}

QWidget* TSettingsPage::SubPage(TSettingsSubPage Page) const {
  // find is used rather than operator[], which would add a null entry for a missing sub-page and
  // could not be called in a const method.
  auto it = subPages_.find(Page);
  return it == subPages_.end() ? nullptr : it->second;
}

void TSettingsPage::ShowSubPage(TSettingsSubPage Page) {
  QWidget* page = SubPage(Page);
  if (!page) return;
  // body_ holds the scroll areas, not the pages. A page's parent is the scroll area's viewport,
  // and the viewport's parent is the area itself, hence the two steps up.
  body_->setCurrentWidget(page->parentWidget()->parentWidget());  // the scroll area
  // A sub-page without a menu entry, such as Account, leaves the entry checked before as it is.
  if (auto it = menuButtons_.find(Page); it != menuButtons_.end()) it->second->setChecked(true);
  // "Save all" belongs to the four sub-pages of the settings table.
  saveContainer_->setVisible(Page == TSettingsSubPage::General || Page == TSettingsSubPage::Security ||
                             Page == TSettingsSubPage::Connection || Page == TSettingsSubPage::FileFolder);
}

void TSettingsPage::ApplyFlags(int Flags) {
  // Flags are only raised here, never cleared. kM | kV, for example, raises _modified and
  // _ShouldChangeServer and leaves _SouldSendModify as it was.
  if (Flags & kM) _modified = true;
  if (Flags & kS) _SouldSendModify = true;
  if (Flags & kV) _ShouldChangeServer = true;
}

QCheckBox* TSettingsPage::AddSwitch(QWidget* Page, const char* Name, const char* Caption, int Flags) {
  auto* c = new QCheckBox(Page);
  c->setObjectName(QString::fromLatin1(Name));
  // The box has no text yet. The English caption is kept under the object name, and TranslateTexts
  // sets the text from it, so the name must be unique on the page.
  captions_[c->objectName()] = QString::fromLatin1(Caption);
  place(Page, c);
  // toggled also fires when the program changes the state, so a fill raises these flags too. With
  // Flags 0 nothing is connected, and the caller attaches a handler of its own.
  if (Flags) connect(c, &QCheckBox::toggled, this, [this, Flags] { ApplyFlags(Flags); });
  return c;
}

QLineEdit* TSettingsPage::AddEdit(QWidget* Page, const char* Name, const char* Caption, int Flags) {
  auto* label = new QLabel(Page);
  // The label gets its own name so that TranslateTexts finds it; the edit keeps the bare name, by
  // which its value is read and written.
  label->setObjectName(QString::fromLatin1(Name) + QStringLiteral("_Label"));
  captions_[label->objectName()] = QString::fromLatin1(Caption);
  auto* e = new QLineEdit(Page);
  e->setObjectName(QString::fromLatin1(Name));
  label->setBuddy(e);
  place(Page, label);
  place(Page, e);
  // textChanged reports a setText by the program as well as typing, unlike the textEdited signal
  // used for the password pairs.
  if (Flags) connect(e, &QLineEdit::textChanged, this, [this, Flags] { ApplyFlags(Flags); });
  return e;
}

TSettingsPage::Pair* TSettingsPage::AddPair(QWidget* Panel, const char* First, const char* Check,
                                            const char* Label, const char* Switch, int FirstFlags, int CheckFlags) {
  // Builds two hidden-text fields, an eye button for each and one mismatch label. The fields work
  // with eventFilter, which replaces the old text at the first key and compares both fields at
  // each key release.
  auto p = std::make_unique<Pair>();
  // The cast is unchecked, so Panel must already have a box layout; the panels made in Build do.
  auto* l = static_cast<QBoxLayout*>(Panel->layout());
  // Makes one row and hands the eye button back through the reference, so each call fills a
  // different member of the pair.
  auto field = [&](const char* name, QToolButton*& eye) {
    auto* row = new QWidget(Panel);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* e = new QLineEdit(row);
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    // Tag 0 marks the text as not typed by the user; eventFilter turns it to 1 at the first key.
    setTag(e, 0);
    e->installEventFilter(this);
    eye = new QToolButton(row);
    eye->setObjectName(QString::fromLatin1(name) + QStringLiteral("_Eye"));
    eye->setText(QStringLiteral("\u25C9"));
    // Hidden until the user types, so the eye can reveal a new text but not the stored one.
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
  // The switch has to be built before its pair. If it is not found, sw stays null and PairsAgree
  // leaves the pair unchecked.
  p->sw = findChild<QAbstractButton*>(QString::fromLatin1(Switch));
  p->firstFlags = FirstFlags;
  p->checkFlags = CheckFlags;
  // textEdited reports only the user's typing, so the setText calls in ResetPair do not raise the
  // pair's flags.
  connect(p->first, &QLineEdit::textEdited, this, [this, f = FirstFlags] { ApplyFlags(f); });
  connect(p->check, &QLineEdit::textEdited, this, [this, f = CheckFlags] { ApplyFlags(f); });
  pairs_.push_back(std::move(p));
  // The pointer stays valid when more pairs are added: the vector may move its unique_ptrs, but
  // the Pair itself stays where it is on the heap.
  return pairs_.back().get();
}

void TSettingsPage::PanelBySwitch(const char* Panel, const char* Switch) {
  // If either name is not found, nothing happens. The switch's name is passed on in lower case
  // together with its state.
  auto* sw = findChild<QAbstractButton*>(QString::fromLatin1(Switch));
  auto* panel = findChild<QWidget*>(QString::fromLatin1(Panel));
  if (sw && panel) GF_SetEditControlsColor(panel, sw->isChecked(), QString::fromLatin1(Switch).toLower(), false);
}

void TSettingsPage::Build() {
  // The order matters: the menu, body_ and the save container come before the sub-pages and the
  // final ShowSubPage, which use them, and each switch comes before the password pair that looks
  // it up by name.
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
  // Stays hidden until the options are opened with a configuration password set.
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
  // Cancel takes the same way out as the lock button: it asks when there are unsaved changes and
  // leads to the home page.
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
  // The empty button name means no menu entry, so this sub-page opens only through ShowSubPage.
  NewSubPage(TSettingsSubPage::Account, QStringLiteral("scGPPageViewerPage_Account"), QString());
  // Added after the last entry, so the spare height falls below the buttons and they stay at the
  // top.
  ml->addStretch(1);
  // The entries were made without text; the keys must match the button names given to NewSubPage
  // above, or an entry stays blank.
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
    // The left margin of 16 indents the controls under the switch they belong to.
    l->setContentsMargins(16, 0, 0, 0);
    auto* pl = static_cast<QVBoxLayout*>(page->layout());
    // Inserts above the sub-page's closing stretch, so panels follow one another in the order in
    // which they are made.
    pl->insertWidget(pl->count() - 1, p);
    return p;
  };

  // General.
  auto* langLabel = new QLabel(general);
  langLabel->setObjectName(QStringLiteral("scGPComboBox_Language_Label"));
  captions_[langLabel->objectName()] = QStringLiteral("Language");
  auto* lang = new QComboBox(general);
  lang->setObjectName(QStringLiteral("scGPComboBox_Language"));
  // Fixed indexes 0 and 1 keep the language at the top of the sub-page.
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
  // Flags 0, because this switch acts at once through its own handler instead of waiting for "Save
  // all".
  auto* multi = AddSwitch(general, "scGPToggleSwitch_MultiUser", "Multi-user mode (Terminal Server)", 0);
  connect(multi, &QCheckBox::toggled, this, [this] { scGPToggleSwitch_MultiUserChangeState(); });
  AddSwitch(general, "scGPCheckBox_ShowComputersWithNoGroup", "Show computers not assigned to a group", kM);
  AddSwitch(general, "scGPCheckBox_ShowComputersNotConnected", "Show computers not connected", kM);

  // Security.
  AddSwitch(security, "scGPToggleSwitch_UnattendedAccess", "Set a custom password to access this computer", kM | kS);
  // kS alone is enough for this pair: eventFilter already sets _modified at the first key.
  AddPair(panel(security, "scPanel_UnattendedPassword"), "scPasswordEdit_UnattendedAccess",
          "scPasswordEdit_UnattendedAccess_Check", "scGPLabel_PasswordNotMatch", "scGPToggleSwitch_UnattendedAccess",
          kS, kS);
  AddSwitch(security, "scGPToggleSwitch_ConfigPasswordProtection", "Protect program configuration with a password", kM);
  // No flags at all: a new configuration password counts as a change through eventFilter, but
  // raises neither the send nor the server flag.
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
  // Created without flags because AddSwitch would raise them during a fill as well; the handler
  // below leaves _modified alone while the page is loading.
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
  // toggled carries the new state, so it goes straight to setEnabled: entries can be added only
  // while the restriction is on.
  connect(restrict, &QCheckBox::toggled, add, &QPushButton::setEnabled);
  AddSwitch(security, "scGPToggleSwitch_CorvaneConsoleManagement", "Allow remote management from the web console",
            kM | kV);

  // Connection.
  auto* serverLabel = new QLabel(connection);
  serverLabel->setObjectName(QStringLiteral("scGPComboBox_ConnectionServer_Label"));
  captions_[serverLabel->objectName()] = QStringLiteral("Server selection");
  auto* server = new QComboBox(connection);
  server->setObjectName(QStringLiteral("scGPComboBox_ConnectionServer"));
  // Index 0, ahead of the regional servers, so a table row at position n sits at index n + 1.
  server->addItem(QStringLiteral("Automatic"));
  // The popup is normally a QListView, the class that can hide single rows. With another view the
  // cast gives null and the items are only made unselectable.
  auto* view = qobject_cast<QListView*>(server->view());
  for (const Server& s : kServers) {
    server->addItem(NF_GetServerGroupHosts(s.group).RelayHost + QStringLiteral(" (") + QLatin1String(s.region) +
                    QLatin1Char(')'));
    if (!s.offered) {
      // A QComboBox's standard items keep their flags under the role Qt::UserRole - 1. Writing 0
      // there clears both enabled and selectable, so neither the mouse nor the keyboard can pick
      // the item.
      server->setItemData(server->count() - 1, 0, Qt::UserRole - 1);  // not selectable
      if (view) view->setRowHidden(server->count() - 1, true);
    }
  }
  auto* cl = static_cast<QVBoxLayout*>(connection->layout());
  cl->insertWidget(0, serverLabel);
  cl->insertWidget(1, server);
  // Connected only after the items are in. The first addItem moves the index from -1 to 0 and
  // would otherwise mark the settings as modified while the page is being built.
  connect(server, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM | kV); });
  // The one control here that raises all three flags: the change must be saved, sent, and followed
  // by a change of server connection.
  auto* useProxy = AddSwitch(connection, "scGPToggleSwitch_UseProxy", "Use a proxy server", kM | kS | kV);
  QWidget* proxy = panel(connection, "scPanel_ProxyConfig");
  auto* detect = AddSwitch(proxy, "scGPToggleSwitch_DetectProxyServer", "Try to detect proxy server", kM | kV);
  AddEdit(proxy, "scEdit_AddressProxy", "Address", kM | kV);
  AddEdit(proxy, "scEdit_Portproxy", "Port", kM | kV);
  AddEdit(proxy, "scEdit_UsernameProxy", "Username", kM | kV);
  // The pair takes its switch from the proxy switch, so with the proxy off PairsAgree does not
  // check it. Flags on the first field suffice, as a new password has to be typed there too.
  AddPair(proxy, "scPasswordEdit_PasswordProxy", "scPasswordEdit_PasswordProxy_Check",
          "scGPLabel_ProxyPasswordNotMatch", "scGPToggleSwitch_UseProxy", kM | kV, 0);
  // This panel is not in the owners list below because its switch does one thing more: turning the
  // proxy off also turns detection off, so detection cannot stay on without a proxy.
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
  // Connected while the combo is still empty; CreateSpeedMenu blocks the signals while it fills
  // the list, so filling does not count as a change.
  connect(speed, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM); });
  auto* codecLabel = new QLabel(connection);
  codecLabel->setObjectName(QStringLiteral("scGPComboBox_VideoCodec_Label"));
  captions_[codecLabel->objectName()] = QStringLiteral("Default video codec (if supported)");
  auto* codec = new QComboBox(connection);
  codec->setObjectName(QStringLiteral("scGPComboBox_VideoCodec"));
  for (const char* c : kVideoCodecItems) codec->addItem(QString::fromLatin1(c));
  cl->insertWidget(cl->count() - 1, codecLabel);
  cl->insertWidget(cl->count() - 1, codec);
  // Like the server combo, connected after its items are added, so building the list raises no
  // flag.
  connect(codec, &QComboBox::currentIndexChanged, this, [this] { ApplyFlags(kM); });

  // File system.
  AddSwitch(files, "scGPToggleSwitch_AllowAutoRec", "Allow automatic session recording", kM | kS);
  AddEdit(files, "scGPEdit_CustomRecordingPath", "Recording file path", kM | kS);
  auto* selPath = new QPushButton(files);
  selPath->setObjectName(QStringLiteral("scGPButton_SelPath"));
  captions_[selPath->objectName()] = QStringLiteral("Path");
  auto* fl = static_cast<QVBoxLayout*>(files->layout());
  fl->insertWidget(fl->count() - 1, selPath);
  // The button only opens the choice of folder; the path itself is held by the edit above, which
  // can also be typed into.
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

  // Switches that own a panel.
  const std::pair<const char*, const char*> owners[] = {
      {"scGPToggleSwitch_UnattendedAccess", "scPanel_UnattendedPassword"},
      {"scGPToggleSwitch_ConfigPasswordProtection", "scPanel_ProtectSoftwareConfiguration"},
      {"scGPToggleSwitch_AddressBookProtection", "scPanel_AddressBookPassword"},
      {"scGPToggleSwitch_Impersonation", "scPanel_Impersonate"},
  };
  // Each switch named in the list must already exist, because the result of findChild goes to
  // connect unchecked. The lambda copies the name pointers, which stay valid after owners is gone
  // since they point to string literals.
  for (auto [sw, pn] : owners)
    connect(findChild<QCheckBox*>(QString::fromLatin1(sw)), &QCheckBox::toggled, this,
            [this, sw, pn] { PanelBySwitch(pn, sw); });
  CreateLangMenu();
  CreateSpeedMenu();
  // Last, because it needs the scroll areas, the menu entries and the save container. It also sets
  // the first menu entry as checked.
  ShowSubPage(TSettingsSubPage::General);
}

void TSettingsPage::TranslateTexts() {
  // Starts from the English captions each time, not from the text on screen, so the language can
  // be changed repeatedly. A name with no object, or one that is neither button nor label, is
  // passed over.
  for (const auto& [name, english] : captions_) {
    QObject* o = findChild<QObject*>(name);
    if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(LF_TradStr(english));
    else if (auto* l = qobject_cast<QLabel*>(o)) l->setText(LF_TradStr(english));
  }
  // The lock button shows a symbol, so only its tooltip is translated and it has no entry in
  // captions_.
  lockButton_->setToolTip(LF_TradStr(QStringLiteral("Settings unlocked. click here to lock again")));
}

// The leading :: selects the free function that fills the combo; the plain name would find this
// member instead.
void TSettingsPage::CreateLangMenu() { ::CreateLangMenu(Control<QComboBox>("scGPComboBox_Language")); }
void TSettingsPage::CreateSpeedMenu() {
  auto* c = Control<QComboBox>("scGPComboBox_SpeedSetTuning");
  // Keeps the former blocking state and restores it afterwards, so a caller that had already
  // blocked the combo's signals still finds them blocked.
  const bool blocked = c->blockSignals(true);
  ::CreateSpeedMenu(c);
  c->blockSignals(blocked);
}

