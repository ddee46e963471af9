// Rebranding values and flags: the "REBR" resource (res/REBR, made by make_rebr_fixture.py
// independently of the program's code), the ordinary build without it, and the settings the
// rebranding writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QSettings>

#include "IdsTestSupport.h"
#include "UN_ConfigKeys.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"

// The test resource registers itself at start; these take it away and bring it back.
static void removeTestResources() { Q_CLEANUP_RESOURCE(ids_test); }
// Qt's resource macros declare a function and cannot be used inside a namespace, so both helpers
// stand outside the unnamed one.
static void restoreTestResources() { Q_INIT_RESOURCE(ids_test); }

namespace {

// Loads the resource as the process host does at start.
void startAsProgram() {
  // The data must be loaded first, because GF_IsRebranded judges by what GV_RebrandingIni holds.
  GF_LoadRebrandingData();
  GV_bIsRebranded = GF_IsRebranded();
}

class Rebranded : public ::testing::Test {
 protected:
  // As a member the root exists before SetUp loads the data and stays until TearDown is done.
  corvane::test::TempRoot root;
  void SetUp() override { startAsProgram(); }
  void TearDown() override {
    // Both globals outlive the test; left set, they would make later tests in the same process
    // look rebranded.
    GV_RebrandingIni.set(nullptr);
    GV_bIsRebranded = false;
  }
};

TEST_F(Rebranded, ValuesByTable) {
  ASSERT_TRUE(GV_bIsRebranded);
  struct Case {
    const char* what;
    QString (*get)();
    QString expected;
  };
  const Case cases[] = {
      {"name", GF_GetRebrandingName, "Acme Help Desk"},
      {"program name", GF_GetProgramName, "Acme Help Desk"},
      {"program name without blanks", GF_GetProgramNameNoSpaces, "AcmeHelpDesk"},
      {"master account", GF_GetRebrandingMasterAccount, "reseller@acme.example"},
      {"custom password", GF_GetRebrandingCustomPassword, "preset-pw"},
      {"language", GF_GetRebrandingLanguage, "Italian"},
      {"reseller id", GF_GetRebrandingAU, "ACME-01"},
      {"contact", GF_GetRebrandingContactInfo, "Acme Srl|www.acme.example"},
      {"contact name", GF_GetRebrandingContactName, "Acme Srl"},
      {"contact web", GF_GetRebrandingContactWeb, "www.acme.example"},
      {"contact e-mail (missing field)", GF_GetRebrandingContactEmail, ""},
      {"contact telephone (missing field)", GF_GetRebrandingContactTel, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.get(), c.expected) << c.what;
  // Keys the program does not know give nothing; present but unread keys decrypt as well.
  EXPECT_EQ(GF_GetRebrandingValue(QStringLiteral("nokey")), QString());
  EXPECT_EQ(GF_GetRebrandingValue(QStringLiteral("urp")), QStringLiteral("not read"));
}

TEST_F(Rebranded, FlagsByTable) {
  struct Case {
    const char* plain;  // what the fixture holds for the flag
    bool (*get)();
    bool on;
  };
  // A flag is on only if the decrypted text has a second field that is exactly "1". So "epro|1|x"
  // is on, as further fields do not matter, while "1" without a bar and "1" with a trailing blank
  // are off. A missing or undecryptable value also counts as off.
  const Case cases[] = {
      {"vo|1", GF_GetRebrandingFlagVO, true},
      {"aab|0", GF_GetRebrandingFlagAAB, false},
      {"ecic|1 (trailing blank)", GF_GetRebrandingFlagECIC, false},
      {"1 (no bar)", GF_GetRebrandingFlagERDB, false},
      {"not decryptable", GF_GetRebrandingFlagEWNY, false},
      {"epro|1|x", GF_GetRebrandingFlagEPRO, true},
      {"einv|1", GF_GetRebrandingFlagEINV, true},
      {"ro|1", GF_GetRebrandingFlagRO, true},
      {"missing key", GF_GetRebrandingFlagRS, false},
      {"ss|1", GF_GetRebrandingFlagSS, true},
      {"abm|1 under another pass phrase", GF_GetRebrandingFlagABM, false},
      {"ic|1", GF_GetRebrandingCustomIcon, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.get(), c.on) << c.plain;
  EXPECT_TRUE(GF_GetRebrandingFlag(QStringLiteral("lc")));
}

TEST_F(Rebranded, SetRebrandingDataWritesEverySetting) {
  idstest::OpenDatabases dbs;
  // In multi-user mode the host password would go to the user database, and the check of the
  // system database below would fail.
  GV_MultiUser = false;
  GF_SetRebrandingData();
  EXPECT_EQ(GV_RebrandingLanguage.get(), QStringLiteral("Italian"));
  EXPECT_EQ(GV_RebrandingMasterAccount.get(), QStringLiteral("reseller@acme.example"));
  EXPECT_TRUE(GV_RebrandingInvitations);
  EXPECT_TRUE(GV_RebrandingReceiveOnly);
  EXPECT_FALSE(GV_RebrandingKeepRemoteButtons);
  struct Case {
    const char* key;
    const char* value;
  };
  // These settings are kept as the texts "0" and "1" in the user database, unlike the host
  // password, which goes to the system database.
  for (const Case& c : {Case{"AllowOnlyViewing", "1"}, Case{"NotAllowAddAddressBook", "0"},
                        Case{"BlockScreenOnEndSession", "1"}, Case{"NeedAuthToConn", "0"},
                        Case{"AllowRemoveDesktopBackground", "0"}, Case{"WindowsNotifications", "0"},
                        Case{"PromoNotifications", "1"}}) {
    EXPECT_EQ(GV_UserDB->GetConfigValueS(QString::fromLatin1(c.key)), QString::fromLatin1(c.value)) << c.key;
  }
  // The preset host password is stored encrypted with the machine key, never in the clear.
  const QString stored = GV_SystemDB->GetConfigValueS(QStringLiteral("HP"));
  EXPECT_NE(stored, QStringLiteral("preset-pw"));
  EXPECT_EQ(DecryptWithMachineKey(stored), QStringLiteral("preset-pw"));
}

TEST_F(Rebranded, TrayAndCaptionIconsComeFromTheProgramIcon) {
  // Plain blue differs from the red of the test's program icon, so one pixel in the middle tells
  // whether an image was replaced.
  QPixmap plain(16, 16);
  plain.fill(Qt::blue);
  QList<QIcon> images(5, QIcon(plain));
  GF_SetRebrandedTrayIcons(images);
  const QRgb red = qRgb(200, 30, 30);
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(images[i].pixmap(16, 16).toImage().pixel(8, 8), red) << i;
  // Index 3 is the one tray image that must keep its old picture.
  EXPECT_NE(images[3].pixmap(16, 16).toImage().pixel(8, 8), red);

  QLabel caption;
  QList<QIcon> formImages(4, QIcon(plain));
  // With a list given, its image at index 3 is replaced too, so the list needs at least four
  // entries. Without it, as for the dialog below, only the label is set.
  GF_ConfigureCaptionBarIcon(&caption, &formImages);
  EXPECT_EQ(caption.size(), QSize(20, 20));
  EXPECT_EQ(GV_RebrandingLargeIcon().size(), QSize(60, 60));
  EXPECT_EQ(formImages[3].pixmap(16, 16).toImage().pixel(8, 8), red);
  QLabel dialogCaption;
  GF_ConfigureCaptionBarIcon(&dialogCaption);
  EXPECT_EQ(dialogCaption.pixmap().size(), QSize(20, 20));
}

TEST_F(Rebranded, PassPhraseComesFromTheKeysFile) {
  // Another pass phrase in the settings: the delivered values no longer decrypt.
  QDir().mkpath(corvane::platform::programDataDir());
  {
    // QSettings writes its changes to disk at the latest when it is destroyed. The inner block
    // ends its life before the phrase is read back.
    QSettings keys(corvane::platform::programDataDir() + QStringLiteral("/corvane_keys.ini"), QSettings::IniFormat);
    keys.setValue(QStringLiteral("Keys/RebrandingPassPhrase"), QStringLiteral("reseller phrase"));
  }
  EXPECT_EQ(GF_RebrandingPassPhrase(), QStringLiteral("reseller phrase"));
  // The resource loaded in SetUp is still there, but its values are decrypted when asked for, so
  // the new phrase makes them unreadable at once.
  EXPECT_FALSE(GF_IsRebranded());
  // The flag encrypted under that phrase reads through the same rule.
  GV_RebrandingIni.set(std::make_shared<const TRebrandingIni>(
      "[REBR]\r\nabm=" + IniEncodeText(EncryptWithPassword(QStringLiteral("abm|1"), QStringLiteral("reseller phrase")))
                             .toLatin1() +
      "\r\n"));
  // FlagsByTable finds this same flag off, because there the usual phrase is in force.
  EXPECT_TRUE(GF_GetRebrandingFlagABM());
}

// ---------------------------------------------------------------------------------------

TEST(NotRebranded, BuildWithoutTheResource) {
  corvane::test::TempRoot root;
  removeTestResources();
  startAsProgram();
  // The data has been loaded by now, so the resource can come back at once. Other tests in this
  // process need it, whatever the checks below give.
  restoreTestResources();
  EXPECT_FALSE(GV_bIsRebranded);
  EXPECT_EQ(GF_GetProgramName(), QStringLiteral("Corvane Remote"));
  EXPECT_EQ(GF_GetProgramNameNoSpaces(), QStringLiteral("CorvaneRemote"));
  // Without data every flag, the custom icon included, must read as off.
  for (bool (*flag)() : {GF_GetRebrandingFlagVO, GF_GetRebrandingFlagRO, GF_GetRebrandingFlagRS,
                         GF_GetRebrandingFlagSS, GF_GetRebrandingFlagABM, GF_GetRebrandingFlagAAB,
                         GF_GetRebrandingFlagEINV, GF_GetRebrandingFlagECIC, GF_GetRebrandingFlagEPRO,
                         GF_GetRebrandingFlagEWNY, GF_GetRebrandingFlagERDB, GF_GetRebrandingCustomIcon})
    EXPECT_FALSE(flag());
  EXPECT_EQ(GF_GetRebrandingContactName(), QString());
  // Icons stay as they are.
  QPixmap plain(16, 16);
  plain.fill(Qt::blue);
  QList<QIcon> images(5, QIcon(plain));
  GF_SetRebrandedTrayIcons(images);
  EXPECT_EQ(images[0].pixmap(16, 16).toImage().pixel(8, 8), QColor(Qt::blue).rgb());
  // Until here the state was what GF_LoadRebrandingData leaves without a resource. Now the pointer
  // itself is null, and a lookup must still give an empty text.
  GV_RebrandingIni.set(nullptr);
  EXPECT_EQ(GF_GetRebrandingValue(QStringLiteral("an")), QString());  // nothing loaded at all
}

TEST(NotRebranded, NameWithoutContactIsNotRebranded) {
  corvane::test::TempRoot root;
  GV_RebrandingIni.set(std::make_shared<const TRebrandingIni>(
      "[REBR]\r\nan=" + IniEncodeText(EncryptWithPassword(QStringLiteral("Solo Name"), kRebrandingPassword)).toLatin1() +
      "\r\n"));
  // Only the name is given. Without a contact the program does not count as rebranded and keeps
  // its ordinary name, though GF_GetRebrandingName still returns the decrypted one.
  GV_bIsRebranded = GF_IsRebranded();
  EXPECT_FALSE(GV_bIsRebranded);
  EXPECT_EQ(GF_GetRebrandingName(), QStringLiteral("Solo Name"));
  EXPECT_EQ(GF_GetProgramName(), QStringLiteral("Corvane Remote"));
  // This test has no fixture to clean up after it, so the data is removed by hand.
  GV_RebrandingIni.set(nullptr);
}

}  // namespace
