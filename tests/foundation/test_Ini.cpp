// INI escaping by a table of cases, the one-shot operations on real files, the Unicode INI
// file and the sorted section values.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UN_Ini.h"

namespace {

// The tests put raw bytes into INI files in a temporary folder, run the INI functions on them, and
// compare either the value read back or the exact bytes left on disk. The two byte helpers bypass
// the INI functions, so line ends, escapes, encoding and the byte order mark stay visible. A file
// that cannot be opened reads as empty here, so a byte comparison then fails against its non-empty
// expectation.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper, not the calling test. The QFile
// closes on return, so the bytes are on disk before the next INI call.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(IniEncodeText, Cases) {
  // Quotes are encoded only when the text both starts and ends with one, and then the inner ones
  // too: the third case yields four &#34;. Brackets and equals signs are encoded wherever they
  // stand.
  struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"a=b", "a&#61;b"},
      {"[x]", "&#91;x&#93;"},
      {"\"say \"hi\" now\"", "&#34;say &#34;hi&#34; now&#34;"},
      {"\"only starts", "\"only starts"},
      {"ends only\"", "ends only\""},
      {"\"", "&#34;"},  // one quote both starts and ends the text
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QString plain = QString::fromUtf8(c.plain);
    EXPECT_EQ(IniEncodeText(plain), QString::fromUtf8(c.encoded)) << c.plain;
    EXPECT_EQ(IniDecodeText(IniEncodeText(plain)), plain) << c.plain;
  }
}

TEST(IniDecodeText, DecodesEveryEscapeWhereverItStands) {
  // Decoding does not share the encoder's condition on quotes: the &#34; in the middle of the
  // second text is decoded although the encoder would have left a quote there plain.
  EXPECT_EQ(IniDecodeText(QStringLiteral("&#34;hi&#34;")), QStringLiteral("\"hi\""));
  EXPECT_EQ(IniDecodeText(QStringLiteral("a&#34;b&#91;c&#93;d&#61;e")), QStringLiteral("a\"b[c]d=e"));
  // A text holding an escape itself does not survive the round trip.
  EXPECT_EQ(IniDecodeText(IniEncodeText(QStringLiteral("&#61;"))), QStringLiteral("="));
}

// googletest builds a new fixture object for each test, so each gets its own folder, removed with
// its contents when dir_ is destroyed.
class IniFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(IniFileTest, WriteThenReadWithEscapingAsUtf8) {
  const QString ini = file(QStringLiteral("lang.ini"));
  const QString english = QStringLiteral("Connect to [ID]=?");
  const QString italian = QStringLiteral("\"Connetti a [ID]\" – città");
  // The last argument turns on escaping for the value only; the key has to be encoded by the
  // caller, since a plain = in it would end the key early. The Italian text starts with a quote
  // but ends with a letter, so its quotes stay plain while its brackets are encoded.
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("Main"), IniEncodeText(english), italian, true));
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("Main"), QStringLiteral("Other"), QStringLiteral("x"), false));
  EXPECT_EQ(IniReadString(ini, QStringLiteral("main"), IniEncodeText(english), QString(), true), italian);
  EXPECT_EQ(IniReadString(ini, QStringLiteral("Main"), QStringLiteral("other"), QString(), false),
            QStringLiteral("x"));
  // Enclosing quotes survive only encoded: the profile rules drop a plain pair.
  const QString quoted = QStringLiteral("\"quoted\"");
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("Q"), QStringLiteral("enc"), quoted, true));
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("Q"), QStringLiteral("raw"), quoted, false));
  // Reading has to drop an enclosing pair before it decodes. The stored &#34;quoted&#34; has no
  // plain pair to drop, so its quotes come back; decoding first would lose them.
  EXPECT_EQ(IniReadString(ini, QStringLiteral("Q"), QStringLiteral("enc"), QString(), true), quoted);
  EXPECT_EQ(IniReadString(ini, QStringLiteral("Q"), QStringLiteral("raw"), QString(), true),
            QStringLiteral("quoted"));
  // The byte comparison fixes what reading back cannot show: CRLF line ends, UTF-8 without a byte
  // order mark, and entries in the order they were written.
  EXPECT_EQ(readAll(ini), QByteArray("[Main]\r\nConnect to &#91;ID&#93;&#61;?=\"Connetti a &#91;ID&#93;\" "
                                     "\xE2\x80\x93 citt\xC3\xA0\r\nOther=x\r\n"
                                     "[Q]\r\nenc=&#34;quoted&#34;\r\nraw=\"quoted\"\r\n"));
}

TEST_F(IniFileTest, ReadFollowsProfileRules) {
  const QString ini = file(QStringLiteral("sConf.ini"));
  // MaxFramerate stands in two sections with different values, so a lookup that ran past its
  // section would be noticed. The spaces around the plain value are trimmed, while those inside
  // the quotes are kept.
  writeAll(ini, "; comment\r\n[Video]\r\n  MaxFramerate = 25 \r\nQuoted=\"  padded \"\r\n"
                "[Other]\r\nMaxFramerate=1\r\n");
  struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Video", "MaxFramerate", "25"},
      {"VIDEO", "maxframerate", "25"},
      {"Video", "Quoted", "  padded "},  // enclosing quotes are dropped
      {"Other", "MaxFramerate", "1"},
      {"Video", "Missing", "def"},
      {"Missing", "MaxFramerate", "def"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniReadString(ini, QString::fromLatin1(c.section), QString::fromLatin1(c.key),
                            QStringLiteral("def"), false),
              QString::fromLatin1(c.expected))
        << c.section << "/" << c.key;
  EXPECT_TRUE(IniSectionExists(ini, QStringLiteral("other")));
  EXPECT_FALSE(IniSectionExists(ini, QStringLiteral("comment")));
  // A missing file answers the default; one that cannot be read answers the empty text.
  EXPECT_EQ(IniReadString(file(QStringLiteral("none.ini")), QStringLiteral("a"), QStringLiteral("b"),
                          QStringLiteral("def"), false),
            QStringLiteral("def"));
  // A folder under the INI name exists but cannot be opened as a file, which separates
  // "unreadable" from "missing".
  ASSERT_TRUE(QDir().mkdir(file(QStringLiteral("folder.ini"))));
  EXPECT_EQ(IniReadString(file(QStringLiteral("folder.ini")), QStringLiteral("a"), QStringLiteral("b"),
                          QStringLiteral("def"), false),
            QString());
  EXPECT_FALSE(IniSectionExists(file(QStringLiteral("folder.ini")), QStringLiteral("a")));
  EXPECT_FALSE(IniWriteString(file(QStringLiteral("folder.ini")), QStringLiteral("a"),
                              QStringLiteral("b"), QStringLiteral("c"), false));
  // The write does not create missing parent folders; it reports failure.
  EXPECT_FALSE(IniWriteString(file(QStringLiteral("no/such/dir.ini")), QStringLiteral("a"),
                              QStringLiteral("b"), QStringLiteral("c"), false));
}

TEST_F(IniFileTest, WriteReplacesInPlaceAndAppendsToItsSection) {
  const QString ini = file(QStringLiteral("qxch.ini"));
  writeAll(ini, "[CH]\r\nCHLN=old\r\n\r\n[Other]\r\nk=v\r\n");
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("ch"), QStringLiteral("chln"), QStringLiteral("new"), false));
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("CH"), QStringLiteral("CHPI"), QStringLiteral("7"), false));
  ASSERT_TRUE(IniWriteString(ini, QStringLiteral("New"), QStringLiteral("a"), QStringLiteral("1"), false));
  // The section is matched regardless of case and its header stays [CH], but the replaced entry
  // takes the caller's spelling, chln. CHPI goes directly after the last entry, before the blank
  // line, and the unknown section is added at the end of the file.
  EXPECT_EQ(readAll(ini), QByteArray("[CH]\r\nchln=new\r\nCHPI=7\r\n\r\n[Other]\r\nk=v\r\n[New]\r\na=1\r\n"));
}

TEST_F(IniFileTest, UnicodeIniFileKeepsContentAndLaterWritesStayUtf16) {
  const QString missing = file(QStringLiteral("new.ini"));
  ASSERT_TRUE(CreateUnicodeIniFile(missing));
  // The explicit length matters in these comparisons: UTF-16 text holds zero bytes, at which a
  // plain C string would end.
  EXPECT_EQ(readAll(missing), QByteArray("\xFF\xFE", 2));
  ASSERT_TRUE(IniWriteString(missing, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("é"), false));
  // 22 bytes: 2 for the mark, then 10 characters of 2 bytes each, five for "[S]" with its line end
  // and five for "k=é" with its own.
  EXPECT_EQ(readAll(missing), QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0", 22));
  EXPECT_EQ(IniReadString(missing, QStringLiteral("S"), QStringLiteral("k"), QString(), false), QStringLiteral("é"));

  const QString existing = file(QStringLiteral("old.ini"));
  writeAll(existing, "[S]\r\nk=caf\xC3\xA9\r\n");
  ASSERT_TRUE(CreateUnicodeIniFile(existing));
  // The existing UTF-8 content is converted, not just prefixed: "[" is now followed by a zero
  // byte, and the read below still gives the accented letter.
  EXPECT_TRUE(readAll(existing).startsWith(QByteArray("\xFF\xFE[\0", 4)));
  EXPECT_EQ(IniReadString(existing, QStringLiteral("S"), QStringLiteral("k"), QString(), false),
            QStringLiteral("café"));
  EXPECT_FALSE(CreateUnicodeIniFile(file(QStringLiteral("no/such/x.ini"))));
}

TEST_F(IniFileTest, SectionValuesSortedBySixthFieldDescending) {
  const QString ini = file(QStringLiteral("list.ini"));
  // Fields are separated by |. The trailing x in entry a shows that the sixth field counts, not
  // the last one, and the capital in Gamma that case is ignored: by character code it would sort
  // below alpha. Entry c has no sixth field and comes last.
  writeAll(ini, "[L]\r\na=1|2|3|4|5|beta|x\r\nb=1|2|3|4|5|Gamma\r\nc=short\r\nd=1|2|3|4|5|alpha\r\n");
  TOwnIniFile f(ini);
  // The stale entry proves that the list is replaced, not appended to.
  QStringList lines{QStringLiteral("stale")};
  // With 0 the first line of the sorted order still comes back; 10, more than the section holds,
  // gives all four.
  f.ReadSectionValues(QStringLiteral("L"), lines, 0);
  EXPECT_EQ(lines, QStringList{QStringLiteral("b=1|2|3|4|5|Gamma")});
  f.ReadSectionValues(QStringLiteral("L"), lines, 10);
  EXPECT_EQ(lines, (QStringList{QStringLiteral("b=1|2|3|4|5|Gamma"), QStringLiteral("a=1|2|3|4|5|beta|x"),
                                QStringLiteral("d=1|2|3|4|5|alpha"), QStringLiteral("c=short")}));
  // An unknown section empties the list, so results of the previous call do not linger.
  f.ReadSectionValues(QStringLiteral("missing"), lines, 3);
  EXPECT_TRUE(lines.isEmpty());
}

}  // namespace

namespace {

// The configuration files are named with varying letter case; on Linux the one file of the
// folder is found whatever the case, read and written in place, and an exact name wins.
TEST_F(IniFileTest, FileFoundWhateverTheLetterCase) {
  const QString written = file("SConf.ini");
  writeAll(written, "[Video]\r\nRelayOnly=1\r\n");
  const QString asked = file("sConf.ini");
  EXPECT_TRUE(IniFileExists(asked));
  EXPECT_EQ(IniFileIgnoringCase(asked), written);
  EXPECT_EQ(IniReadString(asked, "video", "relayonly", "0", false), "1");
  EXPECT_TRUE(IniSectionExists(asked, "Video"));
  // A write goes into that file, no second file is made.
  ASSERT_TRUE(IniWriteString(asked, "Rendering", "InterpolationMode", "0", false));
  // Reading back alone would not reveal a second file named sConf.ini, so the folder listing is
  // checked.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"SConf.ini"});
  EXPECT_EQ(IniReadString(written, "Rendering", "InterpolationMode", "5", false), "0");

  // Both spellings present: each name reads its own file.
  writeAll(asked, "[Video]\r\nRelayOnly=0\r\n");
  // This part needs a file system that tells letter case apart; otherwise both names would be one
  // file and both reads would give 0.
  EXPECT_EQ(IniReadString(asked, "Video", "RelayOnly", "", false), "0");
  EXPECT_EQ(IniReadString(written, "Video", "RelayOnly", "", false), "1");

  // No file of any case, and a name that is only a prefix: the defaults, nothing found.
  EXPECT_FALSE(IniFileExists(file("ICEServers.ini")));
  EXPECT_FALSE(IniFileExists(file("sConf.in")));
  EXPECT_EQ(IniReadString(file("iceservers.ini"), "Info", "row", "0", false), "0");
  // A folder that does not exist has nothing to search and counts as not found.
  EXPECT_FALSE(IniFileExists(file("nofolder/SConf.ini")));
}

}  // namespace
