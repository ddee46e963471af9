#pragma once
// The window's remote-printing part: the progress window of a document being sent, the choice
// of the controller that receives it, documents received from a host, the job monitor and the
// virtual printer's spool folder, and the printer part of the settings page. What it needs of
// the window comes through IPrintingPartHost.
//
// On this system the virtual printer is a CUPS queue whose PDF backend writes each job into
// the job folder of the user who printed it (RP_OwnJobFolder); the spool watchers hand every
// job of this user's folder and of the machine root's spool folder on as the printer program
// would ("SPOOLERSTART", then "PRINT" with the path). Where no CUPS daemon runs, the spool
// folder alone takes jobs.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QStackedWidget;
class QWidget;
class TPBPrintersMonitor;
class TPrinterSettingsPanel;
class TRemotePrinting;
struct TMainFormEngines;
struct TPBJobInformation;
struct TPrintController;
enum class TFileToPrintStatus : std::uint8_t;
namespace corvane::platform {
class PrintSpoolWatcher;
}

// The window as the printing part sees it.
class IPrintingPartHost {
 public:
  virtual ~IPrintingPartHost() = default;
  // The window (owner of the progress window, receiver of the queued steps), the options page
  // and the page stack.
  virtual QWidget* Window() = 0;
  virtual QWidget* OptionsPage() = 0;
  virtual QStackedWidget* Pages() = 0;
  // The session engines (none before they are made).
  virtual TMainFormEngines* Engines() = 0;
  virtual void BringAppToFront(bool FirstExecution) = 0;
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  virtual void RunOnMain(std::function<void()> Fn, bool Blocking) = 0;
};

class TPrintingPart {
 public:
  explicit TPrintingPart(std::unique_ptr<IPrintingPartHost> Host);
  ~TPrintingPart();

  // The printer part of the settings page (built with the widgets).
  void BuildSettings();
  // The progress window's owner, the spool folder, the job monitor when elevated, the session
  // engine's events (created with the window).
  void Create();
  // Stops the spool watcher and the job monitor (close path).
  void Stop();
  void CreatePrinterMonitor();
  void JobPrinterNotification(const TPBJobInformation& Job);
  void ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN, int32_t TotalFileToSend);
  void CloseRemotePrinterWindow();
  void SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend);
  void SendFileToControlPrinter(const QString& nf);
  void StopRemotePrinter();
  bool IsSendFileControlPrinterStopped();
  void RTCDesktopControlSendingfileToPrint(TFileToPrintStatus Status, int Progress, int ToSend, int Sending);
  void RTCDesktopControlReceiveFileToPrint(const QString& idFile, const QString& TitleDoc, TFileToPrintStatus Status,
                                           const QByteArray& fileToPrint);
  void PrintRecivedFile(const QString& FileName);
  void scGPCharGlyphButton_PrintersClick();
  // Where the connected controllers come from (default: the session engine's registry).
  void SetPrintControllersSource(std::function<QList<TPrintController>()> Source);

  TRemotePrinting* RemotePrinting() const { return remotePrinting_.get(); }
  TPrinterSettingsPanel* PrinterSettings() const { return printerSettings_; }

 private:
  QList<TPrintController> PrintControllers();
  void BindEngineEvents();

  const std::unique_ptr<IPrintingPartHost> ownHost_;
  IPrintingPartHost& host_;
  std::unique_ptr<TRemotePrinting> remotePrinting_;
  std::unique_ptr<TPBPrintersMonitor> monitor_;
  std::unique_ptr<corvane::platform::PrintSpoolWatcher> spool_;
  std::unique_ptr<corvane::platform::PrintSpoolWatcher> jobFolder_;
  TPrinterSettingsPanel* printerSettings_ = nullptr;
  std::mutex controllersMutex_;
  std::function<QList<TPrintController>()> controllersSource_;
};
