/*
 * Shows one clickable entry of the last connections, switches its style sheet as the mouse enters
 * and leaves, and hands its host id to a callback on a double click.
 */
#include "UN_LastConnections.h"

#include <QMouseEvent>

TFormLastConnItem::TFormLastConnItem(QWidget* Parent, const QString& Id) : QPushButton(Parent), _idhost(Id) {
  setFlat(true);
  setAutoFillBackground(true);
  SetColorOver(false);
}

void TFormLastConnItem::SetColorOver(bool Over) {
  // 10789024 is the colour (A0, A0, A4) as the window stores it.
  setStyleSheet(Over ? QStringLiteral("QPushButton { text-align: left; background: rgba(160, 160, 164, 150); }")
                     : QStringLiteral("QPushButton { text-align: left; background: palette(button); }"));
}

void TFormLastConnItem::mouseDoubleClickEvent(QMouseEvent* Event) {
  // An item without an id, or without a callback, ignores the double click; the base class still
  // receives the event either way.
  if (!_idhost.isEmpty() && OnDoubleClick) OnDoubleClick(_idhost);
  QPushButton::mouseDoubleClickEvent(Event);
}

void TFormLastConnItem::enterEvent(QEnterEvent* Event) {
  SetColorOver(true);
  QPushButton::enterEvent(Event);
}

void TFormLastConnItem::leaveEvent(QEvent* Event) {
  SetColorOver(false);
  QPushButton::leaveEvent(Event);
}
