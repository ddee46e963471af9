#pragma once
// The program's wiring for the process host: its signalling service, and its main window with
// the program's own services around that service, its restart routed through the window's
// exit, and the widget the host shows.

#include <memory>

class QWidget;
class IRemoteMainForm;
class TSignallingService;

struct TMainFormHandle {
  std::shared_ptr<IRemoteMainForm> Form;
  QWidget* Widget = nullptr;  // owned by Form
  // Runs the first show of the window (after the host has shown it).
  void (*Shown)(QWidget* Widget) = nullptr;
};

// The signalling service on the program's endpoint (the program-wide server, the CA file and
// the proxy of the settings) with the program's hooks (main thread).
std::shared_ptr<TSignallingService> SignallingServiceForProgram();
TMainFormHandle CreatePrimaryFormForProgram(std::shared_ptr<TSignallingService> Signalling);
