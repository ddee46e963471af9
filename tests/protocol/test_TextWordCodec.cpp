// The session's text words byte for byte as both ends have always written them, and the
// reader that splits them and matches them to a row.

#include <gtest/gtest.h>

#include <QString>

#include "QXTCTextWordCodec.h"

using namespace corvane::protocol;

namespace {

TEST(TextWordCodec, WritersKeepTheirBytes) {
  const struct {
    QString Got;
    const char* Wire;
  } cases[] = {
      {EncodeRights(true, false, false), "|CORIGHTS|1|0|0|"},
      {EncodeRights(false, true, true), "|CORIGHTS|0|1|1|"},
      {EncodePrivateMode(QStringLiteral("1")), "|PRVMode|1|"},
      {EncodePrivateMode(QString()), "|PRVMode||"},
      {EncodeGUIStatus(true, false), "|GUI|Exp|"},
      {EncodeGUIStatus(true, true), "|GUI|NoExp|"},
      {EncodeGUIStatus(false, false), "|NoGUI|Exp|"},
      {EncodeGUIStatus(false, true), "|NoGUI|NoExp|"},
      {EncodeLogin(QStringLiteral("u"), QStringLiteral("p|w")), "|CLogin|u|p|w|"},
      {EncodeHostInfo(), "|IHostInfo|"},
      {EncodeAlive(), "|ImAlive|"},
      {EncodeAreYouAlive(), "|ARUAL|"},
      {EncodeIAmAlive(), "|IAMAL|"},
      {EncodeGetClipboard(), "|GetClip|"},
      {EncodeReadClipboard(), "|RECBR|"},
      {EncodeActiveSpecialPaste(), "|ACSPEPASTE|"},
      {EncodeDoSpecialPaste(), "|DOSPEPASTE|"},
      {EncodeTextWord(QLatin1StringView("Exec"), {QStringLiteral("CInvCon"), QStringLiteral("7")}), "|Exec|CInvCon|7|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, QString::fromUtf8(c.Wire));
}

TEST(TextWordCodec, LogonCommandsKeepTheirJson) {
  EXPECT_EQ(EncodeLogonActive(QString::fromUtf8("pässwörd/1")),
            QString::fromUtf8(R"({"Command":"LogonActive","Text":"pässwörd/1"})"));
  EXPECT_EQ(EncodeLogonActiveStatus(true, "t"), R"({"Command":"LogonActive","Text":"t","Status":"1"})");
  // An empty text is left out of the answer.
  EXPECT_EQ(EncodeLogonActiveStatus(false, ""), R"({"Command":"LogonActive","Status":"0"})");
  // Quotes and backslashes are escaped, "/" is written as it is.
  EXPECT_EQ(EncodeLogonActive(R"(a"b\c/d)"), R"({"Command":"LogonActive","Text":"a\"b\\c/d"})");
}

TEST(TextWordCodec, ReaderSplitsAtBarsAndKeepsEmptyFields) {
  const auto w = ParseTextWord(QStringLiteral("|CORIGHTS|1||"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Word(), "CORIGHTS");
  EXPECT_EQ(w->Count(), 5);
  EXPECT_EQ(w->Field(2), "1");
  EXPECT_EQ(w->Field(3), "");
  EXPECT_EQ(w->Field(9), "");  // beyond the text: empty, no fault
  for (const char* notAWord : {"", "CORIGHTS|1|", " |GUI|", "{\"Command\":\"x\"}"})
    EXPECT_FALSE(ParseTextWord(QString::fromUtf8(notAWord))) << notAWord;
  const auto bare = ParseTextWord(QStringLiteral("|"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Word(), "");
}

TEST(TextWordCodec, RowsMatchWordAndTheirField) {
  const struct {
    const char* Text;
    const char* RowWord;
    const char* RowField;
    bool Matches;
  } cases[] = {
      {"|Exec|CCall|", "Exec", "CCall", true},
      {"|Exec|CReboot|", "Exec", "CCall", false},
      {"|Exec|", "Exec", "CCall", false},
      {"|CRBlScr|2|", "CRBlScr", "", true},
      {"|CRBlScr|1|x|y|", "CRBlScr", "1", true},
      {"|crblscr|1|", "CRBlScr", "1", false},  // words are case-sensitive
      {"|GUIS|", "GUI", "", false},
  };
  for (const auto& c : cases) {
    const auto w = ParseTextWord(QString::fromUtf8(c.Text));
    ASSERT_TRUE(w);
    EXPECT_EQ(TextWordMatches(*w, QLatin1StringView(c.RowWord), QLatin1StringView(c.RowField)), c.Matches) << c.Text;
  }
}

}  // namespace

namespace {

// A log line shows a word as it came, except the values of the words that carry a password.
TEST(TextWordCodec, ALogShowsTheWholeTextButNoPassword) {
  const struct {
    const char* Text;
    const char* Logged;
  } cases[] = {
      {"|CHSRes|x|1280x720|0|", "|CHSRes|x|1280x720|0|"},
      {"|ICHMonRes|800|600", "|ICHMonRes|800|600"},  // sent without its closing bar
      {"|Exec|CCall|", "|Exec|CCall|"},
      {"|Exec|CInvCon|0A1B2C|", "|Exec|CInvCon|<not logged>|"},
      {"|Exec|CInvCon|", "|Exec|CInvCon|<not logged>|"},
      {"|Exec|CInvCon", "|Exec|CInvCon"},
      {"|CLogin|user|secret|", "|CLogin|<not logged>|"},
  };
  for (const auto& c : cases) {
    const auto word = ParseTextWord(QString::fromUtf8(c.Text));
    ASSERT_TRUE(word) << c.Text;
    EXPECT_EQ(TextWordForLog(*word), QString::fromUtf8(c.Logged)) << c.Text;
  }
}

}  // namespace
