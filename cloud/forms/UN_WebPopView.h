#pragma once
// The part of the web popup that runs Qt WebEngine: the page view with its navigation rule, the
// channel that publishes the host object "CorvaneBridge" and the script that gives it to the
// page. It is a module of its own ("libcorvane_webview.so", in the program's folder) that the
// popup loads on its first opening, so the program neither loads the web engine nor makes the
// GL context the engine shares (and with it the GL driver and its threads) until a popup is
// actually shown. The module links Qt only; the program hands it its work through the hooks.

#include <QString>
#include <QUrl>

#include <functional>

class QObject;
class QWidget;
class QWebEngineView;

struct TWebPopViewHooks {
  // Whether a navigation goes ahead (the popup records the ones it refuses).
  std::function<bool(const QUrl&)> AcceptNavigation;
  std::function<void(bool)> LoadFinished;
  // The page's process ended other than normally.
  std::function<void()> PageProcessFailed;
};

struct TWebPopViewApi {
  int Version;
  // A view made in Container (added to its layout) whose page publishes Bridge to the page as
  // window.CorvaneBridge, opens no new windows, has no context menu and loads Url. Throws
  // when the engine cannot make it.
  QWebEngineView* (*Create)(QWidget* Container, QObject* Bridge, const QUrl& Url, TWebPopViewHooks Hooks);
  // The view as a widget (the program does not know QWebEngineView's class).
  QWidget* (*Widget)(QWebEngineView* View);
  void (*RunJavaScript)(QWebEngineView* View, const QString& Script);
};

inline constexpr int kWebPopViewApiVersion = 1;
// The module's file name and its one export, returning its TWebPopViewApi.
inline constexpr const char* kWebPopViewModuleName = "libcorvane_webview.so";
inline constexpr const char* kWebPopViewEntry = "corvane_webview_api";
using TWebPopViewEntry = const TWebPopViewApi* (*)();
