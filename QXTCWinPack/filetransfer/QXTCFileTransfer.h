#pragma once
// The file-transfer engine: moves files in chunks between this computer and the peers of the
// session engine, in both directions and both roles.
//
// A file is offered (ReceiveFile) or asked for (SendMeFile), described (InfoFile), then
// pushed whole (compressed chunk by chunk unless its type is already compressed) or pulled
// chunk by chunk; the receiving side verifies it, puts it in place and tells the sender.
// Records live in two registries chosen by the CallerType and this side's role ("Q": this
// computer controls the transfer, "R": it is the host of it).
//
// Sending: every command and chunk goes out through the secure sender the session engine
// hands over (SetSecureSender); the complete-file sender paces itself by what the sender says
// the data channel holds queued. The engine never reaches the transport itself.
//
// Threads: the scheduler (a periodic loop of the thread kit, 400 ms cycle) and every worker
// (push sender, chunk request, finaliser, one-shot stops) belong to the engine, which stops and
// joins them in Shutdown() and its destructor. Workers hold the engine weakly; when the last
// reference goes on one of them, the thread kit joins that thread. Events reach the main
// thread through the post function (queued or waited for).
//
// Security: every command and chunk is accepted only from the peer its transfer belongs to;
// sizes, counts, chunk lengths, names and folders from a peer are checked before use. A peer
// that answers an offer (caller "H") gets only the file offered to it, while that offer is
// open: the offer ends with its transfer, its error, its stop or its peer.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QXTCFileControl.h"
#include "QXTCFilesControl.h"
#include "QXTCInterfaces.h"
#include "QXTCSessionPart.h"
#include "UN_ThreadKit.h"

class TTxtFileLog;
struct TFTChunkPacket;

using TOnSendBytes = std::function<void(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize,
                                        std::int64_t TotalBytesSendedOfFile)>;
using TOnReceivedBytes = std::function<void(const QString& idFile, std::int64_t BytesReceived,
                                            std::int64_t fileSize, std::int64_t TotalTBytesReceivedOfFile)>;
using TOnFileComplete =
    std::function<void(const QString& idFile, const QString& idHost, std::int64_t fileSize, const QString& FileName,
                       int FileAttributes, TQXTCFileTrasnferStatus FileStatus, int Attempt)>;
using TOnAddFileToList = std::function<void(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                                            const QString& FileName, const QString& DestPath, TTRansferType)>;
using TOnTrasnferFileHostEvent =
    std::function<void(const QString& idFile, const QString& idHost, std::int64_t fileSize, const QString& FileName,
                       const QString& DestPath, TTRansferType TransferType, TQXTCFileTrasnferStatus FileStatus,
                       std::int64_t BytesSended, std::int64_t TotalBytesSendedOfFile, TFT_Event Event,
                       bool OnClipboard, bool DragAndDropFile)>;
using TonStopReceiveClipboardFiles = std::function<void()>;
// Runs fn on the main thread: queued (Wait false) or waited for (Wait true).
using TMainThreadPost = std::function<void(std::function<void()> fn, bool Wait)>;

// Engine-wide limits.
inline std::atomic<int> FT_ChunkSize{60000};
inline std::atomic<int> FT_MaxFilesInTransfer{1};
// Chunk requests a pulling receiver keeps in flight per file (1: one request at a time).
inline std::atomic<int> FT_PullWindow{8};
// Pause after every prepared entry, so that the window and the scheduler keep up.
inline std::atomic<int> FT_PrepareEntryPauseMs{50};
// Workers of the engine beyond which a received file list is dropped.
inline constexpr int kMaxListWorkers = 64;
// Open offers ("ReceiveFile") remembered per peer; the oldest goes first beyond this.
inline constexpr int kMaxOffersPerPeer = 256;
// Files one peer may have in transfer with this computer at once that it started: those it
// sends here and those it fetches from here, each. More are refused ("FileLocked" for a file
// it sends, "FileError" for one it asks for).
inline constexpr int kMaxTransfersPerPeer = 64;

// Threads of one owner: started, reaped when done, joined at the end. A failure a worker
// raises is logged as "[TFTThreadGroup] EX ...".
class TFTThreadGroup {
 public:
  ~TFTThreadGroup() { JoinAll(); }
  // False (nothing started) once JoinAll has begun.
  bool Start(std::function<void()> fn);
  // Joins every worker; one that runs this very call (it held the owner's last reference) is
  // handed to the thread kit, which joins it once it has ended.
  void JoinAll();
  int Running();

 private:
  void ReapLocked(std::vector<std::unique_ptr<TOwnedThread>>& out);
  std::mutex _lock;
  std::list<std::unique_ptr<TOwnedThread>> _workers;
  bool _closed = false;
};

class TQXTCFileTransfer final : public IFileTransfer, public std::enable_shared_from_this<TQXTCFileTransfer> {
 public:
  // The engine with its scheduler running.
  static std::shared_ptr<TQXTCFileTransfer> Create(bool StartScheduler = true);
  struct TPrivate {};
  explicit TQXTCFileTransfer(TPrivate);
  ~TQXTCFileTransfer() override;
  TQXTCFileTransfer(const TQXTCFileTransfer&) = delete;
  TQXTCFileTransfer& operator=(const TQXTCFileTransfer&) = delete;

  // Stops the scheduler and every worker and waits for them.
  void Shutdown();

  // ---- Properties ----
  QString Version() const { return _version; }
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override;
  void SetSecureSender(const std::weak_ptr<ISecureSender>& Value) override;
  QString LogPath() const;
  void SetLogPath(const QString& Value) override;
  bool LogActive() const { return _LogActive.load(); }
  void SetLogActive(bool Value) override;
  bool DebugOn() const { return _debugOn.load(); }
  void SetDebugOn(bool Value) override { _debugOn.store(Value); }
  int TotalFileToStransfer() const { return _listFiles.Count(); }
  std::int64_t TotalByteToReceive() const { return _TotalBytesToReceive.load(); }
  std::int64_t TotalByteToSend() const { return _TotalBytesToSend.load(); }
  int TotalFileToSend() const { return _TotalFileToSend.load(); }
  int TotalFileToReceive() const { return _TotalFileToReceive.load(); }
  int NumFile() const { return 0; }
  int NumFileInQueue() const { return _numFileInQueue.load(); }
  void SetNumFileInQueue(int v) { _numFileInQueue.store(v); }
  QString TempPath() const;
  void SetTempPath(const QString& Value);
  std::int64_t BytesSended() const { return _BytesSended.load(); }
  std::int64_t BytesReceived() const { return _BytesReceived.load(); }
  // Milliseconds without a pushed chunk after which a receiving file ends in error.
  void SetPushSilenceTimeoutMs(std::int64_t v) { _pushSilenceMs.store(v); }
  void SetMainThreadPost(TMainThreadPost Post);

  TOnSendBytes OnSendBytes;
  TOnReceivedBytes OnReceiveBytes;
  TOnFileComplete OnFileComplete;
  TOnAddFileToList OnAddFileToList;
  TOnTrasnferFileHostEvent OnTrasnferFileHostEvent;
  TonStopReceiveClipboardFiles OnStopReceiveClipboardFiles;

  // ---- The receive path: every file-transfer command and chunk packet of a peer ----
  // True when Text was a file-transfer command (handled or refused); its handler is the one
  // its row in the session's word table names.
  bool HandlePeerCommand(const QString& idPeer, const QString& Text) override;
  void HandleChunkPacket(const QString& idPeer, const QByteArray& Packet, TChunkThread Thread) override;
  // Runs a TTHReceiveFilesList for the packet on a worker of the engine.
  void ReceiveFilesList(const QString& idPeer, QChar TypeList, const QString& Device, const QByteArray& Data,
                        bool AllowChanges) override;

  // ---- IFileTransfer ----
  void PrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                   const QString& DestPath, const QString& DeviceSource, const QString& DeviceDest,
                                   bool OnFileTransfer, bool Onclibpard, int Attempt) override;
  void PrepareToRequestRemoteFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                   const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                   bool OnClipboard, int Attempt) override;
  void StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceSource,
                                              const QString& DeviceDest, bool OnFileTransfer,
                                              bool Onclibpard) override;
  void StartThreadPrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceSource,
                                              const QString& DeviceDest, bool OnFileTransfer,
                                              bool Onclibpard) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType,
                                              bool OnFileTransfer, bool OnClipboard) override;
  void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) override;
  std::int64_t GetTotalByteToReceive() override { return _TotalBytesToReceive.load(); }
  std::int64_t GetTotalByteToSend() override { return _TotalBytesToSend.load(); }
  int GetTotalFileToSend() override { return _TotalFileToSend.load(); }
  int GetTotalFileToReceive() override { return _listFiles.Count(); }
  void StopSendingAllFiles() override;
  void ResetNumFileInQueue() override { _numFileInQueue.store(0); }
  std::shared_ptr<IFileControl> TryGetFileInfo(QChar ListType, const QString& IdFile) override;
  std::shared_ptr<IFileControl> RemoveFileInfo(QChar ListType, const QString& IdFile) override;
  void WriteLog(const QString& msg, bool Error) override;
  int GetnumFileInQueue() override { return _numFileInQueue.load(); }
  bool GetDebugOn() override { return _debugOn.load(); }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return _DesktopControl.lock(); }
  void DeleteFileFromList(const QString& idFile, TQXTCFileTrasnferStatus FileStatus, QChar ListType,
                          QChar Caller) override;
  void FinalizeFile(const std::shared_ptr<IFileControl>& FileControl, QChar CallerType) override;
  void SyncOnSendBytes(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize,
                       std::int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Queue, bool Sync) override;

  // ---- Operations of the engine ----
  void ClearFileInQueueList() { _FilesInQueue.Clear(); }
  void ClearRequestFileList() { _RequestFile.Clear(); }
  void RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FSize,
                   const QString& DestPath, int Attempt, QChar CallerType, const QString& DeviceSource,
                   const QString& DeviceDest, bool OnFileTransfer, bool OnClipboard) override;
  void SendFile(const QString& idDest, const QString& FileName, const QString& DestPath, std::int64_t FileSize,
                int Attempt, bool OnFileTrasfer, bool OnClipboard);
  void SendFileInfo(int LungChunk, const QString& idDest, const QString& FileName, const QString& idFile,
                    const QString& DestPath, QChar CallerType, bool OnFileTransfer, bool OnClipboard,
                    const QString& DeviceSource, const QString& Compression, int Attempt) override;
  void StartRequestChunks(const QString& idHost, const QString& idFile, int TotalChunks, const QString& Chechsum,
                          std::int64_t FSize, int FAttr, const QString& sLastWrite, QChar CallerType,
                          const QString& Compression) override;
  void ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) override;
  void SendRequestChunkFile(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk,
                            const QString& Checksum10Chunk);
  void SendRequestStartFileTransfer(const QString& idDest, const QString& idFile, QChar CallerType);
  void SendFileChunk(const QString& idDest, const QString& idFile, int Chunk, const QString& FChekSum,
                     QChar CallerType) override;
  void SendCompleteFile(const QString& idDest, const QString& idFile, QChar CallerType) override;
  // idPeer, when given, must be the peer of the transfer.
  bool WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                      QString& Compression, const QString& idPeer = QString()) override;
  bool WriteFileSetChunkFromLocal(const QString& idFile, int Chunk, QChar CallerType, bool& IsEof) override;
  bool ConfirmChunkGroup(const QString& idPeer, const QString& idFile, int Chunk, QChar CallerType,
                         bool Json) override;
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar cCallerType) override;
  void Close0kFileTransfer(const QString& idFile, QChar CallerType, int FAttr, const QString& sLastWrite) override;
  bool SendFileStatusToPeer(const QString& idPeer, const QString& FileId, const QString& FileName,
                            std::int64_t FileSize, QChar Direction, QChar CallerType,
                            TQXTCFileTrasnferStatus Status, bool OnFileTransfer, bool OnClipboard);
  void SetFileInVerifingStatus(const QString& idFile, QChar List, QChar Caller) override;
  bool IsVerifyEnded(const QString& idFile, QChar CallerType) override;
  void VerifyIsEnded(const QString& idDest, const QString& idFile, QChar CallerType);
  void SetFileInError(const QString& idFile, QChar CallerType) override;
  void SetFileInUse(const QString& FileID, const QString& IDPeer, const QString& FileName, std::int64_t Size,
                    bool OnFileTransfer) override;
  void StopTransfer() { _StopTransfer.store(true); }
  void StopTransferDragAndDropFile(const QString& idFile);
  void OnSendCompleteFileError(const QString& IDFile, const QString& IDDest, QChar CallerType, const QString& Error);
  void ResetInfo();
  int GetNumFileToSend() { return _listFiles.Count(); }
  void UpdateFileTransferStats(const QString& idFile, QChar RQType, std::int64_t MSToReceiveChunk,
                               std::int64_t CompressedPacketSize, std::int64_t BytesOfFileReceived);
  QString getChecksum10(const std::shared_ptr<IFileControl>& FileControl, int NumChunk);

  void SyncOnAddFileToList(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                           const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                           bool OnFileTransfer, bool Queue);
  void SyncOnFileComplete(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                          const QString& FileName, int FileAttributes, TQXTCFileTrasnferStatus FileStatus, int Attempt,
                          bool OnFileTransfer, bool Queue);
  void SyncOnHostEventFileTransfer(const QString& idFile, const QString& idHost, std::int64_t fileSize,
                                   const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                                   TQXTCFileTrasnferStatus FileStatus, std::int64_t BytesSended,
                                   std::int64_t TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard,
                                   bool DragAndDropFile, bool Queue) override;
  void SyncOnReceiveBytes(const QString& idFile, std::int64_t BytesReceived, std::int64_t fileSize,
                          std::int64_t TotalTBytesReceivedOfFile, bool OnFileTransfer, bool Queue);

  // The registries, for the session engine's checks and for tests.
  TFilesControl& FilesInQueue() { return _FilesInQueue; }
  TFilesControl& RequestFiles() { return _RequestFile; }
  TFilesInfo& WaitingList() { return _listFiles; }
  int RunningWorkers() { return _workers.Running(); }
  // True while idFile at Path is an open offer of this side to idPeer.
  bool IsOffered(const QString& idPeer, const QString& idFile, const QString& Path);
  int OpenOffers();

 private:
  using Ref = std::shared_ptr<IFileControl>;
  // Registry of the receiving side ('C' -> Q, 'H' -> R) or of the sending side ('C' -> R, 'H' -> Q).
  TFilesControl* ReceivingList(QChar CallerType);
  TFilesControl* SendingList(QChar CallerType);
  static QChar ReceivingListType(QChar CallerType);
  static QChar SendingListType(QChar CallerType);
  // The record of idFile in List when it belongs to idPeer (any peer when idPeer is empty).
  Ref FindFor(TFilesControl* List, const QString& idFile, const QString& idPeer, const char* Origin);
  // Records of List with idPeer and Type.
  static int TransfersWith(const TFilesControl& List, const QString& idPeer, TTRansferType Type);
  // A received chunk, its header read: written, then the next one asked for or the check
  // started.
  void TakeChunk(const QString& idPeer, const TFTChunkPacket& Chunk);
  // A line for the session's log (this engine's own when it has no session).
  void LogToSession(const QString& Line, bool Error);
  // The file-transfer commands of a peer (QXTCFileTransferCommands.cpp): each handler returns
  // true; Refuse logs the refusal of the command.
  struct TFTCommand;
  bool Refuse(const TFTCommand& c, const QString& Why);
  bool CmdReceiveFile(const TFTCommand& c);
  bool CmdSendMeFile(const TFTCommand& c);
  bool CmdFileLocked(const TFTCommand& c);
  bool CmdInfoFile(const TFTCommand& c);
  bool CmdSendMeChunk(const TFTCommand& c);
  bool CmdGroupHeld(const TFTCommand& c);  // "Checkusum10OK"
  bool CmdSendFile(const TFTCommand& c);
  bool CmdProgFile(const TFTCommand& c);
  bool CmdCheckingFile(const TFTCommand& c);
  bool CmdFileComplete(const TFTCommand& c);
  bool CmdFileError(const TFTCommand& c);
  bool CmdVerFFailed(const TFTCommand& c);
  bool CmdIsVerifyEnded(const TFTCommand& c);
  bool CmdStopTransferFile(const TFTCommand& c);
  bool CmdStopSending(const TFTCommand& c);  // "STDDFI", "STCLFI"
  bool CmdStopReceiveClipboard(const TFTCommand& c);
  bool CmdSendClipboardFile(const TFTCommand& c);  // "RCPFILE"
  bool PeerJson(const QString& idPeer);
  TPeerRef PeerOf(const QString& idPeer);
  std::shared_ptr<ISecureSender> Sender();
  bool SendText(const QString& idPeer, const QString& Text);
  bool SendPacket(const QString& idPeer, std::uint64_t& Channel, bool Create, const QByteArray& Packet);
  // Ends a receiving file that cannot be completed: here and at the sender.
  void FailReceive(const Ref& rec, QChar CallerType, const QString& Why);
  QString CompressionFor(const QString& FileName, const QString& idDest);
  // What every record of this engine is made with; the caller adds what is particular to it.
  TFileControlParams RecordParams(bool CheckSum, bool OnFileTransfer, bool OnClipboard, int ChunkSize,
                                  const QString& OwnId, const QString& FileName, const QString& idPeer,
                                  const QString& DeviceSource, const QString& DestPath);
  // False (the peer told the file is locked) when idDest already sends as many files here as
  // it may and idFile is not one of them.
  bool WithinPeerBound(const QString& idDest, const QString& idFile, bool Json, bool OnFileTransfer,
                       std::int64_t FSize);
  void Post(std::function<void()> fn, bool Wait);
  bool RunWorker(std::function<void()> fn);
  std::weak_ptr<TQXTCFileTransfer> Weak() { return weak_from_this(); }
  void SchedulerLoop();
  void SchedulerCycle();
  void ExpireSilentPushes();  // and transfers whose peer has gone
  void PushFile(const QString& idDest, const QString& idFile, QChar CallerType, std::uint64_t DataChannel);
  // Waits while the data channel holds High bytes or more queued; false (logged) when it has
  // not drained for 30 s. A stop of the record or of the engine ends the wait at once.
  bool WaitForChannelRoom(ISecureSender& Sender, const Ref& rec, std::uint64_t DataChannel, std::int64_t High,
                          int Chunk, int Total);
  // One chunk request of a pulled file.
  struct TPullRequest {
    QString sum;          // the group checksum it carries, or empty
    bool pending = true;  // a send is on its way
    bool sent = false;    // the last send went out
    int attempts = 0;
    std::int64_t start = 0;         // since when it may be late
    std::int64_t requestStart = 0;  // its last send
  };
  // The chunk requests of one pulled file, watched by one worker while any is out. The sender
  // answers them in the order they leave on its ordered channel; chunks that come in another
  // order are written at their offsets all the same.
  struct TPullWindow {
    std::mutex lock;
    std::weak_ptr<IFileControl> record;
    int next = 1;                          // first chunk not asked for yet
    std::map<int, TPullRequest> asked;     // asked for and not known to be in
    // A request carrying a ten-chunk group checksum is out for this chunk: nothing beyond it
    // is asked for until it is answered, so that a group found here is never sent.
    int group = 0;
    bool watched = false;
  };
  std::shared_ptr<TPullWindow> PullWindowOf(const Ref& rec, int From);
  // Asks for the chunks from the window's next one on, as many as it has room for (the window
  // starts at From).
  void FillPullWindow(const QString& idDest, const QString& idFile, QChar CallerType, const Ref& rec, int From);
  void SendPullRequests(const QString& idDest, const QString& idFile, QChar CallerType, const Ref& rec,
                        const std::shared_ptr<TPullWindow>& w, const std::vector<std::pair<int, QString>>& Ask,
                        bool StartWatcher);
  // One send of the request for Chunk has been made.
  static void NoteRequestSent(TPullWindow& w, int Chunk, bool Sent);
  // Asks again for a chunk that is late, and ends the file when one is lost.
  void WatchPullRequests(const QString& idDest, const QString& idFile, QChar CallerType,
                         const std::shared_ptr<TPullWindow>& w);
  void DropPullWindow(const Ref& rec);
  // FromPeer: the stop came from the peer, which is not told again.
  void StopTransferFileNow(const QString& idFile, QChar ListType, QChar Caller, bool FromPeer);
  static bool OnMainThread();
  void RememberOffer(const QString& idPeer, const QString& idFile, const QString& Path);
  void DropOffer(const QString& idPeer, const QString& idFile);
  void DropAllOffers();
  // Offers to peers that are absent, closed or failed.
  void DropOffersOfGonePeers();

  std::weak_ptr<IDesktopControl> _DesktopControl;
  std::weak_ptr<ISecureSender> _sender;  // every packet goes out through it
  std::mutex _CS;
  mutable std::mutex _textLock;
  TFilesInfo _listFiles;
  TFilesControl _FilesInQueue;
  TFilesControl _RequestFile;
  std::atomic<std::int64_t> _TotalBytesToSend{0}, _TotalBytesToReceive{0}, _BytesSended{0}, _BytesReceived{0};
  std::atomic<int> _TotalFileToSend{0}, _TotalFileToReceive{0};
  std::atomic<bool> _PreparingQueue{false}, _StopTransfer{false}, _terminateAllThread{false};
  std::atomic<bool> _Active{false};
  std::atomic<bool> _LogActive{false};
  QString _LogPath;
  std::unique_ptr<TTxtFileLog> _logControl;
  std::atomic<bool> _debugOn{false};
  std::atomic<int> _numFileInQueue{0};
  QString _tempPath;
  QString _tempFileDir;
  QString _version;
  std::atomic<std::int64_t> _pushSilenceMs{30000};
  TMainThreadPost _post;

  struct TOffer {
    QString Peer, Id, Path;
  };
  std::mutex _offersLock;
  std::deque<TOffer> _offers;  // oldest first

  std::mutex _pullsLock;
  std::map<const IFileControl*, std::shared_ptr<TPullWindow>> _pulls;

  std::atomic<bool> _shutdown{false};
  // Stopped with _shutdown: ends the waits of workers for the main thread.
  const std::shared_ptr<TStopSignal> _shutdownSignal = std::make_shared<TStopSignal>();
  TPeriodicLoop _scheduler{QStringLiteral("TTHStartTransfer")};
  TFTThreadGroup _workers;
  // The chunks of the current peers, written one after another in arrival order.
  TOrderedQueue _chunks{QStringLiteral("ReceiveDataBytesWorker")};
};

// The process-wide "TControlPC" log shared by the transfer records; none until an engine
// switches its log on.
std::shared_ptr<TTxtFileLog> FT_SharedRecordLog();
