#pragma once
// The printer part of the settings page: whether the virtual printer is installed on this
// computer, and the button that installs it.
//
// The virtual printer is a CUPS queue ("Custom_Remote_Printer", shown as "Custom Remote
// Printer") whose PDF backend writes every job into this machine's print spool folder, where
// the window picks it up. Installing writes the backend's settings for this machine
// ("cups-pdf-<name>.conf" in the CUPS configuration folder) and adds the queue with lpadmin,
// started with an argument list.

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

enum class TRemotePrinterState { NotInstalled, Installed, ShouldBeUpdated };

// The queue's state as the scheduler reports it: not installed when there is no queue of that
// name or no scheduler answers; installed when the queue writes through this machine's backend
// settings; to be updated when it writes elsewhere.
TRemotePrinterState RP_RemotePrinterState();
QString RP_RemotePrinterStateText(TRemotePrinterState State);

// The backend's settings name for this machine root, and the queue's device address.
QString RP_BackendName();
QString RP_RemotePrinterDeviceUri();

// Adds the virtual printer: the backend's settings in ConfigFolder (output into SpoolFolder,
// which is made), then the queue. False with Error when a step failed. It waits for lpadmin:
// never on the main thread (the panel runs the same steps without waiting).
bool RP_InstallRemotePrinter(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error);
// The first step alone: the backend's settings file.
bool RP_WriteBackendSettings(const QString& ConfigFolder, const QString& SpoolFolder, QString& Error);
// lpadmin's arguments that add the queue.
QStringList RP_LpadminArguments();

class TPrinterSettingsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TPrinterSettingsPanel(QWidget* Parent = nullptr);
  // Asks the scheduler again and shows the state (scGPCharGlyphButton_PrintersClick).
  void Refresh();
  TRemotePrinterState State() const { return state_; }
  QLabel* MessageLabel() const { return scGPLabel_MeesagePrinter; }
  QPushButton* InstallButton() const { return scGPButton_DownloadAndIstallPrinterSetup; }
  // "Install remote printer driver": the backend's settings, then lpadmin in the background;
  // the state is shown again when it has ended.
  void InstallClick();
  bool Installing() const { return installing_; }

 private:
  QLabel* scGPLabel_MeesagePrinter = nullptr;
  QPushButton* scGPButton_DownloadAndIstallPrinterSetup = nullptr;
  QLabel* installResult_ = nullptr;
  TRemotePrinterState state_ = TRemotePrinterState::NotInstalled;
  bool installing_ = false;
};
