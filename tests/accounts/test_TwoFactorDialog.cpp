// The two-factor dialog against the local REST service: the QR code reads back (zbarimg) as
// the provisioning URI, the secret is shown, the right code enables and stores the setting,
// a wrong code does not, and leaving without confirming turns the switch off.

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "CloudTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "TwoFactorAuth.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"

namespace {

using namespace corvane::test::accounts;
using corvane::test::ScriptedMessageBoxes;
using corvane::test::localservice::ComputerRecord;

// Tests of the two-factor dialog on two levels: static helpers called directly, and whole dialogs
// run against a local service. Each dialog gets a recording host by reference, which keeps the
// calls in order so that a test can compare the whole list and notice a repeated call as well as a
// missing one. Answers from the service arrive through the event loop, so the tests pump until the
// URI or a toggle appears and only then check.
class RecordingTwoFactorHost : public ITwoFactorHost {
 public:
  void EnableDisableToggleEnable2FA(bool st) override { toggles.push_back(st); }
  void EnableDisable2FASavedLogin(bool st) override { savedLogin.push_back(st); }
  void ShowThreadBar() override { ++bar; }
  std::vector<bool> toggles, savedLogin;
  int bar = 0;
};

TEST(TwoFactorDialog, SecretIsTheSecretParameterOnly) {
  // The name match is case-sensitive ("Secret=NO" yields nothing), and a missing parameter and an
  // empty one both give an empty string.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"otpauth://totp/C:1?secret=ABC&issuer=C", "ABC"},
      {"otpauth://totp/C:1?issuer=C&secret=XYZ", "XYZ"},
      {"otpauth://totp/C:1?issuer=C", ""},
      {"otpauth://totp/C:1?Secret=NO&x=1", ""},
      {"otpauth://totp/C:1?secret=&x=1", ""},
  };
  for (const auto& [uri, secret] : cases)
    EXPECT_EQ(TForm_TwoFactorAuth::ExtractOtpSecret(QString::fromUtf8(uri)), QString::fromUtf8(secret)) << uri;
}

TEST(TwoFactorDialog, CodeFitsItsBoxAndStaysSquare) {
  // The smaller ratio wins: 250/23 is about 10.87 and 227/23 about 9.87, so the height decides.
  EXPECT_DOUBLE_EQ(TQrPaintBox::ScaleFor(QSize(250, 227), QSize(23, 23)), 227.0 / 23);  // wider: by height
  // 200/25 = 8 against 300/25 = 12, so the width decides.
  EXPECT_DOUBLE_EQ(TQrPaintBox::ScaleFor(QSize(200, 300), QSize(25, 25)), 8.0);         // higher: by width
  // A code without modules must give 0, not a division by zero.
  EXPECT_DOUBLE_EQ(TQrPaintBox::ScaleFor(QSize(200, 300), QSize(0, 0)), 0.0);
}

class TwoFactorServiceTest : public ::testing::Test {
 protected:
  // One database fixture serves the whole suite, so stored settings outlive a single test.
  static void SetUpTestSuite() { dbs = new corvane::test::cloud::DatabasesFixture; }
  static void TearDownTestSuite() {
    delete dbs;
    dbs = nullptr;
  }
  void SetUp() override {
    svc.Apply(10);
    ComputerRecord self;
    self.id_remote = "480151623";
    self.password = "own-pass-480";
    self.device_guid = "dev-guid-480";
    self.mfaCode = "135790";  // what the authenticator shows
    // The id and GUID set as globals below repeat this record's values; change them together.
    svc.AddComputer(self);
    GV_IDRemote.set(QStringLiteral("480151623"));
    GV_Device_GUID.set(QStringLiteral("dev-guid-480"));
    // The databases are shared, so a value stored by the enabling test would break the check that
    // a wrong code stores nothing.
    GV_UserDB->DeleteAllRercordByKey(QStringLiteral("EnableMFA"));
  }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : svc.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  bool computerHasMfa() {
    // The lookup is dereferenced unchecked and relies on the record SetUp added.
    return svc.State().Locked([](auto& d) { return d.FindComputer("480151623")->mfa; });
  }
  static corvane::test::cloud::DatabasesFixture* dbs;
  corvane::test::cloud::LocalServiceFixture svc;
  RecordingTwoFactorHost host;
  ScriptedMessageBoxes boxes;
};
corvane::test::cloud::DatabasesFixture* TwoFactorServiceTest::dbs = nullptr;

QString decodeQr(const QImage& shot) {
  // A white border around the paint box, as an authenticator's camera would see it.
  QImage canvas(shot.width() + 80, shot.height() + 80, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter p(&canvas);
    p.drawImage(40, 40, shot);
  }
  const QString file = OutputDir() + QStringLiteral("/twofactor_qr.png");
  // Failures return a readable text that can't equal a URI, so the caller's comparison fails and
  // shows the reason.
  if (!canvas.save(file)) return QStringLiteral("<not saved>");
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
  // Also false when the process could not start.
  if (!zbar.waitForFinished(30000)) return QStringLiteral("<zbarimg did not end>");
  // Trimming drops the line end that zbarimg prints after the code.
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST_F(TwoFactorServiceTest, QrCodeReadsBackAndTheRightCodeEnables) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) << "zbar-tools missing";
  TForm_TwoFactorAuth dlg(nullptr, host);
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg.Uri().isEmpty(); }));
  EXPECT_EQ(host.bar, 1);
  EXPECT_TRUE(dlg.Uri().startsWith(QStringLiteral("otpauth://totp/")));
  EXPECT_EQ(dlg.scGPLabel_Code->text(), QStringLiteral("JBSWY3DPEHPK3PXP"));
  // Grabs the painted widget, so scaling and drawing are tested along with the encoding.
  EXPECT_EQ(decodeQr(dlg.PaintBox_QrCode->grab().toImage()), dlg.Uri());

  dlg.scGPEdit_VerificationCode->setText(QStringLiteral("135790"));
  // Clicking a disabled button does nothing, so without this check the failure would only show as
  // a timeout below.
  ASSERT_TRUE(dlg.btnEnable->isEnabled());
  dlg.btnEnable->click();
  EXPECT_FALSE(dlg.isVisible());  // closes at once; the answer comes after
  ASSERT_TRUE(PumpUntil([&] { return !host.toggles.empty(); }));
  EXPECT_EQ(host.toggles, std::vector<bool>{true});
  EXPECT_EQ(host.savedLogin, std::vector<bool>{true});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Two-factor Authentication enabled"));
  EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("EnableMFA")), QStringLiteral("1"));
  EXPECT_TRUE(computerHasMfa());
}

TEST_F(TwoFactorServiceTest, WrongCodeDoesNotEnable) {
  // Held by pointer so that the test can destroy it while the request is still pending.
  auto dlg = std::make_unique<TForm_TwoFactorAuth>(nullptr, host);
  dlg->show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg->Uri().isEmpty(); }));
  dlg->scGPEdit_VerificationCode->setText(QStringLiteral("000111"));
  dlg->btnEnable->click();
  dlg.reset();  // the dialog may go before the answer arrives
  ASSERT_TRUE(PumpUntil([&] { return !host.toggles.empty(); }));
  EXPECT_EQ(host.toggles, std::vector<bool>{false});
  EXPECT_TRUE(host.savedLogin.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Two-factor Authentication not enabled. Please try again"));
  EXPECT_TRUE(GV_UserDB->GetConfigValueS(QStringLiteral("EnableMFA")).isEmpty());
  EXPECT_FALSE(computerHasMfa());
}

TEST_F(TwoFactorServiceTest, EveryWayOutWithoutConfirmingTurnsTheSwitchOff) {
  const std::vector<std::pair<const char*, std::function<void(TForm_TwoFactorAuth&)>>> ways = {
      {"cancel", [](TForm_TwoFactorAuth& d) { d.btnAnnulla->click(); }},
      {"close button", [](TForm_TwoFactorAuth& d) { d.CloseButton()->click(); }},
      {"window closed", [](TForm_TwoFactorAuth& d) { d.close(); }},
      {"partial code entered", [](TForm_TwoFactorAuth& d) {
         // Five digits are one short of a full code; neither Return nor the direct handler call,
         // which bypasses the button's enabled state, may send it. Cancel then has to produce the
         // single "false".
         d.scGPEdit_VerificationCode->setText(QStringLiteral("12345"));
         emit d.scGPEdit_VerificationCode->returnPressed();
         d.btnEnableClick();
         d.btnAnnulla->click();
       }},
  };
  for (const auto& [name, leave] : ways) {
    // A new host for each way keeps the counts separate, and being declared before the dialog it
    // outlives it.
    RecordingTwoFactorHost h;
    TForm_TwoFactorAuth dlg(nullptr, h);
    dlg.show();  // leaving while the code is still being fetched
    leave(dlg);
    // Checked without pumping: the switch must go off during the leaving call itself.
    EXPECT_EQ(h.toggles, std::vector<bool>{false}) << name;
    EXPECT_FALSE(dlg.isVisible()) << name;
    // The result is ignored on purpose; the check after it is that no second toggle came.
    PumpUntil([&] { return !dlg.Uri().isEmpty(); });  // the late answer only draws
    EXPECT_EQ(h.toggles.size(), 1u) << name;
  }
  // The service lives for the whole test, so this covers all four ways together.
  EXPECT_EQ(requestsTo("/restapi/computers/auth/mfa/enable"), 0u);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
