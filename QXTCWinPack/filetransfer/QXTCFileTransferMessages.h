#pragma once
// The file transfer's names for the file-transfer commands and the chunk packet; the wire forms
// themselves are written and read in QXTCFileTransferCodec (both ends share it).

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "QXTCFileTransferCodec.h"
#include "QXTCInterfaces.h"

// ---- Writers --------------------------------------------------------------------------------

QString FT_Cmd_ReceiveFile(bool Json, const QString& FileName, const QString& DestPath, int Attempt, int LungChunk,
                           std::int64_t FileSize, bool OnFileTransfer, bool OnClipboard);
QString FT_Cmd_SendMeFile(bool Json, QChar CallerType, const QString& FileName, const QString& FileId,
                          const QString& DestPath, int Attempt, int LungChunk, bool OnFileTransfer, bool OnClipboard,
                          const QString& Compression);
QString FT_Cmd_SendMeDir(bool Json, const QString& Folder, const QString& DestPath);
QString FT_Cmd_FileLocked(bool Json, const QString& FileId, bool OnFileTransfer, std::int64_t FileSize);
QString FT_Cmd_InfoFile(bool Json, QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                        std::int64_t FileSize, int FLastChunkSize, bool FileInUse, int FileAttribute,
                        bool OnFileTransfer, const QString& FLastWrite, const QString& Compression);
QString FT_Cmd_FileError(bool Json, QChar CallerType, const QString& FileId);
QString FT_Cmd_SendFile(bool Json, QChar CallerType, const QString& FileId);
QString FT_Cmd_SendMeChunk(bool Json, QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum);
// Always the pipe form.
QString FT_Cmd_Checkusum10OK(QChar CallerType, const QString& FileId, int Chunk);
QString FT_Cmd_ProgFile(bool Json, const QString& FileId, const QString& IdPeer, std::int64_t FileSize,
                        const QString& FileName, const QString& DestPath, QChar TransferType, std::int64_t BytesWritten,
                        std::int64_t BytesReceived, bool OnClipboard, QChar CallerType, std::int64_t MSecToReceiveChunk,
                        int PacketLength, bool OnFileTransfer);
QString FT_Cmd_CheckingFile(bool Json, QChar CallerType, const QString& FileId);
// Finalised: the pipe form gets the third field "0".
QString FT_Cmd_FileComplete(bool Json, QChar CallerType, const QString& FileId, bool Finalised);
QString FT_Cmd_VerFFailed(bool Json, QChar CallerType, const QString& FileId, bool FileInUse, const QString& FileName,
                          std::int64_t FileSize, QChar TransferType, bool OnFileTransfer, bool OnClipboard);
QString FT_Cmd_IsVerifyEnded(bool Json, QChar CallerType, const QString& FileId);
QString FT_Cmd_StopTransferFile(bool Json, const QString& FileId);
// Pipe form only: "STDDFI", "STCLFI", "STRECLI".
QString FT_Cmd_PipeId(const QString& Command, const QString& FileId);
QString FT_Cmd_RCPFILE(bool Json, const QString& FileName, const QString& DeviceType);

// 'S' for TTSend, 'R' for TTReceive, 'U' otherwise; and back.
QChar FT_TransferTypeLetter(TTRansferType t);
TTRansferType FT_TransferTypeFromText(const QString& t);

// ---- Reader ---------------------------------------------------------------------------------

using TFTMessage = corvane::protocol::TFileTransferMessage;

// ---- Chunk packets --------------------------------------------------------------------------

inline constexpr int FT_ChunkHeaderSize = corvane::protocol::ChunkHeaderSize;
inline constexpr int FT_MaxPayload = corvane::protocol::MaxChunkPayload;

// The 48-byte header; empty when a field does not fit.
QByteArray FT_MakeChunkHeader(QChar CallerType, const QString& FileId, int Chunk, int PayloadLength);
// Writes the two number fields into a header made by FT_MakeChunkHeader.
void FT_SetChunkHeaderNumbers(QByteArray& Header, int Chunk, int PayloadLength);

struct TFTChunkPacket {
  QChar CallerType;
  QString FileId;
  int Chunk = 0;
  QByteArray Payload;
};
// Nothing, with Error set, for a packet whose header or length does not hold.
std::optional<TFTChunkPacket> FT_ParseChunkPacket(const QByteArray& Packet, QString& Error);

// A FileId as both ends write it: 32 upper-case hexadecimal characters.
bool FT_IsFileId(const QString& Id);
