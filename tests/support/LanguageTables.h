#pragma once
// The language tables of the source tree as the checks of each language read them: which
// English texts a language shows as something else.

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>

#include "UN_Ini.h"
#include "UN_LanguageFunction.h"

namespace corvane::test {

// A table of the source tree: "section\nkey" (lower case) -> the text it shows.
inline QHash<QString, QString> languageTable(const QString& Language) {
  QFile f(QString::fromLocal8Bit(qgetenv("CORVANE_SOURCE_DIR")) + QStringLiteral("/foundation/lang/Lang") + Language +
          QStringLiteral(".ini"));
  QHash<QString, QString> out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  QString section;
  for (const QString& raw : LF_TableText(f.readAll()).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      section = line.mid(1, line.size() - 2).toLower();
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0)
      out.insert(section + QLatin1Char('\n') + line.left(eq).trimmed().toLower(),
                 IniDecodeText(line.mid(eq + 1).trimmed()).replace(QChar(0x60), QChar(0x27)));
  }
  return out;
}

// The English texts that Language shows as something else.
inline QSet<QString> translatedAway(const QString& Language) {
  const QHash<QString, QString> english = languageTable(QStringLiteral("English"));
  const QHash<QString, QString> own = languageTable(Language);
  QSet<QString> out;
  for (auto it = english.cbegin(); it != english.cend(); ++it)
    if (own.contains(it.key()) && own.value(it.key()) != it.value()) out.insert(it.value());
  return out;
}

}  // namespace corvane::test
