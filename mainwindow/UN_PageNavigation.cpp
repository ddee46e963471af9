/*
 * Holds the page buttons in a row and marks the one that belongs to the shown page, and has two
 * helpers that work without the bar. Buttons enter through AddButton, SetPage pairs them with
 * pages, and ShowPressed derives the checked state of the whole row from those pairs.
 * PN_SplitIntoColumns rebuilds a page's layout around its existing widgets, while PN_ShownTexts
 * only reads a widget tree.
 */
#include "UN_PageNavigation.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QVBoxLayout>

TPageNavigationBar::TPageNavigationBar(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("scGPPanel_TopBar"));
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(8, 4, 8, 4);
  // This stretch stays the last item of the row and pushes the buttons to the left.
  l->addStretch(1);
}

QPushButton* TPageNavigationBar::AddButton(QPushButton* Button) {
  if (auto* old = Button->parentWidget() ? Button->parentWidget()->layout() : nullptr) old->removeWidget(Button);
  auto* l = static_cast<QHBoxLayout*>(layout());
  Button->setParent(this);
  // Without this, setChecked in ShowPressed would have no effect.
  Button->setCheckable(true);
  Button->setFixedWidth(kButtonWidth);
  // The last index is the stretch: with two buttons count() is 3, so the new one goes in at 2 and
  // the stretch moves to 3.
  l->insertWidget(l->count() - 1, Button);
  // Changing the parent hides a widget, so it has to be shown again.
  Button->show();
  buttons_.push_back(Button);
  return Button;
}

QPushButton* TPageNavigationBar::AddButton(const QString& Name) {
  auto* b = new QPushButton(this);
  b->setObjectName(Name);
  return AddButton(b);
}

void TPageNavigationBar::SetPage(QWidget* Page, QPushButton* Button) { pages_.emplace_back(Page, Button); }

void TPageNavigationBar::ShowPressed(QWidget* Page) {
  // Stays null for a page without a pair, which releases the whole row. If a page was paired
  // twice, the later pair wins.
  QPushButton* pressed = nullptr;
  for (const auto& [page, button] : pages_)
    if (page == Page) pressed = button;
  for (QPushButton* b : buttons_) b->setChecked(b == pressed);
}

void PN_SplitIntoColumns(QWidget* Page, QWidget* LastOfLeft, int LeftStretch, int RightStretch) {
  auto* old = qobject_cast<QBoxLayout*>(Page->layout());
  if (!old) return;
  const QMargins margins = old->contentsMargins();
  std::vector<QLayoutItem*> items;
  while (old->count() > 0) items.push_back(old->takeAt(0));
  // A widget takes a new layout only when it has none, so the emptied one must go before the next
  // is made.
  delete old;  // the widgets stay children of Page
  auto* outer = new QVBoxLayout(Page);
  outer->setContentsMargins(margins);
  auto* columns = new QHBoxLayout;
  outer->addLayout(columns, 1);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, LeftStretch);
  columns->addSpacing(12);
  columns->addLayout(right, RightStretch);
  QVBoxLayout* into = left;
  for (QLayoutItem* item : items) {
    if (QWidget* w = item->widget()) {
      // The old item goes first: the widget's new item is then the one its size changes reach
      // (a label's new text, say), not one that keeps the size it had when it was moved.
      delete item;
      into->addWidget(w);
      // Checked after the widget is added, so LastOfLeft itself stays on the left. If it is null
      // or not a direct item of the layout, nothing moves to the right.
      if (w == LastOfLeft) into = right;
    } else if (QLayout* l = item->layout()) {
      // A nested layout is its own item, so it is moved whole and not deleted.
      l->setParent(nullptr);
      into->addLayout(l);
    } else {
      delete item;  // the old stretches
    }
  }
  left->addStretch(1);
  right->addStretch(1);
}

QStringList PN_ShownTexts(const QWidget* Window) {
  QStringList out;
  const auto add = [&out](QString text) {
    text = text.simplified();
    if (!text.isEmpty()) out << text;
  };
  for (const QWidget* w : Window->findChildren<QWidget*>()) {
    // Also false when a parent is hidden, so controls on a stacked page that is not in front are
    // skipped.
    if (!w->isVisible()) continue;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      const QString text = label->text();
      add(Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      // Drops the shortcut marks: "&Open" is listed as "Open".
      add(QString(button->text()).remove(QLatin1Char('&')));
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
      // What was typed is not listed; a filled box adds nothing.
      if (edit->text().isEmpty()) add(edit->placeholderText());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
      add(combo->currentText());
    } else if (const auto* tree = qobject_cast<const QTreeWidget*>(w)) {
      const QTreeWidgetItem* header = tree->headerItem();
      for (int i = 0; header && !tree->isHeaderHidden() && i < tree->columnCount(); ++i)
        if (!tree->isColumnHidden(i)) add(header->text(i));
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
      add(group->title());
    }
  }
  return out;
}
