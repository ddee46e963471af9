/*
 * Loads a language table and uses it to translate forms, messages and Qt's standard buttons.
 * LF_ImpostaLingua settles the language name, GF_ApplyLanguage loads the table and refills the
 * standard dialog texts, and LF_TradForm then walks the form, looking up texts by object name.
 * Lookups share GV_LangIni, whose table is replaced as a whole, and each reader holds a shared
 * pointer to the one it uses. Texts set through LF_SetText and its siblings are looked up by their
 * English wording instead and kept on the object, so that LF_Retranslate can show them again after
 * the table has changed.
 */
#include "UN_LanguageFunction.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>

#include <exception>
#include <stdexcept>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"

// Has to be set before LF_TradForm runs, which compares it with "English" to decide whether the
// walk can be skipped.
QString GV_sCurrentLanguageName;
// Null until the first load. After that it holds a table even when the load failed, though an
// empty one.
TGuarded<std::shared_ptr<const TMemIniFile>> GV_LangIni;

// The tables live in the foundation's static library: their registration is pulled in here.
static void initLanguageResources() {
  static const bool done = [] {
    // The macro must not be used inside a namespace, so this function stays outside the unnamed
    // one below. The static initializer makes it run once, also when several threads come here
    // together.
    Q_INIT_RESOURCE(lang);
    return true;
  }();
  Q_UNUSED(done);
}

namespace {

const QString kMessages = QStringLiteral("MESSAGES_STRINGS");

// Resource names match without regard to case: the tables are stored under capitals.
QString tableResourceName(const QString& Name) { return (QStringLiteral("Lang") + Name).toUpper(); }

QString graveToApostrophe(QString text) {
  text.replace(QChar(0x0060), QChar(0x0027));
  return text;
}

// Raised by the form walk when no table is loaded: the walk stops there.
struct NoTable : std::exception {};

// Read(key, default) of the form walk.
QString readKey(const QString& section, const QString& key, const QString& def) {
  const auto ini = GV_LangIni.get();
  if (!ini) throw NoTable();
  // The default goes through the replacement as well, so a grave accent in a text without an entry
  // is also shown as an apostrophe.
  return graveToApostrophe(ini->ReadString(section, key, def));
}
QString readDecoded(const QString& section, const QString& key, const QString& def) {
  return IniDecodeText(readKey(section, key, def));
}

void setReadingOrder(QWidget* w) {
  // The direction follows the system's locale, not the language chosen for the texts.
  w->setLayoutDirection(QLocale::system().textDirection() == Qt::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

void translateChildren(QObject* parent, const QString& S);

// One owned object of the walk; containers are descended into with the same section.
void translateOne(QObject* o, const QString& S) {
  const QString name = o->objectName();
  // Tool tips come from a second section named after the form: form "F" has its texts in "F" and
  // its hints in "F_HINTS". Image labels are the exception and read their tool tip from "F".
  const QString H = S + QLatin1String("_HINTS");
  if (auto* action = qobject_cast<QAction*>(o)) {
    if (!action->isSeparator()) action->setText(readKey(S, name, action->text()));
    return;
  }
  if (!o->isWidgetType()) return;
  auto* w = static_cast<QWidget*>(o);
  if (auto* menu = qobject_cast<QMenu*>(w)) {  // a pop-up window of its own, still the form's
    menu->setTitle(readKey(S, name, menu->title()));
    translateChildren(menu, S);
    return;
  }
  if (w->isWindow()) return;  // another form: it translates itself
  // A menu bar has no caption of its own; its menus and actions are found among its children.
  if (qobject_cast<QMenuBar*>(w)) {
    translateChildren(w, S);
    return;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(readDecoded(S, name, button->text()));
    button->setToolTip(readDecoded(H, name, button->toolTip()));
    return;
  }
  if (auto* label = qobject_cast<QLabel*>(w)) {
    if (!label->pixmap().isNull()) {  // an image
      label->setToolTip(readDecoded(S, name, label->toolTip()));
      return;
    }
    label->setToolTip(readDecoded(H, name, label->toolTip()));
    // Looks at the tool tip after the line above may have filled it. A label with neither text nor
    // tool tip stays empty even if the table has an entry for its name.
    if (!label->text().isEmpty() || !label->toolTip().isEmpty())
      label->setText(readDecoded(S, name, label->text()));
    return;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    // Only the placeholder is translated; the content of the field is left alone. An empty
    // placeholder stays empty whatever the table holds.
    if (!edit->placeholderText().isEmpty()) edit->setPlaceholderText(readDecoded(S, name, edit->placeholderText()));
    setReadingOrder(edit);
    return;
  }
  // The entries are not translated, and returning here also keeps the walk out of the box's inner
  // widgets, such as its edit field.
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    setReadingOrder(combo);
    return;
  }
  if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
    QTreeWidgetItem* header = tree->headerItem();
    for (int i = 0; header && i < header->columnCount(); ++i) {
      const QString caption = header->text(i);
      // The current caption is part of the key: column "Size" of a tree named "files" is looked up
      // as "files_Size". The walk therefore has to meet the captions as the table's keys spell
      // them, before another text replaces them.
      header->setText(i, readDecoded(S, name + QLatin1Char('_') + caption, caption));
    }
    return;
  }
  if (auto* table = qobject_cast<QTableWidget*>(w)) {
    for (int i = 0; i < table->columnCount(); ++i) {
      QTableWidgetItem* item = table->horizontalHeaderItem(i);
      // A column has no header item until one is set for it; such a column shows only its number
      // and has nothing to translate.
      if (!item) continue;
      const QString caption = item->text();
      item->setText(readDecoded(S, name + QLatin1Char('_') + caption, caption));
    }
    return;
  }
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) {
      QWidget* page = tabs->widget(i);
      const QString caption = tabs->tabText(i);
      // A tab caption is stored under the object name of its page, not of the tab widget, so each
      // page needs a name of its own.
      if (page && !caption.isEmpty()) tabs->setTabText(i, readDecoded(S, page->objectName(), caption));
    }
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    if (!group->title().isEmpty()) group->setTitle(readDecoded(S, name, group->title()));
  }
  // Reached by tab widgets, group boxes and widgets of kinds not handled above, so that nested
  // panels and pages are translated with the form's section.
  translateChildren(w, S);
}

void translateChildren(QObject* parent, const QString& S) {
  // A copy: translating never adds or removes children, but the list must not move under us.
  const QObjectList children = parent->children();
  for (QObject* child : children) translateOne(child, S);
}

// Qt's standard buttons ask the application's translators for their texts.
class StdDialogTranslator : public QTranslator {
 public:
  QHash<QString, QString> texts;  // source text -> shown text
  // The base class answers from a loaded translation file, and none is loaded here, so the answer
  // has to come from the map.
  bool isEmpty() const override { return texts.isEmpty(); }
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    // Other contexts get a null string, which tells Qt that there is no translation here and lets
    // it go on to the next translator or the source text. An unknown button text gives the same
    // answer through the map's default value.
    if (qstrcmp(context, "QPlatformTheme") != 0 && qstrcmp(context, "QDialogButtonBox") != 0 &&
        qstrcmp(context, "QMessageBox") != 0)
      return QString();
    return texts.value(QString::fromUtf8(sourceText));
  }
};

StdDialogTranslator* stdTranslator() {
  static StdDialogTranslator* translator = nullptr;
  // Without an application object nothing is created and null is returned; a later call tries
  // again. Callers must therefore expect null. The application becomes the parent and so the
  // owner.
  if (!translator && QCoreApplication::instance()) {
    translator = new StdDialogTranslator;
    translator->setParent(QCoreApplication::instance());
    QCoreApplication::installTranslator(translator);
  }
  return translator;
}

// One standard text: the English wording used until a language is applied, the key it has in the
// message section, and up to two source texts under which Qt asks for the button. Null marks an
// unused source; "Retry" needs both places because it is listed with and without its mnemonic.
struct StdText {
  TStdDialogText which;
  const char* english;
  const char* key;
  const char* qtSource[2];
};
const StdText kStdTexts[] = {
    {TStdDialogText::Warning, "Warning", "Attenzione", {nullptr, nullptr}},
    {TStdDialogText::Error, "Error", "Errore", {nullptr, nullptr}},
    {TStdDialogText::Information, "Information", "Informazione", {nullptr, nullptr}},
    {TStdDialogText::Confirm, "Confirm", "Conferma", {nullptr, nullptr}},
    {TStdDialogText::Yes, "&Yes", "Si", {"&Yes", nullptr}},
    {TStdDialogText::No, "&No", "No", {"&No", nullptr}},
    {TStdDialogText::OK, "OK", "OK", {"OK", nullptr}},
    {TStdDialogText::Cancel, "Cancel", "Annulla", {"Cancel", nullptr}},
    {TStdDialogText::Retry, "&Retry", "Riprova", {"Retry", "&Retry"}},
};

// The texts the standard dialogs show now (English until the first GF_ApplyLanguage).
QHash<int, QString>& stdDialogTexts() {
  static QHash<int, QString> texts;
  return texts;
}

QString readResourceText(const QString& path) {
  QFile file(path);
  // Raised rather than returned as empty text, so that the loader can log the missing table.
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Resource not found: " + path.toStdString());
  return LF_TableText(file.readAll());
}

}  // namespace

QString LF_TableText(const QByteArray& Bytes) {
  // The mark is cut off before decoding, since left in the text it could stand before the first
  // section header and spoil its match.
  if (Bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE).decode(Bytes.mid(2));
  if (Bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(Bytes.mid(3));
  return QString::fromUtf8(Bytes);
}

// ---- TMemIniFile ----

void TMemIniFile::SetStrings(const QStringList& Lines) {
  FSections.clear();
  QHash<QString, QString>* current = nullptr;
  for (const QString& raw : Lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      // A section that appears twice continues the first one. The pointer is taken anew at each
      // header, the only place where FSections gets new entries, so a rehash cannot leave it
      // pointing to an old place.
      current = &FSections[line.mid(1, line.size() - 2).trimmed().toLower()];
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Drops lines before the first header, lines without "=" and lines with an empty key.
    if (!current || eq <= 0) continue;
    const QString key = line.left(eq).trimmed().toLower();
    // The first of several equal keys wins, as it does in TOwnIniFile. Section and key names are
    // stored in lower case, which is why the lookups below lower theirs too.
    if (!current->contains(key)) current->insert(key, line.mid(eq + 1).trimmed());
  }
}

QString TMemIniFile::ReadString(const QString& Section, const QString& Key, const QString& Default) const {
  const auto s = FSections.constFind(Section.trimmed().toLower());
  if (s == FSections.cend()) return Default;
  const auto k = s->constFind(Key.trimmed().toLower());
  return k == s->cend() ? Default : *k;
}

bool TMemIniFile::ValueExists(const QString& Section, const QString& Key) const {
  const auto s = FSections.constFind(Section.trimmed().toLower());
  return s != FSections.cend() && s->contains(Key.trimmed().toLower());
}

bool TMemIniFile::SectionExists(const QString& Section) const {
  return FSections.contains(Section.trimmed().toLower());
}

// ---- translation ----

namespace {
// A table value holds no blanks at its ends; the blanks a caller's text has there (a label that
// is followed by a number) stay around the translation.
QString withEndBlanksOf(const QString& Text, QString Translated) {
  // For a text of blanks alone, lead counts them all and the bound Text.size() - lead leaves trail
  // at 0, so no blank is counted twice.
  qsizetype lead = 0, trail = 0;
  while (lead < Text.size() && Text.at(lead) == QLatin1Char(' ')) ++lead;
  while (trail < Text.size() - lead && Text.at(Text.size() - 1 - trail) == QLatin1Char(' ')) ++trail;
  // Blanks are added only where the translation has none, so a text that came back untranslated
  // does not get them twice. "Files: " with the table value "File:" has lead 0 and trail 1 and
  // gives "File: ".
  if (lead && !Translated.startsWith(QLatin1Char(' '))) Translated.prepend(Text.left(lead));
  if (trail && !Translated.endsWith(QLatin1Char(' '))) Translated.append(Text.right(trail));
  return Translated;
}
}  // namespace

QString LF_TradStr(const QString& Text) {
  if (Text.isEmpty()) return Text;
  QString result = Text;
  if (const auto ini = GV_LangIni.get()) {
    try {
      // The key has to be escaped because the table splits its lines at the first "=": the text
      // "a=b" can only be found as "a&#61;b". The lookup trims the key, so blanks at the ends of
      // Text do not matter. A missing entry gives Text itself.
      result = ini->ReadString(kMessages, IniEncodeText(Text), Text);
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_TradStr] - Error: ") + QString::fromUtf8(e.what()), true);
      result = Text;
    }
  }
  return withEndBlanksOf(Text, graveToApostrophe(IniDecodeText(result)));
}

QString LF_TradStrParams(const QString& Text, const QStringList& Params) {
  if (Text.isEmpty()) return Text;
  QString result = Text;
  if (const auto ini = GV_LangIni.get()) {
    try {
      result = ini->ReadString(kMessages, IniEncodeText(Text), Text);
    } catch (...) {
      GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_TradStrParams] EX unknown exception"), true);
      result = Text;
    }
  }
  // Decoding and blanks come before the parameters are put in, so escapes inside a parameter stay
  // as they are.
  result = withEndBlanksOf(Text, IniDecodeText(result));
  for (qsizetype i = 0; i < Params.size(); ++i)
    result.replace(QLatin1Char('@') + QString::number(i + 1), Params.at(i));
  // Comes after the parameters are in, so grave accents in them become apostrophes too.
  return graveToApostrophe(result);
}

void LF_TradForm(QObject* Component, bool SkipIfEnglish) {
  if (!Component) return;
  if (SkipIfEnglish && GV_sCurrentLanguageName.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0) return;
  try {
    const QString S = Component->objectName();
    if (Component->isWidgetType()) {
      auto* w = static_cast<QWidget*>(Component);
      // The window title is stored in the form's section under the form's own name; a window named
      // "PrimaryForm" keeps its title. A component that is not a widget has no title, but its
      // children are still walked.
      if (w->isWindow() && S != QLatin1String("PrimaryForm")) w->setWindowTitle(readKey(S, S, w->windowTitle()));
    }
    translateChildren(Component, S);
  } catch (const NoTable&) {
    // No table loaded: the walk stops here and the form keeps its texts.
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_TradForm] EX unknown exception"), true);
    // What was translated so far stays.
  }
}

// ---- remembered texts ----

namespace {

// Names of dynamic properties that hold the English originals. Kept on the object itself, they
// vanish with it and need no list to be cleaned up.
const char* const kTextKey = "corvane_lf_text";
const char* const kToolTipKey = "corvane_lf_tooltip";
const char* const kTitleKey = "corvane_lf_title";
const char* const kHeaderKey = "corvane_lf_header";

// The first matching type decides which property shows the text; for a line edit it is the
// placeholder, not the content. An object of another type is left unchanged.
void showText(QObject* o, const QString& shown) {
  if (auto* action = qobject_cast<QAction*>(o)) action->setText(shown);
  else if (auto* menu = qobject_cast<QMenu*>(o)) menu->setTitle(shown);
  else if (auto* label = qobject_cast<QLabel*>(o)) label->setText(shown);
  else if (auto* button = qobject_cast<QAbstractButton*>(o)) button->setText(shown);
  else if (auto* edit = qobject_cast<QLineEdit*>(o)) edit->setPlaceholderText(shown);
  else if (auto* group = qobject_cast<QGroupBox*>(o)) group->setTitle(shown);
}

void showToolTip(QObject* o, const QString& shown) {
  if (auto* action = qobject_cast<QAction*>(o)) action->setToolTip(shown);
  else if (o->isWidgetType()) static_cast<QWidget*>(o)->setToolTip(shown);
}

void showHeader(QTreeWidget* tree, const QStringList& english) {
  QTreeWidgetItem* header = tree->headerItem();
  for (int i = 0; header && i < english.size(); ++i) header->setText(i, LF_TradStr(english.at(i)));
}

void retranslateOne(QObject* o) {
  const QVariant text = o->property(kTextKey);
  // The property is invalid only if it was never set, so objects that did not go through the
  // LF_Set functions keep their texts, even when LF_Retranslate passes over them.
  if (text.isValid()) showText(o, LF_TradStr(text.toString()));
  const QVariant tip = o->property(kToolTipKey);
  if (tip.isValid()) showToolTip(o, LF_TradStr(tip.toString()));
  const QVariant title = o->property(kTitleKey);
  if (title.isValid() && o->isWidgetType()) static_cast<QWidget*>(o)->setWindowTitle(LF_TradStr(title.toString()));
  const QVariant header = o->property(kHeaderKey);
  if (header.isValid())
    if (auto* tree = qobject_cast<QTreeWidget*>(o)) showHeader(tree, header.toStringList());
}

}  // namespace

void LF_SetText(QObject* Object, const QString& English) {
  if (!Object) return;
  // Stores the English text, not the shown one: a later lookup with an already translated text
  // would not find its key.
  Object->setProperty(kTextKey, English);
  showText(Object, LF_TradStr(English));
}

void LF_SetToolTip(QObject* Object, const QString& English) {
  if (!Object) return;
  Object->setProperty(kToolTipKey, English);
  showToolTip(Object, LF_TradStr(English));
}

void LF_SetTitle(QWidget* Window, const QString& English) {
  if (!Window) return;
  Window->setProperty(kTitleKey, English);
  Window->setWindowTitle(LF_TradStr(English));
}

void LF_SetHeader(QTreeWidget* Tree, const QStringList& English) {
  if (!Tree) return;
  Tree->setProperty(kHeaderKey, English);
  showHeader(Tree, English);
}

void LF_Retranslate(QObject* Root) {
  if (!Root) return;
  // findChildren searches all levels below but leaves out the root, which is therefore handled on
  // its own.
  retranslateOne(Root);
  const QList<QObject*> below = Root->findChildren<QObject*>();
  for (QObject* o : below) retranslateOne(o);
}

void LF_ModifyFontsFor(QWidget* Control, const QString& FontName) {
  if (!Control) return;
  try {
    // Changes only the family in a copy of the widget's font, so size, weight and style stay as
    // each widget has them.
    auto apply = [&](QWidget* w) {
      QFont font = w->font();
      font.setFamily(FontName);
      w->setFont(font);
    };
    apply(Control);
    const QList<QWidget*> children = Control->findChildren<QWidget*>();
    for (QWidget* child : children) apply(child);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_ModifyFontsFor] error: ") + QString::fromUtf8(e.what()), true);
  }
}

// ---- choosing and loading ----

QString LF_DefaultLanguage(const QString& Abbreviation) {
  QString abbr = Abbreviation;
  if (abbr.isEmpty()) {
    // The Windows-style abbreviation of the user locale: ISO language code, and for
    // Portuguese "B" (Brazil) or "G" (elsewhere).
    const QLocale locale = QLocale::system();
    const QString iso = locale.name().section(QLatin1Char('_'), 0, 0);
    abbr = iso;
    // For the system locale "pt_BR" the code "pt" becomes "ptb", then "PTB" below, which gives
    // "PortugueseBr"; "pt_PT" ends with the same table through "PTG".
    if (iso == QLatin1String("pt")) abbr += locale.territory() == QLocale::Brazil ? QLatin1Char('b') : QLatin1Char('g');
  }
  abbr = abbr.trimmed().toUpper();
  // Only the beginning is compared, so the two-letter ISO code and a longer abbreviation such as
  // "ITA" both match.
  if (abbr.startsWith(QLatin1String("IT"))) return QStringLiteral("Italian");
  if (abbr.startsWith(QLatin1String("ES"))) return QStringLiteral("Spanish");
  if (abbr.startsWith(QLatin1String("FR"))) return QStringLiteral("French");
  if (abbr.startsWith(QLatin1String("DE"))) return QStringLiteral("German");
  if (abbr.startsWith(QLatin1String("PTB")) || abbr.startsWith(QLatin1String("PTG"))) return QStringLiteral("PortugueseBr");
  if (abbr.startsWith(QLatin1String("TR"))) return QStringLiteral("Turkish");
  return QStringLiteral("English");
}

void GF_LoadLanguageIniFromResources(const QString& Name) {
  // The new table is built aside and swapped in whole: a reader on another thread sees the
  // old table or the new one, never one being freed or filled.
  auto table = std::make_shared<TMemIniFile>();
  try {
    // Has to come before the read: until the resources are registered, their paths cannot be
    // opened.
    initLanguageResources();
    QString text = readResourceText(GF_ResourcePath(tableResourceName(Name)));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    table->SetStrings(text.split(QLatin1Char('\n')));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunction.GF_LoadLanguageIniFromResources] - Unable to Load Lang File from Resources ") +
                QString::fromUtf8(e.what()));
  }
  // Also reached after a failed load. The empty table then replaces the old one, so lookups give
  // the callers' own texts and not those of the previous language.
  GV_LangIni.set(std::move(table));
}

void GF_ApplyLanguage(const QString& Name) {
  // The table has to be in place first, because the loop below translates through it.
  GF_LoadLanguageIniFromResources(Name);
  QHash<int, QString>& texts = stdDialogTexts();
  texts.clear();
  StdDialogTranslator* translator = stdTranslator();
  if (translator) translator->texts.clear();
  for (const StdText& t : kStdTexts) {
    // The row for Yes looks up "Si" and stores the result twice: for LF_StdDialogText under the
    // enum value, and for Qt's buttons under "&Yes".
    const QString shown = LF_TradStr(QString::fromLatin1(t.key));
    texts.insert(static_cast<int>(t.which), shown);
    for (const char* source : t.qtSource)
      if (source && translator) translator->texts.insert(QString::fromLatin1(source), shown);
  }
}

QString LF_StdDialogText(TStdDialogText Which) {
  const QHash<int, QString>& texts = stdDialogTexts();
  const auto it = texts.constFind(static_cast<int>(Which));
  // The map is empty until GF_ApplyLanguage has run, and then the English wording from the table
  // of constants is used.
  if (it != texts.cend()) return *it;
  for (const StdText& t : kStdTexts)
    if (t.which == Which) return QString::fromLatin1(t.english);
  return QString();
}

void LF_ImpostaLingua(QWidget* Form) {
  try {
    QString name;
    const QString preset = GV_RebrandingLanguage.get();
    // A rebranded program's preset comes first and is written to the user's configuration,
    // replacing the stored choice. Otherwise the stored choice counts, and if that is empty or
    // there is no database, the system locale decides below.
    if (GV_bIsRebranded && !preset.isEmpty()) {
      name = preset;
      if (GV_UserDB) GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), name, 0);
    } else if (GV_UserDB) {
      name = GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile"));
    }
    // The stored value may be a file path: "C:\Lang\German.ilf" becomes "C:/Lang/German.ilf", then
    // "German.ilf" and at last "German". A plain name is used as it is.
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'))) {
      name.replace(QLatin1Char('\\'), QLatin1Char('/'));
      name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
      name.replace(QLatin1String(".ilf"), QString());
    }
    if (name.isEmpty()) name = LF_DefaultLanguage();
    GV_sCurrentLanguageName = name;
    GF_ApplyLanguage(name);
    // The form is translated only after the name is set and the table loaded, since the walk uses
    // both. The true argument also skips "english" in another letter case.
    if (name != QLatin1String("English")) LF_TradForm(Form, true);
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_ImpostaLingua] - GV_sCurrentLanguageName ") + name, true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_ImpostaLingua] - Error: ") + QString::fromUtf8(e.what()), true);
  }
}

QString LF_GetUserLanguage() {
  try {
    return QLocale::languageToString(QLocale::system().language()).trimmed();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_GetUserLanguage] EX unknown exception"), true);
    return QString();
  }
}

QString LF_GetUserCountry(QString& Nation) {
  // Nation comes back empty; the country's name is the function's result.
  Nation.clear();
  try {
    return QLocale::territoryToString(QLocale::system().territory()).trimmed();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_LanguageFunction.LF_GetUserCountry] EX unknown exception"), true);
    return QString();
  }
}

void GF_ExtractLanguageFiles() {
  // The Japanese table is not extracted.
  static const char* const kNames[] = {"Italian", "English", "Spanish", "German", "French",
                                       "PortugueseBr", "ChineseSimpl", "Turkish", "Dutch"};
  try {
    initLanguageResources();
    // An exception ends the loop, so the tables after the failing one are not extracted; those
    // already done stay.
    for (const char* name : kNames) {
      const QString file = QStringLiteral("Lang") + QString::fromLatin1(name);
      // The resource is asked for in capitals, the file keeps the mixed case: "LANGITALIAN" is
      // extracted as "LangItalian".
      GF_ExtractResource(tableResourceName(QString::fromLatin1(name)), file, GV_LangPath);
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_ExtractLanguageFiles] EX ") + QString::fromUtf8(e.what()));
  }
}
