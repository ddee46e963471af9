// Remote printing in the main window: the progress window of a document being sent, the
// choice of the controller that receives it, documents received from a host, the job monitor
// and the virtual printer's spool folder, and the printer part of the settings page.
//
// On this system the virtual printer is a CUPS queue whose PDF backend writes each job into
// the machine root's spool folder; the spool watcher hands every job on as the printer program
// would ("SPOOLERSTART", then "PRINT" with the path). Where no CUPS daemon runs, the spool
// folder alone takes jobs.

#include <QCoreApplication>
#include <QLayout>
#include <QStackedWidget>
#include <QThread>

#include "MainForm.h"
#include "PrintSpool.h"
#include "QXTCDesktopControl.h"
#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MainFormEngines.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_PrinterSettingsPanel.h"
#include "UN_RemotePrinting.h"
#include "UN_SiblingPrograms.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

void TPrimaryForm::BuildPrinterSettings() {
  printerSettings_ = new TPrinterSettingsPanel(Page_Opzioni_);
  if (auto* l = Page_Opzioni_->layout()) l->addWidget(printerSettings_);
}

void TPrimaryForm::SetPrintControllersSource(std::function<QList<TPrintController>()> Source) {
  std::lock_guard lock(printControllersMutex_);
  printControllersSource_ = std::move(Source);
}

QList<TPrintController> TPrimaryForm::PrintControllers() {
  std::function<QList<TPrintController>()> source;
  {
    std::lock_guard lock(printControllersMutex_);
    source = printControllersSource_;
  }
  if (source) return source();
  QList<TPrintController> list;
  const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
  if (!dc) return list;
  for (const auto& c : dc->GetControls().ToArray()) {
    if (!c) continue;
    const QString id = c->GetIdRemote();
    const auto peer = dc->GetPeer(id);
    list.append({id, peer && peer->GetShareFiles()});
  }
  return list;
}

void TPrimaryForm::CreateRemotePrinting() {
  TRemotePrintingLinks links;
  links.Controllers = [this] { return PrintControllers(); };
  links.LastActionController = [this] {
    const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
    return dc ? dc->IDControlLastAction() : QString();
  };
  links.Send = [this](const QString& control, const QString& path) {
    const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
    return dc && dc->SendFileToControlPrinter(control, path);
  };
  links.StartSending = [this] {
    if (engines_ && engines_->RTCDesktopControl) engines_->RTCDesktopControl->StartSendFileToControlPrinter();
  };
  links.StopSending = [this] {
    if (engines_ && engines_->RTCDesktopControl) engines_->RTCDesktopControl->StopSendFileToControlPrinter();
  };
  links.Stopped = [this] {
    return engines_ && engines_->RTCDesktopControl && engines_->RTCDesktopControl->SendFileControlPrinterStopped();
  };
  links.Warn = [this](const QString& title, const QString& text) {
    // The box is modal: it is opened from the event loop, never inside the caller's hand-over.
    QMetaObject::invokeMethod(this, [title, text] { MU_ShowWarning(title, text); }, Qt::QueuedConnection);
  };
  links.BringToFront = [this] { BringAppToFront(false); };
  links.ReceiveFolder = [] { return GV_TempWorkPath; };
  links.StartPreview = [](const TPreviewArguments& args) -> uint32_t {
    const QString tag = QStringLiteral("[RTCDesktopControlReciveFileToPrint]");
    const QString program = GF_SiblingProgramPath(TSibling::PrinterPreview, tag);
    if (program.isEmpty()) return 0;
    log(tag + QStringLiteral(" launch  ") + program + QLatin1Char(' ') + args.Text);
    TSiblingCommandLine line;
    line.Args = args.Args;
    line.Text = args.Text;
    return GF_StartSiblingProcess(tag, program, line, false);
  };
  remotePrinting_ = std::make_unique<TRemotePrinting>(std::move(links), this);

  // The session engine is made after this part: its events are bound once the start is over.
  QMetaObject::invokeMethod(
      this,
      [this] {
        const auto dc = engines_ ? engines_->RTCDesktopControl : nullptr;
        if (!dc) return;
        const QPointer<TPrimaryForm> self(this);
        dc->OnSendingfileToPrint.Set([self](const QString& id, const QString& idFile, TFileToPrintStatus status,
                                            int progress, int toSend, int sending) {
          if (self) self->RTCDesktopControlSendingfileToPrint(id, idFile, status, progress, toSend, sending);
        });
        dc->OnReceiveFileToPrint.Set([self](const QString& id, const QString& idFile, const QString& title,
                                            TFileToPrintStatus status, const QByteArray& data) {
          if (self) self->RTCDesktopControlReceiveFileToPrint(id, idFile, title, status, data);
        });
      },
      Qt::QueuedConnection);

  // The virtual printer's jobs, as its printer program would hand them over.
  const QPointer<TPrimaryForm> self(this);
  printSpool_ = std::make_unique<corvane::platform::PrintSpoolWatcher>(
      corvane::platform::printSpoolDir(), [self](const QString& path) {
        // Queued, never waited for: the close path joins this thread from the main thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, path] {
              if (self && self->remotePrinting_) self->remotePrinting_->PrintJob(path);
            },
            Qt::QueuedConnection);
      });
  if (!printSpool_->start()) log(QStringLiteral("[TPrimaryForm.FormCreate] print spool folder not usable"), true);

  if (GV_IsElevatedAsSystem.load()) CreatePrinterMonitor();
}

void TPrimaryForm::StopRemotePrinting() {
  if (printSpool_) printSpool_->stop();
  if (_PrinterMonitor) _PrinterMonitor->Deactivate();
}

void TPrimaryForm::CreatePrinterMonitor() {
  try {
    const QPointer<TPrimaryForm> self(this);
    _PrinterMonitor = std::make_unique<TPBPrintersMonitor>([self](const TPBJobInformation& job) {
      if (self) self->JobPrinterNotification(job);
    });
    _PrinterMonitor->Activate();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.CreatePrinterMonitor] EX ") + QString::fromUtf8(e.what()), true);
    _PrinterMonitor.reset();
  }
}

void TPrimaryForm::JobPrinterNotification(const TPBJobInformation& Job) {
  if (!RP_IsRemotePrinterName(Job.FPrinterName)) return;
  const QString id = QString::number(Job.FJobID);
  if (Job.FStatus == TPBJobStatus::jsNew) {
    log(QStringLiteral("[JobPrinterNotification] jsNew: ") + id);
    // Queued: the monitor's thread is joined from the main thread when the window closes. With
    // no receiver the spool folder's job tells the user.
    OnMain(
        [this] {
          if (remotePrinting_ && !remotePrinting_->Receiver().isEmpty()) remotePrinting_->ShowWindow(1, 0, 0, 0);
        },
        false);
  } else if (Job.FStatus == TPBJobStatus::jsCompleted) {
    log(QStringLiteral("[JobPrinterNotification] jsCompleted: ") + id);
  }
}

void TPrimaryForm::ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                                           int32_t TotalFileToSend) {
  if (!onMainThread()) {
    OnMain(
        [this, MessageType, Perc, SendingFileN, TotalFileToSend] {
          log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] Synchronize "));
          ShowRemotePrinterWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
        },
        true);
    return;
  }
  if (remotePrinting_) remotePrinting_->ShowWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
}

void TPrimaryForm::CloseRemotePrinterWindow() {
  OnMain(
      [this] {
        if (remotePrinting_) remotePrinting_->CloseWindow();
      },
      true);
}

void TPrimaryForm::SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) {
  if (op == QLatin1String("OPSHOW"))
    ShowRemotePrinterWindow(0, 0, 0, 0);
  else if (op == QLatin1String("OPSHOWP"))
    ShowRemotePrinterWindow(1, Progress, Sending, ToSend);
  else if (op == QLatin1String("OPCLOSE"))
    CloseRemotePrinterWindow();
}

void TPrimaryForm::SendFileToControlPrinter(const QString& nf) {
  if (remotePrinting_) remotePrinting_->SendFile(nf);
}

void TPrimaryForm::StopRemotePrinter() {
  if (remotePrinting_) remotePrinting_->Stop();
}

bool TPrimaryForm::IsSendFileControlPrinterStopped() { return remotePrinting_ && remotePrinting_->Stopped(); }

void TPrimaryForm::RTCDesktopControlSendingfileToPrint(const QString&, const QString&, TFileToPrintStatus Status,
                                                       int Progress, int ToSend, int Sending) {
  OnMain(
      [this, Status, Progress, ToSend, Sending] {
        if (remotePrinting_) remotePrinting_->SendingProgress(Status, Progress, ToSend, Sending);
      },
      false);
}

void TPrimaryForm::RTCDesktopControlReceiveFileToPrint(const QString&, const QString& idFile, const QString& TitleDoc,
                                                       TFileToPrintStatus Status, const QByteArray& fileToPrint) {
  if (remotePrinting_) remotePrinting_->ReceiveFile(idFile, TitleDoc, Status, fileToPrint);
}

void TPrimaryForm::PrintRecivedFile(const QString&, const QString& FileName) {
  log(QStringLiteral("[TPrimaryForm.PrintRecivedFile] GF_StartQXPrinterPreview"));
  GF_StartQXPrinterPreview(FileName, GV_bIsSystemUser.load());
}

void TPrimaryForm::scGPCharGlyphButton_PrintersClick() {
  if (!printerSettings_) return;
  printerSettings_->Refresh();
  PGV_Main_->setCurrentWidget(Page_Opzioni_);
}
