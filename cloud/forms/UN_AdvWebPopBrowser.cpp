/*
 * Shows a page of the content server in a frameless popup, using a web view module that is loaded
 * at run time. The constructor checks the address, the engine and the module in that order and
 * then creates the view, while the window stays hidden. A finished load or the fallback timer
 * posts a private event, and event() shows the window once. If the engine or module cannot be
 * used, or the page process ends before the popup is up, the desktop's browser gets the page and
 * the popup closes. Messages from the page arrive through TMyBridgeObject and either close the
 * popup or open a link. FIsClosing is shared by all ways of closing, so the host is told once.
 */
#include "UN_AdvWebPopBrowser.h"

#include <unistd.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPainterPath>
#include <QRegion>
#include <QToolButton>
#include <QUrlQuery>

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_WebPopView.h"

// Declared here by hand, with Qt's own namespace macros so that the names match the library's
// symbols.
QT_BEGIN_NAMESPACE
// Qt's own GL share context, which the web engine takes for its views.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Set only when makeShareContext() had to make a context itself; deleteShareContext() then owns
// its removal.
QOpenGLContext* g_shareContext = nullptr;

// Runs as the application object is destroyed. Qt's global pointer is cleared before the delete,
// so it does not dangle, but only if it still points to this context.
void deleteShareContext() {
  if (qt_gl_global_share_context() == g_shareContext) qt_gl_set_global_share_context(nullptr);
  delete g_shareContext;
  g_shareContext = nullptr;
}

// The web engine's views share one GL context with the application. Loaded before the
// application exists, the engine makes it as the application starts; loaded later (here, on
// the first popup), it is made now, before the engine's library loads; without it the engine
// warns as it loads and crashes on its first view.
void makeShareContext() {
  // Does nothing if a shared context already exists, if one was made here before, or if there is
  // no GUI application to make one for.
  if (qt_gl_global_share_context() || g_shareContext || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return;
  g_shareContext = new QOpenGLContext;
  // The format has to be set before create(), which reads it.
  g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
  g_shareContext->create();
  qAddPostRoutine(deleteShareContext);
  qt_gl_set_global_share_context(g_shareContext);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
}  // namespace

// Returns the module's function table, or null with the reason in Why if the caller passed one.
// Only successes are cached, so a path that failed is tried again on the next call.
const TWebPopViewApi* WP_LoadWebView(const QString& Path, QString* Why) {
  // Loaded modules stay loaded (the engine keeps its own threads and state to the end).
  static QHash<QString, const TWebPopViewApi*> loaded;
  if (const TWebPopViewApi* api = loaded.value(Path)) return api;
  if (!QFileInfo::exists(Path)) {
    if (Why) *Why = Path + QStringLiteral(": no such file");
    return nullptr;
  }
  makeShareContext();
  // The QLibrary object going out of scope does not unload the module; that takes an explicit
  // unload().
  QLibrary lib(Path);
  if (!lib.load()) {
    if (Why) *Why = lib.errorString();
    return nullptr;
  }
  const auto entry = reinterpret_cast<TWebPopViewEntry>(lib.resolve(kWebPopViewEntry));
  const TWebPopViewApi* api = entry ? entry() : nullptr;
  // The version is compared before the function pointers are read, because a table of another
  // version may be laid out differently.
  if (!api || api->Version != kWebPopViewApiVersion || !api->Create || !api->Widget || !api->RunJavaScript) {
    if (Why) *Why = Path + QStringLiteral(": not the web view module of this program");
    lib.unload();
    return nullptr;
  }
  loaded.insert(Path, api);
  return api;
}

// For a root process with neither the flag nor the variable set the answer is false; with
// "--no-sandbox" among the flags it is true. Other users are only subject to the platform test.
bool WP_WebEngineUsable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("minimal")) return false;
  // Chromium refuses to start its sandbox for root; without its flag the engine cannot run.
  if (geteuid() == 0 && !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")) &&
      !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    return false;
  return true;
}

// Being a child of the popup, the bridge is deleted after the popup's destructor body has removed
// the view that uses it.
TMyBridgeObject::TMyBridgeObject(TAdvWebPopBrowser* Form) : QObject(Form), FForm(Form) {}

// Exactly "close" closes the popup; any other text is taken as a link. "Close" with a capital
// would thus go to OpenLink(), which refuses it because it has no host.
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
  // The popup deletes itself when closed, so it must be created with new and not be used after
  // closed().
  setAttribute(Qt::WA_DeleteOnClose);
  resize(500, 300);
  // Reported at creation, before anything is visible; closing takes it back.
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
  // Needs the size set above. With the owner's centre at (800, 500) and a popup of 500x300, whose
  // own centre is (249, 149), the corner goes to (551, 351).
  if (parentWidget()) move(parentWidget()->window()->frameGeometry().center() - rect().center());

  // Shows the popup even if the page has not reported a successful load within FallbackShowMs.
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

  // Comes last because it uses the container and the close button made above.
  ComponentStartingUrlLoad();
  // Without a view there is nothing to show, so the timer is not started.
  if (advwb) ShowFormFallbackTimer.start();
}

// The base class deletes child widgets only after this class's members are gone, so the view
// cannot be left to it. Whenever advwb is set, view_ is set too.
TAdvWebPopBrowser::~TAdvWebPopBrowser() {
  // The view's hooks reach this popup's members: the view goes first.
  if (advwb) delete view_->Widget(advwb);
}

// Both addresses must be https with equal host and port. A missing port counts as 443, so an
// explicit 443 matches none given, while 8443 does not. An empty origin matches nothing.
bool TAdvWebPopBrowser::IsSameOrigin(const QUrl& Url, const QUrl& Origin) {
  const QLatin1String https("https");
  return Url.isValid() && Origin.isValid() && !Origin.host().isEmpty() &&
         Url.scheme().compare(https, Qt::CaseInsensitive) == 0 &&
         Origin.scheme().compare(https, Qt::CaseInsensitive) == 0 &&
         Url.host().compare(Origin.host(), Qt::CaseInsensitive) == 0 && Url.port(443) == Origin.port(443);
}

// Of the "about" addresses only about:blank passes; everything else must be on the content server.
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
    // This may run inside the constructor. Closing from the event loop lets the creator finish and
    // connect to closed() first.
    QTimer::singleShot(0, this, [this] { scGPCharGlyphButton_CloseClick(); });
    return;
  }
  // A function in the configuration replaces the built-in engine test.
  const bool usable = cfg_.EngineUsable ? cfg_.EngineUsable() : WP_WebEngineUsable();
  if (!usable) {
    fallBackToDesktop(QStringLiteral("the web engine cannot run here"));
    return;
  }
  // Without a configured path the module is expected next to the program's executable.
  const QString module = cfg_.WebViewModule.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   QLatin1String(kWebPopViewModuleName)
                             : cfg_.WebViewModule;
  QString why;
  view_ = WP_LoadWebView(module, &why);
  if (!view_) {
    fallBackToDesktop(QStringLiteral("the web view module cannot be loaded: ") + why);
    return;
  }
  return UN_Attempt(
      [&] {
        BrObj = new TMyBridgeObject(this);
        TWebPopViewHooks hooks;
        // Asked for the page's navigations; refused addresses are kept in refused_.
        hooks.AcceptNavigation = [this](const QUrl& url) {
          if (IsAllowedNavigation(url)) return true;
          refused_.append(url);
          return false;
        };
        hooks.LoadFinished = [this](bool ok) { AdvWebBrowserNavigateComplete(ok); };
        // While the popup is on screen, formShown keeps an ended page process from also opening
        // the desktop's browser.
        hooks.PageProcessFailed = [this] {
          if (!formShown) fallBackToDesktop(QStringLiteral("the page process ended"));
        };
        advwb = view_->Create(scGPPanel_WebBrowserContainer, BrObj, first, std::move(hooks));
        // Widgets created later lie on top of earlier siblings, so the view would cover the close
        // button.
        scGPCharGlyphButton_Close->raise();
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TAdvWebPopBrowser.ComponentStartingUrlLoad] error ") + QString::fromUtf8(e.what()), true);
      });
}

// All callers come after the address check, so _url is on the content server or about:blank. It is
// opened as it stands, without the guid and id that LinkWithIdentity() adds.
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
  // advwb is set only once Create has returned, so a report made during creation is ignored.
  if (!advwb) return;
  // Links show no status text and the page has no context menu.
  view_->RunJavaScript(advwb, QStringLiteral(
      "document.querySelectorAll(\"a\").forEach(function(a) {  a.onmouseover = function(e) { window.status = \"\"; "
      "return true; };});"));
  view_->RunJavaScript(advwb,
      QStringLiteral("document.addEventListener(\"contextmenu\", function (e){e.preventDefault();}, false);"));
  // After a failed load the timer keeps running and shows the popup later.
  if (ok) {
    log(QStringLiteral("[TAdvWebPopBrowser.AdvWebBrowserDocumentReady] document ready "));
    ShowFormFallbackTimer.stop();
    postShow();
    log(QStringLiteral("[TAdvWebPopBrowser.AdvWebBrowserDocumentReady] PostMessage "));
  }
}

// Posting lets the window be shown from the event loop instead of from inside the view's hook. Qt
// takes ownership of the event. A second post does no harm, as event() checks formShown.
void TAdvWebPopBrowser::postShow() {
  ShowFormFallbackTimer.stop();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(QEvent::User + 100)));
}

bool TAdvWebPopBrowser::event(QEvent* e) {
  // User is 1000, so this is type 1100; it must match the number in postShow().
  if (e->type() == QEvent::Type(QEvent::User + 100)) {
    // A show request still queued when closing begins is swallowed here.
    if (!formShown && !FIsClosing) {
      formShown = true;
      ++showCount_;
      // Modality must be set before show(), as a change on a visible window does not take effect.
      if (_modal) setWindowModality(Qt::ApplicationModal);
      show();
    }
    return true;
  }
  return QWidget::event(e);
}

void TAdvWebPopBrowser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A repeated show does not restart a countdown that is already running.
  if (!closeTimer_.isActive() && !FIsClosing) closeTimer_.start(cfg_.AutoCloseMs);
}

// The mask is a fixed shape and has to be rebuilt for each size. At 500 wide the 37 pixel button
// moves to x = 463. Qt holds back the resize event of a hidden widget until it is shown, so the
// constructor's resize() does not get here before the button exists.
void TAdvWebPopBrowser::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 7.5, 7.5);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  scGPCharGlyphButton_Close->move(width() - scGPCharGlyphButton_Close->width(), 0);
}

void TAdvWebPopBrowser::scGPCharGlyphButton_CloseClick() {
  if (FIsClosing) return;
  // Set before the host is called and before close(), so a nested call returns at once and
  // closeEvent() does not tell the host again.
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
  // Covers a close that did not come through the button's handler, such as one from the window
  // system; the host gets the same two calls.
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

// Keeps the link's own query and appends to it: "a=1" with guid G and id "123 456" becomes
// "a=1&guid=G&id=123456". The id is copied first because remove() changes its string in place.
QUrl TAdvWebPopBrowser::LinkWithIdentity(const QString& Url, const QString& DeviceGuid, const QString& IdRemote) {
  QUrl url(Url);
  QUrlQuery q(url);
  q.addQueryItem(QStringLiteral("guid"), DeviceGuid);
  q.addQueryItem(QStringLiteral("id"), QString(IdRemote).remove(QLatin1Char(' ')));
  url.setQuery(q);
  return url;
}

// An empty result means refusal. The guid and id go only to the content server over https; a plain
// http link to the same host, like a link to any other host, opens unchanged.
QUrl TAdvWebPopBrowser::LinkToOpen(const QString& Url, const QUrl& ContentOrigin, const QString& DeviceGuid,
                                   const QString& IdRemote) {
  const QUrl url(Url);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QUrl();
  return IsSameOrigin(url, ContentOrigin) ? LinkWithIdentity(Url, DeviceGuid, IdRemote) : url;
}

// Returns false for a refused link, otherwise what the opener reports. Unlike navigation inside
// the popup, links may lead to other hosts, since they open outside it.
bool TAdvWebPopBrowser::OpenLink(const QString& Url) {
  const QUrl url = LinkToOpen(Url, cfg_.ContentOrigin, cfg_.DeviceGuid, cfg_.IdRemote);
  if (url.isEmpty()) {
    log(QStringLiteral("[TMyBridgeObject.SetObjectMessage] link refused: only http and https open"), true);
    return false;
  }
  if (cfg_.OpenInDesktop) return cfg_.OpenInDesktop(url);
  return QDesktopServices::openUrl(url);
}
