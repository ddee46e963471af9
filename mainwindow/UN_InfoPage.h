#pragma once
// The "Info" sub-page of the settings area: the logo container in its header, the version
// line, the "Restart" and "Export Logs" buttons; the logo container of the login form; and
// the partner box that replaces a logo container's images in a rebranded build.

#include <QString>
#include <QWidget>

#include <functional>

#include "UN_CustomTypes.h"

class QLabel;
class QPushButton;
struct TPartnerInfo;

// A logo container: the program's logo (its name as a picture here) until a partner box
// replaces it.
class TLogoContainer : public QWidget {
  Q_OBJECT
 public:
  TLogoContainer(QWidget* Parent, const QString& Name);
  // Frees every image control inside and puts a partner box in their place; the container
  // (and Header, when given) takes the box's height.
  void PutPartnerBox(const TPartnerInfo& Partner, QWidget* Header);
};

class TInfoPagePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TInfoPagePanel(QWidget* Parent);
  QWidget* scGPPanel_HeaderInfo = nullptr;
  TLogoContainer* scGPPanel_ContainerLogo = nullptr;
  QLabel* scGPLabel_VersionInfo = nullptr;
  QPushButton* scGPButton_reboot = nullptr;
  QPushButton* scGPButton_ExportLogs = nullptr;
  void TranslateTexts();
};

// "Current Version" (translated), a blank, major.minor.release.build and " (x64)".
QString IP_VersionCaption(const CT_ProgramVersionInfo& Version);
// A button's width for its caption: the text's width plus 70, scaled by the screen's pixels
// per inch over 96.
int IP_CaptionButtonWidth(int TextWidth, int LogicalDpi);
// Packs the logs into Folder (Export); when that succeeds the folder is opened (Open). True
// when the logs were exported.
bool IP_ExportLogs(const QString& Folder, const std::function<bool(const QString&)>& Export,
                   const std::function<void(const QString&)>& Open);
