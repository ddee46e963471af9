/*
 * Builds and reads a session's bar-separated words. ParseTextWord splits a text into fields by
 * position, and TextWordMatches and TextWordForLog work on that split form; the writers go the
 * other way, those with values mostly through EncodeTextWord. The two LogonActive writers build
 * JSON instead, which does not start with a bar, so ParseTextWord returns nothing for it. No state
 * is kept between calls.
 */
#include "QXTCTextWordCodec.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace corvane::protocol {

namespace {

QString flag(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

using TJson = nlohmann::ordered_json;

// One line of JSON; empty when a text is not valid UTF-8.
QString jsonText(const TJson& Json) {
  // The strict handler throws on bytes that are not UTF-8; catching that here lets the LogonActive
  // writers return an empty text instead.
  try {
    return QString::fromStdString(Json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const std::exception&) {
    return QString();
  }
}

}  // namespace

std::optional<TTextWord> ParseTextWord(const QString& Text) {
  if (!Text.startsWith(QLatin1Char('|'))) return std::nullopt;
  // Empty parts are kept so that positions hold: "|CORIGHTS|1|0|0|" gives six parts, the first and
  // the last empty.
  return TTextWord{Text.split(QLatin1Char('|'))};
}

bool TextWordMatches(const TTextWord& Word, QLatin1StringView RowWord, QLatin1StringView RowField) {
  // A missing field reads as empty, so a word too short for the row's field does not match.
  if (Word.Field(1) != RowWord) return false;
  return RowField.isEmpty() || Word.Field(2) == RowField;
}

QString TextWordForLog(const TTextWord& Word) {
  qsizetype shown = Word.Count();
  if (TextWordMatches(Word, QLatin1StringView("CLogin"), {}))
    shown = 2;
  else if (TextWordMatches(Word, QLatin1StringView("Exec"), QLatin1StringView("CInvCon")))
    shown = 3;
  // "|CLogin|u|p|" has five parts of which two are shown, giving "|CLogin|<not logged>|"; a bare
  // "|CLogin" has no values and is returned whole.
  if (shown >= Word.Count()) return Word.Parts.join(QLatin1Char('|'));
  return Word.Parts.mid(0, shown).join(QLatin1Char('|')) + QStringLiteral("|<not logged>|");
}

QString EncodeTextWord(QLatin1StringView Word, const QStringList& Fields) {
  QString out = QLatin1Char('|') + Word + QLatin1Char('|');
  for (const QString& f : Fields) out += f + QLatin1Char('|');
  return out;
}

QString EncodeRights(bool OnlyViewing, bool ShareFiles, bool PrivateMode) {
  return EncodeTextWord(QLatin1StringView("CORIGHTS"), {flag(OnlyViewing), flag(ShareFiles), flag(PrivateMode)});
}

QString EncodePrivateMode(const QString& Value) { return EncodeTextWord(QLatin1StringView("PRVMode"), {Value}); }

QString EncodeGUIStatus(bool Gui, bool Shell) {
  return (Gui ? QStringLiteral("|GUI|") : QStringLiteral("|NoGUI|")) +
         (Shell ? QStringLiteral("NoExp") : QStringLiteral("Exp")) + QLatin1Char('|');
}

QString EncodeLogin(const QString& User, const QString& Password) {
  return EncodeTextWord(QLatin1StringView("CLogin"), {User, Password});
}

QString EncodeHostInfo() { return QStringLiteral("|IHostInfo|"); }
QString EncodeAlive() { return QStringLiteral("|ImAlive|"); }
QString EncodeAreYouAlive() { return QStringLiteral("|ARUAL|"); }
QString EncodeIAmAlive() { return QStringLiteral("|IAMAL|"); }
QString EncodeGetClipboard() { return QStringLiteral("|GetClip|"); }
QString EncodeReadClipboard() { return QStringLiteral("|RECBR|"); }
QString EncodeActiveSpecialPaste() { return QStringLiteral("|ACSPEPASTE|"); }
QString EncodeDoSpecialPaste() { return QStringLiteral("|DOSPEPASTE|"); }

QString EncodeLogonActive(const QString& Text) {
  TJson j = TJson::object();
  j["Command"] = "LogonActive";
  j["Text"] = Text.toStdString();
  return jsonText(j);
}

QString EncodeLogonActiveStatus(bool Status, const QString& Text) {
  TJson j = TJson::object();
  j["Command"] = "LogonActive";
  if (!Text.isEmpty()) j["Text"] = Text.toStdString();
  // The status goes out as the text "1" or "0", not as a JSON boolean.
  j["Status"] = flag(Status).toStdString();
  return jsonText(j);
}

}  // namespace corvane::protocol
