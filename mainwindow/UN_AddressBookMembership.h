#pragma once
// The address books of other accounts that this computer belongs to, as the home page shows
// them: one frame per address book with the button that asks to leave it.

#include <QFrame>
#include <QLayout>
#include <QList>
#include <QString>

#include <functional>

#include "UN_CustomTypes.h"

class QLabel;
class QToolButton;

// Lays its widgets out left to right and wraps them into the next line.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* Parent) : QLayout(Parent) {}
  ~TFlowLayout() override;
  void addItem(QLayoutItem* Item) override { items_.append(Item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int Index) const override { return items_.value(Index); }
  QLayoutItem* takeAt(int Index) override {
    return Index >= 0 && Index < items_.size() ? items_.takeAt(Index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int Width) const override { return doLayout(QRect(0, 0, Width, 0), false); }
  void setGeometry(const QRect& Rect) override {
    QLayout::setGeometry(Rect);
    doLayout(Rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int doLayout(const QRect& Rect, bool Apply) const;
  QList<QLayoutItem*> items_;
};

class TFrameAddressBookRelItem : public QFrame {
  Q_OBJECT
 public:
  // Remove asks the server to take this computer out of the address book with that key.
  TFrameAddressBookRelItem(QWidget* Parent, std::function<void(const QString& Id)> Remove, const QString& Id,
                           const QString& Name);
  void InitTexts(const QString& Nome);
  void scGPGlyphButton_UnRelateClick();

  QFrame* scGPPanel_MainBackground;
  QLabel* scGPPanel_Relation;
  QFrame* scGPPanel_GlyphContainer;
  QToolButton* scGPGlyphButton_UnRelate;
  QString _idRubrica;
  QString _nomeRubrica;

 private:
  std::function<void(const QString&)> remove_;
};
