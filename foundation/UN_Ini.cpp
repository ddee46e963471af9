/*
 * Reads and writes INI files by loading the whole file as lines, working on those lines and, for a
 * write, storing all of them again. No content is kept between calls: each TOwnIniFile method
 * starts from loadIni, and saveIni stores the text in the encoding that loadIni noted in IniText.
 * findSection gives the line range that the key lookups scan, and splitEntry picks the entries out
 * of it. The free functions at the end turn exceptions into a log line and a fallback result,
 * while the class lets them through.
 */
#include "UN_Ini.h"

#include <sys/stat.h>

#include "MachineRoot.h"
#include "UN_GlobalFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <stdexcept>

namespace {

const QByteArray kUtf16Bom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// The file's lines and how it was stored.
struct IniText {
  QStringList lines;
  bool utf16 = false;
  bool utf8Bom = false;
  // Tells saveIni to take over the old file's mode; for a missing file it stays false and the text
  // is empty.
  bool existed = false;
};

// A missing file is no error and gives no lines, so a first write can start from nothing. A
// directory or a file that cannot be opened raises instead.
IniText loadIni(const QString& name) {
  const QString fileName = IniFileIgnoringCase(name);
  IniText text;
  QFileInfo info(fileName);
  if (!info.exists()) return text;
  QFile file(fileName);
  if (info.isDir() || !file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot read the INI file");
  text.existed = true;
  QByteArray bytes = file.readAll();
  QString content;
  if (bytes.startsWith(kUtf16Bom)) {
    text.utf16 = true;
    content = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
  } else {
    text.utf8Bom = bytes.startsWith(kUtf8Bom);
    content = QString::fromUtf8(text.utf8Bom ? bytes.mid(3) : bytes);
  }
  content.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Only lone carriage returns are left by now. In the other order each CR LF pair would become
  // two line breaks and put an empty line after every line.
  content.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.lines = content.split(QLatin1Char('\n'));
  // The final line break leaves one empty element: "a\nb\n" splits into "a", "b" and "". Since
  // saveIni ends each line with a break, keeping it would add an empty line with every write.
  if (!text.lines.isEmpty() && text.lines.last().isEmpty()) text.lines.removeLast();
  return text;
}

void saveIni(const QString& name, const IniText& text) {
  const QString fileName = IniFileIgnoringCase(name);
  QString content;
  for (const QString& line : text.lines) content += line + QLatin1String("\r\n");
  QByteArray bytes;
  if (text.utf16) {
    // The encoder writes no byte-order mark by default, so it is put in front here; without it
    // loadIni would take the file for UTF-8.
    bytes = kUtf16Bom + QByteArray(QStringEncoder(QStringEncoder::Utf16LE).encode(content));
  } else {
    bytes = (text.utf8Bom ? kUtf8Bom : QByteArray()) + content.toUtf8();
  }
  // An existing file keeps its mode; a new one is 0644.
  mode_t mode = 0644;
  struct stat st {};
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  if (text.existed && ::stat(QFile::encodeName(fileName).constData(), &st) == 0) mode = st.st_mode & 07777;
  if (!corvane::platform::writeFileAtomically(fileName, bytes, mode, true))
    throw std::runtime_error("Cannot write the INI file");
}

// Section name of a "[name]" line; false for other lines.
bool sectionOf(const QString& line, QString& name) {
  const QString t = line.trimmed();
  if (!t.startsWith(QLatin1Char('['))) return false;
  const qsizetype close = t.indexOf(QLatin1Char(']'));
  // Text after the closing bracket is ignored, and without one the rest of the line is the name:
  // "[A] x" and "[A" both give "A".
  name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
  return true;
}

bool isComment(const QString& line) {
  const QString t = line.trimmed();
  return t.startsWith(QLatin1Char(';'));
}

// Key and value of a "key=value" line; false for other lines.
bool splitEntry(const QString& line, QString& key, QString& value) {
  if (isComment(line)) return false;
  // The first "=" divides the line, so a value may hold more of them: "k=a=b" gives key "k" and
  // value "a=b".
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) return false;
  key = line.left(eq).trimmed();
  value = line.mid(eq + 1).trimmed();
  return !key.isEmpty();
}

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index range [begin, end) of the first section with that name; begin = -1 when missing.
void findSection(const QStringList& lines, const QString& section, qsizetype& begin,
                 qsizetype& end) {
  begin = -1;
  end = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString name;
    if (!sectionOf(lines.at(i), name)) continue;
    // The next header of whatever name ends the range, so a second section with the same name is
    // not reached.
    if (begin >= 0) {
      end = i;
      return;
    }
    // The range starts after the header. An empty section thus has begin equal to end, which
    // differs from a missing one with begin at -1.
    if (sameName(name, section.trimmed())) begin = i + 1;
  }
  if (begin >= 0) end = lines.size();
}

QString unquote(const QString& value) {
  // The length test keeps a single quote character, which is its own first and last, from counting
  // as a pair.
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
    return value.mid(1, value.size() - 2);
  return value;
}

// A value with fewer than six fields gives an empty sort key; "a|b|c|d|e|f" gives "f".
QString sixthField(const QString& value) { return value.split(QLatin1Char('|')).value(5); }

}  // namespace

QString IniFileIgnoringCase(const QString& FileName) {
  if (FileName.isEmpty() || QFileInfo::exists(FileName)) return FileName;
  const QFileInfo info(FileName);
  const QString name = info.fileName();
  if (name.isEmpty()) return FileName;
  const QDir folder = info.dir();
  if (!folder.exists()) return FileName;
  // Only names of the same length can match; the listing is sorted by name.
  const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& entry : entries)
    if (entry.size() == name.size() && entry.compare(name, Qt::CaseInsensitive) == 0) return folder.filePath(entry);
  return FileName;
}

bool IniFileExists(const QString& FileName) { return QFileInfo::exists(IniFileIgnoringCase(FileName)); }

QString IniEncodeText(const QString& Text) {
  QString result = Text;
  result.replace(QLatin1String("["), QLatin1String("&#91;"));
  result.replace(QLatin1String("]"), QLatin1String("&#93;"));
  result.replace(QLatin1String("="), QLatin1String("&#61;"));
  // unquote would strip such an enclosing pair when the value is read back, so the quotes are
  // escaped; inner quotes are replaced along with them.
  if (result.startsWith(QLatin1Char('"')) && result.endsWith(QLatin1Char('"')))
    result.replace(QLatin1String("\""), QLatin1String("&#34;"));
  return result;
}

QString IniDecodeText(const QString& Text) {
  QString result = Text;
  result.replace(QLatin1String("&#91;"), QLatin1String("["));
  result.replace(QLatin1String("&#93;"), QLatin1String("]"));
  result.replace(QLatin1String("&#61;"), QLatin1String("="));
  result.replace(QLatin1String("&#34;"), QLatin1String("\""));
  return result;
}

QString TOwnIniFile::ReadString(const QString& Section, const QString& Key,
                                const QString& Default) const {
  const IniText text = loadIni(FFileName);
  qsizetype begin = 0, end = 0;
  findSection(text.lines, Section, begin, end);
  // The test of begin guards the missing section, whose range starts at -1 and would index outside
  // the list.
  for (qsizetype i = begin; begin >= 0 && i < end; ++i) {
    QString key, value;
    if (splitEntry(text.lines.at(i), key, value) && sameName(key, Key.trimmed()))
      return unquote(value);
  }
  return Default;
}

void TOwnIniFile::WriteString(const QString& Section, const QString& Key,
                              const QString& Value) const {
  IniText text = loadIni(FFileName);
  const QString entry = Key.trimmed() + QLatin1Char('=') + Value;
  qsizetype begin = 0, end = 0;
  findSection(text.lines, Section, begin, end);
  if (begin < 0) {
    text.lines << QLatin1Char('[') + Section.trimmed() + QLatin1Char(']') << entry;
  } else {
    qsizetype insertAt = begin;
    bool replaced = false;
    for (qsizetype i = begin; i < end; ++i) {
      QString key, value;
      if (splitEntry(text.lines.at(i), key, value) && sameName(key, Key.trimmed())) {
        text.lines[i] = entry;
        replaced = true;
        break;
      }
      // Remembers the place after the last line that is not blank, so a new key joins the entries
      // and the blank lines before the next header stay below it. With "a=1" at 3, a blank at 4
      // and a header at 5, the entry goes in at 4.
      if (!text.lines.at(i).trimmed().isEmpty()) insertAt = i + 1;
    }
    if (!replaced) text.lines.insert(insertAt, entry);
  }
  saveIni(FFileName, text);
}

bool TOwnIniFile::SectionExists(const QString& Section) const {
  qsizetype begin = 0, end = 0;
  findSection(loadIni(FFileName).lines, Section, begin, end);
  return begin >= 0;
}

QStringList TOwnIniFile::ReadSection(const QString& Section) const {
  const IniText text = loadIni(FFileName);
  qsizetype begin = 0, end = 0;
  findSection(text.lines, Section, begin, end);
  QStringList keys;
  for (qsizetype i = begin; begin >= 0 && i < end; ++i) {
    QString key, value;
    if (splitEntry(text.lines.at(i), key, value)) keys << key;
  }
  return keys;
}

void TOwnIniFile::ReadSectionValues(const QString& Section, QStringList& Strings, int top) const {
  Strings.clear();
  struct Line {
    QString text;
    QString sortKey;
  };
  QList<Line> lines;
  for (const QString& key : ReadSection(Section)) {
    const QString value = ReadString(Section, key, QString());
    lines.append({key + QLatin1Char('=') + value, sixthField(value)});
  }
  // Lines with equal sort keys stay in file order because the sort is stable; those without a
  // sixth field come last.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.sortKey.compare(b.sortKey, Qt::CaseInsensitive) > 0;
  });
  // top is the last index wanted, not a count: 0 keeps one line, -1 keeps none, and 4 with three
  // lines keeps three. Widening before the addition avoids an int overflow.
  const qsizetype keep = std::min<qsizetype>(static_cast<qsizetype>(top) + 1, lines.size());
  for (qsizetype i = 0; i < keep; ++i) Strings << lines.at(i).text;
}

QString IniReadString(const QString& FileName, const QString& Section, const QString& Key,
                      const QString& Default, bool decode) {
  try {
    const QString value = TOwnIniFile(FileName).ReadString(Section, Key, Default);
    // Default passes through the decoding too, so escapes in it are turned into characters.
    return decode ? IniDecodeText(value) : value;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_Ini.IniReadString] EX unknown exception"), true);
    return QString();
  }
}

bool IniWriteString(const QString& FileName, const QString& Section, const QString& Key,
                    const QString& Value, bool encode) {
  try {
    TOwnIniFile(FileName).WriteString(Section, Key, encode ? IniEncodeText(Value) : Value);
    return true;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_Ini.IniWriteString] EX unknown exception"), true);
    return false;
  }
}

bool IniSectionExists(const QString& FileName, const QString& Section) {
  try {
    return TOwnIniFile(FileName).SectionExists(Section);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_Ini.IniSectionExists] EX unknown exception"), true);
    return false;
  }
}

bool CreateUnicodeIniFile(const QString& FileName) {
  try {
    IniText text = loadIni(FileName);
    text.utf16 = true;
    text.utf8Bom = false;
    saveIni(FileName, text);
    return true;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_Ini.CreateUnicodeIniFile] EX unknown exception"), true);
    return false;
  }
}
