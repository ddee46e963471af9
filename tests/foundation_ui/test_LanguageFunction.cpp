// Translation of free texts and of forms from the language tables, loading the tables from
// the resources and the texts of the standard dialogs.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>


#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

namespace {

// Loads a table given as text.
void useTable(const QString& text) {
  // The table is filled completely before it is published, so no reader of GV_LangIni sees half of
  // it.
  auto table = std::make_shared<TMemIniFile>();
  table->SetStrings(text.split(QLatin1Char('\n')));
  GV_LangIni.set(table);
}

// Each test gets a new fixture with its own TempRoot. TearDown also runs after a failed assertion
// and clears the table and the language name, which are global. Other globals, such as GV_LangPath
// or GV_UserDB, have to be reset by the test that sets them.
class LanguageTest : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  void TearDown() override {
    GV_LangIni.set(nullptr);
    GV_sCurrentLanguageName.clear();
  }
};

// A table holds no blanks at the ends of a value: the blanks of the code's text stay around
// the translation (a label followed by a number), and a translation keeps its own.
TEST_F(LanguageTest, TheBlanksAtTheEndsOfATextStayAroundItsTranslation) {
  useTable(QStringLiteral("[messages_strings]\n"
                          "Sending document to print=Invio del documento in stampa\n"
                          "IP @1=IP @1\n"
                          "Blank=\n"));
  // The key has no blank at its end. The text is looked up without its outer blanks, and these are
  // put back around the result, so the number still stands apart.
  EXPECT_EQ(LF_TradStr(QStringLiteral("Sending document to print ")) + QStringLiteral("45%"),
            QStringLiteral("Invio del documento in stampa 45%"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Sending document to print")), QStringLiteral("Invio del documento in stampa"));
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("IP @1 "), {QStringLiteral("198.51.100.7")}), QStringLiteral("IP 198.51.100.7 "));
  // A text without an entry comes back unchanged, including the blanks on both sides.
  EXPECT_EQ(LF_TradStr(QStringLiteral("  Not in the table ")), QStringLiteral("  Not in the table "));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Blank")), QString());
}

TEST_F(LanguageTest, FreeTextsWithoutATable) {
  GV_LangIni.set(nullptr);
  EXPECT_EQ(LF_TradStr(QString()), QString());
  // Decoding does not depend on a table: the backtick becomes an apostrophe and &#61; an equals
  // sign even here.
  EXPECT_EQ(LF_TradStr(QStringLiteral("it`s &#61; here")), QStringLiteral("it's = here"));
  // The inserted values are decoded too, not just the text around them.
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("Hello @1"), {QStringLiteral("Bob`s")}), QStringLiteral("Hello Bob's"));
}

TEST_F(LanguageTest, FreeTextsFromTheTable) {
  // Brackets and equals signs have a meaning in the table's syntax, so keys and values carry them
  // as character codes. "Save [now] a=b" is found under "Save &#91;now&#93; a&#61;b", and the
  // value is decoded on its way back.
  useTable(QStringLiteral("[messages_strings]\n"
                          "Save &#91;now&#93; a&#61;b=Salva &#91;ora&#93; a&#61;b\n"
                          "Are you sure you want to close the incoming connection by @1 ?=Chiudere la connessione di @1 ?\n"
                          "Blank=\n"
                          "Quote=l`archivio\n"
                          "Ten=@1 @2 @3 @4 @5 @6 @7 @8 @9 @10\n"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Save [now] a=b")), QStringLiteral("Salva [ora] a=b"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("QUOTE")), QStringLiteral("l'archivio"));  // keys ignore case
  EXPECT_EQ(LF_TradStr(QStringLiteral("Blank")), QString());                     // present but empty
  EXPECT_EQ(LF_TradStr(QStringLiteral("Not in the table")), QStringLiteral("Not in the table"));
  // The lookup uses the text with @1 still in it. Putting the value in first would give a key the
  // table does not hold.
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("Are you sure you want to close the incoming connection by @1 ?"),
                             {QStringLiteral("123456789")}),
            QStringLiteral("Chiudere la connessione di 123456789 ?"));
  QStringList ten;
  for (int i = 1; i <= 10; ++i) ten << QStringLiteral("v%1").arg(i);
  // "@1" goes first, so "@10" becomes the first value followed by 0.
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("Ten"), ten), QStringLiteral("v1 v2 v3 v4 v5 v6 v7 v8 v9 v10"));
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("@10 @1"), ten), QStringLiteral("v10 v1"));
  // Each occurrence of a placeholder is replaced, not just the first, and the backtick in the
  // value turns into an apostrophe.
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("@1 @1 @2"), {QStringLiteral("a`b"), QStringLiteral("c")}),
            QStringLiteral("a'b a'b c"));
}

// A small form with one control of each kind the walk knows.
struct TestForm {
  // The parent of all controls, directly or through a group, page or menu. The plain pointers
  // below stay valid as long as this object lives and must not be deleted separately.
  QWidget form;
  QPushButton* button;
  QPushButton* iconButton;
  QCheckBox* check;
  QLabel* label;
  QLineEdit* edit;
  QTreeWidget* list;
  QGroupBox* group;
  QLabel* inGroup;
  QTabWidget* tabs;
  QWidget* page;
  QLabel* onPage;
  QToolButton* tool;
  QMenu* menu;
  QAction* action;
  QLabel* untouched;
  QLabel* image;

  explicit TestForm(const QString& name) {
    // The name picks the table section and is also the key of the window caption within it.
    form.setObjectName(name);
    form.setWindowTitle(QStringLiteral("Design caption"));
    auto* layout = new QVBoxLayout(&form);
    // Names the control, hands it to the form through the layout and returns it with its own type,
    // so the result fits the typed members. The object names are the keys looked up in the table.
    auto add = [&](auto* w, const char* objectName) {
      w->setObjectName(QString::fromLatin1(objectName));
      layout->addWidget(w);
      return w;
    };
    button = add(new QPushButton(QStringLiteral("Connect")), "btnConnect");
    button->setToolTip(QStringLiteral("design hint"));
    iconButton = add(new QPushButton(QStringLiteral("X")), "btnIcon");
    check = add(new QCheckBox(QStringLiteral("Remember me")), "chkRemember");
    label = add(new QLabel(QStringLiteral("Your ID")), "lblId");
    edit = add(new QLineEdit, "edPartner");
    edit->setPlaceholderText(QStringLiteral("Partner ID"));
    list = add(new QTreeWidget, "lvHistory");
    // The second column has no caption on purpose: its key is then the list's name with a bare
    // underscore, "lvHistory_".
    list->setHeaderLabels({QStringLiteral("Name"), QString(), QStringLiteral("Date")});
    group = add(new QGroupBox(QStringLiteral("Options")), "grpOptions");
    auto* groupLayout = new QVBoxLayout(group);
    inGroup = new QLabel(QStringLiteral("Inside"), group);
    inGroup->setObjectName(QStringLiteral("lblInside"));
    groupLayout->addWidget(inGroup);
    tabs = add(new QTabWidget, "tabs");
    // Has no parent until addTab hands it to the tab widget. Its object name is the key for the
    // tab's caption.
    page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneral"));
    onPage = new QLabel(QStringLiteral("On page"), page);
    onPage->setObjectName(QStringLiteral("lblOnPage"));
    tabs->addTab(page, QStringLiteral("General"));
    tool = add(new QToolButton, "tbRefresh");
    tool->setToolTip(QStringLiteral("Refresh"));
    // Is a child of the form but not part of the layout, so the walk has to find menus apart from
    // the laid out controls.
    menu = new QMenu(QStringLiteral("File"), &form);
    menu->setObjectName(QStringLiteral("mnuFile"));
    action = new QAction(QStringLiteral("Exit"), menu);
    action->setObjectName(QStringLiteral("actExit"));
    menu->addAction(action);
    // Has no entry in kFormTable, so its text must survive the translation.
    untouched = add(new QLabel(QStringLiteral("Keep me")), "lblKeep");
    image = add(new QLabel, "imgLogo");
    // A label with a picture is treated as an image: its entry changes the hint and must not
    // replace the picture with text.
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::red);
    image->setPixmap(pixmap);
    image->setToolTip(QStringLiteral("Logo"));
  }
};

// Captions are keyed by object name, list columns by the list's name, an underscore and the
// column's design text. Hints stand in a second section with the suffix _HINTS, except for the
// image, whose entry is in the form's own section. An entry with nothing after the equals sign is
// present but empty, which differs from no entry.
const char* const kFormTable =
    "[TestForm]\n"
    "TestForm=Finestra `di prova`\n"
    "btnConnect=Connetti &#61;\n"
    "btnIcon=\n"
    "chkRemember=Ricordami\n"
    "lblId=Il tuo ID\n"
    "edPartner=ID partner\n"
    "lvHistory_Name=Nome\n"
    "lvHistory_=Vuota\n"
    "grpOptions=Opzioni\n"
    "lblInside=Dentro\n"
    "tsGeneral=Generale\n"
    "lblOnPage=Sulla pagina\n"
    "mnuFile=&#61;File\n"
    "actExit=&#61;Esci\n"
    "imgLogo=Il logo\n"
    "[TestForm_HINTS]\n"
    "btnConnect=Avvia la connessione\n"
    "lblId=Il codice di questo computer\n"
    "tbRefresh=Aggiorna\n";

TEST_F(LanguageTest, AFormShowsTheTablesCaptionsAndHints) {
  // The table must be in place before the form is translated, because the walk reads it through
  // GV_LangIni.
  useTable(QString::fromUtf8(kFormTable));
  TestForm t(QStringLiteral("TestForm"));
  LF_TradForm(&t.form);
  EXPECT_EQ(t.form.windowTitle(), QStringLiteral("Finestra 'di prova'"));
  EXPECT_EQ(t.button->text(), QStringLiteral("Connetti ="));
  // Caption and hint share the key btnConnect but come from different sections.
  EXPECT_EQ(t.button->toolTip(), QStringLiteral("Avvia la connessione"));
  EXPECT_EQ(t.iconButton->text(), QString());  // an empty value blanks the caption
  EXPECT_EQ(t.check->text(), QStringLiteral("Ricordami"));
  EXPECT_EQ(t.label->text(), QStringLiteral("Il tuo ID"));
  // The label was built without a hint, so an entry in the hints section is enough to give it one.
  EXPECT_EQ(t.label->toolTip(), QStringLiteral("Il codice di questo computer"));
  EXPECT_EQ(t.edit->placeholderText(), QStringLiteral("ID partner"));
  // The key is built from the design text, here lvHistory_Name.
  EXPECT_EQ(t.list->headerItem()->text(0), QStringLiteral("Nome"));
  EXPECT_EQ(t.list->headerItem()->text(1), QStringLiteral("Vuota"));
  EXPECT_EQ(t.list->headerItem()->text(2), QStringLiteral("Date"));  // missing key: default
  EXPECT_EQ(t.group->title(), QStringLiteral("Opzioni"));
  EXPECT_EQ(t.inGroup->text(), QStringLiteral("Dentro"));
  EXPECT_EQ(t.tabs->tabText(0), QStringLiteral("Generale"));
  EXPECT_EQ(t.onPage->text(), QStringLiteral("Sulla pagina"));
  EXPECT_EQ(t.tool->toolTip(), QStringLiteral("Aggiorna"));
  // Menu captions are taken as they stand (not decoded).
  EXPECT_EQ(t.menu->title(), QStringLiteral("&#61;File"));
  EXPECT_EQ(t.action->text(), QStringLiteral("&#61;Esci"));
  EXPECT_EQ(t.untouched->text(), QStringLiteral("Keep me"));
  // An image keeps its picture and takes its hint from the form's own section.
  EXPECT_EQ(t.image->toolTip(), QStringLiteral("Il logo"));
  EXPECT_FALSE(t.image->pixmap().isNull());
}

TEST_F(LanguageTest, TheMainWindowKeepsItsCaptionAndEnglishCanBeSkipped) {
  // The entry for the window's own caption is there to prove it is ignored: "Not this" must not
  // show up.
  useTable(QStringLiteral("[PrimaryForm]\nPrimaryForm=Not this\nbtnConnect=Connetti\n"));
  TestForm main(QStringLiteral("PrimaryForm"));
  // Written in lower case, it still counts as English. With true as second argument the form is
  // then left alone; with false the same table is applied.
  GV_sCurrentLanguageName = QStringLiteral("english");
  LF_TradForm(&main.form, true);
  EXPECT_EQ(main.button->text(), QStringLiteral("Connect"));
  LF_TradForm(&main.form, false);
  EXPECT_EQ(main.button->text(), QStringLiteral("Connetti"));
  EXPECT_EQ(main.form.windowTitle(), QStringLiteral("Design caption"));
}

TEST_F(LanguageTest, WithoutATableTheFormKeepsItsTexts) {
  GV_LangIni.set(nullptr);
  TestForm t(QStringLiteral("TestForm"));
  LF_TradForm(&t.form);
  EXPECT_EQ(t.button->text(), QStringLiteral("Connect"));
  EXPECT_EQ(t.form.windowTitle(), QStringLiteral("Design caption"));
}

TEST_F(LanguageTest, FontsOfEveryControlBelowChange) {
  TestForm t(QStringLiteral("TestForm"));
  // The label in the group and the one on the tab page are nested deeper than the form's direct
  // children. family() gives the requested name, so the font need not be installed.
  LF_ModifyFontsFor(&t.form, QStringLiteral("Roboto"));
  EXPECT_EQ(t.form.font().family(), QStringLiteral("Roboto"));
  EXPECT_EQ(t.inGroup->font().family(), QStringLiteral("Roboto"));
  EXPECT_EQ(t.onPage->font().family(), QStringLiteral("Roboto"));
}

TEST_F(LanguageTest, TablesDecodeWithEitherMark) {
  // The accented letter makes a wrong decoding visible, as plain letters would look the same in
  // UTF-8 and many other encodings.
  const QString text = QStringLiteral("[A]\nk=Sì\n");
  QStringEncoder utf16(QStringEncoder::Utf16LE);
  // The encoder writes no byte order mark by default, so it is put in front by hand. The expected
  // text has none, so decoding must drop it.
  EXPECT_EQ(LF_TableText(QByteArray("\xFF\xFE", 2) + QByteArray(utf16.encode(text))), text);
  EXPECT_EQ(LF_TableText("\xEF\xBB\xBF" + text.toUtf8()), text);
  // Without a mark the bytes are taken as UTF-8.
  EXPECT_EQ(LF_TableText(text.toUtf8()), text);
}

TEST_F(LanguageTest, DefaultLanguageOfTheLocale) {
  // The abbreviations match in any case, as "esn" shows. PTB and PTG share one table, and codes
  // without a match, such as PTX, give English.
  const std::pair<const char*, const char*> cases[] = {
      {"ITA", "Italian"}, {"esn", "Spanish"}, {"FRA", "French"},       {"DEU", "German"},
      {"PTB", "PortugueseBr"}, {"PTG", "PortugueseBr"}, {"PTX", "English"}, {"TRK", "Turkish"},
      {"NLD", "English"},  {"", "English"}};
  for (const auto& [abbr, name] : cases) {
    if (*abbr == 0) continue;  // the empty text asks the system
    EXPECT_EQ(LF_DefaultLanguage(QString::fromLatin1(abbr)), QString::fromLatin1(name)) << abbr;
  }
}

TEST_F(LanguageTest, TablesFromTheResourcesAndTheStandardDialogTexts) {
  // Applies both parts at once: the table for free texts and the texts of the standard dialogs.
  GF_ApplyLanguage(QStringLiteral("Italian"));
  ASSERT_TRUE(GV_LangIni.get());
  EXPECT_EQ(LF_TradStr(QStringLiteral("Yes")), QStringLiteral("Sì"));
  EXPECT_EQ(LF_TradStrParams(QStringLiteral("The archive holds an entry outside the destination folder: @1"),
                             {QStringLiteral("../x")}),
            QStringLiteral("L'archivio contiene un elemento esterno alla cartella di destinazione: ../x"));
  EXPECT_EQ(LF_StdDialogText(TStdDialogText::Warning), QStringLiteral("Attenzione"));
  // Built after the language was applied, so that its buttons carry the new texts.
  QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("Sì"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));

  GF_ApplyLanguage(QStringLiteral("English"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Yes")), QStringLiteral("Yes"));
  EXPECT_EQ(LF_StdDialogText(TStdDialogText::Warning), QStringLiteral("Warning"));
  EXPECT_EQ(LF_StdDialogText(TStdDialogText::Retry), QStringLiteral("Retry"));

  // A missing table leaves an empty one: every lookup gives its default.
  GF_ApplyLanguage(QStringLiteral("Klingon"));
  ASSERT_TRUE(GV_LangIni.get());
  EXPECT_TRUE(GV_LangIni.get()->IsEmpty());
  EXPECT_EQ(LF_TradStr(QStringLiteral("Yes")), QStringLiteral("Yes"));
  EXPECT_EQ(LF_StdDialogText(TStdDialogText::Error), QStringLiteral("Errore"));  // the key itself
}

// Every table carries the sections of the English one and no key the English one lacks.
TEST_F(LanguageTest, EveryTableMatchesTheEnglishSections) {
  GF_LoadLanguageIniFromResources(QStringLiteral("English"));
  ASSERT_TRUE(GV_LangIni.get());
  // A copy, so the comparison does not depend on what GV_LangIni holds later.
  const TMemIniFile english = *GV_LangIni.get();
  const char* const sections[] = {"PrimaryForm", "PrimaryForm_HINTS", "ManageMOAccounts_5", "InsertNewAccount_3",
                                  "MessageForm", "FmainRmotePrinterPreview_HINTS", "MESSAGES_STRINGS"};
  for (const char* s : sections) EXPECT_TRUE(english.SectionExists(QString::fromLatin1(s))) << s;
  // The keys of the standard dialog texts are Italian words, so the English table has to translate
  // "Attenzione" to "Warning".
  EXPECT_EQ(english.ReadString(QStringLiteral("MESSAGES_STRINGS"), QStringLiteral("Attenzione"), QString()),
            QStringLiteral("Warning"));
  for (const QString& name : LF_LanguageNames) {
    // Adds the language name to each failure in the loop, which would otherwise not tell the
    // tables apart.
    SCOPED_TRACE(name.toStdString());
    // Resource names are in upper case throughout: "Italian" is read from :/res/LANGITALIAN.
    QFile file(QStringLiteral(":/res/LANG") + name.toUpper());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString section;
    // Goes through the lines of the file itself, so each entry is compared as it was written, in
    // the order of its section.
    for (const QString& raw : LF_TableText(file.readAll()).split(QLatin1Char('\n'))) {
      // Also removes a carriage return at the end, which would otherwise stay behind the closing
      // bracket of a section.
      const QString line = raw.trimmed();
      if (line.startsWith(QLatin1Char('['))) {
        // Cuts off both brackets: "[A]" has 3 characters, and mid(1, 1) leaves "A".
        section = line.mid(1, line.size() - 2);
        EXPECT_TRUE(english.SectionExists(section)) << section.toStdString();
      } else if (line.contains(QLatin1Char('='))) {
        // Takes everything before the first equals sign. Keys write their own equals signs as
        // &#61;, so this cut cannot split one.
        const QString key = line.section(QLatin1Char('='), 0, 0);
        EXPECT_TRUE(english.ValueExists(section, key)) << key.toStdString();
      }
    }
  }
}

// The language chosen at start: the stored choice (a path is reduced to its bare name) or
// the rebranding preset, which is stored.
TEST_F(LanguageTest, ChoosingTheLanguageAtStart) {
  // The folder is made before the database is opened in it; an empty text from ConnectDB means
  // success.
  QDir().mkpath(root.path() + QStringLiteral("/user"));
  GV_UserDB = std::make_unique<TDBUser>(root.path() + QStringLiteral("/user/"));
  ASSERT_EQ(GV_UserDB->ConnectDB(), QString());
  // A full path with an extension, from which the bare name "Italian" has to be found.
  GV_UserDB->SetConfigValue(QStringLiteral("LanguageFile"), QStringLiteral("C:\\Program Files\\Lang\\Italian.ilf"), 0);
  TestForm form(QStringLiteral("MessageForm"));
  // The tables have a MessageForm section, and this name gives the button an entry in it.
  form.button->setObjectName(QStringLiteral("btnAnnulla"));
  LF_ImpostaLingua(&form.form);
  EXPECT_EQ(GV_sCurrentLanguageName, QStringLiteral("Italian"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Yes")), QStringLiteral("Sì"));
  EXPECT_EQ(form.button->text(), QStringLiteral("Annulla"));
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile")),
            QStringLiteral("C:\\Program Files\\Lang\\Italian.ilf"));  // the choice itself stays

  // From here on the preset must win over the stored Italian choice and replace it in the
  // database.
  GV_bIsRebranded = true;
  GV_RebrandingLanguage.set(QStringLiteral("German"));
  LF_ImpostaLingua(&form.form);
  EXPECT_EQ(GV_sCurrentLanguageName, QStringLiteral("German"));
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("LanguageFile")), QStringLiteral("German"));
  EXPECT_EQ(LF_TradStr(QStringLiteral("Yes")), QStringLiteral("Ja"));
  // TearDown does not touch these globals, so a later test would still see the rebranding. The
  // database is released while its folder in root still exists.
  GV_bIsRebranded = false;
  GV_RebrandingLanguage.set(QString());
  GV_UserDB.reset();
}

TEST_F(LanguageTest, NineTablesAreExtractedAsFiles) {
  // Ends with a slash because file names are appended to it directly, and the folder is created
  // before the extraction.
  GV_LangPath = root.path() + QStringLiteral("/Lang/");
  QDir().mkpath(GV_LangPath);
  GF_ExtractLanguageFiles();
  QStringList files = QDir(GV_LangPath).entryList(QDir::Files);
  // Sorted so that the comparison does not depend on the order of the directory listing.
  files.sort();
  EXPECT_EQ(files, QStringList({QStringLiteral("LangChineseSimpl"), QStringLiteral("LangDutch"),
                                QStringLiteral("LangEnglish"), QStringLiteral("LangFrench"),
                                QStringLiteral("LangGerman"), QStringLiteral("LangItalian"),
                                QStringLiteral("LangPortugueseBr"), QStringLiteral("LangSpanish"),
                                QStringLiteral("LangTurkish")}));
  QFile resource(QStringLiteral(":/res/LANGITALIAN"));
  QFile extracted(GV_LangPath + QStringLiteral("LangItalian"));
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
  // The files are byte for byte copies, with the encoding and any mark left as they are.
  EXPECT_EQ(extracted.readAll(), resource.readAll());
  GV_LangPath.clear();
}

}  // namespace

TEST_F(LanguageTest, ReadersKeepWorkingWhileTheTableIsReplaced) {
  // Loaded before the threads start, so their first lookup already finds a table.
  GF_LoadLanguageIniFromResources(QStringLiteral("Italian"));
  std::atomic<bool> stop{false};
  // The readers only count, and the result is checked once on the main thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The lambda refers to local variables, so the threads must be joined before this function
    // returns.
    readers.emplace_back([&] {
      while (!stop.load()) {
        const QString yes = LF_TradStr(QStringLiteral("Yes"));
        // Either language is right at any moment, as the reader may get the table before or after
        // a swap. Anything else would mean a lookup in a table that was half loaded or already
        // gone.
        if (yes != QStringLiteral("Sì") && yes != QStringLiteral("Yes")) ++wrong;
      }
    });
  }
  // Even rounds load English and odd ones Italian, so each round really changes the table.
  for (int i = 0; i < 30; ++i)
    GF_LoadLanguageIniFromResources(i % 2 ? QStringLiteral("Italian") : QStringLiteral("English"));
  // Must come before the joins, or the readers would loop forever. Only after the joins is the
  // count final.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}
