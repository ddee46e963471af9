/*
 * Converts between the session's JSON commands and Qt values. Incoming text is parsed once into an
 * object, and its members are then read through small accessors that share one conversion to text,
 * so a quoted and a bare number read alike. Outgoing commands are encoded by the shared codecs;
 * the builders here mainly fix the JSON form and rearrange arguments into the codec's order.
 * Failures in parsing or writing come back as an empty result, not as an exception.
 */
#include "QXTCProtocolJson.h"

#include <exception>
#include <utility>

#include "QXTCDesktopEventCodec.h"
#include "QXTCFileTransferCodec.h"
#include "QXTCTextWordCodec.h"

namespace {

namespace cp = corvane::protocol;

}  // namespace

TProtocolJson CreateProtocolJson() { return TProtocolJson::object(); }

std::optional<TProtocolJson> ParseProtocolJson(const QString& Text, cp::TJsonRefusal* Refusal) {
  try {
    // Must stay a named local: the string_view passed to ReadJson only borrows these bytes.
    const QByteArray utf8 = Text.toUtf8();
    auto j = cp::ReadJson<TProtocolJson>(std::string_view(utf8.constData(), utf8.size()), Refusal);
    // A discarded value is how the JSON library marks a failed parse without throwing; it is
    // turned into the same empty result as an exception.
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The indent of -1 gives compact output without line breaks. Strict handling throws on invalid
// UTF-8, and the catch turns that into an empty text.
QString ProtocolJsonText(const TProtocolJson& Json) {
  try {
    // Strict: a text that is not valid UTF-8 makes the whole command unwritable.
    return QString::fromStdString(Json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const std::exception&) {
    return QString();
  }
}

// A document that is not an object, such as an array, counts as having no members, so the readers
// below fall back to their defaults and never reach at().
bool JsonHas(const TProtocolJson& Json, const char* Name) { return Json.is_object() && Json.contains(Name); }

// Default covers only an absent member: a null gives an empty text instead. Other values that are
// not strings are given as their JSON text, so 5 becomes "5" and true becomes "true".
QString JsonText(const TProtocolJson& Json, const char* Name, const QString& Default) {
  if (!JsonHas(Json, Name)) return Default;
  const auto& v = Json.at(Name);
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return QString();
  return QString::fromStdString(v.dump());
}

// Reading through JsonText lets 42, "42" and " 42 " all give 42. Values such as "4x", 1.5, null or
// a number beyond 64 bits fail the conversion and give Default.
std::int64_t JsonInt(const TProtocolJson& Json, const char* Name, std::int64_t Default) {
  if (!JsonHas(Json, Name)) return Default;
  bool ok = false;
  const std::int64_t v = JsonText(Json, Name).trimmed().toLongLong(&ok);
  return ok ? v : Default;
}

// The number 1 passes as well as "1", since both become the same text. Any other present value,
// including JSON true or null, gives false even when Default is true.
bool JsonFlag(const TProtocolJson& Json, const char* Name, bool Default) {
  if (!JsonHas(Json, Name)) return Default;
  return JsonText(Json, Name) == QLatin1String("1");
}

// An absent member reads as empty text, so it gives none just as an empty one does. The emptiness
// test also keeps at(0) within range.
std::optional<QChar> JsonChar(const TProtocolJson& Json, const char* Name) {
  const QString t = JsonText(Json, Name);
  if (t.isEmpty()) return std::nullopt;
  return t.at(0);
}

// Unlike the file commands below, this word and LogonActive exist only as JSON, so their encoders
// take no flag for the form.
QString JsonCmd_SimulateInput(const QString& Value, const QString& KeyboardLayout) {
  return corvane::protocol::EncodeSimulateInput(Value, KeyboardLayout);
}

QString JsonCmd_LogonActive(const QString& Text) { return cp::EncodeLogonActive(Text); }

QString JsonCmd_LogonActiveStatus(bool Status, const QString& Text) { return cp::EncodeLogonActiveStatus(Status, Text); }

// The file-transfer commands in their JSON form.

QString JsonCmd_FileComplete(QChar CallerType, const QString& FileId) {
  return cp::EncodeFileComplete(true, CallerType, FileId, false);
}

QString JsonCmd_SendMeFile(const QString& FileId, const QString& Fname, const QString& DestPath,
                           const QString& CallerType, int LungChunk, const QString& FileCompression, int Attempt,
                           bool OnFileTransfer, bool OnClipboard) {
  // CallerType arrives as text here but the codec wants one character: an empty text becomes a
  // null QChar, and only the first character of a longer one is kept.
  return cp::EncodeSendMeFile(true, CallerType.isEmpty() ? QChar() : CallerType.at(0), Fname, FileId, DestPath, Attempt,
                              LungChunk, OnFileTransfer, OnClipboard, FileCompression);
}

QString JsonCmd_SendMeDir(const QString& Fname, const QString& DestPath) {
  return cp::EncodeSendMeDir(true, Fname, DestPath);
}

QString JsonCmd_ReceiveFile(const QString& Fname, const QString& DestPath, std::int64_t FileSize, int Attempt,
                            int LungChunk, bool OnFileTransfer, bool OnClipboard) {
  // FileSize moves behind Attempt and LungChunk. All three are integers, so a swapped pair would
  // still compile and send wrong values.
  return cp::EncodeReceiveFile(true, Fname, DestPath, Attempt, LungChunk, FileSize, OnFileTransfer, OnClipboard);
}

QString JsonCmd_FileLocked(const QString& FileId, std::int64_t FileSize, bool OnFileTransfer) {
  // The flag goes before the size here, the reverse of this function's parameters; bool and
  // integer convert silently into each other.
  return cp::EncodeFileLocked(true, FileId, OnFileTransfer, FileSize);
}

QString JsonCmd_InfoFile(QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                         const QString& FLastChunkSize, std::int64_t FileSize, bool FileInUse,
                         const QString& FileAttribute, const QString& FLastWrite, const QString& FileCompression,
                         bool OnFileTransfer) {
  // FileSize sits between the checksum and the last chunk size, and OnFileTransfer comes before
  // FLastWrite, unlike in the parameter list.
  return cp::EncodeInfoFile(true, CallerType, FileId, NChunks, FCheckSum, FileSize, FLastChunkSize, FileInUse,
                            FileAttribute, OnFileTransfer, FLastWrite, FileCompression);
}

QString JsonCmd_SendMeChunk(QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum) {
  return cp::EncodeSendMeChunk(true, CallerType, FileId, ReqChunk, FCheckSum);
}

QString JsonCmd_CheckingFile(QChar CallerType, const QString& FileId) {
  return cp::EncodeCheckingFile(true, CallerType, FileId);
}

QString JsonCmd_VerFFailed(QChar CallerType, QChar TransferType, const QString& FileId, const QString& Fname,
                           std::int64_t FileSize, bool FileInUse, bool OnFileTransfer, bool OnClipboard) {
  // CallerType and TransferType are both QChar but go to distant positions, so exchanging them
  // would not be caught by the compiler.
  return cp::EncodeVerFFailed(true, CallerType, FileId, FileInUse, Fname, FileSize, TransferType, OnFileTransfer,
                              OnClipboard);
}

QString JsonCmd_StopTransferFile(const QString& FileId) { return cp::EncodeStopTransferFile(true, FileId); }

QString JsonCmd_IsVerifyEnded(QChar CallerType, const QString& FileId) {
  return cp::EncodeIsVerifyEnded(true, CallerType, FileId);
}

QString JsonCmd_SendFile(QChar CallerType, const QString& FileId) {
  return cp::EncodeSendFile(true, CallerType, FileId);
}

QString JsonCmd_FileError(QChar CallerType, const QString& FileId) {
  return cp::EncodeFileError(true, CallerType, FileId);
}

QString JsonCmd_ProgFile(QChar CallerType, QChar TransferType, const QString& FileId, const QString& Fname,
                         std::int64_t FileSize, const QString& DestPath, int FileProg, std::int64_t ByteReceive,
                         std::int64_t MSEcToReceiveChunk, std::int64_t RealLengthLastChunk, bool OnFileTransfer,
                         bool OnClipboard) {
  // The session's form carries no IdPeer.
  return cp::EncodeProgFile(true, FileId, QString(), FileSize, Fname, DestPath, TransferType, ByteReceive, FileProg,
                            OnClipboard, CallerType, MSEcToReceiveChunk, RealLengthLastChunk, OnFileTransfer);
}

QString JsonCmd_RCPFILE(const QString& Fname, const QString& DeviceType) {
  // The file is identified by its name and the device type alone; no FileId is passed.
  return cp::EncodeRCPFILE(true, Fname, DeviceType);
}
