#include "QXTCChannelReceivers.h"

#include <utility>

#include "QXTCClipboardCodec.h"
#include "QXTCPrintCodec.h"
#include "RTCGlobalFunctions.h"
#include "RTCTPeerClass.h"

namespace corvane::session {

namespace {

// The length of a message whose Data followed its one-byte tag.
std::uint32_t messageLength(const QByteArray& Data) { return std::uint32_t(Data.size()) + 1; }

// The first character of UTF-8 bytes (of at most four bytes), or none.
QChar firstCharacter(const QByteArray& Data) {
  const QString s = QString::fromUtf8(Data.left(4));
  return s.isEmpty() ? QChar() : s.at(0);
}

}  // namespace

TMessageReceiver TextReceiver(TTextHandler Handler) {
  return [Handler = std::move(Handler)](const TPeerSender& Sender, const QByteArray& Data) {
    Handler(Sender, QString::fromUtf8(Data));
  };
}

TMessageReceiver FileListReceiver(TFileListHandlers Handlers) {
  return [H = std::move(Handlers)](const TPeerSender& Sender, const QByteArray& Data) {
    const auto hand = [&](const TMessageReceiver& Handler, qsizetype From) {
      if (Handler) Handler(Sender, Data.mid(From));
    };
    switch (Data.isEmpty() ? '\0' : Data.at(0)) {
      case 'D': return hand(H.Deleted, 1);
      case 'L': return hand(H.List, 1);
      case 'R': return hand(H.ToDelete, 1);
      case 'S': return hand(H.ToSend, 1);
      default: return hand(H.List, 0);
    }
  };
}

TMessageReceiver FileListOOReceiver(TFileListOOHandler Handler) {
  return [Handler = std::move(Handler)](const TPeerSender& Sender, const QByteArray& Data) {
    const QChar letter = firstCharacter(Data);
    if (letter.isNull() || letter == QLatin1Char('X'))
      return Sender->DropMessage("file list without list letter", messageLength(Data));
    Handler(Sender, letter, Data.mid(1));
  };
}

TMessageReceiver ClipboardReceiver(TMessageReceiver Handler) {
  return [Handler = std::move(Handler)](const TPeerSender& Sender, const QByteArray& Data) {
    if (Sender->GetFullversionRemote() <= protocol::kClipboardWholeUpToVersion) return Handler(Sender, Data);
    if (Data.isEmpty() || Data.at(0) != 0) return Sender->DropMessage("clipboard tag cut short", messageLength(Data));
    Handler(Sender, Data.mid(1));
  };
}

TMessageReceiver ClipboardPieceReceiver(TMessageReceiver Handler) {
  return [Handler = std::move(Handler)](const TPeerSender& Sender, const QByteArray& Data) {
    // After the tag's first byte: its zero byte, the flag and its zero byte, the text.
    if (Data.size() < 3 || Data.at(0) != 0 || Data.at(2) != 0 || (messageLength(Data) % 2) != 0)
      return Sender->DropMessage("clipboard piece cut short", messageLength(Data));
    if (Data.at(1) != 'C' && Data.at(1) != 'E')
      return Sender->DropMessage("clipboard piece without flag", messageLength(Data));
    const QString piece = Utf16LEToText(Data.mid(1));
    if (piece.isEmpty()) return;
    // The pieces are joined in place and the text is handed on once, whole, with its last piece:
    // handing on the text so far for every piece copies it again and again.
    QString whole;
    switch (Sender->AppendClipboardPiece(QStringView(piece).mid(1), piece.at(0) == QLatin1Char('E'), whole)) {
      case TPeer::TClipboardPiece::Complete:
        Handler(Sender, TextToUtf16LE(whole));
        break;
      case TPeer::TClipboardPiece::Dropped:
        Sender->WriteLog(QStringLiteral("[ReceiveClipboardEX] clipboard text above ") +
                         QString::number(TPeer::kMaxClipboardCacheChars) +
                         QStringLiteral(" characters dropped (peer ") + Sender->GetIdPeer() + QLatin1Char(')'));
        break;
      case TPeer::TClipboardPiece::Incomplete:
        break;
    }
  };
}

TMessageReceiver PrintChunkReceiver(TPrintChunkHandler Handler) {
  return [Handler = std::move(Handler)](const TPeerSender& Sender, const QByteArray& Data) {
    QString error;
    const auto chunk = protocol::ParsePrintChunk(Data, error);
    if (!chunk) return Sender->DropMessage(error.toLatin1().constData(), messageLength(Data));
    Handler(Sender, chunk->IdFile, chunk->Chunk, chunk->NChunks, chunk->Length, chunk->Checksum, chunk->Data);
  };
}

}  // namespace corvane::session
