/*
 * Builds the logo container and the info panel out of Qt widgets, and supplies small helpers for
 * the version caption, a button's width and the log export. The panel nests a logo container in
 * its header; its constructor leaves the version label empty and the buttons unconnected, and the
 * public fields let the owner do both. PutPartnerBox can later swap the logo for a partner box,
 * choosing what to delete by object name and by type. The widgets belong to their Qt parents.
 */
#include "UN_InfoPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_RebrandingPanel.h"

TLogoContainer::TLogoContainer(QWidget* Parent, const QString& Name) : QWidget(Parent) {
  setObjectName(Name);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto* logo = new QLabel(GF_GetProgramName(), this);
  // The "Image_" prefix is what PutPartnerBox looks for; under another name the logo would stay
  // beside the partner box.
  logo->setObjectName(QStringLiteral("Image_Logo"));
  logo->setStyleSheet(QStringLiteral("color:#F4430C; font-weight:bold; font-size:16pt;"));
  l->addWidget(logo);
}

void TLogoContainer::PutPartnerBox(const TPartnerInfo& Partner, QWidget* Header) {
  // findChildren returns a list of its own, so deleting inside the loop does not disturb it; a
  // deleted widget also leaves the layout. Only direct children count, so labels inside an earlier
  // partner box go with that box below.
  for (QLabel* image : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (image->objectName().startsWith(QLatin1String("Image_"))) delete image;
  for (auto* old : findChildren<TFrameRebrandingInfo*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  auto* box = new TFrameRebrandingInfo(this, Partner);
  layout()->addWidget(box);
  // With a hint of 60 and header margins of 4 and 6, the container becomes 60 high and the header
  // 70.
  const int h = box->sizeHint().height();
  setFixedHeight(h);
  if (Header) Header->setFixedHeight(h + Header->contentsMargins().top() + Header->contentsMargins().bottom());
}

TInfoPagePanel::TInfoPagePanel(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("scGPPanel_InfoPage"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scGPPanel_HeaderInfo = new QWidget(this);
  scGPPanel_HeaderInfo->setObjectName(QStringLiteral("scGPPanel_HeaderInfo"));
  auto* hl = new QVBoxLayout(scGPPanel_HeaderInfo);
  hl->setContentsMargins(0, 0, 0, 0);
  scGPPanel_ContainerLogo = new TLogoContainer(scGPPanel_HeaderInfo, QStringLiteral("scGPPanel_ContainerLogo"));
  hl->addWidget(scGPPanel_ContainerLogo);
  l->addWidget(scGPPanel_HeaderInfo);
  scGPLabel_VersionInfo = new QLabel(this);
  scGPLabel_VersionInfo->setObjectName(QStringLiteral("scGPLabel_VersionInfo"));
  l->addWidget(scGPLabel_VersionInfo);
  auto* buttons = new QHBoxLayout;
  scGPButton_reboot = new QPushButton(this);
  scGPButton_reboot->setObjectName(QStringLiteral("scGPButton_reboot"));
  scGPButton_ExportLogs = new QPushButton(this);
  scGPButton_ExportLogs->setObjectName(QStringLiteral("scGPButton_ExportLogs"));
  buttons->addWidget(scGPButton_reboot);
  buttons->addWidget(scGPButton_ExportLogs);
  buttons->addStretch(1);
  l->addLayout(buttons);
  // Must come after both buttons exist, since it dereferences them. Calling it again sets the
  // captions anew, for instance after a language change.
  TranslateTexts();
}

void TInfoPagePanel::TranslateTexts() {
  scGPButton_reboot->setText(LF_TradStr(QStringLiteral("Restart")));
  scGPButton_ExportLogs->setText(LF_TradStr(QStringLiteral("Export Logs")));
}

QString IP_VersionCaption(const CT_ProgramVersionInfo& V) {
  return LF_TradStr(QStringLiteral("Current Version")) + QStringLiteral(" %1.%2.%3.%4 (x64)")
                                                             .arg(V.Major)
                                                             .arg(V.Minor)
                                                             .arg(V.Release)
                                                             .arg(V.Build);
}

// Multiplies before dividing, so the integer division loses only the last fraction: a text of 51
// at 120 dpi gives 121 * 120 / 96 = 151.
int IP_CaptionButtonWidth(int TextWidth, int LogicalDpi) { return (TextWidth + 70) * LogicalDpi / 96; }

bool IP_ExportLogs(const QString& Folder, const std::function<bool(const QString&)>& Export,
                   const std::function<void(const QString&)>& Open) {
  // A missing Export counts as a failure and leaves Open uncalled; a missing Open does not change
  // the result.
  if (!Export || !Export(Folder)) return false;
  if (Open) Open(Folder);
  return true;
}
