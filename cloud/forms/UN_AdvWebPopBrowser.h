#pragma once
// TAdvWebPopBrowser: the frameless popup that shows a promotion or notice page of the content
// server. It shows itself once the page has loaded (or after a fallback delay), keeps every
// navigation on the content server's own https origin, lets the page close it or open a link in
// the desktop's browser through the host object "CorvaneBridge" (QWebChannel), and closes itself
// 20 seconds after it was shown. Where the web engine cannot run (no usable display, a
// sandbox that refuses to start, its module missing or not loading), the page opens in the
// desktop's browser instead. The page view itself is in the module of UN_WebPopView.h, loaded on
// the first popup.

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QToolButton;
class QWebEngineView;
class TAdvWebPopBrowser;
struct TWebPopViewApi;

// What the popup needs of the main window.
class IWebPopHost {
 public:
  virtual ~IWebPopHost() = default;
  virtual void SetAdvWebPopBrowserShowing(bool value) = 0;
  virtual void CloseShadowForm() = 0;
};

struct TWebPopConfig {
  // The content server's origin ("https://host" or "https://host:port"): the only origin the
  // popup loads, and the only one a link keeps the installation's identity for.
  QUrl ContentOrigin;
  QString DeviceGuid;
  QString IdRemote;
  // Opens an address in the interactive user's browser (the pipe bridge, else the desktop).
  std::function<bool(const QUrl&)> OpenInDesktop;
  // Whether the web engine can run here; default WP_WebEngineUsable.
  std::function<bool()> EngineUsable;
  // The page view's module; default kWebPopViewModuleName in the program's folder.
  QString WebViewModule;
  int FallbackShowMs = 4000;
  int AutoCloseMs = 20000;
};

// The web engine runs here: a display that can show windows, and no process run as root
// without the Chromium flag that lets it start.
bool WP_WebEngineUsable();

// The page view's module at Path, loaded once and kept to the end; before the first load, the GL
// context the web engine shares is made as the engine makes it when loaded before the
// application (Qt::AA_ShareOpenGLContexts). Null, with the reason in Why, when it cannot load.
const TWebPopViewApi* WP_LoadWebView(const QString& Path, QString* Why);

// The page's channel to the program: writing ObjectMessage closes the popup ("close") or
// opens a link; reading it always gives "".
class TMyBridgeObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString ObjectMessage READ GetObjectMessage WRITE SetObjectMessage NOTIFY ObjectMessageChanged)
 public:
  explicit TMyBridgeObject(TAdvWebPopBrowser* Form);
  QString GetObjectMessage() const { return QString(); }
  void SetObjectMessage(const QString& Value);

 signals:
  // Never raised: the property always reads "".
  void ObjectMessageChanged();

 private:
  QPointer<TAdvWebPopBrowser> FForm;
};

class TAdvWebPopBrowser : public QWidget {
  Q_OBJECT
 public:
  // The popup deletes itself when it closes.
  TAdvWebPopBrowser(QWidget* AOwner, const QString& url, bool ismodal, TWebPopConfig Config,
                    IWebPopHost* Host = nullptr);
  ~TAdvWebPopBrowser() override;

  static constexpr int kShowMessage = 1024 + 100;

  // The one closing routine (the bridge, the auto-close timer, the close button).
  void scGPCharGlyphButton_CloseClick();
  // Opens a bridge link in the desktop's browser (see LinkToOpen). False when refused or not
  // handed over.
  bool OpenLink(const QString& Url);
  // Url with "guid" and "id" added to its query.
  static QUrl LinkWithIdentity(const QString& Url, const QString& DeviceGuid, const QString& IdRemote);
  // The address a bridge link opens: on the content origin with the identity added, on any
  // other origin as it is (the identity never leaves for another origin); an empty address for
  // anything but an absolute http or https address.
  static QUrl LinkToOpen(const QString& Url, const QUrl& ContentOrigin, const QString& DeviceGuid,
                         const QString& IdRemote);
  // Url is https on the scheme, host and port of Origin (an unset origin matches nothing).
  static bool IsSameOrigin(const QUrl& Url, const QUrl& Origin);
  // A navigation target the popup accepts: the content origin, or "about:blank".
  bool IsAllowedNavigation(const QUrl& Url) const;

  bool FormShown() const { return formShown; }
  bool IsClosing() const { return FIsClosing; }
  int ShowCount() const { return showCount_; }
  bool UsingWebEngine() const { return advwb != nullptr; }
  QWebEngineView* Browser() const { return advwb; }
  QToolButton* CloseButton() const { return scGPCharGlyphButton_Close; }
  // Navigations refused so far.
  const QList<QUrl>& Refused() const { return refused_; }

 signals:
  void closed();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void ComponentStartingUrlLoad();
  void AdvWebBrowserNavigateComplete(bool ok);
  void fallBackToDesktop(const QString& why);
  void postShow();

  QString _url;
  bool _modal = false;
  TWebPopConfig cfg_;
  IWebPopHost* host_;
  bool formShown = false;
  bool FIsClosing = false;
  int showCount_ = 0;
  QWidget* scGPPanel_WebBrowserContainer;
  QToolButton* scGPCharGlyphButton_Close;
  QTimer ShowFormFallbackTimer;
  QTimer closeTimer_;
  const TWebPopViewApi* view_ = nullptr;
  QWebEngineView* advwb = nullptr;
  TMyBridgeObject* BrObj = nullptr;
  QList<QUrl> refused_;
};
