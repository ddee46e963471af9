#include "QXTCClipboardCodec.h"

namespace corvane::protocol {

QByteArray EncodeUtf16LE(const QString& Text) {
  QByteArray out(Text.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const char16_t u = Text.at(i).unicode();
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

QString DecodeUtf16LE(const QByteArray& Bytes) {
  QString text(Bytes.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i)
    text[i] = QChar(char16_t(std::uint8_t(Bytes[2 * i]) | (std::uint8_t(Bytes[2 * i + 1]) << 8)));
  return text;
}

TClipboardText EncodeClipboardText(int PeerVersion, const QString& Text) {
  if (PeerVersion <= kClipboardUtf8UpToVersion) return {Text.toUtf8(), false};
  return {EncodeUtf16LE(Text), PeerVersion > kClipboardWholeUpToVersion};
}

QString DecodeClipboardText(int PeerVersion, const QByteArray& Bytes) {
  return PeerVersion > kClipboardUtf8UpToVersion ? DecodeUtf16LE(Bytes) : QString::fromUtf8(Bytes);
}

qsizetype ClipboardPieceCount(const QByteArray& Data) {
  return (Data.size() + kClipboardPieceBytes - 1) / kClipboardPieceBytes;
}

QByteArray ClipboardPiece(const QByteArray& Data, qsizetype Index, bool& Last) {
  const qsizetype at = Index * kClipboardPieceBytes;
  Last = at + kClipboardPieceBytes >= Data.size();
  return Data.mid(at, kClipboardPieceBytes);
}

QByteArray EncodeClipboardFiles(const QString& List) { return EncodeUtf16LE(List); }
QString DecodeClipboardFiles(const QByteArray& Bytes) { return DecodeUtf16LE(Bytes); }

QByteArray EncodeChatMessage(const QString& Text) { return Text.toUtf8(); }
QString DecodeChatMessage(const QByteArray& Bytes) { return QString::fromUtf8(Bytes); }

}  // namespace corvane::protocol
