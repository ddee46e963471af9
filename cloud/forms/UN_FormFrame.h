#pragma once
// Shared frame of the small modal dialogs of the account features: a frameless window with a
// caption bar (icon, caption, close button) above a body and a bottom row of buttons, the
// top corners rounded. The caption bar drags the window.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPoint>
#include <QToolButton>

class QVBoxLayout;
class QHBoxLayout;

class TFramedDialog : public QDialog {
  Q_OBJECT
 public:
  TFramedDialog(QWidget* Owner, const QString& FormName, const QString& Caption, int Width, int Height);

  QFrame* MainBackground() const { return main_; }
  QFrame* CaptionBar() const { return captionBar_; }
  QLabel* CaptionLabel() const { return caption_; }
  QLabel* CaptionIcon() const { return icon_; }
  QToolButton* CloseButton() const { return close_; }
  // The body between the caption bar and the buttons, and the button row.
  QFrame* Body() const { return body_; }
  QFrame* ButtonRow() const { return buttons_; }
  QVBoxLayout* BodyLayout() const { return bodyLayout_; }
  QHBoxLayout* ButtonLayout() const { return buttonLayout_; }

  // Window caption: the caption bar's text and the window title.
  void SetCaption(const QString& Text);
  // Centres the window on its owner (or the screen without owner).
  void CentreOnOwner();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QFrame* main_;
  QFrame* captionBar_;
  QLabel* icon_;
  QLabel* caption_;
  QToolButton* close_;
  QFrame* body_;
  QFrame* buttons_;
  QVBoxLayout* bodyLayout_;
  QHBoxLayout* buttonLayout_;
  QPoint dragOffset_;
  bool dragging_ = false;
};

// A short "invalid code" style indicator: a glyph and a text in one colour, or nothing.
void FF_SetIndicator(QToolButton* Button, const QString& Text, bool Visible);
