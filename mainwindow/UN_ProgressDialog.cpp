/*
 * Shows the progress of a long procedure in a dialog and runs the thread that keeps its bar up to
 * date. The procedure only stores a number in the atomic _perc; the thread regularly queues
 * RefreshBar to the main thread, which copies that number into the bar. Closing or destroying the
 * dialog goes through FormClose, which stops the thread and joins it before the widgets go.
 * GV_bProgressStop is shared by the whole process, so one closing dialog ends the refresh of any
 * other.
 */
#include "UN_ProgressDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

std::atomic<bool> GV_bProgressStop{false};

// The bar's pace is the refresh's own: the clock parameter stays for the callers.
TTHProgress::TTHProgress(TFHideProceduresInfo* Dialog, std::shared_ptr<corvane::platform::Clock>)
    : _FHideProceduresInfo(Dialog) {}

TTHProgress::~TTHProgress() {
  // The stop comes before the join, which would otherwise wait for a loop that nobody has told to
  // end.
  Terminate();
  WaitFor();
}

void TTHProgress::Start() {
  if (thread_.Started()) return;
  // Set before the thread starts; set afterwards, it could overwrite the false of a thread that
  // has already ended.
  running_ = true;
  thread_.Start(QStringLiteral("TTHProgress.Execute"), [this] { Execute(); });
}

void TTHProgress::WaitFor() { thread_.Join(); }

void TTHProgress::Execute() {
  GF_WriteLog(QStringLiteral("[TTHProgress.Execute] Start"));
  while (!GV_bProgressStop.load() && !stop_.Stopped()) {
    // The queued step carries its own QPointer and not this object, so a step that runs after the
    // dialog is gone finds null and does nothing.
    QPointer<TFHideProceduresInfo> dialog = _FHideProceduresInfo;
    // Never waited for: the dialog joins this thread when it closes.
    UN_RunOnMainThread(dialog.data(), QStringLiteral("TTHProgress.Execute"), [dialog] {
      if (dialog) dialog->RefreshBar();
    });
    if (stop_.WaitFor(std::chrono::milliseconds(250))) break;
  }
  GF_WriteLog(QStringLiteral("[TTHProgress.Execute] End"));
  running_ = false;
}

TFHideProceduresInfo::TFHideProceduresInfo(QWidget* Parent, std::function<void()> StopProcedure,
                                           std::shared_ptr<corvane::platform::Clock> Clock)
    : QDialog(Parent), stopProcedure_(std::move(StopProcedure)) {
  setObjectName(QStringLiteral("FHideProceduresInfo"));
  // Qt deletes the dialog after it closes, so it must be created with new, and a pointer kept by
  // the caller is invalid afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(420, 220);
  auto* v = new QVBoxLayout(this);
  pan_title = new QWidget(this);
  pan_title->setObjectName(QStringLiteral("pan_title"));
  pan_title->setStyleSheet(QStringLiteral("background: #F4430C; color: white;"));
  auto* t = new QHBoxLayout(pan_title);
  pan_titleText = new QLabel(pan_title);
  pan_titleText->setStyleSheet(QStringLiteral("font-weight: bold;"));
  t->addWidget(pan_titleText);
  v->addWidget(pan_title);
  MessageLabel = new QLabel(this);
  MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
  MessageLabel->setWordWrap(true);
  v->addWidget(MessageLabel);
  cPb = new QProgressBar(this);
  cPb->setObjectName(QStringLiteral("cPb"));
  cPb->setRange(0, 100);
  cPb->setTextVisible(false);
  v->addWidget(cPb);
  btnAnnulla = new QPushButton(LF_TradStr(QStringLiteral("Abort")), this);
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  v->addWidget(btnAnnulla, 0, Qt::AlignRight);
  connect(btnAnnulla, &QPushButton::clicked, this, [this] { btnAnnullaClick(); });
  // FormCreate.
  GV_bProgressStop = false;
  _perc = 0;
  _THProgress = std::make_unique<TTHProgress>(this, std::move(Clock));
  _THProgress->Start();
}

TFHideProceduresInfo::~TFHideProceduresInfo() { FormClose(); }

void TFHideProceduresInfo::SetWindowTitle(const QString& Title) {
  pan_titleText->setText(Title);
  MessageLabel->repaint();
}

QString TFHideProceduresInfo::WindowMessage() const { return MessageLabel->text(); }

void TFHideProceduresInfo::SetWindowMessageText(const QString& Text) {
  MessageLabel->setText(Text);
  // Painted at once, so the text appears even if the caller keeps the main thread busy.
  MessageLabel->repaint();
}

void TFHideProceduresInfo::SetWindowMessage(int Kind, const QString& Suffix) {
  QString text;
  if (Kind == 0) text = LF_TradStr(QStringLiteral("Creating document to print"));
  else if (Kind == 1) text = LF_TradStr(QStringLiteral("Sending document to print "));
  if (!Suffix.isEmpty()) text += QLatin1Char(' ') + Suffix;
  SetWindowMessageText(text);
}

// For any other procedure type the button does nothing and the dialog stays open.
void TFHideProceduresInfo::btnAnnullaClick() {
  if (_procedureType != QLatin1String("REMOTEPRINTER")) return;
  if (stopProcedure_) stopProcedure_();
  close();
}

void TFHideProceduresInfo::RefreshBar() {
  if (!isVisible() || !cPb) return;
  // QProgressBar ignores values outside its range, so 130 would leave the bar where it was;
  // clamped, it shows 100.
  cPb->setValue(std::clamp(_perc.load(), 0, 100));
  cPb->repaint();
}

void TFHideProceduresInfo::closeEvent(QCloseEvent* Event) {
  FormClose();
  QDialog::closeEvent(Event);
}

void TFHideProceduresInfo::FormClose() {
  // closeEvent and the destructor both come here; the second call returns at once.
  if (closed_) return;
  closed_ = true;
  _perc = 0;
  GV_bProgressStop = true;
  GF_WriteLog(QStringLiteral("[TFHideProceduresInfo.FormClose] Closing"));
  if (_THProgress && !_THProgress->Terminated()) {
    _THProgress->Terminate();
    GF_WriteLog(QStringLiteral("[TFHideProceduresInfo.FormClose] _THProgress.Terminate"));
  }
  if (_THProgress) _THProgress->WaitFor();
}
