/*
 * Enrols this computer for two-factor login in two server requests. Showing the dialog starts the
 * first, which brings the provisioning URI and a session cookie; the URI is drawn as a QR code and
 * its secret is shown as text. The user's six digits then go out with the same cookie in the
 * second request, whose result is handled after the dialog has closed. For that reason the second
 * step works on copies and on the application object, while the first is tied to the dialog. The
 * flags fetched_ and confirmed_ keep the fetch to one run and stop reject() from switching the
 * setting off after a confirmation.
 */
#include "TwoFactorAuth.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <qrencode.h>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_RestAsync.h"
#include "UN_RestThread.h"

namespace {
// Delay between a request's answer and the handling of it on screen, used for both requests.
constexpr int kStepPauseMs = 500;
}

// Takes the smaller side of the box, which fits the square bitmaps of RenderQr(). For a box of
// 250x227 and a bitmap of 23x23 the height decides: 227 / 23 is about 9.87. An empty bitmap gives
// 0, which also avoids a division by zero.
double TQrPaintBox::ScaleFor(const QSize& box, const QSize& bitmap) {
  if (bitmap.width() <= 0 || bitmap.height() < 1) return 0;
  return box.width() < box.height() ? double(box.width()) / bitmap.width() : double(box.height()) / bitmap.height();
}

void TQrPaintBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  // Until a code has been set, or when rendering failed, the box stays plain white.
  if (bitmap_.width() <= 0 || bitmap_.height() < 1) return;
  const double scale = ScaleFor(size(), bitmap_.size());
  // The int conversion cuts fractions off, so the drawn code does not grow past the scaled size.
  p.drawImage(QRect(0, 0, int(bitmap_.width() * scale), int(bitmap_.height() * scale)), bitmap_);
}

TForm_TwoFactorAuth::TForm_TwoFactorAuth(QWidget* PWindow, ITwoFactorHost& pf, TDBUser* Db)
    : TFramedDialog(PWindow, QStringLiteral("Form_TwoFactorAuth"), QStringLiteral("Enable Two-Factor Authentication"),
                    646, 349),
      fmain_(pf),
      db_(Db) {
  auto* row = new QHBoxLayout;
  scGPPanel_BarCode = new QFrame(Body());
  scGPPanel_BarCode->setObjectName(QStringLiteral("scGPPanel_BarCode"));
  scGPPanel_BarCode->setFixedWidth(280);
  auto* left = new QVBoxLayout(scGPPanel_BarCode);
  left->setContentsMargins(30, 0, 0, 0);
  scGPPanel_BarCodeCaption = new QLabel(QStringLiteral("Generating barcode .."), scGPPanel_BarCode);
  scGPPanel_BarCodeCaption->setObjectName(QStringLiteral("scGPPanel_BarCodeCaption"));
  PaintBox_QrCode = new TQrPaintBox(scGPPanel_BarCode);
  PaintBox_QrCode->setObjectName(QStringLiteral("PaintBox_QrCode"));
  PaintBox_QrCode->setFixedSize(250, 227);
  scGPLabel_Code = new QLabel(scGPPanel_BarCode);
  scGPLabel_Code->setObjectName(QStringLiteral("scGPLabel_Code"));
  scGPLabel_Code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scGPLabel_Code->setStyleSheet(QStringLiteral("QLabel{border:1px solid #c0c0c0;border-radius:4px;padding:2px;}"));
  left->addWidget(scGPPanel_BarCodeCaption);
  left->addWidget(PaintBox_QrCode);
  left->addWidget(scGPLabel_Code);
  auto* right = new QVBoxLayout;
  scGPLabel_MFaIstructionsUp = new QLabel(
      QStringLiteral("Scan the QR code on the page using an app such as Google Authenticator, 2 FAS, Microsoft "
                     "Authenticator, Twilio Authy. "),
      Body());
  scGPLabel_MFaIstructionsUp->setObjectName(QStringLiteral("scGPLabel_MFaIstructionsUp"));
  scGPLabel_MFaIstructionsUp->setWordWrap(true);
  scGPEdit_VerificationCode = new QLineEdit(Body());
  scGPEdit_VerificationCode->setObjectName(QStringLiteral("scGPEdit_VerificationCode"));
  scGPEdit_VerificationCode->setPlaceholderText(QStringLiteral("Verification code"));
  scGPEdit_VerificationCode->setMaxLength(6);
  scGPEdit_VerificationCode->setFixedWidth(297);
  // Limits typing to digits but lets a partial code stand, so the length is tested separately
  // before anything is sent.
  scGPEdit_VerificationCode->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), scGPEdit_VerificationCode));
  scGPLabel_MFaIstructionsDown = new QLabel(
      QStringLiteral("To enable two-factor authentication, enter the generated OTP code in the box below and click "
                     "Enable."),
      Body());
  scGPLabel_MFaIstructionsDown->setObjectName(QStringLiteral("scGPLabel_MFaIstructionsDown"));
  scGPLabel_MFaIstructionsDown->setWordWrap(true);
  right->addWidget(scGPLabel_MFaIstructionsUp);
  right->addWidget(scGPLabel_MFaIstructionsDown);
  right->addWidget(scGPEdit_VerificationCode);
  right->addStretch(1);
  row->addWidget(scGPPanel_BarCode);
  row->addLayout(right, 1);
  BodyLayout()->addLayout(row);
  btnAnnulla = new QPushButton(QStringLiteral("Cancel"), ButtonRow());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnEnable = new QPushButton(QStringLiteral("Enable authentication"), ButtonRow());
  btnEnable->setObjectName(QStringLiteral("btnEnable"));
  btnEnable->setEnabled(false);
  // Keeps Return in the edit box from clicking a button by itself; the returnPressed handler below
  // decides.
  btnEnable->setAutoDefault(false);
  btnAnnulla->setAutoDefault(false);
  ButtonLayout()->addWidget(btnAnnulla);
  ButtonLayout()->addWidget(btnEnable);
  LF_TradForm(this);

  // With at most six digits the conversion cannot overflow. Five digits disable the button, six
  // enable it.
  connect(scGPEdit_VerificationCode, &QLineEdit::textChanged, this, [this](const QString& t) {
    bool isNumber = false;
    t.toLongLong(&isNumber);
    if (isNumber) btnEnable->setEnabled(t.size() == 6);
  });
  connect(scGPEdit_VerificationCode, &QLineEdit::returnPressed, this, [this] {
    if (btnEnable->isEnabled()) btnEnableClick();
  });
  connect(btnEnable, &QPushButton::clicked, this, &TForm_TwoFactorAuth::btnEnableClick);
  connect(btnAnnulla, &QPushButton::clicked, this, &TForm_TwoFactorAuth::reject);
  connect(CloseButton(), &QToolButton::clicked, this, &TForm_TwoFactorAuth::reject);
}

// A window can be shown more than once, for example after being hidden. The flag is set before
// fetch() runs, so later showings keep the URI and cookie already requested.
void TForm_TwoFactorAuth::showEvent(QShowEvent* e) {
  CentreOnOwner();
  TFramedDialog::showEvent(e);
  if (!fetched_) {
    fetched_ = true;
    fetch();
  }
}

// Clears the old URI first, so Uri() stays empty until a new one has arrived.
void TForm_TwoFactorAuth::fetch() {
  uri_.clear();
  scGPPanel_BarCodeCaption->setText(LF_TradStr(QStringLiteral("Generating barcode ..")));
  fmain_.ShowThreadBar();
  auto th = std::make_shared<TRestThread>(CT_TThreadOperation::oRequestEnableMFA);
  th->_device_guid = GV_Device_GUID.get();
  th->_id_remote = GV_IDRemote.get();
  RA_Run(this, th, [this](TRestThread& t) {
    if (!t.get_result()) return;  // nothing is drawn; the caption stays
    const QString uri = t._connstrbarcodeMFA;
    // btnEnableClick() sends this cookie back, which ties the code to the session the URI was
    // issued in.
    _cookieNameWF = t._cookieNameRT;
    _cookieValueWF = t._cookieValueRT;
    // The URI is captured by value because the request object need not live until the timer fires.
    // With the dialog as context, the timer's step is dropped if the dialog is destroyed first.
    QTimer::singleShot(kStepPauseMs, this, [this, uri] {
      uri_ = uri;
      UpdateQrCode(uri);
      scGPLabel_Code->setText(ExtractOtpSecret(uri));
    });
  });
}

QImage TForm_TwoFactorAuth::RenderQr(const QString& Text) {
  const QByteArray data = Text.toLatin1();
  // Version 0 lets the library pick the smallest symbol that holds the text; level L is the lowest
  // error correction, and the last argument keeps upper and lower case apart. The result is null
  // on failure, such as a text that is too long, and a null image is then returned.
  QRcode* code = QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return {};
  const int n = code->width;
  // One white pixel on each side: a symbol of 21 modules gives an image of 23x23, and module (0,
  // 0) lands on pixel (1, 1).
  QImage img(n + 2, n + 2, QImage::Format_RGB32);
  img.fill(Qt::white);
  // Modules are stored row by row, one byte each, and only the lowest bit tells dark from light.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) img.setPixel(x + 1, y + 1, qRgb(0, 0, 0));
  // The symbol belongs to the caller, so it is released here once all modules have been copied.
  QRcode_free(code);
  return img;
}

void TForm_TwoFactorAuth::UpdateQrCode(const QString& Text) {
  // The provisioning URI carries the secret: the log names only that a code was drawn.
  GF_WriteLog(QStringLiteral("[TForm_TwoFactorAuth.UpdateQrCode] code: ") + QString::number(Text.size()) +
              QStringLiteral(" characters"));
  PaintBox_QrCode->SetBitmap(RenderQr(Text));
}

// Returns the text between "secret=" and the next "&", or up to the end if none follows. In
// "secret=ABC&issuer=X" the value starts at 7 and the "&" is at 10, so three characters, "ABC",
// are taken. Without the key the result is empty.
QString TForm_TwoFactorAuth::ExtractOtpSecret(const QString& Uri) {
  static const QString key = QStringLiteral("secret=");
  const qsizetype at = Uri.indexOf(key);
  if (at < 0) return {};
  const qsizetype start = at + key.size();
  const qsizetype amp = Uri.indexOf(QLatin1Char('&'), start);
  return amp < 0 ? Uri.mid(start) : Uri.mid(start, amp - start);
}

void TForm_TwoFactorAuth::btnEnableClick() {
  static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
  const QString code = scGPEdit_VerificationCode->text();
  if (!six.match(code).hasMatch()) return;  // an emptied or partial box never confirms
  // Locks every button before the request starts, so a second click cannot send the code twice.
  btnEnable->setEnabled(false);
  btnAnnulla->setEnabled(false);
  CloseButton()->setEnabled(false);
  // From here on the server's answer decides the state of the switch, not reject().
  confirmed_ = true;
  // The confirmation outlives the dialog: it holds its inputs by value and reports to the
  // main window.
  ITwoFactorHost* host = &fmain_;
  // May be null; the global database is then looked up when the answer is handled, not now.
  TDBUser* db = db_;
  try {
    auto th = std::make_shared<TRestThread>(CT_TThreadOperation::oEnableMFA);
    th->_authcodeMFA = code;
    th->_cookieNameRT = _cookieNameWF;
    th->_cookieValueRT = _cookieValueWF;
    // Runs on the application object and captures no part of the dialog, since done() below closes
    // it without waiting for the answer. The host must therefore outlive the request.
    RA_Run(qApp, th, [host, db](TRestThread& t) {
      const bool ok = t.get_result();
      QTimer::singleShot(kStepPauseMs, qApp, [host, db, ok] {
        if (ok) {
          MU_ShowInfo(QStringLiteral("Success"), QStringLiteral("Two-factor Authentication enabled"));
          host->EnableDisable2FASavedLogin(true);
          host->EnableDisableToggleEnable2FA(true);
          // The setting is stored only after the server has accepted the code, and only if a
          // database is there and connected.
          TDBUser* d = db ? db : GV_UserDB.get();
          if (d && d->Connected()) d->SetConfigValue(QStringLiteral("EnableMFA"), QStringLiteral("1"), 1);
        } else {
          MU_ShowWarning(QStringLiteral("Warning"),
                         QStringLiteral("Two-factor Authentication not enabled. Please try again"));
          host->EnableDisableToggleEnable2FA(false);
        }
      });
    });
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TForm_TwoFactorAuth.btnOKClick] EX: ") + QString::fromUtf8(e.what()), true);
  }
  // Reached after a caught exception as well, so the dialog does not stay open with its buttons
  // locked.
  done(QDialog::Accepted);
}

// The host's switch is turned off before the dialog closes, unless a code has already been sent.
void TForm_TwoFactorAuth::reject() {
  // Cancel, the close button, Escape and closing the window all leave without confirming.
  if (!confirmed_) fmain_.EnableDisableToggleEnable2FA(false);
  TFramedDialog::reject();
}
