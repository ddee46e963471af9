// TPrimaryForm: the address book. Its page with the card view and the list view, the loads
// and their loader threads, connecting from an entry, the address-book password and lock,
// and the list of other accounts' address books that this computer is in.

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "MainForm.h"
#include "MessageUnit.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookData.h"
#include "UN_AddressBookList.h"
#include "UN_AddressBookLock.h"
#include "UN_AddressBookMembership.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_MasterAccountUtils.h"
#include "UN_PasswordPrompts.h"
#include "UN_SignallingProgram.h"
#include "UN_SignallingProtocol.h"
#include "UN_StringFunctions.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

constexpr int kGroupCardHeight = 50;
constexpr int kComputerCardWidth = 170;
constexpr int kComputerCardHeight = 110;

int scaled(const QWidget* w, int value) { return value * w->logicalDpiX() / 96; }

// What the token renewal needs of the window, with the one-time-code prompt of the address
// book.
class TAddressBookAccount : public IMasterAccountHost, public IOtpCodePrompt {
 public:
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return CT_TClientState::Connected; }
  QString TempCurrentMA() const override { return QString(); }
  bool AskOtpCode(TAutenticationType, const QString& Instruction, QString& Code) override {
    const QString typed = MU_InputBox(QStringLiteral("Two-factor authentication"), Instruction);
    if (typed == QLatin1String("Abort")) return false;
    Code = typed.trimmed();
    return true;
  }
};

bool settingOn(const char* key) {
  if (!GV_UserDB) return true;
  const QString v = GV_UserDB->GetConfigValueS(QString::fromLatin1(key));
  return v.isEmpty() || v == QLatin1String("1");
}

// The row images of the lists: coloured dots, a ring for the selected service row.
QIcon rowIcon(TABRowImage image) {
  QColor c;
  switch (image) {
    case TABRowImage::Online: c = AB_OnlineColour(); break;
    case TABRowImage::ServiceOnline: c = AB_HighlightColour(); break;
    case TABRowImage::ServiceOffline: c = AB_HighlightColour().lighter(160); break;
    case TABRowImage::SelectedService: c = Qt::white; break;
    default: c = AB_GreyTextColour(); break;
  }
  QPixmap p(12, 12);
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
  TFocusWatch(QObject* Parent, std::function<void()> Fn) : QObject(Parent), fn_(std::move(Fn)) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::FocusIn) fn_();
    return QObject::eventFilter(Watched, Event);
  }

 private:
  std::function<void()> fn_;
};

enum { kImageRole = Qt::UserRole + 1 };

// Draws each computer row from its texts at every paint.
class TComputerRowDelegate : public QStyledItemDelegate {
 public:
  TComputerRowDelegate(QObject* Parent, std::function<QString()> OwnId)
      : QStyledItemDelegate(Parent), ownId_(std::move(OwnId)) {}
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    // On a failure the row is drawn with the plain look.
    UN_Guard(QStringLiteral("TComputerRowDelegate.initStyleOption"), [&] {
      auto cell = [&](int col) { return Index.sibling(Index.row(), col).data().toString(); };
      const bool selected = Option->state & QStyle::State_Selected;
      const TABRowLook look =
          AB_ComputerRowLook(cell(abcId), cell(abcService), cell(abcState), selected, ownId_());
      QColor text = look.grey ? QColor(128, 128, 128) : Option->palette.color(QPalette::WindowText);
      if (look.accent) {
        Option->backgroundBrush = AB_AccentColour();
        text = Qt::white;
        Option->state &= ~QStyle::State_Selected;
      }
      Option->palette.setColor(QPalette::Text, text);
      Option->palette.setColor(QPalette::HighlightedText, text);
      if (Index.column() == abcId) {
        const TABRowImage stored = TABRowImage(Index.sibling(Index.row(), 0).data(kImageRole).toInt());
        Option->icon = rowIcon(look.image == TABRowImage::None ? stored : look.image);
        Option->features |= QStyleOptionViewItem::HasDecoration;
      }
    });
  }

 private:
  std::function<QString()> ownId_;
};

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

// Everything of the address book that the window keeps.
struct TAddressBookPage {
  std::unique_ptr<TAddressBookAccount> account = std::make_unique<TAddressBookAccount>();
  std::unique_ptr<TMasterAccountUtils> maf;
  std::unique_ptr<TAddressBookData> data;

  QString _lastSelectedGroupID;
  QString _lastGroupselected;
  std::atomic<bool> _updateLoadAddressBook{false};
  std::atomic<bool> _updateLoadComputersInGroup{false};
  bool _firstLoadedAddressBook = false;
  QString loaderSender;
  int loadRequest = 0;
  bool loadStepRunning = false;
  bool filling = false;
  std::unique_ptr<TAddressBookLoaderThread> THLoadAddressBook;
  std::unique_ptr<TAddressBookLoaderThread> THLoadComputersInGroup;
  QString _prevPagePGV_MainChangePage_ForLogin;

  // Page
  QWidget* page = nullptr;
  QLineEdit* SearchBox_Computers = nullptr;
  QToolButton* scGPCharGlyphButton_RefreshAddressBook = nullptr;
  QToolButton* scGPButton_List = nullptr;
  QCheckBox* scGPToggleSwitch_ListOrCard = nullptr;
  QToolButton* scGPButton_Card = nullptr;
  QWidget* scGPPanel_RightButtonContainer = nullptr;
  QPushButton* scGPCharGlyphButton_LockAddressBook = nullptr;
  QPushButton* scGPCharGlyphButton_AddressBook = nullptr;
  QWidget* scGPPanel_ListGroups = nullptr;
  QScrollArea* scScrollBox_Groups = nullptr;
  QTreeWidget* scListView_Groups = nullptr;
  QWidget* scGPPanel_SearchBoxGroupPB = nullptr;
  QProgressBar* scGPCircledProgressBar_SearchBoxGroupPB = nullptr;
  QWidget* scGPPanel_ComputersAndDetails = nullptr;
  QWidget* scGPPanel_ListComputers = nullptr;
  QScrollArea* scScrollBox_ComputerLIst = nullptr;
  QTreeWidget* scListView_Computers = nullptr;
  QWidget* scGPPanel_SearchBoxComputerPB = nullptr;
  QProgressBar* scGPCircledProgressBar_SearchBoxComputerPB = nullptr;
  QWidget* scGPPanel_ComputerDetail = nullptr;
  QMenu* PopupMenu_AddressBookList = nullptr;
  QAction* ConnectAddBook = nullptr;
  QAction* WakeOnLanAddBook = nullptr;
  TAddressBookProtectionPanel* protection = nullptr;
  TRestrictedIDIPPanel* restricted = nullptr;
  // Home page
  QScrollArea* scScrollBox_AddressBookRelations = nullptr;
  QLabel* scGPPanel_TextShared = nullptr;
  QWidget* _flowPanelAddBook = nullptr;

  QWidget* groupsBox() const { return scScrollBox_Groups->widget(); }
  QWidget* computersBox() const { return scScrollBox_ComputerLIst->widget(); }
  QString search() const { return SearchBox_Computers->text(); }
  bool cardView() const { return scGPToggleSwitch_ListOrCard->isChecked(); }
};

// ---------------------------------------------------------------------------------------
// Building

void TPrimaryForm::BuildAddressBookPage() {
  ab_ = std::make_shared<TAddressBookPage>();
  TAddressBookPage& a = *ab_;
  a.page = new QWidget(Page_Rubrica_);
  a.page->setObjectName(QStringLiteral("scGPPanel_AddressBook"));
  static_cast<QVBoxLayout*>(Page_Rubrica_->layout())->insertWidget(1, a.page, 1);
  auto* v = new QVBoxLayout(a.page);
  v->setContentsMargins(0, 0, 0, 0);

  // The bar: search, refresh, view switch and the lock button.
  auto* bar = new QHBoxLayout();
  a.SearchBox_Computers = new QLineEdit(a.page);
  a.SearchBox_Computers->setObjectName(QStringLiteral("SearchBox_Computers"));
  QAction* searchAction = a.SearchBox_Computers->addAction(searchIcon(), QLineEdit::TrailingPosition);
  searchAction->setObjectName(QStringLiteral("SearchBox_ComputersSearchButton"));
  a.scGPCharGlyphButton_RefreshAddressBook = new QToolButton(a.page);
  a.scGPCharGlyphButton_RefreshAddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  a.scGPCharGlyphButton_RefreshAddressBook->setText(QStringLiteral("\u21BB"));
  a.scGPButton_List = new QToolButton(a.page);
  a.scGPButton_List->setObjectName(QStringLiteral("scGPButton_List"));
  a.scGPButton_List->setText(QStringLiteral("\u2630"));
  a.scGPToggleSwitch_ListOrCard = new QCheckBox(a.page);
  a.scGPToggleSwitch_ListOrCard->setObjectName(QStringLiteral("scGPToggleSwitch_ListOrCard"));
  a.scGPToggleSwitch_ListOrCard->setChecked(true);
  a.scGPButton_Card = new QToolButton(a.page);
  a.scGPButton_Card->setObjectName(QStringLiteral("scGPButton_Card"));
  a.scGPButton_Card->setText(QStringLiteral("\u25A6"));
  a.scGPPanel_RightButtonContainer = new QWidget(a.page);
  a.scGPPanel_RightButtonContainer->setObjectName(QStringLiteral("scGPPanel_RightButtonContainer"));
  auto* right = new QHBoxLayout(a.scGPPanel_RightButtonContainer);
  right->setContentsMargins(0, 0, 0, 0);
  a.scGPCharGlyphButton_LockAddressBook = new QPushButton(a.scGPPanel_RightButtonContainer);
  a.scGPCharGlyphButton_LockAddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_LockAddressBook"));
  a.scGPCharGlyphButton_LockAddressBook->hide();
  right->addWidget(a.scGPCharGlyphButton_LockAddressBook);
  bar->addWidget(a.SearchBox_Computers, 1);
  bar->addWidget(a.scGPCharGlyphButton_RefreshAddressBook);
  bar->addWidget(a.scGPButton_List);
  bar->addWidget(a.scGPToggleSwitch_ListOrCard);
  bar->addWidget(a.scGPButton_Card);
  bar->addWidget(a.scGPPanel_RightButtonContainer);
  v->addLayout(bar);

  // The body: groups on the left, computers and details on the right.
  auto* body = new QHBoxLayout();
  a.scGPPanel_ListGroups = new QWidget(a.page);
  a.scGPPanel_ListGroups->setObjectName(QStringLiteral("scGPPanel_ListGroups"));
  a.scGPPanel_ListGroups->setFixedWidth(183 + 20);
  auto* gl = new QVBoxLayout(a.scGPPanel_ListGroups);
  gl->setContentsMargins(0, 0, 0, 0);
  a.scScrollBox_Groups = new QScrollArea(a.scGPPanel_ListGroups);
  a.scScrollBox_Groups->setObjectName(QStringLiteral("scScrollBox_Groups"));
  a.scScrollBox_Groups->setWidget(new QWidget());
  a.scScrollBox_Groups->widget()->setObjectName(QStringLiteral("scScrollBox_GroupsContent"));
  a.scListView_Groups = new QTreeWidget(a.scGPPanel_ListGroups);
  a.scListView_Groups->setObjectName(QStringLiteral("scListView_Groups"));
  a.scListView_Groups->setColumnCount(2);
  a.scListView_Groups->setHeaderHidden(true);
  a.scListView_Groups->setRootIsDecorated(false);
  a.scListView_Groups->setColumnHidden(1, true);
  a.scListView_Groups->setItemDelegate(new TGroupRowDelegate(a.scListView_Groups));
  a.scListView_Groups->hide();
  a.scGPPanel_SearchBoxGroupPB = new QWidget(a.scGPPanel_ListGroups);
  a.scGPPanel_SearchBoxGroupPB->setObjectName(QStringLiteral("scGPPanel_SearchBoxGroupPB"));
  auto* gpb = new QVBoxLayout(a.scGPPanel_SearchBoxGroupPB);
  a.scGPCircledProgressBar_SearchBoxGroupPB = new QProgressBar(a.scGPPanel_SearchBoxGroupPB);
  a.scGPCircledProgressBar_SearchBoxGroupPB->setObjectName(QStringLiteral("scGPCircledProgressBar_SearchBoxGroupPB"));
  gpb->addWidget(a.scGPCircledProgressBar_SearchBoxGroupPB);
  a.scGPPanel_SearchBoxGroupPB->hide();
  gl->addWidget(a.scGPPanel_SearchBoxGroupPB);
  gl->addWidget(a.scScrollBox_Groups, 1);
  gl->addWidget(a.scListView_Groups, 1);
  body->addWidget(a.scGPPanel_ListGroups);

  a.scGPPanel_ComputersAndDetails = new QWidget(a.page);
  a.scGPPanel_ComputersAndDetails->setObjectName(QStringLiteral("scGPPanel_ComputersAndDetails"));
  a.scGPPanel_ComputersAndDetails->setProperty("Tag", 0);
  auto* cd = new QHBoxLayout(a.scGPPanel_ComputersAndDetails);
  cd->setContentsMargins(0, 0, 0, 0);
  a.scGPPanel_ListComputers = new QWidget(a.scGPPanel_ComputersAndDetails);
  a.scGPPanel_ListComputers->setObjectName(QStringLiteral("scGPPanel_ListComputers"));
  auto* cl = new QVBoxLayout(a.scGPPanel_ListComputers);
  cl->setContentsMargins(0, 38, 0, 0);
  a.scScrollBox_ComputerLIst = new QScrollArea(a.scGPPanel_ListComputers);
  a.scScrollBox_ComputerLIst->setObjectName(QStringLiteral("scScrollBox_ComputerLIst"));
  a.scScrollBox_ComputerLIst->setWidget(new QWidget());
  a.scScrollBox_ComputerLIst->widget()->setObjectName(QStringLiteral("scScrollBox_ComputerLIstContent"));
  a.scListView_Computers = new QTreeWidget(a.scGPPanel_ListComputers);
  a.scListView_Computers->setObjectName(QStringLiteral("scListView_Computers"));
  a.scListView_Computers->setColumnCount(abcCount);
  a.scListView_Computers->setRootIsDecorated(false);
  a.scListView_Computers->setSortingEnabled(false);
  a.scListView_Computers->header()->setSectionsClickable(false);
  a.scListView_Computers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  a.scListView_Computers->setContextMenuPolicy(Qt::CustomContextMenu);
  a.scListView_Computers->setMouseTracking(true);
  const QList<int> widths = AB_ComputerColumnWidths();
  for (int i = 0; i < abcCount; ++i) {
    if (i < widths.size()) a.scListView_Computers->setColumnWidth(i, widths[i]);
    else a.scListView_Computers->setColumnHidden(i, true);
  }
  a.scListView_Computers->setItemDelegate(
      new TComputerRowDelegate(a.scListView_Computers, [] { return GV_IDRemote.get(); }));
  a.scListView_Computers->setMinimumHeight(200);
  a.scListView_Computers->hide();
  a.PopupMenu_AddressBookList = new QMenu(a.scListView_Computers);
  a.PopupMenu_AddressBookList->setObjectName(QStringLiteral("PopupMenu_AddressBookList"));
  a.ConnectAddBook = a.PopupMenu_AddressBookList->addAction(QString());
  a.ConnectAddBook->setObjectName(QStringLiteral("ConnectAddBook"));
  a.WakeOnLanAddBook = a.PopupMenu_AddressBookList->addAction(QString());
  a.WakeOnLanAddBook->setObjectName(QStringLiteral("WakeOnLanAddBook"));
  a.scGPPanel_SearchBoxComputerPB = new QWidget(a.scGPPanel_ListComputers);
  a.scGPPanel_SearchBoxComputerPB->setObjectName(QStringLiteral("scGPPanel_SearchBoxComputerPB"));
  auto* cpb = new QVBoxLayout(a.scGPPanel_SearchBoxComputerPB);
  a.scGPCircledProgressBar_SearchBoxComputerPB = new QProgressBar(a.scGPPanel_SearchBoxComputerPB);
  a.scGPCircledProgressBar_SearchBoxComputerPB->setObjectName(
      QStringLiteral("scGPCircledProgressBar_SearchBoxComputerPB"));
  cpb->addWidget(a.scGPCircledProgressBar_SearchBoxComputerPB);
  a.scGPPanel_SearchBoxComputerPB->hide();
  cl->addWidget(a.scGPPanel_SearchBoxComputerPB);
  cl->addWidget(a.scScrollBox_ComputerLIst, 1);
  cl->addWidget(a.scListView_Computers, 1);
  a.scGPPanel_ComputerDetail = new QWidget(a.scGPPanel_ComputersAndDetails);
  a.scGPPanel_ComputerDetail->setObjectName(QStringLiteral("scGPPanel_ComputerDetail"));
  a.scGPPanel_ComputerDetail->setProperty("Tag", 0);
  auto* dl = new QVBoxLayout(a.scGPPanel_ComputerDetail);
  dl->setContentsMargins(0, 0, 0, 0);
  cd->addWidget(a.scGPPanel_ListComputers, 1);
  cd->addWidget(a.scGPPanel_ComputerDetail);
  a.scGPPanel_ComputersAndDetails->setMinimumWidth(scaled(this, 570));
  a.scGPPanel_ComputerDetail->setFixedWidth(scaled(this, 30));
  body->addWidget(a.scGPPanel_ComputersAndDetails, 1);
  v->addLayout(body, 1);

  // The protection of the address book and the allowed IDs and addresses, edited here until
  // the settings page places them.
  auto* settings = new QHBoxLayout();
  a.protection = new TAddressBookProtectionPanel(a.page);
  a.restricted = new TRestrictedIDIPPanel(a.page);
  settings->addWidget(a.protection);
  settings->addWidget(a.restricted);
  v->addLayout(settings);

  // The side-bar button of the address book (on the home page's options row here).
  a.scGPCharGlyphButton_AddressBook = new QPushButton(Page_Home_);
  a.scGPCharGlyphButton_AddressBook->setObjectName(QStringLiteral("scGPCharGlyphButton_AddressBook"));
  a.scGPCharGlyphButton_AddressBook->setCheckable(true);
  auto* home = static_cast<QVBoxLayout*>(Page_Home_->layout());
  home->insertWidget(home->count() - 1, a.scGPCharGlyphButton_AddressBook);
  // The address books this computer is in.
  a.scGPPanel_TextShared = new QLabel(Page_Home_);
  a.scGPPanel_TextShared->setObjectName(QStringLiteral("scGPPanel_TextShared"));
  a.scGPPanel_TextShared->hide();
  home->insertWidget(home->count() - 1, a.scGPPanel_TextShared);
  a.scScrollBox_AddressBookRelations = new QScrollArea(Page_Home_);
  a.scScrollBox_AddressBookRelations->setObjectName(QStringLiteral("scScrollBox_AddressBookRelations"));
  a.scScrollBox_AddressBookRelations->setWidgetResizable(true);
  a.scScrollBox_AddressBookRelations->setFrameShape(QFrame::NoFrame);
  a.scScrollBox_AddressBookRelations->setMaximumHeight(100);
  home->insertWidget(home->count() - 1, a.scScrollBox_AddressBookRelations);

  // Events.
  connect(a.scGPCharGlyphButton_RefreshAddressBook, &QToolButton::clicked, this,
          [this] { ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook")); });
  connect(a.SearchBox_Computers, &QLineEdit::returnPressed, this,
          [this] { ReloadAddressBook(QStringLiteral("SearchBox_Computers")); });
  connect(searchAction, &QAction::triggered, this, [this] { ReloadAddressBook(QStringLiteral("SearchBox_Computers")); });
  a.SearchBox_Computers->installEventFilter(
      new TFocusWatch(a.SearchBox_Computers, [this] { ToggleComputerDetailsPanel(QStringLiteral("scrollbody")); }));
  connect(a.scGPToggleSwitch_ListOrCard, &QCheckBox::toggled, this, [this] { scGPToggleSwitch_ListOrCardChangeState(); });
  connect(a.scGPButton_List, &QToolButton::clicked, this, [this] { ab_->scGPToggleSwitch_ListOrCard->setChecked(false); });
  connect(a.scGPButton_Card, &QToolButton::clicked, this, [this] { ab_->scGPToggleSwitch_ListOrCard->setChecked(true); });
  connect(a.scListView_Groups, &QTreeWidget::itemSelectionChanged, this, [this] {
    // A selection raised while the list is filled is handled once the fill has ended.
    if (!ab_->filling) scListView_GroupsSelectItem();
  });
  connect(a.scListView_Computers, &QTreeWidget::itemDoubleClicked, this, [this] { scListView_ComputersDblClick(); });
  connect(a.scListView_Computers, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu_AddressBookListPopup(p); });
  connect(a.ConnectAddBook, &QAction::triggered, this, [this] {
    UN_Guard(QStringLiteral("TPrimaryForm.ConnectAddBookClick"), [this] {
      if (QTreeWidgetItem* i = ab_->scListView_Computers->currentItem(); i && i->isSelected())
        ConnectFromComputerCard(i->text(abcComputer));
    });
  });
  connect(a.WakeOnLanAddBook, &QAction::triggered, this, [this] {
    if (QTreeWidgetItem* i = ab_->scListView_Computers->currentItem())
      WakeOnLanAddBookCardClick(i->text(abcPublicIp), i->text(abcPrivateIp), i->text(abcComputer));
  });
  connect(a.scGPCharGlyphButton_AddressBook, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_AddressBookClick(); });
  connect(a.scGPCharGlyphButton_LockAddressBook, &QPushButton::clicked, this,
          [this] { scGPCharGlyphButton_LockAddressBookClick(); });
  connect(PGV_Main_, &QStackedWidget::currentChanged, this, [this](int) {
    ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
    if (PGV_Main_->currentWidget() == Page_Rubrica_) AddressBookPageShown();
  });

  // Texts.
  LF_SetText(a.SearchBox_Computers, QStringLiteral("Groups or computers"));
  LF_SetToolTip(a.scGPCharGlyphButton_RefreshAddressBook, QStringLiteral("Refresh"));
  LF_SetToolTip(a.scGPToggleSwitch_ListOrCard, QStringLiteral("Change view"));
  LF_SetToolTip(a.scGPButton_List, QStringLiteral("List view"));
  LF_SetToolTip(a.scGPButton_Card, QStringLiteral("Card view"));
  LF_SetText(a.scGPCharGlyphButton_LockAddressBook, QStringLiteral("Address book unlocked. click here to lock again"));
  LF_SetText(a.scGPCharGlyphButton_AddressBook, QStringLiteral("Address book"));
  LF_SetToolTip(a.scGPCharGlyphButton_AddressBook, QStringLiteral("Address book"));
  LF_SetText(a.scGPPanel_TextShared, QStringLiteral("You are in these address books:"));
  LF_SetText(a.ConnectAddBook, QStringLiteral("Connect"));
  LF_SetText(a.WakeOnLanAddBook, QStringLiteral("Wake on lan"));
  LF_SetHeader(a.scListView_Computers, AB_ComputerColumnCaptions());
}

void TPrimaryForm::CreateAddressBook() {
  TAddressBookPage& a = *ab_;
  a.maf = std::make_unique<TMasterAccountUtils>(*a.account, *a.account);
  TABLoadHooks h;
  h.Manage2FA = [this](const QString& name, const QString& value) {
    return ab_->maf->MAF_Manage2FAForAddressBook(name, value);
  };
  h.RenewToken = [this] { return ab_->maf->MAF_RenewToken(); };
  h.StoreToken = [this] {
    const CT_TTokenRestApiInfo t = GV_TokenRestApiInfo.get();
    ab_->maf->MAF_manageTokenForAddressBook(t.sToken, t.iToken_expires, GV_OperatorInfo.get(), true);
  };
  h.ShowComputersNotConnected = [] { return settingOn("ShowPcNotConnected"); };
  h.ShowComputersWithNoGroup = [] { return settingOn("ShowPcNotAssignedToGroup"); };
  h.Progress = [this](bool groups, int value, int maximum) {
    QProgressBar* bar = groups ? ab_->scGPCircledProgressBar_SearchBoxGroupPB
                               : ab_->scGPCircledProgressBar_SearchBoxComputerPB;
    if (maximum >= 0) bar->setMaximum(std::max(maximum, 1));
    if (value >= 0) bar->setValue(std::min(value, bar->maximum()));
  };
  a.data = std::make_unique<TAddressBookData>(std::move(h));
}

TAddressBookData* TPrimaryForm::AddressBook() const { return ab_ ? ab_->data.get() : nullptr; }

void TPrimaryForm::StopAddressBookThreads() {
  if (!ab_) return;
  for (auto* t : {&ab_->THLoadAddressBook, &ab_->THLoadComputersInGroup})
    if (*t) {
      (*t)->Terminate();
      (*t)->Join();
      t->reset();
    }
}

// ---------------------------------------------------------------------------------------
// Loading

void TPrimaryForm::AddressBookControlsEnabled(bool Enabled) {
  TAddressBookPage& a = *ab_;
  for (QWidget* w : std::initializer_list<QWidget*>{a.SearchBox_Computers, a.scGPCharGlyphButton_RefreshAddressBook,
                                                    a.scGPToggleSwitch_ListOrCard, a.scGPButton_List, a.scGPButton_Card})
    w->setEnabled(Enabled);
}

void TPrimaryForm::RestartAddressBookLoader(const QString& SenderName, bool FirstLoad) {
  TAddressBookPage& a = *ab_;
  a._updateLoadAddressBook = false;
  if (a.THLoadAddressBook) {
    a.THLoadAddressBook->Terminate();
    a.THLoadAddressBook->Join();
  }
  a.scGPCharGlyphButton_AddressBook->setChecked(true);
  a.loaderSender = SenderName;
  ++a.loadRequest;
  QPointer<TPrimaryForm> self(this);
  a.THLoadAddressBook = std::make_unique<TAddressBookLoaderThread>(
      a._updateLoadAddressBook, [self] { if (self) self->LoadAddressBook(); },
      [self](std::function<void()> fn) {
        if (self) QMetaObject::invokeMethod(self.data(), std::move(fn), Qt::QueuedConnection);
      });
  a._updateLoadAddressBook = true;
  if (FirstLoad) a._firstLoadedAddressBook = true;
}

void TPrimaryForm::ReloadAddressBook(const QString& reason) {
  OnMain([this, reason] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    if (AB_SearchKind(a.search()) == TABSearch::TooShort) {
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Enter three or more characters"));
      return;
    }
    if (reason != QLatin1String(AB_PagingSender)) {
      _groupIndex = AB_GroupIndexDefault;
      _computerIndex = AB_ComputerIndexDefault;
      _groupOffset = AB_GroupOffsetDefault;
      _computerOffset = AB_ComputerOffsetDefault;
    }
    RestartAddressBookLoader(reason, true);
  }, false);
}

void TPrimaryForm::ReloadComputersInGroup(const QString&) {
  OnMain([this] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    if (a.THLoadComputersInGroup) {
      a.THLoadComputersInGroup->Terminate();
      a.THLoadComputersInGroup->Join();
    }
    a.scGPCharGlyphButton_AddressBook->setChecked(true);
    a._updateLoadComputersInGroup = false;
    QPointer<TPrimaryForm> self(this);
    a.THLoadComputersInGroup = std::make_unique<TAddressBookLoaderThread>(
        a._updateLoadComputersInGroup, [self] { if (self) self->LoadComputersInGroup(); },
        [self](std::function<void()> fn) {
          if (self) QMetaObject::invokeMethod(self.data(), std::move(fn), Qt::QueuedConnection);
        });
    a._updateLoadComputersInGroup = true;
  }, false);
}

void TPrimaryForm::AddressBookPageShown() {
  TAddressBookPage& a = *ab_;
  const bool card = !GV_UserDB || GV_UserDB->GetConfigValueS(QStringLiteral("Listype")) != QLatin1String("List");
  if (a.scGPToggleSwitch_ListOrCard->isChecked() != card) {
    a.scGPToggleSwitch_ListOrCard->setChecked(card);  // its change handler reloads
    return;
  }
  if (a._firstLoadedAddressBook) return;
  _groupIndex = AB_GroupIndexDefault;
  _computerIndex = AB_ComputerIndexDefault;
  _groupOffset = AB_GroupOffsetDefault;
  _computerOffset = AB_ComputerOffsetDefault;
  RestartAddressBookLoader(QString(), false);
}

void TPrimaryForm::LoadAddressBook() {
  TAddressBookPage& a = *ab_;
  if (!a._updateLoadAddressBook) return;
  // A step that arrives while a load waits for the server runs after it.
  if (a.loadStepRunning || a.data->Busy()) return;
  a.loadStepRunning = true;
  const int request = a.loadRequest;
  const QString sender = a.loaderSender;
  try {
    AddressBookControlsEnabled(false);
    a.scScrollBox_Groups->hide();
    a.scListView_Groups->hide();
    a.scGPPanel_SearchBoxGroupPB->show();
    const TABSearch kind = AB_SearchKind(a.search());
    if (AB_SenderAsksServer(sender)) {
      if (kind == TABSearch::Search) a.data->PopulateFilteredComputerList2_0(a.search());
      else if (kind == TABSearch::Empty) a.data->PopulateGroupList2_0();
    }
    if (a.cardView()) {
      a.scListView_Groups->hide();
      a.scListView_Computers->hide();
      a.scGPPanel_ListComputers->layout()->setContentsMargins(0, 38, 0, 0);
      PopulateScrollBoxGroups();
      a.scScrollBox_Groups->show();
      a.scScrollBox_ComputerLIst->show();
    } else {
      a.scScrollBox_Groups->hide();
      a.scScrollBox_ComputerLIst->hide();
      a.scGPPanel_ListComputers->layout()->setContentsMargins(0, 10, 0, 0);
      PopulateGroupListView();
      a.scListView_Groups->show();
      if (a.scListView_Computers->topLevelItemCount() == 0) {
        auto* l = new TNoItemscGPLabel(a.scGPPanel_ListComputers,
                                       QStringLiteral(LF_TEXT("Click on single group to view the related computers")));
        l->setObjectName(QStringLiteral("TscGPLabel_NoComputerItem"));
        l->setFont(a.scGPPanel_ListComputers->font());
        l->show();
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHLoadAddressBook.LoadAddressBook] EX : ") + QString::fromUtf8(e.what()) + QStringLiteral(" "),
        true);
  }
  if (request == a.loadRequest) a._updateLoadAddressBook = false;
  AddressBookControlsEnabled(true);
  a.scGPPanel_SearchBoxGroupPB->hide();
  a.loadStepRunning = false;
}

void TPrimaryForm::LoadComputersInGroup() {
  TAddressBookPage& a = *ab_;
  if (!a._updateLoadComputersInGroup || a.loadStepRunning || a.data->Busy()) return;
  a.loadStepRunning = true;
  try {
    a.scScrollBox_ComputerLIst->hide();
    SingleGroupFrameClick(nullptr);
  } catch (const std::exception& e) {
    log(QStringLiteral("TTHLoadComputersInGroup error raised, with message : ") + QString::fromUtf8(e.what()));
  }
  a.scScrollBox_ComputerLIst->show();
  a._updateLoadComputersInGroup = false;
  a.loadStepRunning = false;
}

// ---------------------------------------------------------------------------------------
// Card view

void TPrimaryForm::ClearScrollBox(QWidget* Box) {
  // Removed at once from the view; deleted when the event loop is back at this level, so a
  // card whose own handler is still running stays valid until it returns.
  for (QWidget* w : Box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  Box->resize(0, 0);
}

void TPrimaryForm::EmptyDetailPanel() {
  QWidget* panel = ab_->scGPPanel_ComputerDetail;
  for (auto* f : panel->findChildren<TFormComputerDetails*>(QString(), Qt::FindDirectChildrenOnly)) {
    f->scGPCharGlyphButton_ExpandPanel->hide();
    for (QLabel* l : f->findChildren<QLabel*>()) l->clear();
    f->hide();
    f->setParent(nullptr);
    f->deleteLater();
  }
}

void TPrimaryForm::PopulateScrollBoxGroups() {
  OnMain([this] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    const int count = int(a.data->FilteredGruppi2_0.size());
    const TABPage page = AB_GroupPage(_groupIndex, _groupOffset, count);
    ClearScrollBox(a.groupsBox());
    ClearScrollBox(a.computersBox());
    EmptyDetailPanel();
    int h0 = 0;
    int cards = 0;
    try {
      if (page.first > 0) {
        auto* less = new TFrameMoreItems(a.groupsBox(), QStringLiteral(LF_TEXT("Show previous items")), page.first,
                                         page.last, QString(), [this](TFrameMoreItems* c) { PagingCardClick(c); });
        less->setObjectName(QStringLiteral("FR_LessGroupsItem_00"));
        less->setGeometry(0, 0, 183, less->height());
        less->show();
        h0 = less->height();
      }
      for (int i = page.first; i <= page.last && i < count; ++i, ++cards) {
        const auto& g = a.data->FilteredGruppi2_0[i];
        if (i == page.first && a._lastSelectedGroupID.isEmpty()) a._lastSelectedGroupID = g->id_group;
        auto* card = new TFormGroupItem(a.groupsBox(), g->id_group, [this](TFormGroupItem* c) { SingleGroupFrameClick(c); });
        card->scGPLabel_NomeGruppo->setText(g->name_group);
        card->scGPLabel_DettagliGruppo->setText(AB_ComputerCountText(g->num_computers));
        card->setObjectName(QStringLiteral("FR_GroupItem_") + QString::number(i));
        card->move(0, cards * kGroupCardHeight + h0);
        card->show();
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxGroups] - std::exception error raised, with message : ") +
              QString::fromUtf8(e.what()),
          true);
    }
    int height = cards * kGroupCardHeight + h0;
    if (page.last < count - 1) {
      auto* more = new TFrameMoreItems(a.groupsBox(), QStringLiteral(LF_TEXT("Show more items")), page.first,
                                       page.last, QString(), [this](TFrameMoreItems* c) { PagingCardClick(c); });
      more->setObjectName(QStringLiteral("FR_MoreGroupsItem_") + QString::number(cards));
      more->setGeometry(0, height, 183, more->height());
      more->show();
      height += more->height();
    }
    if (a.groupsBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
      auto* l = new TNoItemscGPLabel(a.groupsBox(), QStringLiteral(LF_TEXT("No groups found")));
      l->setObjectName(QStringLiteral("TscGPLabel_NoGroupItem_") + QString::number(QRandomGenerator::global()->bounded(1, 100)));
      l->move(0, 0);
      l->show();
      height = std::max(height, 100);
    }
    a.groupsBox()->resize(183, std::max(height, 1));
    if (a.computersBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
      auto* l = new TNoItemscGPLabel(a.computersBox(),
                                     QStringLiteral(LF_TEXT("Click on single group to view the related computers")));
      l->setObjectName(QStringLiteral("TscGPLabel_NoComputerItem_") +
                       QString::number(QRandomGenerator::global()->bounded(1, 100)));
      l->setFont(a.scScrollBox_ComputerLIst->font());
      l->move(0, 0);
      l->show();
      a.computersBox()->resize(std::max(l->width(), 1), 100);
      a.scScrollBox_ComputerLIst->show();
    }
    if (a.THLoadComputersInGroup) a.THLoadComputersInGroup->Terminate();
    SelectLastGroupSelectedInScrollBox();
    a.scGPCharGlyphButton_AddressBook->setChecked(true);
  }, false);
}

void TPrimaryForm::SelectLastGroupSelectedInScrollBox() {
  try {
    const auto cards = ab_->groupsBox()->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = int(cards.size()) - 1; i >= 0; --i)
      if (cards[i]->_idgroup == ab_->_lastSelectedGroupID) {
        SingleGroupFrameClick(cards[i]);
        return;
      }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SelectLastGroupSelectedInScrollBox()] error ") + QString::fromUtf8(e.what()), true);
  }
}

void TPrimaryForm::SingleGroupFrameClick(TFormGroupItem* Sender) {
  TAddressBookPage& a = *ab_;
  // One load at a time: a click while a load waits for the server is not taken.
  if (a.data->Busy()) return;
  a.scScrollBox_ComputerLIst->hide();
  ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
  QString id;
  try {
    for (TFormGroupItem* card : a.groupsBox()->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly)) {
      const bool target = Sender ? card->objectName() == Sender->objectName() : card->_idgroup == a._lastSelectedGroupID;
      card->SetSelected(target);
      if (target) id = card->_idgroup;
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SingleGroupFrameClick] - ") + QString::fromUtf8(e.what()));
  }
  if (id.isEmpty()) return;
  if (AB_SearchKind(a.search()) != TABSearch::Search) a.data->PopulateComputerList2_0(id);
  PopulateScrollBoxComputer(id);
  a._lastSelectedGroupID = id;
  a.scScrollBox_ComputerLIst->show();
}

void TPrimaryForm::PopulateScrollBoxComputer(const QString& idGroup) {
  OnMain([this, idGroup] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    const auto& list = a.data->FilteredComputer2_0;
    const int count = int(list.size());
    a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(0);
    a.scGPCircledProgressBar_SearchBoxComputerPB->setMaximum(std::max(count, 1));
    a.scScrollBox_ComputerLIst->hide();
    ClearScrollBox(a.computersBox());
    EmptyDetailPanel();
    a.scGPPanel_SearchBoxComputerPB->show();
    int rows = 0;
    int h0 = 0;
    try {
      const TABPage page = AB_ComputerPage(_computerIndex, _computerOffset, count);
      if (page.first > 0) {
        auto* less = new TFrameMoreItems(a.computersBox(), QStringLiteral(LF_TEXT("Show previous items")), page.first,
                                         page.last, idGroup, [this](TFrameMoreItems* c) { PagingCardClick(c); });
        less->setObjectName(QStringLiteral("FR_LessItemComputers_00"));
        less->setGeometry(0, 0, 510, less->height());
        less->show();
        h0 = less->height();
      }
      const QString own = GV_IDRemote.get();
      int n = 0;
      for (int j = page.first; j <= page.last && j < count; ++j, ++n) {
        const TComputer2_0& c = *list[j];
        a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(std::min(n + 1, count));
        TFormComputerItem::THandlers h;
        h.Click = [this](TFormComputerItem* card) { ComputerCardClick(card); };
        h.Connect = [this](const QString& id) {
          ConnectToHost(id, QString(), QStringLiteral("0"), QString(), QString(), QString(), QString(), QString());
        };
        h.WakeOnLan = [this](TFormComputerItem* card) {
          WakeOnLanAddBookCardClick(card->ipaddress_public, card->ipaddress_lan, card->_guidRemote);
        };
        const TABCardState st = AB_ComputerCardState(c, own);
        if (st.doubleClickConnects) h.DblClick = [this](TFormComputerItem* card) { ComputerCardDblClick(card); };
        auto* card = new TFormComputerItem(a.computersBox(), c.id_remote, c.id_computer, c.id_group, c.mac_address,
                                           c.ipaddress_public, c.ipaddress_lan, std::move(h));
        card->scGPLabel_Name->setText(c.pc_name.isEmpty() ? LF_TradStr(QStringLiteral("<name not set>")) : c.pc_name);
        card->scGPLabel_IdRemote->setText(SF_FormatID(c.id_remote));
        card->scGPLabel_IpWan->setText(c.ipaddress_public);
        card->scGPLabel_Description->setText(card->scGPLabel_Description->fontMetrics().elidedText(
            c.description, Qt::ElideRight, card->scGPLabel_Description->width()));
        card->setObjectName(QStringLiteral("FR_ComputerItem_") + QString::number(j));
        card->move((n % 3) * kComputerCardWidth, (n / 3) * kComputerCardHeight + h0);
        const QColor icon = st.icon == TABCardIcon::Offline  ? AB_GreyTextColour()
                            : st.icon == TABCardIcon::Online ? AB_OnlineColour()
                                                             : AB_HighlightColour();
        card->SetState(!st.online, icon, st.hint, st.doubleClickConnects);
        card->SetLocked(st.locked);
        card->show();
      }
      rows = n / 3 + (n % 3 != 0 ? 1 : 0);
      int height = rows * kComputerCardHeight + h0;
      if (page.last < count - 1) {
        auto* more = new TFrameMoreItems(a.computersBox(), QStringLiteral(LF_TEXT("Show more items")), page.first,
                                         page.last, idGroup, [this](TFrameMoreItems* c) { PagingCardClick(c); });
        more->setObjectName(QStringLiteral("FR_MoreItemComputers_") + QString::number(rows));
        more->setGeometry(0, height, 510, more->height());
        more->show();
        height += more->height();
      }
      a.computersBox()->resize(3 * kComputerCardWidth, std::max(height, 1));
      if (a.computersBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
        auto* l = new QLabel(a.computersBox());
        l->setFont(a.scScrollBox_ComputerLIst->font());
        if (!a.groupsBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
          LF_SetText(l, QStringLiteral("Click on single group to view the related computers"));
          l->adjustSize();
          l->move(0, std::max(0, a.scGPPanel_ListComputers->height() / 2 - l->height()));
        }
        a.computersBox()->resize(std::max(l->width(), 1), std::max(l->y() + l->height(), 1));
        l->show();
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxComputer] - ") + QString::fromUtf8(e.what()));
    }
    a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(a.scGPCircledProgressBar_SearchBoxComputerPB->maximum());
    a.scGPPanel_SearchBoxComputerPB->hide();
    a.scScrollBox_ComputerLIst->show();
  }, false);
}

void TPrimaryForm::PagingCardClick(TFrameMoreItems* Card) {
  const QString name = Card->objectName();
  const bool more = name.contains(QLatin1String("More"));
  if (name.contains(QLatin1String("Groups"))) {
    const TABPageMove m = AB_PageGroups(more, Card->thisIndex, Card->thisOffset);
    SetGroupIndex(m.index);
    SetGroupOffSet(m.offset);
    ReloadAddressBook(QLatin1String(AB_PagingSender));
  } else {
    const TABPageMove m = AB_PageComputers(more, Card->thisIndex, Card->thisOffset);
    SetComputerIndex(m.index);
    SetComputerOffSet(m.offset);
    ReloadComputersInGroup(Card->_idgroup);
  }
}

void TPrimaryForm::ComputerCardClick(TFormComputerItem* Card) {
  QString guid, group;
  for (TFormComputerItem* c : ab_->computersBox()->findChildren<TFormComputerItem*>(QString(), Qt::FindDirectChildrenOnly)) {
    const bool target = c->objectName() == Card->objectName();
    c->SetSelected(target);
    if (target) {
      guid = c->_guidRemote;
      group = c->_guidgroup;
    }
  }
  if (!guid.isEmpty() && !group.isEmpty()) ShowComputerDetails(guid, group);
}

void TPrimaryForm::ComputerCardDblClick(TFormComputerItem* Card) {
  const QString guid = Card->_guidRemote;
  ComputerCardClick(Card);
  ConnectFromComputerCard(guid);
}

void TPrimaryForm::ShowComputerDetails(const QString& id_computer, const QString& id_group) {
  TAddressBookPage& a = *ab_;
  EmptyDetailPanel();
  const auto& list = a.data->FilteredComputer2_0;
  const QString own = GV_IDRemote.get();
  for (int i = 0; i < list.size(); ++i) {
    const TComputer2_0& c = *list[i];
    if (c.id_computer != id_computer || c.id_group != id_group) continue;
    auto* f = new TFormComputerDetails(
        a.scGPPanel_ComputerDetail, id_computer, [this](const QString& id) { ConnectFromComputerCard(id); },
        [this] { ToggleComputerDetailsPanel(QString()); });
    f->setObjectName(QStringLiteral("FR_ComputerDetailsItem_") + QString::number(i));
    f->scGPCharGlyphButton_ExpandPanel->show();
    f->scGPLabel_IdRemote->setText(SF_FormatID(c.id_remote));
    f->scGPLabel_NomeComputer->setText(c.name);
    f->scGPLabel_WindowsName->setText(QStringLiteral("(") + c.pc_name + QStringLiteral(")"));
    const auto group = a.data->groups2_0.Find(c.id_group);
    f->scGPLabel_GroupName->setText(group ? group->name_group : QString());
    f->scGPLabel_Description->setText(c.description);
    f->scGPLabel_IpAddress->setText(c.ipaddress_public);
    f->scGPLabel_IntestVersion->setText(GF_GetProgramName());
    f->scGPLabel_Version->setText(LF_TradStr(QStringLiteral("Ver.")) + QLatin1Char(' ') + c.version_remote);
    LF_SetText(f->scGPLabel_IntestLastConn, QStringLiteral("Last connection"));
    if (!c.last_conn.isEmpty())
      f->scGPLabel_LastConn->setText(DTF_DateTimeToSystemText(DTF_ISO8601ToDateTime(c.last_conn)));
    LF_SetText(f->scGPLabel_IntestOsVersion, QStringLiteral("OS version"));
    f->scGPLabel_OsVersion->setText(c.os_version_full);
    f->scGPButton_btnConnectPcDetails->setEnabled(AB_DetailConnectEnabled(c, own));
    f->scGPButton_btnConnectPcDetails->setVisible(true);
    f->SetWide(a.scGPPanel_ComputerDetail->property("Tag").toInt() == 1);
    a.scGPPanel_ComputerDetail->layout()->addWidget(f);
    f->show();
  }
}

void TPrimaryForm::ToggleComputerDetailsPanel(const QString& id) {
  OnMain([this, id] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    const bool onlyNarrow = id == QLatin1String("scrollbody");
    struct TPanel {
      QWidget* w;
      int narrow, wide;
      bool minimum;
    } panels[] = {{a.scGPPanel_ComputersAndDetails, 570, 770, true}, {a.scGPPanel_ComputerDetail, 30, 230, false}};
    for (const TPanel& p : panels) {
      const bool wide = p.w->property("Tag").toInt() == 1;
      if (onlyNarrow && !wide) continue;
      const bool becomeWide = !wide;
      const int width = scaled(this, becomeWide ? p.wide : p.narrow);
      if (p.minimum) p.w->setMinimumWidth(width);
      else p.w->setFixedWidth(width);
      p.w->setProperty("Tag", becomeWide ? 1 : 0);
      for (auto* f : a.scGPPanel_ComputerDetail->findChildren<TFormComputerDetails*>(QString(), Qt::FindDirectChildrenOnly))
        f->SetWide(becomeWide);
      for (QWidget* w : std::initializer_list<QWidget*>{a.scGPButton_List, a.scGPToggleSwitch_ListOrCard, a.scGPButton_Card}) {
        w->setVisible(!becomeWide);
        w->setEnabled(!becomeWide);
      }
    }
  }, false);
}

// ---------------------------------------------------------------------------------------
// List view

void TPrimaryForm::PopulateGroupListView() {
  TAddressBookPage& a = *ab_;
  a.filling = true;
  a.scListView_Groups->setUpdatesEnabled(false);
  a.scListView_Groups->clear();
  a.scListView_Computers->clear();
  QTreeWidgetItem* selected = nullptr;
  const auto& groups = a.data->FilteredGruppi2_0;
  for (const auto& g : groups) {
    auto* row = new QTreeWidgetItem(a.scListView_Groups);
    row->setText(0, g->name_group + QStringLiteral(" (") + QString::number(g->num_computers) + QStringLiteral(")"));
    row->setText(1, g->id_group);
    row->setSizeHint(0, QSize(0, 25));
    if (g->id_group == a._lastGroupselected || groups.size() == 1) selected = row;
  }
  a.scListView_Groups->setColumnWidth(0, std::max(0, a.scListView_Groups->width() - 18));
  if (selected) {
    a.scListView_Groups->setCurrentItem(selected);
    selected->setSelected(true);
  }
  a.scListView_Groups->setUpdatesEnabled(true);
  a.filling = false;
  if (selected) {
    a.scListView_Groups->scrollToItem(selected, QAbstractItemView::PositionAtCenter);
    // The selection made while filling loads its computers now that the fill has ended.
    scListView_GroupsSelectItem();
  }
}

void TPrimaryForm::scListView_GroupsSelectItem() {
  TAddressBookPage& a = *ab_;
  QTreeWidgetItem* row = a.scListView_Groups->currentItem();
  if (!row || !row->isSelected()) return;
  const QString key = row->text(1);
  a._lastGroupselected = key;
  for (QWidget* parent : {a.scGPPanel_ListComputers, a.computersBox()})
    for (auto* l : parent->findChildren<TNoItemscGPLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      l->hide();
      l->deleteLater();
    }
  a.scListView_Computers->clear();
  a.scGPPanel_SearchBoxComputerPB->show();
  a.scGPCircledProgressBar_SearchBoxComputerPB->setMaximum(100);
  a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(0);
  try {
    if (!key.isEmpty()) {
      if (AB_SearchKind(a.search()) == TABSearch::Search) {
        PopulateComputerListView(key);
      } else {
        a.data->PopulateComputerList2_0(key);
        PopulateComputerListView(QString());
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scListView_GroupsSelectItem] ") + QString::fromUtf8(e.what()));
  }
  a.scListView_Computers->show();
  a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(a.scGPCircledProgressBar_SearchBoxComputerPB->maximum());
  a.scGPPanel_SearchBoxComputerPB->hide();
}

void TPrimaryForm::PopulateComputerListView(const QString& id_group) {
  TAddressBookPage& a = *ab_;
  a.scListView_Computers->setUpdatesEnabled(false);
  a.scListView_Computers->clear();
  const QString own = GV_IDRemote.get();
  QList<QTreeWidgetItem*> rows;
  for (const auto& c : a.data->FilteredComputer2_0) {
    if (!id_group.isEmpty() && c->id_group != id_group) continue;
    a.scGPCircledProgressBar_SearchBoxComputerPB->setValue(
        std::min(a.scGPCircledProgressBar_SearchBoxComputerPB->value() + 1, a.scGPCircledProgressBar_SearchBoxComputerPB->maximum()));
    const QStringList texts = AB_ComputerRowTexts(*c);
    auto* row = new QTreeWidgetItem(texts);
    row->setData(0, kImageRole, int(AB_RowImageAtFill(*c)));
    row->setSizeHint(0, QSize(0, 25));
    if (c->is_protected == 1) row->setIcon(abcName, AB_LockIcon(AB_GreyTextColour()));
    const QString tip = AB_ComputerRowTip(texts[abcId], texts[abcName], texts[abcService], texts[abcState], own);
    for (int i = 0; i < abcCount; ++i) row->setToolTip(i, tip);
    rows << row;
  }
  a.scListView_Computers->addTopLevelItems(rows);
  a.scListView_Computers->setUpdatesEnabled(true);
}

void TPrimaryForm::scListView_ComputersDblClick() {
  try {
    QTreeWidgetItem* row = ab_->scListView_Computers->currentItem();
    if (!row || !row->isSelected() || AB_IsOwnId(row->text(abcId), GV_IDRemote.get())) return;
    ConnectFromComputerCard(row->text(abcComputer));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scListView_ComputersDblClick] EX ") + QString::fromUtf8(e.what()));
  }
}

void TPrimaryForm::PopupMenu_AddressBookListPopup(const QPoint& Pos) {
  TAddressBookPage& a = *ab_;
  QTreeWidgetItem* row = a.scListView_Computers->currentItem();
  const bool selected = row && row->isSelected();
  const TABMenu m = AB_ListMenu(selected, selected ? row->text(abcState) : QString(), selected ? row->text(abcMac) : QString());
  if (!m.open) return;
  a.ConnectAddBook->setEnabled(m.connect);
  a.WakeOnLanAddBook->setEnabled(m.wakeOnLan);
  a.PopupMenu_AddressBookList->popup(a.scListView_Computers->viewport()->mapToGlobal(Pos));
}

void TPrimaryForm::scGPToggleSwitch_ListOrCardChangeState() {
  TAddressBookPage& a = *ab_;
  LF_SetHeader(a.scListView_Computers, AB_ComputerColumnCaptions());
  for (QWidget* parent : {a.scGPPanel_ListComputers, a.computersBox()})
    for (auto* l : parent->findChildren<TNoItemscGPLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      l->hide();
      l->deleteLater();
    }
  const bool card = a.cardView();
  if (GV_UserDB)
    GV_UserDB->SetConfigValue(QStringLiteral("Listype"), card ? QStringLiteral("Card") : QStringLiteral("List"),
                              card ? 1 : 0);
  QWidget* over = card ? a.scGPPanel_ListGroups : static_cast<QWidget*>(a.scListView_Groups);
  QWidget* pb = a.scGPPanel_SearchBoxGroupPB;
  pb->move(scaled(this, over->width() / 2 - pb->width() / 2), scaled(this, over->height() / 2 - pb->height() / 2));
  ReloadAddressBook(QStringLiteral("scGPToggleSwitch_ListOrCard"));
}

// ---------------------------------------------------------------------------------------
// Connecting

void TPrimaryForm::ConnectFromComputerCard(const QString& id_computer) {
  OnMain([this, id_computer] {
    if (!ab_) return;
    const auto c = ab_->data->FindAddressBookComputer(id_computer);
    if (!c) return;
    if (c->is_host_connected != 1) {
      MU_ShowWarning(QStringLiteral("Not connected"), QStringLiteral("Selected computer is not connected"));
      return;
    }
    ed_IDTargetHost_->setText(SF_FormatID(c->id_remote));
    if (c->is_protected == 1) {
      TFRM_REQUEST_PASSWORD dialog(this);
      dialog.SetCaption(LF_TradStr(QStringLiteral("Computer is password protected")));
      dialog.MessageLabel->setText(LF_TradStr(QStringLiteral("Enter the password to unlock the computer")));
      dialog.exec();
      QString typed = dialog._pwd;
      dialog._pwd.fill(QChar(0));
      const TABUnlock u = AB_CheckUnlock(c->custom_password, typed);
      typed.fill(QChar(0));
      if (u == TABUnlock::Cancelled) return;
      if (u == TABUnlock::Wrong) {
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Wrong Password"));
        return;
      }
    }
    const QString id = SF_RemoveSpaces(c->id_remote);
    GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
      p.isOnBook = true;
      p.IdTHost = id;
    });
    // The account's password leaves its encrypted store only for this call.
    QString pwd = ab_->data->TakeConnectionPassword(id_computer);
    if (AddressBookConnect) AddressBookConnect(id, pwd, QStringLiteral("1"));
    else ConnectToHost(id, pwd, QStringLiteral("1"), QString(), QString(), QString(), QString(), QString());
    pwd.fill(QChar(0));
  }, false);
}

void TPrimaryForm::HistoryConnectClick(const QStringList& Row) {
  if (Row.size() <= 9 || Row[9] != QLatin1String("1")) return;
  const QString id = Row[0];
  const QString pwd = GetLastHostPwd(id);
  if (!pwd.isEmpty())
    ConnectToHost(id, pwd, QStringLiteral("1"), QStringLiteral("TFRHistory"), QString(), QString(), QString(), QString());
  else
    ConnectToHost(id, QString(), QStringLiteral("0"), QStringLiteral("TFRHistory"), QString(), QString(), QString(),
                  QString());
}

void TPrimaryForm::HistorySetAliasClick(const QStringList& Row) {
  if (Row.isEmpty()) return;
  UN_Guard(QStringLiteral("TPrimaryForm.HistorySetAliasClick"), [&] {
    const QString id = Row[0];
    const QString alias = MU_InputBox(QString(), LF_TradStr(QStringLiteral("Insert alias for")) + QStringLiteral(" ") +
                                                      SF_FormatID(id));
    if (alias == QLatin1String("Abort")) return;
    if (!SF_RemoveSpaces(id).isEmpty()) SaveAlias(SF_RemoveSpaces(id), alias);
    PopulateChrono();
  });
}

void TPrimaryForm::HistoryRemoveClick(const QStringList& Row) {
  if (Row.isEmpty()) return;
  RemoveHostFromHistory(Row[0], Row.size() > 1 ? Row[1] : QString());
}

// ---------------------------------------------------------------------------------------
// Protection

void TPrimaryForm::scGPCharGlyphButton_AddressBookClick() {
  TAddressBookPage& a = *ab_;
  QWidget* target = Page_Rubrica_;
  const QString stored = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("ABP")) : QString();
  bool cancelled = false;
  const TABAccess access = AB_AddressBookAccess(stored, GV_UnlockedAddressBookPassword.get(), [] {
    return MU_InputBox(QString(), QStringLiteral("Address book password"));
  });
  cancelled = access == TABAccess::Cancelled;
  if (access == TABAccess::Granted) {
    GV_UnlockedAddressBookPassword.set(stored);
    if (!stored.isEmpty()) a.scGPCharGlyphButton_LockAddressBook->show();
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick]  open  address book "));
    a.scGPCharGlyphButton_AddressBook->setChecked(true);
    a.scGPPanel_RightButtonContainer->show();
  } else {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] could not open  "));
    a.scGPCharGlyphButton_AddressBook->setChecked(false);
    target = Page_Home_;
    if (!cancelled)
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Password not valid. You cannot access address book"));
  }
  if (!GV_OperatorInfo.get().sOperatorRole.isEmpty()) {
    PGV_Main_->setCurrentWidget(target);
  } else {
    // The home page opens on the account's login; the chosen page comes after it.
    a._prevPagePGV_MainChangePage_ForLogin = target->objectName();
    PGV_Main_->setCurrentWidget(Page_Home_);
  }
}

void TPrimaryForm::scGPCharGlyphButton_LockAddressBookClick() {
  GV_UnlockedAddressBookPassword.set(QString());
  ab_->scGPCharGlyphButton_LockAddressBook->hide();
  PGV_Main_->setCurrentWidget(Page_Home_);
}

// ---------------------------------------------------------------------------------------
// Membership

bool TPrimaryForm::AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                         const QString& id_group) {
  log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - GV_IDRemote: ") + GV_IDRemote.get());
  log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - id_target: ") + id_host);
  bool result = false;
  try {
    if (services_.SocketConnected && !services_.SocketConnected()) throw std::runtime_error("socket not connected");
    const QString text = SP_AddToBook(GV_IDRemote.get(), id_host, password_host, id_group);
    result = true;
    SendToSocketServer(text);
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - id_host: ") + id_host, true);
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - Except ") + QString::fromUtf8(e.what()), true);
    result = false;
  }
  return result;
}

bool TPrimaryForm::AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                                      const QString& password_target) {
  try {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - ma_username ") + ma_username);
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - id_host ") + id_target, true);
    if (services_.SocketConnected && !services_.SocketConnected()) throw std::runtime_error("socket not connected");
    SendToSocketServer(SP_AutoAddToBook(ma_username, id_target, password_target));
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - Errore(): ") + QString::fromUtf8(e.what()),
        true);
    return false;
  }
}

void TPrimaryForm::SendRemoveFromAddressBook(const QString& id) {
  UN_Guard(QStringLiteral("TPrimaryForm.SendRemoveFromAddressBook"),
           [&] { SendToSocketServer(SP_RemFromBook(GV_IDRemote.get(), GV_GuidRemote.get(), id)); });
}

void TPrimaryForm::populateScrollBoxAddressBookRelation() {
  OnMain([this] {
    if (!ab_) return;
    TAddressBookPage& a = *ab_;
    if (!IsVisible()) {
      log(QStringLiteral("[populateScrollBoxAddressBookRelation] Exit "));
      return;
    }
    log(QStringLiteral("[populateScrollBoxAddressBookRelation] done "));
    a.scScrollBox_AddressBookRelations->hide();
    UN_Guard(QStringLiteral("populateScrollBoxAddressBookRelation"), [&] {
      if (a._flowPanelAddBook) {
        a._flowPanelAddBook->hide();
        a._flowPanelAddBook->deleteLater();
        a._flowPanelAddBook = nullptr;
      }
      auto* flow = new QWidget();
      flow->setObjectName(QStringLiteral("_flowPanelAddBook"));
      auto* layout = new TFlowLayout(flow);
      layout->setContentsMargins(0, 0, 0, 0);
      const QList<CT_inAddresBookEl> books = AddressBookRelations ? AddressBookRelations() : SignallingInAddressBooks();
      a.scGPPanel_TextShared->setVisible(!books.isEmpty());
      int k = 0;
      for (const CT_inAddresBookEl& b : books) {
        auto* f = new TFrameAddressBookRelItem(flow, [this](const QString& id) { SendRemoveFromAddressBook(id); }, b.id,
                                               b.Name);
        f->InitTexts(b.Name);
        f->setObjectName(QStringLiteral("addressbookrel") + QString::number(k++));
        layout->addWidget(f);
      }
      a.scScrollBox_AddressBookRelations->setWidget(flow);
      a._flowPanelAddBook = flow;
    });
    a.scScrollBox_AddressBookRelations->show();
    const QFontMetrics fm(font());
    a.scGPPanel_TextShared->setFixedWidth(scaled(this, fm.horizontalAdvance(a.scGPPanel_TextShared->text()) + 15));
  }, false);
}
