// A language line (CHANGELANG) at a sibling's window: the texts it shows follow at once; a line
// naming no language of the program changes nothing.

#include <gtest/gtest.h>

#include <QPushButton>

#include "ChatWindow.h"
#include "TransferList.h"
#include "UN_LanguageFunction.h"

// Drives a chat window and a transfer list inside the test process and compares the texts they
// show before and after a change of language. The current language is shared by the whole process,
// so each test sets the one it needs and puts English back at its end. The chat window gets the
// change as a JSON line through HandleLine; for the list the tests call GF_ApplyLanguage first and
// LanguageChanged second. PrintTo lets GoogleTest show a QString in a failure as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using corvane::sibling::TChatWindow;
using nlohmann::ordered_json;

namespace {

ordered_json languageLine(const char* Language) { return {{"command", "CHANGELANG"}, {"language", Language}}; }

// findChildren searches the whole widget tree, so comparing the result with an exact list also
// checks how many buttons the window has.
QStringList buttonTexts(const QWidget& W) {
  QStringList out;
  for (const QPushButton* b : W.findChildren<QPushButton*>()) out << b->text();
  return out;
}

TEST(SiblingLanguage, TheChatWindowFollowsEachLanguageLine) {
  GF_ApplyLanguage(QStringLiteral("English"));
  TChatWindow chat(QStringLiteral("111222333"), nullptr);
  chat.SetProgramName(QStringLiteral("Corvane Remote"));
  chat.OpenRoom(QStringLiteral("444555666"), QStringLiteral("C"), false);
  EXPECT_EQ(chat.windowTitle(), QStringLiteral("Corvane Remote Chat"));
  EXPECT_EQ(buttonTexts(chat), QStringList{QStringLiteral("Send")});

  struct Case {
    const char* line;
    const char* title;
    const char* send;
  };
  // The rows run in order on one window, each starting from the language the row before it left:
  // the Klingon row expects the Japanese texts only because it follows that row.
  const Case cases[] = {
      {"Japanese", "Corvane Remote チャット", "送信"},
      {"Klingon", "Corvane Remote チャット", "送信"},  // not a language of the program: kept
      {"Turkish", "Corvane Remote Sohbet", "Gönder"},
      {"English", "Corvane Remote Chat", "Send"},
  };
  for (const Case& c : cases) {
    chat.HandleLine(languageLine(c.line));
    EXPECT_EQ(chat.windowTitle(), QString::fromUtf8(c.title)) << c.line;
    EXPECT_EQ(buttonTexts(chat), QStringList{QString::fromUtf8(c.send)}) << c.line;
  }
  // A room opened after the change speaks the new language too.
  chat.HandleLine(languageLine("German"));
  chat.OpenRoom(QStringLiteral("777888999"), QStringLiteral("C"), false);
  // One entry is the button of the first room, relabelled by the line; the other belongs to the
  // room just opened.
  EXPECT_EQ(buttonTexts(chat), QStringList({QStringLiteral("Senden"), QStringLiteral("Senden")}));
  GF_ApplyLanguage(QStringLiteral("English"));
}

TEST(SiblingLanguage, TheTransferListCaptionsAreThoseOfTheCurrentLanguage) {
  TTransferList list;
  GF_ApplyLanguage(QStringLiteral("French"));
  int changed = 0;
  QObject::connect(&list, &QAbstractItemModel::headerDataChanged, [&] { ++changed; });
  list.LanguageChanged();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(list.headerData(TTransferList::ColFile, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Fichier"));
  EXPECT_EQ(list.headerData(TTransferList::ColDirection, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Sens"));
  GF_ApplyLanguage(QStringLiteral("English"));
  // LanguageChanged is not called here: the caption is looked up when asked for, and the signal
  // only tells views to ask again.
  EXPECT_EQ(list.headerData(TTransferList::ColFile, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("File"));
}

TEST(SiblingLanguage, TheTransferRowsStatesFollowTheLanguage) {
  GF_ApplyLanguage(QStringLiteral("English"));
  TTransferList list;
  list.ApplyLine({{"command", "FILETRANS"}, {"idfile", "F1"}, {"FileName", "a.txt"}, {"status", "COMPLETED"}, {"progress", "100"}});
  const auto state = [&] { return list.index(0, TTransferList::ColStatus).data().toString(); };
  EXPECT_EQ(state(), QStringLiteral("Completed"));
  int changed = 0;
  QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  GF_ApplyLanguage(QStringLiteral("German"));
  list.LanguageChanged();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(state(), QStringLiteral("Abgeschlossen"));
  EXPECT_EQ(list.Row(0).Status, QStringLiteral("COMPLETED")) << "the row keeps the transfer's word";
  GF_ApplyLanguage(QStringLiteral("English"));
  // The same row reads Completed, then Abgeschlossen, then Completed again, because the shown text
  // is derived from the stored word at each read.
  EXPECT_EQ(state(), QStringLiteral("Completed"));
}

}  // namespace
