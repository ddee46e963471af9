#pragma once
// The transfer engine that runs on the desktop viewer's session to the host, the state of
// every file it lists sent to the main program as FILETRANS lines, and the main program's
// requests of clipboard files of the host (RECLFI). No widgets: the files window, when open,
// hears of each file through the host.
//
// Threads: the main thread; the engine's events are handed to it.

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "QXTCInterfaces.h"
#include "QXTCPipeCodec.h"

class TQXTCDesktopControl;
class TQXTCFileTransfer;

// What the transfers need from the window that runs the session.
struct TViewerTransfersHost {
  // A line to the main program.
  std::function<bool(const TPipeJson& Line)> Send;
  // The files window's part of each event (nothing while it is closed).
  std::function<void(const QString& Id, const QString& Host, std::int64_t Size, const QString& Name,
                     const QString& Destination, TTRansferType Type)>
      Added;
  std::function<void(const QString& Id, std::int64_t Done, std::int64_t Size)> Bytes;
  std::function<void(const QString& Id, TQXTCFileTrasnferStatus Status)> Ended;
};

class TViewerTransfers final : public QObject {
  Q_OBJECT
 public:
  TViewerTransfers(QString Id, QString IdHost, TViewerTransfersHost Host);
  ~TViewerTransfers() override;

  // The session's transfer engine, its events reported to the main program as FILETRANS lines.
  void Start(const std::shared_ptr<TQXTCDesktopControl>& Dc);
  // At the session's end every transfer stops.
  void StopSendingAll();
  // Stops every transfer and the engine's threads.
  void Stop();
  // The main program asks for one file of the host's clipboard (RECLFI).
  void RequestClipboardFile(const TPipeJson& Line);
  const std::shared_ptr<TQXTCFileTransfer>& Engine() const { return _ft; }

  // A file the engine listed (its later events name only its id), and a FILETRANS line for a
  // file of the engine.
  void Listed(const QString& Id, const QString& Host, std::int64_t Size, const QString& Name,
              const QString& Destination, TTRansferType Type);
  void ReportTransfer(const QString& Id, const QString& Status, int Progress, bool OnClipboard = false,
                      bool DragDrop = false);
  // A file whose transfer ended for good is no longer reported.
  void ForgetEndedFile(const QString& Id, TQXTCFileTrasnferStatus Status);

 private:
  const QString _id, _idHost;
  const TViewerTransfersHost _host;
  std::shared_ptr<TQXTCFileTransfer> _ft;
  // What each file of the engine was when it was listed: its later events name only its id.
  struct TListedFile {
    QString Host, Name, Destination, Operation;
    std::int64_t Size = 0;
  };
  QHash<QString, TListedFile> _listedFiles;
};
