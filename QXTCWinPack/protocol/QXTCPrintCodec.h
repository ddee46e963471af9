#pragma once
// Remote printing on the wire: the print words and the print chunk packet, written and read
// here for both ends (the host that offers and serves print files, the controller that pulls
// them).
//
// Words (text messages): "|CRMFTP|" id "|" size "|" chunks "|" (the host offers a file),
// "|CSMFTP|" id "|" chunk "|" (the controller asks for one chunk, numbered from 1),
// "|ERFTP|" id "|" O, E or A "|" (a job ends: done, failed, aborted) and "|AFTP|" (the host
// withdraws every file it offered).
//
// Chunk packet: a 30-byte header - the id in 18 bytes, the chunk number and the chunk count
// in 3 digits each, the payload length in 6 digits, all zero-padded - followed by the payload
// and then the payload's checksum text up to the end of the packet.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvane::protocol {

// ---- Words --------------------------------------------------------------------------------------

inline constexpr char PrintAnnounceWord[] = "CRMFTP";
inline constexpr char PrintChunkRequestWord[] = "CSMFTP";
inline constexpr char PrintEndWord[] = "ERFTP";
inline constexpr char PrintAbortWord[] = "AFTP";

QString EncodePrintAnnounce(const QString& IdFile, std::int64_t FileSize, int NChunks);
QString EncodePrintChunkRequest(const QString& IdFile, int Chunk);
// Opt: 'O' done, 'E' failed, 'A' aborted.
QString EncodePrintEnd(const QString& IdFile, QChar Opt);
QString EncodePrintAbort();

// One received print word, from the pieces of the text split at '|' (the first piece is the
// empty one before the leading '|'). A number that is missing or not a number reads as 0; a
// missing option as a null character.
struct TPrintWord {
  enum class TKind : std::uint8_t { Announce, ChunkRequest, End, Abort };
  TKind Kind = TKind::Abort;
  QString IdFile;
  std::int64_t FileSize = 0;  // Announce
  int NChunks = 0;            // Announce
  int Chunk = 0;              // ChunkRequest
  QChar Opt;                  // End
};
// Nothing when the pieces name no print word.
std::optional<TPrintWord> ParsePrintWord(const QStringList& Parts);

// ---- Chunk packets ----------------------------------------------------------------------------

inline constexpr int PrintChunkHeaderSize = 30;
inline constexpr int PrintIdSize = 18;

// The whole packet; empty when a field does not fit its width (an id that is not 18 bytes,
// numbers beyond their digits).
QByteArray EncodePrintChunk(const QString& IdFile, int Chunk, int NChunks, const QByteArray& Data,
                            const QString& Checksum);

struct TPrintChunk {
  QString IdFile;
  int Chunk = 0;
  int NChunks = 0;
  int Length = 0;  // the length field; Data holds that many bytes
  QByteArray Data;
  QString Checksum;
};
// A number field that is not all digits reads as 0. Nothing, with Error set, when the packet
// is shorter than its header or than the payload its length field gives.
std::optional<TPrintChunk> ParsePrintChunk(const QByteArray& Packet, QString& Error);

// The length of a whole print chunk message (its one-byte tag, the packet and the 32 characters
// of the MD5 text that the senders put after the payload) from its first Length bytes; -1 when
// they hold no complete length field. What the engine library needs to join a chunk that a peer's
// SCTP cut into pieces (TMessageLengthReader).
std::int64_t PrintChunkMessageLength(const std::uint8_t* Message, std::uint32_t Length);

}  // namespace corvane::protocol
