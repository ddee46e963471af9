#pragma once
// The small INI toolkit: escaping of the characters the INI syntax reserves, one-shot reads
// and writes, the section test, the Unicode INI file and TOwnIniFile.
//
// Files are read as UTF-16LE when they start with its byte-order mark, else as UTF-8 (with
// or without its mark); a write keeps the file's encoding, new files are UTF-8 without mark.
// Every operation goes to the file (private-profile semantics): sections and keys match
// without regard to case, values are trimmed and lose one pair of enclosing quotes.

#include <QString>
#include <QStringList>

// The configuration files are named with varying letter case ("SConf.ini", "sConf.ini"); on
// Windows these are one file. FileName itself when it exists, else the one entry of its folder
// whose name differs only in letter case (the first by name when several do), else FileName.
// Every read and write below goes through it, so a file is found whatever its case.
QString IniFileIgnoringCase(const QString& FileName);
// Whether the file exists under any letter case of its name.
bool IniFileExists(const QString& FileName);

// "[" -> "&#91;", "]" -> "&#93;", "=" -> "&#61;"; double quotes -> "&#34;" only when the
// text both starts and ends with one.
QString IniEncodeText(const QString& Text);
// The four escapes back to their characters, wherever they stand.
QString IniDecodeText(const QString& Text);

// The value (or Default when the file, section or key is missing), decoded when asked;
// the empty text when the file exists but cannot be read.
QString IniReadString(const QString& FileName, const QString& Section, const QString& Key,
                      const QString& Default, bool decode);
// Writes the value (encoded when asked); false on any error.
bool IniWriteString(const QString& FileName, const QString& Section, const QString& Key,
                    const QString& Value, bool encode);
// False also on any error.
bool IniSectionExists(const QString& FileName, const QString& Section);
// Rewrites the file in UTF-16LE with byte-order mark, keeping its content; a missing file
// becomes the two-byte mark alone. False on any error.
bool CreateUnicodeIniFile(const QString& FileName);

class TOwnIniFile {
 public:
  explicit TOwnIniFile(const QString& FileName) : FFileName(FileName) {}
  const QString& FileName() const { return FFileName; }

  // Default when the key is missing. Raises std::runtime_error when the file exists but
  // cannot be read.
  QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
  // Raises std::runtime_error when the file cannot be read or written.
  void WriteString(const QString& Section, const QString& Key, const QString& Value) const;
  bool SectionExists(const QString& Section) const;
  // Names of the section's keys in file order.
  QStringList ReadSection(const QString& Section) const;
  // At most top + 1 lines "key=value" of the section, sorted by the sixth "|" field of the
  // value, without regard to case, in descending order.
  void ReadSectionValues(const QString& Section, QStringList& Strings, int top) const;

 private:
  QString FFileName;
};
