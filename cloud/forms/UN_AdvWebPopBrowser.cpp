#include "UN_AdvWebPopBrowser.h"

#include <unistd.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// The script that gives the page its host object: QWebChannel's client, then the channel's
// "CorvaneBridge" published as window.CorvaneBridge.
QString bridgeScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString js = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  js += QStringLiteral(
      "\n;(function(){ if (typeof QWebChannel === 'undefined' || !window.qt) return;"
      " new QWebChannel(qt.webChannelTransport, function(ch) {"
      "  window.CorvaneBridge = ch.objects.CorvaneBridge;"
      "  document.dispatchEvent(new Event('CorvaneBridgeReady')); }); })();");
  return js;
}
}  // namespace

// Keeps every navigation on the content server's origin.
class TPopPage : public QWebEnginePage {
 public:
  TPopPage(TAdvWebPopBrowser* form, QObject* parent) : QWebEnginePage(parent), form_(form) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (form_->IsAllowedNavigation(url)) return true;
    form_->refused_.append(url);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }  // no new windows

 private:
  TAdvWebPopBrowser* form_;
};

bool WP_WebEngineUsable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("minimal")) return false;
  // Chromium refuses to start its sandbox for root; without its flag the engine cannot run.
  if (geteuid() == 0 && !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")) &&
      !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    return false;
  return true;
}

TMyBridgeObject::TMyBridgeObject(TAdvWebPopBrowser* Form) : QObject(Form), FForm(Form) {}

void TMyBridgeObject::SetObjectMessage(const QString& Value) {
  if (Value.isEmpty() || !FForm) return;
  if (Value == QLatin1String("close")) {
    FForm->scGPCharGlyphButton_CloseClick();
    return;
  }
  FForm->OpenLink(Value);
}

TAdvWebPopBrowser::TAdvWebPopBrowser(QWidget* AOwner, const QString& url, bool ismodal, TWebPopConfig Config,
                                     IWebPopHost* Host)
    : QWidget(AOwner, Qt::Window | Qt::FramelessWindowHint), _url(url), _modal(ismodal), cfg_(std::move(Config)),
      host_(Host) {
  setObjectName(QStringLiteral("AdvWebPopBrowser"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(500, 300);
  if (host_) host_->SetAdvWebPopBrowserShowing(true);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  scGPPanel_WebBrowserContainer = new QWidget(this);
  scGPPanel_WebBrowserContainer->setObjectName(QStringLiteral("scGPPanel_WebBrowserContainer"));
  scGPPanel_WebBrowserContainer->setStyleSheet(QStringLiteral("background:white;"));
  new QVBoxLayout(scGPPanel_WebBrowserContainer);
  scGPPanel_WebBrowserContainer->layout()->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(scGPPanel_WebBrowserContainer);
  scGPCharGlyphButton_Close = new QToolButton(scGPPanel_WebBrowserContainer);
  scGPCharGlyphButton_Close->setObjectName(QStringLiteral("scGPCharGlyphButton_Close"));
  LF_SetToolTip(scGPCharGlyphButton_Close, QStringLiteral("Close"));
  scGPCharGlyphButton_Close->setText(QStringLiteral("\u2715"));
  scGPCharGlyphButton_Close->setFixedSize(37, 38);
  connect(scGPCharGlyphButton_Close, &QToolButton::clicked, this, &TAdvWebPopBrowser::scGPCharGlyphButton_CloseClick);
  if (parentWidget()) move(parentWidget()->window()->frameGeometry().center() - rect().center());

  ShowFormFallbackTimer.setSingleShot(true);
  ShowFormFallbackTimer.setInterval(cfg_.FallbackShowMs);
  connect(&ShowFormFallbackTimer, &QTimer::timeout, this, [this] {
    postShow();
    log(QStringLiteral("[TAdvWebPopBrowser.ShowFormFallbackTimerTimer] PostMessage "));
  });
  closeTimer_.setSingleShot(true);
  connect(&closeTimer_, &QTimer::timeout, this, [this] {
    if (!FIsClosing) scGPCharGlyphButton_CloseClick();
  });

  ComponentStartingUrlLoad();
  if (advwb) ShowFormFallbackTimer.start();
}

TAdvWebPopBrowser::~TAdvWebPopBrowser() = default;

bool TAdvWebPopBrowser::IsSameOrigin(const QUrl& Url, const QUrl& Origin) {
  const QLatin1String https("https");
  return Url.isValid() && Origin.isValid() && !Origin.host().isEmpty() &&
         Url.scheme().compare(https, Qt::CaseInsensitive) == 0 &&
         Origin.scheme().compare(https, Qt::CaseInsensitive) == 0 &&
         Url.host().compare(Origin.host(), Qt::CaseInsensitive) == 0 && Url.port(443) == Origin.port(443);
}

bool TAdvWebPopBrowser::IsAllowedNavigation(const QUrl& Url) const {
  if (Url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0)
    return Url.toString() == QLatin1String("about:blank");
  return IsSameOrigin(Url, cfg_.ContentOrigin);
}

void TAdvWebPopBrowser::ComponentStartingUrlLoad() {
  const QUrl first(_url);
  if (!IsAllowedNavigation(first)) {
    // The first address is held to the same rule as every later one.
    refused_.append(first);
    log(QStringLiteral("[TAdvWebPopBrowser.ComponentStartingUrlLoad] address refused, not https on the content server"),
        true);
    QTimer::singleShot(0, this, [this] { scGPCharGlyphButton_CloseClick(); });
    return;
  }
  const bool usable = cfg_.EngineUsable ? cfg_.EngineUsable() : WP_WebEngineUsable();
  if (!usable) {
    fallBackToDesktop(QStringLiteral("the web engine cannot run here"));
    return;
  }
  return UN_Attempt(
      [&] {
        advwb = new QWebEngineView(scGPPanel_WebBrowserContainer);
        advwb->setObjectName(QStringLiteral("TAdvWBMarketingMessage"));
        auto* page = new TPopPage(this, advwb);
        advwb->setPage(page);
        advwb->setContextMenuPolicy(Qt::NoContextMenu);
        page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        BrObj = new TMyBridgeObject(this);
        channel_ = new QWebChannel(this);
        channel_->registerObject(QStringLiteral("CorvaneBridge"), BrObj);
        page->setWebChannel(channel_);
        QWebEngineScript script;
        script.setName(QStringLiteral("CorvaneBridge"));
        script.setSourceCode(bridgeScript());
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page->scripts().insert(script);
        scGPPanel_WebBrowserContainer->layout()->addWidget(advwb);
        scGPCharGlyphButton_Close->raise();
        connect(page, &QWebEnginePage::loadFinished, this, &TAdvWebPopBrowser::AdvWebBrowserNavigateComplete);
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                  if (!formShown && status != QWebEnginePage::NormalTerminationStatus)
                    fallBackToDesktop(QStringLiteral("the page process ended"));
                });
        advwb->setUrl(first);
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TAdvWebPopBrowser.ComponentStartingUrlLoad] error ") + QString::fromUtf8(e.what()), true);
      });
}

void TAdvWebPopBrowser::fallBackToDesktop(const QString& why) {
  log(QStringLiteral("[TAdvWebPopBrowser.ComponentStartingUrlLoad] web popup not available (") + why +
          QStringLiteral("): the page opens in the desktop's browser"),
      true);
  const QUrl url(_url);
  if (cfg_.OpenInDesktop) cfg_.OpenInDesktop(url);
  else QDesktopServices::openUrl(url);
  QTimer::singleShot(0, this, [this] { scGPCharGlyphButton_CloseClick(); });
}

void TAdvWebPopBrowser::AdvWebBrowserNavigateComplete(bool ok) {
  if (!advwb) return;
  // Links show no status text and the page has no context menu.
  advwb->page()->runJavaScript(QStringLiteral(
      "document.querySelectorAll(\"a\").forEach(function(a) {  a.onmouseover = function(e) { window.status = \"\"; "
      "return true; };});"));
  advwb->page()->runJavaScript(
      QStringLiteral("document.addEventListener(\"contextmenu\", function (e){e.preventDefault();}, false);"));
  if (ok) {
    log(QStringLiteral("[TAdvWebPopBrowser.AdvWebBrowserDocumentReady] document ready "));
    ShowFormFallbackTimer.stop();
    postShow();
    log(QStringLiteral("[TAdvWebPopBrowser.AdvWebBrowserDocumentReady] PostMessage "));
  }
}

void TAdvWebPopBrowser::postShow() {
  ShowFormFallbackTimer.stop();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(QEvent::User + 100)));
}

bool TAdvWebPopBrowser::event(QEvent* e) {
  if (e->type() == QEvent::Type(QEvent::User + 100)) {
    if (!formShown && !FIsClosing) {
      formShown = true;
      ++showCount_;
      if (_modal) setWindowModality(Qt::ApplicationModal);
      show();
    }
    return true;
  }
  return QWidget::event(e);
}

void TAdvWebPopBrowser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!closeTimer_.isActive() && !FIsClosing) closeTimer_.start(cfg_.AutoCloseMs);
}

void TAdvWebPopBrowser::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 7.5, 7.5);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  scGPCharGlyphButton_Close->move(width() - scGPCharGlyphButton_Close->width(), 0);
}

void TAdvWebPopBrowser::scGPCharGlyphButton_CloseClick() {
  if (FIsClosing) return;
  FIsClosing = true;
  closeTimer_.stop();
  ShowFormFallbackTimer.stop();
  if (host_) {
    host_->SetAdvWebPopBrowserShowing(false);
    host_->CloseShadowForm();
  }
  formShown = false;
  close();
}

void TAdvWebPopBrowser::closeEvent(QCloseEvent* e) {
  if (!FIsClosing) {
    FIsClosing = true;
    closeTimer_.stop();
    if (host_) {
      host_->SetAdvWebPopBrowserShowing(false);
      host_->CloseShadowForm();
    }
  }
  emit closed();
  e->accept();
}

QUrl TAdvWebPopBrowser::LinkWithIdentity(const QString& Url, const QString& DeviceGuid, const QString& IdRemote) {
  QUrl url(Url);
  QUrlQuery q(url);
  q.addQueryItem(QStringLiteral("guid"), DeviceGuid);
  q.addQueryItem(QStringLiteral("id"), QString(IdRemote).remove(QLatin1Char(' ')));
  url.setQuery(q);
  return url;
}

QUrl TAdvWebPopBrowser::LinkToOpen(const QString& Url, const QUrl& ContentOrigin, const QString& DeviceGuid,
                                   const QString& IdRemote) {
  const QUrl url(Url);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QUrl();
  return IsSameOrigin(url, ContentOrigin) ? LinkWithIdentity(Url, DeviceGuid, IdRemote) : url;
}

bool TAdvWebPopBrowser::OpenLink(const QString& Url) {
  const QUrl url = LinkToOpen(Url, cfg_.ContentOrigin, cfg_.DeviceGuid, cfg_.IdRemote);
  if (url.isEmpty()) {
    log(QStringLiteral("[TMyBridgeObject.SetObjectMessage] link refused: only http and https open"), true);
    return false;
  }
  if (cfg_.OpenInDesktop) return cfg_.OpenInDesktop(url);
  return QDesktopServices::openUrl(url);
}
