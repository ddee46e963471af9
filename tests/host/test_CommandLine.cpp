// The command line: switch search, value search and what GF_ReadCommandLine makes of them.

#include <gtest/gtest.h>

#include "UN_CommandLine.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"

namespace {

struct ValueCase {
  const char* commandLine;
  const char* name;
  bool ignoreCase;
  char switchChar;
  const char* expected;
};

class CmdLineValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CmdLineValue, FindsTheFirstMatchingPiece) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(GF_GetCmdLineSwitchValueIn(QString::fromUtf8(c.commandLine), QString::fromUtf8(c.name), QStringLiteral("dflt"),
                                       c.ignoreCase, QLatin1Char(c.switchChar), QLatin1Char('='), QLatin1Char('"')),
            QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CmdLineValue,
    ::testing::Values(
        ValueCase{"/opt/prog -DEBUGDLL=/tmp/libs -X", "DEBUGDLL", false, '-', "/tmp/libs"},
        // The value is cut at the next switch character.
        ValueCase{"/opt/prog -DEBUGDLL=/tmp/my-libs", "DEBUGDLL", false, '-', "/tmp/my"},
        // Exact names need capitals; ignore-case names do not.
        ValueCase{"/opt/prog -debugdll=/tmp", "DEBUGDLL", false, '-', "dflt"},
        ValueCase{"/opt/prog -tokill=42", "TOKILL", true, '-', "42"},
        // A name followed by a blank before the separator does not match.
        ValueCase{"/opt/prog -TOKILL =42", "TOKILL", true, '-', "dflt"},
        // A matching piece without a separator yields the default.
        ValueCase{"/opt/prog -TOKILL -X", "TOKILL", true, '-', "dflt"},
        // Quotes are removed, blanks inside kept, the blank at the end trimmed.
        ValueCase{"/opt/prog \"@DES=Front desk-2\" @ORG=ACME", "DES", true, '@', "Front desk-2"},
        ValueCase{"/opt/prog @des=x @ORG=Big Co ", "ORG", true, '@', "Big Co"},
        ValueCase{"/opt/prog -DEBUGVIEWER=12 -DEBUGVIEWER=13", "DEBUGVIEWER", false, '-', "12"}));

TEST(CmdLineSwitch, IsAPlainSubstringSearchInAnyCase) {
  EXPECT_TRUE(GF_FindCmdLineSwitchIn(QStringLiteral("/opt/prog -service"), QStringLiteral("-SERVICE")));
  // Inside another argument it counts too.
  EXPECT_TRUE(GF_FindCmdLineSwitchIn(QStringLiteral("/opt/my-service/prog"), QStringLiteral("-SERVICE")));
  EXPECT_TRUE(GF_FindCmdLineSwitchIn(QStringLiteral("/opt/prog -TOKILL=5"), QStringLiteral("-TOKILL")));
  EXPECT_FALSE(GF_FindCmdLineSwitchIn(QStringLiteral("/opt/prog -SERV"), QStringLiteral("-SERVICE")));
}

TEST(CmdLineRead, SetsTheVariables) {
  GF_ReadCommandLine({QStringLiteral("/opt/prog"), QStringLiteral("-TOELEVATE"), QStringLiteral("-TOKILL=77"),
                      QStringLiteral("-DEBUGVIEWER=abc"), QStringLiteral("-PIDREVIEWER=1"), QStringLiteral("-multiuser"),
                      QStringLiteral("@DES=Reception desk")});
  EXPECT_TRUE(GV_bToElevate);
  EXPECT_EQ(GV_sPidToKill, QStringLiteral("77"));
  EXPECT_EQ(GV_PID_DebugViewer.load(), 0u);
  EXPECT_EQ(GV_sCmdComputerDescr.get(), QStringLiteral("Reception desk"));
  EXPECT_EQ(GV_PID_DebugReviewer.load(), 1);
  EXPECT_TRUE(GV_MultiUser);
  EXPECT_FALSE(GV_bStartedByService);
  EXPECT_EQ(GV_AppFileName, QStringLiteral("/opt/prog"));
  EXPECT_EQ(GV_CommandLine, QStringLiteral("/opt/prog -TOELEVATE -TOKILL=77 -DEBUGVIEWER=abc -PIDREVIEWER=1 -multiuser \"@DES=Reception desk\""));

  // TOKILL without -TOELEVATE is not read.
  GF_ReadCommandLine({QStringLiteral("/opt/prog"), QStringLiteral("-TOKILL=77")});
  EXPECT_TRUE(GV_sPidToKill.isEmpty());
  // A program on a network share.
  GF_ReadCommandLine({QStringLiteral("\\\\server\\share\\prog")});
  EXPECT_TRUE(GV_bStartedFromNetwork);
  // The at sign splits DES and ORG: a DES value runs on to the next at sign.
  GF_ReadCommandLine({QStringLiteral("/opt/prog"), QStringLiteral("@DES=a-b"), QStringLiteral("-X")});
  EXPECT_EQ(GV_sCmdComputerDescr.get(), QStringLiteral("a-b -X"));
}

TEST(CmdLineRemoveChars, KeepsCharactersAbove255) {
  const QSet<QChar> set{QLatin1Char('a'), QChar(0x00E9), QChar(0x263A)};
  EXPECT_EQ(RemoveCharsInSet(QString::fromUtf8("bab\u00E9\u263A"), set), QString::fromUtf8("bb\u263A"));
}

}  // namespace
