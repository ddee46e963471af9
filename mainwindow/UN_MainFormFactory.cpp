/*
 * Builds the signalling service and the main window with the program's own settings, and routes a
 * restart through the window. The service comes first, because the window's services are built
 * around it.
 */
#include "UN_MainFormFactory.h"

#include <cstdlib>

#include "MainForm.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_RestSettings.h"
#include "UN_SettingsPage.h"
#include "UN_SignallingService.h"

namespace {

// Handed to the service as a function, so the settings are read when the service asks for the
// endpoint and not when it is created.
TSignalEndpoint ProgramEndpoint() {
  TSignalEndpoint e;
  e.Host = GV_WEBSocketHost.get();
  e.Port = GV_WEBSocketPort.load();
  e.Path = GV_WEBSocketPath.get();
  e.CaFile = RS_Current()->CaFile;
  // The proxy of the settings.
  const TWebSocketProxy proxy = SE_WebSocketProxy();
  // A proxy that is switched on but has no host counts as off. A port of 0 or less keeps the
  // endpoint's default port.
  e.ProxyEnabled = proxy.Enabled && !proxy.Host.isEmpty();
  if (e.ProxyEnabled) {
    e.ProxyHost = proxy.Host;
    if (proxy.Port > 0) e.ProxyPort = proxy.Port;
    e.ProxyUser = proxy.User;
    e.ProxyPassword = proxy.Password;
  }
  return e;
}

}  // namespace

std::shared_ptr<TSignallingService> SignallingServiceForProgram() {
  return std::make_shared<TSignallingService>(nullptr, SG_ProgramHooks(), SG_OutgoingProgramHooks(),
                                             [] { return ProgramEndpoint(); });
}

TMainFormHandle CreatePrimaryFormForProgram(std::shared_ptr<TSignallingService> Signalling) {
  // A restart ends this process through the window, on the main thread.
  GF_RestartHooks().Exit = [](int code) {
    if (auto form = PrimaryForm().lock())
      form->ExitFromAnyThread(code);
    else
      std::exit(code);
  };
  auto form = TPrimaryForm::Create(TMainFormServices::Program(std::move(Signalling)));
  TMainFormHandle h;
  h.Form = form;
  h.Widget = form.get();
  h.Shown = [](QWidget* w) {
    if (auto* f = qobject_cast<TPrimaryForm*>(w)) f->FormShow();
  };
  return h;
}
