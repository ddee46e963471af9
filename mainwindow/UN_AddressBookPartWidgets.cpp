// The address-book part: construction, the page's widgets and their events, the loaded data
// and its loader threads, and the hop to the main thread.

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "MessageUnit.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookList.h"
#include "UN_AddressBookLock.h"
#include "UN_AddressBookPartState.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_ThreadKit.h"

namespace {

// A setting counts as on unless it holds something other than "1": a missing user database and an
// empty value both give true. So "1" gives true and "0" gives false.
bool settingOn(const char* key) {
  if (!GV_UserDB) return true;
  const QString v = GV_UserDB->GetConfigValueS(QString::fromLatin1(key));
  return v.isEmpty() || v == QLatin1String("1");
}

// What the loads need around their requests: the window's wait and its unsaved account, the
// token renewal and the one-time-code step of the account, the two switches of the settings
// and the progress circles of the page.
class TAddressBookLoads : public IABLoadHost {
 public:
  // Keeps references and plain pointers only, so the host, the account utilities and both progress
  // bars must outlive this object and any load that uses it.
  TAddressBookLoads(IAddressBookHost& Host, TMasterAccountUtils& Maf, QProgressBar* Groups, QProgressBar* Computers)
      : host_(Host), maf_(Maf), groups_(Groups), computers_(Computers) {}
  bool Run(TRestThread& Thread) override { return host_.RunRequest(Thread); }
  bool Manage2FA(const QString& CookieName, const QString& CookieValue) override {
    return maf_.MAF_Manage2FAForAddressBook(CookieName, CookieValue);
  }
  bool RenewToken() override { return maf_.MAF_RenewToken(); }
  // The token info is copied once into a local, so the token and its expiry passed on come from
  // the same copy, even if the global value is replaced between the two reads.
  void StoreToken() override {
    const CT_TTokenRestApiInfo t = GV_TokenRestApiInfo.get();
    maf_.MAF_manageTokenForAddressBook(t.sToken, t.iToken_expires, GV_OperatorInfo.get(), true);
  }
  QString TempCurrentMA() override { return host_.TempCurrentMA(); }
  bool ShowComputersNotConnected() override { return settingOn("ShowPcNotConnected"); }
  bool ShowComputersWithNoGroup() override { return settingOn("ShowPcNotAssignedToGroup"); }
  // A negative Value or Maximum means "leave that one as it is", so a caller can move one without
  // the other. The maximum is set first because the value is then capped by it. Progress(true, 7,
  // 5) gives the groups bar a maximum of 5 and a value of 5.
  void Progress(bool Groups, int Value, int Maximum) override {
    QProgressBar* bar = Groups ? groups_ : computers_;
    // A maximum of 0 is raised to 1, because a QProgressBar whose minimum and maximum are both 0
    // shows a busy animation instead of a position.
    if (Maximum >= 0) bar->setMaximum(std::max(Maximum, 1));
    // QProgressBar ignores a value outside its range, so a value that is too high is cut down to
    // the maximum; otherwise the bar would stay at its old position.
    if (Value >= 0) bar->setValue(std::min(Value, bar->maximum()));
  }

 private:
  IAddressBookHost& host_;
  TMasterAccountUtils& maf_;
  QProgressBar* groups_;
  QProgressBar* computers_;
};

// The row images of the lists: coloured dots, a ring for the selected service row.
QIcon rowIcon(TABRowImage image) {
  QColor c;
  switch (image) {
    case TABRowImage::Online:
      c = AB_OnlineColour();
      break;
    case TABRowImage::ServiceOnline:
      c = AB_HighlightColour();
      break;
    case TABRowImage::ServiceOffline:
      c = AB_HighlightColour().lighter(160);
      break;
    case TABRowImage::SelectedService:
      c = Qt::white;
      break;
    // Images without a case of their own, None among them, end up as the grey dot.
    default:
      c = AB_GreyTextColour();
      break;
  }
  QPixmap p(12, 12);
  // A new QPixmap has undefined content, so it is cleared to transparent before the dot is drawn;
  // the 10-pixel circle then leaves a clear margin of one pixel in the 12-pixel square.
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(c);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 10, 10);
  return QIcon(p);
}

// A magnifier drawn for the search box's button.
QIcon searchIcon() {
  QPixmap p(14, 14);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(96, 96, 96), 2));
  painter.drawEllipse(2, 2, 7, 7);
  painter.drawLine(8, 8, 12, 12);
  return QIcon(p);
}

// Calls a function when the watched widget gets the focus.
class TFocusWatch : public QObject {
 public:
  // Making the watched widget the parent ties the filter's life to it. The caller still has to
  // install the filter, as the constructor only stores the function.
  TFocusWatch(QObject* Parent, std::function<void()> Fn) : QObject(Parent), fn_(std::move(Fn)) {}
  // The function runs before the widget handles the event itself. The base result is returned, so
  // the event is not swallowed and the widget still takes the focus in the normal way.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::FocusIn) fn_();
    return QObject::eventFilter(Watched, Event);
  }

 private:
  std::function<void()> fn_;
};

// Draws each computer row from its texts at every paint.
class TComputerRowDelegate : public QStyledItemDelegate {
 public:
  // The own ID is passed as a function and asked for again at each paint, so a changed ID shows at
  // the next repaint without touching the rows.
  TComputerRowDelegate(QObject* Parent, std::function<QString()> OwnId)
      : QStyledItemDelegate(Parent), ownId_(std::move(OwnId)) {}
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    // On a failure the row is drawn with the plain look.
    UN_Guard(QStringLiteral("TComputerRowDelegate.initStyleOption"), [&] {
      // Reads a text from any column of the same row, so each cell of a row works out the same
      // look, whichever column is being painted.
      auto cell = [&](int col) { return Index.sibling(Index.row(), col).data().toString(); };
      // Taken before the selected flag may be cleared below, because the look depends on the real
      // selection.
      const bool selected = Option->state & QStyle::State_Selected;
      const TABRowLook look = AB_ComputerRowLook(cell(abcId), cell(abcService), cell(abcState), selected, ownId_());
      QColor text = look.grey ? QColor(128, 128, 128) : Option->palette.color(QPalette::WindowText);
      if (look.accent) {
        Option->backgroundBrush = AB_AccentColour();
        text = Qt::white;
        // With the flag left on, the style would paint its own selection colour over the accent
        // brush. Only the drawing option changes; the row stays selected in the list.
        Option->state &= ~QStyle::State_Selected;
      }
      Option->palette.setColor(QPalette::Text, text);
      // A selected row without the accent keeps its flag, and the style then takes the text colour
      // from HighlightedText. Setting both roles keeps grey rows grey, selected or not.
      Option->palette.setColor(QPalette::HighlightedText, text);
      if (Index.column() == abcId) {
        // The image chosen at the fill is stored on column 0 for the whole row. It is used when
        // the look gives None; any other image from the look replaces it for this paint.
        const TABRowImage stored = TABRowImage(Index.sibling(Index.row(), 0).data(AB_ImageRole).toInt());
        Option->icon = rowIcon(look.image == TABRowImage::None ? stored : look.image);
        // The icon is set on the option and not in the model, so the style has to be told that
        // there is a decoration; without this flag it leaves no room for the icon and does not
        // draw it.
        Option->features |= QStyleOptionViewItem::HasDecoration;
      }
    });
  }

 private:
  std::function<QString()> ownId_;
};

// Selected groups get the accent colour with white text. As with the computer rows, the selected
// flag is removed from the option so that the style's own highlight does not cover the brush;
// unselected groups keep the standard look.
class TGroupRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (Option->state & QStyle::State_Selected) {
      Option->backgroundBrush = AB_AccentColour();
      Option->palette.setColor(QPalette::Text, Qt::white);
      Option->palette.setColor(QPalette::HighlightedText, Qt::white);
      Option->state &= ~QStyle::State_Selected;
    }
  }
};

}  // namespace

// The text "Abort" from the input box counts as a refusal: the result is false and Code keeps its
// old value. Any other entry is accepted without its outer spaces, so " 123456 " becomes "123456",
// and a blank entry returns true with an empty code.
bool TAddressBookAccount::AskOtpCode(TAutenticationType, const QString& Instruction, QString& Code) {
  const QString typed = MU_InputBox(QStringLiteral("Two-factor authentication"), Instruction);
  if (typed == QLatin1String("Abort")) return false;
  Code = typed.trimmed();
  return true;
}

// Returns the content widget inside the scroll area, not the area itself. BuildWidgets creates it,
// so none of these four accessors may be called earlier.
QWidget* TAddressBookWidgets::groupsBox() const { return scScrollBox_Groups->widget(); }
QWidget* TAddressBookWidgets::computersBox() const { return scScrollBox_ComputerLIst->widget(); }
QString TAddressBookWidgets::search() const { return SearchBox_Computers->text(); }
// The check box is the one place where the view choice is kept: checked means cards, unchecked
// means the list.
bool TAddressBookWidgets::cardView() const { return scGPToggleSwitch_ListOrCard->isChecked(); }

// Builds no widgets and no data. BuildWidgets has to come next and CreateData after it, as
// CreateData hands over the progress bars of the page.
TAddressBookPart::TAddressBookPart(std::unique_ptr<IAddressBookHost> Host, TAddressBookPlace Place)
    : host_(std::move(Host)), place_(Place), s_(std::make_unique<TState>()) {}

// The loader threads are stopped here, in the body, because the members they may still be using
// are destroyed as soon as it ends.
TAddressBookPart::~TAddressBookPart() { StopThreads(); }

// Null until CreateData has run. The part keeps ownership, so callers must not delete the result.
TAddressBookData* TAddressBookPart::Data() const { return s_->data.get(); }

// On the main thread the function runs at once, before this call returns. From another thread it
// is handed over with alive_ as its context object, so Fn should own or copy what it needs instead
// of referring to the caller's locals.
void TAddressBookPart::OnMain(const QString& Where, std::function<void()> Fn) {
  if (UN_IsMainThread()) {
    Fn();
    return;
  }
  UN_RunOnMainThread(alive_.get(), Where, std::move(Fn));
}

// Sizes are written for 96 dpi and scaled to the window's dpi in whole numbers, with the remainder
// dropped. At 120 dpi, 570 becomes 570 * 120 / 96 = 712, and at 144 dpi 30 becomes 45.
int TAddressBookPart::Scaled(int Value) const { return Value * place_.Window->logicalDpiX() / 96; }

// ---------------------------------------------------------------------------------------
// Building

void TAddressBookPart::BuildWidgets() {
  // Call this once. A second call would replace the struct, while the widgets of the first call
  // would stay in the pages, owned by their parents.
  w_ = std::make_unique<TAddressBookWidgets>();
  TAddressBookWidgets& w = *w_;
  w.page = new QWidget(place_.BookPage);
  w.page->setObjectName(QStringLiteral("scGPPanel_AddressBook"));
  // The cast is not checked at run time, so the book page must already have a QVBoxLayout. Index 1
  // leaves the item at index 0 above the address book, and the stretch gives the book the spare
  // height.
  static_cast<QVBoxLayout*>(place_.BookPage->layout())->insertWidget(1, w.page, 1);
  auto* v = new QVBoxLayout(w.page);
  v->setContentsMargins(0, 0, 0, 0);

  // The bar: search, refresh, view switch and the lock button.
  auto* bar = new QHBoxLayout();
  w.SearchBox_Computers = new QLineEdit(w.page);
  w.SearchBox_Computers->setObjectName(QStringLiteral("SearchBox_Computers"));
  w.searchAction = w.SearchBox_Computers->addAction(searchIcon(), QLineEdit::TrailingPosition);
  w.searchAction->setObjectName(QStringLiteral("SearchBox_ComputersSearchButton"));
  w.scGPCharGlyphButton_RefreshAddressBook = new QToolButton(w.page);
  w.scGPCharGlyphButton_RefreshAddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  w.scGPCharGlyphButton_RefreshAddressBook->setText(QStringLiteral("\u21BB"));
  w.scGPButton_List = new QToolButton(w.page);
  w.scGPButton_List->setObjectName(QStringLiteral("scGPButton_List"));
  w.scGPButton_List->setText(QStringLiteral("\u2630"));
  w.scGPToggleSwitch_ListOrCard = new QCheckBox(w.page);
  w.scGPToggleSwitch_ListOrCard->setObjectName(QStringLiteral("scGPToggleSwitch_ListOrCard"));
  // Set before BuildEvents connects the toggled signal, so the page starts in card view without
  // running the change handler. Both list widgets are hidden further down to match this start.
  w.scGPToggleSwitch_ListOrCard->setChecked(true);
  w.scGPButton_Card = new QToolButton(w.page);
  w.scGPButton_Card->setObjectName(QStringLiteral("scGPButton_Card"));
  w.scGPButton_Card->setText(QStringLiteral("\u25A6"));
  w.scGPPanel_RightButtonContainer = new QWidget(w.page);
  w.scGPPanel_RightButtonContainer->setObjectName(QStringLiteral("scGPPanel_RightButtonContainer"));
  auto* right = new QHBoxLayout(w.scGPPanel_RightButtonContainer);
  right->setContentsMargins(0, 0, 0, 0);
  w.scGPCharGlyphButton_LockAddressBook = new QPushButton(w.scGPPanel_RightButtonContainer);
  w.scGPCharGlyphButton_LockAddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_LockAddressBook"));
  w.scGPCharGlyphButton_LockAddressBook->hide();
  right->addWidget(w.scGPCharGlyphButton_LockAddressBook);
  bar->addWidget(w.SearchBox_Computers, 1);
  bar->addWidget(w.scGPCharGlyphButton_RefreshAddressBook);
  bar->addWidget(w.scGPButton_List);
  bar->addWidget(w.scGPToggleSwitch_ListOrCard);
  bar->addWidget(w.scGPButton_Card);
  bar->addWidget(w.scGPPanel_RightButtonContainer);
  v->addLayout(bar);

  // The body: groups on the left, computers and details on the right.
  auto* body = new QHBoxLayout();
  w.scGPPanel_ListGroups = new QWidget(w.page);
  w.scGPPanel_ListGroups->setObjectName(QStringLiteral("scGPPanel_ListGroups"));
  w.scGPPanel_ListGroups->setFixedWidth(183 + 20);
  auto* gl = new QVBoxLayout(w.scGPPanel_ListGroups);
  gl->setContentsMargins(0, 0, 0, 0);
  w.scScrollBox_Groups = new QScrollArea(w.scGPPanel_ListGroups);
  w.scScrollBox_Groups->setObjectName(QStringLiteral("scScrollBox_Groups"));
  // The scroll area takes ownership of the new widget, which groupsBox() later returns. The area
  // is not set to resize its content, so code that puts cards into it has to give the content its
  // size.
  w.scScrollBox_Groups->setWidget(new QWidget());
  w.scScrollBox_Groups->widget()->setObjectName(QStringLiteral("scScrollBox_GroupsContent"));
  w.scListView_Groups = new QTreeWidget(w.scGPPanel_ListGroups);
  w.scListView_Groups->setObjectName(QStringLiteral("scListView_Groups"));
  w.scListView_Groups->setColumnCount(2);
  w.scListView_Groups->setHeaderHidden(true);
  w.scListView_Groups->setRootIsDecorated(false);
  w.scListView_Groups->setColumnHidden(1, true);
  w.scListView_Groups->setItemDelegate(new TGroupRowDelegate(w.scListView_Groups));
  w.scListView_Groups->hide();
  w.scGPPanel_SearchBoxGroupPB = new QWidget(w.scGPPanel_ListGroups);
  w.scGPPanel_SearchBoxGroupPB->setObjectName(QStringLiteral("scGPPanel_SearchBoxGroupPB"));
  auto* gpb = new QVBoxLayout(w.scGPPanel_SearchBoxGroupPB);
  w.scGPCircledProgressBar_SearchBoxGroupPB = new QProgressBar(w.scGPPanel_SearchBoxGroupPB);
  w.scGPCircledProgressBar_SearchBoxGroupPB->setObjectName(QStringLiteral("scGPCircledProgressBar_SearchBoxGroupPB"));
  gpb->addWidget(w.scGPCircledProgressBar_SearchBoxGroupPB);
  w.scGPPanel_SearchBoxGroupPB->hide();
  gl->addWidget(w.scGPPanel_SearchBoxGroupPB);
  gl->addWidget(w.scScrollBox_Groups, 1);
  gl->addWidget(w.scListView_Groups, 1);
  body->addWidget(w.scGPPanel_ListGroups);

  w.scGPPanel_ComputersAndDetails = new QWidget(w.page);
  w.scGPPanel_ComputersAndDetails->setObjectName(QStringLiteral("scGPPanel_ComputersAndDetails"));
  w.scGPPanel_ComputersAndDetails->setProperty("Tag", 0);
  auto* cd = new QHBoxLayout(w.scGPPanel_ComputersAndDetails);
  cd->setContentsMargins(0, 0, 0, 0);
  w.scGPPanel_ListComputers = new QWidget(w.scGPPanel_ComputersAndDetails);
  w.scGPPanel_ListComputers->setObjectName(QStringLiteral("scGPPanel_ListComputers"));
  auto* cl = new QVBoxLayout(w.scGPPanel_ListComputers);
  cl->setContentsMargins(0, 38, 0, 0);
  w.scScrollBox_ComputerLIst = new QScrollArea(w.scGPPanel_ListComputers);
  w.scScrollBox_ComputerLIst->setObjectName(QStringLiteral("scScrollBox_ComputerLIst"));
  w.scScrollBox_ComputerLIst->setWidget(new QWidget());
  w.scScrollBox_ComputerLIst->widget()->setObjectName(QStringLiteral("scScrollBox_ComputerLIstContent"));
  w.scListView_Computers = new QTreeWidget(w.scGPPanel_ListComputers);
  w.scListView_Computers->setObjectName(QStringLiteral("scListView_Computers"));
  w.scListView_Computers->setColumnCount(abcCount);
  w.scListView_Computers->setRootIsDecorated(false);
  // Sorting stays off so that rows keep the order in which they are added; the header sections are
  // not clickable either.
  w.scListView_Computers->setSortingEnabled(false);
  w.scListView_Computers->header()->setSectionsClickable(false);
  w.scListView_Computers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With this policy a right click raises customContextMenuRequested, which BuildEvents connects
  // to the popup menu handler.
  w.scListView_Computers->setContextMenuPolicy(Qt::CustomContextMenu);
  w.scListView_Computers->setMouseTracking(true);
  const QList<int> widths = AB_ComputerColumnWidths();
  // Columns that have a width are shown, and the remaining ones are hidden. With three widths,
  // columns 0 to 2 would be visible and those from 3 on hidden. Hidden columns still hold their
  // texts, so the delegate and the menu actions can read them.
  for (int i = 0; i < abcCount; ++i) {
    if (i < widths.size())
      w.scListView_Computers->setColumnWidth(i, widths[i]);
    else
      w.scListView_Computers->setColumnHidden(i, true);
  }
  w.scListView_Computers->setItemDelegate(
      new TComputerRowDelegate(w.scListView_Computers, [] { return GV_IDRemote.get(); }));
  w.scListView_Computers->setMinimumHeight(200);
  w.scListView_Computers->hide();
  w.PopupMenu_AddressBookList = new QMenu(w.scListView_Computers);
  w.PopupMenu_AddressBookList->setObjectName(QStringLiteral("PopupMenu_AddressBookList"));
  // Both actions start without a text; TranslateTexts fills them in at the end of the build.
  w.ConnectAddBook = w.PopupMenu_AddressBookList->addAction(QString());
  w.ConnectAddBook->setObjectName(QStringLiteral("ConnectAddBook"));
  w.WakeOnLanAddBook = w.PopupMenu_AddressBookList->addAction(QString());
  w.WakeOnLanAddBook->setObjectName(QStringLiteral("WakeOnLanAddBook"));
  w.scGPPanel_SearchBoxComputerPB = new QWidget(w.scGPPanel_ListComputers);
  w.scGPPanel_SearchBoxComputerPB->setObjectName(QStringLiteral("scGPPanel_SearchBoxComputerPB"));
  auto* cpb = new QVBoxLayout(w.scGPPanel_SearchBoxComputerPB);
  w.scGPCircledProgressBar_SearchBoxComputerPB = new QProgressBar(w.scGPPanel_SearchBoxComputerPB);
  w.scGPCircledProgressBar_SearchBoxComputerPB->setObjectName(
      QStringLiteral("scGPCircledProgressBar_SearchBoxComputerPB"));
  cpb->addWidget(w.scGPCircledProgressBar_SearchBoxComputerPB);
  w.scGPPanel_SearchBoxComputerPB->hide();
  cl->addWidget(w.scGPPanel_SearchBoxComputerPB);
  cl->addWidget(w.scScrollBox_ComputerLIst, 1);
  cl->addWidget(w.scListView_Computers, 1);
  w.scGPPanel_ComputerDetail = new QWidget(w.scGPPanel_ComputersAndDetails);
  w.scGPPanel_ComputerDetail->setObjectName(QStringLiteral("scGPPanel_ComputerDetail"));
  w.scGPPanel_ComputerDetail->setProperty("Tag", 0);
  auto* dl = new QVBoxLayout(w.scGPPanel_ComputerDetail);
  dl->setContentsMargins(0, 0, 0, 0);
  cd->addWidget(w.scGPPanel_ListComputers, 1);
  cd->addWidget(w.scGPPanel_ComputerDetail);
  w.scGPPanel_ComputersAndDetails->setMinimumWidth(Scaled(570));
  w.scGPPanel_ComputerDetail->setFixedWidth(Scaled(30));
  body->addWidget(w.scGPPanel_ComputersAndDetails, 1);
  v->addLayout(body, 1);

  // The protection of the address book and the allowed IDs and addresses, edited here until
  // the settings page places them.
  auto* settings = new QHBoxLayout();
  w.protection = new TAddressBookProtectionPanel(w.page);
  w.restricted = new TRestrictedIDIPPanel(w.page);
  settings->addWidget(w.protection);
  settings->addWidget(w.restricted);
  v->addLayout(settings);

  // The side-bar button of the address book (on the home page's options row here).
  w.scGPCharGlyphButton_AddressBook = new QPushButton(place_.HomePage);
  w.scGPCharGlyphButton_AddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_AddressBook"));
  w.scGPCharGlyphButton_AddressBook->setCheckable(true);
  auto* home = static_cast<QVBoxLayout*>(place_.HomePage->layout());
  // Inserting at count() - 1 puts a widget just before the last item, which therefore stays last.
  // With four items the button goes to index 3, the label to 4 and the scroll area to 5, so they
  // appear in the order they are added. The layout needs at least one item already: if it were
  // empty, the button would be appended and the label would then land before it.
  home->insertWidget(home->count() - 1, w.scGPCharGlyphButton_AddressBook);
  // The address books this computer is in.
  w.scGPPanel_TextShared = new QLabel(place_.HomePage);
  w.scGPPanel_TextShared->setObjectName(QStringLiteral("scGPPanel_TextShared"));
  w.scGPPanel_TextShared->hide();
  home->insertWidget(home->count() - 1, w.scGPPanel_TextShared);
  w.scScrollBox_AddressBookRelations = new QScrollArea(place_.HomePage);
  w.scScrollBox_AddressBookRelations->setObjectName(QStringLiteral("scScrollBox_AddressBookRelations"));
  // Unlike the scroll areas for groups and computers, this one resizes its content to fit the
  // visible width.
  w.scScrollBox_AddressBookRelations->setWidgetResizable(true);
  w.scScrollBox_AddressBookRelations->setFrameShape(QFrame::NoFrame);
  w.scScrollBox_AddressBookRelations->setMaximumHeight(100);
  home->insertWidget(home->count() - 1, w.scScrollBox_AddressBookRelations);

  // Events and texts come last because both reach through the pointers in w_, which must all be
  // set by then.
  BuildEvents();
  TranslateTexts();
}

// Each connection uses alive_ as its context object, so Qt drops it when alive_ is destroyed. This
// matters because the widgets belong to the host's pages and can outlive the part, while the
// lambdas capture this.
void TAddressBookPart::BuildEvents() {
  TAddressBookWidgets& w = *w_;
  QObject* ctx = alive_.get();
  QObject::connect(w.scGPCharGlyphButton_RefreshAddressBook, &QToolButton::clicked, ctx,
                   [this] { ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook")); });
  // Enter and the magnifier pass the same sender name, so a search runs the same way from either;
  // the refresh button passes its own name.
  QObject::connect(w.SearchBox_Computers, &QLineEdit::returnPressed, ctx,
                   [this] { ReloadAddressBook(QStringLiteral("SearchBox_Computers")); });
  QObject::connect(w.searchAction, &QAction::triggered, ctx,
                   [this] { ReloadAddressBook(QStringLiteral("SearchBox_Computers")); });
  w.SearchBox_Computers->installEventFilter(
      new TFocusWatch(w.SearchBox_Computers, [this, alive = QPointer<QObject>(ctx)] {
        if (alive) ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
      }));
  QObject::connect(w.scGPToggleSwitch_ListOrCard, &QCheckBox::toggled, ctx,
                   [this] { scGPToggleSwitch_ListOrCardChangeState(); });
  // The two view buttons only set the check box, and its toggled signal does the real change.
  // Clicking the button of the view already shown changes no state, so no signal follows and
  // nothing is rebuilt.
  QObject::connect(w.scGPButton_List, &QToolButton::clicked, ctx,
                   [this] { w_->scGPToggleSwitch_ListOrCard->setChecked(false); });
  QObject::connect(w.scGPButton_Card, &QToolButton::clicked, ctx,
                   [this] { w_->scGPToggleSwitch_ListOrCard->setChecked(true); });
  QObject::connect(w.scListView_Groups, &QTreeWidget::itemSelectionChanged, ctx, [this] {
    // A selection raised while the list is filled is handled once the fill has ended.
    if (!s_->filling) scListView_GroupsSelectItem();
  });
  QObject::connect(w.scListView_Computers, &QTreeWidget::itemDoubleClicked, ctx,
                   [this] { scListView_ComputersDblClick(); });
  QObject::connect(w.scListView_Computers, &QTreeWidget::customContextMenuRequested, ctx,
                   [this](const QPoint& p) { PopupMenu_AddressBookListPopup(p); });
  QObject::connect(w.ConnectAddBook, &QAction::triggered, ctx, [this] {
    UN_Guard(QStringLiteral("TPrimaryForm.ConnectAddBookClick"), [this] {
      // In Qt an item can stay current after the selection has been cleared, so both are checked;
      // otherwise the menu could connect to a computer that is no longer highlighted.
      if (QTreeWidgetItem* i = w_->scListView_Computers->currentItem(); i && i->isSelected())
        ConnectFromComputerCard(i->text(abcComputer));
    });
  });
  QObject::connect(w.WakeOnLanAddBook, &QAction::triggered, ctx, [this] {
    // Without a current row nothing is sent. The addresses and the computer come from the row's
    // own texts, so they are as of the last fill.
    if (QTreeWidgetItem* i = w_->scListView_Computers->currentItem())
      host_->WakeOnLan(i->text(abcPublicIp), i->text(abcPrivateIp), i->text(abcComputer));
  });
  QObject::connect(w.scGPCharGlyphButton_AddressBook, &QPushButton::clicked, ctx,
                   [this] { scGPCharGlyphButton_AddressBookClick(); });
  QObject::connect(w.scGPCharGlyphButton_LockAddressBook, &QPushButton::clicked, ctx,
                   [this] { scGPCharGlyphButton_LockAddressBookClick(); });
  // The details panel call runs on every page change, also when the address book is being left;
  // AddressBookPageShown follows only when the book page is the new one.
  QObject::connect(place_.Pages, &QStackedWidget::currentChanged, ctx, [this](int) {
    ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
    if (place_.Pages->currentWidget() == place_.BookPage) AddressBookPageShown();
  });
}

// Needs all widgets to exist already. The refresh, list and card buttons get only a tooltip here,
// because their visible text is the symbol set in BuildWidgets.
void TAddressBookPart::TranslateTexts() {
  TAddressBookWidgets& w = *w_;
  LF_SetText(w.SearchBox_Computers, QStringLiteral("Groups or computers"));
  LF_SetToolTip(w.scGPCharGlyphButton_RefreshAddressBook, QStringLiteral("Refresh"));
  LF_SetToolTip(w.scGPToggleSwitch_ListOrCard, QStringLiteral("Change view"));
  LF_SetToolTip(w.scGPButton_List, QStringLiteral("List view"));
  LF_SetToolTip(w.scGPButton_Card, QStringLiteral("Card view"));
  LF_SetText(w.scGPCharGlyphButton_LockAddressBook, QStringLiteral("Address book unlocked. click here to lock again"));
  LF_SetText(w.scGPCharGlyphButton_AddressBook, QStringLiteral("Address book"));
  LF_SetToolTip(w.scGPCharGlyphButton_AddressBook, QStringLiteral("Address book"));
  LF_SetText(w.scGPPanel_TextShared, QStringLiteral("You are in these address books:"));
  LF_SetText(w.ConnectAddBook, QStringLiteral("Connect"));
  LF_SetText(w.WakeOnLanAddBook, QStringLiteral("Wake on lan"));
  LF_SetHeader(w.scListView_Computers, AB_ComputerColumnCaptions());
}

// The order matters, as each object takes a reference to the one made before it. BuildWidgets must
// have run, since the progress bars are read from w_. Do not call this again during a load:
// replacing maf destroys the object that the old loads still refers to.
void TAddressBookPart::CreateData() {
  TState& s = *s_;
  // One account object fills both roles, as the host of the renewal and as the prompt for the
  // one-time code.
  s.maf = std::make_unique<TMasterAccountUtils>(*s.account, *s.account);
  s.loads = std::make_unique<TAddressBookLoads>(*host_, *s.maf, w_->scGPCircledProgressBar_SearchBoxGroupPB,
                                                w_->scGPCircledProgressBar_SearchBoxComputerPB);
  s.data = std::make_unique<TAddressBookData>(*s.loads);
}

// Each thread is told to stop, then waited for, and only then freed, so no thread object
// disappears while its code is still running. Empty slots are skipped and finished ones become
// null, so a second call does nothing. The caller is blocked until the running request has ended.
void TAddressBookPart::StopThreads() {
  // The loop goes over the addresses of the two unique_ptrs, because they cannot be copied into a
  // list and have to be reset in place.
  for (auto* t : {&s_->THLoadAddressBook, &s_->THLoadComputersInGroup})
    if (*t) {
      (*t)->Terminate();
      (*t)->Join();
      t->reset();
    }
}
