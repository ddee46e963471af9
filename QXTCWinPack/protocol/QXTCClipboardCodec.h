#pragma once
// The clipboard pieces a session sends and receives: clipboard texts in the form the peer's
// version reads, the pieces of a long text, the list of clipboard files, and chat messages.
// The host, the controller and the desktop viewer write and read them here. The tag byte of
// each packet is the transport's ("4" text, "CC"/"CE" pieces, "9" files, "5" chat); these
// functions make and read what follows it. The word that asks a host to read the clipboard
// it received ("|RECBR|") is a text word (QXTCTextWordCodec.h).

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace corvane::protocol {

// Peers up to this version read a clipboard text as UTF-8; later ones as UTF-16LE.
inline constexpr int kClipboardUtf8UpToVersion = 40301001;
// Peers up to this version read a clipboard text in one "4" packet; later ones in pieces.
inline constexpr int kClipboardWholeUpToVersion = 40504004;
// The bytes of one piece of a pieced clipboard text.
inline constexpr qsizetype kClipboardPieceBytes = 63000;

// UTF-16LE, two bytes a code unit, no byte-order mark; reading drops an odd last byte.
QByteArray EncodeUtf16LE(const QString& Text);
QString DecodeUtf16LE(const QByteArray& Bytes);

// A clipboard text as a peer of PeerVersion reads it: Pieced tells that it goes in pieces
// (ClipboardPiece), else in one "4" packet.
struct TClipboardText {
  QByteArray Bytes;
  bool Pieced = false;
};
TClipboardText EncodeClipboardText(int PeerVersion, const QString& Text);
// A received clipboard text (its pieces joined) from a peer of PeerVersion.
QString DecodeClipboardText(int PeerVersion, const QByteArray& Bytes);

// Pieces of Data: their count (none for empty data) and piece Index, Last set for the last one.
qsizetype ClipboardPieceCount(const QByteArray& Data);
QByteArray ClipboardPiece(const QByteArray& Data, qsizetype Index, bool& Last);

// The list of clipboard files as it travels: the list text (one entry per file, each ended
// by a null character, the list by one more, or the JSON list) in UTF-16LE.
QByteArray EncodeClipboardFiles(const QString& List);
QString DecodeClipboardFiles(const QByteArray& Bytes);

// A chat message: its text in UTF-8.
QByteArray EncodeChatMessage(const QString& Text);
QString DecodeChatMessage(const QByteArray& Bytes);

}  // namespace corvane::protocol
