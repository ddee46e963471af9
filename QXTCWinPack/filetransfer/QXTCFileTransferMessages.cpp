#include "QXTCFileTransferMessages.h"

#include <cstring>
#include <vector>

namespace {

using ojson = nlohmann::ordered_json;

// How a pipe field carries a Boolean.
enum class Kind { Text, Inverted, InvertedNot1, Plain };

struct Field {
  const char* json;
  Kind kind;
};

struct CommandForm {
  const char* command;
  bool pipeOnly;
  std::vector<Field> pipe;  // pipe order
};

const std::vector<CommandForm>& Forms() {
  static const std::vector<CommandForm> forms = {
      {"ReceiveFile", false,
       {{"Fname", Kind::Text}, {"DestPath", Kind::Text}, {"Attempt", Kind::Text}, {"LungChunk", Kind::Text},
        {"FileSize", Kind::Text}, {"OnFileTransfer", Kind::Inverted}, {"OnClipboard", Kind::Inverted}}},
      {"SendMeFile", false,
       {{"CallerType", Kind::Text}, {"Fname", Kind::Text}, {"FileId", Kind::Text}, {"DestPath", Kind::Text},
        {"Attempt", Kind::Text}, {"LungChunk", Kind::Text}, {"OnFileTransfer", Kind::InvertedNot1},
        {"OnClipboard", Kind::Inverted}, {"FileCompression", Kind::Text}}},
      {"SendMeDir", false, {{"Fname", Kind::Text}, {"DestPath", Kind::Text}}},
      {"FileLocked", false,
       {{"FileId", Kind::Text}, {"OnFileTransfer", Kind::InvertedNot1}, {"FileSize", Kind::Text}}},
      {"InfoFile", false,
       {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"NChunks", Kind::Text}, {"FCheckSum", Kind::Text},
        {"FileSize", Kind::Text}, {"FLastChunkSize", Kind::Text}, {"FileInUse", Kind::Inverted},
        {"FileAttribute", Kind::Text}, {"OnFileTransfer", Kind::InvertedNot1}, {"FLastWrite", Kind::Text},
        {"FileCompression", Kind::Text}}},
      {"FileError", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"SendFile", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"SendMeChunk", false,
       {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"ReqChunk", Kind::Text}, {"FCheckSum", Kind::Text}}},
      {"Checkusum10OK", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"ActChunk", Kind::Text}}},
      {"ProgFile", false,
       {{"FileId", Kind::Text}, {"IdPeer", Kind::Text}, {"FileSize", Kind::Text}, {"Fname", Kind::Text},
        {"DestPath", Kind::Text}, {"TransferType", Kind::Text}, {"ByteReceive", Kind::Text},
        {"FileProg", Kind::Text}, {"OnClipboard", Kind::Plain}, {"CallerType", Kind::Text},
        {"MSEcToReceiveChunk", Kind::Text}, {"RealLengthLastChunk", Kind::Text}, {"OnFileTransfer", Kind::Plain}}},
      {"CheckingFile", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"FileComplete", false, {{"CallerType", Kind::Text}, {"FileId", Kind::Text}}},
      {"VerFFailed", false,
       {{"CallerType", Kind::Text}, {"FileId", Kind::Text}, {"FileInUse", Kind::Inverted}, {"Fname", Kind::Text},
        {"FileSize", Kind::Text}, {"TransferType", Kind::Text}, {"OnFileTransfer", Kind::Plain},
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

const CommandForm* FormOf(const QString& command) {
  for (const auto& f : Forms())
    if (command == QLatin1String(f.command)) return &f;
  return nullptr;
}

QString B(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
QString Inv(bool v) { return v ? QStringLiteral("0") : QStringLiteral("1"); }
QString N(std::int64_t v) { return QString::number(v); }
QString C(QChar c) { return QString(c); }

QString Pipe(const char* command, const QStringList& fields) {
  QString out = QLatin1Char('|') + QLatin1String(command) + QLatin1Char('|');
  for (const QString& f : fields) out += f + QLatin1Char('|');
  return out;
}

struct JsonBuilder {
  explicit JsonBuilder(const char* command) { obj["Command"] = command; }
  JsonBuilder& add(const char* name, const QString& value) {
    obj[name] = value.toStdString();
    return *this;
  }
  QString text() const { return QString::fromStdString(obj.dump(-1, ' ', false, ojson::error_handler_t::replace)); }
  ojson obj;
};

bool ParseNumber(const QString& t, std::int64_t& out) {
  bool ok = false;
  const qlonglong v = t.trimmed().toLongLong(&ok);
  if (!ok) return false;
  out = v;
  return true;
}

}  // namespace

QString FT_Cmd_ReceiveFile(bool Json, const QString& FileName, const QString& DestPath, int Attempt, int LungChunk,
                           std::int64_t FileSize, bool OnFileTransfer, bool OnClipboard) {
  if (!Json)
    return Pipe("ReceiveFile", {FileName, DestPath, N(Attempt), N(LungChunk), N(FileSize), Inv(OnFileTransfer),
                                Inv(OnClipboard)});
  JsonBuilder j("ReceiveFile");
  j.add("Fname", FileName);
  if (!DestPath.isEmpty()) j.add("DestPath", DestPath);
  return j.add("FileSize", N(FileSize))
      .add("Attempt", N(Attempt))
      .add("LungChunk", N(LungChunk))
      .add("OnFileTransfer", B(OnFileTransfer))
      .add("OnClipboard", B(OnClipboard))
      .text();
}

QString FT_Cmd_SendMeFile(bool Json, QChar CallerType, const QString& FileName, const QString& FileId,
                          const QString& DestPath, int Attempt, int LungChunk, bool OnFileTransfer, bool OnClipboard,
                          const QString& Compression) {
  if (!Json)
    return Pipe("SendMeFile", {C(CallerType), FileName, FileId, DestPath, N(Attempt), N(LungChunk),
                               Inv(OnFileTransfer), Inv(OnClipboard), Compression});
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

QString FT_Cmd_SendMeDir(bool Json, const QString& Folder, const QString& DestPath) {
  if (!Json) return Pipe("SendMeDir", {Folder, DestPath});
  return JsonBuilder("SendMeDir").add("Fname", Folder).add("DestPath", DestPath).text();
}

QString FT_Cmd_FileLocked(bool Json, const QString& FileId, bool OnFileTransfer, std::int64_t FileSize) {
  if (!Json) return Pipe("FileLocked", {FileId, Inv(OnFileTransfer), N(FileSize)});
  return JsonBuilder("FileLocked")
      .add("FileId", FileId)
      .add("FileSize", N(FileSize))
      .add("OnFileTransfer", B(OnFileTransfer))
      .text();
}

QString FT_Cmd_InfoFile(bool Json, QChar CallerType, const QString& FileId, int NChunks, const QString& FCheckSum,
                        std::int64_t FileSize, int FLastChunkSize, bool FileInUse, int FileAttribute,
                        bool OnFileTransfer, const QString& FLastWrite, const QString& Compression) {
  if (!Json)
    return Pipe("InfoFile", {C(CallerType), FileId, N(NChunks), FCheckSum, N(FileSize), N(FLastChunkSize),
                             Inv(FileInUse), N(FileAttribute), Inv(OnFileTransfer), FLastWrite, Compression});
  return JsonBuilder("InfoFile")
      .add("CallerType", C(CallerType))
      .add("FileId", FileId)
      .add("NChunks", N(NChunks))
      .add("FCheckSum", FCheckSum)
      .add("FileSize", N(FileSize))
      .add("FLastChunkSize", N(FLastChunkSize))
      .add("FileInUse", B(FileInUse))
      .add("FileAttribute", N(FileAttribute))
      .add("FLastWrite", FLastWrite)
      .add("FileCompression", Compression)
      .add("OnFileTransfer", B(OnFileTransfer))
      .text();
}

namespace {
QString CallerAndId(const char* command, bool Json, QChar CallerType, const QString& FileId) {
  if (!Json) return Pipe(command, {C(CallerType), FileId});
  return JsonBuilder(command).add("CallerType", C(CallerType)).add("FileId", FileId).text();
}
}  // namespace

QString FT_Cmd_FileError(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("FileError", Json, CallerType, FileId);
}
QString FT_Cmd_SendFile(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("SendFile", Json, CallerType, FileId);
}
QString FT_Cmd_CheckingFile(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("CheckingFile", Json, CallerType, FileId);
}
QString FT_Cmd_IsVerifyEnded(bool Json, QChar CallerType, const QString& FileId) {
  return CallerAndId("IsVerifyEnded", Json, CallerType, FileId);
}

QString FT_Cmd_SendMeChunk(bool Json, QChar CallerType, const QString& FileId, int ReqChunk,
                           const QString& FCheckSum) {
  if (!Json) return Pipe("SendMeChunk", {C(CallerType), FileId, N(ReqChunk), FCheckSum});
  return JsonBuilder("SendMeChunk")
      .add("CallerType", C(CallerType))
      .add("FileId", FileId)
      .add("ReqChunk", N(ReqChunk))
      .add("FCheckSum", FCheckSum)
      .text();
}

QString FT_Cmd_Checkusum10OK(QChar CallerType, const QString& FileId, int Chunk) {
  return Pipe("Checkusum10OK", {C(CallerType), FileId, N(Chunk)});
}

QString FT_Cmd_ProgFile(bool Json, const QString& FileId, const QString& IdPeer, std::int64_t FileSize,
                        const QString& FileName, const QString& DestPath, QChar TransferType, std::int64_t BytesWritten,
                        std::int64_t BytesReceived, bool OnClipboard, QChar CallerType, std::int64_t MSecToReceiveChunk,
                        int PacketLength, bool OnFileTransfer) {
  if (!Json)
    return Pipe("ProgFile", {FileId, IdPeer, N(FileSize), FileName, DestPath, C(TransferType), N(BytesWritten),
                             N(BytesReceived), B(OnClipboard), C(CallerType), N(MSecToReceiveChunk), N(PacketLength),
                             B(OnFileTransfer)});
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

QString FT_Cmd_FileComplete(bool Json, QChar CallerType, const QString& FileId, bool Finalised) {
  if (!Json)
    return Finalised ? Pipe("FileComplete", {C(CallerType), FileId, QStringLiteral("0")})
                     : Pipe("FileComplete", {C(CallerType), FileId});
  return JsonBuilder("FileComplete").add("FileId", FileId).add("CallerType", C(CallerType)).text();
}

QString FT_Cmd_VerFFailed(bool Json, QChar CallerType, const QString& FileId, bool FileInUse, const QString& FileName,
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

QString FT_Cmd_StopTransferFile(bool Json, const QString& FileId) {
  if (!Json) return Pipe("StopTransferFile", {FileId});
  return JsonBuilder("StopTransferFile").add("FileId", FileId).text();
}

QString FT_Cmd_PipeId(const QString& Command, const QString& FileId) {
  return QLatin1Char('|') + Command + QLatin1Char('|') + FileId + QLatin1Char('|');
}

QString FT_Cmd_RCPFILE(bool Json, const QString& FileName, const QString& DeviceType) {
  if (!Json) return Pipe("RCPFILE", {FileName, DeviceType});
  return JsonBuilder("RCPFILE").add("Fname", FileName).add("DeviceType", DeviceType).text();
}

QChar FT_TransferTypeLetter(TTRansferType t) {
  switch (t) {
    case TTRansferType::TTSend: return QLatin1Char('S');
    case TTRansferType::TTReceive: return QLatin1Char('R');
    default: return QLatin1Char('U');
  }
}

TTRansferType FT_TransferTypeFromText(const QString& t) {
  if (t == QLatin1String("R")) return TTRansferType::TTReceive;
  if (t == QLatin1String("S")) return TTRansferType::TTSend;
  return TTRansferType::TTUnknow;
}

// ---- Reader ---------------------------------------------------------------------------------

std::optional<TFTMessage> TFTMessage::Parse(const QString& Text) {
  TFTMessage m;
  if (Text.startsWith(QLatin1Char('|'))) {
    QStringList parts = Text.split(QLatin1Char('|'));
    if (parts.size() < 2) return std::nullopt;
    m._command = parts.at(1);
    if (!FormOf(m._command)) return std::nullopt;
    // Pieces after the command; the empty piece after the closing "|" is not a field.
    m._pipe = parts.mid(2);
    if (!m._pipe.isEmpty() && m._pipe.last().isEmpty()) m._pipe.removeLast();
    return m;
  }
  try {
    ojson obj = ojson::parse(Text.toStdString());
    if (!obj.is_object() || !obj.contains("Command") || !obj["Command"].is_string()) return std::nullopt;
    m._command = QString::fromStdString(obj["Command"].get<std::string>());
    const CommandForm* form = FormOf(m._command);
    if (!form || form->pipeOnly) return std::nullopt;
    m._json = true;
    m._obj = std::move(obj);
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool TFTMessage::Has(const char* Name) const {
  if (_json) return _obj.contains(Name) && !_obj[Name].is_null();
  const CommandForm* form = FormOf(_command);
  if (!form) return false;
  for (size_t i = 0; i < form->pipe.size(); ++i)
    if (std::strcmp(form->pipe[i].json, Name) == 0) return static_cast<qsizetype>(i) < _pipe.size();
  return false;
}

QString TFTMessage::Text(const char* Name) const {
  if (_json) {
    if (!_obj.contains(Name)) return QString();
    const auto& v = _obj[Name];
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump());
  }
  const CommandForm* form = FormOf(_command);
  if (!form) return QString();
  for (size_t i = 0; i < form->pipe.size(); ++i)
    if (std::strcmp(form->pipe[i].json, Name) == 0)
      return static_cast<qsizetype>(i) < _pipe.size() ? _pipe.at(static_cast<qsizetype>(i)) : QString();
  return QString();
}

std::int64_t TFTMessage::Int(const char* Name, std::int64_t Default) const {
  std::int64_t v = 0;
  return Has(Name) && ParseNumber(Text(Name), v) ? v : Default;
}

std::optional<std::int64_t> TFTMessage::StrictInt(const char* Name) const {
  std::int64_t v = 0;
  if (!ParseNumber(Text(Name), v)) return std::nullopt;
  return v;
}

bool TFTMessage::Flag(const char* Name, bool Default) const {
  if (!Has(Name)) return Default;
  const QString t = Text(Name);
  if (_json) return t == QLatin1String("1");
  const CommandForm* form = FormOf(_command);
  for (const auto& f : form->pipe) {
    if (std::strcmp(f.json, Name) != 0) continue;
    switch (f.kind) {
      case Kind::Inverted: return t == QLatin1String("0");
      case Kind::InvertedNot1: return t != QLatin1String("1");
      default: return t == QLatin1String("1");
    }
  }
  return Default;
}

QChar TFTMessage::Caller() const {
  const QString t = Text("CallerType");
  return t.isEmpty() ? QChar() : t.at(0);
}

// ---- Chunk packets --------------------------------------------------------------------------

bool FT_IsFileId(const QString& Id) {
  if (Id.size() != 32) return false;
  for (const QChar c : Id)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
      return false;
  return true;
}

QByteArray FT_MakeChunkHeader(QChar CallerType, const QString& FileId, int Chunk, int PayloadLength) {
  if (CallerType.unicode() > 127 || FileId.size() != 32 || Chunk < 0 || Chunk > 999999999 || PayloadLength < 0 ||
      PayloadLength > FT_MaxPayload)
    return QByteArray();
  QByteArray h;
  h.reserve(FT_ChunkHeaderSize);
  h.append(static_cast<char>(CallerType.unicode()));
  h.append(FileId.toLatin1());
  h.append(QByteArray::number(Chunk).rightJustified(9, '0'));
  h.append(QByteArray::number(PayloadLength).rightJustified(6, '0'));
  return h.size() == FT_ChunkHeaderSize ? h : QByteArray();
}

void FT_SetChunkHeaderNumbers(QByteArray& Header, int Chunk, int PayloadLength) {
  if (Header.size() != FT_ChunkHeaderSize) return;
  const QByteArray n = QByteArray::number(Chunk).rightJustified(9, '0');
  const QByteArray l = QByteArray::number(PayloadLength).rightJustified(6, '0');
  if (n.size() != 9 || l.size() != 6) return;
  std::memcpy(Header.data() + 33, n.constData(), 9);
  std::memcpy(Header.data() + 42, l.constData(), 6);
}

std::optional<TFTChunkPacket> FT_ParseChunkPacket(const QByteArray& Packet, QString& Error) {
  Error.clear();
  if (Packet.size() < FT_ChunkHeaderSize) {
    Error = QStringLiteral("short packet ") + QString::number(Packet.size());
    return std::nullopt;
  }
  TFTChunkPacket p;
  p.CallerType = QLatin1Char(Packet.at(0));
  p.FileId = QString::fromLatin1(Packet.mid(1, 32));
  const QByteArray chunkText = Packet.mid(33, 9);
  const QByteArray lengthText = Packet.mid(42, 6);
  auto digits = [](const QByteArray& t) {
    for (const char c : t)
      if (c < '0' || c > '9') return false;
    return true;
  };
  const int length = digits(lengthText) ? lengthText.toInt() : 0;
  const qsizetype payload = Packet.size() - FT_ChunkHeaderSize;
  if (length != payload) {
    Error = p.FileId + QStringLiteral(" wrong packet ") + QString::number(payload) + QStringLiteral("<>") +
            QString::number(length);
    return std::nullopt;
  }
  if (!digits(chunkText)) {
    Error = QStringLiteral("chunk number not a number: ") + QString::fromLatin1(chunkText);
    return std::nullopt;
  }
  if (!FT_IsFileId(p.FileId) || (p.CallerType != QLatin1Char('C') && p.CallerType != QLatin1Char('H'))) {
    Error = QStringLiteral("bad header");
    return std::nullopt;
  }
  p.Chunk = chunkText.toInt();
  p.Payload = Packet.mid(FT_ChunkHeaderSize);
  return p;
}
