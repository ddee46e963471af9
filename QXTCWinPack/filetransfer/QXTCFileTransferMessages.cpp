/*
 * Builds the text commands and chunk packet headers of file transfer and splits received packets,
 * handing the wire format itself to corvane::protocol. The transfer code calls these functions and
 * not the protocol library, so a format change stays behind them. Most commands take a Json flag
 * that picks the JSON or the pipe form. What is added here is small: some numbers become text,
 * transfer types map to letters and back, and a packet's payload is cut from behind its header. No
 * state is kept between calls.
 */
#include "QXTCFileTransferMessages.h"

namespace cp = corvane::protocol;

// Attempt and LungChunk are neighbouring ints, and swapping them would still compile.
// CmdReceiveFile refuses a chunk length below 1 or above FT_MaxChunkSize.
QString FT_Cmd_ReceiveFile(bool Json, const QString& FileName, const QString& DestPath, int Attempt, int LungChunk,
                           std::int64_t FileSize, bool OnFileTransfer, bool OnClipboard) {
  return cp::EncodeReceiveFile(Json, FileName, DestPath, Attempt, LungChunk, FileSize, OnFileTransfer, OnClipboard);
}

QString FT_Cmd_SendMeFile(bool Json, QChar CallerType, const QString& FileName, const QString& FileId,
                          const QString& DestPath, int Attempt, int LungChunk, bool OnFileTransfer, bool OnClipboard,
                          const QString& Compression) {
  return cp::EncodeSendMeFile(Json, CallerType, FileName, FileId, DestPath, Attempt, LungChunk, OnFileTransfer,
                              OnClipboard, Compression);
}

QString FT_Cmd_SendMeDir(bool Json, const QString& Folder, const QString& DestPath) {
  return cp::EncodeSendMeDir(Json, Folder, DestPath);
}

QString FT_Cmd_FileLocked(bool Json, const QString& FileId, bool OnFileTransfer, std::int64_t FileSize) {
  return cp::EncodeFileLocked(Json, FileId, OnFileTransfer, FileSize);
}

QString FT_Cmd_InfoFile(bool Json, QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                        std::int64_t FileSize, int FLastChunkSize, bool FileInUse, int FileAttribute,
                        bool OnFileTransfer, const QString& FLastWrite, const QString& Compression) {
  // The encoder takes the last chunk size and the attribute as text, so they are written as plain
  // decimals: 32 becomes "32".
  return cp::EncodeInfoFile(Json, CallerType, FileId, NChunks, FCheckSum, FileSize, QString::number(FLastChunkSize),
                            FileInUse, QString::number(FileAttribute), OnFileTransfer, FLastWrite, Compression);
}

QString FT_Cmd_FileError(bool Json, QChar CallerType, const QString& FileId) {
  return cp::EncodeFileError(Json, CallerType, FileId);
}

QString FT_Cmd_SendFile(bool Json, QChar CallerType, const QString& FileId) {
  return cp::EncodeSendFile(Json, CallerType, FileId);
}

QString FT_Cmd_SendMeChunk(bool Json, QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum) {
  return cp::EncodeSendMeChunk(Json, CallerType, FileId, ReqChunk, FCheckSum);
}

// There is no Json parameter, so this command has a single form.
QString FT_Cmd_Checkusum10OK(QChar CallerType, const QString& FileId, int Chunk) {
  return cp::EncodeCheckusum10OK(CallerType, FileId, Chunk);
}

// BytesWritten comes before BytesReceived and both have the same type, so a swapped pair would
// compile and report wrong progress.
QString FT_Cmd_ProgFile(bool Json, const QString& FileId, const QString& IdPeer, std::int64_t FileSize,
                        const QString& FileName, const QString& DestPath, QChar TransferType, std::int64_t BytesWritten,
                        std::int64_t BytesReceived, bool OnClipboard, QChar CallerType, std::int64_t MSecToReceiveChunk,
                        int PacketLength, bool OnFileTransfer) {
  return cp::EncodeProgFile(Json, FileId, IdPeer, FileSize, FileName, DestPath, TransferType, BytesWritten,
                            BytesReceived, OnClipboard, CallerType, MSecToReceiveChunk, PacketLength, OnFileTransfer);
}

QString FT_Cmd_CheckingFile(bool Json, QChar CallerType, const QString& FileId) {
  return cp::EncodeCheckingFile(Json, CallerType, FileId);
}

// CmdFileComplete finishes the transfer without reading the Finalised flag.
QString FT_Cmd_FileComplete(bool Json, QChar CallerType, const QString& FileId, bool Finalised) {
  return cp::EncodeFileComplete(Json, CallerType, FileId, Finalised);
}

// Name, size and transfer type travel along because CmdVerFFailed builds its clipboard event from
// the message, not from its record.
QString FT_Cmd_VerFFailed(bool Json, QChar CallerType, const QString& FileId, bool FileInUse, const QString& FileName,
                          std::int64_t FileSize, QChar TransferType, bool OnFileTransfer, bool OnClipboard) {
  return cp::EncodeVerFFailed(Json, CallerType, FileId, FileInUse, FileName, FileSize, TransferType, OnFileTransfer,
                              OnClipboard);
}

// A question to the peer: CmdIsVerifyEnded answers it with FileComplete, and only once
// verification has ended.
QString FT_Cmd_IsVerifyEnded(bool Json, QChar CallerType, const QString& FileId) {
  return cp::EncodeIsVerifyEnded(Json, CallerType, FileId);
}

QString FT_Cmd_StopTransferFile(bool Json, const QString& FileId) { return cp::EncodeStopTransferFile(Json, FileId); }

// The caller supplies the command word, so one function serves several commands that carry just an
// id, such as STDDFI, which CmdStopSending reads.
QString FT_Cmd_PipeId(const QString& Command, const QString& FileId) { return cp::EncodePipeId(Command, FileId); }

QString FT_Cmd_RCPFILE(bool Json, const QString& FileName, const QString& DeviceType) {
  return cp::EncodeRCPFILE(Json, FileName, DeviceType);
}

// Must agree with FT_TransferTypeFromText: TTSend gives S and S gives TTSend again. Any other type
// becomes U, which reads back as TTUnknow, so a new type needs a line in both functions.
QChar FT_TransferTypeLetter(TTRansferType t) {
  switch (t) {
    case TTRansferType::TTSend:
      return QLatin1Char('S');
    case TTRansferType::TTReceive:
      return QLatin1Char('R');
    default:
      return QLatin1Char('U');
  }
}

// The match is exact and case-sensitive: "r", "Send" or an empty text all give TTUnknow rather
// than an error.
TTRansferType FT_TransferTypeFromText(const QString& t) {
  if (t == QLatin1String("R")) return TTRansferType::TTReceive;
  if (t == QLatin1String("S")) return TTRansferType::TTSend;
  return TTRansferType::TTUnknow;
}

// ---- Chunk packets
// --------------------------------------------------------------------------

bool FT_IsFileId(const QString& Id) { return cp::IsFileId(Id); }

QByteArray FT_MakeChunkHeader(QChar CallerType, const QString& FileId, int Chunk, int PayloadLength) {
  return cp::EncodeChunkHeader(CallerType, FileId, Chunk, PayloadLength);
}

// Changes the given header in place, so one header can serve many chunks. Caller and file id are
// not parameters, so the header must already have been made for the same caller and file.
void FT_SetChunkHeaderNumbers(QByteArray& Header, int Chunk, int PayloadLength) {
  cp::SetChunkHeaderNumbers(Header, Chunk, PayloadLength);
}

// Returns nothing when the header does not parse, with Error passed to the parser for the reason.
// Otherwise the payload is all that follows the header: a packet 100 bytes longer than
// FT_ChunkHeaderSize gives 100 bytes, and one of exactly that size gives an empty payload.
std::optional<TFTChunkPacket> FT_ParseChunkPacket(const QByteArray& Packet, QString& Error) {
  const auto h = cp::ParseChunkHeader(Packet, Error);
  if (!h) return std::nullopt;
  return TFTChunkPacket{h->CallerType, h->FileId, h->Chunk, Packet.mid(FT_ChunkHeaderSize)};
}
