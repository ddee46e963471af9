/*
 * Shows the address books this computer belongs to as small frames that wrap like words in a line.
 * TFlowLayout computes positions and height in a single routine, so the height it promises for a
 * width matches what it later lays out. Each frame is built first and receives its texts through
 * InitTexts; its button asks for confirmation and then passes the book's key to the function it
 * was given.
 */
#include "UN_AddressBookMembership.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

// The layout owns its items and must free them here, while its own takeAt still exists. takeAt
// returns null once the list is empty, which ends the loop. The widgets behind the items belong to
// their parent.
TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* i = takeAt(0)) delete i;
}

// Room for the largest single item plus the margins, since the rest can wrap below it.
QSize TFlowLayout::minimumSize() const {
  QSize s;
  for (QLayoutItem* i : items_) s = s.expandedTo(i->minimumSize());
  const QMargins m = contentsMargins();
  return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Walks the items with a cursor and returns the total height; only Apply moves them, so
// heightForWidth can ask without side effects. With width 300, no margins and three frames of
// 145x40, the first two start at x 0 and 153; the third would end at 451, so it moves to y 48 and
// the height is 88.
int TFlowLayout::doLayout(const QRect& Rect, bool Apply) const {
  const QMargins m = contentsMargins();
  const QRect area = Rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), lineHeight = 0;
  for (QLayoutItem* i : items_) {
    const QSize hint = i->sizeHint();
    // Each frame keeps 8 pixels to its right and below it.
    const int spacing = 8;
    // QRect::right() is one less than the true edge, hence the + 1. The lineHeight test keeps an
    // item wider than the area on its line instead of wrapping before it.
    if (x + hint.width() > area.right() + 1 && lineHeight > 0) {
      x = area.x();
      y += lineHeight + spacing;
      lineHeight = 0;
    }
    if (Apply) i->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - Rect.y() + m.bottom();
}

TFrameAddressBookRelItem::TFrameAddressBookRelItem(QWidget* Parent, std::function<void(const QString&)> Remove,
                                                   const QString& Id, const QString& Name)
    : QFrame(Parent), _idRubrica(Id), _nomeRubrica(Name), remove_(std::move(Remove)) {
  setFixedSize(145, 40);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scGPPanel_MainBackground = new QFrame(this);
  scGPPanel_MainBackground->setObjectName(QStringLiteral("scGPPanel_MainBackground"));
  outer->addWidget(scGPPanel_MainBackground);
  auto* l = new QHBoxLayout(scGPPanel_MainBackground);
  l->setContentsMargins(4, 0, 4, 0);
  scGPPanel_Relation = new QLabel(scGPPanel_MainBackground);
  scGPPanel_Relation->setObjectName(QStringLiteral("scGPPanel_Relation"));
  scGPPanel_Relation->setFixedWidth(120);
  scGPPanel_GlyphContainer = new QFrame(scGPPanel_MainBackground);
  scGPPanel_GlyphContainer->setObjectName(QStringLiteral("scGPPanel_GlyphContainer"));
  auto* g = new QHBoxLayout(scGPPanel_GlyphContainer);
  g->setContentsMargins(0, 0, 0, 0);
  scGPGlyphButton_UnRelate = new QToolButton(scGPPanel_GlyphContainer);
  scGPGlyphButton_UnRelate->setObjectName(QStringLiteral("scGPGlyphButton_UnRelate"));
  scGPGlyphButton_UnRelate->setFixedSize(16, 16);
  scGPGlyphButton_UnRelate->setText(QStringLiteral("\u00D7"));
  g->addWidget(scGPGlyphButton_UnRelate);
  l->addWidget(scGPPanel_Relation);
  l->addWidget(scGPPanel_GlyphContainer);
  // A rebranded program keeps its partner's address books.
  if (GV_bIsRebranded.load()) scGPGlyphButton_UnRelate->setEnabled(false);
  QFont f = font();
  f.setFamily(QStringLiteral("Roboto"));
  // Must follow the creation of the child widgets, because findChildren reaches only those that
  // exist by now.
  for (QWidget* w : findChildren<QWidget*>()) w->setFont(f);
  connect(scGPGlyphButton_UnRelate, &QToolButton::clicked, this, [this] { scGPGlyphButton_UnRelateClick(); });
}

void TFrameAddressBookRelItem::InitTexts(const QString& Nome) {
  const QString lower = Nome.toLower();
  scGPPanel_Relation->setText(lower);
  scGPGlyphButton_UnRelate->setToolTip(
      LF_TradStrParams(QStringLiteral("Click to remove this computer from the address book of @1"), {lower}));
}

// The question names the book by the label's text, so InitTexts must have run; the request itself
// uses the key.
void TFrameAddressBookRelItem::scGPGlyphButton_UnRelateClick() {
  if (MU_ShowConfirm(QStringLiteral("Confirm"), QStringLiteral("Remove this computer from the address book of @1 ?"),
                     {scGPPanel_Relation->text()}) != MU_mrOk)
    return;
  // The frame stays until the server's notification removes the address book.
  if (remove_) remove_(_idRubrica);
}
