#pragma once
// The printer part of the settings page: whether the virtual printer is installed on this
// computer, and the button that installs it.
//
// The virtual printer is the CUPS queue of UN_RemotePrinterQueue.h. A program that runs as root
// adds it itself; any other asks for an administrator's name and password, as "Run as an
// administrator" does, and has a copy of itself run as root add it.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include "UN_RemotePrinterQueue.h"

class QLabel;
class QPushButton;

enum class TRemotePrinterState { NotInstalled, Installed, ShouldBeUpdated };

// The queue's state as the scheduler reports it: not installed when there is no queue of that
// name or no scheduler answers; installed when the queue writes through the backend settings of
// the job folders it is for (RP_QueueJobsFolder) under the operation policy it is added with
// (RP_RemotePrinterOpPolicy); to be updated when it writes elsewhere or has another policy.
TRemotePrinterState RP_RemotePrinterState();
QString RP_RemotePrinterStateText(TRemotePrinterState State);

class TPrinterSettingsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TPrinterSettingsPanel(QWidget* Parent = nullptr);
  // Asks the scheduler again and shows the state (scGPCharGlyphButton_PrintersClick).
  void Refresh();
  TRemotePrinterState State() const { return state_; }
  QLabel* MessageLabel() const { return scGPLabel_MeesagePrinter; }
  QPushButton* InstallButton() const { return scGPButton_DownloadAndIstallPrinterSetup; }
  // "Install remote printer driver": as root the backend's settings, then lpadmin in the
  // background; otherwise the administrator's credentials and a copy run as root. The state is
  // shown again when it has ended.
  void InstallClick();
  bool Installing() const { return installing_; }

 private:
  void SetInstalling(bool On);
  void InstallAsAdministrator();
  void AdministratorInstallEnded(TPrinterInstallAsAdmin Result, uint32_t Error);

  QLabel* scGPLabel_MeesagePrinter = nullptr;
  QPushButton* scGPButton_DownloadAndIstallPrinterSetup = nullptr;
  QLabel* installResult_ = nullptr;
  TRemotePrinterState state_ = TRemotePrinterState::NotInstalled;
  bool installing_ = false;
};
