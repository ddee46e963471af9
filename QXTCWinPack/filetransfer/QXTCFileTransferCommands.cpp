// The file-transfer commands of a peer: their words are rows of the session's word table, whose
// row names the handler here. Both forms (pipe and JSON) are read by the one message parser;
// each handler checks the peer, the transfer it names and the numbers it carries before it
// acts, and refuses with a log line otherwise.

#include "QXTCFileTransfer.h"

#include <iterator>

#include "QXTCFileControl.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCFileTransferShared.h"
#include "QXTCProtocolWords.h"
#include "RTCTPeerClass.h"

using namespace ft_shared;

// One parsed message on its way to its handler. HandlePeerCommand builds it on its stack and
// handlers take it by const reference, so work that outlives the call must copy what it needs.
struct TQXTCFileTransfer::TFTCommand {
  QString Name;
  QString Peer;
  // Refers to the message parsed in HandlePeerCommand and is valid only while that call runs.
  const TFTMessage& M;
  QString Id;  // "FileId"
  QChar Caller;
  // Null when the peer is not known, so a handler must test it before use.
  TPeerRef PeerRef;
  QString Device;  // the peer's device, "PC" when unknown
};

// Returns false when the text does not parse or its word has no row, and true once a handler was
// chosen. True therefore means "this was a file-transfer command", not "it succeeded".
bool TQXTCFileTransfer::HandlePeerCommand(const QString& idPeer, const QString& Text) {
  using THandler = bool (TQXTCFileTransfer::*)(const TFTCommand&);
  // The handler of each value a row of the session's word table names, in its order.
  static constexpr THandler kHandlers[] = {
      nullptr,
      &TQXTCFileTransfer::CmdReceiveFile,
      &TQXTCFileTransfer::CmdSendMeFile,
      &TQXTCFileTransfer::CmdFileLocked,
      &TQXTCFileTransfer::CmdInfoFile,
      &TQXTCFileTransfer::CmdSendMeChunk,
      &TQXTCFileTransfer::CmdGroupHeld,
      &TQXTCFileTransfer::CmdSendFile,
      &TQXTCFileTransfer::CmdProgFile,
      &TQXTCFileTransfer::CmdCheckingFile,
      &TQXTCFileTransfer::CmdFileComplete,
      &TQXTCFileTransfer::CmdFileError,
      &TQXTCFileTransfer::CmdVerFFailed,
      &TQXTCFileTransfer::CmdIsVerifyEnded,
      &TQXTCFileTransfer::CmdStopTransferFile,
      &TQXTCFileTransfer::CmdStopSending,
      &TQXTCFileTransfer::CmdStopReceiveClipboard,
      &TQXTCFileTransfer::CmdSendClipboardFile,
  };
  // Catches a missing or extra entry when TFileCommand changes, but not two entries in the wrong
  // order. The table is indexed by the enum value, so a swapped pair would compile and run the
  // wrong handler.
  static_assert(std::size(kHandlers) == static_cast<std::size_t>(TFileCommand::Count));
  auto parsed = TFTMessage::Parse(Text);
  if (!parsed) return false;
  const TFTMessage& m = *parsed;
  const QString cmd = m.Command();
  const TWordRule* row = FindFileTransferRule(cmd);
  if (!row) return false;
  // Entry zero is null and the call below does not test for it, so each row of the word table must
  // carry a non-zero command.
  const THandler handler = kHandlers[static_cast<std::size_t>(row->Command)];
  const TPeerRef peer = PeerOf(idPeer);
  const TFTCommand c{cmd, idPeer, m, m.Text("FileId"), m.Caller(), peer,
                     peer ? peer->GetDevice() : QStringLiteral("PC")};
  // The handler's own result is dropped here. A refusal shows up only in the log, through Refuse.
  UN_Guard(QStringLiteral("ClientWebRTCReceiveData"), [&] { (this->*handler)(c); },
           [this](const QString& Line) { WriteLog(Line, true); });
  return true;
}

// Returns true so that a handler can end with "return Refuse(...)": the command is consumed even
// though nothing was done.
bool TQXTCFileTransfer::Refuse(const TFTCommand& c, const QString& Why) {
  WriteLog(QStringLiteral("[ClientWebRTCReceiveData] refused ") + c.Name + QStringLiteral(" from ") + c.Peer +
               QStringLiteral(": ") + Why,
           true);
  return true;
}

bool TQXTCFileTransfer::CmdReceiveFile(const TFTCommand& c) {
  const TFTMessage& m = c.M;
  const std::int64_t size = m.Int("FileSize", 0);
  // A missing chunk length means 1 in the JSON form and the current FT_ChunkSize in the pipe form.
  const std::int64_t chunk = m.Int("LungChunk", m.IsJson() ? 1 : FT_ChunkSize.load());
  // The range is tested on the 64-bit value, before the cast to int below could cut it down to
  // something that looks valid. Size 0 passes, as an empty file is allowed, while chunk 0 is
  // refused.
  if (size < 0 || size > FT_MaxFileSize || chunk < 1 || chunk > FT_MaxChunkSize) return Refuse(c, QStringLiteral("sizes"));
  RequestFile(static_cast<int>(chunk), c.Peer, m.Text("Fname"), size, m.Text("DestPath"),
              static_cast<int>(m.Int("Attempt", 1)), kH, c.Device, QStringLiteral("PC"), m.Flag("OnFileTransfer", true),
              m.Flag("OnClipboard", false));
  return true;
}

bool TQXTCFileTransfer::CmdSendMeFile(const TFTCommand& c) {
  const TFTMessage& m = c.M;
  const std::int64_t chunk = m.Int("LungChunk", 1);
  if (chunk < 1 || chunk > FT_MaxChunkSize) return Refuse(c, QStringLiteral("chunk size"));
  // A peer answering an offer gets the offered file and nothing else.
  const bool answer = c.Caller == kH;
  // The offer must match on peer, file id and name together, so a known id with another file name
  // is refused.
  if (answer && !IsOffered(c.Peer, c.Id, m.Text("Fname"))) return Refuse(c, QStringLiteral("not offered to this peer"));
  SendFileInfo(static_cast<int>(chunk), c.Peer, m.Text("Fname"), c.Id, m.Text("DestPath"), c.Caller,
               m.Flag("OnFileTransfer", true), m.Flag("OnClipboard", false), c.Device, m.Text("FileCompression"),
               static_cast<int>(m.Int("Attempt", 1)));
  // An offer that did not become a transfer (file gone, locked, refused) is over.
  if (answer) {
    // Read straight after SendFileInfo, so this relies on a started transfer having its queue
    // record by the time that call returns. A record under the same id that belongs to another
    // peer does not count.
    const Ref rec = _FilesInQueue.TryGet(c.Id);
    if (!rec || rec->GetIdPeer() != c.Peer) DropOffer(c.Peer, c.Id);
  }
  return true;
}

// FindFor gives null both for an unknown id and for a record of another peer. The Exists test
// tells them apart: only the second case is refused, and an unknown id goes on to SetFileInUse.
bool TQXTCFileTransfer::CmdFileLocked(const TFTCommand& c) {
  Ref rec = FindFor(&_FilesInQueue, c.Id, c.Peer, "FileLocked");
  // An offered file has no record here yet; the waiting slot is freed all the same.
  if (_FilesInQueue.Exists(c.Id) && !rec) return Refuse(c, QStringLiteral("file of another peer"));
  SetFileInUse(c.Id, c.Peer, QString(), c.M.Int("FileSize", 0), c.M.Flag("OnFileTransfer", true));
  return true;
}

bool TQXTCFileTransfer::CmdInfoFile(const TFTCommand& c) {
  const TFTMessage& m = c.M;
  std::int64_t nchunks = 0;
  if (m.IsJson()) {
    nchunks = m.Int("NChunks", 0);
  } else {
    // The pipe form needs a real number here. If unreadable text were taken as 0, the test below
    // would close the transfer as an empty file.
    auto n = m.StrictInt("NChunks");
    if (!n) return Refuse(c, QStringLiteral("NChunks not a number"));
    nchunks = *n;
  }
  const std::int64_t size = m.Int("FileSize", 0);
  if (!FindFor(ReceivingList(c.Caller), c.Id, c.Peer, "InfoFile")) return Refuse(c, QStringLiteral("no such transfer"));
  // Both counts are bounded before use, as the chunk count is cast to int further down.
  if (nchunks < 0 || nchunks > INT32_MAX || size < 0 || size > FT_MaxFileSize) return Refuse(c, QStringLiteral("counts"));
  // Either zero is enough: size 0 with 5 chunks is closed as empty, and so is size 500 with 0
  // chunks. This comes before the in-use test, so an empty file is closed even when FileInUse is
  // set.
  if (size == 0 || nchunks == 0) {
    // An empty file: the JSON form applies its attributes and time; the pipe form applies
    // neither, so the file keeps the time it is made here.
    if (m.IsJson())
      Close0kFileTransfer(c.Id, c.Caller, static_cast<int>(m.Int("FileAttribute", 0)), m.Text("FLastWrite"));
    else
      Close0kFileTransfer(c.Id, c.Caller, 0, QString());
  } else if (m.Flag("FileInUse", false)) {
    // For other callers an in-use answer changes nothing here, and no chunks are requested.
    if (c.Caller == kH) SetFileInUse(c.Id, c.Peer, QString(), size, m.Flag("OnFileTransfer", true));
  } else {
    StartRequestChunks(c.Peer, c.Id, static_cast<int>(nchunks), m.Text("FCheckSum"), size,
                       static_cast<int>(m.Int("FileAttribute", 0)), m.Text("FLastWrite"), c.Caller,
                       m.Text("FileCompression"));
  }
  return true;
}

bool TQXTCFileTransfer::CmdSendMeChunk(const TFTCommand& c) {
  SendFileChunk(c.Peer, c.Id, static_cast<int>(c.M.Int("ReqChunk", 0)), c.M.Text("FCheckSum"), c.Caller);
  return true;
}

bool TQXTCFileTransfer::CmdGroupHeld(const TFTCommand& c) {
  const int n = static_cast<int>(c.M.Int("ActChunk", 0));
  // The lookup and the confirmation are one call, whose false result is reported as a missing
  // transfer. The message form is passed along with the count.
  if (!ConfirmChunkGroup(c.Peer, c.Id, n, c.Caller, c.M.IsJson())) return Refuse(c, QStringLiteral("no such transfer"));
  return true;
}

bool TQXTCFileTransfer::CmdSendFile(const TFTCommand& c) {
  WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:RECIVED SendFile ") + c.Id + QLatin1Char('|') + c.Caller +
               QStringLiteral(" Start SendCompleteFile"),
           false);
  SendCompleteFile(c.Peer, c.Id, c.Caller);
  return true;
}

bool TQXTCFileTransfer::CmdProgFile(const TFTCommand& c) {
  const TFTMessage& m = c.M;
  // Progress for an unknown transfer is dropped without a log line from Refuse, unlike
  // FileComplete, which is refused.
  if (!FindFor(SendingList(c.Caller), c.Id, c.Peer, "ProgFile")) return true;
  const std::int64_t bytes = m.Int("ByteReceive", 0);
  const std::int64_t total = m.Int("FileProg", 0);
  const std::int64_t size = m.Int("FileSize", 0);
  const bool onClip = m.Flag("OnClipboard", false);
  // When the flag is absent, JSON counts as a file transfer and the pipe form does not.
  const bool onFT = m.Flag("OnFileTransfer", m.IsJson());
  UpdateFileTransferStats(c.Id, c.Caller, m.Int("MSEcToReceiveChunk", 0), m.Int("RealLengthLastChunk", 0), bytes);
  // The statistics above are updated for either caller. A clipboard transfer with caller kH raises
  // no event here. For kC, the flag before the last is true only when neither clipboard nor file
  // transfer is set, as with a pipe message that carries neither flag.
  if (c.Caller == kH && !onClip)
    SyncOnSendBytes(c.Id, bytes, size, total, onFT, true, true);
  else if (c.Caller == kC)
    SyncOnHostEventFileTransfer(c.Id, c.Peer, size, m.Text("Fname"), m.Text("DestPath"),
                                FT_TransferTypeFromText(m.Text("TransferType")),
                                TQXTCFileTrasnferStatus::FTS_Transferring, bytes, total, TFT_Event::TFT_Progress, onClip,
                                !onClip && !onFT, true);
  return true;
}

bool TQXTCFileTransfer::CmdCheckingFile(const TFTCommand& c) {
  if (!FindFor(SendingList(c.Caller), c.Id, c.Peer, "CheckingFile")) return true;
  SetFileInVerifingStatus(c.Id, SendingListType(c.Caller), c.Caller);
  return true;
}

bool TQXTCFileTransfer::CmdFileComplete(const TFTCommand& c) {
  if (!FindFor(SendingList(c.Caller), c.Id, c.Peer, "FileComplete")) return Refuse(c, QStringLiteral("no such transfer"));
  DeleteFileFromList(c.Id, TQXTCFileTrasnferStatus::FTS_Completed, SendingListType(c.Caller), c.Caller);
  return true;
}

bool TQXTCFileTransfer::CmdFileError(const TFTCommand& c) {
  // The lists are seen from this side: an error from the sending peer concerns a file being
  // received here, so the receiving list is searched.
  Ref rec = FindFor(ReceivingList(c.Caller), c.Id, c.Peer, "FileError");
  if (!rec) return Refuse(c, QStringLiteral("no such transfer"));
  // Set before the record leaves the list, so anyone still holding it sees the error.
  rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
  DeleteFileFromList(c.Id, TQXTCFileTrasnferStatus::FTS_FileError, ReceivingListType(c.Caller), c.Caller);
  return true;
}

// The record itself is marked FTS_FileError in both cases; only the status given to
// DeleteFileFromList tells a file in use from a failed check.
bool TQXTCFileTransfer::CmdVerFFailed(const TFTCommand& c) {
  const TFTMessage& m = c.M;
  if (!FindFor(SendingList(c.Caller), c.Id, c.Peer, "VerFFailed")) return Refuse(c, QStringLiteral("no such transfer"));
  const bool inUse = m.Flag("FileInUse", false);
  if (Ref rec = SendingList(c.Caller)->TryGet(c.Id)) rec->SetFileTransferStatus(TQXTCFileTrasnferStatus::FTS_FileError);
  DeleteFileFromList(c.Id, inUse ? TQXTCFileTrasnferStatus::FTS_FileInUse : TQXTCFileTrasnferStatus::FTS_FileError,
                     SendingListType(c.Caller), c.Caller);
  // The record has been handed to DeleteFileFromList by now, so name, size and type come from the
  // message. The event reports 0 bytes done out of FileSize and is a completion event with an
  // error status.
  if (m.Flag("OnClipboard", false))
    SyncOnHostEventFileTransfer(c.Id, c.Peer, m.Int("FileSize", 0), m.Text("Fname"), QString(),
                                FT_TransferTypeFromText(m.Text("TransferType")), TQXTCFileTrasnferStatus::FTS_FileError,
                                0, m.Int("FileSize", 0), TFT_Event::TFT_Complete, true, false, true);
  return true;
}

bool TQXTCFileTransfer::CmdIsVerifyEnded(const TFTCommand& c) {
  // Nothing is sent while verification is still running or when the peer is unknown. The reply
  // uses the pipe form whichever form asked.
  if (IsVerifyEnded(c.Id, c.Caller) && c.PeerRef) SendText(c.Peer, FT_Cmd_FileComplete(false, c.Caller, c.Id, false));
  return true;
}

bool TQXTCFileTransfer::CmdStopTransferFile(const TFTCommand& c) {
  // This command looks only in _RequestFile and stops with fixed kR and kH; the message's caller
  // letter is not used.
  if (!FindFor(&_RequestFile, c.Id, c.Peer, "StopTransferFile")) return Refuse(c, QStringLiteral("no such transfer"));
  StopTransferFileNow(c.Id, kR, kH, true);
  return true;
}

bool TQXTCFileTransfer::CmdStopSending(const TFTCommand& c) {
  // An empty id names no transfer and is passed over without a refusal.
  if (c.Id.isEmpty()) return true;
  if (!FindFor(&_FilesInQueue, c.Id, c.Peer, "STDDFI")) return Refuse(c, QStringLiteral("no such transfer"));
  // More than one word can lead here, and the word decides the caller type: STDDFI stops a kC
  // transfer, any other a kH one.
  StopTransferFileNow(c.Id, kQ, c.Name == QLatin1String("STDDFI") ? kC : kH, true);
  return true;
}

bool TQXTCFileTransfer::CmdStopReceiveClipboard(const TFTCommand&) {
  // The posted task holds only a weak reference, so it does not keep this object alive and does
  // nothing if the object is gone when it runs. The callback is tested inside the task for the
  // same reason: it may be unset by then.
  auto weak = Weak();
  Post(
      [weak] {
        auto self = weak.lock();
        if (self && self->OnStopReceiveClipboardFiles) self->OnStopReceiveClipboardFiles();
      },
      false);
  return true;
}

bool TQXTCFileTransfer::CmdSendClipboardFile(const TFTCommand& c) {
  // The single name becomes a one-item list with an empty destination. The device type is taken
  // from the message, not from c.Device.
  PrepareToTransferLocalFiles({c.M.Text("Fname")}, c.Peer, QString(), QStringLiteral("PC"), c.M.Text("DeviceType"),
                              false, true, 1);
  return true;
}
