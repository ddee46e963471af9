#pragma once
// The language combo of the settings page: its fixed list, the web codes of each language,
// and what choosing one does at once (program-wide codes, the stored choice, the language
// table, and the language line to each sibling program that is connected).

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;

// Item data of the language combo.
struct TLangComboObj {
  int Index = 0;
  QString Text;                 // language name as the tables know it
  QString Domain;               // web domain suffix of the product site
  QString suffixWpmlWordpress;  // language code of the web pages
  QString LanguageAdminArea;    // locale code of the admin-area link
  QString Caption;              // what the combo shows
};

// The fixed language list, in the combo's order.
const QStringList& LM_LanguageList();
// The item data of a language name (table by the lower-case name).
TLangComboObj LM_LanguageObj(const QString& Name, int Index);
// Flag image of a language name (exact comparison); 255 for no image.
int LanguageNameToIndex(const QString& Name);

// Program-wide codes of the current language.
extern QString GV_CurrentLanguageDomain;
extern QString GV_CurrentLanguageWebCode;
extern QString GV_AdminAreaLanguage;

// Builds the combo and selects the current language (ignoring the case of a to z), or
// "English" when none is current. Signals of the combo are blocked meanwhile.
void CreateLangMenu(QComboBox* Combo);
// The item data of the combo's item Index.
TLangComboObj LM_ItemObj(const QComboBox* Combo, int Index);

// What a language change tells the rest of the program; unset members do nothing.
struct TLanguageChangeHooks {
  std::function<void(const QString& Name)> ToSiblings;  // the language line to each sibling
  std::function<void()> TranslateWindow;                // the window and its pages
  std::function<void()> RedrawStateLabel;               // connection-state label
};
// The program's own hooks: the chat window, inbox viewer, file-transfer viewer, pipe bridge
// and every open desktop viewer each get their language line when connected.
void LM_SendLanguageToSiblings(const QString& Name);

// Applies the chosen item: codes, "LanguageFile" in the user database, the language table,
// then the hooks in order.
void LM_ApplyLanguage(const TLangComboObj& Obj, const TLanguageChangeHooks& Hooks);
