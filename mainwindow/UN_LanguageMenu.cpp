/*
 * Holds the language list of the settings page and carries out a language change. CreateLangMenu
 * fills the combo from the list and stores the untranslated language name as each item's data;
 * LM_ItemObj later rebuilds the full record from that name, so the combo keeps no other copy.
 * LM_ApplyLanguage writes the record into the program-wide codes and the user database, loads the
 * language table and then calls the hooks. LM_SendLanguageToSiblings can serve as one of these
 * hooks and passes the name on to the other programs.
 */
#include "UN_LanguageMenu.h"

#include <QComboBox>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "QXTCPipeCodec.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_PipeViewer.h"
#include "UN_PlaceLog.h"
#include "UN_ViewerList.h"

// These start values equal the English row and the fallback of LM_LanguageObj, so links built
// before a language is applied are the English ones.
QString GV_CurrentLanguageDomain = QStringLiteral(".com");
QString GV_CurrentLanguageWebCode = QStringLiteral("en");
QString GV_AdminAreaLanguage = QStringLiteral("en_US");

// The position in this list becomes the row in the combo and TLangComboObj::Index. It is unrelated
// to the image numbers of LanguageNameToIndex.
const QStringList& LM_LanguageList() {
  static const QStringList list = {QStringLiteral("Italian"),      QStringLiteral("English"),
                                   QStringLiteral("Spanish"),      QStringLiteral("German"),
                                   QStringLiteral("French"),       QStringLiteral("PortugueseBr"),
                                   QStringLiteral("ChineseSimpl"), QStringLiteral("Turkish"),
                                   QStringLiteral("Dutch"),        QStringLiteral("Japanese")};
  return list;
}

TLangComboObj LM_LanguageObj(const QString& Name, int Index) {
  struct Row {
    const char* lower;
    const char* caption;  // nullptr: the name
    const char* domain;
    const char* web;
    const char* admin;
  };
  static const Row rows[] = {
      {"portuguesebr", "Brazilian Portuguese", ".com.br", "pt-br", "pt_PT"},
      {"chinesetrad", "Chinese Traditional", ".com", "en", "en_US"},
      {"chinesesimpl", "Chinese Simplified", ".com", "en", "en_US"},
      {"italian", nullptr, ".it", "it", "it_IT"},
      {"english", nullptr, ".com", "en", "en_US"},
      {"spanish", nullptr, ".es", "es", "es_ES"},
      {"german", nullptr, ".de", "de", "de_DE"},
      {"french", nullptr, ".fr", "fr", "fr_FR"},
  };
  // The record starts with the English web codes and the name as caption. A name without a row
  // keeps them: "Dutch" gives ".com", "en", "en_US" and the caption "Dutch", while "PortugueseBr"
  // finds its row and shows "Brazilian Portuguese".
  TLangComboObj o;
  o.Index = Index;
  o.Text = Name;
  o.Caption = Name;
  o.Domain = QStringLiteral(".com");
  o.suffixWpmlWordpress = QStringLiteral("en");
  o.LanguageAdminArea = QStringLiteral("en_US");
  const QString lower = Name.toLower();
  for (const Row& r : rows) {
    if (lower != QLatin1String(r.lower)) continue;
    if (r.caption) o.Caption = QString::fromLatin1(r.caption);
    o.Domain = QString::fromLatin1(r.domain);
    o.suffixWpmlWordpress = QString::fromLatin1(r.web);
    o.LanguageAdminArea = QString::fromLatin1(r.admin);
  }
  return o;
}

int LanguageNameToIndex(const QString& Name) {
  // The position of a name is its image number, so the order must not change when languages are
  // added. "Spanish" is 9 here but row 2 of the combo.
  static const char* const names[] = {"Italian", "English", "German",      "French", "PortugueseBr",
                                      "Russian", "ChineseSimpl", "Dutch", "Polish", "Spanish",
                                      "ChineseTrad", "Korean", "Japanese", "Turkish"};
  for (int i = 0; i < int(std::size(names)); ++i)
    if (Name == QLatin1String(names[i])) return i;
  return 255;
}

void CreateLangMenu(QComboBox* Combo) {
  // Where the list is, for the checks of the running program (debug log).
  if (!Combo->property("placeLogged").toBool()) {
    // The mark is stored on the combo itself, so refilling the same combo does not log its place
    // again.
    Combo->setProperty("placeLogged", true);
    MF_LogPlaceWhenDrawn(Combo);
  }
  try {
    // The earlier blocking state is kept and put back at the end, so a caller that had already
    // blocked the signals still has them blocked afterwards.
    const bool blocked = Combo->blockSignals(true);
    Combo->clear();
    const QStringList& list = LM_LanguageList();
    for (int i = 0; i < list.size(); ++i) {
      const TLangComboObj o = LM_LanguageObj(list[i], i);
      // The caption is for display; the name in the item data is what LM_ItemObj and the selection
      // below compare and look up.
      Combo->addItem(o.Caption, o.Text);
      Combo->setItemData(i, LanguageNameToIndex(o.Text), Qt::UserRole + 1);
    }
    Combo->setVisible(Combo->count() > 0);
    const QString current = GV_sCurrentLanguageName;
    const QString wanted = current.isEmpty() ? QStringLiteral("English") : current;
    // A current name that matches no item leaves the selection on the first one, which Qt chose
    // when the empty combo received it.
    for (int i = 0; i < Combo->count(); ++i)
      if (Combo->itemData(i).toString().compare(wanted, Qt::CaseInsensitive) == 0) Combo->setCurrentIndex(i);
    Combo->blockSignals(blocked);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.CreateLangMenu] EX ") + QString::fromUtf8(e.what()));
  }
}

TLangComboObj LM_ItemObj(const QComboBox* Combo, int Index) {
  return LM_LanguageObj(Combo->itemData(Index).toString(), Index);
}

void LM_SendLanguageToSiblings(const QString& Name) {
  GF_CHangeLanguageChat(Name);
  GF_SendChangeLangToInboxViewer(Name);
  GF_SendChangeLangToFileViewer(Name);
  GF_CHangeLanguagePipeApp(Name);
  // The bridge shows the tray menu's texts as they come: they come again in the new language.
  GF_SetPipeAppTrayIconMenu();
  // Each open desktop viewer follows too, with the files window of its session.
  const QString line = GF_PipeJson({{"command", PipeCmd::CHANGELANG}, {"language", Name.toStdString()}});
  // The line is built once, since its text is the same for all viewers.
  for (const auto& viewer : GV_ViewerList.Entries()) viewer->SendLine(line);
}

void LM_ApplyLanguage(const TLangComboObj& Obj, const TLanguageChangeHooks& Hooks) {
  GV_CurrentLanguageDomain = Obj.Domain;
  GV_CurrentLanguageWebCode = Obj.suffixWpmlWordpress;
  GV_sCurrentLanguageName = Obj.Text;
  GV_AdminAreaLanguage = Obj.LanguageAdminArea;
  // Without an open user database the change still takes effect, but the choice is not stored.
  if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), Obj.Text, 0);
  // The table is loaded before the hooks run, because TranslateWindow and the siblings' texts need
  // the new language in place.
  GF_ApplyLanguage(Obj.Text);
  if (Hooks.TranslateWindow) Hooks.TranslateWindow();
  if (Hooks.ToSiblings) Hooks.ToSiblings(Obj.Text);
  if (Hooks.RedrawStateLabel) Hooks.RedrawStateLabel();
}
