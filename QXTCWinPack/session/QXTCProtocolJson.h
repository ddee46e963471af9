#pragma once
// The JSON form of the session words: one flat object per message, "Command" first, every
// value a string (numbers as decimal text, flags "1"/"0", characters as one-character
// strings), members in the order the builders write them, "/" written as it is. Builders
// return an empty text when the object cannot be written (a text that is not valid UTF-8);
// callers send nothing then. No shared state: every function may run on any thread.

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "QXTCJsonRead.h"

using TProtocolJson = nlohmann::ordered_json;

// A new, empty command object.
TProtocolJson CreateProtocolJson();
// The parsed object of Text; nothing when Text is not one JSON document or nests too deep
// (Refusal, when given, says which).
std::optional<TProtocolJson> ParseProtocolJson(const QString& Text,
                                               corvane::protocol::TJsonRefusal* Refusal = nullptr);
// The object as one line of JSON text; empty when it cannot be written.
QString ProtocolJsonText(const TProtocolJson& Json);

// Member readers with the conventions of the JSON words: a text member that is absent keeps
// Default; an integer member that is absent keeps Default, one that is not an integer gives
// Default too; a flag is true exactly for "1" and keeps Default when absent; a character is
// the first character of a non-empty text, else none.
bool JsonHas(const TProtocolJson& Json, const char* Name);
QString JsonText(const TProtocolJson& Json, const char* Name, const QString& Default = QString());
std::int64_t JsonInt(const TProtocolJson& Json, const char* Name, std::int64_t Default);
bool JsonFlag(const TProtocolJson& Json, const char* Name, bool Default);
std::optional<QChar> JsonChar(const TProtocolJson& Json, const char* Name);

QString JsonCmd_SimulateInput(const QString& Value, const QString& KeyboardLayout);
QString JsonCmd_LogonActive(const QString& Text);
QString JsonCmd_LogonActiveStatus(bool Status, const QString& Text);
QString JsonCmd_FileComplete(QChar CallerType, const QString& FileId);
QString JsonCmd_SendMeFile(const QString& FileId, const QString& Fname, const QString& DestPath,
                           const QString& CallerType, int LungChunk, const QString& FileCompression, int Attempt,
                           bool OnFileTransfer, bool OnClipboard);
QString JsonCmd_SendMeDir(const QString& Fname, const QString& DestPath);
QString JsonCmd_ReceiveFile(const QString& Fname, const QString& DestPath, std::int64_t FileSize, int Attempt,
                            int LungChunk, bool OnFileTransfer, bool OnClipboard);
QString JsonCmd_FileLocked(const QString& FileId, std::int64_t FileSize, bool OnFileTransfer);
QString JsonCmd_InfoFile(QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                         const QString& FLastChunkSize, std::int64_t FileSize, bool FileInUse,
                         const QString& FileAttribute, const QString& FLastWrite, const QString& FileCompression,
                         bool OnFileTransfer);
QString JsonCmd_SendMeChunk(QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum);
QString JsonCmd_CheckingFile(QChar CallerType, const QString& FileId);
QString JsonCmd_VerFFailed(QChar CallerType, QChar TransferType, const QString& FileId, const QString& Fname,
                           std::int64_t FileSize, bool FileInUse, bool OnFileTransfer, bool OnClipboard);
QString JsonCmd_StopTransferFile(const QString& FileId);
QString JsonCmd_IsVerifyEnded(QChar CallerType, const QString& FileId);
QString JsonCmd_SendFile(QChar CallerType, const QString& FileId);
QString JsonCmd_FileError(QChar CallerType, const QString& FileId);
QString JsonCmd_ProgFile(QChar CallerType, QChar TransferType, const QString& FileId, const QString& Fname,
                         std::int64_t FileSize, const QString& DestPath, int FileProg, std::int64_t ByteReceive,
                         std::int64_t MSEcToReceiveChunk, std::int64_t RealLengthLastChunk, bool OnFileTransfer,
                         bool OnClipboard);
QString JsonCmd_RCPFILE(const QString& Fname, const QString& DeviceType);
