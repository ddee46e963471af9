/*
 * Sends a locally printed document to one connected controller while a small window shows the
 * progress, and stores documents that arrive from a host before opening them in a preview. The
 * free functions make the decisions and write the file; the TRemotePrinting methods feed them with
 * answers from the links. A local job goes through PrintJob, which opens the window and then calls
 * SendFile; engine reports come back through SendingProgress, which updates or closes that window.
 * An incoming document takes a separate path, from ReceiveFile through the id check and the save
 * to the preview. The hooks are tested before use, so an unset one counts as no answer or no
 * action.
 */
#include "UN_RemotePrinting.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MachineRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Q_ASSERT_X disappears in builds without Qt's debug checks, so there this enforces nothing and
// callers must keep to the main thread themselves. The cast below silences the unused variable in
// such builds.
void checkMainThread(const char* where) {
  auto* app = QCoreApplication::instance();
  Q_ASSERT_X(app && QThread::currentThread() == app->thread(), where, "must run on the main thread");
  (void)app;
}

QString messageText(TRemotePrinterWindow::TTypeMessage Kind) {
  return Kind == TRemotePrinterWindow::CreateDoc ? QStringLiteral("Creating document to print")
                                                 : QStringLiteral("Sending document to print ");
}

}  // namespace

// For example 45, 2, 3 gives "45%  2/3", while 0, 1, 3 gives "  1/3" and all zeros give an empty
// text.
QString RP_ProgressSuffix(int Perc, int SendingFileN, int TotalFileToSend) {
  QString s;
  if (Perc != 0) s = QString::number(Perc) + QLatin1Char('%');
  if (SendingFileN > 0)
    s += QStringLiteral("  ") + QString::number(SendingFileN) + QLatin1Char('/') + QString::number(TotalFileToSend);
  return s;
}

QString RP_ChoosePrintReceiver(const QString& LastAction, const QList<TPrintController>& Connected) {
  // Without this test, an empty last action could match an entry that has an empty id. With last
  // action "B", where B is connected without file sharing and A with it, the first loop finds
  // nothing and the second returns A.
  if (!LastAction.isEmpty())
    for (const TPrintController& c : Connected)
      if (c.Id == LastAction && c.FileSharing) return c.Id;
  for (const TPrintController& c : Connected)
    if (c.FileSharing && !c.Id.isEmpty()) return c.Id;
  return {};
}

bool RP_IsPrintFileId(const QString& Id) {
  if (Id.size() != TTFileToPrint::kIdLength) return false;
  // The ranges are compared as plain ASCII, so accented letters and other scripts' digits fail.
  // Separators and dots fail too, which matters because the id becomes part of a file name.
  const QChar first = Id.at(0);
  const bool firstOk = (first >= QLatin1Char('a') && first <= QLatin1Char('z')) ||
                       (first >= QLatin1Char('A') && first <= QLatin1Char('Z')) ||
                       (first >= QLatin1Char('0') && first <= QLatin1Char('9'));
  if (!firstOk) return false;
  for (int i = 1; i < Id.size(); ++i)
    if (Id.at(i) < QLatin1Char('0') || Id.at(i) > QLatin1Char('9')) return false;
  return true;
}

QString RP_SaveReceivedPrintFile(const QString& Folder, const QString& Id, const QByteArray& Data, QString& Error) {
  if (!RP_IsPrintFileId(Id)) {
    Error = QStringLiteral("refused file id");
    return {};
  }
  if (Folder.isEmpty() || !corvane::platform::ensureDir(Folder)) {
    Error = QStringLiteral("no folder ") + Folder;
    return {};
  }
  const QString path = corvane::platform::joinPath(Folder, Id + QStringLiteral(".pdf"));
  // Written under a name of its own and put in place whole; a link at the target is replaced,
  // never followed.
  const QString part = path + QStringLiteral(".part");
  // Kept in a variable because the system calls below take a pointer into these bytes.
  const QByteArray partName = QFile::encodeName(part);
  ::unlink(partName.constData());
  // O_EXCL makes the open fail if anything holds the name, a link included; the unlink just before
  // clears a leftover from an interrupted save.
  const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Error = QString::fromLocal8Bit(std::strerror(errno));
    return {};
  }
  qsizetype done = 0;
  // A write may take fewer bytes than offered: if 4096 of 10000 are taken, the next round offers
  // the remaining 5904 from offset 4096. Empty Data skips the loop and yields an empty file.
  while (done < Data.size()) {
    const ssize_t n = ::write(fd, Data.constData() + done, size_t(Data.size() - done));
    // An interrupted call wrote nothing, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      ::unlink(partName.constData());
      return {};
    }
    done += n;
  }
  // Some file systems report a write error only on close, so a failed close must keep the file
  // from being renamed into place.
  const bool closed = ::close(fd) == 0;
  if (!closed || ::rename(partName.constData(), QFile::encodeName(path).constData()) != 0) {
    Error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(partName.constData());
    return {};
  }
  return path;
}

TPreviewArguments RP_PreviewArguments(int64_t Pid, const QString& Path, const QString& Title) {
  TPreviewArguments a;
  a.Args << QString::number(Pid) << Path << Title;
  a.Text = QString::number(Pid) + QStringLiteral(" \"") + Path + QStringLiteral("\" \"") + Title + QLatin1Char('"');
  return a;
}

// ---------------------------------------------------------------------------------------
// Progress window

TRemotePrinterWindow::TRemotePrinterWindow(std::function<void()> OnAbort, QWidget* Parent)
    : TFHideProceduresInfo(Parent, std::move(OnAbort)) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  _procedureType = QStringLiteral("REMOTEPRINTER");
  MessageLabel->setMinimumWidth(320);
}

void TRemotePrinterWindow::SetWindowMessage(TTypeMessage Kind, const QString& Suffix) {
  // The suffix is added after the lookup, so the text given to LF_TradStr stays the same whatever
  // the progress.
  SetWindowMessageText(LF_TradStr(messageText(Kind)) + Suffix);
}

void TRemotePrinterWindow::SetPerc(int Perc) {
  perc = Perc;
  _perc = Perc;
}

QString TRemotePrinterWindow::Message() const { return WindowMessage(); }

// ---------------------------------------------------------------------------------------
// Remote printing

TRemotePrinting::TRemotePrinting(TRemotePrintingLinks Links, QWidget* Owner) : links_(std::move(Links)), owner_(Owner) {}

// The window's abort callback holds this object's pointer, so the window must not outlive it. The
// QPointer is null if the owner has already deleted the window.
TRemotePrinting::~TRemotePrinting() {
  if (window_) delete window_.data();
}

QString TRemotePrinting::Receiver() const {
  const QList<TPrintController> connected = links_.Controllers ? links_.Controllers() : QList<TPrintController>();
  return RP_ChoosePrintReceiver(links_.LastActionController ? links_.LastActionController() : QString(), connected);
}

void TRemotePrinting::ShowWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend) {
  checkMainThread("TRemotePrinting::ShowWindow");
  if (Receiver().isEmpty()) {
    if (links_.Warn)
      links_.Warn(QStringLiteral("Warning"),
                  QStringLiteral("There are no computers connected to which to send the document to print"));
    return;
  }
  if (links_.StartSending) links_.StartSending();
  const QString suffix = MessageType == 1 ? RP_ProgressSuffix(Perc, SendingFileN, TotalFileToSend) : QString();
  // An open window is reused: type 1 updates its percentage and text, type 0 leaves it as it
  // stands.
  if (!window_) {
    window_ = new TRemotePrinterWindow([this] { Stop(); }, owner_);
    window_->setWindowTitle(QStringLiteral("Corvane Remote"));
    window_->SetWindowTitle(QStringLiteral("Corvane Remote"));
    window_->SetPerc(Perc);
    if (MessageType == 0) {
      log(QStringLiteral("[TPrimaryForm.ShowRemotePrinterWindow] SetWindowMessage 0"));
      window_->SetWindowMessage(TRemotePrinterWindow::CreateDoc, QString());
    } else {
      window_->SetWindowMessage(TRemotePrinterWindow::CreateDoc, suffix);
    }
    window_->show();
    if (links_.BringToFront) links_.BringToFront();
  } else if (MessageType == 1) {
    window_->SetPerc(Perc);
    window_->SetWindowMessage(TRemotePrinterWindow::SendingDoc, suffix);
  }
}

void TRemotePrinting::CloseWindow() {
  checkMainThread("TRemotePrinting::CloseWindow");
  if (window_) window_->close();
}

bool TRemotePrinting::SendFile(const QString& Path) {
  // The list is fetched once, so the empty test and the choice below judge the same controllers.
  // No controllers at all returns false without a warning.
  const QList<TPrintController> connected = links_.Controllers ? links_.Controllers() : QList<TPrintController>();
  if (connected.isEmpty()) return false;
  const QString receiver =
      RP_ChoosePrintReceiver(links_.LastActionController ? links_.LastActionController() : QString(), connected);
  if (receiver.isEmpty()) {
    // Connected, but none of them shares files: the document stays here.
    log(QStringLiteral("[TPrimaryForm.SendFileToControlPrinter] no controller with file sharing"), true);
    if (links_.Warn)
      links_.Warn(QStringLiteral("Warning"),
                  QStringLiteral("There are no computers connected to which to send the document to print"));
    return false;
  }
  return links_.Send && links_.Send(receiver, Path);
}

void TRemotePrinting::Stop() {
  if (links_.StopSending) links_.StopSending();
}

bool TRemotePrinting::Stopped() const { return links_.Stopped && links_.Stopped(); }

void TRemotePrinting::SendingProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending) {
  switch (Status) {
    case TFileToPrintStatus::Queded: ShowWindow(0, 0, 0, 0); break;
    // The last two arguments change places here: Progress 45, ToSend 3 and Sending 2 show as "45%
    // 2/3".
    case TFileToPrintStatus::Sending: ShowWindow(1, Progress, Sending, ToSend); break;
    case TFileToPrintStatus::Complete: CloseWindow(); break;
    case TFileToPrintStatus::Error:
    case TFileToPrintStatus::Aborted: break;
  }
}

void TRemotePrinting::PrintJob(const QString& Path) {
  checkMainThread("TRemotePrinting::PrintJob");
  // Must come before ShowWindow, whose StartSending call clears the stop flag.
  if (Stopped()) return;
  log(QStringLiteral("[TPrimaryForm.PrintSpool] ShowRemotePrinterWindow"));
  ShowWindow(0, 0, 0, 0);
  // ShowWindow has already warned in this case; going on to SendFile would warn again when
  // controllers are connected without file sharing.
  if (Receiver().isEmpty()) return;
  log(QStringLiteral("[TPrimaryForm.PrintSpool] SendFileToControlPrinter ") + Path);
  SendFile(Path);
}

QString TRemotePrinting::ReceiveFile(const QString& IdFile, const QString& TitleDoc, TFileToPrintStatus Status,
                                     const QByteArray& Data) {
  if (Status != TFileToPrintStatus::Complete) return {};
  const QString folder = links_.ReceiveFolder ? links_.ReceiveFolder() : QString();
  // Checked here as well as in the save, so that a refused id gets into neither the log nor the
  // path built for it.
  if (!RP_IsPrintFileId(IdFile)) {
    log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] refused: the file id is not a print file id"), true);
    return {};
  }
  log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] receive file to print and saving in ") +
      corvane::platform::joinPath(folder, IdFile + QStringLiteral(".pdf")));
  QString error;
  const QString path = RP_SaveReceivedPrintFile(folder, IdFile, Data, error);
  if (path.isEmpty()) {
    log(QStringLiteral("[RTCDesktopControlReciveFileToPrint] not saved: ") + error, true);
    return {};
  }
  // The preview's process id is not looked at: the path is returned even when the preview did not
  // start, since the document is already saved.
  if (links_.StartPreview) links_.StartPreview(RP_PreviewArguments(QCoreApplication::applicationPid(), path, TitleDoc));
  return path;
}
