/*
 * Builds and reads the byte packets that carry file lists, and builds the pipe-separated browse
 * words. Both packet writers go through one shared helper that checks the list letter and the
 * entries before any bytes are made, then add the entries in their own way. On the receiving side
 * FL_ReadPack strips tag and letter, and its Old flag tells the caller whether FL_Lines or
 * FL_Entries00 fits the remaining data. Nothing is kept between calls.
 */
#include "QXTCFileListCodec.h"

namespace {

bool KnownType(char c) { return c == 'D' || c == 'L' || c == 'R' || c == 'S'; }

// Makes only the tag and letter; the caller appends the list. Forbidden holds the characters that
// form refuses: a "#" inside an old-form entry, for example, would read back as two entries.
std::optional<QByteArray> MakePack(const char* Tag, const QStringList& Entries, QChar ListType, QString* Error,
                                   const QString& Forbidden) {
  // toLatin1 gives 0 for a character outside Latin-1, so such a letter is refused here too.
  if (!KnownType(ListType.toLatin1())) {
    if (Error) *Error = QStringLiteral("Unknown file-list type");
    return std::nullopt;
  }
  for (const QString& e : Entries) {
    for (const QChar c : Forbidden) {
      if (e.contains(c)) {
        if (Error)
          *Error = QStringLiteral("The entry \"%1\" holds a character (code %2) that this file-list form cannot carry")
                       .arg(QString(e).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                       .arg(c.unicode());
        return std::nullopt;
      }
    }
  }
  QByteArray out(Tag);
  out.append(ListType.toLatin1());
  return out;
}

}  // namespace

std::optional<QByteArray> FL_MakePack(const QStringList& Entries, QChar ListType, QString* Error) {
  auto out = MakePack("2", Entries, ListType, Error, QStringLiteral("\r\n"));
  if (!out) return out;
  for (const QString& e : Entries) out->append(e.toUtf8()).append("\r\n");
  return out;
}

std::optional<QByteArray> FL_MakePack00(const QStringList& Entries, QChar ListType, QString* Error) {
  auto out = MakePack("7", Entries, ListType, Error, QStringLiteral("#\r\n"));
  if (!out) return out;
  out->append(Entries.join(QLatin1Char('#')).toUtf8());
  return out;
}

std::optional<TFileListPack> FL_ReadPack(const QByteArray& Packet) {
  if (Packet.isEmpty() || Packet.size() > FL_MaxPacketSize) return std::nullopt;
  TFileListPack p;
  if (Packet.at(0) == '2') {
    // "2Lab" gives type L with "ab", while "2Xab" gives type L with "Xab"; a lone "2" is an empty
    // listing.
    if (Packet.size() >= 2 && KnownType(Packet.at(1))) {
      p.Type = QLatin1Char(Packet.at(1));
      p.Data = Packet.mid(2);
    } else {
      p.Type = QLatin1Char('L');
      p.Data = Packet.mid(1);
    }
    return p;
  }
  if (Packet.at(0) == '7') {
    if (Packet.size() < 2 || !KnownType(Packet.at(1))) return std::nullopt;
    p.Old = true;
    p.Type = QLatin1Char(Packet.at(1));
    p.Data = Packet.mid(2);
    return p;
  }
  return std::nullopt;
}

QStringList FL_Lines(const QByteArray& Data) {
  QStringList out;
  const QString text = QString::fromUtf8(Data);
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    out.append(text.mid(start, i - start));
    // Steps over the LF of a CR LF pair, so "a\r\nb" gives "a" and "b" without an empty line
    // between them.
    if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  if (start < n) out.append(text.mid(start));
  return out;
}

QStringList FL_Entries00(const QByteArray& Data) {
  // Splitting an empty text would give one empty entry instead of none.
  if (Data.isEmpty()) return {};
  return QString::fromUtf8(Data).split(QLatin1Char('#'));
}

std::optional<QString> FB_Command(const QString& Word, const QStringList& Fields, QString* Error) {
  QString out = QLatin1Char('|') + Word + QLatin1Char('|');
  for (const QString& f : Fields) {
    if (f.contains(QLatin1Char('|')) || f.contains(QLatin1Char('\r')) || f.contains(QLatin1Char('\n')) ||
        f.contains(QChar(0))) {
      if (Error) *Error = QStringLiteral("The text \"%1\" holds \"|\", CR, LF or NUL and cannot be sent with %2")
                              .arg(QString(f).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')), Word);
      return std::nullopt;
    }
    out += f + QLatin1Char('|');
  }
  return out;
}

QString FB_AnswerFDeleted(const QString& Folder) {
  return FB_Command(QStringLiteral("FDeleted"), {Folder}).value_or(QString());
}

// All files share one field: "a" and "b" give "|FsDeleted|a<b<|". If FB_Command refuses the field,
// the answer is an empty text.
QString FB_AnswerFsDeleted(const QStringList& Files) {
  QString field;
  for (const QString& f : Files) field += f + QLatin1Char('<');
  return FB_Command(QStringLiteral("FsDeleted"), {field}).value_or(QString());
}

QString FB_AnswerDCreated(const QString& Folder) {
  return FB_Command(QStringLiteral("DCreated"), {Folder}).value_or(QString());
}
