/*
 * Routes remote printing between the session engine, the print-job watchers and the progress
 * window. A job found by either folder watcher is queued to the main thread and handed to
 * TRemotePrinting, which reaches the engine through the link functions filled in by Create; engine
 * events and the OPSHOW commands end in the same object. It exists only from Create on, so the
 * methods that use it test for it first. The watchers post their steps to the host's window, so
 * Stop belongs before that window goes.
 */
#include "UN_PrintingPart.h"

#include <QLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include "MessageUnit.h"
#include "PrintSpool.h"
#include "QXTCDesktopControl.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MainFormEngines.h"
#include "UN_PrinterJobMonitor.h"
#include "UN_PrinterSettingsPanel.h"
#include "UN_RemotePrinterQueue.h"
#include "UN_RemotePrinting.h"
#include "UN_SiblingPrograms.h"
#include "UN_ThreadKit.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// host_ refers to the object ownHost_ has just taken over, so ownHost_ must stay declared before
// host_ and Host must not be null.
TPrintingPart::TPrintingPart(std::unique_ptr<IPrintingPartHost> Host) : ownHost_(std::move(Host)), host_(*ownHost_) {}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types.
TPrintingPart::~TPrintingPart() = default;

void TPrintingPart::BuildSettings() {
  printerSettings_ = new TPrinterSettingsPanel(host_.OptionsPage());
  if (auto* l = host_.OptionsPage()->layout()) l->addWidget(printerSettings_);
}

void TPrintingPart::SetPrintControllersSource(std::function<QList<TPrintController>()> Source) {
  std::lock_guard lock(controllersMutex_);
  controllersSource_ = std::move(Source);
}

// A source that has been set replaces the engine's registry, even when it returns an empty list;
// setting an empty function brings the registry back. The source is copied under the lock and
// called outside it, so it may itself call SetPrintControllersSource without deadlock.
QList<TPrintController> TPrintingPart::PrintControllers() {
  std::function<QList<TPrintController>()> source;
  {
    std::lock_guard lock(controllersMutex_);
    source = controllersSource_;
  }
  if (source) return source();
  QList<TPrintController> list;
  TMainFormEngines* engines = host_.Engines();
  const auto dc = engines ? engines->RTCDesktopControl : nullptr;
  if (!dc) return list;
  for (const auto& c : dc->GetControls().ToArray()) {
    if (!c) continue;
    const QString id = c->GetIdRemote();
    const auto peer = dc->GetPeer(id);
    // A controller without a peer entry is still listed, with false for file sharing.
    list.append({id, peer && peer->GetShareFiles()});
  }
  return list;
}

// Binds nothing while there is no engine, and does not try again by itself, so it has to run once
// the engine has been made.
void TPrintingPart::BindEngineEvents() {
  TMainFormEngines* engines = host_.Engines();
  const auto dc = engines ? engines->RTCDesktopControl : nullptr;
  if (!dc) return;
  const QPointer<QWidget> window(host_.Window());
  dc->OnSendingfileToPrint.Set([this, window](const QString&, const QString&, TFileToPrintStatus status, int progress,
                                              int toSend, int sending) {
    if (window) RTCDesktopControlSendingfileToPrint(status, progress, toSend, sending);
  });
  dc->OnReceiveFileToPrint.Set([this, window](const QString&, const QString& idFile, const QString& title,
                                              TFileToPrintStatus status, const QByteArray& data) {
    if (window) RTCDesktopControlReceiveFileToPrint(idFile, title, status, data);
  });
}

void TPrintingPart::Create() {
  // Looks the engine up at each call instead of keeping a pointer, because the links are built
  // before the engine exists. Without an engine the links give neutral answers: an empty id, false
  // for Send and Stopped, nothing done for the start and stop of sending.
  auto engine = [this] {
    TMainFormEngines* engines = host_.Engines();
    return engines ? engines->RTCDesktopControl : nullptr;
  };
  TRemotePrintingLinks links;
  links.Controllers = [this] { return PrintControllers(); };
  links.LastActionController = [engine] {
    const auto dc = engine();
    return dc ? dc->IDControlLastAction() : QString();
  };
  links.Send = [engine](const QString& control, const QString& path) {
    const auto dc = engine();
    return dc && dc->SendFileToControlPrinter(control, path);
  };
  links.StartSending = [engine] {
    if (const auto dc = engine()) dc->StartSendFileToControlPrinter();
  };
  links.StopSending = [engine] {
    if (const auto dc = engine()) dc->StopSendFileToControlPrinter();
  };
  links.Stopped = [engine] {
    const auto dc = engine();
    return dc && dc->SendFileControlPrinterStopped();
  };
  links.Warn = [this](const QString& title, const QString& text) {
    // The box is modal: it is opened from the event loop, never inside the caller's hand-over.
    UN_RunOnMainThread(host_.Window(), QStringLiteral("TPrimaryForm.RemotePrintingWarning"),
                       [title, text] { MU_ShowWarning(title, text); });
  };
  links.BringToFront = [this] { host_.BringAppToFront(false); };
  links.ReceiveFolder = [] { return GV_TempWorkPath; };
  links.StartPreview = [](const TPreviewArguments& args) -> uint32_t {
    const QString tag = QStringLiteral("[RTCDesktopControlReciveFileToPrint]");
    const QString program = GF_SiblingProgramPath(TSibling::PrinterPreview, tag);
    // The 0 tells the caller that no preview process was started.
    if (program.isEmpty()) return 0;
    log(tag + QStringLiteral(" launch  ") + program + QLatin1Char(' ') + args.Text);
    TSiblingCommandLine line;
    line.Args = args.Args;
    line.Text = args.Text;
    return GF_StartSiblingProcess(tag, program, line, false);
  };
  remotePrinting_ = std::make_unique<TRemotePrinting>(std::move(links), host_.Window());

  // The session engine is made after this part: its events are bound once the start is over.
  UN_RunOnMainThread(host_.Window(), QStringLiteral("TPrimaryForm.CreateRemotePrinting"), [this] { BindEngineEvents(); });

  // The virtual printer's jobs, as its printer program would hand them over: those in this
  // machine root's spool folder, and those the queue's backend writes into this user's job
  // folder (never another user's).
  QWidget* window = host_.Window();
  const auto onJob = [this, window](const QString& path) {
    // Queued, never waited for: the close path joins this thread from the main thread.
    UN_RunOnMainThread(window, QStringLiteral("TPrimaryForm.PrintSpool"), [this, path] {
      if (remotePrinting_) remotePrinting_->PrintJob(path);
    });
  };
  spool_ = std::make_unique<corvane::platform::PrintSpoolWatcher>(corvane::platform::printSpoolDir(), onJob);
  // An unusable spool folder is only logged, because the user's own job folder can still deliver
  // jobs.
  if (!spool_->start()) log(QStringLiteral("[TPrimaryForm.FormCreate] print spool folder not usable"), true);
  using Watcher = corvane::platform::PrintSpoolWatcher;
  jobFolder_ = std::make_unique<Watcher>(RP_OwnJobFolder(), onJob, 200, Watcher::FolderKind::Given);
  jobFolder_->start();

  if (GV_IsElevatedAsSystem.load()) CreatePrinterMonitor();
}

// Each pointer is tested because Create may not have run, and Create makes the monitor only when
// the program is elevated as the system.
void TPrintingPart::Stop() {
  if (spool_) spool_->stop();
  if (jobFolder_) jobFolder_->stop();
  if (monitor_) monitor_->Deactivate();
}

void TPrintingPart::CreatePrinterMonitor() {
  const QPointer<QWidget> window(host_.Window());
  const bool failed = UN_Guard(QStringLiteral("TPrimaryForm.CreatePrinterMonitor"), [&] {
    monitor_ = std::make_unique<TPBPrintersMonitor>([this, window](const TPBJobInformation& job) {
      if (window) JobPrinterNotification(job);
    });
    monitor_->Activate();
  });
  // A monitor that failed to start is dropped, so Stop finds a null pointer and skips it.
  if (failed) monitor_.reset();
}

void TPrintingPart::JobPrinterNotification(const TPBJobInformation& Job) {
  if (!RP_IsRemotePrinterName(Job.FPrinterName)) return;
  const QString id = QString::number(Job.FJobID);
  if (Job.FStatus == TPBJobStatus::jsNew) {
    log(QStringLiteral("[JobPrinterNotification] jsNew: ") + id);
    // Queued: the monitor's thread is joined from the main thread when the window closes. With
    // no receiver the spool folder's job tells the user.
    host_.RunOnMain(
        [this] {
          if (remotePrinting_ && !remotePrinting_->Receiver().isEmpty()) remotePrinting_->ShowWindow(1, 0, 0, 0);
        },
        false);
  } else if (Job.FStatus == TPBJobStatus::jsCompleted) {
    log(QStringLiteral("[JobPrinterNotification] jsCompleted: ") + id);
  }
}

// From another thread it calls itself again on the main thread and waits for the result. The main
// thread must therefore not be joining the calling thread at that moment, or each would wait for
// the other.
void TPrintingPart::ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                                            int32_t TotalFileToSend) {
  if (!UN_IsMainThread()) {
    host_.RunOnMain(
        [this, MessageType, Perc, SendingFileN, TotalFileToSend] {
          log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] Synchronize "));
          ShowRemotePrinterWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
        },
        true);
    return;
  }
  if (remotePrinting_) remotePrinting_->ShowWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
}

void TPrintingPart::CloseRemotePrinterWindow() {
  host_.RunOnMain(
      [this] {
        if (remotePrinting_) remotePrinting_->CloseWindow();
      },
      true);
}

// Sending comes before ToSend here, while RTCDesktopControlSendingfileToPrint takes ToSend first;
// all are integers, so the compiler would not notice a swap. For example "OPSHOWP" with 40, 2, 5
// becomes ShowWindow(1, 40, 2, 5): 40 percent, file 2 of 5. An unknown op is ignored.
void TPrintingPart::SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) {
  if (op == QLatin1String("OPSHOW"))
    ShowRemotePrinterWindow(0, 0, 0, 0);
  else if (op == QLatin1String("OPSHOWP"))
    ShowRemotePrinterWindow(1, Progress, Sending, ToSend);
  else if (op == QLatin1String("OPCLOSE"))
    CloseRemotePrinterWindow();
}

void TPrintingPart::SendFileToControlPrinter(const QString& nf) {
  if (remotePrinting_) remotePrinting_->SendFile(nf);
}

void TPrintingPart::StopRemotePrinter() {
  if (remotePrinting_) remotePrinting_->Stop();
}

// Before Create this answers false, so having no printing object does not count as stopped.
bool TPrintingPart::IsSendFileControlPrinterStopped() { return remotePrinting_ && remotePrinting_->Stopped(); }

// Queued without waiting when it comes from another thread, so a busy window does not hold up the
// sender.
void TPrintingPart::RTCDesktopControlSendingfileToPrint(TFileToPrintStatus Status, int Progress, int ToSend,
                                                        int Sending) {
  host_.RunOnMain(
      [this, Status, Progress, ToSend, Sending] {
        if (remotePrinting_) remotePrinting_->SendingProgress(Status, Progress, ToSend, Sending);
      },
      false);
}

// Nothing is queued here, unlike the sending progress: ReceiveFile runs on the thread that
// delivers the event.
void TPrintingPart::RTCDesktopControlReceiveFileToPrint(const QString& idFile, const QString& TitleDoc,
                                                        TFileToPrintStatus Status, const QByteArray& fileToPrint) {
  if (remotePrinting_) remotePrinting_->ReceiveFile(idFile, TitleDoc, Status, fileToPrint);
}

void TPrintingPart::PrintRecivedFile(const QString& FileName) {
  log(QStringLiteral("[TPrimaryForm.PrintRecivedFile] GF_StartQXPrinterPreview"));
  GF_StartQXPrinterPreview(FileName, GV_bIsSystemUser.load());
}

void TPrintingPart::scGPCharGlyphButton_PrintersClick() {
  if (!printerSettings_) return;
  // Refreshed before the page is switched, so the page does not come up with the state of an
  // earlier visit.
  printerSettings_->Refresh();
  host_.Pages()->setCurrentWidget(host_.OptionsPage());
}
