// The window's page navigation (the top bar and what every page change does), the "Info"
// sub-page of the settings area with "Export Logs", the home page's product buttons and the
// promotion gate.

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "MainForm.h"
#include "UN_AboutUpdatePanel.h"
#include "UN_AccountPanel.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_InfoPage.h"
#include "UN_LanguageFunction.h"
#include "UN_LogExport.h"
#include "UN_NetFunctions.h"
#include "UN_PageNavigation.h"
#include "UN_Promotion.h"
#include "UN_RebrandingPanel.h"
#include "UN_RestThread.h"
#include "UN_SettingsPage.h"
#include "UN_TTHGetPromoNotifications.h"

namespace {
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

// Keeps what the promotion threads read of the window in plain values: its minimised state
// and the promotion switch of the settings (both written on the main thread).
class TWindowStateWatch : public QObject {
 public:
  // The window becomes the Qt parent and deletes this object, which is why the caller can use a
  // bare new. Minimised is kept by reference, so the flag must exist for as long as the window can
  // deliver events to this filter.
  TWindowStateWatch(QWidget* Window, std::atomic<bool>& Minimised)
      : QObject(Window), window_(Window), minimised_(Minimised) {
    Window->installEventFilter(this);
  }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Qt sends WindowStateChange after the state has changed, so isMinimized() already gives the
    // new value. The filter runs on the main thread, and the atomic carries the result to the
    // others.
    if (Watched == window_ && Event->type() == QEvent::WindowStateChange) minimised_ = window_->isMinimized();
    // False lets the event go on to the window. Returning true would swallow it, and the window
    // would no longer react to its own events.
    return false;
  }

 private:
  QWidget* window_;
  std::atomic<bool>& minimised_;
};
}  // namespace

// The plain pointers do not own anything: the widgets belong to their Qt parents. Several may stay
// null, such as addressBook and history if their buttons are not found, or info if there is no
// settings page.
struct TNavigationState {
  TPageNavigationBar* bar = nullptr;
  QPushButton* home = nullptr;
  QPushButton* addressBook = nullptr;
  QPushButton* history = nullptr;
  QPushButton* settings = nullptr;
  QPushButton* adminArea = nullptr;
  TInfoPagePanel* info = nullptr;
  TLogoContainer* loginLogo = nullptr;
  QWidget* products = nullptr;
  // A QPointer turns null by itself when the page is deleted, so PrevMainPage() cannot return a
  // dangling pointer.
  QPointer<QWidget> prevMainPage;
  // These two flags are written on the main thread and read from the promotion threads, hence the
  // atomics. Both start as false, so until the settings switch has been read promotions count as
  // switched off.
  std::atomic<bool> minimised{false};
  std::atomic<bool> promoSwitchOn{false};
};

// These accessors may be called before BuildPageNavigation and then give null instead of failing.
TPageNavigationBar* TPrimaryForm::NavigationBar() const { return nav_ ? nav_->bar : nullptr; }
TInfoPagePanel* TPrimaryForm::InfoPage() const { return nav_ ? nav_->info : nullptr; }
QWidget* TPrimaryForm::PrevMainPage() const { return nav_ ? nav_->prevMainPage.data() : nullptr; }
QWidget* TPrimaryForm::ProductPanel() const { return nav_ ? nav_->products : nullptr; }
TLogoContainer* TPrimaryForm::LoginLogoContainer() const { return nav_ ? nav_->loginLogo : nullptr; }

// Must run after the pages, the stack, and the account, settings and update panels are made. A
// panel that is still null is skipped, and its widgets are not added later.
void TPrimaryForm::BuildPageNavigation() {
  nav_ = std::make_shared<TNavigationState>();
  TNavigationState& n = *nav_;
  new TWindowStateWatch(this, n.minimised);

  // The top bar, between the title bar and the pages.
  n.bar = new TPageNavigationBar(this);
  // Inserting at the stack's own index pushes the stack down by one: if the pages are at index 1,
  // the bar takes 1 and the pages move to 2.
  if (auto* root = qobject_cast<QBoxLayout*>(layout())) root->insertWidget(root->indexOf(PGV_Main_), n.bar);
  n.home = n.bar->AddButton(QStringLiteral("scGPCharGlyphButton_Home"));
  // This button already exists elsewhere in the window and is found by its object name, so
  // renaming it would remove it from the bar without an error.
  n.addressBook = findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_AddressBook"));
  if (n.addressBook) n.bar->AddButton(n.addressBook);
  n.history = findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_OutBoundHistory"));
  if (n.history) n.bar->AddButton(n.history);
  n.settings = n.bar->AddButton(QStringLiteral("scGPCharGlyphButton_Options"));
  n.adminArea = n.bar->AddButton(QStringLiteral("scGPCharGlyphButton_AdminAreaTop"));
  n.bar->SetPage(Page_Home_, n.home);
  n.bar->SetPage(Page_Rubrica_, n.addressBook);
  n.bar->SetPage(Page_Cronologia_, n.history);
  n.bar->SetPage(Page_Opzioni_, n.settings);
  // A click that leads nowhere (a refused password) leaves the bar as the page is.
  for (QPushButton* b : n.bar->Buttons())
    connect(b, &QPushButton::clicked, this, [this] { nav_->bar->ShowPressed(PGV_Main_->currentWidget()); });
  // Connected after the ShowPressed slot above, and Qt runs slots in connection order. The bar is
  // first set back to the page still shown, then the page change presses the new button through
  // PGV_MainChangePage.
  connect(n.home, &QPushButton::clicked, this, [this] { PGV_Main_->setCurrentWidget(Page_Home_); });
  connect(n.settings, &QPushButton::clicked, this, [this] {
    if (settingsPage_) settingsPage_->scGPCharGlyphButton_OptionsClick();
  });
  // accountPanel_ is tested at the click, not when the connection is made, so a panel that is
  // missing now but set later still works.
  connect(n.adminArea, &QPushButton::clicked, this, [this] {
    if (accountPanel_) accountPanel_->OpenWebAdminArea();
  });

  // The product buttons of the home page.
  n.products = new QWidget(Page_Home_);
  n.products->setObjectName(QStringLiteral("scGPPanel_Products"));
  auto* pl = new QHBoxLayout(n.products);
  pl->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < PR_ProductButtons().size(); ++i) {
    const TProductButton& p = PR_ProductButtons()[i];
    auto* b = new QPushButton(n.products);
    b->setObjectName(QString::fromLatin1(p.Name));
    b->setFlat(true);
    pl->addWidget(b);
    // The index is captured by value because the loop variable is gone by the time of the click.
    // It must stay the position in PR_ProductButtons().
    connect(b, &QPushButton::clicked, this, [this, i] { ProductButtonClick(int(i)); });
  }
  if (auto* home = qobject_cast<QBoxLayout*>(Page_Home_->layout())) {
    QWidget* login = accountPanel_ ? accountPanel_->LoginBox : nullptr;
    // Stays -1 if there is no login box or if it does not sit directly in this layout. Both
    // widgets are then appended at the end.
    const int at = login ? home->indexOf(login) : -1;
    // With the login box at index 2, the products go in at 2 and push it to 3. The logo then goes
    // in at 3, so the order becomes products, logo, login box.
    home->insertWidget(at >= 0 ? at : home->count(), n.products);
    // The logo container of the login form, above it.
    n.loginLogo = new TLogoContainer(Page_Home_, QStringLiteral("scGPPanel_ContainerLogoRemote"));
    home->insertWidget(at >= 0 ? at + 1 : home->count(), n.loginLogo);
  }
  // Own ID, password and the connect boxes on the left; the rest on the right.
  PN_SplitIntoColumns(Page_Home_, scGPLabel_WrongIdFormat_, 3, 2);

  // The "Info" sub-page of the settings area.
  if (settingsPage_) {
    // The panel is made only if there is a settings page, so code that uses info elsewhere has to
    // test it for null.
    n.info = new TInfoPagePanel(Page_Opzioni_);
    settingsPage_->AddSection(TSettingsSubPage::About, n.info);
    if (aboutUpdate_) settingsPage_->AddSection(TSettingsSubPage::About, aboutUpdate_);
    if (auto* about = settingsPage_->findChild<QPushButton*>(QStringLiteral("scGPCharGlyphButton_about")))
      connect(about, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_aboutClick(); });
    connect(n.info->scGPButton_ExportLogs, &QPushButton::clicked, this, [this] { scGPButton_ExportLogsClick(); });
    connect(n.info->scGPButton_reboot, &QPushButton::clicked, this, [this] { RebootCorvaneRemote(); });
    connect(settingsPage_, &TSettingsPage::languageChanged, this, [this] { TranslateNavigation(); });
    if (auto* promo = settingsPage_->findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_PromoNotifications"))) {
      // toggled is sent only when the switch changes, so the present state has to be read once
      // here. Otherwise a switch already on would count as off until someone moved it.
      n.promoSwitchOn = promo->isChecked();
      connect(promo, &QCheckBox::toggled, this, [this](bool on) { nav_->promoSwitchOn = on; });
    }
  }
  connect(PGV_Main_, &QStackedWidget::currentChanged, this, [this](int) { PGV_MainChangePage(); });
  // No currentChanged signal comes for the page that is already shown, so the starting page and
  // its pressed button are set by hand.
  n.prevMainPage = PGV_Main_->currentWidget();
  n.bar->ShowPressed(PGV_Main_->currentWidget());
  TranslateNavigation();
}

// Runs at the end of BuildPageNavigation and again whenever the settings page reports a new
// language, so it must be harmless to repeat.
void TPrimaryForm::TranslateNavigation() {
  if (!nav_) return;
  TNavigationState& n = *nav_;
  // Remembered, so the window's own translation (TranslateTexts) shows them again after the
  // start has chosen the language.
  auto caption = [](QPushButton* b, const char* text) { LF_SetText(b, QString::fromUtf8(text)); };
  caption(n.home, LF_TEXT("Home"));
  caption(n.addressBook, LF_TEXT("Address book"));
  caption(n.history, LF_TEXT("Connection history"));
  caption(n.settings, LF_TEXT("Settings"));
  caption(n.adminArea, LF_TEXT("Administrative area"));
  // The buttons are found by the object names they were given when built. Name and caption come
  // from the same table entry, so they cannot drift apart.
  for (size_t i = 0; i < PR_ProductButtons().size(); ++i)
    caption(n.products->findChild<QPushButton*>(QString::fromLatin1(PR_ProductButtons()[i].Name)),
            PR_ProductButtons()[i].Caption);
  if (n.info) n.info->TranslateTexts();
}

void TPrimaryForm::PGV_MainChangePage() {
  if (!nav_) return;
  // The pages' own steps (the history's and the address book's loading, the settings check,
  // the home page's last connections) run in their handlers; here the bar and the page left.
  QWidget* now = PGV_Main_->currentWidget();
  if (now == Page_Cronologia_ || now == Page_Rubrica_) FormatListHeader();
  nav_->bar->ShowPressed(now);
  // Set only now, so until this line prevMainPage still names the page being left. Handlers of
  // currentChanged that run earlier can read it through PrevMainPage(); those that run later get
  // the new page.
  nav_->prevMainPage = now;
  log(QStringLiteral("[TPrimaryForm.PGV_MainChangePage] page shown: ") + (now ? now->objectName() : QString()));
  // What a person sees now, for the checks of the window in each language.
  if (GV_DebugMode.load())
    log(QStringLiteral("[TPrimaryForm.PGV_MainChangePage] texts shown: ") + PN_ShownTexts(this).join(QStringLiteral(" | ")));
}

void TPrimaryForm::FormatListHeader() {
  try {
    static const char* const captions[] = {LF_TEXT("ID"),           LF_TEXT("Computer name"), LF_TEXT("Description"),
                                           LF_TEXT("Organization"), LF_TEXT("Operating system"),
                                           LF_TEXT("Version"),      LF_TEXT("Public ip"),     LF_TEXT("Private ip"),
                                           LF_TEXT("Last connection")};
    // Without a history list there is nothing to format. The captions are collected in English and
    // LF_SetHeader receives the list, so the array's order is the order of the columns.
    if (QTreeWidget* list = HistoryList()) {
      QStringList english;
      for (const char* c : captions) english << QString::fromLatin1(c);
      LF_SetHeader(list, english);
      // The nine captions fill columns 0 to 8, so index 9 is the tenth column. Its heading is
      // blanked after LF_SetHeader, which has no text for it.
      list->headerItem()->setText(9, QString());
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.FormatListHeader] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TPrimaryForm::scGPCharGlyphButton_aboutClick() {
  if (!nav_ || !nav_->info || !settingsPage_) return;
  TInfoPagePanel& info = *nav_->info;
  settingsPage_->ShowSubPage(TSettingsSubPage::About);
  if (aboutUpdate_) {
    // Minimum and maximum width of zero together fold the button's panel away without hiding it.
    // This comes before CheckForUpdate, so that it cannot undo what the check shows.
    aboutUpdate_->scGPPanel_ButtonUpdate->setMinimumWidth(0);
    aboutUpdate_->scGPPanel_ButtonUpdate->setMaximumWidth(0);
  }
  // Measured at each click, because the caption's width depends on the chosen language and font.
  // The screen's DPI goes in so that the margins can follow its scaling.
  for (QPushButton* b : {info.scGPButton_reboot, info.scGPButton_ExportLogs})
    b->setFixedWidth(IP_CaptionButtonWidth(fontMetrics().horizontalAdvance(b->text()), logicalDpiX()));
  info.scGPLabel_VersionInfo->setText(IP_VersionCaption(GV_ProgramVersion));
  log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_aboutClick] ") + info.scGPLabel_VersionInfo->text());
  CheckForUpdate();
}

void TPrimaryForm::scGPButton_ExportLogsClick() {
  // The folder name is appended directly, so GV_ProgramDataPath must already end with a separator.
  const QString folder = GV_ProgramDataPath + QStringLiteral("Exported/");
  // ExportLogs and OpenFolder are optional replacements. If they are empty, the global export
  // function and the desktop's own folder opener are used.
  const auto exporter = ExportLogs ? ExportLogs : std::function<bool(const QString&)>(GF_ExportAllLogs);
  const auto opener = OpenFolder ? OpenFolder : std::function<void(const QString&)>([](const QString& f) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(f));
  });
  IP_ExportLogs(folder, exporter, opener);
}

void TPrimaryForm::ProductButtonClick(int Index) {
  // A negative index or one past the table is ignored. With three products, only 0 to 2 would open
  // a link.
  if (Index < 0 || Index >= int(PR_ProductButtons().size())) return;
  // The language is read at the click, so the link follows a change of language without the
  // buttons being rebuilt.
  OpenWebLink(PR_ProductUrl(PR_ProductButtons()[size_t(Index)], GV_UserLanguage.get()));
}

void TPrimaryForm::PutPartnerInLogoContainers(const TPartnerInfo& Partner) {
  if (!nav_) return;
  // The info page also hands over its header panel, which belongs with the logo there. The login
  // form has no such panel and passes nullptr.
  if (nav_->info) nav_->info->scGPPanel_ContainerLogo->PutPartnerBox(Partner, nav_->info->scGPPanel_HeaderInfo);
  if (nav_->loginLogo) nav_->loginLogo->PutPartnerBox(Partner, nullptr);
}

void TPrimaryForm::ShowStandardPromotionPanels() {
  // Only shows the panel; nothing here hides it again or changes which buttons it holds.
  if (nav_ && nav_->products) nav_->products->show();
}

bool TPrimaryForm::ShowMarketingMessage() {
  // Called from the promotion threads: only plain values of the window are read.
  if (!nav_) return false;
  // Each flag is read separately, so the gate is not one consistent moment: the window may be
  // minimised between two reads. The worst outcome is a decision based on a state that has just
  // passed.
  TPromotionGate g;
  g.MostlyController = GV_bMostUsageControl.load();
  g.PromoNotificationsOn = nav_->promoSwitchOn.load();
  g.Minimised = nav_->minimised.load();
  g.Visible = visible_.load();
  // Asks only whether a list object is present, not whether it holds messages; an empty list
  // counts as downloaded.
  g.ListDownloaded = GV_MarketingMessageList.get() != nullptr;
  // Works on a copy, so the test for an empty function and the call after it use the same one.
  const auto site = PromotionSiteResponds;
  // The site check is passed as a function, not as a result, so the gate can settle the plain
  // flags without waiting for the network. The lambda refers to the local copy, so it must not be
  // kept after this method returns.
  return PR_PromotionAllowed(g, [&site] {
    return site ? site()
                : NF_IsConnToInternetAndSiteRespond(QStringLiteral("https://") + AP_ContentServerHost() +
                                                    QStringLiteral("/"));
  });
}
