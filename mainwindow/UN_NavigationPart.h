#pragma once
// The window's page navigation (the top bar and what every page change does), the "Info"
// sub-page of the settings area with "Export Logs", the home page's links, product buttons
// and partner panel, the period fields of the control-actions page and the promotion gate.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "UN_PagesParts.h"

class QDateEdit;
class TInfoPagePanel;
class TLogoContainer;
class TPageNavigationBar;
struct TPartnerInfo;

// What the links, the log export and the promotion gate ask of the desktop.
class IPagesDesktop {
 public:
  virtual ~IPagesDesktop() = default;
  // Opens a web link in the user's session (the pipe bridge); false when not opened there.
  virtual bool OpenInSession(const QString& Url) = 0;
  // Opens a web link with this process's desktop.
  virtual bool OpenOnDesktop(const QString& Url) = 0;
  // Packs the logs into Folder; false when nothing was packed.
  virtual bool ExportLogs(const QString& Folder) = 0;
  // Shows a folder to the person.
  virtual void OpenFolder(const QString& Folder) = 0;
  // The promotion site answers (asked over HTTPS).
  virtual bool PromotionSiteResponds() = 0;
};

// The program's desktop: the pipe bridge, the desktop services, the program's log export.
class TProgramPagesDesktop : public IPagesDesktop {
 public:
  bool OpenInSession(const QString& Url) override;
  bool OpenOnDesktop(const QString& Url) override;
  bool ExportLogs(const QString& Folder) override;
  void OpenFolder(const QString& Folder) override;
  bool PromotionSiteResponds() override;
};

class TNavigationPart : public QObject {
 public:
  // Builds the home page's links and partner panels, the control-actions page's period, the
  // top bar, the product buttons and the "Info" sub-page (after every other area's widgets).
  TNavigationPart(IPagesHost& Host, THistoryPagePart& History, const TPagesWidgets& Widgets);
  ~TNavigationPart() override;

  void TranslateNavigation();
  // What every page change does here: the list captions, the bar's pressed button, the page
  // left (the pages' own steps run in their handlers).
  void PGV_MainChangePage();
  void FormatListHeader();
  void scGPCharGlyphButton_aboutClick();
  void scGPButton_ExportLogsClick();
  void ProductButtonClick(int Index);
  void scGPCharGlyphButton_PrivacyPolicyClick();
  void scGPCharGlyphButton_EULAClick();
  // Opens the maker's contact page ("?lang=it" for Italian, else "?lang=en").
  void scGPCharGlyphButton_ReceiveSupportClick();
  // The control-actions page's period fields and their change handlers.
  void DT_CAFromChange();
  void DT_CAFromDateChange();
  void DT_CAToDateChange();
  void RefreshControlActions();
  // Opens Url as every link of the window is opened (in the user's session, else by the
  // desktop); false when refused or not opened.
  bool OpenWebLink(const QString& Url);
  // The partner panel of a rebranded build (no partner name: the standard panels).
  void populateRebrandedInfosInMainFormaControlPanel(const TPartnerInfo& Partner);
  // The information set for showing: the partner panel and the last connections.
  void InformationForShow();
  // A rebranded build with a custom icon: partner boxes in the logo containers; without a
  // partner: the standard panels.
  void PutPartnerInLogoContainers(const TPartnerInfo& Partner);
  void ShowStandardPromotionPanels();
  // Whether a promotion may be shown now (any thread: only plain values are read).
  bool ShowMarketingMessage();

  TPageNavigationBar* NavigationBar() const { return bar_; }
  TInfoPagePanel* InfoPage() const { return info_; }
  TLogoContainer* LoginLogoContainer() const { return loginLogo_; }
  QWidget* ProductPanel() const { return products_; }
  QWidget* PrevMainPage() const { return prevMainPage_.data(); }
  QDateEdit* ControlActionsFrom() const { return DT_CAFrom_; }
  QDateEdit* ControlActionsTo() const { return DT_CATo_; }

  // The desktop the links, the log export and the promotion gate use (the program's unless
  // replaced; any thread).
  void SetDesktop(std::shared_ptr<IPagesDesktop> Desktop);

 private:
  void BuildHomeLinks();
  void BuildPageNavigation();

  IPagesHost& host_;
  THistoryPagePart& history_;
  const TPagesWidgets w_;
  // Rebranding panel and links of the home page.
  QWidget* rebrInfo_ = nullptr;
  QWidget* rebrInfoLeft_ = nullptr;
  QPushButton* privacyPolicy_ = nullptr;
  QPushButton* eula_ = nullptr;
  // The maker's contact page.
  QWidget* supportPanel_ = nullptr;
  QPushButton* receiveSupport_ = nullptr;
  // Control-actions page: the period of the actions.
  QDateEdit* DT_CAFrom_ = nullptr;
  QDateEdit* DT_CATo_ = nullptr;
  // The top bar and its buttons, the "Info" sub-page, the logo of the login form, the
  // product buttons.
  TPageNavigationBar* bar_ = nullptr;
  QPushButton* home_ = nullptr;
  QPushButton* addressBook_ = nullptr;
  QPushButton* historyButton_ = nullptr;
  QPushButton* settings_ = nullptr;
  QPushButton* adminArea_ = nullptr;
  TInfoPagePanel* info_ = nullptr;
  TLogoContainer* loginLogo_ = nullptr;
  QWidget* products_ = nullptr;
  QPointer<QWidget> prevMainPage_;
  // What the promotion threads read of the window (written on the main thread).
  std::atomic<bool> minimised_{false};
  std::atomic<bool> promoSwitchOn_{false};
  mutable std::mutex desktopLock_;
  std::shared_ptr<IPagesDesktop> desktop_;
  std::shared_ptr<IPagesDesktop> Desktop() const;
};
