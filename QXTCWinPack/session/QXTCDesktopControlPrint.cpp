// Remote printing: the component's print methods hand over to its printing part.

#include "QXTCDesktopControl.h"
#include "QXTCHostPrinting.h"

// Builds the printing part and gives it its only ways back into this object. The callbacks capture
// a bare this, so the part must not call them once the component is gone. The caller owns the
// result, and it has to be in FHostPrinting before any print method below runs, because each of
// them goes straight through that pointer.
std::unique_ptr<TQXTCHostPrinting> TQXTCDesktopControl::MakeHostPrinting() {
  TQXTCHostPrinting::TEvents events;
  // The weak reference is made when the part asks for it, not while the part is being built. It
  // lets the part find out whether the component still exists without keeping it alive.
  events.Owner = [this] { return std::weak_ptr<const void>(weak_from_this()); };
  // Reads the flag afresh at each call, so a stop that is set long after the part was built is
  // still seen.
  events.Stopping = [this] { return FStopAllThread.load(); };
  // The way out to the component's listeners. DoOnReceiveFileToPrint further down goes the other
  // way, into the part; this callback is what the part has for reaching OnReceiveFileToPrint.
  events.Receive = [this](const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                          TFileToPrintStatus Status, const QByteArray& Data) {
    OnReceiveFileToPrint.Raise(PeerId, IDFile, TitleDoc, Status, Data);
  };
  events.Sending = [this](const QString& id, const QString& idFile, TFileToPrintStatus Status, int Progress,
                          int ToSend, int Sending) {
    OnSendingfileToPrint.Raise(id, idFile, Status, Progress, ToSend, Sending);
  };
  // The events are moved into the part, so the local variable must not be used after this line.
  // The per-host file limit is handed over here, which makes this the place where the part learns
  // it.
  return std::make_unique<TQXTCHostPrinting>(*this, FControls, FMainThread, FClock, kMaxFilesToPrintPerHost,
                                             std::move(events));
}

// ---- The list of print files -----------------------------------------------------------------

std::shared_ptr<TTFileToPrint> TQXTCDesktopControl::GetFileToPrint(const QString& idFile) {
  // The result is shared: a caller that keeps the pointer keeps the entry's object alive, even
  // after the list has let go of it.
  return FHostPrinting->GetFileToPrint(idFile);
}
bool TQXTCDesktopControl::AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  return FHostPrinting->AddFileToPrint(FileToPrint);
}
bool TQXTCDesktopControl::EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  return FHostPrinting->EditFileToPrint(FileToPrint);
}
// FileName is an output. It is passed by reference right through to the part, so the caller's
// string is what the part can fill.
bool TQXTCDesktopControl::DeleteFileToPrintID(const QString& idFile, QString& FileName) {
  return FHostPrinting->DeleteFileToPrintID(idFile, FileName);
}
bool TQXTCDesktopControl::RemoveAllFileToPrint() { return FHostPrinting->RemoveAllFileToPrint(); }
bool TQXTCDesktopControl::RemoveAllFileToPrintToPeer(const QString& idPeer) {
  return FHostPrinting->RemoveAllFileToPrintToPeer(idPeer);
}
void TQXTCDesktopControl::DoAbortFilteToPrint(const QString& idPeer) { FHostPrinting->DoAbortFilteToPrint(idPeer); }
int TQXTCDesktopControl::FilesToPrintCount() { return FHostPrinting->FilesToPrintCount(); }

// ---- Events ------------------------------------------------------------------------------------

void TQXTCDesktopControl::DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                                                 TFileToPrintStatus Status, const QByteArray& Data) {
  FHostPrinting->DoOnReceiveFileToPrint(PeerId, IDFile, TitleDoc, Status, Data);
}
void TQXTCDesktopControl::DoOnSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                                 int Progress, int ToSend, int Sending) {
  FHostPrinting->DoOnSendingfileToPrint(id, idFile, Status, Progress, ToSend, Sending);
}

// ---- Host --------------------------------------------------------------------------------------

bool TQXTCDesktopControl::SendFileToControlPrinter(const QString& idControl, const QString& filename) {
  return FHostPrinting->SendFileToControlPrinter(idControl, filename);
}
void TQXTCDesktopControl::StartSendFileToControlPrinter() { FHostPrinting->StartSendFileToControlPrinter(); }
void TQXTCDesktopControl::StopSendFileToControlPrinter() { FHostPrinting->StopSendFileToControlPrinter(); }
bool TQXTCDesktopControl::SendFileControlPrinterStopped() const {
  return FHostPrinting->SendFileControlPrinterStopped();
}
// Takes the file first and the peer last, while DoSendChunkOfFileToPrint takes the peer first and
// then the file. Both ids are QString, so a swapped pair compiles without complaint.
bool TQXTCDesktopControl::SendChunkOfFileToPrint(const QString& idFile, int NumChunk, const QString& idPeer) {
  return FHostPrinting->SendChunkOfFileToPrint(idFile, NumChunk, idPeer);
}
void TQXTCDesktopControl::DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) {
  FHostPrinting->DoSendChunkOfFileToPrint(idPeer, idFile, ActChunk);
}
void TQXTCDesktopControl::DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted,
                                              bool Error) {
  FHostPrinting->DoOnSendFileToPrint(idPeer, idFile, Aborted, Error);
}

// ---- Controller --------------------------------------------------------------------------------

void TQXTCDesktopControl::DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                               int NChunks) {
  // The size travels as 64 bits and the chunk count as an int; keep the two in this order, since
  // an int would convert silently to either.
  FHostPrinting->DoRequestFileToPrint(idPeer, idFile, FileSize, NChunks);
}
void TQXTCDesktopControl::DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile,
                                                    std::int64_t FileSize, int NChunks) {
  FHostPrinting->DoRequestChunkFileToPrint(idPeer, idFile, FileSize, NChunks);
}
void TQXTCDesktopControl::RequestChunkFileToPrint(const TPeerRef& peer, const QString& idFile, int NumChunk) {
  FHostPrinting->RequestChunkFileToPrint(peer, idFile, NumChunk);
}
void TQXTCDesktopControl::SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) {
  FHostPrinting->SendEndFileToPrint(idFile, peer, Opt);
}
// The chunk, numchunk and ChunkSize arguments are three neighbouring ints that the compiler cannot
// tell apart, so their order has to match the part's method exactly.
void TQXTCDesktopControl::ClientWebRTCReceiveFileToPrint(const TPeerRef& Sender, const QString& idfile, int chunk,
                                                         int numchunk, int ChunkSize, const QString& Checksum,
                                                         const QByteArray& data) {
  FHostPrinting->ClientWebRTCReceiveFileToPrint(Sender, idfile, chunk, numchunk, ChunkSize, Checksum, data);
}

// ---- The print words -----------------------------------------------------------------------------

bool TQXTCDesktopControl::HandlePrintWord(const TPeerRef& Sender, const TWordSender& From, const QStringList& f) {
  // From brings along what ClassifySender found out about the sender, so the part can judge a word
  // by those flags. The bool answer is the part's own, passed back unchanged.
  return FHostPrinting->HandlePrintWord(Sender, From, f);
}
