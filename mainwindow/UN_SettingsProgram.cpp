// What the settings area uses of the program: its service, the pipe bridge, the siblings.

#include "UN_ControlTypeSession.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageMenu.h"
#include "UN_NetFunctions.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_ServiceControl.h"
#include "UN_SettingsPage.h"
#include "UserActivity.h"

// The lambdas capture nothing and ask the program at each call, so the page sees the current
// state. Callbacks that are not set here stay empty until someone fills them; the save code tests
// a callback before calling it.
TSettingsEnv TSettingsEnv::Program() {
  TSettingsEnv e;
  e.ServiceInstalled = [] { return ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")); };
  e.ServiceRunning = [] { return ServiceIsRunning(QString(), QStringLiteral("CorvaneService")); };
  // A remote session is one that logind marks as remote.
  e.RemoteSession = [] { return GF_OwnSessionIsRemote(); };
  e.ClosePipe = [] { GF_ClosePipeApp(); };
  // False leaves port as it was. True can still come with port 0, when there is a proxy but no
  // pipe server object.
  e.BridgeProxy = [](QString& host, int& port) {
    if (!GF_GetProxyInfo(host)) return false;
    auto server = PipeServer.get();
    port = server ? server->_ProxyPort.load() : 0;
    return true;
  };
  e.SystemProxy = [](QString& host, int& port) { return NF_GetSystemProxy(host, port); };
  e.DebugToSiblings = [](bool on) {
    GF_PipeDebugMODE(on);
    GF_SendDebugModeToFileViewer(on);
  };
  e.ShareClipboardToFileViewer = [](bool share) { GF_SendShareClipboardToFileViewer(share); };
  e.LanguageToSiblings = [](const QString& name) { LM_SendLanguageToSiblings(name); };
  return e;
}

void SimulateUserActivity() { corvane::platform::simulateUserActivity(); }

