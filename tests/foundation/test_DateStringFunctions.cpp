// The date and string helpers with the system's fixed text forms, by tables of cases.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <stdexcept>

#include "UN_DateTimeFunctions.h"
#include "UN_StringFunctions.h"

namespace {

// Builds a value from local calendar parts; parts left out mean midnight.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DTF_FromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)));
}

TEST(DateTimeConversion, MatchesTheDayCountAndFraction) {
  // 30 December 1899 is day 0. The first of January 1900 is two days later, and noon adds a half,
  // giving 2.5.
  EXPECT_DOUBLE_EQ(at(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(at(1900, 1, 1, 12), 2.5);
  // 29 December is day -1 and six o'clock is a quarter, written as -1.25. Plain subtraction from
  // day 0 would give -0.75, so values before day 0 cannot be compared or subtracted as ordinary
  // numbers.
  EXPECT_DOUBLE_EQ(at(1899, 12, 29, 6), -1.25);  // negative days keep a positive time
  const QDateTime back = DTF_ToQDateTime(at(2024, 3, 5, 17, 42, 10, 7));
  EXPECT_EQ(back, QDateTime(QDate(2024, 3, 5), QTime(17, 42, 10, 7)));
  EXPECT_EQ(DTF_ToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

// An expected value of 0 stands for refused text.
struct CompactCase {
  const char* text;
  bool withTime;
  TDateTime expected;
};

// Dates must exist in the calendar: 29 February passes for 2024 and fails for 2023. Hour 24 with
// minute 60 fails the whole text, not just its time.
TEST(DTF_CompactToDateTime, Cases) {
  const CompactCase cases[] = {
      {"20240229", false, at(2024, 2, 29)},
      {"20230229", false, 0},
      {"20240101120000", true, at(2024, 1, 1, 12)},
      {"20240101", true, 0},          // time pieces missing
      {"2024010125", false, at(2024, 1, 1)},  // characters after the date are not read
      {"2024x101", false, 0},
      {"20241301", false, 0},
      {"20240101246000", true, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DTF_CompactToDateTime(QString::fromLatin1(c.text), c.withTime), c.expected)
        << c.text;
  }
}

TEST(DTF_DashedToDateTime, Cases) {
  EXPECT_DOUBLE_EQ(DTF_DashedToDateTime(QStringLiteral("2024-03-05 17:42:10"), true),
                   at(2024, 3, 5, 17, 42, 10));
  EXPECT_DOUBLE_EQ(DTF_DashedToDateTime(QStringLiteral("2024-03-05"), false), at(2024, 3, 5));
  EXPECT_DOUBLE_EQ(DTF_DashedToDateTime(QStringLiteral("2024-02-30"), false), 0);
  // When a time is asked for, a date alone gives 0 rather than midnight of that day.
  EXPECT_DOUBLE_EQ(DTF_DashedToDateTime(QStringLiteral("2024-03-05"), true), 0);
}

TEST(DTF_CompactForms, DisplayDashedAndBack) {
  // Missing pieces are filled from 2000-01-01 00:00:50. For "2024013" the year is 2024, the month
  // 01 and the day just "3", which is not padded.
  struct {
    const char* compact;
    const char* dashed;
  } dashed[] = {
      {"20240305174210", "2024-03-05 17:42:10"},
      {"202401", "2024-01-01 00:00:50"},  // seconds default to 50
      {"2024013", "2024-01-3 00:00:50"},   // a piece cut short stays short
      {"", "2000-01-01 00:00:50"},
  };
  for (const auto& c : dashed)
    EXPECT_EQ(DTF_CompactToDashed(QString::fromLatin1(c.compact)), QString::fromLatin1(c.dashed));
  // Twelve digits are enough here, as the display form has no seconds and puts the day first.
  EXPECT_EQ(DTF_CompactToDisplay(QStringLiteral("202403051742")), QStringLiteral("05/03/2024 17:42"));
  EXPECT_EQ(DTF_DateTimeToCompact(at(2024, 3, 5, 7, 4, 9)), QStringLiteral("20240305070409"));
  // The last second of a year must come back as itself; rounding up in the fraction would move it
  // into the next day and year.
  EXPECT_DOUBLE_EQ(DTF_CompactToDateTime(DTF_DateTimeToCompact(at(2031, 12, 31, 23, 59, 59)), true),
                   at(2031, 12, 31, 23, 59, 59));
}

TEST(DTF_ISO8601ToDateTime, Cases) {
  EXPECT_DOUBLE_EQ(DTF_ISO8601ToDateTime(QStringLiteral("2024-03-05")), at(2024, 3, 5));
  // The Z does not shift the time: 17:42:10Z gives the same value as 17:42:10 built from local
  // parts.
  EXPECT_DOUBLE_EQ(DTF_ISO8601ToDateTime(QStringLiteral("2024-03-05T17:42:10Z")), at(2024, 3, 5, 17, 42, 10));
  EXPECT_DOUBLE_EQ(DTF_ISO8601ToDateTime(QStringLiteral("2024-03-05T17:42:10.250Z")),
                   at(2024, 3, 5, 17, 42, 10, 250));
  // Missing seconds count as 0.
  EXPECT_DOUBLE_EQ(DTF_ISO8601ToDateTime(QStringLiteral("2024-03-05T17:42")), at(2024, 3, 5, 17, 42));
  for (const char* bad : {"no date", "2024-13-05", "2024-03-05T25:00:00"}) {
    // Unreadable text gives the current time, not 0 as the compact and dashed readers do. Reading
    // the clock on both sides of the call bounds the result.
    const TDateTime before = DTF_FromQDateTime(QDateTime::currentDateTime());
    const TDateTime got = DTF_ISO8601ToDateTime(QString::fromLatin1(bad));
    const TDateTime after = DTF_FromQDateTime(QDateTime::currentDateTime());
    EXPECT_GE(got, before) << bad;
    EXPECT_LE(got, after) << bad;
  }
}

// Noon itself, 12:00, already belongs to the afternoon.
TEST(DTF_DayParts, NoonIsTheBorder) {
  EXPECT_TRUE(DTF_IsMorning(at(2024, 1, 1, 11, 59)));
  EXPECT_FALSE(DTF_IsAfternoon(at(2024, 1, 1, 11, 59)));
  EXPECT_FALSE(DTF_IsMorning(at(2024, 1, 1, 12, 0)));
  EXPECT_TRUE(DTF_IsAfternoon(at(2024, 1, 1, 12, 0)));
  EXPECT_TRUE(DTF_IsAfternoon(at(2024, 1, 1, 23, 59, 59)));
  EXPECT_TRUE(DTF_IsEmptyDate(0));
  // Only 0 is an empty date; one second later, about 0.0000116, is not.
  EXPECT_FALSE(DTF_IsEmptyDate(at(1899, 12, 30, 0, 0, 1)));
}

TEST(DTF_UTC, LocalAndUTCAreInverseAndFollowTheZoneOffset) {
  const TDateTime local = at(2024, 7, 1, 12);
  const TDateTime utc = DTF_LocalToUTCSafe(local);
  // The offset is read for the tested date, so summer time is included and the test holds in any
  // zone. With an offset of two hours, 12:00 becomes 10:00 UTC and the difference is 7200 seconds.
  const int offset = DTF_ToQDateTime(local).offsetFromUtc();
  EXPECT_NEAR((local - utc) * 86400.0, offset, 0.01);
  // The tolerance of 1e-8 day is just under a millisecond.
  EXPECT_NEAR(DTF_UTCToLocal(utc), local, 1e-8);
  EXPECT_NEAR(DTF_LocalToUTC(local), utc, 1e-8);
  const TDateTime nowUtc = DTF_NowUTC();
  // The expected value is the local clock less its offset in days. Two seconds are allowed for the
  // time between the two clock readings.
  EXPECT_NEAR(nowUtc, DTF_FromQDateTime(QDateTime::currentDateTimeUtc().toLocalTime()) -
                          QDateTime::currentDateTime().offsetFromUtc() / 86400.0,
              2.0 / 86400.0);
}

TEST(DTF_SystemText, RoundTripsAndRefusesGarbage) {
  for (TDateTime value : {at(2024, 3, 5, 17, 42, 10), at(2024, 3, 5)}) {
    const QString text = DTF_DateTimeToSystemText(value);
    EXPECT_NEAR(DTF_TextToDateTime(text), value, 1e-8) << text.toStdString();
  }
  // Unlike the readers above, this one throws, so callers must be ready to catch it.
  EXPECT_THROW(DTF_TextToDateTime(QStringLiteral("not a date")), std::invalid_argument);
}

// ---- strings ----

TEST(SF_Simple, Cases) {
  // Spaces are dropped first, then groups of three are formed from the left; a short last group
  // stays short, as in "123 45".
  EXPECT_EQ(SF_FormatID(QStringLiteral("12 34 56 78 9")), QStringLiteral("123 456 789"));
  EXPECT_EQ(SF_FormatID(QStringLiteral("12345")), QStringLiteral("123 45"));
  EXPECT_EQ(SF_FormatID(QString()), QString());
  EXPECT_EQ(SF_RemoveSpaces(QStringLiteral(" a b  c ")), QStringLiteral("abc"));
  // The last argument makes the search ignore case, so both X and x are replaced. An empty search
  // text changes nothing.
  EXPECT_EQ(SF_ReplaceText(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-"), true),
            QStringLiteral("a-b-c"));
  EXPECT_EQ(SF_ReplaceText(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-"), false),
            QStringLiteral("aXb-c"));
  EXPECT_EQ(SF_ReplaceText(QStringLiteral("abc"), QString(), QStringLiteral("-"), false),
            QStringLiteral("abc"));
  EXPECT_EQ(SF_RightStr(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
  // A count above the length gives the whole text.
  EXPECT_EQ(SF_RightStr(QStringLiteral("ab"), 5), QStringLiteral("ab"));
  EXPECT_EQ(SF_RightStr(QStringLiteral("ab"), 0), QString());
  // Only the digits 0 to 9 of ASCII count; the full-width 4 at the end is dropped.
  EXPECT_EQ(SF_DigitsOnly(QStringLiteral("a1-2 3x４")), QStringLiteral("123"));
}

// Indexes start at 0 and -1 asks for the last piece. An empty piece after a final separator does
// not count as last: "a|b|" gives "" at 2 but "b" at -1. Indexes beyond the text or below -1 give
// an empty string.
TEST(SF_GetToken, Cases) {
  struct {
    const char* text;
    int index;
    const char* expected;
  } cases[] = {
      {"a|b|c", 0, "a"}, {"a|b|c", -1, "c"}, {"a|b|c", 2, "c"}, {"a|b|c", 3, ""},
      {"a||b", 1, ""},   {"a|b|", 2, ""},    {"a|b|", -1, "b"}, {"", -1, ""},
      {"|a", 0, ""},     {"|a", 1, "a"},     {"a|b|c", -2, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SF_GetToken(QString::fromLatin1(c.text), QStringLiteral("|"), c.index),
              QString::fromLatin1(c.expected))
        << c.text << " " << c.index;
}

TEST(SF_SplitToList, KeepsTheListForEmptyTextAndDropsAnEmptyLastPiece) {
  QStringList list{QStringLiteral("old")};
  // Empty text leaves the old entries in place, so a caller who wants an empty list must clear it
  // first.
  SF_SplitToList(QString(), QStringLiteral("|"), list);
  EXPECT_EQ(list, QStringList{QStringLiteral("old")});
  // Text that is not empty replaces the old entries. Empty pieces at the start and in the middle
  // stay; only the one after the final separator goes.
  SF_SplitToList(QStringLiteral("|a||b|"), QStringLiteral("|"), list);
  EXPECT_EQ(list, (QStringList{QString(), QStringLiteral("a"), QString(), QStringLiteral("b")}));
  SF_SplitToList(QStringLiteral("a<>b"), QStringLiteral("<>"), list);
  EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(SF_SetDelimitedText, StrictWithQuotes) {
  QStringList list{QStringLiteral("old")};
  // Quotes protect the separator, a doubled quote stands for one, and spaces do not split. The
  // final separator does add an empty entry here, unlike in SF_SplitToList.
  SF_SetDelimitedText(QStringLiteral("a b;\"c;d\";\"e\"\"f\";;g;"), list, QLatin1Char(';'));
  EXPECT_EQ(list, (QStringList{QStringLiteral("a b"), QStringLiteral("c;d"), QStringLiteral("e\"f"),
                               QString(), QStringLiteral("g"), QString()}));
  // Empty text clears the list, the opposite of SF_SplitToList.
  SF_SetDelimitedText(QString(), list, QLatin1Char(';'));
  EXPECT_TRUE(list.isEmpty());
}

TEST(SF_AddLongPathPrefix, Cases) {
  EXPECT_EQ(SF_AddLongPathPrefix(QStringLiteral("C:\\dir")), QStringLiteral("\\\\?\\C:\\dir"));
  // For a share, the two leading backslashes are replaced by the UNC form instead of being kept
  // behind the prefix. A path that already has the prefix is returned as it is.
  EXPECT_EQ(SF_AddLongPathPrefix(QStringLiteral("\\\\server\\share")),
            QStringLiteral("\\\\?\\UNC\\server\\share"));
  EXPECT_EQ(SF_AddLongPathPrefix(QStringLiteral("\\\\?\\C:\\x")), QStringLiteral("\\\\?\\C:\\x"));
}

// Colons and dashes may be mixed. The trailing newline is a case of its own because a regular
// expression ending in "$" can accept one.
TEST(SF_IsValidMACAddress, Cases) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"00:1A:2b:3C:4d:5E", true}, {"00-1a-2b-3c-4d-5e", true}, {"00:1a-2b:3c-4d:5e", true},
      {"001a2b3c4d5e", false},     {"00:1a:2b:3c:4d:5e ", false}, {"00:1a:2b:3c:4d:5e\n", false},
      {"00:1a:2b:3c:4d", false},   {"00:1a:2b:3c:4d:5g", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SF_IsValidMACAddress(QString::fromLatin1(c.text)), c.valid) << c.text;
}

// The result is not a plain reordering: ABCDEF gives D twice and no F. The odd places hold the
// first half backwards, so 01234 appears as 4, 3, 2, 1, 0. A rewrite that only shuffles characters
// would fail these cases.
TEST(SF_MixText, Cases) {
  struct {
    QString text;
    QString mixed;
  } cases[] = {
      {QStringLiteral("ABCDEF"), QStringLiteral("DCDBEA")},
      {QStringLiteral("0123456789"), QStringLiteral("5453526180")},
      {QStringLiteral("AB"), QStringLiteral("BA")},
      {QStringLiteral("A"), QStringLiteral("A")},
      {QString(), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(SF_MixText(c.text), c.mixed) << c.text.toStdString();
  // Above U+00FF the odd byte move splits a character: its low byte moves, its high byte stays.
  EXPECT_EQ(SF_MixText(QString(QChar(0x0141)) + QChar(0x0262)), QString(QChar(0x0162)) + QChar(0x0141));
  // Each character has its own byte value, which shows where bytes come from. U+0203 joins the
  // third character's low byte to the second's high byte, while the odd places receive U+0202 and
  // U+0101 whole.
  EXPECT_EQ(SF_MixText(QString::fromUtf16(u"\u0101\u0202\u0303\u0404")),
            QString::fromUtf16(u"\u0203\u0202\u0303\u0101"));
}

}  // namespace
