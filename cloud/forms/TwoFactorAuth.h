#pragma once
// TForm_TwoFactorAuth: turns on two-factor authentication of this computer. It fetches the
// provisioning URI (with the session cookie the server sets), shows it as a QR code with the
// plain secret, takes the six-digit code of the authenticator app and has the server confirm
// it; on success "EnableMFA" = "1". Every way out without a confirmation turns the switch off.

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "UN_FormFrame.h"

class TDBUser;

// What the dialog needs of the main window.
class ITwoFactorHost {
 public:
  virtual ~ITwoFactorHost() = default;
  virtual void EnableDisableToggleEnable2FA(bool st) = 0;
  virtual void EnableDisable2FASavedLogin(bool st) = 0;
  virtual void ShowThreadBar() = 0;
};

// The paint box of the QR code: white, the code scaled to fit from the top-left corner.
class TQrPaintBox : public QWidget {
 public:
  explicit TQrPaintBox(QWidget* parent) : QWidget(parent) {}
  void SetBitmap(const QImage& img) {
    bitmap_ = img;
    update();
  }
  const QImage& Bitmap() const { return bitmap_; }
  // Scale of the code in a box of that size: by the width when the box is narrower than
  // high, else by the height.
  static double ScaleFor(const QSize& box, const QSize& bitmap);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage bitmap_;
};

class TForm_TwoFactorAuth : public TFramedDialog {
  Q_OBJECT
 public:
  // Db: the user database for "EnableMFA" (null: GV_UserDB at call time).
  TForm_TwoFactorAuth(QWidget* PWindow, ITwoFactorHost& pf, TDBUser* Db = nullptr);

  QFrame* scGPPanel_BarCode;
  QLabel* scGPPanel_BarCodeCaption;
  TQrPaintBox* PaintBox_QrCode;
  QLabel* scGPLabel_Code;
  QLabel* scGPLabel_MFaIstructionsUp;
  QLabel* scGPLabel_MFaIstructionsDown;
  QLineEdit* scGPEdit_VerificationCode;
  QPushButton* btnAnnulla;
  QPushButton* btnEnable;

  // Renders Text as the QR bitmap (one pixel per module, a quiet zone of one module).
  void UpdateQrCode(const QString& Text);
  static QImage RenderQr(const QString& Text);
  static QString ExtractOtpSecret(const QString& Uri);

  void btnEnableClick();
  // The provisioning URI of this showing, once it has arrived.
  QString Uri() const { return uri_; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void fetch();
  ITwoFactorHost& fmain_;
  TDBUser* const db_;
  QString uri_;
  QString _cookieNameWF, _cookieValueWF;
  bool fetched_ = false;
  bool confirmed_ = false;
};
