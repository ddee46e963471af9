/*
 * Keeps the caller waiting in a modal dialog while a connection attempt runs elsewhere. One timer
 * asks the poll callback whether the wait is over, another redraws the elapsed time from a
 * stopwatch started in the constructor. OC_InProgressDialog wraps this into a function that
 * returns once the dialog has closed. It passes no result back, so the caller learns the outcome
 * through its own callbacks.
 */
#include "UN_OutgoingProgram.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

TFMessageConnectionInProgress::TFMessageConnectionInProgress(QWidget* Parent, const QString& Id,
                                                             std::function<bool()> Poll, std::function<void()> Abort)
    : QDialog(Parent), HostID(Id), poll_(std::move(Poll)), abort_(std::move(Abort)) {
  setObjectName(QStringLiteral("FMessageConnectionInProgress"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  auto* column = new QVBoxLayout(this);
  lblTitle = new QLabel(this);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  lblText = new QLabel(this);
  lblText->setObjectName(QStringLiteral("lblText"));
  btnAbort = new QPushButton(LF_TradStr(QStringLiteral("Abort")), this);
  btnAbort->setObjectName(QStringLiteral("btnAbort"));
  column->addWidget(lblTitle);
  column->addWidget(lblText);
  column->addWidget(btnAbort);
  connect(btnAbort, &QPushButton::clicked, this, [this] {
    // The attempt is told to stop before reject() ends exec(), so the abort has been requested by
    // the time the waiting caller continues.
    if (abort_) abort_();
    reject();
  });
  stopwatch_.start();
  pollTimer_ = new QTimer(this);
  connect(pollTimer_, &QTimer::timeout, this, [this] {
    if (poll_ && poll_()) accept();
  });
  pollTimer_->start(30);
  refreshTimer_ = new QTimer(this);
  connect(refreshTimer_, &QTimer::timeout, this, &TFMessageConnectionInProgress::Refresh);
  refreshTimer_->start(1000);
  // Fills the labels at once, as the first tick of the refresh timer comes a second later.
  Refresh();
}

QString TFMessageConnectionInProgress::ProgressText(qint64 ElapsedMs, const QString& Id) {
  // Whole seconds, rounded down: 65400 ms gives s = 65 and the prefix "01:05 - ". Minutes do not
  // roll over into hours, so one hour reads "60:00".
  const qint64 s = ElapsedMs / 1000;
  return QStringLiteral("%1:%2 - ").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0')) +
         LF_TradStrParams(QStringLiteral("Connection in progress with @1"), {SF_FormatID(Id)}) + QStringLiteral(" ...");
}

void TFMessageConnectionInProgress::Refresh() {
  lblTitle->setText(LF_TradStr(QStringLiteral("Connection in progress")) + QStringLiteral("..."));
  lblText->setText(ProgressText(stopwatch_.elapsed(), HostID));
  if (!shownLogged_) {
    // What the person waiting reads, once per attempt.
    shownLogged_ = true;
    GF_WriteLog(QStringLiteral("[TFMessageConnectionInProgress] shown: ") + lblTitle->text() + QStringLiteral(" | ") +
                    lblText->text(),
                true);
  }
}

std::function<void(const QString&, const std::function<bool()>&, const std::function<void()>&)>
OC_InProgressDialog(QWidget* Parent) {
  // The returned function may run long after this call; if Parent is destroyed by then, the
  // pointer is null and the dialog opens without a parent.
  QPointer<QWidget> parent(Parent);
  return [parent](const QString& Id, const std::function<bool()>& Poll, const std::function<void()>& Abort) {
    // An attempt that is already over shows no window.
    if (Poll()) return;
    TFMessageConnectionInProgress dialog(parent.data(), Id, Poll, Abort);
    dialog.exec();
    GF_WriteLog(QStringLiteral("[TFMessageConnectionInProgress] closed: ") + dialog.lblText->text(), true);
  };
}
