#pragma once
// Two small workers of the main window: the one-shot writer of the program's registry key
// and of the "corvaneremote:" link scheme, and the one call to the local management service.
//
// The link scheme is registered twice: in the registry's classes (administrators only) and,
// for the desktop, as an x-scheme-handler entry in the user's data folder
// ("applications/corvaneremote-handler.desktop" and the default in "mimeapps.list" of the
// user's config folder). Nothing is written outside the user's folders.

#include <QString>

#include <atomic>

#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"

// Writes the machine key "SOFTWARE\Corvane Remote" and the link scheme.
void SetRegistryKeyForHookExecution();
// The desktop entry's text for the program path.
QString GF_SchemeDesktopEntry(const QString& ProgramPath);

class TTHSetRegistryKeyForHookExecution {
 public:
  // Starts at once; the work runs 50 ms later. The destructor joins.
  TTHSetRegistryKeyForHookExecution();
  ~TTHSetRegistryKeyForHookExecution();
  bool Finished() const { return _done.load(); }

 private:
  std::atomic<bool> _done{false};
  TOwnedThread _thread;
};

// The local management service's endpoint: the system setting "ManagementServiceURL"
// (empty by default: no call is made).
QString GF_ManagementServiceURL();

class TWEB_CONSOLE_HTTP_THREAD {
 public:
  // Started at once unless CreateSuspend; the destructor joins.
  explicit TWEB_CONSOLE_HTTP_THREAD(bool CreateSuspend, const QString& Url = GF_ManagementServiceURL());
  ~TWEB_CONSOLE_HTTP_THREAD();
  void Start();
  // The SOAP call PostRemote; true when it was answered.
  bool QueryConsoleAgent();

  TGuarded<QString> _ResultTXT;
  std::atomic<bool> _Terminated{false};
  TGuarded<QString> _sResultMessage;

 private:
  QString _url;
  TOwnedThread _thread;
};
