#pragma once
// The file-list packets and the browse words: written and read here for both ends.
//
// Packet forms (on the peer's file-browser data channel):
//   current: "2", list letter, every entry followed by CR LF
//   old:     "7", list letter, the entries joined with "#"
// List letters: L folder listing, S files to send (folder tree), R delete these, D deleted.
//
// Browse words travel in pipe form: "|" word "|" then every field followed by "|".

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// Largest file-list packet taken from a peer.
inline constexpr qsizetype FL_MaxPacketSize = 64 * 1024 * 1024;

// The packet bytes; nothing (with Error) when an entry cannot be carried in that form:
// CR or LF in the current form, "#", CR or LF in the old form.
std::optional<QByteArray> FL_MakePack(const QStringList& Entries, QChar ListType, QString* Error = nullptr);
std::optional<QByteArray> FL_MakePack00(const QStringList& Entries, QChar ListType, QString* Error = nullptr);

struct TFileListPack {
  bool Old = false;   // tag "7"
  QChar Type;         // 'D', 'L', 'R' or 'S'
  QByteArray Data;    // the list text without tag and letter
};

// Reads a received packet. A current-form packet with an unknown letter is a listing that
// keeps that byte; an old-form packet with an unknown letter, an unknown tag or a packet
// beyond FL_MaxPacketSize gives nothing.
std::optional<TFileListPack> FL_ReadPack(const QByteArray& Packet);

// Lines of a current-form list (CR, LF or CR LF end a line; no empty line after the last end).
QStringList FL_Lines(const QByteArray& Data);
// Entries of an old-form list, split on "#", empty entries kept.
QStringList FL_Entries00(const QByteArray& Data);

// "|" Word "|" Field1 "|" ...; nothing (with Error) when a field holds "|", CR, LF or NUL.
std::optional<QString> FB_Command(const QString& Word, const QStringList& Fields, QString* Error = nullptr);

// Answers of the host.
QString FB_AnswerFDeleted(const QString& Folder);
QString FB_AnswerFsDeleted(const QStringList& Files);  // each file followed by "<"
QString FB_AnswerDCreated(const QString& Folder);
