/*
 * Walks a window's visible child widgets and collects the texts they draw, comparing the width
 * each text asks for with the width it has.
 */
#include "ShownTexts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace corvane::sibling {

TShownTexts shownTexts(const QWidget* Window) {
  // Texts that changed wait for their layouts to give them room: those go first.
  for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  TShownTexts out;
  // Strips the '&' that marks a shortcut key and collapses white space, so "&Send" is listed as
  // "Send". A cut text goes into both lists.
  const auto add = [&out](QString text, bool cut) {
    text = text.remove(QLatin1Char('&')).simplified();
    if (text.isEmpty()) return;
    out.Shown << text;
    if (cut) out.Cut << text;
  };
  for (const QWidget* w : Window->findChildren<QWidget*>()) {
    // findChildren also returns the contents of child dialogs; comparing window() keeps only
    // widgets drawn in this very window.
    if (!w->isVisible() || w->window() != Window) continue;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      // A label that wraps is not counted as cut by its width. Without wrapping, a hint of 120 in
      // a width of 100 is.
      add(label->text(), !label->wordWrap() && label->minimumSizeHint().width() > label->width());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      add(button->text(), button->sizeHint().width() > button->width());
    } else if (const auto* header = qobject_cast<const QHeaderView*>(w)) {
      if (!header->model() || header->orientation() != Qt::Horizontal) continue;
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        add(header->model()->headerData(i, Qt::Horizontal).toString(), header->sectionSizeHint(i) > header->sectionSize(i));
      }
    }
  }
  return out;
}

void logShownTexts(const QString& Tag, const QWidget* Window) {
  // Leaves before shownTexts, which would deliver pending layout events.
  if (!GV_DebugMode) return;
  const TShownTexts texts = shownTexts(Window);
  GF_WriteLog(Tag + QStringLiteral(" texts shown: ") + texts.Shown.join(QStringLiteral(" | ")));
  GF_WriteLog(Tag + QStringLiteral(" texts cut: ") + texts.Cut.join(QStringLiteral(" | ")));
}

}  // namespace corvane::sibling
