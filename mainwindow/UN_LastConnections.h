#pragma once
// One item of the home page's last connections: two lines, coloured while the mouse is over
// it; a double click connects to its computer.

#include <QPushButton>

#include <functional>

class TFormLastConnItem : public QPushButton {
  Q_OBJECT
 public:
  TFormLastConnItem(QWidget* Parent, const QString& Id);
  QString _idhost;
  std::function<void(const QString& Id)> OnDoubleClick;
  void SetColorOver(bool Over);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void enterEvent(QEnterEvent* Event) override;
  void leaveEvent(QEvent* Event) override;
};
