// The history page, the online state of its computers and the home page's last connections
// (see UN_HistoryPagePart.h).

#include "UN_HistoryPagePart.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_History.h"
#include "UN_LanguageFunction.h"
#include "UN_LastConnections.h"
#include "UN_NetFunctions.h"
#include "UN_StringFunctions.h"
#include "UN_ThreadKit.h"
#include "UN_WakeOnLanPart.h"

namespace {
void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }
QString tr_(const char* Text) { return LF_TradStr(QString::fromUtf8(Text)); }

// List columns: the caption (formatted ID), then the sub-items 0..12.
enum { kColId = 0, kColOnline = 9, kColAlias = 10, kColName = 11, kColRawId = 12, kColMac = 13, kColumns = 14 };

// The stored picture is used only if it decodes as BMP and has exactly the thumbnail size now in
// force; a missing, damaged or differently sized one is replaced by a plain tile of the given
// size.
QPixmap screenshotOf(const THistoryRow& r, const QSize& size) {
  QImage img;
  if (!r.screenshot.isEmpty() && img.loadFromData(r.screenshot, "BMP") && img.width() == GV_HistoryThumbWidth.load() &&
      img.height() == GV_HistoryThumbHeight.load())
    return QPixmap::fromImage(img);
  QPixmap plain(size);
  // The number holds red in its lowest byte: 803828 is 0x0C43F4, which gives red 244, green 67 and
  // blue 12 as the base for the random mix.
  plain.fill(GF_RandomColorMix(QColor::fromRgb(803828 & 0xFF, (803828 >> 8) & 0xFF, (803828 >> 16) & 0xFF)));
  return plain;
}

// PG_SortColumnClick updates Pair first; the arrow and the rows are then both set from it, so they
// cannot disagree. The items compare by their text, so the date column sorts by what it displays.
// A null list is ignored and leaves Pair unchanged.
void sortList(QTreeWidget* List, TSortPair& Pair, int Column) {
  if (!List) return;
  PG_SortColumnClick(Pair, Column);
  List->header()->setSortIndicator(Pair.ColumnToSort, Pair.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  List->sortItems(Pair.ColumnToSort, Pair.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
}  // namespace

THistoryPagePart::THistoryPagePart(IPagesHost& Host, TWakeOnLanPart& WakeOnLan, const TPagesWidgets& Widgets)
    : host_(Host), wol_(WakeOnLan), w_(Widgets) {
  Build();
}

// The thread's callbacks use this object, so it is joined before any member is destroyed.
THistoryPagePart::~THistoryPagePart() { Stop(); }

// Expects the history and home pages to have a QVBoxLayout already, as the casts are not checked.
// Its own rows go to positions 1 to 4 of the history page, below what already stands at 0: button
// bar, progress, cards, list.
void THistoryPagePart::Build() {
  QWidget* history = w_.History;
  auto* page = static_cast<QVBoxLayout*>(history->layout());
  auto* bar = new QHBoxLayout;
  auto button = [history](const char* name, const char* caption) {
    auto* b = new QPushButton(history);
    b->setObjectName(QString::fromLatin1(name));
    LF_SetText(b, QString::fromUtf8(caption));
    return b;
  };
  updateButton_ = button("scGPCharGlyphButton_UpdateHistory", LF_TEXT("Refresh"));
  listButton_ = button("scGPButton_ListCrono", LF_TEXT("List view"));
  cardButton_ = button("scGPButton_ListCardCrono", LF_TEXT("Card view"));
  // This switch is the one place that holds the chosen view, checked for cards. The two view
  // buttons merely set it, so pressing the button of the current view changes nothing.
  viewSwitch_ = new QCheckBox(history);
  LF_SetText(viewSwitch_, QStringLiteral("Change view"));
  viewSwitch_->setObjectName(QStringLiteral("scGPToggleSwitch_ListCrono"));
  bar->addWidget(updateButton_);
  bar->addStretch(1);
  bar->addWidget(listButton_);
  bar->addWidget(cardButton_);
  bar->addWidget(viewSwitch_);
  page->insertLayout(1, bar);
  progressPanel_ = new QWidget(history);
  auto* pb = new QHBoxLayout(progressPanel_);
  progress_ = new QProgressBar(progressPanel_);
  pb->addWidget(progress_);
  progressPanel_->hide();
  page->insertWidget(2, progressPanel_);
  cardBox_ = new QScrollArea(history);
  cardBox_->setObjectName(QStringLiteral("scScrollBox_History"));
  cardBox_->setWidgetResizable(true);
  cardGrid_ = new QWidget;
  cardGrid_->setObjectName(QStringLiteral("scScrollBox_HistoryContent"));
  cardBox_->setWidget(cardGrid_);
  cardBox_->hide();
  page->insertWidget(3, cardBox_, 1);
  list_ = new QTreeWidget(history);
  list_->setObjectName(QStringLiteral("scListView_ListCrono"));
  list_->setRootIsDecorated(false);
  list_->setColumnCount(kColumns);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // One width for each of the nine visible columns, in the order of the captions further down.
  const int widths[] = {115, 130, 130, 130, 150, 90, 110, 110, 200};
  for (int i = 0; i < 9; ++i) list_->setColumnWidth(i, widths[i]);
  // The hidden columns store the data of the row. The menu, the double click and the online state
  // read it back from the item's text, so no separate row list has to be kept in step with
  // sorting.
  for (int i = kColOnline; i < kColumns; ++i) list_->setColumnHidden(i, true);
  list_->header()->setSortIndicatorShown(true);
  list_->hide();
  page->insertWidget(4, list_, 1);
  // HistoryListMenu addresses these actions by index: 0 connect, 1 alias, 2 remove, 3 wake. A new
  // entry in between would shift their meaning.
  listMenu_ = new QMenu(list_);
  for (const char* c : {LF_TEXT("Connect"), LF_TEXT("Set alias"), LF_TEXT("Remove"), LF_TEXT("Wake on lan")})
    LF_SetText(listMenu_->addAction(QString()), QString::fromUtf8(c));
  // The captions of the list's columns.
  const char* captions[] = {LF_TEXT("ID"),        LF_TEXT("Computer name"),      LF_TEXT("Description"),
                            LF_TEXT("Organization"), LF_TEXT("Operating system"), LF_TEXT("Version"),
                            LF_TEXT("Public ip"), LF_TEXT("Private Ip"),         LF_TEXT("Last inbound conn."),
                            "isconn",             "alias",                        "pc_name",
                            "remoteid",           ""};
  QStringList header;
  for (int i = 0; i < kColumns; ++i) header << QString::fromLatin1(captions[i]);
  list_->setHeaderLabels(header);
  // Only the nine visible captions are registered; the hidden ones are internal names.
  LF_SetHeader(list_, header.mid(0, 9));

  // The side-bar button of the history and the home page's last connections.
  auto* home = static_cast<QVBoxLayout*>(w_.Home->layout());
  sideButton_ = new QPushButton(w_.Home);
  LF_SetText(sideButton_, QStringLiteral("Connection history"));
  sideButton_->setObjectName(QStringLiteral("scGPCharGlyphButton_OutBoundHistory"));
  sideButton_->setCheckable(true);
  // Inserted before the last item of the home layout. The last-connections box below is inserted
  // the same way, so it ends up between this button and that item.
  home->insertWidget(home->count() - 1, sideButton_);
  lastConnList_ = new QScrollArea(w_.Home);
  lastConnList_->setObjectName(QStringLiteral("scScrollBox_LastConnList"));
  lastConnList_->setWidgetResizable(true);
  lastConnList_->setMinimumHeight(80);
  home->insertWidget(home->count() - 1, lastConnList_);

  connect(updateButton_, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_UpdateHistoryClick(); });
  connect(listButton_, &QPushButton::clicked, this, [this] { viewSwitch_->setChecked(false); });
  connect(cardButton_, &QPushButton::clicked, this, [this] { viewSwitch_->setChecked(true); });
  connect(viewSwitch_, &QCheckBox::toggled, this, [this](bool) { scGPToggleSwitch_ListCronoChangeState(); });
  // Only the page is switched here; loading follows from currentChanged through PageChanged().
  connect(sideButton_, &QPushButton::clicked, this, [this] { w_.Main->setCurrentWidget(w_.History); });
  connect(list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) { HistoryListMenu(pos); });
  // The whole row goes to the host, hidden columns included, in the order of the column enum.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (!item) return;
    QStringList row;
    for (int i = 0; i < kColumns; ++i) row << item->text(i);
    host_.HistoryConnectClick(row);
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { SetHistoryListSortColumn(column); });
  // The list of computers is built elsewhere and looked up by name. It has to exist by now to get
  // sorting by header click; if it doesn't, the step is skipped.
  if (auto* computers = w_.Window->findChild<QTreeWidget*>(QStringLiteral("scListView_Computers"))) {
    computers->header()->setSortIndicatorShown(true);
    computers->header()->setSectionsClickable(true);
    connect(computers->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SetComputerListSortColumn(column); });
  }
  connect(w_.Main, &QStackedWidget::currentChanged, this, [this](int) { PageChanged(w_.Main->currentWidget()); });
}

// Reacts to the page now shown, whichever way it was reached. The home page is refilled at each
// visit, so a new connection appears there, and the history button loses its mark.
void THistoryPagePart::PageChanged(QWidget* Now) {
  if (Now == w_.History) HistoryPageShown();
  if (Now == w_.Home) {
    if (!GV_bIsRebranded.load()) PopulateSearchBoxLastConnHosts();
    sideButton_->setChecked(false);
  }
}

// ---------------------------------------------------------------------------------------
// History views

void THistoryPagePart::HistoryPageShown() {
  // Until the first load, neither view may show its empty widget.
  if (!_firstLoadedHistory) {
    cardBox_->hide();
    list_->hide();
  }
  // A stored value of 1 selects cards. Without a connected database the list is chosen.
  const bool cards = GV_UserDB && GV_UserDB->Connected() &&
                     int(GV_UserDB->GetConfigValueN(QStringLiteral("ListCronoType"))) == 1;
  if (viewSwitch_->isChecked() != cards) {
    // Its own handler stores the view and shows the history.
    viewSwitch_->setChecked(cards);
    return;
  }
  // Later visits keep the rows already loaded; Refresh or a change of view reads them anew.
  if (!_firstLoadedHistory) {
    _firstLoadedHistory = true;
    scGPCharGlyphButton_UpdateHistoryClick();
  }
}

// Reloads whichever view the switch selects. The view is filled while hidden or just before it is
// shown, and the other one is hidden.
void THistoryPagePart::scGPCharGlyphButton_UpdateHistoryClick() {
  UN_Guard(QStringLiteral("TPrimaryForm.scGPCharGlyphButton_UpdateHistoryClick"), [this] {
    updateButton_->setEnabled(false);
    cardBox_->hide();
    // Has to be set before the population starts the thread, which asks only while this flag is
    // true. PopulateChrono clears it.
    _updateHistoryConnStatus = true;
    if (viewSwitch_->isChecked()) {
      list_->hide();
      PopulateHistoryCards();
      cardBox_->show();
    } else {
      cardBox_->hide();
      PopulateHistoryList();
      list_->show();
    }
    sideButton_->setChecked(true);
  });
  // Stands outside the guarded block so that a failed load does not leave Refresh disabled.
  updateButton_->setEnabled(true);
}

// Runs for a click of the user and also when HistoryPageShown applies the stored view. Without a
// connected database the view still changes but is not remembered.
void THistoryPagePart::scGPToggleSwitch_ListCronoChangeState() {
  const bool cards = viewSwitch_->isChecked();
  if (GV_UserDB && GV_UserDB->Connected())
    GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), cards ? QStringLiteral("Card") : QStringLiteral("List"),
                              cards ? 1 : 0);
  scGPCharGlyphButton_UpdateHistoryClick();
}

void THistoryPagePart::PopulateHistoryCards() {
  // Read once, so that the row limit and the decision to start the thread rest on the same state.
  const bool op = HI_OperatorSignedIn();
  // The old thread is only told to stop here, so that it winds down during the load;
  // StartOnlineStateThread joins it.
  if (THUpdateHistoryHostsConnectionState) THUpdateHistoryHostsConnectionState->Stop();
  for (auto* card : cardGrid_->findChildren<TFRHistoryWide*>(QString(), Qt::FindDirectChildrenOnly)) delete card;
  // A widget can have only one layout, so the old one must go before the new grid is set.
  delete cardGrid_->layout();
  auto* grid = new QGridLayout(cardGrid_);
  grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QStringList ids;
  if (!GV_UserDB || !GV_UserDB->Connected()) return;
  UN_Guard(QStringLiteral("TPrimaryForm.Load_History"), [&] {
    const QList<THistoryRow> rows = HI_Load(*GV_UserDB, true, op);
    progress_->setRange(0, int(rows.size()));
    progressPanel_->show();
    for (int i = 0; i < rows.size(); ++i) {
      const THistoryRow& r = rows[i];
      auto* card = new TFRHistoryWide(cardGrid_, r);
      card->setObjectName(QStringLiteral("FR_HistoryWide") + QString::number(i));
      card->_onQueryNewAlias = [this](const QString& id, const QString& alias) { host_.SaveAlias(id, alias); };
      // Four cards to a row: card 6 goes to row 1, column 2, counted from 0.
      grid->addWidget(card, i / 4, i % 4);
      LF_SetText(card->Connect, QStringLiteral("Connect"));
      LF_SetText(card->Alias, QStringLiteral("Set alias"));
      LF_SetText(card->Removefromhistory, QStringLiteral("Remove"));
      LF_SetText(card->wakeonlan, QStringLiteral("Wake on lan"));
      card->ShowTitle();
      // The labels' names do not match their content: this one shows the description, while date
      // and duration share scGPLabel_Duration.
      card->scGPLabel_LastConnDate->setText(r.HOST_computerdescr);
      if (!r.Host_Companyorganization.isEmpty()) card->scGPLabel_Organizations->setText(r.Host_Companyorganization);
      card->scGPLabel_Duration->setText(DTF_CompactToDisplay(r.last_connection_datetime) + QStringLiteral(" - ") +
                                        tr_("duration") + QStringLiteral(": ") + HI_Duration(r.Last_connection_duration));
      const QString title = HI_Title(r.Alias, r.HOST_computername, r.Host_id);
      card->img_screenshot->setToolTip(LF_TradStr(QStringLiteral("Click to connect to @1"))
                                           .replace(QStringLiteral("@1"), title + QStringLiteral(" - ") +
                                                                              r.Host_Companyorganization +
                                                                              QStringLiteral(" - ") + r.HOST_computerdescr));
      card->img_screenshot->setPixmap(screenshotOf(r, card->img_screenshot->size()));
      connect(card->scGPCharGlyphButton1, &QPushButton::clicked, this,
              [this, card] { HistoryCardMenu(card, QCursor::pos()); });
      // With an operator signed in the online state is known, so an offline card ignores the
      // double click. Without one nobody asks for the state, and the connection is simply tried.
      card->OnDoubleClick = [this, card] {
        if (!HI_OperatorSignedIn() || card->Online()) HistoryCardConnect(card);
      };
      connect(card->Connect, &QAction::triggered, this, [this, card] { HistoryCardConnect(card); });
      connect(card->Alias, &QAction::triggered, this, [this, card] { HistoryCardAlias(card); });
      connect(card->Removefromhistory, &QAction::triggered, this, [this, card] {
        RemoveHostFromHistory(card->_idRemote, card->_alias.isEmpty() ? card->_pcname : card->_alias);
      });
      connect(card->wakeonlan, &QAction::triggered, this, [this, card] {
        HistoryCardWakeOnLan(card->_ipaddress_public, card->_ipaddress_lan, card->_mac_addresses, card->_idRemote);
      });
      progress_->setValue(i + 1);
      // IDs go out without spaces and joined by "|", for example "123456789|987654321".
      // HI_OnlineState strips spaces too, so both sides compare the same form.
      ids << SF_RemoveSpaces(r.Host_id);
    }
  });
  progressPanel_->hide();
  // If the load failed, the list holds the rows reached so far; an empty one makes the thread idle
  // without asking.
  if (op) StartOnlineStateThread(ids.join(QLatin1Char('|')));
}

void THistoryPagePart::PopulateHistoryList() {
  const bool op = HI_OperatorSignedIn();
  if (THUpdateHistoryHostsConnectionState) THUpdateHistoryHostsConnectionState->Stop();
  QStringList ids;
  // Stops repainting while rows are added. It is switched on again outside the guarded block, so
  // an error cannot leave the list frozen.
  list_->setUpdatesEnabled(false);
  list_->clear();
  UN_Guard(QStringLiteral("TPrimaryForm.Load_History"), [&] {
    if (!GV_UserDB || !GV_UserDB->Connected()) return;
    const QList<THistoryRow> rows = HI_Load(*GV_UserDB, false, op);
    progress_->setRange(0, int(rows.size()));
    progressPanel_->show();
    for (const THistoryRow& r : rows) {
      auto* item = new QTreeWidgetItem(list_);
      // One text per column in the order of the column enum. The online column starts empty, and
      // the raw ID and MAC addresses sit in hidden columns for the handlers.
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
  });
  list_->setUpdatesEnabled(true);
  progressPanel_->hide();
  // Applies the last stored answer at once, so the rows are coloured before the new thread has its
  // own. With no answer yet this does nothing.
  ApplyOnlineStateToList();
  if (op) StartOnlineStateThread(ids.join(QLatin1Char('|')));
}

// A remembered password is passed along with "1"; with none, the password is empty and the flag
// "0".
void THistoryPagePart::HistoryCardConnect(TFRHistoryWide* Card) {
  const QString id = SF_RemoveSpaces(Card->_idRemote);
  const QString pwd = host_.LastHostPwd(id);
  host_.ConnectToHost(id, pwd, pwd.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"), QStringLiteral("TFRHistory"));
}

void THistoryPagePart::HistoryCardAlias(TFRHistoryWide* Card) {
  const QString typed = MU_InputBox(QString(), tr_("Insert alias for") + QStringLiteral(" ") + SF_FormatID(Card->_idRemote));
  // "Abort" is the result that ends the input without a change.
  if (typed == QLatin1String("Abort")) return;
  // An alias is kept as letters, digits, "-" and "_", at least two of them.
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]*$"));
  // "a" fails on length, "my pc" on the space, and "pc-1" passes.
  if (typed.size() < 2 || !allowed.match(typed).hasMatch()) {
    MU_ShowError(tr_("Error"), LF_TradStr(QStringLiteral("The alias must be at least @1 characters long")), {QStringLiteral("2")});
    return;
  }
  // The card changes first and the host stores the alias afterwards through the callback set in
  // PopulateHistoryCards, so no reload is needed.
  Card->_alias = typed;
  Card->ShowTitle();
  if (Card->_onQueryNewAlias) Card->_onQueryNewAlias(Card->_idRemote, typed);
}

void THistoryPagePart::HistoryCardMenu(TFRHistoryWide* Card, const QPoint& Pos) {
  Card->UpdateMenu();
  Card->popMenu_Function->popup(Pos);
}

// Works on the current item, not on the one under Pos; with no current item no menu opens. An
// unknown online state is an empty text, so Connect is then disabled as for an offline computer.
void THistoryPagePart::HistoryListMenu(const QPoint& Pos) {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item) return;
  const QList<QAction*> a = listMenu_->actions();
  const bool online = item->text(kColOnline) == QLatin1String("1");
  a[0]->setEnabled(online);
  a[3]->setEnabled(!online && !item->text(kColMac).isEmpty());
  QAction* chosen = listMenu_->exec(list_->viewport()->mapToGlobal(Pos));
  if (!chosen) return;
  // The texts are copied before an action runs, because alias and remove reload the list and
  // delete its items.
  QStringList row;
  for (int i = 0; i < kColumns; ++i) row << item->text(i);
  if (chosen == a[0]) {
    host_.HistoryConnectClick(row);
  } else if (chosen == a[1]) {
    HistoryListAlias(row[0]);
    // The reload brings the new alias into the title column from the database.
    scGPCharGlyphButton_UpdateHistoryClick();
  } else if (chosen == a[2]) {
    RemoveHostFromHistory(row[0], row[1]);
  } else if (chosen == a[3]) {
    HistoryCardWakeOnLan(row[7], row[8], row[kColMac], row[kColRawId]);
  }
}

void THistoryPagePart::HistoryListAlias(const QString& Id) {
  UN_Guard(QStringLiteral("TPrimaryForm.HistorySetAliasClick"), [&] {
    const QString alias =
        MU_InputBox(QString(), LF_TradStr(QStringLiteral("Insert alias for")) + QStringLiteral(" ") + SF_FormatID(Id));
    if (alias == QLatin1String("Abort")) return;
    // Id arrives in its grouped display form, and the spaces are removed before it is stored.
    if (!SF_RemoveSpaces(Id).isEmpty()) host_.SaveAlias(SF_RemoveSpaces(Id), alias);
    PopulateChrono();
  });
}

void THistoryPagePart::HistoryCardWakeOnLan(const QString& Public, const QString& Lan, const QString& Macs,
                                            const QString& Id) {
  const CT_ComputerInfo own = GV_ComputerInfo.get();
  // The direct wake is for a computer behind the same public address and in the same subnet as
  // this one. Any other case, an unknown public address included, goes through the address book's
  // way with the plain ID.
  if (!Public.isEmpty() && own.Ip == Public && NF_IsSameSubnet(own.IpLan, Lan))
    wol_.wakeonlan(Macs, true);
  else
    wol_.WakeOnLanAddBookCardClick(Public, Lan, SF_RemoveSpaces(Id));
}

void THistoryPagePart::RemoveHostFromHistory(const QString& id, const QString& name) {
  // The lambda holds copies of id and name, since it may run later on the main thread and the
  // reload deletes the card the strings came from.
  auto remove = [this, id, name] {
    const QString shown = name.isEmpty() ? SF_FormatID(id) : name + QStringLiteral(" (") + SF_FormatID(id) + QStringLiteral(")");
    if (MU_ShowConfirm(tr_("Confirm"), LF_TradStr(QStringLiteral("Remove @1 from history ?")), {shown}) != MU_mrOk)
      return;
    // The record is stored under the ID without spaces, while callers may pass the grouped form.
    // The reload then drops the row from the view.
    if (GV_UserDB) GV_UserDB->DeleteHistoryRercordByID(SF_RemoveSpaces(id));
    scGPCharGlyphButton_UpdateHistoryClick();
  };
  if (UN_IsMainThread())
    remove();
  else
    UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.RemoveHostFromHistory"), remove);
}

// ---------------------------------------------------------------------------------------
// Online state

void THistoryPagePart::StartOnlineStateThread(const QString& Ids) {
  // The previous population's thread is joined before a new one starts.
  THUpdateHistoryHostsConnectionState.reset();
  // The callbacks run on the new thread and use this object; that holds because Stop() joins the
  // thread before the part goes.
  THUpdateHistoryHostsConnectionState = std::make_unique<TTHUpdateHistoryHostsConnectionState>(
      Ids, [this] { return _updateHistoryConnStatus.load(); },
      [](const QString& ids) { return HI_AskOnlineState(ids); },
      [this](const QStringList& answer) {
        // Stored before PopulateChrono is called, which takes the answer from the host and not as
        // a parameter. The store happens on the asking thread and the read on the main thread.
        host_.StoreOnlineAnswer(answer);
        PopulateChrono();
      },
      host_.Clock());
  THUpdateHistoryHostsConnectionState->Start();
}

// Brings the stored answer into both views. Called on the asking thread it only queues itself and
// returns; the widgets are touched on the main thread alone.
void THistoryPagePart::PopulateChrono() {
  if (!UN_IsMainThread()) {
    // Handed to the main thread; the thread never waits for it (the part joins it).
    UN_RunOnMainThread(QPointer<QObject>(this), QStringLiteral("TPrimaryForm.PopulateChrono"), [this] { PopulateChrono(); });
    return;
  }
  const QStringList answer = host_.OnlineAnswer();
  // An empty answer leaves _updateHistoryConnStatus set, so the thread asks again after its pause.
  if (answer.isEmpty()) return;
  for (auto* card : cardGrid_->findChildren<TFRHistoryWide*>()) {
    if (card->_idRemote.isEmpty()) continue;
    if (HI_OnlineState(answer, card->_idRemote) == QLatin1String("1")) {
      card->scGPCharImage_ConnectionStatus->show();
      // Comes after show(), because the menu rules read the visibility of the dot.
      card->UpdateMenu();
    } else {
      card->SetOffline(tr_("Remote client is not connected"));
    }
  }
  // A usable answer has arrived, so the thread stops asking until the next reload sets the flag
  // again.
  _updateHistoryConnStatus = false;
  ApplyOnlineStateToList();
}

// Writes the state to the hidden online column, from which the context menu reads it, and greys
// rows that are not "1". Lookup uses the raw ID column, as the first column holds the grouped
// form.
void THistoryPagePart::ApplyOnlineStateToList() {
  const QStringList answer = host_.OnlineAnswer();
  if (answer.isEmpty()) return;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    const QString state = HI_OnlineState(answer, item->text(kColRawId));
    item->setText(kColOnline, state);
    for (int c = 0; c < kColumns; ++c)
      item->setForeground(c, state == QLatin1String("1") ? w_.Window->palette().windowText() : QBrush(QColor(0x808080)));
  }
}

// Destroying the object joins its thread, so this can block until a running request returns. A
// second call finds a null pointer and does nothing, which lets the destructor call it again.
void THistoryPagePart::Stop() {
  if (THUpdateHistoryHostsConnectionState) THUpdateHistoryHostsConnectionState->Stop();
  THUpdateHistoryHostsConnectionState.reset();
}

// ---------------------------------------------------------------------------------------
// Last connections of the home page

void THistoryPagePart::PopulateSearchBoxLastConnHosts() {
  // Nothing is built while the window is hidden; the box is filled at a later change to the home
  // page.
  if (!w_.Window->isVisible()) return;
  // Hidden during the rebuild and shown again after the guarded block, so it reappears even if the
  // load fails or no database is connected.
  lastConnList_->hide();
  UN_Guard(QStringLiteral("TPrimaryForm.populateSearchBoxLastConnHosts"), [this] {
    log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] CreateFLoPanelContainer "));
    // A fresh panel for each fill: the old items are its children and go with it, so none has to
    // be removed singly.
    lastConnPanel_ = new QWidget;
    lastConnPanel_->setObjectName(QStringLiteral("FlowPanelLastConnHost"));
    lastConnList_->setWidget(lastConnPanel_);  // frees the old panel
    auto* v = new QVBoxLayout(lastConnPanel_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setAlignment(Qt::AlignTop);
    log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] qry "));
    if (!GV_UserDB || !GV_UserDB->Connected()) return;
    const QList<THistoryRow> rows = HI_LoadLast(*GV_UserDB);
    for (int n = 0; n < rows.size(); ++n) {
      log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] create lastconnitem "));
      const THistoryRow& r = rows[n];
      const QString title = HI_LastConnTitle(r);
      auto* item = new TFormLastConnItem(lastConnPanel_, r.Host_id);
      item->setObjectName(QStringLiteral("FR_LastConnItem_") + QString::number(n));
      item->setText(title + QLatin1Char('\n') +
                    LF_TradStrParams(QStringLiteral("@1 on @2"), {SF_FormatID(r.Host_id),
                                                                  DTF_CompactToDisplay(r.last_connection_datetime)}));
      item->setToolTip(LF_TradStr(QStringLiteral("Double click to connect to @1"))
                           .replace(QStringLiteral("@1"), title + QStringLiteral(" (") + SF_FormatID(r.Host_id) +
                                                              QStringLiteral(")")));
      // The item hands over its own ID, so the handler does not depend on the row, which is gone
      // by then.
      item->OnDoubleClick = [this](const QString& id) { host_.ConnectFromHomeBox(id); };
      v->addWidget(item);
    }
  });
  lastConnList_->show();
  log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] Visible true"));
}

// ---------------------------------------------------------------------------------------
// Sort arrows

void THistoryPagePart::SetHistoryListSortColumn(int Column) { sortList(list_, sort_, Column); }

// The list is looked up by name at each click; if it isn't found, sortList ignores the null.
void THistoryPagePart::SetComputerListSortColumn(int Column) {
  sortList(w_.Window->findChild<QTreeWidget*>(QStringLiteral("scListView_Computers")), sort_, Column);
}
