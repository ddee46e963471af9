#pragma once
// Remote printing on the window's side. A document printed here to the virtual printer goes to
// one connected controller (the one of the last action, else the first) and its progress is
// shown in a small window; a document that arrives from a host is saved in the temporary work
// folder and opened in the printer preview.
//
// The window reaches the session engine and the desktop only through TRemotePrintingLinks, so
// the choices can be run without either. A document leaves this computer only for a
// controller connected with file sharing; with none the user is told and nothing is sent.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "QXTCClass.h"
#include "UN_ProgressDialog.h"
#include "QXTCInterfaces.h"

class QLabel;
class QPushButton;

// One connected controller as remote printing sees it.
struct TPrintController {
  QString Id;
  bool FileSharing = false;
};

// The text after the progress message: "<Perc>%" when Perc is not 0, then, when a file is
// being sent, two blanks and "<SendingFileN>/<TotalFileToSend>".
QString RP_ProgressSuffix(int Perc, int SendingFileN, int TotalFileToSend);

// The controller that receives a local document: the one of the last action when it is still
// connected with file sharing, else the first connected with file sharing, else none (empty).
QString RP_ChoosePrintReceiver(const QString& LastAction, const QList<TPrintController>& Connected);

// The id of a print file as hosts make it: one letter or digit and 17 digits of local time.
bool RP_IsPrintFileId(const QString& Id);

// Saves a received print file as Folder + Id + ".pdf" (mode 0600; the folder is made when
// missing). The id is checked first; an existing file of that name is replaced, a link is never
// followed. The path, or empty with Error set.
QString RP_SaveReceivedPrintFile(const QString& Folder, const QString& Id, const QByteArray& Data, QString& Error);

// The printer preview's arguments for a received document: this process's id, the path and the
// title, each one argument; Text is the same as the log shows it (pid "path" "title").
struct TPreviewArguments {
  QStringList Args;
  QString Text;
};
TPreviewArguments RP_PreviewArguments(int64_t Pid, const QString& Path, const QString& Title);

// What remote printing needs of the window, the session engine and the desktop.
struct TRemotePrintingLinks {
  // The connected controllers, in their order; the last action's controller.
  std::function<QList<TPrintController>()> Controllers;
  std::function<QString()> LastActionController;
  // The session engine: send a file to a controller, clear and set its stop flag, read it.
  std::function<bool(const QString& Control, const QString& Path)> Send;
  std::function<void()> StartSending;
  std::function<void()> StopSending;
  std::function<bool()> Stopped;
  // A warning box (title, text; both translated by the box).
  std::function<void(const QString& Title, const QString& Text)> Warn;
  std::function<void()> BringToFront;
  // Starts the printer preview with its arguments; its process id, 0 when it did not start.
  std::function<uint32_t(const TPreviewArguments& Args)> StartPreview;
  // Where received documents are saved (the temporary work folder).
  std::function<QString()> ReceiveFolder;
};

// The progress window of a document being sent: the procedures' progress dialog with the
// procedure "REMOTEPRINTER", one message line, the bar and "Abort", which stops remote
// printing.
class TRemotePrinterWindow : public TFHideProceduresInfo {
  Q_OBJECT
 public:
  enum TTypeMessage { CreateDoc, SendingDoc };
  explicit TRemotePrinterWindow(std::function<void()> OnAbort, QWidget* Parent = nullptr);
  QString procedureType() const { return _procedureType; }
  void SetWindowMessage(TTypeMessage Kind, const QString& Suffix);
  QString Message() const;
  // The last progress shown (also the bar's value).
  int perc = 0;
  void SetPerc(int Perc);
};

class TRemotePrinting {
 public:
  explicit TRemotePrinting(TRemotePrintingLinks Links, QWidget* Owner = nullptr);
  ~TRemotePrinting();
  TRemotePrinting(const TRemotePrinting&) = delete;
  TRemotePrinting& operator=(const TRemotePrinting&) = delete;

  // Main thread only.
  void ShowWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend);
  void CloseWindow();
  TRemotePrinterWindow* Window() const { return window_.data(); }
  // Any thread: the receiver of a local document, and the sending.
  QString Receiver() const;
  bool SendFile(const QString& Path);
  void Stop();
  bool Stopped() const;
  // The session engine's report of a document being sent (Queded, Sending, Complete); main
  // thread only.
  void SendingProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending);
  // A job of the virtual printer, handed over as its printer program would: the window opens
  // (or the user is told that no controller takes it) and the document is sent. Main thread.
  void PrintJob(const QString& Path);
  // A document received whole from a host: saved and opened in the preview. The saved path
  // (empty when it was not saved).
  QString ReceiveFile(const QString& IdFile, const QString& TitleDoc, TFileToPrintStatus Status,
                      const QByteArray& Data);

 private:
  TRemotePrintingLinks links_;
  QPointer<QWidget> owner_;
  QPointer<TRemotePrinterWindow> window_;
};
