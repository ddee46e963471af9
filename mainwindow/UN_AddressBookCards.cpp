/*
 * Draws the pieces of the address book: group cards, computer cards, paging bars, the detail frame
 * and the label for an empty list. The widgets hold the ids they stand for and their look, but
 * decide nothing about the list: a click is reported to a callback or to IComputerCardEvents, and
 * the owner answers with calls such as SetSelected or SetState. Child widgets that would catch the
 * mouse are mostly made transparent to it, so a press lands on the card itself. Colours are set
 * through palettes and must be applied again whenever the selection changes.
 */
#include "UN_AddressBookCards.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "UN_AddressBookList.h"
#include "UN_LanguageFunction.h"

namespace {

void robotoFont(QWidget* w) {
  QFont f = w->font();
  f.setFamily(QStringLiteral("Roboto"));
  for (QWidget* c : w->findChildren<QWidget*>()) c->setFont(f);
}

QLabel* label(QWidget* parent, const char* name, bool bold) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  return l;
}

// Colours through palettes: a style sheet per card costs more than the card itself.
void textColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}
// A child widget does not paint its Window colour unless autoFillBackground is on, so the palette
// alone would change nothing visible.
void fill(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

QIcon AB_LockIcon(const QColor& Colour) {
  QPixmap p(12, 12);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Colour, 1.5));
  // Qt counts arc angles in sixteenths of a degree, so 180 * 16 = 2880 is a half circle, here the
  // upper half of a box from y 1 to y 8. Its ends lie at about y 4.5, where the body drawn next
  // from y 5 meets them.
  painter.drawArc(3, 1, 6, 7, 0, 180 * 16);
  painter.fillRect(2, 5, 8, 6, Colour);
  return QIcon(p);
}

// ---- Group card ----

TFormGroupItem::TFormGroupItem(QWidget* Parent, const QString& IdGroup, std::function<void(TFormGroupItem*)> OnClick)
    : QFrame(Parent), _idgroup(IdGroup), onClick_(std::move(OnClick)) {
  setFixedSize(183, 50);
  scGPPanel_FrameBackground = new QFrame(this);
  scGPPanel_FrameBackground->setObjectName(QStringLiteral("scGPPanel_FrameBackground"));
  scGPPanel_FrameBackground->setGeometry(0, 0, 183, 50);
  scGPImage_Groups = label(scGPPanel_FrameBackground, "scGPImage_Groups", false);
  scGPImage_Groups->setGeometry(6, 9, 32, 32);
  scGPLabel_NomeGruppo = label(scGPPanel_FrameBackground, "scGPLabel_NomeGruppo", true);
  scGPLabel_NomeGruppo->setGeometry(44, 6, 135, 20);
  scGPLabel_DettagliGruppo = label(scGPPanel_FrameBackground, "scGPLabel_DettagliGruppo", false);
  scGPLabel_DettagliGruppo->setGeometry(44, 26, 135, 18);
  // Clicks reach the card.
  for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
  robotoFont(this);
  // Comes last because it colours the background and all three labels, which must exist by then.
  SetSelected(false);
}

void TFormGroupItem::SetSelected(bool Selected) {
  selected_ = Selected;
  // The unselected colour is read from the card's own palette on each call, while fill changes
  // only the background frame's palette, so the colour is still there when a selection is taken
  // back.
  const QColor back = Selected ? AB_AccentColour() : palette().color(QPalette::Button);
  const QColor text = Selected ? QColor(Qt::white) : QColor(Qt::black);
  fill(scGPPanel_FrameBackground, back);
  for (QLabel* l : {scGPLabel_NomeGruppo, scGPLabel_DettagliGruppo, scGPImage_Groups}) textColour(l, text);
  scGPImage_Groups->setText(Selected ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"));
}

// Reacts to the press, not the release, and does not select the card; the receiver has to call
// SetSelected. Qt's default double-click handler forwards to this method, so a double click runs
// the callback twice.
void TFormGroupItem::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && onClick_) onClick_(this);
}

// ---- Computer card ----

TFormComputerItem::TFormComputerItem(QWidget* Parent, const QString& IdRemote, const QString& GuidRemote,
                                     const QString& GuidGroup, const QString& Macs, const QString& IpPublic,
                                     const QString& IpLan, IComputerCardEvents& Events)
    : QFrame(Parent),
      _idRemote(IdRemote),
      _guidRemote(GuidRemote),
      _guidgroup(GuidGroup),
      _mac_addresses(Macs),
      ipaddress_public(IpPublic),
      ipaddress_lan(IpLan),
      events_(Events) {
  // The positions depend on each other: the background covers x 2 to 168, the labels x 8 to 138,
  // and the strip at the right x 140 to 168, ending flush with the background. The background is
  // created first, so its later siblings are drawn over it.
  setFixedSize(170, 110);
  scGPPanel_Background = new QFrame(this);
  scGPPanel_Background->setObjectName(QStringLiteral("scGPPanel_Background"));
  scGPPanel_Background->setGeometry(2, 2, 166, 106);
  scGPPanel_Background->setAttribute(Qt::WA_TransparentForMouseEvents);
  scGPLabel_IdRemote = label(this, "scGPLabel_IdRemote", true);
  scGPLabel_IdRemote->setGeometry(8, 6, 130, 20);
  scGPLabel_Name = label(this, "scGPLabel_Name", true);
  scGPLabel_Name->setGeometry(8, 28, 130, 20);
  scGPLabel_IpWan = label(this, "scGPLabel_IpWan", false);
  scGPLabel_IpWan->setGeometry(8, 50, 130, 18);
  scGPLabel_Description = label(this, "scGPLabel_Description", false);
  scGPLabel_Description->setGeometry(8, 70, 130, 18);
  for (QLabel* l : {scGPLabel_IdRemote, scGPLabel_Name, scGPLabel_IpWan, scGPLabel_Description})
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
  // This strip must not be made transparent to the mouse: the attribute also covers child widgets,
  // so the menu button could not be clicked and the lock and status tool tips would not appear. A
  // press on its empty area is ignored by the frame and passed on to the card, while the button
  // keeps its own.
  scGPPanel_Lock = new QFrame(this);
  scGPPanel_Lock->setObjectName(QStringLiteral("scGPPanel_Lock"));
  scGPPanel_Lock->setGeometry(140, 2, 28, 106);
  scGPCharImage_Lock = label(scGPPanel_Lock, "scGPCharImage_Lock", false);
  scGPCharImage_Lock->setPixmap(AB_LockIcon(Qt::black).pixmap(12, 12));
  scGPCharImage_Lock->setGeometry(4, 4, 20, 20);
  LF_SetToolTip(scGPCharImage_Lock, QStringLiteral("Protected with custom password"));
  scGPCharImage_Lock->hide();
  scGPCharImage_ConnectionStatus = label(scGPPanel_Lock, "scGPCharImage_ConnectionStatus", false);
  scGPCharImage_ConnectionStatus->setText(QStringLiteral("\u25CF"));
  scGPCharImage_ConnectionStatus->setGeometry(4, 44, 20, 20);
  scGPCharGlyphButton_MoreVert = new QToolButton(scGPPanel_Lock);
  scGPCharGlyphButton_MoreVert->setObjectName(QStringLiteral("scGPCharGlyphButton_MoreVert"));
  scGPCharGlyphButton_MoreVert->setText(QStringLiteral("\u22EE"));
  scGPCharGlyphButton_MoreVert->setGeometry(2, 80, 24, 22);
  PopupMenu_Computer = new QMenu(this);
  PopupMenu_Computer->setObjectName(QStringLiteral("PopupMenu_Computer"));
  Connect1 = PopupMenu_Computer->addAction(LF_TradStr(QStringLiteral("Connect")));
  Connect1->setObjectName(QStringLiteral("Connect1"));
  Wakeonlan1 = PopupMenu_Computer->addAction(LF_TradStr(QStringLiteral("Wake on lan")));
  Wakeonlan1->setObjectName(QStringLiteral("Wakeonlan1"));
  Wakeonlan1->setEnabled(false);
  // The entries are worked out at the moment the menu opens, so they follow the card's latest
  // state and MAC addresses.
  connect(PopupMenu_Computer, &QMenu::aboutToShow, this, [this] { PopupMenu_ComputerPopup(); });
  // Connecting passes only the id, while Wake on lan passes the whole card. events_ is a
  // reference, so its object must outlive every card.
  connect(Connect1, &QAction::triggered, this, [this] { events_.ComputerCardConnect(_idRemote); });
  connect(Wakeonlan1, &QAction::triggered, this, [this] { events_.ComputerCardWakeOnLan(this); });
  // popup returns at once and takes global coordinates, which is what QCursor::pos gives.
  connect(scGPCharGlyphButton_MoreVert, &QToolButton::clicked, this,
          [this] { PopupMenu_Computer->popup(QCursor::pos()); });
  robotoFont(this);
  paintLook();
}

// Offline and DoubleClickConnects are separate: the first rules the menu, the second only whether
// a double click is reported. The icon colour is set here and left alone by paintLook, so it
// survives a change of selection.
void TFormComputerItem::SetState(bool Offline, const QColor& Icon, const QString& Hint, bool DoubleClickConnects) {
  offline_ = Offline;
  dblClick_ = DoubleClickConnects;
  textColour(scGPCharImage_ConnectionStatus, Icon);
  scGPCharImage_ConnectionStatus->setToolTip(LF_TradStr(Hint));
  // These two values look at Offline alone; PopupMenu_ComputerPopup replaces them on each opening,
  // taking the MAC addresses into account.
  Connect1->setEnabled(!Offline);
  Wakeonlan1->setEnabled(Offline);
}

void TFormComputerItem::SetLocked(bool Locked) { scGPCharImage_Lock->setVisible(Locked); }

void TFormComputerItem::PopupMenu_ComputerPopup() {
  const TABMenu m = AB_CardMenu(offline_, _mac_addresses);
  Connect1->setEnabled(m.connect);
  Wakeonlan1->setEnabled(m.wakeOnLan);
}

void TFormComputerItem::SetSelected(bool Selected) {
  selected_ = Selected;
  paintLook();
}

// Applies selected_ to every part that depends on it. The background and the strip are separate
// widgets and need the same colour, or the strip would stand out.
void TFormComputerItem::paintLook() {
  const QColor back = selected_ ? AB_AccentColour() : QColor(Qt::white);
  const QColor text = selected_ ? QColor(Qt::white) : QColor(Qt::black);
  fill(scGPPanel_Background, back);
  fill(scGPPanel_Lock, back);
  for (QLabel* l : {scGPLabel_Name, scGPLabel_IdRemote, scGPLabel_IpWan, scGPLabel_Description}) textColour(l, text);
  // The lock is a pixmap with its colour drawn in, so a palette change cannot reach it and it is
  // made anew, even while hidden, to be right when SetLocked shows it.
  scGPCharImage_Lock->setPixmap(AB_LockIcon(selected_ ? Qt::white : Qt::black).pixmap(12, 12));
}

void TFormComputerItem::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton) events_.ComputerCardClick(this);
}

// Qt sends the first press of a double click to mousePressEvent, so the owner gets
// ComputerCardClick before ComputerCardDblClick. Not calling the base class keeps the second press
// from being reported as another click; with dblClick_ off it has no effect.
void TFormComputerItem::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && dblClick_) events_.ComputerCardDblClick(this);
}

// ---- Paging card ----

TFrameMoreItems::TFrameMoreItems(QWidget* Parent, const QString& Caption, int Index, int Offset,
                                 const QString& IdGroup, std::function<void(TFrameMoreItems*)> OnClick)
    : QFrame(Parent), _idgroup(IdGroup), thisIndex(Index), thisOffset(Offset), onClick_(std::move(OnClick)) {
  // Only a starting size, not a fixed one. The layout without margins stretches the label over the
  // whole bar, and since the label lets the mouse through, a press anywhere on the bar counts.
  resize(510, 30);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scGPPanel_BackGround = new QLabel(this);
  LF_SetText(scGPPanel_BackGround, Caption);
  scGPPanel_BackGround->setObjectName(QString::fromLatin1("scGPPanel_BackGround"));
  scGPPanel_BackGround->setAlignment(Qt::AlignCenter);
  scGPPanel_BackGround->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(scGPPanel_BackGround);
  robotoFont(this);
}

// Hands over the bar itself, so the receiver can tell from its _idgroup, thisIndex and thisOffset
// which items to load; the bar does not change them.
void TFrameMoreItems::scGPPanel_BackGroundClick() {
  if (onClick_) onClick_(this);
}

void TFrameMoreItems::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton) scGPPanel_BackGroundClick();
}

// ---- Detail frame ----

TFormComputerDetails::TFormComputerDetails(QWidget* Parent, const QString& IdComputer,
                                           std::function<void(const QString&)> Connect, std::function<void()> Expand)
    : QFrame(Parent), _idcomputer(IdComputer) {
  // Only the width is fixed. The height follows the parent, and the stretch added at the end keeps
  // the labels together at the top.
  setFixedWidth(270);
  auto* l = new QVBoxLayout(this);
  scGPCharGlyphButton_ExpandPanel = new QToolButton(this);
  scGPCharGlyphButton_ExpandPanel->setObjectName(QStringLiteral("scGPCharGlyphButton_ExpandPanel"));
  l->addWidget(scGPCharGlyphButton_ExpandPanel);
  scGPLabel_NomeComputer = label(this, "scGPLabel_NomeComputer", true);
  scGPLabel_IdRemote = label(this, "scGPLabel_IdRemote", true);
  scGPLabel_WindowsName = label(this, "scGPLabel_WindowsName", true);
  scGPLabel_GroupName = label(this, "scGPLabel_GroupName", true);
  scGPLabel_IpAddress = label(this, "scGPLabel_IpAddress", false);
  scGPLabel_Description = label(this, "scGPLabel_Description", false);
  scGPLabel_IntestOsVersion = label(this, "scGPLabel_IntestOsVersion", true);
  scGPLabel_OsVersion = label(this, "scGPLabel_OsVersion", false);
  scGPLabel_IntestLastConn = label(this, "scGPLabel_IntestLastConn", true);
  scGPLabel_LastConn = label(this, "scGPLabel_LastConn", false);
  scGPLabel_IntestVersion = label(this, "scGPLabel_IntestVersion", true);
  scGPLabel_Version = label(this, "scGPLabel_Version", false);
  // Kept out of the list below and hidden, so it holds its text without taking a place in the
  // layout.
  scGPLabel_HiddenGuid = label(this, "scGPLabel_HiddenGuid", false);
  scGPLabel_HiddenGuid->hide();
  // The order of this list is the order on screen, with each heading label directly before its
  // value.
  for (QLabel* x : {scGPLabel_NomeComputer, scGPLabel_IdRemote, scGPLabel_WindowsName, scGPLabel_GroupName,
                    scGPLabel_IpAddress, scGPLabel_Description, scGPLabel_IntestOsVersion, scGPLabel_OsVersion,
                    scGPLabel_IntestLastConn, scGPLabel_LastConn, scGPLabel_IntestVersion, scGPLabel_Version})
    l->addWidget(x);
  scGPButton_btnConnectPcDetails = new QPushButton(this);
  LF_SetText(scGPButton_btnConnectPcDetails, QStringLiteral("CONNECT"));
  scGPButton_btnConnectPcDetails->setObjectName(QStringLiteral("scGPButton_btnConnectPcDetails"));
  // Starts both disabled and hidden, so both have to be changed before it can be clicked.
  scGPButton_btnConnectPcDetails->setEnabled(false);
  scGPButton_btnConnectPcDetails->hide();
  l->addWidget(scGPButton_btnConnectPcDetails);
  l->addStretch(1);
  // The callback is copied into the lambda and may be empty. The id is read through this at the
  // time of the click, so a changed _idcomputer is the one used.
  connect(scGPButton_btnConnectPcDetails, &QPushButton::clicked, this, [this, Connect] {
    if (Connect) Connect(_idcomputer);
  });
  connect(scGPCharGlyphButton_ExpandPanel, &QToolButton::clicked, this, [Expand] {
    if (Expand) Expand();
  });
  robotoFont(this);
  SetWide(false);
}

// Changes only the arrow on the button; the width set in the constructor stays as it is.
void TFormComputerDetails::SetWide(bool Wide) {
  scGPCharGlyphButton_ExpandPanel->setText(Wide ? QStringLiteral("\u00BB") : QStringLiteral("\u00AB"));
}

// ---- Placeholder ----

TNoItemscGPLabel::TNoItemscGPLabel(QWidget* Parent, const QString& English) : QLabel(Parent) {
  LF_SetText(this, English);
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(QStringLiteral("color:black;background:transparent;"));
  QFont f = font();
  f.setFamily(QStringLiteral("Roboto"));
  setFont(f);
  // Has to follow the text and the font, because it measures both. The fixed height then replaces
  // the measured one, while the width stays and is used for centring.
  adjustSize();
  setFixedHeight(100);
  // Centred, then shifted 20 pixels left and kept from going negative. With a parent 600 wide and
  // a label 200 wide, x is 300 - 100 - 20 = 180; with a parent only 150 wide it would be -45 and
  // becomes 0. The position is worked out once, so it does not follow a later resize of the
  // parent.
  if (Parent) move(std::max(0, Parent->width() / 2 - width() / 2 - 20), Parent->height() / 4);
}
