#pragma once
// The session's text words: short texts of fields between bars ("|CORIGHTS|1|0|0|"), field 0
// the empty text before the first bar, field 1 the word, the fields after it its values. The
// host and the controller write them with the writers below and read them with
// ParseTextWord; a word's row in the session's table is found with TextWordMatches. The
// "LogonActive" command, the one JSON form of these words, is written here too.

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::protocol {

// ---- reader -------------------------------------------------------------------------------

// A text split at its bars. Field(i) is empty for a field the text does not have.
struct TTextWord {
  QStringList Parts;
  QString Word() const { return Parts.value(1); }
  QString Field(qsizetype Index) const { return Parts.value(Index); }
  qsizetype Count() const { return Parts.size(); }
};

// The word of a text that starts with a bar; nothing for any other text.
std::optional<TTextWord> ParseTextWord(const QString& Text);
// Whether Word is the row's word and, for a row with a field, field 2 is that field.
bool TextWordMatches(const TTextWord& Word, QLatin1StringView RowWord, QLatin1StringView RowField);
// The text of a word as a log line may show it: the whole text, except for the words that carry
// a password ("CLogin", and "|Exec|CInvCon|" with its invitation), whose values read
// "<not logged>".
QString TextWordForLog(const TTextWord& Word);

// ---- writers ------------------------------------------------------------------------------

// "|Word|" followed by each field and a bar.
QString EncodeTextWord(QLatin1StringView Word, const QStringList& Fields = {});
// The host's answer about a controller's rights: "|CORIGHTS|v|f|p|" with "1"/"0".
QString EncodeRights(bool OnlyViewing, bool ShareFiles, bool PrivateMode);
// "|PRVMode|" + Value + "|".
QString EncodePrivateMode(const QString& Value);
// "|GUI|" or "|NoGUI|", then "NoExp" (a shell is up) or "Exp", then a bar.
QString EncodeGUIStatus(bool Gui, bool Shell);
// "|CLogin|user|password|".
QString EncodeLogin(const QString& User, const QString& Password);
QString EncodeHostInfo();          // "|IHostInfo|"
QString EncodeAlive();             // "|ImAlive|": the controller answers a heartbeat
QString EncodeAreYouAlive();       // "|ARUAL|": the host asks a controller
QString EncodeIAmAlive();          // "|IAMAL|": the controller answers the host
QString EncodeGetClipboard();      // "|GetClip|"
QString EncodeReadClipboard();     // "|RECBR|": read what was just sent to the clipboard
QString EncodeActiveSpecialPaste();// "|ACSPEPASTE|"
QString EncodeDoSpecialPaste();    // "|DOSPEPASTE|"

// {"Command":"LogonActive","Text":...}: a controller hands its text to a host's log-on screen;
// empty when Text cannot be written.
QString EncodeLogonActive(const QString& Text);
// The host's answer: "Text" (left out when empty), then "Status" "1"/"0".
QString EncodeLogonActiveStatus(bool Status, const QString& Text);

}  // namespace corvane::protocol
