#pragma once
// The file-transfer commands and the chunk packet: written and read here for both ends (the
// file transfer's FT_Cmd_* and the session's JsonCmd_* are names of these encoders).
//
// Pipe form: "|" + Command + "|" + field + "|" ...; JSON form: one object whose first member
// is "Command", every value a string, members in the order the encoders write them. Booleans
// are "1"/"0"; some pipe fields carry them inverted ("0" for true), as both ends have always
// written them. A character field that is missing (a null character) is an empty text. A JSON
// command that cannot be written is an empty text; callers send nothing then.
//
// Chunk packet: a 48-byte header of ASCII characters, one byte each (CallerType, FileId of 32
// characters, chunk number in 9 digits, payload length in 6 digits, both zero-padded),
// followed by the payload. It is read byte for byte (Latin-1), never as UTF-8, so every field
// stays at its offset whatever a peer puts there.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace corvane::protocol {

// ---- Writers --------------------------------------------------------------------------------

QString EncodeReceiveFile(bool Json, const QString& FileName, const QString& DestPath, int Attempt, int LungChunk,
                          std::int64_t FileSize, bool OnFileTransfer, bool OnClipboard);
QString EncodeSendMeFile(bool Json, QChar CallerType, const QString& FileName, const QString& FileId,
                         const QString& DestPath, int Attempt, int LungChunk, bool OnFileTransfer, bool OnClipboard,
                         const QString& Compression);
QString EncodeSendMeDir(bool Json, const QString& Folder, const QString& DestPath);
QString EncodeFileLocked(bool Json, const QString& FileId, bool OnFileTransfer, std::int64_t FileSize);
// FLastChunkSize and FileAttribute go on the wire as given.
QString EncodeInfoFile(bool Json, QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                       std::int64_t FileSize, const QString& FLastChunkSize, bool FileInUse,
                       const QString& FileAttribute, bool OnFileTransfer, const QString& FLastWrite,
                       const QString& Compression);
QString EncodeFileError(bool Json, QChar CallerType, const QString& FileId);
QString EncodeSendFile(bool Json, QChar CallerType, const QString& FileId);
QString EncodeSendMeChunk(bool Json, QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum);
// Always the pipe form.
QString EncodeCheckusum10OK(QChar CallerType, const QString& FileId, int Chunk);
// BytesWritten goes in "ByteReceive", BytesReceived in "FileProg".
QString EncodeProgFile(bool Json, const QString& FileId, const QString& IdPeer, std::int64_t FileSize,
                       const QString& FileName, const QString& DestPath, QChar TransferType, std::int64_t BytesWritten,
                       std::int64_t BytesReceived, bool OnClipboard, QChar CallerType, std::int64_t MSecToReceiveChunk,
                       std::int64_t PacketLength, bool OnFileTransfer);
QString EncodeCheckingFile(bool Json, QChar CallerType, const QString& FileId);
// Finalised: the pipe form gets the third field "0"; the JSON form is the same either way.
QString EncodeFileComplete(bool Json, QChar CallerType, const QString& FileId, bool Finalised);
QString EncodeVerFFailed(bool Json, QChar CallerType, const QString& FileId, bool FileInUse, const QString& FileName,
                         std::int64_t FileSize, QChar TransferType, bool OnFileTransfer, bool OnClipboard);
QString EncodeIsVerifyEnded(bool Json, QChar CallerType, const QString& FileId);
QString EncodeStopTransferFile(bool Json, const QString& FileId);
// Pipe form only: "STDDFI", "STCLFI", "STRECLI".
QString EncodePipeId(const QString& Command, const QString& FileId);
QString EncodeRCPFILE(bool Json, const QString& FileName, const QString& DeviceType);

// ---- Reader ---------------------------------------------------------------------------------

// One received command, in either form, read field by field under its JSON member name.
class TFileTransferMessage {
 public:
  // Nothing when the text is neither form or names no file-transfer command.
  static std::optional<TFileTransferMessage> Parse(const QString& Text);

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

inline constexpr int ChunkHeaderSize = 48;
inline constexpr int MaxChunkPayload = 999999;

// The 48-byte header; empty when a field does not fit.
QByteArray EncodeChunkHeader(QChar CallerType, const QString& FileId, int Chunk, int PayloadLength);
// Writes the two number fields into a header made by EncodeChunkHeader; leaves it as it was
// when a number does not fit.
void SetChunkHeaderNumbers(QByteArray& Header, int Chunk, int PayloadLength);

struct TChunkHeader {
  QChar CallerType;
  QString FileId;
  int Chunk = 0;
  int PayloadLength = 0;
};
// The header of a whole packet. Nothing, with Error set, when the packet is shorter than a
// header, the length field is not six digits or differs from the bytes that follow, the chunk
// field is not nine digits, the caller is neither 'C' nor 'H' or the FileId is not one.
std::optional<TChunkHeader> ParseChunkHeader(const QByteArray& Packet, QString& Error);

// A FileId as both ends write it: 32 upper-case hexadecimal characters.
bool IsFileId(const QString& Id);

}  // namespace corvane::protocol
