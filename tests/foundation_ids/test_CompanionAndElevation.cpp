// The identity of the maker's companion product on the platform layer, and what the elevated
// copy takes over from the one that asked.

#include <gtest/gtest.h>

#include <unistd.h>

#include "IdsTestSupport.h"
#include "Registry.h"
#include "UN_ElevationHandOver.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace {

namespace pf = corvane::platform;

const QString kCompanionKey = QStringLiteral("SOFTWARE\\CorvaneZED");

TEST(Companion, ItsIdentityWinsOverTheStoredOne) {
  idstest::Machine m;
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("987654321"), 0);
  GV_SystemDB->SetConfigValue(QStringLiteral("guid_remote"), QStringLiteral("own-guid"), 0);
  EXPECT_EQ(GF_GetZEDIdRemoteFromRegistry(), QString());  // not installed
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("987654321"));
  EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("own-guid"));

  ASSERT_TRUE(pf::registry::createKey(pf::RegHive::LocalMachine, kCompanionKey));
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("987654321"));  // key without values
  ASSERT_TRUE(pf::registry::writeString(pf::RegHive::LocalMachine, kCompanionKey, QStringLiteral("ID_REMOTE"),
                                        QStringLiteral("111222333")));
  ASSERT_TRUE(pf::registry::writeString(pf::RegHive::LocalMachine, kCompanionKey, QStringLiteral("ID"),
                                        QStringLiteral("companion-guid")));
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("111222333"));
  EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("companion-guid"));
}

// The hand-over from the asking copy's state to the elevated copy's run: the same ID, remote
// GUID, device secret and passwords, and the service install's control value; the elevated
// copy's own stored identity and passwords stay as they were.
TEST(Elevation, TheHandOverCarriesTheIdentityAndPasswordsToAnotherMachineRoot) {
  const QString console = QString(64, QLatin1Char('a'));
  QByteArray text;
  {
    idstest::Machine asking;
    GV_IDRemote.set(QStringLiteral("123456789"));
    GV_GuidRemote.set(QStringLiteral("{0f1e2d3c-aaaa-bbbb-cccc-000011112222}"));
    GV_Device_GUID.set(QStringLiteral("9a8b7c6d-1111-2222-3333-444455556666"));
    GV_PasswordMode.set(QStringLiteral("A"));
    GV_TemporaryPassword.set(QStringLiteral("ab12cd3"));
    ASSERT_TRUE(GF_SaveHostPassword(QStringLiteral("host pass"), true));
    text = GF_ElevationHandOver({{QStringLiteral("CONSOLE"), console}, {QStringLiteral("ROOT"), QStringLiteral("/home/a b/root")}});
  }
  GV_IDRemote.set(QString());
  GV_GuidRemote.set(QString());
  GV_Device_GUID.set(QString());
  GV_TemporaryPassword.set(QString());
  idstest::Machine elevated;
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("100012345"), 0);
  ASSERT_TRUE(GF_TakeElevationHandOver(text)) << text.toStdString();
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("123456789"));
  EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("{0f1e2d3c-aaaa-bbbb-cccc-000011112222}"));
  EXPECT_EQ(GF_HandedOverValue(QStringLiteral("DEVICE")), QStringLiteral("9a8b7c6d-1111-2222-3333-444455556666"));
  EXPECT_EQ(GF_GetHostPassword(false), QStringLiteral("host pass"));
  EXPECT_EQ(GF_TakeTemporaryPassword(), QStringLiteral("ab12cd3"));
  EXPECT_EQ(GF_TakeTemporaryPassword(), QString());  // once
  for (const char* key : {"guid_remote", "Device_GUID", "HP", "THP"})
    EXPECT_EQ(GV_SystemDB->GetConfigValueS(QLatin1String(key)), QString()) << key;
  EXPECT_EQ(GV_SystemDB->GetConfigValueS(QStringLiteral("ID")), QStringLiteral("100012345"));
  EXPECT_EQ(GF_HandedOverValue(QStringLiteral("CONSOLE")), console);
  EXPECT_EQ(GF_HandedOverValue(QStringLiteral("INSTALLER")), QString());
  EXPECT_EQ(GF_HandedOverValue(QStringLiteral("ROOT")), QStringLiteral("/home/a b/root"));
}

// Root takes nothing of a text that is not wholly of the known names and forms.
TEST(Elevation, TheElevatedCopyRefusesAHandOverWithAnyLineOfAnotherForm) {
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"nothing", ""},
      {"ID of 8 digits", "ID=12345678\n"},
      {"ID with a blank", "ID=123 456 789\n"},
      {"unknown name", "ID=123456789\nPATH=/tmp\n"},
      {"name twice", "ID=123456789\nID=987654321\n"},
      {"line without a value", "ID=123456789\nHP\n"},
      {"control character in a password", "ID=123456789\nHP=a\tb\n"},
      {"GUID with a slash", "ID=123456789\nGUID=../../etc\n"},
      {"control value not a digest", "ID=123456789\nINSTALLER=abc\n"},
      {"machine root not absolute", "ID=123456789\nROOT=home/root\n"},
      {"machine root with a step back", "ID=123456789\nROOT=/home/a/../b\n"},
      {"machine root with a control character", "ID=123456789\nROOT=/home/a\tb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    idstest::Machine m;
    GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("555555555"), 0);
    EXPECT_FALSE(GF_TakeElevationHandOver(c.text));
    EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("555555555"));
    EXPECT_FALSE(GF_IsHostPasswordSet());
  }
  // Without an ID (the asking copy never signed in) the copy keeps its own and takes the rest.
  idstest::Machine m;
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("555555555"), 0);
  EXPECT_TRUE(GF_TakeElevationHandOver("HP=secret1\n"));
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("555555555"));
  EXPECT_EQ(GF_GetHostPassword(false), QStringLiteral("secret1"));
}

// The input is read to its end; one that never ends or is too long gives nothing.
TEST(Elevation, TheHandOverInputIsReadWholeOrNotAtAll) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ID=123456789\n", 13), 13);
  ::close(fds[1]);
  EXPECT_EQ(GF_ReadHandOverInput(fds[0], 10000), QByteArray("ID=123456789\n"));
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ID=123456789\n", 13), 13);
  EXPECT_EQ(GF_ReadHandOverInput(fds[0], 50), QByteArray());  // the writer never closes
  const QByteArray tooLong(20000, 'x');
  ASSERT_EQ(::write(fds[1], tooLong.constData(), size_t(tooLong.size())), ssize_t(tooLong.size()));
  ::close(fds[1]);
  EXPECT_EQ(GF_ReadHandOverInput(fds[0], 10000), QByteArray());
  ::close(fds[0]);
}

}  // namespace
