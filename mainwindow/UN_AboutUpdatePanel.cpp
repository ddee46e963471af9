/*
 * Builds the stacked widgets that show an update's message, progress and button, and lets the
 * window replace the message; TPrimaryForm runs the check and the download and reaches the widgets
 * through the public pointers.
 */
#include "UN_AboutUpdatePanel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "UN_LanguageFunction.h"

TAboutUpdatePanel::TAboutUpdatePanel(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("AboutUpdatePanel"));
  auto* l = new QVBoxLayout(this);
  scGPLabel_MessageUpdate = new QLabel(this);
  scGPLabel_MessageUpdate->setObjectName(QStringLiteral("scGPLabel_MessageUpdate"));
  scGPLabel_MessageUpdate->setWordWrap(true);
  scGPCircledProgressBar_Update = new QProgressBar(this);
  scGPCircledProgressBar_Update->setObjectName(QStringLiteral("scGPCircledProgressBar_Update"));
  // Values are percentages: waiting steps stop at 90, and 100 marks the end.
  scGPCircledProgressBar_Update->setRange(0, 100);
  scGPCircledProgressBar_Update->setValue(0);
  scGPPanel_ButtonUpdate = new QWidget(this);
  scGPPanel_ButtonUpdate->setObjectName(QStringLiteral("scGPPanel_ButtonUpdate"));
  auto* bl = new QHBoxLayout(scGPPanel_ButtonUpdate);
  bl->setContentsMargins(0, 0, 0, 0);
  scGPButton_Update = new QPushButton(LF_TradStr(QStringLiteral("Update")), scGPPanel_ButtonUpdate);
  scGPButton_Update->setObjectName(QStringLiteral("scGPButton_Update"));
  bl->addWidget(scGPButton_Update);
  // A maximum width of 0 keeps the button out of sight until CheckForUpdate widens the panel to
  // 170.
  scGPPanel_ButtonUpdate->setMaximumWidth(0);
  scGPPanel_NoteRebranding = new QWidget(this);
  scGPPanel_NoteRebranding->setObjectName(QStringLiteral("scGPPanel_NoteRebranding"));
  scGPPanel_NoteRebranding->hide();
  scGPPanel_rebooot = new QWidget(this);
  scGPPanel_rebooot->setObjectName(QStringLiteral("scGPPanel_rebooot"));
  l->addWidget(scGPLabel_MessageUpdate);
  l->addWidget(scGPCircledProgressBar_Update);
  l->addWidget(scGPPanel_ButtonUpdate);
  l->addWidget(scGPPanel_NoteRebranding);
  l->addWidget(scGPPanel_rebooot);
}

void TAboutUpdatePanel::SetMessage(const QString& Text) {
  scGPLabel_MessageUpdate->setText(Text);
  // Lets the new text be painted while the caller keeps the thread busy. Waiting clicks and timers
  // can run here too, so a caller must be prepared for other handlers running inside this call.
  QCoreApplication::processEvents();
}
