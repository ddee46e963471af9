// The web popup's page view (see UN_WebPopView.h).

#include <QFile>
#include <QLayout>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "UN_WebPopView.h"

namespace {

// The script that gives the page its host object: QWebChannel's client, then the channel's
// "CorvaneBridge" published as window.CorvaneBridge.
QString bridgeScript() {
  // If the client script cannot be read, js stays empty and the code added below returns at its
  // first check, so the page still loads but without the host object.
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString js = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  js += QStringLiteral(
      "\n;(function(){ if (typeof QWebChannel === 'undefined' || !window.qt) return;"
      " new QWebChannel(qt.webChannelTransport, function(ch) {"
      "  window.CorvaneBridge = ch.objects.CorvaneBridge;"
      "  document.dispatchEvent(new Event('CorvaneBridgeReady')); }); })();");
  return js;
}

// Asks the popup about every navigation; opens no new windows.
class TPopPage : public QWebEnginePage {
 public:
  TPopPage(TWebPopViewHooks hooks, QObject* parent) : QWebEnginePage(parent), hooks_(std::move(hooks)) {}
  const TWebPopViewHooks& Hooks() const { return hooks_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    // A missing hook refuses the navigation; calling an empty std::function would throw.
    return hooks_.AcceptNavigation && hooks_.AcceptNavigation(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  TWebPopViewHooks hooks_;
};

// Ownership runs down from the container: it owns the view, the view the page, and the page the
// channel, so deleting the container ends them all. The bridge is only registered, not owned.
QWebEngineView* create(QWidget* container, QObject* bridge, const QUrl& url, TWebPopViewHooks hooks) {
  // The engine's widgets draw through Qt Quick on OpenGL (what the engine itself chooses when it
  // is loaded before the application starts).
  const auto api = QQuickWindow::graphicsApi();
  // Must come before the view is made, since the graphics API cannot change once a Quick window
  // exists. Vulkan is left as it is.
  if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan)
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  auto* view = new QWebEngineView(container);
  view->setObjectName(QStringLiteral("TAdvWBMarketingMessage"));
  auto* page = new TPopPage(std::move(hooks), view);
  view->setPage(page);
  view->setContextMenuPolicy(Qt::NoContextMenu);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  auto* channel = new QWebChannel(page);
  // This name is the key the injected script reads from ch.objects, so both must change together.
  channel->registerObject(QStringLiteral("CorvaneBridge"), bridge);
  page->setWebChannel(channel);
  QWebEngineScript script;
  script.setName(QStringLiteral("CorvaneBridge"));
  script.setSourceCode(bridgeScript());
  // Runs before the page's own scripts, yet the object arrives only after the channel's handshake;
  // a page has to wait for CorvaneBridgeReady.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // The main world is the one the page's scripts run in; from an isolated world they would not see
  // window.CorvaneBridge.
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
  if (container->layout()) container->layout()->addWidget(view);
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
    if (page->Hooks().LoadFinished) page->Hooks().LoadFinished(ok);
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [page](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     if (status != QWebEnginePage::NormalTerminationStatus && page->Hooks().PageProcessFailed)
                       page->Hooks().PageProcessFailed();
                   });
  // Loading comes last, so the script, the channel and both connections are in place for the first
  // document.
  view->setUrl(url);
  return view;
}

QWidget* widget(QWebEngineView* view) { return view; }

void runJavaScript(QWebEngineView* view, const QString& script) {
  if (view) view->page()->runJavaScript(script);
}

// The initialisers are positional and must follow the field order of TWebPopViewApi.
const TWebPopViewApi kApi{kWebPopViewApiVersion, &create, &widget, &runJavaScript};

}  // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by the text of kWebPopViewEntry,
// and default visibility exports it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const TWebPopViewApi* corvane_webview_api() { return &kApi; }
