#pragma once
// Remote printing on both ends of a session: the host offers its print files to a controller
// and serves their chunks when asked; the controller pulls announced files chunk by chunk,
// checks every chunk and hands the rebuilt file on.
//
// Every print file is served only to the peer it was offered to, and a controller takes
// chunks only from the host that announced the file. Ids, sizes and chunk numbers from a peer
// are checked before use; the controller never names a file on disk after a peer's id. The
// list of print files keeps a bounded number per host on the controller.
//
// Threads: the announcement, the pull and a chunk handed in on the main thread run on threads
// of the part. They use the part only while they hold its owner (Owner below), so the owner
// may go at any moment; the owner stops them (Stopping) and joins them (Join) before the
// context, the registry or the main-thread caller go.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "QXTCControls.h"
#include "QXTCSessionPart.h"
#include "QXTCThreads.h"
#include "UN_Guard.h"

class TTFileToPrint;

class TQXTCHostPrinting {
 public:
  using TReceiveEvent = std::function<void(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                                           TFileToPrintStatus Status, const QByteArray& Data)>;
  using TSendingEvent = std::function<void(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                           int Progress, int ToSend, int Sending)>;
  struct TEvents {
    // A weak reference to whatever owns the part: a thread of the part holds it while it uses
    // the part and ends when it is gone.
    std::function<std::weak_ptr<const void>()> Owner;
    // True while the owner's threads must stop.
    std::function<bool()> Stopping;
    // The controller's print files (queued, pulled, complete), raised on the calling thread.
    TReceiveEvent Receive;
    // The host's sending, raised on the main thread.
    TSendingEvent Sending;
  };

  TQXTCHostPrinting(ISessionPartContext& Context, TControls& Controls, TMainThreadCaller& MainThread,
                    std::shared_ptr<corvane::platform::Clock> Clock, int MaxFilesPerHost, TEvents Events);
  ~TQXTCHostPrinting();
  TQXTCHostPrinting(const TQXTCHostPrinting&) = delete;
  TQXTCHostPrinting& operator=(const TQXTCHostPrinting&) = delete;

  // Waits for the part's threads (the one it is called on, if any, is left to the thread kit).
  void Join();

  // ---- The list of print files ----
  std::shared_ptr<TTFileToPrint> GetFileToPrint(const QString& idFile);
  bool AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint);
  bool EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint);
  bool DeleteFileToPrintID(const QString& idFile, QString& FileName);
  bool RemoveAllFileToPrint();
  bool RemoveAllFileToPrintToPeer(const QString& idPeer);
  void DoAbortFilteToPrint(const QString& idPeer);
  int FilesToPrintCount();

  // ---- Host ----
  bool SendFileToControlPrinter(const QString& idControl, const QString& filename);
  void StartSendFileToControlPrinter();
  void StopSendFileToControlPrinter();
  bool SendFileControlPrinterStopped() const { return FStopSendFileControlPrinter.load(); }
  bool SendChunkOfFileToPrint(const QString& idFile, int NumChunk, const QString& idPeer);
  void DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk);
  void DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted, bool Error);

  // ---- Controller ----
  void DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize, int NChunks);
  void DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize, int NChunks);
  void RequestChunkFileToPrint(const TPeerRef& peer, const QString& idFile, int NumChunk);
  void SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt);
  void ClientWebRTCReceiveFileToPrint(const TPeerRef& Sender, const QString& idfile, int chunk, int numchunk,
                                      int ChunkSize, const QString& Checksum, const QByteArray& data);

  // ---- Events ----
  void DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                              TFileToPrintStatus Status, const QByteArray& Data);
  // Raises the sending event on the main thread without waiting for it.
  void RaiseSendingFileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress,
                               int ToSend, int Sending);
  // Raises it on the main thread and waits until it has run.
  void DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress,
                              int ToSend, int Sending);

  // A print word from a peer whose rights the dispatcher has checked; true when it was one.
  bool HandlePrintWord(const TPeerRef& Sender, const TQXTCWordSender& From, const QStringList& Parts);

 private:
  // The print files of both ends, owned by the list in the order they were listed, with an
  // index by id and a count per peer; all guarded by FPrintLock.
  using TPrintList = std::list<std::shared_ptr<TTFileToPrint>>;
  struct TPrintPeer {
    int Listed = 0;            // entries of this peer
    bool BoundLogged = false;  // the refusal at the bound was logged since it was reached
  };
  // Full: the peer has reached its bound (FullAgain: and this was said since it reached it).
  enum class TPrintListAdd : std::uint8_t { Added, Listed, Full, FullAgain };
  enum class TChunkWait : std::uint8_t { Arrived, Missing, OwnerGone };

  TPrintListAdd ListFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint, int MaxOfPeer);
  void UnlistFileToPrint(TPrintList::iterator It);  // FPrintLock held

  void AnnounceFileToPrint(const QString& idControl, const QString& filename);
  void EndFileToPrint(const QString& idPeer, const QString& idFile, QChar Opt, const QString& Origin);
  void AcceptFileToPrint(const TPeerRef& Peer, const QString& idFile, std::int64_t FileSize, int NChunks,
                         const QString& Origin);
  void ReceiveChunk(const TPeerRef& Sender, const QString& idfile, int chunk, int ChunkSize, const QString& Checksum,
                    const QByteArray& data);

  // The pull (TTHRequestFilesToPrint): one file after another, each chunk asked for and
  // awaited in turn, on a thread of the part.
  void StartPullFilesToPrint(const TPeerRef& Peer, const QString& idFile, int FirstChunk, const QString& Origin);
  void PullFilesToPrint(const std::weak_ptr<const void>& Owner, std::weak_ptr<TPeer> Peer, QString idFile,
                        int FirstChunk, const QString& Origin);
  // One chunk asked for and awaited; true when the file's pull has ended (done or failed).
  bool PullChunk(const std::weak_ptr<const void>& Owner, std::shared_ptr<const void>& Hold,
                 const std::shared_ptr<TTFileToPrint>& File, const TPeerRef& Peer, int Chunk);
  TChunkWait AwaitChunk(const std::weak_ptr<const void>& Owner, const QString& idFile, int Chunk);
  // The next received file waiting to be pulled; none ends the pull.
  std::shared_ptr<TTFileToPrint> NextFileToPull();
  void EndPull();

  bool Stopping() const { return FEvents.Stopping && FEvents.Stopping(); }
  std::weak_ptr<const void> Owner() const { return FEvents.Owner ? FEvents.Owner() : std::weak_ptr<const void>(); }
  // Runs an entry point's work; what it raises is logged under Where and goes no further.
  template <class TBody>
  bool Guarded(const char* Where, TBody&& Body) {
    return UN_Guard(QString::fromLatin1(Where), std::forward<TBody>(Body),
                    [this](const QString& Line) { FContext.WriteLog(Line, true, false); });
  }

  ISessionPartContext& FContext;
  TControls& FControls;
  TMainThreadCaller& FMainThread;
  const std::shared_ptr<corvane::platform::Clock> FClock;
  const int FMaxFilesPerHost;
  const TEvents FEvents;

  std::mutex FPrintLock;
  TPrintList FListFileToPrint;
  QHash<QString, TPrintList::iterator> FPrintById;
  QHash<QString, TPrintPeer> FPrintPeers;
  bool FPrintPulling = false;  // a pull runs; guarded by FPrintLock
  std::atomic<bool> FStopSendFileControlPrinter{false};
  std::atomic<int> FFileToPrintTotalToSend{0};
  std::atomic<int> FFileToPrintActualSending{0};

  // The last member: its threads end before anything above goes.
  TTaskGroup FThreads{QStringLiteral("TQXTCHostPrinting")};
};
