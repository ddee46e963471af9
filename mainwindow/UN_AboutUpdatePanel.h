#pragma once
// The update part of the About page: the message line, the circled progress (here a bar),
// the panel with the Update button (caption "Update", "Downgrade" or "Relaunch"; its tag 1
// marks a finished download), the rebranding note and the restart panel.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class TAboutUpdatePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TAboutUpdatePanel(QWidget* Parent);

  QLabel* scGPLabel_MessageUpdate = nullptr;
  QProgressBar* scGPCircledProgressBar_Update = nullptr;
  QWidget* scGPPanel_ButtonUpdate = nullptr;
  QPushButton* scGPButton_Update = nullptr;
  QWidget* scGPPanel_NoteRebranding = nullptr;
  QWidget* scGPPanel_rebooot = nullptr;
  // Tag of scGPButton_Update: 1 once the update is downloaded and unpacked.
  int UpdateTag = 0;

  // Sets the message line and lets the window draw it.
  void SetMessage(const QString& Text);
};
