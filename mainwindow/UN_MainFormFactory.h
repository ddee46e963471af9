#pragma once
// Creates the program's main window for the process host: the window with the program's own
// services, its restart routed through the window's exit, and the widget the host shows.

#include <memory>

class QWidget;
class IRemoteMainForm;

struct TMainFormHandle {
  std::shared_ptr<IRemoteMainForm> Form;
  QWidget* Widget = nullptr;  // owned by Form
  // Runs the first show of the window (after the host has shown it).
  void (*Shown)(QWidget* Widget) = nullptr;
};

TMainFormHandle CreatePrimaryFormForProgram();
