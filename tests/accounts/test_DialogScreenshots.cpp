// Each dialog of the account features in English and in Italian: the texts come from the
// language tables (checked on a few controls), and a screenshot of each goes into the test
// output folder.

#include <iostream>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "CloudTestSupport.h"
#include "Insert_NewAccount.h"
#include "InviteToSession.h"
#include "Manage_MOAccounts.h"
#include "OtpCodeRequest.h"
#include "TwoFactorAuth.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

namespace {

using namespace corvane::test::accounts;
using corvane::test::localservice::ComputerRecord;

class NoInvites : public ISessionInviteSender {
 public:
  bool SendInviteToSession(const QStringList&, CT_TimeUnit, int64_t, const QString&, bool, bool, bool, bool) override {
    return false;
  }
};
class NoTwoFactorHost : public ITwoFactorHost {
 public:
  void EnableDisableToggleEnable2FA(bool) override {}
  void EnableDisable2FASavedLogin(bool) override {}
  void ShowThreadBar() override {}
};

// An ASSERT failure in here returns from this helper only, so the calling test goes on with its
// next dialog. The name and the language make up the file name, for example otp_code_Italian.png.
void shoot(QWidget& w, const QString& name, const QString& language) {
  w.show();
  // The predicate stays false, so this is a plain wait of 100 ms while events are handled.
  PumpUntil([] { return false; }, 100);  // let it lay out and paint
  const QString file = OutputDir() + QStringLiteral("/%1_%2.png").arg(name, language);
  ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
  std::cout << "screenshot: " << file.toStdString() << std::endl;
}

// One row per language. The texts are UTF-8 literals and go through QString::fromUtf8 before each
// comparison.
struct Expected {
  const char* language;
  const char* cancel;
  const char* tenMinutes;
  const char* addAccount;
  const char* manageAdd;
  const char* invalidCode;
};

TEST(DialogScreenshots, EachDialogInTwoLanguages) {
  corvane::test::cloud::DatabasesFixture dbs;
  corvane::test::cloud::LocalServiceFixture svc;
  svc.Apply(10);
  ComputerRecord self;
  self.id_remote = "480151623";
  self.password = "own-pass-480";
  self.device_guid = "dev-guid-480";
  svc.AddComputer(self);
  GV_IDRemote.set(QStringLiteral("480151623"));
  GV_Device_GUID.set(QStringLiteral("dev-guid-480"));
  // Two saved accounts, alice and bob; the manage dialog below has to list exactly these 2.
  std::vector<TDBUser::Configs> rows = {{QStringLiteral("M_ACCOUNTS"), QStringLiteral("alice=x"), 0},
                                        {QStringLiteral("M_ACCOUNTS"), QStringLiteral("bob=y"), 0}};
  GV_UserDB->updateMultipleRecord(rows);

  const std::vector<Expected> languages = {
      {"English", "Cancel", "10 minutes", "Add new account", "Add", "invalid code"},
      {"Italian", "Annulla", "10 minuti", "Aggiungi nuovo account", "Aggiungi", "codice non valido"},
  };
  // These live outside the loop so that they outlast the dialogs built on them in both rounds.
  RecordingFormsHost host;
  FakeAccounts accounts;
  NoInvites invites;
  NoTwoFactorHost twoFactor;
  for (const Expected& e : languages) {
    const QString lang = QString::fromUtf8(e.language);
    // The switch comes before any dialog of the round is built. Each dialog has its own block and
    // is destroyed before the next one, so none is carried over into the other language.
    GF_ApplyLanguage(lang);
    GV_sCurrentLanguageName = lang;
    {
      TForm_OtpCodeRequest d;
      // Without the hint the label would have no reason to hold the invalid-code text that is
      // looked for two lines further down.
      d.SetInvalidCodeHint(true);
      EXPECT_EQ(d.btnAnnulla->text(), QString::fromUtf8(e.cancel)) << e.language;
      EXPECT_TRUE(d.scGPCharGlyphButton_AccountCheck->text().contains(QString::fromUtf8(e.invalidCode))) << e.language;
      shoot(d, QStringLiteral("otp_code"), lang);
    }
    {
      TInsertNewAccount d(nullptr, host, accounts);
      shoot(d, QStringLiteral("insert_account"), lang);
      EXPECT_EQ(d.windowTitle(), QString::fromUtf8(e.addAccount)) << e.language;
    }
    {
      TManageMOAccounts d(nullptr, host, accounts);
      shoot(d, QStringLiteral("manage_accounts"), lang);
      EXPECT_EQ(d.scGPButton_AddAccount->text(), QString::fromUtf8(e.manageAdd)) << e.language;
      EXPECT_EQ(d.lstAccounts->count(), 2);
    }
    {
      TForm_TwoFactorAuth d(nullptr, twoFactor);
      d.show();
      // The URI may arrive some time after show(), so events are pumped until it is there. The
      // screenshot follows this wait and not show() itself.
      ASSERT_TRUE(PumpUntil([&] { return !d.Uri().isEmpty(); }));
      EXPECT_EQ(d.btnAnnulla->text(), QString::fromUtf8(e.cancel)) << e.language;
      shoot(d, QStringLiteral("two_factor"), lang);
      d.btnAnnulla->click();
    }
    {
      TForm_InviteToSession d(nullptr, invites);
      d.show();
      // Nine digits make a well-formed ID, so the picture shows the dialog with Send enabled.
      d.scGPEdit_ToClientID->setText(QStringLiteral("123456789"));
      EXPECT_TRUE(d.btnSendInvite->isEnabled());
      shoot(d, QStringLiteral("invite"), lang);
      EXPECT_EQ(d.scGPComboBox_Validity->itemText(0), QString::fromUtf8(e.tenMinutes)) << e.language;
    }
  }
  // The language is global state. Other tests compare English texts, such as "5 days" in the
  // invitation dialog, so English is put back.
  GF_ApplyLanguage(QStringLiteral("English"));
  GV_sCurrentLanguageName = QStringLiteral("English");
}

}  // namespace
