/*
 * Plain text helpers: grouping IDs, splitting lists, prefixing Windows paths, checking MAC
 * addresses and mixing characters. They keep no state between calls apart from one compiled
 * pattern. The two splitters follow different rules: one knows no quotes and drops an empty last
 * piece, the other honours quotes and keeps it.
 */
#include "UN_StringFunctions.h"

#include <QRegularExpression>

#include <cstring>

QString SF_RemoveSpaces(const QString& Text) {
  QString result = Text;
  result.remove(QLatin1Char(' '));
  return result;
}

QString SF_FormatID(const QString& Text) {
  // Old spaces go first, so text that is already grouped comes out the same: "1234567" and "123
  // 456 7" both give "123 456 7".
  const QString compact = SF_RemoveSpaces(Text);
  QStringList groups;
  for (qsizetype i = 0; i < compact.size(); i += 3) groups << compact.mid(i, 3);
  return groups.join(QLatin1Char(' '));
}

QString SF_ReplaceText(const QString& Text, const QString& OldText, const QString& NewText,
                       bool IgnoreCase) {
  // Qt would insert the new text around every character when asked to replace an empty string.
  if (OldText.isEmpty()) return Text;
  QString result = Text;
  return result.replace(OldText, NewText, IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

// Guarded because QString::right returns the whole text for a negative count.
QString SF_RightStr(const QString& Text, int N) { return N <= 0 ? QString() : Text.right(N); }

QString SF_DigitsOnly(const QString& Text) {
  QString result;
  for (const QChar c : Text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) result += c;
  return result;
}

// Empty text leaves List as it was, without clearing it. One empty piece at the end is dropped and
// inner ones stay: "a,,b," gives a, empty, b.
void SF_SplitToList(const QString& Text, const QString& Delimiter, QStringList& List) {
  if (Text.isEmpty()) return;
  List.clear();
  if (Delimiter.isEmpty()) {
    List << Text;
    return;
  }
  QStringList pieces = Text.split(Delimiter, Qt::KeepEmptyParts);
  if (pieces.size() > 1 && pieces.last().isEmpty()) pieces.removeLast();
  List << pieces;
}

QString SF_GetToken(const QString& Text, const QString& Delimiter, int Index) {
  QStringList pieces;
  SF_SplitToList(Text, Delimiter, pieces);
  if (pieces.isEmpty()) return QString();
  // -1 asks for the last piece; after the split above, "a;b;" gives b.
  if (Index == -1) return pieces.last();
  if (Index < 0 || Index >= pieces.size()) return QString();
  return pieces.at(Index);
}

// Clears List even for empty text. For a,"b,c", the pieces are a, then b,c and an empty one. A
// quote counts only at the start of a piece, an unclosed one runs to the end of the text, and text
// right after a closing quote starts a new piece.
void SF_SetDelimitedText(const QString& Text, QStringList& List, QChar Delimiter) {
  const QChar quote = QLatin1Char('"');
  List.clear();
  const qsizetype n = Text.size();
  qsizetype p = 0;
  while (p < n) {
    QString piece;
    if (Text.at(p) == quote) {
      // Quoted piece: up to the closing quote; "" inside stands for one quote.
      ++p;
      while (p < n) {
        if (Text.at(p) == quote) {
          if (p + 1 < n && Text.at(p + 1) == quote) {
            piece += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        piece += Text.at(p++);
      }
    } else {
      const qsizetype start = p;
      while (p < n && Text.at(p) != Delimiter) ++p;
      piece = Text.mid(start, p - start);
    }
    List << piece;
    if (p < n && Text.at(p) == Delimiter) {
      if (p + 1 == n) List << QString();  // a delimiter at the end gives an empty last piece
      ++p;
    }
  }
}

QString SF_AddLongPathPrefix(const QString& Path) {
  // Tested first because a prefixed path also starts with two backslashes and would otherwise be
  // taken for a network path.
  if (Path.startsWith(QLatin1String("\\\\?\\"))) return Path;
  // \\srv\share becomes \\?\UNC\srv\share: the two leading backslashes are replaced, not kept.
  if (Path.startsWith(QLatin1String("\\\\"))) return QLatin1String("\\\\?\\UNC\\") + Path.mid(2);
  return QLatin1String("\\\\?\\") + Path;
}

bool SF_IsValidMACAddress(const QString& Text) {
  // Anchored, so the whole text must match; ":" and "-" may be mixed, but a separator is required.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("([0-9A-Fa-f]{2}[:-]){5}([0-9A-Fa-f]{2})")),
      QRegularExpression::CaseInsensitiveOption);
  return pattern.match(Text).hasMatch();
}

QString SF_MixText(const QString& Text) {
  // Works on the UTF-16 code units as little-endian bytes, as the ID derivation defines it.
  const qsizetype length = Text.size();
  QByteArray bytes(length * 2, '\0');
  for (qsizetype i = 0; i < length; ++i) {
    const char16_t unit = Text.at(i).unicode();
    bytes[2 * i] = static_cast<char>(unit & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(unit >> 8);
  }
  const qsizetype h = length / 2;
  qsizetype r = 2 * h - 1;
  char* data = bytes.data();
  for (qsizetype round = 0; round < h; ++round, r -= 2) {
    const char first0 = data[0];
    const char first1 = data[1];
    // Here r counts bytes, while the two stores below use it as a character index. IDs depend on
    // this exact result: "ABCD" becomes "BCCA" after the first round and "CBCA" after the second.
    // With an odd length the last character stays in place, and texts shorter than two characters
    // are unchanged.
    std::memmove(data, data + 2, static_cast<size_t>(r));
    data[2 * r] = first0;
    data[2 * r + 1] = first1;
  }
  QString result(length, Qt::Uninitialized);
  for (qsizetype i = 0; i < length; ++i) {
    result[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
  }
  return result;
}
