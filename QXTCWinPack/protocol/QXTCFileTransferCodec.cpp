/*
 * Writes the file-transfer commands as pipe or JSON text, reads either form back, and packs and
 * checks the fixed-size header in front of each file chunk. The encoders spell out their field
 * order themselves, while the reader finds pipe fields through the table in Forms, so the two must
 * be changed together. A received text goes through TFileTransferMessage::Parse first; its
 * accessors then look fields up by JSON name, whichever form arrived. Chunk packets take a
 * separate path: EncodeChunkHeader makes a header, SetChunkHeaderNumbers can renumber it, and
 * ParseChunkHeader checks a whole packet.
 */
#include "QXTCFileTransferCodec.h"

#include <cstring>
#include <exception>
#include <vector>

#include "QXTCJsonRead.h"

namespace corvane::protocol {

namespace {

using ojson = nlohmann::ordered_json;

// How a pipe field carries a Boolean.
enum class Kind { Text, Inverted, InvertedNot1, Plain };

// One pipe field under its JSON member name. The kind matters only to Flag on a pipe message:
// Inverted is true only for "0", InvertedNot1 for everything except "1", and the others only for
// "1". An empty piece is therefore true for InvertedNot1 and false for the rest.
struct Field {
  const char* json;
  Kind kind;
};

// The position of a Field in pipe is its position on the wire, counted from the first piece after
// the command. pipeOnly makes Parse refuse the command when it arrives as JSON.
struct CommandForm {
  const char* command;
  bool pipeOnly;
  std::vector<Field> pipe;  // pipe order
};

// The table that Parse, Has, Text and Flag rely on. Moving or inserting a row inside a command
// shifts the fields after it, so the matching encoder must change in the same way. The table is
// built on first use and not changed afterwards, which keeps the pointers returned by FormOf
// valid.
const std::vector<CommandForm>& Forms() {
  static const std::vector<CommandForm> forms = {
      {"ReceiveFile",
       false,
       {{"Fname", Kind::Text},
        {"DestPath", Kind::Text},
        {"Attempt", Kind::Text},
        {"LungChunk", Kind::Text},
        {"FileSize", Kind::Text},
        {"OnFileTransfer", Kind::Inverted},
        {"OnClipboard", Kind::Inverted}}},
      {"SendMeFile",
       false,
       {{"CallerType", Kind::Text},
        {"Fname", Kind::Text},
        {"FileId", Kind::Text},
        {"DestPath", Kind::Text},
        {"Attempt", Kind::Text},
        {"LungChunk", Kind::Text},
        {"OnFileTransfer", Kind::InvertedNot1},
        {"OnClipboard", Kind::Inverted},
        {"FileCompression", Kind::Text}}},
      {"SendMeDir", false, {{"Fname", Kind::Text}, {"DestPath", Kind::Text}}},
      {"FileLocked", false, {{"FileId", Kind::Text}, {"OnFileTransfer", Kind::InvertedNot1}, {"FileSize", Kind::Text}}},
      {"InfoFile",
       false,
       {{"CallerType", Kind::Text},
        {"FileId", Kind::Text},
        {"NChunks", Kind::Text},
        {"FCheckSum", Kind::Text},
        {"FileSize", Kind::Text},
        {"FLastChunkSize", Kind::Text},
        {"FileInUse", Kind::Inverted},
        {"FileAttribute", Kind::Text},
        {"OnFileTransfer", Kind::InvertedNot1},
        {"FLastWrite", Kind::Text},
        {"FileCompression", Kind::Text}}},
      {"FileError", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"SendFile", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"SendMeChunk",
       false,
       {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"ReqChunk", Kind::Text}, {"FCheckSum", Kind::Text}}},
      {"Checkusum10OK", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"ActChunk", Kind::Text}}},
      {"ProgFile",
       false,
       {{"FileId", Kind::Text},
        {"IdPeer", Kind::Text},
        {"FileSize", Kind::Text},
        {"Fname", Kind::Text},
        {"DestPath", Kind::Text},
        {"TransferType", Kind::Text},
        {"ByteReceive", Kind::Text},
        {"FileProg", Kind::Text},
        {"OnClipboard", Kind::Plain},
        {"CallerType", Kind::Text},
        {"MSEcToReceiveChunk", Kind::Text},
        {"RealLengthLastChunk", Kind::Text},
        {"OnFileTransfer", Kind::Plain}}},
      {"CheckingFile", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"FileComplete", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"VerFFailed",
       false,
       {{"CallerType", Kind::Text},
        {"FileId", Kind::Text},
        {"FileInUse", Kind::Inverted},
        {"Fname", Kind::Text},
        {"FileSize", Kind::Text},
        {"TransferType", Kind::Text},
        {"OnFileTransfer", Kind::Plain},
        {"OnClipboard", Kind::Plain}}},
      {"IsVerifyEnded", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"StopTransferFile", false, {{"FileId", Kind::Text}}},
      {"STDDFI", true, {{"FileId", Kind::Text}}},
      {"STCLFI", true, {{"FileId", Kind::Text}}},
      {"STRECLI", true, {{"FileId", Kind::Text}}},
      {"RCPFILE", false, {{"Fname", Kind::Text}, {"DeviceType", Kind::Text}}},
  };
  return forms;
}

// The match is exact and case-sensitive; an unknown command gives a null pointer, which is how
// Parse rejects it.
const CommandForm* FormOf(const QString& command) {
  for (const auto& f : Forms())
    if (command == QLatin1String(f.command)) return &f;
  return nullptr;
}

QString B(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
// For pipe fields of kind Inverted or InvertedNot1; the JSON form uses B for the same values.
QString Inv(bool v) { return v ? QStringLiteral("0") : QStringLiteral("1"); }
QString N(std::int64_t v) { return QString::number(v); }
// A missing character is an empty text.
QString C(QChar c) { return c.isNull() ? QString() : QString(c); }

// Each field gets its own closing "|", even an empty one, so later fields keep their positions:
// "a" and an empty text give "|SendMeDir|a||".
QString Pipe(const char* command, const QStringList& fields) {
  QString out = QLatin1Char('|') + QLatin1String(command) + QLatin1Char('|');
  for (const QString& f : fields) out += f + QLatin1Char('|');
  return out;
}

// Collects members in call order, since ordered_json keeps insertion order; the constructor sets
// "Command", so it comes first. The chained calls on a temporary builder work because text()
// returns its own string before the temporary is destroyed.
struct JsonBuilder {
  explicit JsonBuilder(const char* command) { obj["Command"] = command; }
  JsonBuilder& add(const char* name, const QString& value) {
    obj[name] = value.toStdString();
    return *this;
  }
  // Empty when the object cannot be written.
  QString text() const {
    try {
      // An indent of -1 writes a single line and non-ASCII characters stay as UTF-8. The strict
      // handler throws on invalid UTF-8, which the catch below turns into an empty text.
      return QString::fromStdString(obj.dump(-1, ' ', false, ojson::error_handler_t::strict));
    } catch (const std::exception&) {
      return QString();
    }
  }
  ojson obj;
};

// Reads a decimal number and ignores surrounding spaces. Empty text, other characters or a value
// beyond 64 bits give false and leave out as it was.
bool ParseNumber(const QString& t, std::int64_t& out) {
  bool ok = false;
  const qlonglong v = t.trimmed().toLongLong(&ok);
  if (!ok) return false;
  out = v;
  return true;
}

}  // namespace

QString EncodeReceiveFile(bool Json, const QString& FileName, const QString& DestPath, int Attempt, int LungChunk,
                          std::int64_t FileSize, bool OnFileTransfer, bool OnClipboard) {
  if (!Json)
    return Pipe("ReceiveFile",
                {FileName, DestPath, N(Attempt), N(LungChunk), N(FileSize), Inv(OnFileTransfer), Inv(OnClipboard)});
  JsonBuilder j("ReceiveFile");
  j.add("Fname", FileName);
  // JSON leaves an empty DestPath out, while the pipe form must keep an empty piece to hold the
  // position. For the reader, Has("DestPath") is then false for JSON but true for the pipe form.
  if (!DestPath.isEmpty()) j.add("DestPath", DestPath);
  return j.add("FileSize", N(FileSize))
      .add("Attempt", N(Attempt))
      .add("LungChunk", N(LungChunk))
      .add("OnFileTransfer", B(OnFileTransfer))
      .add("OnClipboard", B(OnClipboard))
      .text();
}

// The two forms order their members differently: the pipe form has Fname before FileId, JSON has
// FileId first. Only the pipe order has to match the table, because JSON members are found by
// name.
QString EncodeSendMeFile(bool Json, QChar CallerType, const QString& FileName, const QString& FileId,
                         const QString& DestPath, int Attempt, int LungChunk, bool OnFileTransfer, bool OnClipboard,
                         const QString& Compression) {
  if (!Json)
    return Pipe("SendMeFile", {C(CallerType), FileName, FileId, DestPath, N(Attempt), N(LungChunk), Inv(OnFileTransfer),
                               Inv(OnClipboard), Compression});
  JsonBuilder j("SendMeFile");
  j.add("CallerType", C(CallerType)).add("FileId", FileId).add("Fname", FileName);
  if (!DestPath.isEmpty()) j.add("DestPath", DestPath);
  return j.add("Attempt", N(Attempt))
      .add("LungChunk", N(LungChunk))
      .add("OnFileTransfer", B(OnFileTransfer))
      .add("OnClipboard", B(OnClipboard))
      .add("FileCompression", Compression)
      .text();
}

// Unlike the two file commands above, DestPath is written to JSON even when it is empty.
QString EncodeSendMeDir(bool Json, const QString& Folder, const QString& DestPath) {
  if (!Json) return Pipe("SendMeDir", {Folder, DestPath});
  return JsonBuilder("SendMeDir").add("Fname", Folder).add("DestPath", DestPath).text();
}

QString EncodeFileLocked(bool Json, const QString& FileId, bool OnFileTransfer, std::int64_t FileSize) {
  if (!Json) return Pipe("FileLocked", {FileId, Inv(OnFileTransfer), N(FileSize)});
  return JsonBuilder("FileLocked")
      .add("FileId", FileId)
      .add("FileSize", N(FileSize))
      .add("OnFileTransfer", B(OnFileTransfer))
      .text();
}

// FileInUse and OnFileTransfer are inverted in the pipe form only: a file in use is "0" there and
// "1" in JSON.
QString EncodeInfoFile(bool Json, QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                       std::int64_t FileSize, const QString& FLastChunkSize, bool FileInUse,
                       const QString& FileAttribute, bool OnFileTransfer, const QString& FLastWrite,
                       const QString& Compression) {
  if (!Json)
    return Pipe("InfoFile", {C(CallerType), FileId, N(NChunks), FCheckSum, N(FileSize), FLastChunkSize, Inv(FileInUse),
                             FileAttribute, Inv(OnFileTransfer), FLastWrite, Compression});
  return JsonBuilder("InfoFile")
      .add("CallerType", C(CallerType))
      .add("FileId", FileId)
      .add("NChunks", N(NChunks))
      .add("FCheckSum", FCheckSum)
      .add("FileSize", N(FileSize))
      .add("FLastChunkSize", FLastChunkSize)
      .add("FileInUse", B(FileInUse))
      .add("FileAttribute", FileAttribute)
      .add("FLastWrite", FLastWrite)
      .add("FileCompression", Compression)
      .add("OnFileTransfer", B(OnFileTransfer))
      .text();
}

namespace {
// Shared by the four commands whose two forms carry just the caller and the FileId, in that order.
// FileComplete stays apart because its pipe form can have a third field and its JSON puts FileId
// first.
QString CallerAndId(const char* command, bool Json, QChar CallerType, const QString& FileId) {
  if (!Json) return Pipe(command, {C(CallerType), FileId});
  return JsonBuilder(command).add("CallerType", C(CallerType)).add("FileId", FileId).text();
}
}  // namespace

QString EncodeFileError(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("FileError", Json, CallerType, FileId);
}
QString EncodeSendFile(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("SendFile", Json, CallerType, FileId);
}
QString EncodeCheckingFile(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("CheckingFile", Json, CallerType, FileId);
}
QString EncodeIsVerifyEnded(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("IsVerifyEnded", Json, CallerType, FileId);
}

QString EncodeSendMeChunk(bool Json, QChar CallerType, const QString& FileId, int ReqChunk, const QString& FCheckSum) {
  if (!Json) return Pipe("SendMeChunk", {C(CallerType), FileId, N(ReqChunk), FCheckSum});
  return JsonBuilder("SendMeChunk")
      .add("CallerType", C(CallerType))
      .add("FileId", FileId)
      .add("ReqChunk", N(ReqChunk))
      .add("FCheckSum", FCheckSum)
      .text();
}

// There is no Json switch here, yet the table does not mark this command pipeOnly, so Parse
// accepts it in JSON as well.
QString EncodeCheckusum10OK(QChar CallerType, const QString& FileId, int Chunk) {
  return Pipe("Checkusum10OK", {C(CallerType), FileId, N(Chunk)});
}

// Both flags go out uninverted in the pipe form too, matching Kind::Plain in the table. IdPeer
// travels only in the pipe form, so Text("IdPeer") is empty for a JSON message written here.
QString EncodeProgFile(bool Json, const QString& FileId, const QString& IdPeer, std::int64_t FileSize,
                       const QString& FileName, const QString& DestPath, QChar TransferType, std::int64_t BytesWritten,
                       std::int64_t BytesReceived, bool OnClipboard, QChar CallerType, std::int64_t MSecToReceiveChunk,
                       std::int64_t PacketLength, bool OnFileTransfer) {
  if (!Json)
    return Pipe("ProgFile",
                {FileId, IdPeer, N(FileSize), FileName, DestPath, C(TransferType), N(BytesWritten), N(BytesReceived),
                 B(OnClipboard), C(CallerType), N(MSecToReceiveChunk), N(PacketLength), B(OnFileTransfer)});
  return JsonBuilder("ProgFile")
      .add("CallerType", C(CallerType))
      .add("TransferType", C(TransferType))
      .add("FileId", FileId)
      .add("Fname", FileName)
      .add("FileSize", N(FileSize))
      .add("DestPath", DestPath)
      .add("FileProg", N(BytesReceived))
      .add("ByteReceive", N(BytesWritten))
      .add("MSEcToReceiveChunk", N(MSecToReceiveChunk))
      .add("RealLengthLastChunk", N(PacketLength))
      .add("OnFileTransfer", B(OnFileTransfer))
      .add("OnClipboard", B(OnClipboard))
      .text();
}

// The extra "0" has no row in the table, so no field name reaches it; a reader can see it through
// PipeParts. With a caller and an id, the plain form counts 4 pieces and the finalised one 5.
QString EncodeFileComplete(bool Json, QChar CallerType, const QString& FileId, bool Finalised) {
  if (!Json)
    return Finalised ? Pipe("FileComplete", {C(CallerType), FileId, QStringLiteral("0")})
                     : Pipe("FileComplete", {C(CallerType), FileId});
  return JsonBuilder("FileComplete").add("FileId", FileId).add("CallerType", C(CallerType)).text();
}

// The pipe form mixes both conventions: with all three flags true, FileInUse is written as "0" but
// OnFileTransfer and OnClipboard as "1". The kinds in the table follow this field by field.
QString EncodeVerFFailed(bool Json, QChar CallerType, const QString& FileId, bool FileInUse, const QString& FileName,
                         std::int64_t FileSize, QChar TransferType, bool OnFileTransfer, bool OnClipboard) {
  if (!Json)
    return Pipe("VerFFailed", {C(CallerType), FileId, Inv(FileInUse), FileName, N(FileSize), C(TransferType),
                               B(OnFileTransfer), B(OnClipboard)});
  return JsonBuilder("VerFFailed")
      .add("CallerType", C(CallerType))
      .add("FileId", FileId)
      .add("Fname", FileName)
      .add("FileSize", N(FileSize))
      .add("FileInUse", B(FileInUse))
      .add("OnFileTransfer", B(OnFileTransfer))
      .add("OnClipboard", B(OnClipboard))
      .add("TransferType", C(TransferType))
      .text();
}

QString EncodeStopTransferFile(bool Json, const QString& FileId) {
  if (!Json) return Pipe("StopTransferFile", {FileId});
  return JsonBuilder("StopTransferFile").add("FileId", FileId).text();
}

// Command is not compared with the table here; Parse reads the result back only if the name is
// listed in Forms.
QString EncodePipeId(const QString& Command, const QString& FileId) {
  return QLatin1Char('|') + Command + QLatin1Char('|') + FileId + QLatin1Char('|');
}

QString EncodeRCPFILE(bool Json, const QString& FileName, const QString& DeviceType) {
  if (!Json) return Pipe("RCPFILE", {FileName, DeviceType});
  return JsonBuilder("RCPFILE").add("Fname", FileName).add("DeviceType", DeviceType).text();
}

// ---- Reader
// ---------------------------------------------------------------------------------

std::optional<TFileTransferMessage> TFileTransferMessage::Parse(const QString& Text) {
  TFileTransferMessage m;
  // The first character alone picks the form: with a leading "|" the text is never tried as JSON.
  // The split then yields an empty piece 0, which puts the command in piece 1.
  if (Text.startsWith(QLatin1Char('|'))) {
    QStringList parts = Text.split(QLatin1Char('|'));
    if (parts.size() < 2) return std::nullopt;
    m._command = parts.at(1);
    if (!FormOf(m._command)) return std::nullopt;
    // Pieces after the command; the empty piece after the closing "|" is not a
    // field.
    m._pipe = parts.mid(2);
    // Only one empty piece is dropped, so an empty last field survives: "|SendMeDir|a||" leaves
    // "a" and an empty text. A text without the closing "|" keeps its last field as well.
    if (!m._pipe.isEmpty() && m._pipe.last().isEmpty()) m._pipe.removeLast();
    return m;
  }
  try {
    ojson obj = ReadJsonOrThrow<ojson>(Text.toStdString());
    // Each test guards the next one: the member is looked up only in an object, and its type is
    // checked before get reads it as a string.
    if (!obj.is_object() || !obj.contains("Command") || !obj["Command"].is_string()) return std::nullopt;
    m._command = QString::fromStdString(obj["Command"].get<std::string>());
    const CommandForm* form = FormOf(m._command);
    if (!form || form->pipeOnly) return std::nullopt;
    m._json = true;
    // The command was copied out above, so the whole object can be moved in; the accessors read
    // their members from it.
    m._obj = std::move(obj);
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A pipe field is present as soon as the message is long enough to reach its position, even if the
// piece is empty. In JSON a member set to null counts as missing.
bool TFileTransferMessage::Has(const char* Name) const {
  // contains must come first, because operator[] on a const JSON object requires the key to exist.
  if (_json) return _obj.contains(Name) && !_obj[Name].is_null();
  const CommandForm* form = FormOf(_command);
  if (!form) return false;
  for (size_t i = 0; i < form->pipe.size(); ++i)
    if (std::strcmp(form->pipe[i].json, Name) == 0) return static_cast<qsizetype>(i) < _pipe.size();
  return false;
}

// A missing field and an empty one both give an empty text; use Has to tell them apart. A name
// that the table does not list for the command is also empty in the pipe form.
QString TFileTransferMessage::Text(const char* Name) const {
  if (_json) {
    if (!_obj.contains(Name)) return QString();
    const auto& v = _obj[Name];
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    // Other JSON types are given as their JSON text, so a peer that sends the number 5 instead of
    // "5" is read the same way by Int and StrictInt.
    return QString::fromStdString(v.dump());
  }
  const CommandForm* form = FormOf(_command);
  if (!form) return QString();
  for (size_t i = 0; i < form->pipe.size(); ++i)
    if (std::strcmp(form->pipe[i].json, Name) == 0)
      return static_cast<qsizetype>(i) < _pipe.size() ? _pipe.at(static_cast<qsizetype>(i)) : QString();
  return QString();
}

// Default covers a missing field as well as one that is empty, not a number or out of range;
// StrictInt is for callers that must notice those cases.
std::int64_t TFileTransferMessage::Int(const char* Name, std::int64_t Default) const {
  std::int64_t v = 0;
  return Has(Name) && ParseNumber(Text(Name), v) ? v : Default;
}

std::optional<std::int64_t> TFileTransferMessage::StrictInt(const char* Name) const {
  std::int64_t v = 0;
  if (!ParseNumber(Text(Name), v)) return std::nullopt;
  return v;
}

// Default is used only when the field is absent. A field that is present with an unexpected text
// is decided by its kind: in "|FileLocked|id||5|" the empty OnFileTransfer piece reads as true
// whatever Default is.
bool TFileTransferMessage::Flag(const char* Name, bool Default) const {
  if (!Has(Name)) return Default;
  const QString t = Text(Name);
  // JSON flags are never inverted, so the table is not needed for them.
  if (_json) return t == QLatin1String("1");
  // The pointer cannot be null here: for a pipe message, Has returned true only after finding the
  // command and the name in the table.
  const CommandForm* form = FormOf(_command);
  for (const auto& f : form->pipe) {
    if (std::strcmp(f.json, Name) != 0) continue;
    switch (f.kind) {
      case Kind::Inverted:
        return t == QLatin1String("0");
      case Kind::InvertedNot1:
        return t != QLatin1String("1");
      default:
        return t == QLatin1String("1");
    }
  }
  return Default;
}

QChar TFileTransferMessage::Caller() const {
  const QString t = Text("CallerType");
  return t.isEmpty() ? QChar() : t.at(0);
}

// ---- Chunk packets
// --------------------------------------------------------------------------

namespace {

// Used before toInt, which would also take a sign: "+00012" fills six characters but is not a
// valid length field. Empty input gives true, so callers pass slices of known width.
bool AllDigits(const QByteArray& t) {
  for (const char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// The number fields, zero-padded to their widths; empty when a number does not
// fit.
QByteArray Padded(int Value, int Width) {
  // rightJustified pads but does not cut, so a number that is too wide shows up as a wrong size:
  // 42 in width 9 gives "000000042", while 1000000 in width 6 has seven digits and gives an empty
  // result.
  if (Value < 0) return QByteArray();
  const QByteArray t = QByteArray::number(Value).rightJustified(Width, '0');
  return t.size() == Width ? t : QByteArray();
}

// The caller character takes offset 0 and each field starts where the previous one ends: 1 + 32 =
// 33, 33 + 9 = 42, and 42 + 6 = 48, which is ChunkHeaderSize. Changing one width moves everything
// behind it.
constexpr int kIdOffset = 1;
constexpr int kIdSize = 32;
constexpr int kChunkOffset = 33;
constexpr int kChunkSize = 9;
constexpr int kLengthOffset = 42;
constexpr int kLengthSize = 6;

}  // namespace

// Lower-case hexadecimal digits are refused, so an id must be in upper case before it is compared
// or sent.
bool IsFileId(const QString& Id) {
  if (Id.size() != kIdSize) return false;
  for (const QChar c : Id)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
      return false;
  return true;
}

// Checks sizes and ranges, not the content of the id: callers must pass an id that satisfies
// IsFileId and 'C' or 'H' as the caller, since ParseChunkHeader insists on both. The largest chunk
// number that fits is 999999999.
QByteArray EncodeChunkHeader(QChar CallerType, const QString& FileId, int Chunk, int PayloadLength) {
  if (CallerType.unicode() > 127 || FileId.size() != kIdSize || PayloadLength > MaxChunkPayload) return QByteArray();
  const QByteArray chunk = Padded(Chunk, kChunkSize);
  const QByteArray length = Padded(PayloadLength, kLengthSize);
  if (chunk.isEmpty() || length.isEmpty()) return QByteArray();
  QByteArray h;
  h.reserve(ChunkHeaderSize);
  h.append(static_cast<char>(CallerType.unicode()));
  // Latin-1 gives exactly one byte per character, so the 32 characters fill 32 bytes and the
  // number fields land on their offsets.
  h.append(FileId.toLatin1());
  h.append(chunk);
  h.append(length);
  return h.size() == ChunkHeaderSize ? h : QByteArray();
}

// Lets one header be reused for successive chunks of a file without rebuilding the caller and id.
// Nothing is returned when a number is refused, so the caller must keep the values in range or
// check them itself.
void SetChunkHeaderNumbers(QByteArray& Header, int Chunk, int PayloadLength) {
  if (Header.size() != ChunkHeaderSize) return;
  const QByteArray n = Padded(Chunk, kChunkSize);
  const QByteArray l = Padded(PayloadLength, kLengthSize);
  // Both numbers are formatted before either is written, so the header never ends up with a new
  // chunk number beside an old length.
  if (n.isEmpty() || l.isEmpty()) return;
  std::memcpy(Header.data() + kChunkOffset, n.constData(), kChunkSize);
  std::memcpy(Header.data() + kLengthOffset, l.constData(), kLengthSize);
}

// Expects exactly one packet, header and payload together, because the payload size is taken from
// the size of the whole array. Error is cleared first, so it is empty after success.
std::optional<TChunkHeader> ParseChunkHeader(const QByteArray& Packet, QString& Error) {
  Error.clear();
  if (Packet.size() < ChunkHeaderSize) {
    Error = QStringLiteral("short packet ") + QString::number(Packet.size());
    return std::nullopt;
  }
  TChunkHeader h;
  h.CallerType = QLatin1Char(Packet.at(0));
  h.FileId = QString::fromLatin1(Packet.mid(kIdOffset, kIdSize));
  const QByteArray chunkText = Packet.mid(kChunkOffset, kChunkSize);
  const QByteArray lengthText = Packet.mid(kLengthOffset, kLengthSize);
  const qsizetype payload = Packet.size() - ChunkHeaderSize;
  const bool lengthIsNumber = AllDigits(lengthText);
  // A packet of 1072 bytes has 1072 - 48 = 1024 payload bytes and must say "001024". Six digits
  // cannot exceed 999999, so a larger payload never matches, and the cast to int below cannot
  // overflow.
  if (!lengthIsNumber || lengthText.toInt() != payload) {
    // The text names the id, the real size and the claimed size, as in "wrong packet 1000<>1024".
    // The id has not been checked at this point and appears as received.
    Error = h.FileId + QStringLiteral(" wrong packet ") + QString::number(payload) + QStringLiteral("<>") +
            QString::fromLatin1(lengthIsNumber ? QByteArray::number(lengthText.toInt()) : lengthText);
    return std::nullopt;
  }
  if (!AllDigits(chunkText)) {
    Error = QStringLiteral("chunk number not a number: ") + QString::fromLatin1(chunkText);
    return std::nullopt;
  }
  if (!IsFileId(h.FileId) || (h.CallerType != QLatin1Char('C') && h.CallerType != QLatin1Char('H'))) {
    Error = QStringLiteral("bad header");
    return std::nullopt;
  }
  // Nine digits give at most 999999999, which fits in a 32-bit int, so toInt cannot fail after the
  // digit check.
  h.Chunk = chunkText.toInt();
  h.PayloadLength = static_cast<int>(payload);
  return h;
}

}  // namespace corvane::protocol
