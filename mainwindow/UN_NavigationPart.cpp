// The window's page navigation, the "Info" sub-page, the home page's links and partner panel,
// the control-actions page's period and the promotion gate (see UN_NavigationPart.h).

#include "UN_NavigationPart.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>

#include "UN_AboutUpdatePanel.h"
#include "UN_AccountPanel.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HistoryPagePart.h"
#include "UN_HostVars.h"
#include "UN_InfoPage.h"
#include "UN_LanguageFunction.h"
#include "UN_LogExport.h"
#include "UN_NetFunctions.h"
#include "UN_PageNavigation.h"
#include "UN_PipeSenders.h"
#include "UN_Promotion.h"
#include "UN_RebrandingPanel.h"
#include "UN_RestThread.h"
#include "UN_SettingsPage.h"
#include "UN_TTHGetPromoNotifications.h"

namespace {
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

// Keeps what the promotion threads read of the window in plain values: its minimised state
// (written on the main thread). It goes with the part that owns Minimised.
class TWindowStateWatch : public QObject {
 public:
  // The watch is a child of Owner, so nobody has to keep a pointer to it. It writes straight into
  // the owner's flag, which therefore has to outlive the last window event.
  TWindowStateWatch(QObject* Owner, QWidget* Window, std::atomic<bool>& Minimised)
      : QObject(Owner), window_(Window), minimised_(Minimised) {
    Window->installEventFilter(this);
  }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Only changes of the window's state are recorded, so the flag keeps its start value until the
    // first one arrives.
    if (Watched == window_ && Event->type() == QEvent::WindowStateChange) minimised_ = window_->isMinimized();
    // False lets the event go on to the window, which still has to handle it.
    return false;
  }

 private:
  QWidget* window_;
  std::atomic<bool>& minimised_;
};
}  // namespace

TNavigationPart::TNavigationPart(IPagesHost& Host, THistoryPagePart& History, const TPagesWidgets& Widgets)
    : host_(Host), history_(History), w_(Widgets), desktop_(std::make_shared<TProgramPagesDesktop>()) {
  // Runs first, because BuildPageNavigation ends its work on the home page by splitting it into
  // columns, and the links and partner panels must be there by then.
  BuildHomeLinks();
  BuildPageNavigation();
}

TNavigationPart::~TNavigationPart() = default;

void TNavigationPart::SetDesktop(std::shared_ptr<IPagesDesktop> Desktop) {
  // The promotion threads fetch the desktop while the main thread may replace it, so both sides
  // take the lock.
  std::lock_guard<std::mutex> lock(desktopLock_);
  desktop_ = std::move(Desktop);
}

std::shared_ptr<IPagesDesktop> TNavigationPart::Desktop() const {
  std::lock_guard<std::mutex> lock(desktopLock_);
  // Returns a copy of the shared pointer. A caller can go on using its desktop without the lock,
  // even if SetDesktop installs another one meanwhile.
  return desktop_;
}

bool TProgramPagesDesktop::OpenInSession(const QString& Url) { return GF_OpenURL(Url); }
bool TProgramPagesDesktop::OpenOnDesktop(const QString& Url) { return QDesktopServices::openUrl(QUrl(Url)); }
bool TProgramPagesDesktop::ExportLogs(const QString& Folder) { return GF_ExportAllLogs(Folder); }
void TProgramPagesDesktop::OpenFolder(const QString& Folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(Folder)); }
bool TProgramPagesDesktop::PromotionSiteResponds() {
  // Makes a network request and can take a while, so it belongs on a worker thread;
  // ShowMarketingMessage is called from one.
  return NF_IsConnToInternetAndSiteRespond(QStringLiteral("https://") + AP_ContentServerHost() + QStringLiteral("/"));
}

void TNavigationPart::BuildHomeLinks() {
  QWidget* homePage = w_.Home;
  // The cast is unchecked: the home page must already have a vertical box layout.
  auto* home = static_cast<QVBoxLayout*>(homePage->layout());
  for (auto [panel, name] : {std::pair{&rebrInfo_, "scGPPanel_RebrInfo"}, std::pair{&rebrInfoLeft_, "scGPPanel_RebrInfoLeft"}}) {
    *panel = new QWidget(homePage);
    (*panel)->setObjectName(QString::fromLatin1(name));
    // The layout is created here because populateRebrandedInfosInMainFormaControlPanel later adds
    // the partner frame to it.
    new QVBoxLayout(*panel);
    (*panel)->hide();
    // Inserting at count - 1 keeps the layout's last item last. With five items the two panels
    // take positions 4 and 5, and the old last item moves to 6; the row of links further down uses
    // the same rule.
    home->insertWidget(home->count() - 1, *panel);
  }
  auto* links = new QHBoxLayout;
  privacyPolicy_ = new QPushButton(homePage);
  LF_SetText(privacyPolicy_, QStringLiteral("Privacy policy"));
  privacyPolicy_->setObjectName(QStringLiteral("scGPCharGlyphButton_PrivacyPolicy"));
  eula_ = new QPushButton(homePage);
  LF_SetText(eula_, QStringLiteral("EULA (license agreement)"));
  eula_->setObjectName(QStringLiteral("scGPCharGlyphButton_EULA"));
  for (QPushButton* b : {privacyPolicy_, eula_}) {
    b->setFlat(true);
    links->addWidget(b);
  }
  // The button sits in a panel of its own, so the partner view can hide the support area as a
  // whole without touching the other links.
  supportPanel_ = new QWidget(homePage);
  supportPanel_->setObjectName(QStringLiteral("scGPPanel_RiceviAssistenza"));
  auto* support = new QHBoxLayout(supportPanel_);
  support->setContentsMargins(0, 0, 0, 0);
  receiveSupport_ = new QPushButton(supportPanel_);
  LF_SetText(receiveSupport_, QStringLiteral("Receive support"));
  receiveSupport_->setObjectName(QStringLiteral("scGPCharGlyphButton_ReceiveSupport"));
  receiveSupport_->setFlat(true);
  support->addWidget(receiveSupport_);
  links->addWidget(supportPanel_);
  links->addStretch(1);
  home->insertLayout(home->count() - 1, links);
  connect(receiveSupport_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_ReceiveSupportClick(); });
  // The control-actions page: the period of the actions shown.
  QWidget* actions = w_.ControlActions;
  auto* period = new QHBoxLayout;
  // Builds one captioned date field. The caption arrives as the English text and goes through
  // LF_SetText, so it can be translated again later. Both fields start at today.
  auto dateField = [actions, period](const char* name, const char* caption) {
    auto* label = new QLabel(actions);
    LF_SetText(label, QString::fromUtf8(caption));
    auto* field = new QDateEdit(QDate::currentDate(), actions);
    field->setObjectName(QString::fromLatin1(name));
    field->setCalendarPopup(true);
    label->setBuddy(field);
    period->addWidget(label);
    period->addWidget(field);
    return field;
  };
  DT_CAFrom_ = dateField("DT_CAFrom", LF_TEXT("From"));
  DT_CATo_ = dateField("DT_CATo", LF_TEXT("To"));
  period->addStretch(1);
  // Position 1 puts the period below the first item of the page. The cast requires a vertical box
  // layout here too.
  static_cast<QVBoxLayout*>(actions->layout())->insertLayout(1, period);
  // Connected after the fields have been created with today's date, so building the page triggers
  // none of these handlers. A change of the start date runs two handlers, a change of the end date
  // one.
  connect(DT_CAFrom_, &QDateEdit::dateChanged, this, [this](const QDate&) {
    DT_CAFromChange();
    DT_CAFromDateChange();
  });
  connect(DT_CATo_, &QDateEdit::dateChanged, this, [this](const QDate&) { DT_CAToDateChange(); });
  connect(privacyPolicy_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_PrivacyPolicyClick(); });
  connect(eula_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_EULAClick(); });
}

void TNavigationPart::BuildPageNavigation() {
  QWidget* window = w_.Window;
  QStackedWidget* main = w_.Main;
  new TWindowStateWatch(this, window, minimised_);

  // The top bar, between the title bar and the pages.
  bar_ = new TPageNavigationBar(window);
  // The bar takes the position of the page stack and pushes it down by one. A window without a box
  // layout still gets the bar as a child, but not placed by a layout.
  if (auto* root = qobject_cast<QBoxLayout*>(window->layout())) root->insertWidget(root->indexOf(main), bar_);
  home_ = bar_->AddButton(QStringLiteral("scGPCharGlyphButton_Home"));
  // This button and the history button are made elsewhere and found by object name, so they must
  // exist before this part is built. Renaming one there removes it from the bar here.
  addressBook_ = window->findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_AddressBook"));
  if (addressBook_) bar_->AddButton(addressBook_);
  historyButton_ = window->findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_OutBoundHistory"));
  if (historyButton_) bar_->AddButton(historyButton_);
  settings_ = bar_->AddButton(QStringLiteral("scGPCharGlyphButton_Options"));
  adminArea_ = bar_->AddButton(QStringLiteral("scGPCharGlyphButton_AdminAreaTop"));
  bar_->SetPage(w_.Home, home_);
  bar_->SetPage(w_.AddressBook, addressBook_);
  bar_->SetPage(w_.History, historyButton_);
  bar_->SetPage(w_.Settings, settings_);
  // A click that leads nowhere (a refused password) leaves the bar as the page is.
  for (QPushButton* b : bar_->Buttons())
    connect(b, &QPushButton::clicked, this, [this] { bar_->ShowPressed(w_.Main->currentWidget()); });
  // Connected after the handler above, so a click first redraws the bar for the old page and then
  // changes the page. The change itself reaches PGV_MainChangePage, which marks the new button.
  connect(home_, &QPushButton::clicked, this, [this] { w_.Main->setCurrentWidget(w_.Home); });
  connect(settings_, &QPushButton::clicked, this, [this] {
    if (w_.SettingsPage) w_.SettingsPage->scGPCharGlyphButton_OptionsClick();
  });
  connect(adminArea_, &QPushButton::clicked, this, [this] { host_.OpenWebAdminArea(); });

  // The product buttons of the home page.
  products_ = new QWidget(w_.Home);
  products_->setObjectName(QStringLiteral("scGPPanel_Products"));
  auto* pl = new QHBoxLayout(products_);
  pl->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < PR_ProductButtons().size(); ++i) {
    const TProductButton& p = PR_ProductButtons()[i];
    auto* b = new QPushButton(products_);
    b->setObjectName(QString::fromLatin1(p.Name));
    b->setFlat(true);
    pl->addWidget(b);
    // The index is captured by value, so each button keeps its own number after the loop has moved
    // on.
    connect(b, &QPushButton::clicked, this, [this, i] { ProductButtonClick(int(i)); });
  }
  if (auto* home = qobject_cast<QBoxLayout*>(w_.Home->layout())) {
    QWidget* login = w_.LoginBox;
    const int at = login ? home->indexOf(login) : -1;
    // Taking the login box's position pushes the box down. With the box at 3, the products go to 3
    // and the logo to 4, which leaves the box at 5. Without a login box both are appended at the
    // end.
    home->insertWidget(at >= 0 ? at : home->count(), products_);
    // The logo container of the login form, above it.
    loginLogo_ = new TLogoContainer(w_.Home, QStringLiteral("scGPPanel_ContainerLogoRemote"));
    home->insertWidget(at >= 0 ? at + 1 : home->count(), loginLogo_);
  }
  // Own ID, password and the connect boxes on the left; the rest on the right.
  PN_SplitIntoColumns(w_.Home, w_.HomeNotice, 3, 2);

  // The "Info" sub-page of the settings area.
  if (TSettingsPage* settingsPage = w_.SettingsPage) {
    info_ = new TInfoPagePanel(w_.Settings);
    settingsPage->AddSection(TSettingsSubPage::About, info_);
    if (w_.AboutUpdate) settingsPage->AddSection(TSettingsSubPage::About, w_.AboutUpdate);
    if (auto* about = settingsPage->findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_about")))
      connect(about, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_aboutClick(); });
    connect(info_->scGPButton_ExportLogs, &QPushButton::clicked, this, [this] { scGPButton_ExportLogsClick(); });
    connect(info_->scGPButton_reboot, &QPushButton::clicked, this, [this] { host_.RebootProgram(); });
    connect(settingsPage, &TSettingsPage::languageChanged, this, [this] { TranslateNavigation(); });
    if (auto* promo = settingsPage->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_PromoNotifications"))) {
      // The start value is copied by hand, because toggled reports later changes only. The copy
      // exists for the promotion threads, which must not read the widget.
      promoSwitchOn_ = promo->isChecked();
      connect(promo, &QCheckBox::toggled, this, [this](bool on) { promoSwitchOn_ = on; });
    }
  }
  connect(main, &QStackedWidget::currentChanged, this, [this](int) { PGV_MainChangePage(); });
  // The page already on show sends no change signal, so the remembered page and the pressed button
  // are set here once.
  prevMainPage_ = main->currentWidget();
  bar_->ShowPressed(main->currentWidget());
  // Runs last, since it writes the captions of all buttons made above. Later calls come from the
  // languageChanged signal.
  TranslateNavigation();
}

void TNavigationPart::TranslateNavigation() {
  // Remembered, so the window's own translation (TranslateTexts) shows them again after the
  // start has chosen the language.
  auto caption = [](QPushButton* b, const char* text) { LF_SetText(b, QString::fromUtf8(text)); };
  caption(home_, LF_TEXT("Home"));
  caption(addressBook_, LF_TEXT("Address book"));
  caption(historyButton_, LF_TEXT("Connection history"));
  caption(settings_, LF_TEXT("Settings"));
  caption(adminArea_, LF_TEXT("Administrative area"));
  // The product buttons are looked up under the names given in BuildPageNavigation, so the table
  // of buttons is the one place that pairs a name with its caption.
  for (size_t i = 0; i < PR_ProductButtons().size(); ++i)
    caption(products_->findChild<QPushButton*>(QString::fromLatin1(PR_ProductButtons()[i].Name)),
            PR_ProductButtons()[i].Caption);
  if (info_) info_->TranslateTexts();
}

void TNavigationPart::PGV_MainChangePage() {
  // The pages' own steps (the history's and the address book's loading, the settings check,
  // the home page's last connections) run in their handlers; here the bar and the page left.
  QWidget* now = w_.Main->currentWidget();
  // Both pages trigger the header step, but what it writes is the header of the history list.
  if (now == w_.History || now == w_.AddressBook) FormatListHeader();
  bar_->ShowPressed(now);
  // Updated after the steps above, so until this line prevMainPage_ still names the page that was
  // left.
  prevMainPage_ = now;
  log(QStringLiteral("[TPrimaryForm.PGV_MainChangePage] page shown: ") + (now ? now->objectName() : QString()));
  // What a person sees now, for the checks of the window in each language.
  if (GV_DebugMode.load())
    log(QStringLiteral("[TPrimaryForm.PGV_MainChangePage] texts shown: ") +
        PN_ShownTexts(w_.Window).join(QStringLiteral(" | ")));
}

void TNavigationPart::FormatListHeader() {
  UN_Guard(QStringLiteral("TPrimaryForm.FormatListHeader"), [this] {
    static const char* const captions[] = {LF_TEXT("ID"),           LF_TEXT("Computer name"), LF_TEXT("Description"),
                                           LF_TEXT("Organization"), LF_TEXT("Operating system"),
                                           LF_TEXT("Version"),      LF_TEXT("Public ip"),     LF_TEXT("Private ip"),
                                           LF_TEXT("Last connection")};
    if (QTreeWidget* list = history_.HistoryList()) {
      // The English captions are collected first and handed over together, leaving the translation
      // to LF_SetHeader.
      QStringList english;
      for (const char* c : captions) english << QString::fromLatin1(c);
      LF_SetHeader(list, english);
      // The nine captions fill columns 0 to 8; column 9 has no heading and gets an empty text so
      // that no default number shows there.
      list->headerItem()->setText(9, QString());
    }
  });
}

void TNavigationPart::scGPCharGlyphButton_aboutClick() {
  // Both are missing when the window was built without a settings page, and there is nothing to
  // show then.
  if (!info_ || !w_.SettingsPage) return;
  TInfoPagePanel& info = *info_;
  w_.SettingsPage->ShowSubPage(TSettingsSubPage::About);
  if (w_.AboutUpdate) {
    // A width of 0 takes the update button's panel out of sight while the widget itself stays
    // shown. It happens before the update check at the end, so an earlier result does not stay
    // visible meanwhile.
    w_.AboutUpdate->scGPPanel_ButtonUpdate->setMinimumWidth(0);
    w_.AboutUpdate->scGPPanel_ButtonUpdate->setMaximumWidth(0);
  }
  // The widths are measured from the current captions each time the page opens, so they follow a
  // change of language or of screen resolution.
  for (QPushButton* b : {info.scGPButton_reboot, info.scGPButton_ExportLogs})
    b->setFixedWidth(IP_CaptionButtonWidth(w_.Window->fontMetrics().horizontalAdvance(b->text()), w_.Window->logicalDpiX()));
  info.scGPLabel_VersionInfo->setText(IP_VersionCaption(GV_ProgramVersion));
  log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_aboutClick] ") + info.scGPLabel_VersionInfo->text());
  // Comes last, when the page is already visible and holds its version text.
  host_.CheckForUpdate();
}

void TNavigationPart::scGPButton_ExportLogsClick() {
  const QString folder = GV_ProgramDataPath + QStringLiteral("Exported/");
  const std::shared_ptr<IPagesDesktop> desktop = Desktop();
  // The lambdas refer to the local pointer, so they are valid for the length of this call only;
  // IP_ExportLogs must not keep them.
  IP_ExportLogs(
      folder, [&desktop](const QString& f) { return desktop->ExportLogs(f); },
      [&desktop](const QString& f) { desktop->OpenFolder(f); });
}

void TNavigationPart::ProductButtonClick(int Index) {
  // The check for a negative number has to come before the cast to size_t below, which would turn
  // it into a huge index.
  if (Index < 0 || Index >= int(PR_ProductButtons().size())) return;
  // The product address depends on the user's language setting, whereas the links below use the
  // name of the current program language.
  OpenWebLink(PR_ProductUrl(PR_ProductButtons()[size_t(Index)], GV_UserLanguage.get()));
}

bool TNavigationPart::OpenWebLink(const QString& Url) {
  // The local pointer keeps one desktop for both ways of opening the link, even if it is replaced
  // meanwhile.
  const std::shared_ptr<IPagesDesktop> desktop = Desktop();
  return PG_OpenWebLink(
      Url, [&desktop](const QString& u) { return desktop->OpenInSession(u); },
      [&desktop](const QString& u) { return desktop->OpenOnDesktop(u); });
}

void TNavigationPart::scGPCharGlyphButton_PrivacyPolicyClick() { OpenWebLink(PG_PrivacyPolicyUrl(GV_sCurrentLanguageName)); }
void TNavigationPart::scGPCharGlyphButton_EULAClick() { OpenWebLink(PG_EulaUrl(GV_sCurrentLanguageName)); }

void TNavigationPart::scGPCharGlyphButton_ReceiveSupportClick() {
  // The address is put together from the site, the page and a language query, in that order; the
  // query has to stay at the end.
  OpenWebLink(PG_WebSite() + QStringLiteral("/contacts.aspx") + PG_LanguageQuery(GV_sCurrentLanguageName));
}

// The page lists no actions of its own yet: a new period changes nothing that is shown.
void TNavigationPart::RefreshControlActions() {}
void TNavigationPart::DT_CAFromChange() { RefreshControlActions(); }
void TNavigationPart::DT_CAFromDateChange() { RefreshControlActions(); }
void TNavigationPart::DT_CAToDateChange() { RefreshControlActions(); }

// ---------------------------------------------------------------------------------------
// The partner panel and the promotions

void TNavigationPart::InformationForShow() {
  // Without rebranding the partner step is skipped, and both partner panels stay hidden as
  // BuildHomeLinks left them.
  if (GV_bIsRebranded.load()) populateRebrandedInfosInMainFormaControlPanel(RB_PartnerFromRebranding());
  history_.PopulateSearchBoxLastConnHosts();
}

void TNavigationPart::populateRebrandedInfosInMainFormaControlPanel(const TPartnerInfo& Partner) {
  const QString tag = QStringLiteral("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - ");
  if (GV_bIsRebranded.load())
    if (QPushButton* elevate = host_.ElevateButton()) elevate->setLayoutDirection(Qt::RightToLeft);
  QScrollArea* lastConn = history_.LastConnList();
  // Without a partner name the standard links, the support panel, the last connections and the
  // product buttons are shown, and nothing of a partner is added.
  if (Partner.name.isEmpty()) {
    lastConn->show();
    rebrInfo_->hide();
    eula_->show();
    privacyPolicy_->show();
    supportPanel_->show();
    receiveSupport_->show();
    ShowStandardPromotionPanels();
    return;
  }
  log(tag + QStringLiteral("sRebrComanyName: ") + Partner.name);
  if (QLabel* title = host_.AppTitle()) title->setText(GF_GetProgramName());
  // The partner frame has two possible places: the left panel leaves the last connections visible,
  // while the other one takes the place of that list.
  QWidget* target = Partner.ro ? rebrInfoLeft_ : rebrInfo_;
  if (Partner.ro) {
    rebrInfoLeft_->show();
  } else {
    lastConn->hide();
    rebrInfo_->show();
  }
  if (Partner.ic) {
    log(tag + QStringLiteral("GF_GetRebrandingCustomIcon: True"));
    // The logo containers are filled before the standard support panel and the licence link are
    // hidden. The privacy link is not touched here.
    PutPartnerInLogoContainers(Partner);
    supportPanel_->hide();
    eula_->hide();
    log(tag + QStringLiteral("SEZIONE UPDATE DELLE OPZIONI: ") + Partner.name);
    log(tag + QStringLiteral("SEZIONE LOGIN DELL HOME PAGE: ") + Partner.name);
  }
  // Frames of an earlier call are deleted first, so repeated calls leave one frame and not a stack
  // of them. The loop runs over a list that findChildren has already copied, so deleting the
  // widgets does not disturb it. Limiting the search to direct children spares frames nested
  // deeper.
  for (auto* old : target->findChildren<TFrameRebrandingInfo*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  target->layout()->addWidget(new TFrameRebrandingInfo(target, Partner));
  log(tag + QStringLiteral("ALTRE INFOS WEB: ") + Partner.web);
  log(tag + QStringLiteral("ALTRE INFOS EMAIL: ") + Partner.email);
  log(tag + QStringLiteral("ALTRE INFOS TEL: ") + Partner.tel);
}

void TNavigationPart::PutPartnerInLogoContainers(const TPartnerInfo& Partner) {
  // Either container can be missing: the first without a settings page, the second when the home
  // page has no box layout.
  if (info_) info_->scGPPanel_ContainerLogo->PutPartnerBox(Partner, info_->scGPPanel_HeaderInfo);
  if (loginLogo_) loginLogo_->PutPartnerBox(Partner, nullptr);
}

void TNavigationPart::ShowStandardPromotionPanels() {
  if (products_) products_->show();
}

bool TNavigationPart::ShowMarketingMessage() {
  // Called from the promotion threads: only plain values of the window are read.
  TPromotionGate g;
  // The gate is filled with copies, so the decision below rests on one set of values even if the
  // window changes meanwhile.
  g.MostlyController = GV_bMostUsageControl.load();
  g.PromoNotificationsOn = promoSwitchOn_.load();
  g.Minimised = minimised_.load();
  g.Visible = host_.WindowVisible();
  // Tests whether a list is present at all, not what it contains.
  g.ListDownloaded = GV_MarketingMessageList.get() != nullptr;
  const std::shared_ptr<IPagesDesktop> desktop = Desktop();
  // The site check is passed as a function, so the request is made only if PR_PromotionAllowed
  // calls it. The lambda uses the local desktop pointer and must not be kept after the call.
  return PR_PromotionAllowed(g, [&desktop] { return desktop->PromotionSiteResponds(); });
}
