#pragma once
// Language tables and translation (LF_ functions and the language GF_ functions).
//
// The ten tables are INI texts kept as Qt resources (":/lang/LANG" + the language name in
// capitals); one of them is loaded into GV_LangIni at a time. Form sections are named after
// the form's objectName() and keyed by the objectName() of its widgets; the hint section of a
// form is its name + "_HINTS"; free texts live in "MESSAGES_STRINGS" keyed by the English text
// (INI-escaped). All routines run on the main thread.

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

#include "UN_GlobalVars.h"

class QObject;
class QWidget;

// An INI text held in memory: sections and keys match without regard to case; a key
// present with an empty value reads as the empty text, only a missing key gives the default.
class TMemIniFile {
 public:
  TMemIniFile() = default;
  // Replaces the content by the lines of an INI text.
  void SetStrings(const QStringList& Lines);
  QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
  bool ValueExists(const QString& Section, const QString& Key) const;
  bool SectionExists(const QString& Section) const;
  bool IsEmpty() const { return FSections.isEmpty(); }

 private:
  // lower-case section -> lower-case key -> value (first occurrence wins)
  QHash<QString, QHash<QString, QString>> FSections;
};

// The language names of the ten tables.
inline const QStringList LF_LanguageNames = {
    QStringLiteral("English"), QStringLiteral("Italian"),      QStringLiteral("French"),
    QStringLiteral("German"),  QStringLiteral("Spanish"),      QStringLiteral("PortugueseBr"),
    QStringLiteral("Turkish"), QStringLiteral("Dutch"),        QStringLiteral("Japanese"),
    QStringLiteral("ChineseSimpl")};

// Name of the current language ("Italian", ...); empty before the first choice.
extern QString GV_sCurrentLanguageName;
// The loaded table, or none before the first load. A load swaps in a complete new table;
// readers take a copy of the pointer and keep reading the table they got.
extern TGuarded<std::shared_ptr<const TMemIniFile>> GV_LangIni;

// Chooses the current language (rebranding preset, "LanguageFile" of the user database, else
// the user locale), loads it and translates Form unless the language is English.
void LF_ImpostaLingua(QWidget* Form);
// Translates Component and everything below it from the section named after it.
void LF_TradForm(QObject* Component, bool SkipIfEnglish = false);
// Translation of one free text ("" stays "").
QString LF_TradStr(const QString& Text);
// As LF_TradStr, then "@1".."@n" replaced by Params in that order.
QString LF_TradStrParams(const QString& Text, const QStringList& Params);
// Marks an English text that reaches LF_TradStr through a variable (a table of captions), so
// the table generator (scripts/langtables.py) collects it as a key. It is the literal itself.
#define LF_TEXT(text) text

// Shows the translation of English on Object and remembers English there, so LF_Retranslate
// shows it again in the next language. The text goes to a label's or button's text, an
// action's text, a menu's title, a line edit's placeholder, a group box's title, a window's
// title (LF_SetTitle) or any widget's tool tip (LF_SetToolTip).
void LF_SetText(QObject* Object, const QString& English);
void LF_SetToolTip(QObject* Object, const QString& English);
void LF_SetTitle(QWidget* Window, const QString& English);
// The column captions of a tree widget (empty captions stay empty).
void LF_SetHeader(class QTreeWidget* Tree, const QStringList& English);
// Shows every text remembered by the LF_Set functions on Root and the objects below it in
// the current language.
void LF_Retranslate(QObject* Root);

// Gives Control and every widget below it the font family FontName.
void LF_ModifyFontsFor(QWidget* Control, const QString& FontName);
// The default language of the user locale (the three-letter language abbreviation given,
// or the system's when empty).
QString LF_DefaultLanguage(const QString& Abbreviation = QString());
// Language and country of the interactive user, in English.
QString LF_GetUserLanguage();
QString LF_GetUserCountry(QString& Nation);

// The text of a stored table: UTF-16LE when it starts with its byte-order mark, else UTF-8
// (with or without its mark).
QString LF_TableText(const QByteArray& Bytes);

// Loads the table of Name and overrides the standard dialog texts.
void GF_ApplyLanguage(const QString& Name);
// Replaces GV_LangIni by the table of the resource "Lang" + Name (empty when missing).
void GF_LoadLanguageIniFromResources(const QString& Name);
// Writes the tables into GV_LangPath as "Lang" + name.
void GF_ExtractLanguageFiles();

// The nine texts of the standard dialogs, as the current language has them.
enum class TStdDialogText { Warning, Error, Information, Confirm, Yes, No, OK, Cancel, Retry };
QString LF_StdDialogText(TStdDialogText Which);
