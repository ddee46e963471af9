// The history page (cards and list, aliases, removal, wake-on-LAN), the online state of its
// computers, the home page's last connections and its links, the period fields of the
// control-actions page and the window's side of wake-on-LAN.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QUrl>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <thread>

#include "Clock.h"
#include "MainForm.h"
#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_History.h"
#include "UN_IncomingConnection.h"
#include "UN_LastConnections.h"
#include "UN_PipeSenders.h"
#include "UN_RemoteElevation.h"
#include "UN_SessionRelays.h"
#include "UN_RebrandingPanel.h"
#include "UN_LanguageFunction.h"
#include "UN_NetFunctions.h"
#include "UN_SignallingProtocol.h"
#include "UN_StringFunctions.h"
#include "UN_ThreadKit.h"
#include "UN_WakeOnLan.h"

namespace {
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }
// Source texts are UTF-8 literals that serve as the key for the translation, so changing one here
// also changes what is looked up.
QString tr_(const char* Text) { return LF_TradStr(QString::fromUtf8(Text)); }

// List columns: the caption (formatted ID), then the sub-items 0..12.
enum { kColId = 0, kColOnline = 9, kColAlias = 10, kColName = 11, kColRawId = 12, kColMac = 13, kColumns = 14 };
}  // namespace

// Holds the widgets and background work of these pages. The widgets belong to their Qt parents and
// are not deleted here, while the threads and the queue are owned and ended by the destructor. The
// window keeps it in a shared_ptr so that the online-state thread can watch it through a weak_ptr.
struct TPagesState {
  // History page.
  QPushButton* scGPCharGlyphButton_UpdateHistory = nullptr;
  QPushButton* scGPButton_ListCrono = nullptr;
  QPushButton* scGPButton_ListCardCrono = nullptr;
  QCheckBox* scGPToggleSwitch_ListCrono = nullptr;
  QPushButton* scGPCharGlyphButton_OutBoundHistory = nullptr;
  QWidget* scGPPanel_PBWorker = nullptr;
  QProgressBar* scGPCircledProgressBar_PBWorker = nullptr;
  QScrollArea* scScrollBox_History = nullptr;
  QWidget* cardGrid = nullptr;
  QTreeWidget* scListView_ListCrono = nullptr;
  QMenu* PopupMenu_ListHistory = nullptr;
  // Set once the history has been filled by HistoryPageShown itself. From then on, entering the
  // page leaves the rows as they are until a refresh, a change of view or an edit reloads them.
  bool _firstLoadedHistory = false;
  // Says that the shown history still waits for an online state. A refresh sets it and
  // PopulateChrono clears it once an answer is on screen. It is atomic because the hook given to
  // the online-state thread reads it.
  std::atomic<bool> _updateHistoryConnStatus{false};
  // The column and direction last chosen by a header click. The history list and the computers
  // list both sort through this one pair.
  TSortPair sort;
  // Rebranding panel and links of the home page.
  QWidget* scGPPanel_RebrInfo = nullptr;
  QWidget* scGPPanel_RebrInfoLeft = nullptr;
  QPushButton* scGPCharGlyphButton_PrivacyPolicy = nullptr;
  QPushButton* scGPCharGlyphButton_EULA = nullptr;
  // The maker's contact page.
  QWidget* scGPPanel_RiceviAssistenza = nullptr;
  QPushButton* scGPCharGlyphButton_ReceiveSupport = nullptr;
  // Control-actions page: the period of the actions.
  QDateEdit* DT_CAFrom = nullptr;
  QDateEdit* DT_CATo = nullptr;
  std::unique_ptr<TTHUpdateHistoryHostsConnectionState> THUpdateHistoryHostsConnectionState;
  // Home page.
  QScrollArea* scScrollBox_LastConnList = nullptr;
  QWidget* _flowPanelLastConnHost = nullptr;
  // Wake-on-LAN.
  std::mutex wolMutex;
  // Filled under wolMutex. A finished run keeps its entry here until StopPagesThreads or the
  // destructor joins it.
  std::vector<std::thread> wolRuns;
  std::vector<std::unique_ptr<TTHWakeOnLanOverWan>> overWan;
  // The "wol" of other computers, one at a time; made on the first.
  std::unique_ptr<TOrderedQueue> peerWol;
  // Last line of defence for the threads. After StopPagesThreads the members are already empty and
  // this does nothing. Otherwise all work has to end here, before the members it uses are
  // destroyed.
  ~TPagesState() {
    THUpdateHistoryHostsConnectionState.reset();
    if (peerWol) peerWol->Close(TOrderedQueue::TClose::Drop);
    for (auto& t : overWan) t->Terminate();
    // Destroying a std::thread that is still joinable ends the whole process, so each run is
    // joined first.
    for (auto& t : wolRuns)
      if (t.joinable()) t.join();
  }
};

// These accessors give null until BuildPagesContent has made the state, so callers have to test
// the result.
QTreeWidget* TPrimaryForm::HistoryList() const { return pages_ ? pages_->scListView_ListCrono : nullptr; }
QWidget* TPrimaryForm::HistoryCardBox() const { return pages_ ? pages_->cardGrid : nullptr; }
QCheckBox* TPrimaryForm::HistoryViewSwitch() const { return pages_ ? pages_->scGPToggleSwitch_ListCrono : nullptr; }
// Also null until the last connections are first filled. Each refill replaces this panel and frees
// the old one, so the pointer must not be kept.
QWidget* TPrimaryForm::LastConnBox() const { return pages_ ? pages_->_flowPanelLastConnHost : nullptr; }

// Builds the widgets first and connects them afterwards, so setting start values triggers none of
// the handlers. The pages, their layouts and PGV_Main_ have to exist already, because they are
// used here without a test.
void TPrimaryForm::BuildPagesContent() {
  pages_ = std::make_shared<TPagesState>();
  TPagesState& p = *pages_;
  // The cast is unchecked: the page must have been given a QVBoxLayout. The same holds for the
  // home page and the control-actions page further down.
  auto* page = static_cast<QVBoxLayout*>(Page_Cronologia_->layout());
  auto* bar = new QHBoxLayout;
  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(Page_Cronologia_);
    b->setObjectName(QString::fromLatin1(name));
    LF_SetText(b, QString::fromUtf8(caption));
    return b;
  };
  p.scGPCharGlyphButton_UpdateHistory = button("scGPCharGlyphButton_UpdateHistory", LF_TEXT("Refresh"));
  p.scGPButton_ListCrono = button("scGPButton_ListCrono", LF_TEXT("List view"));
  p.scGPButton_ListCardCrono = button("scGPButton_ListCardCrono", LF_TEXT("Card view"));
  p.scGPToggleSwitch_ListCrono = new QCheckBox(Page_Cronologia_);
  LF_SetText(p.scGPToggleSwitch_ListCrono, QStringLiteral("Change view"));
  p.scGPToggleSwitch_ListCrono->setObjectName(QStringLiteral("scGPToggleSwitch_ListCrono"));
  bar->addWidget(p.scGPCharGlyphButton_UpdateHistory);
  bar->addStretch(1);
  bar->addWidget(p.scGPButton_ListCrono);
  bar->addWidget(p.scGPButton_ListCardCrono);
  bar->addWidget(p.scGPToggleSwitch_ListCrono);
  // The fixed positions 1 to 4 build on each other: bar, progress panel, cards, list. Whatever the
  // page holds at position 0 stays on top. Inserting in another order would shift the later ones.
  page->insertLayout(1, bar);
  p.scGPPanel_PBWorker = new QWidget(Page_Cronologia_);
  auto* pb = new QHBoxLayout(p.scGPPanel_PBWorker);
  p.scGPCircledProgressBar_PBWorker = new QProgressBar(p.scGPPanel_PBWorker);
  pb->addWidget(p.scGPCircledProgressBar_PBWorker);
  p.scGPPanel_PBWorker->hide();
  page->insertWidget(2, p.scGPPanel_PBWorker);
  p.scScrollBox_History = new QScrollArea(Page_Cronologia_);
  p.scScrollBox_History->setObjectName(QStringLiteral("scScrollBox_History"));
  p.scScrollBox_History->setWidgetResizable(true);
  p.cardGrid = new QWidget;
  p.cardGrid->setObjectName(QStringLiteral("scScrollBox_HistoryContent"));
  // The scroll area takes ownership of cardGrid. The cards are later made as direct children of
  // this widget, which is how PopulateHistoryCards finds the old ones.
  p.scScrollBox_History->setWidget(p.cardGrid);
  p.scScrollBox_History->hide();
  // Cards and list both get stretch 1, but a refresh shows one and hides the other, so the visible
  // view takes all the spare height.
  page->insertWidget(3, p.scScrollBox_History, 1);
  p.scListView_ListCrono = new QTreeWidget(Page_Cronologia_);
  p.scListView_ListCrono->setObjectName(QStringLiteral("scListView_ListCrono"));
  p.scListView_ListCrono->setRootIsDecorated(false);
  p.scListView_ListCrono->setColumnCount(kColumns);
  // Without this policy the list would not emit customContextMenuRequested, and HistoryListMenu
  // would not be reached.
  p.scListView_ListCrono->setContextMenuPolicy(Qt::CustomContextMenu);
  const int widths[] = {115, 130, 130, 130, 150, 90, 110, 110, 200};
  // The nine widths belong to the visible columns 0 to 8; the array and the loop bound have to
  // change together.
  for (int i = 0; i < 9; ++i) p.scListView_ListCrono->setColumnWidth(i, widths[i]);
  // Columns 9 to 13 are hidden storage. They carry the raw values of a row, such as the
  // unformatted ID and the MAC addresses, so that the menu can work from the item alone.
  for (int i = kColOnline; i < kColumns; ++i) p.scListView_ListCrono->setColumnHidden(i, true);
  p.scListView_ListCrono->header()->setSortIndicatorShown(true);
  p.scListView_ListCrono->hide();
  page->insertWidget(4, p.scListView_ListCrono, 1);
  p.PopupMenu_ListHistory = new QMenu(p.scListView_ListCrono);
  // HistoryListMenu picks the actions by index: 0 connects, 1 sets the alias, 2 removes, 3 wakes.
  // A new entry in between would shift these meanings.
  for (const char* c : {LF_TEXT("Connect"), LF_TEXT("Set alias"), LF_TEXT("Remove"), LF_TEXT("Wake on lan")})
    LF_SetText(p.PopupMenu_ListHistory->addAction(QString()), QString::fromUtf8(c));
  // The captions of the list's columns.
  const char* captions[] = {LF_TEXT("ID"),        LF_TEXT("Computer name"),      LF_TEXT("Description"),
                            LF_TEXT("Organization"), LF_TEXT("Operating system"), LF_TEXT("Version"),
                            LF_TEXT("Public ip"), LF_TEXT("Private Ip"),         LF_TEXT("Last inbound conn."),
                            "isconn",             "alias",                        "pc_name",
                            "remoteid",           ""};
  QStringList header;
  for (int i = 0; i < kColumns; ++i) header << QString::fromLatin1(captions[i]);
  p.scListView_ListCrono->setHeaderLabels(header);
  // Just the nine visible captions are handed over for translation; the hidden five are internal
  // names.
  LF_SetHeader(p.scListView_ListCrono, header.mid(0, 9));

  // The side-bar button of the history and the home page's last connections.
  auto* home = static_cast<QVBoxLayout*>(Page_Home_->layout());
  p.scGPCharGlyphButton_OutBoundHistory = new QPushButton(Page_Home_);
  LF_SetText(p.scGPCharGlyphButton_OutBoundHistory, QStringLiteral("Connection history"));
  p.scGPCharGlyphButton_OutBoundHistory->setObjectName(QStringLiteral("scGPCharGlyphButton_OutBoundHistory"));
  p.scGPCharGlyphButton_OutBoundHistory->setCheckable(true);
  // Inserting at count() - 1 puts the widget above the last item of the home page, which stays
  // last. With 5 items the button gets index 4 and the old last item moves to 5. The next
  // insertion then uses index 5 and lands below the button, so the code order is the order on
  // screen.
  home->insertWidget(home->count() - 1, p.scGPCharGlyphButton_OutBoundHistory);
  p.scScrollBox_LastConnList = new QScrollArea(Page_Home_);
  p.scScrollBox_LastConnList->setObjectName(QStringLiteral("scScrollBox_LastConnList"));
  p.scScrollBox_LastConnList->setWidgetResizable(true);
  p.scScrollBox_LastConnList->setMinimumHeight(80);
  home->insertWidget(home->count() - 1, p.scScrollBox_LastConnList);
  // Each pair holds the address of a member pointer, so the loop fills the members themselves and
  // not copies of them.
  for (auto [panel, name] : {std::pair{&p.scGPPanel_RebrInfo, "scGPPanel_RebrInfo"},
                             std::pair{&p.scGPPanel_RebrInfoLeft, "scGPPanel_RebrInfoLeft"}}) {
    *panel = new QWidget(Page_Home_);
    (*panel)->setObjectName(QString::fromLatin1(name));
    // The empty layout is needed later: populateRebrandedInfosInMainFormaControlPanel adds the
    // partner's frame through layout() without a null test.
    new QVBoxLayout(*panel);
    (*panel)->hide();
    home->insertWidget(home->count() - 1, *panel);
  }
  auto* links = new QHBoxLayout;
  p.scGPCharGlyphButton_PrivacyPolicy = new QPushButton(Page_Home_);
  LF_SetText(p.scGPCharGlyphButton_PrivacyPolicy, QStringLiteral("Privacy policy"));
  p.scGPCharGlyphButton_PrivacyPolicy->setObjectName(QStringLiteral("scGPCharGlyphButton_PrivacyPolicy"));
  p.scGPCharGlyphButton_EULA = new QPushButton(Page_Home_);
  LF_SetText(p.scGPCharGlyphButton_EULA, QStringLiteral("EULA (license agreement)"));
  p.scGPCharGlyphButton_EULA->setObjectName(QStringLiteral("scGPCharGlyphButton_EULA"));
  for (QPushButton* b : {p.scGPCharGlyphButton_PrivacyPolicy, p.scGPCharGlyphButton_EULA}) {
    b->setFlat(true);
    links->addWidget(b);
  }
  p.scGPPanel_RiceviAssistenza = new QWidget(Page_Home_);
  p.scGPPanel_RiceviAssistenza->setObjectName(QStringLiteral("scGPPanel_RiceviAssistenza"));
  auto* support = new QHBoxLayout(p.scGPPanel_RiceviAssistenza);
  // The wrapper exists so the contact link can be hidden as a whole. Zero margins keep its button
  // level with the two links beside it.
  support->setContentsMargins(0, 0, 0, 0);
  p.scGPCharGlyphButton_ReceiveSupport = new QPushButton(p.scGPPanel_RiceviAssistenza);
  LF_SetText(p.scGPCharGlyphButton_ReceiveSupport, QStringLiteral("Receive support"));
  p.scGPCharGlyphButton_ReceiveSupport->setObjectName(QStringLiteral("scGPCharGlyphButton_ReceiveSupport"));
  p.scGPCharGlyphButton_ReceiveSupport->setFlat(true);
  support->addWidget(p.scGPCharGlyphButton_ReceiveSupport);
  links->addWidget(p.scGPPanel_RiceviAssistenza);
  links->addStretch(1);
  home->insertLayout(home->count() - 1, links);
  connect(p.scGPCharGlyphButton_ReceiveSupport, &QPushButton::clicked, this,
          [this] { scGPCharGlyphButton_ReceiveSupportClick(); });
  // The control-actions page: the period of the actions shown.
  auto* period = new QHBoxLayout;
  // Makes a label and a date field, adds both to the period row and returns the field. The date
  // starts at today and is set before any handler is connected.
  auto dateField = [this, period](const char* name, const char* caption) {
    auto* label = new QLabel(Page_ControlActions_);
    LF_SetText(label, QString::fromUtf8(caption));
    auto* field = new QDateEdit(QDate::currentDate(), Page_ControlActions_);
    field->setObjectName(QString::fromLatin1(name));
    field->setCalendarPopup(true);
    label->setBuddy(field);
    period->addWidget(label);
    period->addWidget(field);
    return field;
  };
  p.DT_CAFrom = dateField("DT_CAFrom", LF_TEXT("From"));
  p.DT_CATo = dateField("DT_CATo", LF_TEXT("To"));
  period->addStretch(1);
  static_cast<QVBoxLayout*>(Page_ControlActions_->layout())->insertLayout(1, period);
  connect(p.DT_CAFrom, &QDateEdit::dateChanged, this, [this](const QDate&) {
    DT_CAFromChange();
    DT_CAFromDateChange();
  });
  connect(p.DT_CATo, &QDateEdit::dateChanged, this, [this](const QDate&) { DT_CAToDateChange(); });
  connect(p.scGPCharGlyphButton_PrivacyPolicy, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_PrivacyPolicyClick(); });
  connect(p.scGPCharGlyphButton_EULA, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_EULAClick(); });

  connect(p.scGPCharGlyphButton_UpdateHistory, &QPushButton::clicked, this,
          [this] { scGPCharGlyphButton_UpdateHistoryClick(); });
  // The two view buttons do no switching themselves. They set the check box, whose toggled signal
  // stores the choice and refreshes. That signal comes only on a real change, so pressing the
  // button of the current view does nothing.
  connect(p.scGPButton_ListCrono, &QPushButton::clicked, this, [this] { pages_->scGPToggleSwitch_ListCrono->setChecked(false); });
  connect(p.scGPButton_ListCardCrono, &QPushButton::clicked, this,
          [this] { pages_->scGPToggleSwitch_ListCrono->setChecked(true); });
  connect(p.scGPToggleSwitch_ListCrono, &QCheckBox::toggled, this, [this](bool) { scGPToggleSwitch_ListCronoChangeState(); });
  // Changing the page emits currentChanged, and that handler loads the history. The button is
  // checkable: a refresh keeps it checked, and going back to the home page clears it.
  connect(p.scGPCharGlyphButton_OutBoundHistory, &QPushButton::clicked, this,
          [this] { PGV_Main_->setCurrentWidget(Page_Cronologia_); });
  connect(p.scListView_ListCrono, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { HistoryListMenu(pos); });
  connect(p.scListView_ListCrono, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (!item) return;
    QStringList row;
    // The row is copied in column order, hidden ones included, so the indexes of the kCol
    // constants are valid for it too.
    for (int i = 0; i < kColumns; ++i) row << item->text(i);
    HistoryConnectClick(row);
  });
  connect(p.scListView_ListCrono->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { SetHistoryListSortColumn(column); });
  // The computers list is not made here but looked up by its object name. It has to exist by now,
  // or its header gets no sorting.
  if (auto* computers = findChild<QTreeWidget*>(QStringLiteral("scListView_Computers"))) {
    computers->header()->setSortIndicatorShown(true);
    // A QTreeWidget header is not clickable by default while sorting is off, and without this
    // sectionClicked would not be emitted.
    computers->header()->setSectionsClickable(true);
    connect(computers->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SetComputerListSortColumn(column); });
  }
  // Runs after each page change. Entering the history may load it. Entering the home page rebuilds
  // the last connections, except under a partner's branding, and releases the history button.
  connect(PGV_Main_, &QStackedWidget::currentChanged, this, [this](int) {
    if (PGV_Main_->currentWidget() == Page_Cronologia_) HistoryPageShown();
    if (PGV_Main_->currentWidget() == Page_Home_) {
      if (!GV_bIsRebranded.load()) PopulateSearchBoxLastConnHosts();
      pages_->scGPCharGlyphButton_OutBoundHistory->setChecked(false);
    }
  });
  BuildPageNavigation();
}

// ---------------------------------------------------------------------------------------
// History views

void TPrimaryForm::HistoryPageShown() {
  // Brings the check box in line with the stored view and loads the history on first use. Both
  // views stay hidden until then, so no empty list flashes up.
  TPagesState& p = *pages_;
  if (!p._firstLoadedHistory) {
    p.scScrollBox_History->hide();
    p.scListView_ListCrono->hide();
  }
  // The number 1 means cards, and anything else means the list. Without an open database the
  // answer is also the list.
  const bool cards = GV_UserDB && GV_UserDB->Connected() &&
                     int(GV_UserDB->GetConfigValueN(QStringLiteral("ListCronoType"))) == 1;
  if (p.scGPToggleSwitch_ListCrono->isChecked() != cards) {
    // Its own handler stores the view and shows the history.
    p.scGPToggleSwitch_ListCrono->setChecked(cards);
    // setChecked has already run the whole refresh by the time it returns. Going on from here
    // would fill the history a second time within the same showing.
    return;
  }
  if (!p._firstLoadedHistory) {
    p._firstLoadedHistory = true;
    scGPCharGlyphButton_UpdateHistoryClick();
  }
}

void TPrimaryForm::scGPCharGlyphButton_UpdateHistoryClick() {
  TPagesState& p = *pages_;
  try {
    // Disabled during the filling and enabled again after the catch, so a standard exception does
    // not leave the button dead.
    p.scGPCharGlyphButton_UpdateHistory->setEnabled(false);
    p.scScrollBox_History->hide();
    // Has to be set before the filling, because the filling may start the thread whose hook reads
    // it. With the flag still false the hook would report that no state is wanted.
    p._updateHistoryConnStatus = true;
    if (p.scGPToggleSwitch_ListCrono->isChecked()) {
      p.scListView_ListCrono->hide();
      PopulateHistoryCards();
      p.scScrollBox_History->show();
    } else {
      p.scScrollBox_History->hide();
      PopulateHistoryList();
      p.scListView_ListCrono->show();
    }
    p.scGPCharGlyphButton_OutBoundHistory->setChecked(true);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_UpdateHistoryClick] EX") + QString::fromUtf8(e.what()), true);
  }
  p.scGPCharGlyphButton_UpdateHistory->setEnabled(true);
}

void TPrimaryForm::scGPToggleSwitch_ListCronoChangeState() {
  const bool cards = pages_->scGPToggleSwitch_ListCrono->isChecked();
  // Stores the choice as text and as a number; HistoryPageShown reads the number back. Without a
  // database the view still changes but is not remembered.
  if (GV_UserDB && GV_UserDB->Connected())
    GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), cards ? QStringLiteral("Card") : QStringLiteral("List"),
                              cards ? 1 : 0);
  scGPCharGlyphButton_UpdateHistoryClick();
}

namespace {

// Gives the stored picture only if it decodes as BMP and has exactly the configured thumbnail
// width and height. Missing, damaged or differently sized data leads to a plain coloured tile of
// the wanted size.
QPixmap screenshotOf(const THistoryRow& r, const QSize& size) {
  QImage img;
  if (!r.screenshot.isEmpty() && img.loadFromData(r.screenshot, "BMP") && img.width() == GV_HistoryThumbWidth.load() &&
      img.height() == GV_HistoryThumbHeight.load())
    return QPixmap::fromImage(img);
  QPixmap plain(size);
  // The base colour is packed with red in the lowest byte. 803828 is 12 * 65536 + 67 * 256 + 244,
  // so red is 244, green 67 and blue 12 before the random mix.
  plain.fill(GF_RandomColorMix(QColor::fromRgb(803828 & 0xFF, (803828 >> 8) & 0xFF, (803828 >> 16) & 0xFF)));
  return plain;
}

}  // namespace

void TPrimaryForm::PopulateHistoryCards() {
  TPagesState& p = *pages_;
  const bool op = HI_OperatorSignedIn();
  // The thread of the previous filling is told to stop before its cards go, as its answer concerns
  // the old IDs.
  if (p.THUpdateHistoryHostsConnectionState) p.THUpdateHistoryHostsConnectionState->Stop();
  // Deleted at once and not with deleteLater, so that no old card is still found among the
  // children when states are applied to the new ones.
  for (auto* card : p.cardGrid->findChildren<TFRHistoryWide*>(QString(), Qt::FindDirectChildrenOnly)) delete card;
  // A widget accepts a new layout only after its old one is gone. On the first call there is none,
  // and deleting null is harmless.
  delete p.cardGrid->layout();
  auto* grid = new QGridLayout(p.cardGrid);
  grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QStringList ids;
  try {
    // Leaves with an empty grid. The progress panel has not been shown yet and no thread was
    // started, so there is nothing to undo.
    if (!GV_UserDB || !GV_UserDB->Connected()) return;
    const QList<THistoryRow> rows = HI_Load(*GV_UserDB, true, op);
    p.scGPCircledProgressBar_PBWorker->setRange(0, int(rows.size()));
    p.scGPPanel_PBWorker->show();
    for (int i = 0; i < rows.size(); ++i) {
      const THistoryRow& r = rows[i];
      auto* card = new TFRHistoryWide(p.cardGrid, r);
      card->setObjectName(QStringLiteral("FR_HistoryWide") + QString::number(i));
      // HistoryCardAlias calls this hook after it has accepted a new alias; the card itself knows
      // nothing of the database.
      card->_onQueryNewAlias = [this](const QString& id, const QString& alias) { SaveAlias(id, alias); };
      // Four cards to a row: card 5 goes to row 1, column 1, counting from 0.
      grid->addWidget(card, i / 4, i % 4);
      LF_SetText(card->Connect, QStringLiteral("Connect"));
      LF_SetText(card->Alias, QStringLiteral("Set alias"));
      LF_SetText(card->Removefromhistory, QStringLiteral("Remove"));
      LF_SetText(card->wakeonlan, QStringLiteral("Wake on lan"));
      card->ShowTitle();
      card->scGPLabel_LastConnDate->setText(r.HOST_computerdescr);
      if (!r.Host_Companyorganization.isEmpty()) card->scGPLabel_Organizations->setText(r.Host_Companyorganization);
      card->scGPLabel_Duration->setText(DTF_CompactToDisplay(r.last_connection_datetime) + QStringLiteral(" - ") +
                                        tr_("duration") + QStringLiteral(": ") + HI_Duration(r.Last_connection_duration));
      const QString title = HI_Title(r.Alias, r.HOST_computername, r.Host_id);
      // The placeholder is replaced after the translation, so a language may put the name anywhere
      // in the sentence.
      card->img_screenshot->setToolTip(LF_TradStr(QStringLiteral("Click to connect to @1"))
                                           .replace(QStringLiteral("@1"), title + QStringLiteral(" - ") +
                                                                              r.Host_Companyorganization +
                                                                              QStringLiteral(" - ") + r.HOST_computerdescr));
      card->img_screenshot->setPixmap(screenshotOf(r, card->img_screenshot->size()));
      // The raw card pointer is fine here because the sender lives in that card: when the card is
      // deleted, the connection goes with it.
      connect(card->scGPCharGlyphButton1, &QPushButton::clicked, this,
              [this, card] { HistoryCardMenu(card, QCursor::pos()); });
      card->OnDoubleClick = [this, card] {
        // With an operator signed in, a double click connects only if the card is online. Without
        // one no online state is asked for, so the state is not held against the card.
        if (!HI_OperatorSignedIn() || card->Online()) HistoryCardConnect(card);
      };
      connect(card->Connect, &QAction::triggered, this, [this, card] { HistoryCardConnect(card); });
      connect(card->Alias, &QAction::triggered, this, [this, card] { HistoryCardAlias(card); });
      connect(card->Removefromhistory, &QAction::triggered, this, [this, card] {
        // The alias is read when the action is chosen, not when the card is made, so one set in
        // the meantime is used. Without an alias the computer name takes its place.
        RemoveHostFromHistory(card->_idRemote, card->_alias.isEmpty() ? card->_pcname : card->_alias);
      });
      connect(card->wakeonlan, &QAction::triggered, this, [this, card] {
        HistoryCardWakeOnLan(card->_ipaddress_public, card->_ipaddress_lan, card->_mac_addresses, card->_idRemote);
      });
      p.scGPCircledProgressBar_PBWorker->setValue(i + 1);
      // Spaces are taken out so that the joined list holds bare IDs separated by "|", for instance
      // 123|456.
      ids << SF_RemoveSpaces(r.Host_id);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.Load_History - Last Except] - EDBError error raised, with message : ") +
        QString::fromUtf8(e.what()));
  }
  // Placed after the catch so that the panel also disappears when loading breaks off. The cards
  // made until then stay, and their IDs are still asked about.
  p.scGPPanel_PBWorker->hide();
  if (op) StartOnlineStateThread(ids.join(QLatin1Char('|')));
}

void TPrimaryForm::PopulateHistoryList() {
  TPagesState& p = *pages_;
  const bool op = HI_OperatorSignedIn();
  if (p.THUpdateHistoryHostsConnectionState) p.THUpdateHistoryHostsConnectionState->Stop();
  QStringList ids;
  // Stops repainting while rows are added. It is switched on again after the catch, otherwise an
  // exception would leave the list frozen.
  p.scListView_ListCrono->setUpdatesEnabled(false);
  p.scListView_ListCrono->clear();
  try {
    if (GV_UserDB && GV_UserDB->Connected()) {
      const QList<THistoryRow> rows = HI_Load(*GV_UserDB, false, op);
      p.scGPCircledProgressBar_PBWorker->setRange(0, int(rows.size()));
      p.scGPPanel_PBWorker->show();
      for (const THistoryRow& r : rows) {
        auto* item = new QTreeWidgetItem(p.scListView_ListCrono);
        // One text per column, in the order of the header and the kCol constants. There must be
        // exactly kColumns of them, because the loop below reads that many. The online column
        // starts empty and is filled by ApplyOnlineStateToList.
        const QStringList texts{SF_FormatID(r.Host_id),
                                HI_Title(r.Alias, r.HOST_computername, r.Host_id),
                                r.HOST_computerdescr,
                                r.Host_Companyorganization,
                                r.Host_osversion,
                                r.Host_versionremote,
                                r.host_ip,
                                r.Host_lanip,
                                DTF_CompactToDisplay(r.last_connection_datetime) + QStringLiteral(" (") +
                                    HI_Duration(r.Last_connection_duration) + QStringLiteral(")"),
                                QString(),
                                r.Alias,
                                r.HOST_computername,
                                r.Host_id,
                                r.mac_address};
        for (int i = 0; i < kColumns; ++i) item->setText(i, texts[i]);
        ids << SF_RemoveSpaces(r.Host_id);
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.Load_History - Last Except] - EDBError error raised, with message : ") +
        QString::fromUtf8(e.what()));
  }
  p.scListView_ListCrono->setUpdatesEnabled(true);
  p.scGPPanel_PBWorker->hide();
  // Applies the last known answer to the new rows at once, so they have a state and colour before
  // a fresh answer comes in.
  ApplyOnlineStateToList();
  if (op) StartOnlineStateThread(ids.join(QLatin1Char('|')));
}

void TPrimaryForm::HistoryCardConnect(TFRHistoryWide* Card) {
  const QString id = SF_RemoveSpaces(Card->_idRemote);
  // An empty result means that no password is stored for this computer. The flag passed next to it
  // then becomes "0", otherwise "1".
  const QString pwd = GetLastHostPwd(id);
  ConnectToHost(id, pwd, pwd.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"), QStringLiteral("TFRHistory"),
                QString(), QString(), QString(), QString());
}

void TPrimaryForm::HistoryCardAlias(TFRHistoryWide* Card) {
  const QString typed = MU_InputBox(QString(), tr_("Insert alias for") + QStringLiteral(" ") + SF_FormatID(Card->_idRemote));
  // The input box reports a cancel as this text, so the word itself cannot be taken as an alias.
  if (typed == QLatin1String("Abort")) return;
  // An alias is kept as letters, digits, "-" and "_", at least two of them.
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]*$"));
  // The pattern also accepts an empty text, so the minimum length rests on the size test alone.
  // "a" fails by length, "my pc" by its space, and "pc-1" passes.
  if (typed.size() < 2 || !allowed.match(typed).hasMatch()) {
    MU_ShowError(tr_("Error"), LF_TradStr(QStringLiteral("The alias must be at least @1 characters long")), {QStringLiteral("2")});
    return;
  }
  // The card changes first and the hook then saves the alias. Nothing is reloaded, so the other
  // cards keep their online state.
  Card->_alias = typed;
  Card->ShowTitle();
  if (Card->_onQueryNewAlias) Card->_onQueryNewAlias(Card->_idRemote, typed);
}

void TPrimaryForm::HistoryCardMenu(TFRHistoryWide* Card, const QPoint& Pos) {
  // The entries are updated right before the menu opens, as the online state may have changed
  // since. popup returns at once, and the choice arrives through the actions' own signals.
  Card->UpdateMenu();
  Card->popMenu_Function->popup(Pos);
}

void TPrimaryForm::HistoryListMenu(const QPoint& Pos) {
  TPagesState& p = *pages_;
  // The menu acts on the current row; Pos serves just to place the menu.
  QTreeWidgetItem* item = p.scListView_ListCrono->currentItem();
  if (!item) return;
  const QList<QAction*> a = p.PopupMenu_ListHistory->actions();
  // An empty state, where no answer has come yet, counts as offline. Connect is then disabled, and
  // waking is offered if a MAC address is stored.
  const bool online = item->text(kColOnline) == QLatin1String("1");
  a[0]->setEnabled(online);
  a[3]->setEnabled(!online && !item->text(kColMac).isEmpty());
  QAction* chosen = p.PopupMenu_ListHistory->exec(p.scListView_ListCrono->viewport()->mapToGlobal(Pos));
  if (!chosen) return;
  QStringList row;
  // The handlers get a copy of the texts and not the item, because a refresh clears the list and
  // deletes its items.
  for (int i = 0; i < kColumns; ++i) row << item->text(i);
  if (chosen == a[0]) {
    HistoryConnectClick(row);
  } else if (chosen == a[1]) {
    HistorySetAliasClick(row);
    scGPCharGlyphButton_UpdateHistoryClick();
  } else if (chosen == a[2]) {
    HistoryRemoveClick(row);
  } else if (chosen == a[3]) {
    HistoryCardWakeOnLan(row[7], row[8], row[kColMac], row[kColRawId]);
  }
}

void TPrimaryForm::HistoryCardWakeOnLan(const QString& Public, const QString& Lan, const QString& Macs,
                                        const QString& Id) {
  const CT_ComputerInfo own = GV_ComputerInfo.get();
  // The packet is sent directly when the other computer has the same public address as this one
  // and lies in the same subnet. In any other case, an unknown public address included, the
  // request goes out through the signalling connection.
  if (!Public.isEmpty() && own.Ip == Public && NF_IsSameSubnet(own.IpLan, Lan))
    wakeonlan(this, Macs, true);
  else
    WakeOnLanAddBookCardClick(Public, Lan, SF_RemoveSpaces(Id));
}

void TPrimaryForm::RemoveHostFromHistory(const QString& id, const QString& name) {
  // Confirmation and removal run on the main thread, and the caller does not wait. id and name are
  // captured as copies because the caller may be done by then.
  OnMain([this, id, name] {
    const QString shown = name.isEmpty() ? SF_FormatID(id) : name + QStringLiteral(" (") + SF_FormatID(id) + QStringLiteral(")");
    if (MU_ShowConfirm(tr_("Confirm"), LF_TradStr(QStringLiteral("Remove @1 from history ?")), {shown}) != MU_mrOk)
      return;
    // The ID is shown formatted but looked up without spaces.
    if (GV_UserDB) GV_UserDB->DeleteHistoryRercordByID(SF_RemoveSpaces(id));
    scGPCharGlyphButton_UpdateHistoryClick();
  }, false);
}

// ---------------------------------------------------------------------------------------
// Online state

void TPrimaryForm::StartOnlineStateThread(const QString& Ids) {
  TPagesState& p = *pages_;
  // The previous population's thread is joined before a new one starts.
  p.THUpdateHistoryHostsConnectionState.reset();
  QPointer<TPrimaryForm> self(this);
  // The state owns the thread, so a shared_ptr in the thread's hook would make the two keep each
  // other alive. With the weak one the hook simply answers false once the state is gone.
  std::weak_ptr<TPagesState> state = pages_;
  p.THUpdateHistoryHostsConnectionState = std::make_unique<TTHUpdateHistoryHostsConnectionState>(
      Ids,
      [state] {
        auto s = state.lock();
        return s && s->_updateHistoryConnStatus.load();
      },
      [](const QString& ids) { return HI_AskOnlineState(ids); },
      [this](const QStringList& answer) {
        // The old answer is cleared, the new one stored, and then the views are updated from it.
        // The order matters, since PopulateChrono reads the stored list and not the answer passed
        // in here.
        ResetIDList();
        SetIdList(answer);
        PopulateChrono();
      },
      PagesClock);
  // Started only after the member holds the object, so StopPagesThreads can reach the thread from
  // its first moment.
  p.THUpdateHistoryHostsConnectionState->Start();
}

void TPrimaryForm::PopulateChrono() {
  if (QThread::currentThread() != thread()) {
    // Handed to the main thread; the thread never waits for it (the window joins it).
    QPointer<TPrimaryForm> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->PopulateChrono(); }, Qt::QueuedConnection);
    return;
  }
  if (!pages_) return;
  QStringList answer;
  {
    // The answer is copied under the lock and the lock released before any widget is touched, so
    // the thread that stores a new answer is not held up by the drawing.
    std::lock_guard<std::mutex> lock(idListMutex_);
    if (IDLIst_) answer = *IDLIst_;
  }
  // Without an answer the cards stay as they are and the flag stays set, so the state still counts
  // as awaited.
  if (answer.isEmpty()) return;
  for (auto* card : pages_->cardGrid->findChildren<TFRHistoryWide*>()) {
    if (card->_idRemote.isEmpty()) continue;
    // Anything other than "1" is treated as offline, an ID missing from the answer included unless
    // HI_OnlineState reports it as "1".
    if (HI_OnlineState(answer, card->_idRemote) == QLatin1String("1")) {
      card->scGPCharImage_ConnectionStatus->show();
      card->UpdateMenu();
    } else {
      card->SetOffline(tr_("Remote client is not connected"));
    }
  }
  // The answer is on screen, so the thread's hook now reports that no further state is wanted. The
  // next refresh sets the flag again.
  pages_->_updateHistoryConnStatus = false;
  ApplyOnlineStateToList();
}

void TPrimaryForm::ApplyOnlineStateToList() {
  try {
    QStringList answer;
    {
      std::lock_guard<std::mutex> lock(idListMutex_);
      if (IDLIst_) answer = *IDLIst_;
    }
    if (answer.isEmpty()) return;
    QTreeWidget* list = pages_->scListView_ListCrono;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      // Looks up the raw ID of the hidden column; column 0 holds the formatted one.
      const QString state = HI_OnlineState(answer, item->text(kColRawId));
      // The written state is more than decoration: HistoryListMenu decides from it which entries
      // are enabled. The colour follows it, normal text for "1" and grey for the rest.
      item->setText(kColOnline, state);
      for (int c = 0; c < kColumns; ++c)
        item->setForeground(c, state == QLatin1String("1") ? palette().windowText() : QBrush(QColor(0x808080)));
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scListView_ListCronoDrawItemProp]: ") + QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------------------
// Last connections of the home page

void TPrimaryForm::PopulateSearchBoxLastConnHosts() {
  // Does nothing while the window is hidden, so a page change before the first showing costs no
  // database query.
  if (!pages_ || !isVisible()) return;
  TPagesState& p = *pages_;
  // Hidden during the rebuild and shown again after the catch, so the box returns even if loading
  // fails halfway.
  p.scScrollBox_LastConnList->hide();
  try {
    log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] CreateFLoPanelContainer "));
    p._flowPanelLastConnHost = new QWidget;
    p._flowPanelLastConnHost->setObjectName(QStringLiteral("FlowPanelLastConnHost"));
    p.scScrollBox_LastConnList->setWidget(p._flowPanelLastConnHost);  // frees the old panel
    auto* v = new QVBoxLayout(p._flowPanelLastConnHost);
    v->setContentsMargins(0, 0, 0, 0);
    v->setAlignment(Qt::AlignTop);
    log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] qry "));
    if (GV_UserDB && GV_UserDB->Connected()) {
      const QList<THistoryRow> rows = HI_LoadLast(*GV_UserDB);
      for (int n = 0; n < rows.size(); ++n) {
        log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] create lastconnitem "));
        const THistoryRow& r = rows[n];
        const QString title = HI_LastConnTitle(r);
        auto* item = new TFormLastConnItem(p._flowPanelLastConnHost, r.Host_id);
        item->setObjectName(QStringLiteral("FR_LastConnItem_") + QString::number(n));
        item->setText(title + QLatin1Char('\n') + SF_FormatID(r.Host_id) + QStringLiteral(" on ") +
                      DTF_CompactToDisplay(r.last_connection_datetime));
        item->setToolTip(LF_TradStr(QStringLiteral("Double click to connect to @1"))
                             .replace(QStringLiteral("@1"), title + QStringLiteral(" (") + SF_FormatID(r.Host_id) +
                                                                QStringLiteral(")")));
        // The ID goes into the connect box first, because the click that follows works like the
        // user's own click on the connect button.
        item->OnDoubleClick = [this](const QString& id) {
          Seted_IDTargetHost(id);
          ClickConnettiButton(this);
        };
        v->addWidget(item);
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] except ") + QString::fromUtf8(e.what()));
  }
  p.scScrollBox_LastConnList->show();
  log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] Visible true"));
}

// ---------------------------------------------------------------------------------------
// Wake-on-LAN

void TPrimaryForm::wakeonlan(QObject*, const QString& macaddresses, bool showmessages) {
  if (QThread::currentThread() != thread()) {
    // The settings store and the bar belong to the main thread.
    QPointer<TPrimaryForm> self(this);
    QMetaObject::invokeMethod(
        this, [self, macaddresses, showmessages] { if (self) self->wakeonlan(nullptr, macaddresses, showmessages); },
        Qt::QueuedConnection);
    return;
  }
  log(QStringLiteral("[TPrimaryForm.wakeonlan] - macaddresses: ") + macaddresses, true);
  // A text made of separators alone, such as "||", has no addresses in it and ends here as an
  // empty one does. This comes before the bar is shown, as no run would follow to hide it.
  if (macaddresses.isEmpty() || macaddresses.split(QLatin1Char('|'), Qt::SkipEmptyParts).isEmpty()) return;
  if (!pages_) return;
  // The bar is hidden again by QueryFinished, which runs under the same showmessages condition.
  // The two must stay paired.
  if (showmessages) ShowThreadBar();
  // The target is read here: the settings store belongs to the thread that opened it.
  const TWolTarget target = WOL_Target();
  QPointer<TPrimaryForm> self(this);
  std::lock_guard<std::mutex> lock(pages_->wolMutex);
  // The packets are sent on a thread of their own so that the window stays responsive. Everything
  // the thread needs is captured by copy.
  pages_->wolRuns.emplace_back([self, macaddresses, showmessages, target] {
    int result = 0;
    // The guard keeps an exception from leaving the thread, which would end the process. Its
    // return value tells QueryFinished that the run failed.
    const bool failed = UN_Guard(QStringLiteral("TPrimaryForm.wakeonlan"),
                                 [&] { result = WOL_WakeList(macaddresses, target); });
    // A silent run ends here: no message, no bar to hide and no count in WolRunsFinished.
    if (!showmessages || !self) return;
    QMetaObject::invokeMethod(
        self.data(), [self, result, failed] { if (self) self->QueryFinished(result, failed); }, Qt::QueuedConnection);
  });
}

void TPrimaryForm::ReceiveWolFromPeer(const QString& From, const TSignalJson& Payload) {
  if (!pages_) return;
  // Read here, on the main thread: whether the sender controls this computer now and where
  // the packets go (the settings store belongs to this thread).
  const bool controller = IsConnectedController(From);
  const TWolTarget target = WOL_Target();
  QPointer<TPrimaryForm> self(this);
  TWolHooks h;
  h.SameAccount = [](const QString& Id) { return WOL_IsAccountComputer(Id); };
  // The answer was fixed above for this sender, so the ID passed in is ignored. The hook runs on
  // the queue's thread and does not have to ask the window.
  h.IsConnectedController = [controller](const QString&) { return controller; };
  h.Wake = [target](const QString& Macs) {
    // A result of 1 means sent, the same test that QueryFinished uses.
    const bool sent = WOL_WakeList(Macs, target) == 1;
    if (!sent) GF_WriteLog(QStringLiteral("[TPrimaryForm.wakeonlan] no wake-on-LAN packet sent for ") + Macs, true);
    return sent;
  };
  // Called from the queue's thread, while the signalling connection is used from the main thread,
  // so the text is posted there.
  h.SendText = [self](const QString& Text) {
    QMetaObject::invokeMethod(
        self.data(), [self, Text] { if (self) self->SendToSocketServer(Text); }, Qt::QueuedConnection);
  };
  h.OwnValues = IC_OwnSignalValues;
  // The account's computers are asked from the REST API: off the main thread.
  std::lock_guard<std::mutex> lock(pages_->wolMutex);
  // Creating the queue and posting to it happen under the same lock with which StopPagesThreads
  // takes it away, so a post cannot meet a queue that is being removed.
  if (!pages_->peerWol)
    pages_->peerWol =
        std::make_unique<TOrderedQueue>(QStringLiteral("TPrimaryForm.ReceiveWol"), nullptr, kMaxWaitingPeerWol);
  // Post refuses once kMaxWaitingPeerWol requests are waiting. The new one is then dropped and
  // logged, which bounds the backlog a busy sender can build up. The sender's ID is cut to 16
  // characters for the log.
  if (!pages_->peerWol->Post([From, Payload, h] { RE_ReceiveWol(From, Payload, h); }))
    log(QStringLiteral("[TPrimaryForm.ReceiveWol] wol from ") + IC_Bounded(From, 16) + QStringLiteral(" dropped: ") +
            QString::number(kMaxWaitingPeerWol) + QStringLiteral(" wait already"),
        true);
}

std::size_t TPrimaryForm::PeerWolPending() const {
  if (!pages_) return 0;
  std::lock_guard<std::mutex> lock(pages_->wolMutex);
  return pages_->peerWol ? pages_->peerWol->Pending() : 0;
}

// Ends a run that was started with messages, on the main thread. A failed run and a result other
// than 1 get the same warning.
void TPrimaryForm::QueryFinished(int Result, bool Failed) {
  if (Failed || Result != 1)
    MU_ShowWarning(tr_("Wake-on-lan"), tr_("Unable to identify the computer on your lan"));
  else
    MU_ShowInfo(tr_("Wake-on-lan"), tr_("Wake-On-Lan command sent to the computer"));
  HideThreadBar();
  ++WolRunsFinished;
}

void TPrimaryForm::WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                             const QString& idtowol) {
  try {
    // Both addresses and the ID are needed to ask another computer for help; if one is missing,
    // the request ends without a message.
    if (ipaddress_public.isEmpty() || ipaddress_lan.isEmpty() || idtowol.isEmpty() || !pages_) return;
    QPointer<TPrimaryForm> self(this);
    // A sender set in WolSend replaces the normal way. Otherwise the payload is wrapped as a "wol"
    // message with this computer's ID and GUID and sent over the signalling connection.
    TWolSend send = WolSend;
    if (!send)
      send = [self](const QString& To, const QString& Payload) {
        if (!self) return;
        TSignalOwnValues own;
        own.id = GV_IDRemote.get();
        own.remoteguid = GV_GuidRemote.get();
        self->SendToSocketServer(PrepareJSONMessage(own, To, QStringLiteral("wol"), Payload));
      };
    auto th = std::make_unique<TTHWakeOnLanOverWan>(ipaddress_public, ipaddress_lan, idtowol, PagesClock, send);
    // Started before it is stored. Moving the unique_ptr afterwards moves just the pointer, and
    // the running object stays where it is.
    th->Start();
    std::lock_guard<std::mutex> lock(pages_->wolMutex);
    pages_->overWan.push_back(std::move(th));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.WakeOnLanAddBookCardClick] error ") + QString::fromUtf8(e.what()), true);
  }
}

// Has to run while the window is still whole, because the threads call back into it. A second call
// finds empty members and does nothing more.
void TPrimaryForm::StopPagesThreads() {
  if (!pages_) return;
  if (pages_->THUpdateHistoryHostsConnectionState) pages_->THUpdateHistoryHostsConnectionState->Stop();
  pages_->THUpdateHistoryHostsConnectionState.reset();
  std::vector<std::thread> runs;
  std::vector<std::unique_ptr<TTHWakeOnLanOverWan>> wan;
  std::unique_ptr<TOrderedQueue> peerWol;
  {
    // The work is swapped out under the lock and ended after its release. Otherwise PeerWolPending
    // or a new request would wait for as long as the slowest network run takes.
    std::lock_guard<std::mutex> lock(pages_->wolMutex);
    runs.swap(pages_->wolRuns);
    wan.swap(pages_->overWan);
    peerWol.swap(pages_->peerWol);
  }
  // What other computers asked and is still waiting is dropped; the one in hand completes.
  if (peerWol) peerWol->Close(TOrderedQueue::TClose::Drop);
  for (auto& t : wan) t->Terminate();
  // Waits for each local run to finish; they have no stop signal, so closing can take as long as
  // the sending does.
  for (auto& t : runs)
    if (t.joinable()) t.join();
  wan.clear();
}

// ---------------------------------------------------------------------------------------
// Sort arrows, web links and the partner panel

namespace {
// PG_SortColumnClick updates the pair for the clicked column, and arrow and rows then both follow
// the pair, so they cannot disagree. The cells hold text and are compared as text: "10" comes
// before "9".
void sortList(QTreeWidget* List, TSortPair& Pair, int Column) {
  if (!List) return;
  PG_SortColumnClick(Pair, Column);
  List->header()->setSortIndicator(Pair.ColumnToSort, Pair.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  List->sortItems(Pair.ColumnToSort, Pair.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
}  // namespace

void TPrimaryForm::SetHistoryListSortColumn(int Column) {
  if (pages_) sortList(pages_->scListView_ListCrono, pages_->sort, Column);
}

void TPrimaryForm::SetComputerListSortColumn(int Column) {
  if (pages_) sortList(findChild<QTreeWidget*>(QStringLiteral("scListView_Computers")), pages_->sort, Column);
}

bool TPrimaryForm::OpenWebLink(const QString& Url) {
  // Both ways of opening a link can be replaced through a member. Left empty, they fall back to
  // GF_OpenURL and to the desktop service. PG_OpenWebLink gets both and decides how they are used.
  const auto bridge = WebLinkBridge ? WebLinkBridge : std::function<bool(const QString&)>(GF_OpenURL);
  const auto desktop = WebLinkDesktop ? WebLinkDesktop : std::function<bool(const QString&)>([](const QString& u) {
    return QDesktopServices::openUrl(QUrl(u));
  });
  return PG_OpenWebLink(Url, bridge, desktop);
}

void TPrimaryForm::scGPCharGlyphButton_PrivacyPolicyClick() { OpenWebLink(PG_PrivacyPolicyUrl(GV_sCurrentLanguageName)); }
void TPrimaryForm::scGPCharGlyphButton_EULAClick() { OpenWebLink(PG_EulaUrl(GV_sCurrentLanguageName)); }

void TPrimaryForm::scGPCharGlyphButton_ReceiveSupportClick() {
  // The language goes along as a query, so the site can open the contact page in the language of
  // the program.
  OpenWebLink(PG_WebSite() + QStringLiteral("/contacts.aspx") + PG_LanguageQuery(GV_sCurrentLanguageName));
}

QDateEdit* TPrimaryForm::ControlActionsFrom() const { return pages_ ? pages_->DT_CAFrom : nullptr; }
QDateEdit* TPrimaryForm::ControlActionsTo() const { return pages_ ? pages_->DT_CATo : nullptr; }

// The page lists no actions of its own yet: a new period changes nothing that is shown.
void TPrimaryForm::RefreshControlActions() {}
void TPrimaryForm::DT_CAFromChange() { RefreshControlActions(); }
void TPrimaryForm::DT_CAFromDateChange() { RefreshControlActions(); }
void TPrimaryForm::DT_CAToDateChange() { RefreshControlActions(); }

void TPrimaryForm::PagesInformationForShow() {
  if (!pages_) return;
  if (GV_bIsRebranded.load()) populateRebrandedInfosInMainFormaControlPanel(RB_PartnerFromRebranding());
  PopulateSearchBoxLastConnHosts();
}

void TPrimaryForm::populateRebrandedInfosInMainFormaControlPanel(const TPartnerInfo& Partner) {
  if (!pages_) return;
  TPagesState& p = *pages_;
  const QString tag = QStringLiteral("[TPrimaryForm.populateRebrandedInfosInMainFormaControlPanel] - ");
  // Right-to-left layout mirrors the button, which moves its icon to the other side of the
  // caption.
  if (GV_bIsRebranded.load() && scGPButton_Elevate_) scGPButton_Elevate_->setLayoutDirection(Qt::RightToLeft);
  // An empty name means there is no partner. The standard elements are shown again explicitly,
  // since an earlier call with a partner may have hidden them.
  if (Partner.name.isEmpty()) {
    p.scScrollBox_LastConnList->show();
    p.scGPPanel_RebrInfo->hide();
    p.scGPCharGlyphButton_EULA->show();
    p.scGPCharGlyphButton_PrivacyPolicy->show();
    p.scGPPanel_RiceviAssistenza->show();
    p.scGPCharGlyphButton_ReceiveSupport->show();
    ShowStandardPromotionPanels();
    return;
  }
  log(tag + QStringLiteral("sRebrComanyName: ") + Partner.name);
  if (scGPLabelLab_AppTitle_) scGPLabelLab_AppTitle_->setText(GF_GetProgramName());
  // With ro set the frame goes into the left panel and this method leaves the last connections
  // alone. Without it the frame takes their place, so the list is hidden.
  QWidget* target = Partner.ro ? p.scGPPanel_RebrInfoLeft : p.scGPPanel_RebrInfo;
  if (Partner.ro) {
    p.scGPPanel_RebrInfoLeft->show();
  } else {
    p.scScrollBox_LastConnList->hide();
    p.scGPPanel_RebrInfo->show();
  }
  // With a partner icon the logos are replaced, and the contact link and the licence link are
  // hidden. The privacy link is left as it is.
  if (Partner.ic) {
    log(tag + QStringLiteral("GF_GetRebrandingCustomIcon: True"));
    PutPartnerInLogoContainers(Partner);
    p.scGPPanel_RiceviAssistenza->hide();
    p.scGPCharGlyphButton_EULA->hide();
    log(tag + QStringLiteral("SEZIONE UPDATE DELLE OPZIONI: ") + Partner.name);
    log(tag + QStringLiteral("SEZIONE LOGIN DELL HOME PAGE: ") + Partner.name);
  }
  // Frames of an earlier call are removed first, so repeated calls leave a single frame in the
  // chosen panel.
  for (auto* old : target->findChildren<TFrameRebrandingInfo*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  target->layout()->addWidget(new TFrameRebrandingInfo(target, Partner));
  log(tag + QStringLiteral("ALTRE INFOS WEB: ") + Partner.web);
  log(tag + QStringLiteral("ALTRE INFOS EMAIL: ") + Partner.email);
  log(tag + QStringLiteral("ALTRE INFOS TEL: ") + Partner.tel);
}
