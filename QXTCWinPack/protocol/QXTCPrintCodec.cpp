/*
 * Builds and parses the bar-separated print words and the binary chunk packet with its fixed-width
 * digit header. Encoding refuses numbers that do not fit their width, because one digit too many
 * would shift what follows it. Parsing checks the packet size before it slices, and
 * PrintChunkMessageLength works out the full message size from the first bytes alone, before the
 * rest has arrived. Apart from the caller's Error text, nothing is shared between calls.
 */
#include "QXTCPrintCodec.h"

namespace corvane::protocol {

namespace {

constexpr QChar kBar = QLatin1Char('|');

// The closing bar also serves as the separator before the first field, so encoders append the id
// directly.
QString word(const char* Word) { return kBar + QLatin1String(Word) + kBar; }

// Value zero-padded to Width digits; empty when it does not fit.
QByteArray digits(std::int64_t Value, int Width) {
  // A minus sign would take the place of a digit, and decimalOrZero would then read the whole
  // field as 0.
  if (Value < 0) return {};
  QByteArray text = QByteArray::number(static_cast<qlonglong>(Value));
  // With Width 3, 7 becomes "007" and 1000 gives an empty array, which EncodePrintChunk takes as a
  // refusal.
  if (text.size() > Width) return {};
  return text.rightJustified(Width, '0');
}

// A run of decimal digits; anything else reads as 0.
int decimalOrZero(QByteArrayView Field) {
  if (Field.isEmpty()) return 0;
  int value = 0;
  for (const char c : Field) {
    if (c < '0' || c > '9') return 0;
    // Cannot overflow for the fields read here: the widest has 6 digits, so the result is at most
    // 999999.
    value = value * 10 + (c - '0');
  }
  return value;
}

int intOrZero(const QString& Text) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

std::int64_t int64OrZero(const QString& Text) {
  bool ok = false;
  const qlonglong v = Text.trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

}  // namespace

QString EncodePrintAnnounce(const QString& IdFile, std::int64_t FileSize, int NChunks) {
  return word(PrintAnnounceWord) + IdFile + kBar + QString::number(FileSize) + kBar + QString::number(NChunks) + kBar;
}

QString EncodePrintChunkRequest(const QString& IdFile, int Chunk) {
  return word(PrintChunkRequestWord) + IdFile + kBar + QString::number(Chunk) + kBar;
}

QString EncodePrintEnd(const QString& IdFile, QChar Opt) { return word(PrintEndWord) + IdFile + kBar + Opt + kBar; }

QString EncodePrintAbort() { return word(PrintAbortWord); }

std::optional<TPrintWord> ParsePrintWord(const QStringList& Parts) {
  const QString name = Parts.value(1);
  TPrintWord w;
  // Taken before the kind is known, since three of the four words carry the id in piece 2.
  w.IdFile = Parts.value(2);
  if (name == QLatin1String(PrintAnnounceWord)) {
    w.Kind = TPrintWord::TKind::Announce;
    w.FileSize = int64OrZero(Parts.value(3));
    w.NChunks = intOrZero(Parts.value(4));
  } else if (name == QLatin1String(PrintChunkRequestWord)) {
    w.Kind = TPrintWord::TKind::ChunkRequest;
    w.Chunk = intOrZero(Parts.value(3));
  } else if (name == QLatin1String(PrintEndWord)) {
    w.Kind = TPrintWord::TKind::End;
    const QString opt = Parts.value(3);
    if (!opt.isEmpty()) w.Opt = opt.at(0);
  } else if (name == QLatin1String(PrintAbortWord)) {
    w.Kind = TPrintWord::TKind::Abort;
    // An abort concerns no single file, so whatever stood in piece 2 is dropped.
    w.IdFile.clear();
  } else {
    return std::nullopt;
  }
  return w;
}

QByteArray EncodePrintChunk(const QString& IdFile, int Chunk, int NChunks, const QByteArray& Data,
                            const QString& Checksum) {
  // The id is measured in UTF-8 bytes, not characters, because the parser cuts the header at byte
  // offsets.
  const QByteArray id = IdFile.toUtf8();
  const QByteArray chunk = digits(Chunk, 3), count = digits(NChunks, 3), length = digits(Data.size(), 6);
  // An empty payload passes this test, as its length is written as "000000".
  if (id.size() != PrintIdSize || chunk.isEmpty() || count.isEmpty() || length.isEmpty()) return {};
  QByteArray packet;
  packet.reserve(PrintChunkHeaderSize + Data.size() + Checksum.size());
  packet += id;
  packet += chunk;
  packet += count;
  packet += length;
  packet += Data;
  packet += Checksum.toLatin1();
  return packet;
}

std::optional<TPrintChunk> ParsePrintChunk(const QByteArray& Packet, QString& Error) {
  if (Packet.size() < PrintChunkHeaderSize) {
    Error = QStringLiteral("print chunk header cut short");
    return std::nullopt;
  }
  const QByteArrayView p(Packet);
  TPrintChunk c;
  // The length is read first because the size check and the payload slices below depend on it. It
  // is never negative, as a minus sign is not a digit.
  c.Length = decimalOrZero(p.sliced(24, 6));
  if (Packet.size() < PrintChunkHeaderSize + c.Length) {
    Error = QStringLiteral("print chunk cut short");
    return std::nullopt;
  }
  c.IdFile = QString::fromUtf8(p.first(PrintIdSize));
  c.Chunk = decimalOrZero(p.sliced(18, 3));
  c.NChunks = decimalOrZero(p.sliced(21, 3));
  c.Data = Packet.mid(PrintChunkHeaderSize, c.Length);
  // Whatever follows the payload is the checksum, of any length and possibly empty; it is not
  // compared with the data here.
  c.Checksum = QString::fromUtf8(p.sliced(PrintChunkHeaderSize + c.Length));
  return c;
}

std::int64_t PrintChunkMessageLength(const std::uint8_t* Message, std::uint32_t Length) {
  constexpr int kTag = 1, kChecksum = 32;
  // The length field ends at byte 30 of the message, so tag and header together need 31 bytes.
  if (!Message || Length < std::uint32_t(kTag + PrintChunkHeaderSize)) return -1;
  const QByteArrayView field(reinterpret_cast<const char*>(Message) + kTag + 24, 6);
  // Checked here because decimalOrZero would turn a malformed field into 0, which looks like a
  // valid empty payload.
  for (const char c : field)
    if (c < '0' || c > '9') return -1;
  // A field of "000500" gives 1 + 30 + 500 + 32 = 563 bytes.
  return kTag + PrintChunkHeaderSize + decimalOrZero(field) + kChecksum;
}

}  // namespace corvane::protocol
