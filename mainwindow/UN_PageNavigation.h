#pragma once
// The window's top bar with the page buttons ("Home", "Address book", "Connection history",
// "Settings", "Administrative area"), which of them shows as pressed for a page, and the
// home page laid out in two columns so that every page fits a 1280x720 screen.

#include <QStringList>
#include <QWidget>

#include <vector>

class QPushButton;

class TPageNavigationBar : public QWidget {
  Q_OBJECT
 public:
  // Each button is this wide (texts are cut to it), so the bar keeps its place.
  static constexpr int kButtonWidth = 150;
  explicit TPageNavigationBar(QWidget* Parent);
  // Adds a button made elsewhere (moved into the bar) or a new one with Name.
  QPushButton* AddButton(QPushButton* Button);
  QPushButton* AddButton(const QString& Name);
  // Pairs a page with its button: the button is pressed while the page is shown.
  void SetPage(QWidget* Page, QPushButton* Button);
  // Presses the button of Page and releases the others (none pressed for a page without one).
  void ShowPressed(QWidget* Page);
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }

 private:
  std::vector<QPushButton*> buttons_;
  std::vector<std::pair<QWidget*, QPushButton*>> pages_;
};

// Puts the items of Page's vertical layout into two columns: those up to and including
// LastOfLeft on the left, the rest on the right; each column ends with a stretch. Page keeps
// a vertical layout (the columns inside it).
void PN_SplitIntoColumns(QWidget* Page, QWidget* LastOfLeft, int LeftStretch, int RightStretch);

// The texts Window draws now, one per control, in the order of its children: captions of
// labels (as plain text), buttons and group boxes, prompts of empty edit boxes, the current
// item of combo boxes and the captions of the visible columns of list headers. Hidden
// controls are left out.
QStringList PN_ShownTexts(const QWidget* Window);
