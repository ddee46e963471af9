/*
 * Turns clipboard texts, file lists and chat messages into bytes and back. The peer's version
 * picks the form of a clipboard text, so encoder and decoder must keep the same version limit.
 * File lists are UTF-16LE and chat is UTF-8, whatever the version.
 */
#include "QXTCClipboardCodec.h"

#include <QtEndian>

namespace corvane::protocol {

// The transport keeps its own pair for the tags it writes (it sits below this library).
QByteArray EncodeUtf16LE(const QString& Text) {
  QByteArray out(Text.size() * 2, Qt::Uninitialized);
  qToLittleEndian<char16_t>(Text.utf16(), Text.size(), out.data());
  return out;
}

QString DecodeUtf16LE(const QByteArray& Bytes) {
  QString text(Bytes.size() / 2, Qt::Uninitialized);
  qFromLittleEndian<char16_t>(Bytes.constData(), text.size(), text.data());
  return text;
}

TClipboardText EncodeClipboardText(int PeerVersion, const QString& Text) {
  if (PeerVersion <= kClipboardUtf8UpToVersion) return {Text.toUtf8(), false};
  // Version 40301002 gets UTF-16LE in one packet, 40504005 gets it in pieces.
  return {EncodeUtf16LE(Text), PeerVersion > kClipboardWholeUpToVersion};
}

QString DecodeClipboardText(int PeerVersion, const QByteArray& Bytes) {
  return PeerVersion > kClipboardUtf8UpToVersion ? DecodeUtf16LE(Bytes) : QString::fromUtf8(Bytes);
}

qsizetype ClipboardPieceCount(const QByteArray& Data) {
  // Rounds up: 63000 bytes make 1 piece, 63001 make 2, and 0 make none.
  return (Data.size() + kClipboardPieceBytes - 1) / kClipboardPieceBytes;
}

QByteArray ClipboardPiece(const QByteArray& Data, qsizetype Index, bool& Last) {
  const qsizetype at = Index * kClipboardPieceBytes;
  // For 63001 bytes, piece 1 starts at 63000, holds one byte and is the last.
  Last = at + kClipboardPieceBytes >= Data.size();
  return Data.mid(at, kClipboardPieceBytes);
}

QByteArray EncodeClipboardFiles(const QString& List) { return EncodeUtf16LE(List); }
QString DecodeClipboardFiles(const QByteArray& Bytes) { return DecodeUtf16LE(Bytes); }

QByteArray EncodeChatMessage(const QString& Text) { return Text.toUtf8(); }
QString DecodeChatMessage(const QByteArray& Bytes) { return QString::fromUtf8(Bytes); }

}  // namespace corvane::protocol
