#pragma once
// The receivers of the message families that a session reads from a peer's data channels, one
// per tag (the transport hands each message up by its tag, see RTCInterfaces.h): each reads what
// follows its tag and hands the family's fields to its handler, or drops a message it cannot
// read through the peer (logged and counted). The session component registers them with its
// client component (TQXTCDesktopControl::BindClient); the transport's tests register them too.
//
// Tags: "0" text, "1" file chunk, "2" file list, "3" desktop event, "4" clipboard text,
// "5" chat, "6" pointer image, "7" file list (old form), "8" print chunk, "9" clipboard files,
// "C" clipboard piece. The tags of plain bytes ("1", "3", "5", "6", "9") need no reader: their
// handler is the receiver.
//
// Threads: receivers and handlers run on the engine library's threads.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <functional>

#include "RTCInterfaces.h"

namespace corvane::session {

// "0": the text after the tag, read as UTF-8.
using TTextHandler = std::function<void(const TPeerSender& Sender, const QString& Text)>;
TMessageReceiver TextReceiver(TTextHandler Handler);

// "2": by the list letter after the tag, D deleted, L listing, R to delete, S to send, each with
// the bytes after the letter; any other letter, or none, goes to List with the letter kept. A
// list whose handler is empty is left alone.
struct TFileListHandlers {
  TMessageReceiver List, Deleted, ToDelete, ToSend;
};
TMessageReceiver FileListReceiver(TFileListHandlers Handlers);

// "7": the list letter (the first UTF-8 character after the tag) and the bytes after its first
// byte; a list without a letter, or with "X", is dropped.
using TFileListOOHandler = std::function<void(const TPeerSender& Sender, QChar ListType, const QByteArray& Data)>;
TMessageReceiver FileListOOReceiver(TFileListOOHandler Handler);

// "4": a peer above version 40504004 writes the tag as one UTF-16LE character (a zero byte
// follows it, dropped when missing); older peers write one byte. The handler gets the text bytes.
TMessageReceiver ClipboardReceiver(TMessageReceiver Handler);

// "C": one piece of a long clipboard text, UTF-16LE throughout (tag, flag "C" more pieces follow
// or "E" the last one, text). The pieces are joined in the peer's clipboard cache and the handler
// gets the whole text (UTF-16LE) once, with its last piece; a text above the cache's bound is
// dropped with a log line.
TMessageReceiver ClipboardPieceReceiver(TMessageReceiver Handler);

// "8": the print chunk packet, parsed once (QXTCPrintCodec.h); one cut short is dropped.
using TPrintChunkHandler = std::function<void(const TPeerSender& Sender, const QString& idfile, int chunk, int numchunk,
                                              int ChunkSize, const QString& Checksum, const QByteArray& data)>;
TMessageReceiver PrintChunkReceiver(TPrintChunkHandler Handler);

}  // namespace corvane::session
