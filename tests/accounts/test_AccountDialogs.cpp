// The verification-code dialog (when OK is offered and what it confirms, the hint of a refused
// code), the add/change account dialog against a fake account layer (every result of the
// account test with Yes and No), and the account list's Modify and Delete.

#include <QFocusEvent>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "CloudTestSupport.h"
#include "Insert_NewAccount.h"
#include "Manage_MOAccounts.h"
#include "OtpCodeRequest.h"
#include "ScriptedMessageBoxes.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"

namespace {

using namespace corvane::test::accounts;
using corvane::test::ScriptedMessageBoxes;

// ---- verification code ----

struct EnableCase {
  const char* name;
  // The order matters: each text goes through the box's change handling, so an earlier text can
  // leave a state that a later one does not alter.
  std::vector<QString> typed;  // texts the box holds one after the other
  bool enabled;
};

// Each case gets a fresh dialog, sets its texts in order and looks at the button once at the end.
// With no text set, the button must start disabled.
TEST(OtpCodeDialog, OkIsOfferedAtExactlySixDigits) {
  // Only a number re-evaluates the button. "123456" then "12345" turns it off again, but "123456"
  // then "12a456" leaves it on, and "12a456" alone leaves it off because that is the starting
  // state.
  const std::vector<EnableCase> cases = {
      {"nothing typed", {}, false},
      {"five digits", {"12345"}, false},
      {"six digits", {"123456"}, true},
      {"sixth digit deleted", {"123456", "12345"}, false},
      {"emptied at once keeps the state", {"123456", ""}, true},
      {"not a number keeps the state", {"123456", "12a456"}, true},
      {"not a number keeps it off", {"12a456"}, false},
  };
  for (const auto& c : cases) {
    TForm_OtpCodeRequest dlg;
    for (const QString& t : c.typed) dlg.scGPEdit_VerificationCode->setText(t);
    EXPECT_EQ(dlg.btnEnable->isEnabled(), c.enabled) << c.name;
  }
}

TEST(OtpCodeDialog, OnlySixDigitsConfirm) {
  // An enabled OK over an emptied or non-numeric box does not confirm.
  for (const QString& text : {QString(), QStringLiteral("12a456")}) {
    TForm_OtpCodeRequest dlg;
    // Six digits first enable the button; the second text then replaces them without disabling it.
    // That is how the test reaches an enabled button over a box that must not be accepted.
    dlg.scGPEdit_VerificationCode->setText(QStringLiteral("123456"));
    dlg.scGPEdit_VerificationCode->setText(text);
    ASSERT_TRUE(dlg.btnEnable->isEnabled());
    dlg.btnEnable->click();
    EXPECT_NE(dlg.result(), 1) << text.toStdString();
    EXPECT_TRUE(dlg._otpcode.isEmpty());
  }
  TForm_OtpCodeRequest dlg;
  dlg.scGPEdit_VerificationCode->setText(QStringLiteral("12345"));
  // The signal is emitted directly, so the dialog's own slot is tested and no key event or focus
  // is needed. The same dialog stays in use, which shows that a refused Enter does not block a
  // later valid one.
  emit dlg.scGPEdit_VerificationCode->returnPressed();  // Enter with OK disabled
  EXPECT_NE(dlg.result(), 1);
  dlg.scGPEdit_VerificationCode->setText(QStringLiteral("654321"));
  emit dlg.scGPEdit_VerificationCode->returnPressed();
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(dlg._otpcode, QStringLiteral("654321"));
}

TEST(OtpCodeDialog, RefusedCodeHintShowsUntilTheUserTypes) {
  TNewConnectionParam p;
  p.Error = true;
  p.PrevErrorType = QStringLiteral("MFA_INVALID");
  // The dialog takes its hint from this global, so it has to be set before the dialog is
  // constructed.
  GV_NewConnectionParam.set(p);
  {
    TForm_OtpCodeRequest dlg;
    EXPECT_TRUE(dlg.InvalidCodeHintShown());
    EXPECT_TRUE(dlg.scGPCharGlyphButton_AccountCheck->text().contains(QStringLiteral("invalid code")));
    dlg.scGPEdit_VerificationCode->setText(QStringLiteral("1"));
    EXPECT_FALSE(dlg.InvalidCodeHintShown());
    EXPECT_TRUE(dlg.scGPCharGlyphButton_AccountCheck->text().isEmpty());
    // Typing clears the stored error type as well as the visible hint, so the refusal is not left
    // behind in the global.
    EXPECT_TRUE(GV_NewConnectionParam.get().PrevErrorType.isEmpty());
  }
  // Error is still true in p, so this case shows that the error type decides about the hint, not
  // the flag alone.
  p.PrevErrorType = QStringLiteral("MFA_REQUIRED");  // asked for the first time
  GV_NewConnectionParam.set(p);
  TForm_OtpCodeRequest dlg;
  EXPECT_FALSE(dlg.InvalidCodeHintShown());
  // The global outlives the test, so it is put back to its defaults for the tests that follow.
  GV_NewConnectionParam.set(TNewConnectionParam{});
}

TEST(OtpCodeDialog, AskCodeReturnsTheDigitsOnlyWhenConfirmed) {
  // The handler must be installed before OTP_AskCode, which blocks in the dialog's modal loop
  // until something closes it. The timer behind OnNextModal fires inside that loop, finds the
  // dialog and acts as the user.
  OnNextModal<TForm_OtpCodeRequest>([](TForm_OtpCodeRequest& d) {
    EXPECT_TRUE(d.InvalidCodeHintShown());
    d.scGPEdit_VerificationCode->setText(QStringLiteral("112233"));
    d.btnEnable->click();
  });
  QString code;
  EXPECT_TRUE(OTP_AskCode(nullptr, true, code));
  EXPECT_EQ(code, QStringLiteral("112233"));

  OnNextModal<TForm_OtpCodeRequest>([](TForm_OtpCodeRequest& d) {
    d.scGPEdit_VerificationCode->setText(QStringLiteral("112233"));
    d.btnAnnulla->click();
  });
  EXPECT_FALSE(OTP_AskCode(nullptr, false, code));
  // code still held "112233" from the confirmed call, so an empty value proves that cancelling
  // clears it and does not merely leave it unset.
  EXPECT_TRUE(code.isEmpty());

  // The title bar's close button has to count as a refusal too, here through the prompt object
  // instead of the free function.
  OnNextModal<TForm_OtpCodeRequest>([](TForm_OtpCodeRequest& d) { d.CloseButton()->click(); });
  TOtpCodeDialogPrompt prompt;
  EXPECT_FALSE(prompt.AskOtpCode(TAutenticationType::atOperatorAccount, QStringLiteral("x"), code));
}

// ---- add or change an account ----

class AccountDialogTest : public ::testing::Test {
 protected:
  // The databases are created once for the whole suite and shared by its tests through the static
  // pointer, so each test depends on SetUp to remove the rows of the one before.
  static void SetUpTestSuite() { dbs = new corvane::test::cloud::DatabasesFixture; }
  static void TearDownTestSuite() {
    delete dbs;
    dbs = nullptr;
  }
  // Resets only the stored accounts and the current one. Some tests call it again halfway to start
  // from an empty list; host, accounts and boxes then keep what they have recorded.
  void SetUp() override {
    GV_UserDB->DeleteAllRercordByKey(QStringLiteral("M_ACCOUNTS"));
    GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"), QString(), 0);
  }
  static corvane::test::cloud::DatabasesFixture* dbs;
  RecordingFormsHost host;
  FakeAccounts accounts;
  ScriptedMessageBoxes boxes;
};
corvane::test::cloud::DatabasesFixture* AccountDialogTest::dbs = nullptr;

// Result 0 saves without asking and 1 refuses with a message whatever the answer. Results 2, 3 and
// 5 leave the decision to the user, where answer 1 saves and 3 does not. Result 4 neither saves
// nor shows a box.
TEST_F(AccountDialogTest, EveryTestResultWithYesAndNo) {
  struct Case {
    uint8_t result;
    int answer;          // the answer to a question box
    bool saved;
    const char* box;     // text of the box shown, "" for none
  };
  const char* unavailable = "Server connection temporarily unavailable. Unable to verify account, save it anyway?";
  const std::vector<Case> cases = {
      {0, 1, true, ""},
      {0, 3, true, ""},
      {1, 1, false, "Invalid OTP Code"},
      {1, 3, false, "Invalid OTP Code"},
      {2, 1, true, "Invalid account. Save it anyway?"},
      {2, 3, false, "Invalid account. Save it anyway?"},
      {3, 1, true, unavailable},
      {3, 3, false, unavailable},
      {4, 1, false, ""},
      {4, 3, false, ""},
      {5, 1, true, unavailable},
      {5, 3, false, unavailable},
  };
  for (const Case& c : cases) {
    const std::string name = "result " + std::to_string(c.result) + " answer " + std::to_string(c.answer);
    // A new account layer for each case keeps the expected number of checks at one, while host is
    // shared by all cases and adds up.
    FakeAccounts acc;
    acc.checkResult = c.result;
    boxes.boxes.clear();
    boxes.answer(c.answer);
    TInsertNewAccount w(nullptr, host, acc);
    // The blanks around the name are deliberate: the check must receive the text exactly as typed,
    // without trimming.
    w.scEdit_Username->setText(QStringLiteral(" op1 "));
    w.scPasswordEdit_Password->setText(QStringLiteral("secret"));
    EXPECT_EQ(w.btnOKClick(), c.saved) << name;
    ASSERT_EQ(acc.checks.size(), 1u) << name;
    EXPECT_EQ(acc.checks[0].user, QStringLiteral(" op1 "));
    EXPECT_FALSE(acc.checks[0].encrypted);
    EXPECT_EQ(acc.saves.size(), c.saved ? 1u : 0u) << name;
    EXPECT_EQ(boxes.boxes.size(), std::string(c.box).empty() ? 0u : 1u) << name;
    if (!boxes.boxes.empty()) { EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(c.box)) << name; }
    EXPECT_EQ(w.result(), c.saved ? QDialog::Accepted : QDialog::Rejected) << name;
    // Cases such as result 0 ask nothing, so their scripted answer is dropped here and cannot
    // reply to a question of the next case.
    boxes.script.clear();
  }
  // Twelve cases, each showing and hiding the bar once: the bar must also go away when the account
  // is refused.
  EXPECT_EQ(host.barShown, 12);
  EXPECT_EQ(host.barHidden, 12);
}

TEST_F(AccountDialogTest, MissingNameOrPasswordIsNotTested) {
  // The second pair has a password of two blanks, which counts as not set just like an empty name.
  for (auto [u, p] : {std::pair{"", "pw"}, std::pair{"op", "  "}}) {
    boxes.boxes.clear();
    TInsertNewAccount w(nullptr, host, accounts);
    w.scEdit_Username->setText(QString::fromUtf8(u));
    w.scPasswordEdit_Password->setText(QString::fromUtf8(p));
    EXPECT_FALSE(w.btnOKClick());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Username or password not set"));
  }
  // accounts is shared by both rounds, so this covers them together: the message comes before any
  // account test is started.
  EXPECT_TRUE(accounts.checks.empty());
}

TEST_F(AccountDialogTest, ChangedAccountKeepsItsStoredPasswordUntilRetyped) {
  const QString stored = EncryptWithMachineKey(QStringLiteral("old-pass"));
  // A stored row is the name, "=", then the encrypted password in its ini-encoded form. The dialog
  // must undo that encoding, since its password box is compared with the plain ciphertext below.
  const QString row = QStringLiteral("op1=") + IniEncodeText(stored);
  {
    TInsertNewAccount w(nullptr, host, accounts);
    w.SetWinAccountInModifica(row);
    w.show();
    EXPECT_TRUE(w.windowTitle().contains(QStringLiteral("(op1)")));
    EXPECT_EQ(w.scPasswordEdit_Password->text(), stored);
    // Focus goes to the name because entering the password box empties it, as the second half
    // shows. Left untouched, the ciphertext is checked and saved with the encrypted flag set, so
    // it is not encrypted a second time.
    w.scEdit_Username->setFocus();
    EXPECT_TRUE(w.btnOKClick());
    ASSERT_EQ(accounts.saves.size(), 1u);
    EXPECT_EQ(accounts.checks[0].password, stored);
    EXPECT_TRUE(accounts.checks[0].encrypted);
    EXPECT_EQ(accounts.saves[0].password, stored);
    EXPECT_TRUE(accounts.saves[0].encrypted);
  }
  TInsertNewAccount w(nullptr, host, accounts);
  w.SetWinAccountInModifica(row);
  w.show();
  w.activateWindow();
  w.scPasswordEdit_Password->setFocus();
  // setFocus delivers a focus event only when the window is really active, which a test run cannot
  // count on. Sending the event directly makes the result independent of the desktop.
  QFocusEvent in(QEvent::FocusIn);
  QCoreApplication::sendEvent(w.scPasswordEdit_Password, &in);
  EXPECT_TRUE(w.Modified());
  EXPECT_TRUE(w.scPasswordEdit_Password->text().isEmpty());
  w.scPasswordEdit_Password->setText(QStringLiteral("new-pass"));
  EXPECT_TRUE(w.btnOKClick());
  // The count includes the save from the first half, so the retyped password is at index 1. It is
  // handed over as plain text with the encrypted flag off.
  ASSERT_EQ(accounts.saves.size(), 2u);
  EXPECT_EQ(accounts.saves[1].password, QStringLiteral("new-pass"));
  EXPECT_FALSE(accounts.saves[1].encrypted);
}

// ---- the account list ----

void saveRows(const QStringList& names, const QString& current) {
  // Every account gets its name followed by "pw" as password, so "alice" has "alicepw". The rows
  // hold it encrypted and ini-encoded after "="; CurrentMA below uses "|" and the ciphertext
  // without that encoding. An empty current stores an empty value.
  std::vector<TDBUser::Configs> rows;
  for (const QString& n : names)
    rows.push_back({QStringLiteral("M_ACCOUNTS"), n + QLatin1Char('=') + IniEncodeText(EncryptWithMachineKey(n + "pw")), 0});
  GV_UserDB->updateMultipleRecord(rows);
  GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"),
                            current.isEmpty() ? QString() : current + QLatin1Char('|') + EncryptWithMachineKey(current + "pw"), 0);
}

QStringList names() {
  // Returns the names in the order the database gives them; the comparisons in the tests depend on
  // that order.
  QStringList out;
  for (const QString& r : GV_UserDB->GetConfigValueSList(QStringLiteral("M_ACCOUNTS"))) out << r.section('=', 0, 0);
  return out;
}

TEST_F(AccountDialogTest, DeleteTable) {
  struct Case {
    const char* name;
    QStringList rows;
    QString current;
    int select;       // row to select, -1 none
    int answer;
    const char* question;  // "" when no question is asked
    QStringList left;
    // True only where the last account goes. When alice is deleted and bob remains, CurrentMA is
    // still filled afterwards and the host is asked for one refill instead.
    bool currentCleared;
    int refills;
  };
  const char* other = "Delete selected account ?";
  const char* cur = "This is the currently logged in account, delete it anyway ?";
  // With nothing selected, a single account is taken as the one meant, while two accounts give
  // only the message. Deleting an account that is not the current one touches neither CurrentMA
  // nor the host's list.
  const std::vector<Case> cases = {
      {"another account", {"alice", "bob"}, "alice", 1, 1, other, {"alice"}, false, 0},
      {"the current account", {"alice", "bob"}, "alice", 0, 1, cur, {"bob"}, false, 1},
      {"answered no", {"alice", "bob"}, "alice", 0, 3, cur, {"alice", "bob"}, false, 0},
      {"the only account, unselected", {"alice"}, "alice", -1, 1, cur, {}, true, 1},
      {"two accounts, none selected", {"alice", "bob"}, "alice", -1, 1, "", {"alice", "bob"}, false, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    saveRows(c.rows, c.current);
    // A host of its own for each case, because the fixture's would carry refills and logins over
    // from the cases before.
    RecordingFormsHost h;
    boxes.boxes.clear();
    boxes.script.clear();
    boxes.answer(c.answer);
    TManageMOAccounts list(nullptr, h, accounts);
    list.RefreshAccountList();
    ASSERT_EQ(list.lstAccounts->count(), c.rows.size()) << c.name;
    if (c.select >= 0) list.lstAccounts->setCurrentRow(c.select);
    list.RemoveAccountClick();
    // One box appears in every case: either the question or the notice that nothing is selected.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes.boxes[0].text, std::string(c.question).empty() ? QStringLiteral("No account selected")
                                                                    : QString::fromUtf8(c.question))
        << c.name;
    EXPECT_EQ(names(), c.left) << c.name;
    EXPECT_EQ(list.lstAccounts->count(), c.left.size()) << c.name;
    EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("CurrentMA")).isEmpty(), c.currentCleared) << c.name;
    EXPECT_EQ(h.logins.size(), c.currentCleared ? 1u : 0u) << c.name;
    EXPECT_EQ(int(h.refills.size()), c.refills) << c.name;
  }
}

TEST_F(AccountDialogTest, DeleteMatchesTheNameWithoutCase) {
  std::vector<TDBUser::Configs> rows = {{QStringLiteral("M_ACCOUNTS"), QStringLiteral("Alice=x"), 0},
                                        {QStringLiteral("M_ACCOUNTS"), QStringLiteral("bob=y"), 0}};
  GV_UserDB->updateMultipleRecord(rows);
  TManageMOAccounts list(nullptr, host, accounts);
  list.RefreshAccountList();
  // Only the text in the list changes; the database still has "Alice". The row can therefore be
  // found only by a comparison that ignores case.
  list.lstAccounts->item(0)->setText(QStringLiteral("ALICE"));
  list.lstAccounts->setCurrentRow(0);
  list.RemoveAccountClick();
  EXPECT_EQ(names(), QStringList{QStringLiteral("bob")});
}

TEST_F(AccountDialogTest, ClosingAnEmptyListGreysTheAccountSection) {
  {
    saveRows({QStringLiteral("alice")}, QString());
    TManageMOAccounts list(nullptr, host, accounts);
    list.RefreshAccountList();
    list.CloseClick();
    EXPECT_EQ(host.sectionDisabled, 0);
  }
  // Empties the database again but keeps host, so the final refills hold one entry for each of the
  // two closings. Closing refills with true both times, and only the empty list disables the
  // section.
  SetUp();
  TManageMOAccounts list(nullptr, host, accounts);
  list.RefreshAccountList();
  list.CloseClick();
  EXPECT_EQ(host.sectionDisabled, 1);
  EXPECT_EQ(host.refills, (std::vector<bool>{true, true}));
}

TEST_F(AccountDialogTest, ModifyOpensTheOnlyAccountInChangeMode) {
  saveRows({QStringLiteral("alice")}, QStringLiteral("alice"));
  TManageMOAccounts list(nullptr, host, accounts);
  list.RefreshAccountList();
  QString seen;
  // Installed before ModAccountClick because that call blocks in the dialog. The row is copied to
  // seen while the dialog is open, and the dialog is cancelled so that nothing is saved.
  OnNextModal<TInsertNewAccount>([&](TInsertNewAccount& w) {
    seen = w.GetWinAccountInModifica();
    EXPECT_EQ(w.scEdit_Username->text(), QStringLiteral("alice"));
    w.scGPButton_Annulla->click();
  });
  list.ModAccountClick();
  EXPECT_TRUE(seen.startsWith(QStringLiteral("alice=")));
  // With two accounts and none selected there is no obvious choice, so a message replaces the
  // dialog.
  saveRows({QStringLiteral("alice"), QStringLiteral("bob")}, QString());
  list.RefreshAccountList();
  boxes.boxes.clear();
  list.ModAccountClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("No account selected"));
}

}  // namespace
