#pragma once
// The file-transfer commands in their two written forms and the chunk packet.
//
// Pipe form: "|" + Command + "|" + field + "|" ...; JSON form: one object whose first member
// is "Command", every value a string. Booleans are "1"/"0"; some pipe fields carry them
// inverted ("0" for true), as both ends have always written them.
//
// Chunk packet: 48 ASCII bytes (CallerType, FileId, chunk number in 9 digits, payload length
// in 6 digits) followed by the payload.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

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

// One received command, in either form, read field by field under its JSON member name.
class TFTMessage {
 public:
  // Nothing when the text is neither form or names no file-transfer command.
  static std::optional<TFTMessage> Parse(const QString& Text);

  QString Command() const { return _command; }
  bool IsJson() const { return _json; }
  bool Has(const char* Name) const;
  QString Text(const char* Name) const;
  std::int64_t Int(const char* Name, std::int64_t Default) const;
  // Strict: nothing unless the field is a number.
  std::optional<std::int64_t> StrictInt(const char* Name) const;
  bool Flag(const char* Name, bool Default) const;
  // CallerType: the first character, or a null character.
  QChar Caller() const;
  // Number of pipe pieces (the leading empty one included); 0 for JSON.
  int PipeParts() const { return _json ? 0 : static_cast<int>(_pipe.size()) + 2; }

 private:
  QString _command;
  bool _json = false;
  QStringList _pipe;
  nlohmann::ordered_json _obj;
};

// ---- Chunk packets --------------------------------------------------------------------------

inline constexpr int FT_ChunkHeaderSize = 48;
inline constexpr int FT_MaxPayload = 999999;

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
