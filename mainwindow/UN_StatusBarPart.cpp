/*
 * Keeps the connection state in atomics that any thread may change, while the widgets that show
 * it, the busy bar and the elevate button belong to the main thread. A change either raises a flag
 * for a later redraw (updateAppState) or is shown at once (SetFormStatus), and both count it so
 * that a late task can tell it is out of date. The problem texts of the engine and of the
 * connection feed the same line through ShowStateLine. BuildWidgets has to run first, as the
 * widget pointers are null until then.
 */
#include "UN_StatusBarPart.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <future>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PlaceLog.h"
#include "UN_ProgramState.h"
#include "UN_SignallingState.h"
#include "UN_SmallWindows.h"
#include "UN_ThreadKit.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// The host counts as custom when it differs from the default relay. The incoming-connection flag
// is passed as false, so these texts do not depend on the home page's list.
TStateDisplay displayOf(CT_TClientState Status) {
  const QString host = GV_WEBSocketHost.get();
  return SS_Display(Status, host != GF_DefaultRelayHost(), host, GV_WEBSocketPort.load(), GV_bStartedByService.load(),
                    false, GF_GetProgramName());
}

// The system's own words of a library that does not load (the loader's reason, or the
// exports it lacks), for one line.
QString engineReasonInShort(const QString& Why) {
  // Text from "[Deps]" on is dropped first. Of the rest, a "MissingModules:" list is kept whole;
  // otherwise the part after the last colon remains, so "x.so: cannot open shared object file: No
  // such file or directory" becomes "No such file or directory".
  const QString s = Why.section(QStringLiteral("[Deps]"), 0, 0).trimmed();
  const qsizetype missing = s.indexOf(QLatin1String("MissingModules:"));
  if (missing >= 0) return s.mid(missing);
  const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
  return colon >= 0 ? s.mid(colon + 1).trimmed() : s;
}

QString balloonTitle() { return GF_GetProgramName() + QStringLiteral(" ") + GV_VersionText.get(); }

const char* stateWord(CT_TClientState Status) {
  switch (Status) {
    case CT_TClientState::Connected: return "Connected";
    case CT_TClientState::Disconnected: return "Disconnected";
    case CT_TClientState::NoInternet: return "NoInternet";
    case CT_TClientState::DLLProblem: return "DLLProblem";
  }
  return "?";
}

}  // namespace

TStatusBarPart::TStatusBarPart(std::unique_ptr<IStatusBarHost> Host) : host_(std::move(Host)) {}

// Defined here because the header only declares TWorkingThreadBar, and unique_ptr needs the full
// type to delete it. A bar still running is stopped and joined by its own destructor.
TStatusBarPart::~TStatusBarPart() = default;

void TStatusBarPart::BuildWidgets(QWidget* Window, QVBoxLayout* Root) {
  auto* status = new QWidget(Window);
  auto* sl = new QHBoxLayout(status);
  scGPCharImage_ConnectionStatus_ = new QLabel(QStringLiteral("\u25CF"), status);
  scGPCharImage_ConnectionStatus_->setObjectName(QStringLiteral("scGPCharImage_ConnectionStatus"));
  sl->addWidget(scGPCharImage_ConnectionStatus_);
  LAB_Status_ = new QLabel(status);
  LAB_Status_->setObjectName(QStringLiteral("LAB_Status"));
  sl->addWidget(LAB_Status_, 1);
  pnlProgressMsg_ = new QLabel(status);
  pnlProgressMsg_->setObjectName(QStringLiteral("pnlProgressMsg"));
  pnlProgressMsg_->hide();
  sl->addWidget(pnlProgressMsg_);
  auto* barLabel = new QLabel(status);
  barLabel->setObjectName(QStringLiteral("pnlThreadBar"));
  barLabel->setFixedSize(130, 10);
  barLabel->setFrameShape(QFrame::Box);
  barLabel->setStyleSheet(QStringLiteral("background:white;"));
  barLabel->hide();
  // Kept as a QWidget, but ShowThreadBar casts it back to QLabel, so it has to stay a QLabel.
  pnlThreadBar_ = barLabel;
  sl->addWidget(pnlThreadBar_);
  scGPButton_Elevate_ = new QPushButton(status);
  scGPButton_Elevate_->setObjectName(QStringLiteral("scGPButton_Elevate"));
  QObject::connect(scGPButton_Elevate_, &QPushButton::clicked, status, [this] { scGPButton_ElevateClick(); });
  sl->addWidget(scGPButton_Elevate_);
  MF_LogPlaceWhenDrawn(scGPButton_Elevate_);
  Root->addWidget(status);
}

void TStatusBarPart::TranslateTexts() {
  scGPButton_Elevate_->setText(LF_TradStr(QStringLiteral("Run as an administrator")));
}

void TStatusBarPart::ShowElevateButton(bool Show) { scGPButton_Elevate_->setVisible(Show); }

// ---- Connection state ----

void TStatusBarPart::updateAppState(CT_TClientState State) {
  // The signalling component logs the change; the window keeps the value and the flag.
  if (clientStatus_.exchange(State) == State) return;
  // Reached only by the call whose exchange really changed the value, so two threads reporting the
  // same state count it once.
  ++statusChanges_;
  updateStatus_ = true;
}

void TStatusBarPart::ResetState() {
  updateStatus_ = false;
  clientStatus_ = CT_TClientState::Disconnected;
}

// A reason is logged when it changes, not at every check: the new text is compared with the kept
// one, after simplified() has made it a single line of evenly spaced words.
bool TStatusBarPart::EngineChecked(bool Usable, QString Why) {
  if (Usable) {
    if (!engineProblem_.isEmpty())
      log(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library is loaded now"), true);
    engineProblem_.clear();
    return true;
  }
  Why = Why.simplified();
  if (Why != engineProblem_)
    log(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library cannot be loaded: ") + Why, true);
  engineProblem_ = Why;
  if (clientStatus_.load() == CT_TClientState::DLLProblem) ShowStateLine(CT_TClientState::DLLProblem);
  return false;
}

void TStatusBarPart::SetConnectionProblem(const QString& Text) {
  if (Text == connectionProblem_) return;
  connectionProblem_ = Text;
  const CT_TClientState st = clientStatus_.load();
  // The DLLProblem line does not use this text. In the other states the text is kept, but it
  // replaces the line only while Disconnected.
  if (st != CT_TClientState::DLLProblem) ShowStateLine(st);
}

void TStatusBarPart::ShowStateLine(CT_TClientState Status) {
  host_->Touched();
  const TStateDisplay d = displayOf(Status);
  QString line = d.StatusLine;
  // An engine library that does not load says why (the full reason in the hint).
  const bool why = Status == CT_TClientState::DLLProblem && !engineProblem_.isEmpty();
  if (why) line += QStringLiteral(": libCorvaneKOLT.so: ") + engineReasonInShort(engineProblem_);
  // A connection the server's certificate keeps from being made says so, not "in progress".
  if (Status == CT_TClientState::Disconnected && !connectionProblem_.isEmpty()) line = connectionProblem_;
  // A damaged "SConf.ini" is said after the state: which server is used, and why.
  const QString serverNote = GF_ServerConfigNote();
  if (!serverNote.isEmpty()) line += QStringLiteral(" - ") + serverNote;
  LAB_Status_->setToolTip(why ? engineProblem_ : QString());
  LAB_Status_->setText(LAB_Status_->fontMetrics().elidedText(line, Qt::ElideRight, 740));
  if (LAB_Status_->text() != shownStatus_) {
    shownStatus_ = LAB_Status_->text();
    log(QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: ") + shownStatus_, true);
  }
  QColor c = d.Bullet;
  c.setAlpha(255);
  scGPCharImage_ConnectionStatus_->setStyleSheet(QStringLiteral("color: %1;").arg(c.name()));
  // Paints now instead of at the next pass of the event loop, so the bullet changes even if the
  // main thread stays busy.
  scGPCharImage_ConnectionStatus_->repaint();
}

void TStatusBarPart::SetFormStatus(CT_TClientState Status, bool OnlyLabel) {
  // The state is stored on the calling thread, before any hand-over; a label-only call stores
  // nothing. Say the exchange raises the count from 7 to 8 and the worker remembers 8: if
  // updateAppState makes it 9 before the task runs, the task only logs. If not, the task's own
  // call finds the state already stored and does not count it again.
  if (!OnlyLabel && clientStatus_.exchange(Status) != Status) ++statusChanges_;
  if (!UN_IsMainThread()) {
    // Handed to the main thread and waited for, within a bound: a main thread that is joining
    // the caller at shutdown never serves it. A call served after the state changed again (the
    // bound passed, or the main thread was busy) is out of date: it neither shows its state nor
    // clears the redraw flag of the newer one. A label redraw only ever shows the current state.
    const uint64_t seen = statusChanges_.load();
    // Shared with the task, which may still run after the two-second wait has been given up and
    // then needs a live promise to set.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // A window gone meanwhile drops the task, and with it the promise: the wait ends at once.
    UN_RunOnMainThread(host_->Window(), QStringLiteral("TPrimaryForm.SetFormStatus"),
                       [this, Status, OnlyLabel, seen, done] {
                         const bool current =
                             statusChanges_.load() == seen && (!OnlyLabel || clientStatus_.load() == Status);
                         if (current)
                           SetFormStatus(Status, OnlyLabel);
                         else
                           log(QStringLiteral("[TPrimaryForm.SetFormStatus] out-of-date state not shown: ") +
                               QLatin1String(stateWord(Status)));
                         done->set_value();
                       });
    finished.wait_for(std::chrono::seconds(2));
    return;
  }
  try {
    // An engine problem is drawn even into a hidden window; for the other states a hidden window
    // skips the line, while the tray is still told.
    if (Status == CT_TClientState::DLLProblem || host_->WindowVisible()) ShowStateLine(Status);
    if (!OnlyLabel) {
      const TStateDisplay d = displayOf(Status);
      if (Status == CT_TClientState::Disconnected)
        log(QStringLiteral("[TPrimaryForm.SetFormStatus]:Disconnected  GF_ShowTrayIconBalloon Connection in progress to"),
            true);
      host_->TrayState(balloonTitle(), d.BalloonText, d.TrayIcon);
    }
    switch (Status) {
      case CT_TClientState::Connected:
      case CT_TClientState::Disconnected:
        log(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: ") + QLatin1String(stateWord(Status)), true);
        break;
      case CT_TClientState::NoInternet: log(QStringLiteral("[TPrimaryForm.SetFormStatus]: Status changed: NoInternet")); break;
      case CT_TClientState::DLLProblem:
        log(QStringLiteral("[TTHUdateLabelConnectionState.UpdateLabelState]: Status changed: DLLProblem"));
        break;
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SetFormStatus] EX ") + QString::fromUtf8(e.what()), true);
  }
  // Also reached after an exception, so a failed redraw is not asked for again by these flags.
  updateStatus_ = false;
  updateLabelStatus_ = false;
}

void TStatusBarPart::UpdateStateLabel(bool ShowBalloon) {
  const CT_TClientState st = clientStatus_.load();
  // DLLProblem is left to SetFormStatus and EngineChecked; here only the flags are cleared for it.
  if (st != CT_TClientState::DLLProblem) {
    ShowStateLine(st);
    if (st == CT_TClientState::Connected) host_->UpdateIDAndPassword();
    const TStateDisplay d = displayOf(st);
    if (ShowBalloon) {
      if (st == CT_TClientState::Disconnected)
        log(QStringLiteral("[TPrimaryForm.UpdateStateLabel]:Disconnected GF_ShowTrayIconBalloon Connection in progress to"));
      host_->TrayState(balloonTitle(), d.LabelBalloonText, d.TrayIcon);
    } else {
      host_->TrayState(QString(), QString(), d.TrayIcon);
    }
    log(QStringLiteral("[UpdateStateLabel]: Status changed: ") + QLatin1String(stateWord(st)));
  }
  updateStatus_ = false;
  updateLabelStatus_ = false;
}

// ---- Busy bar ----

void TStatusBarPart::ShowThreadBar() {
  // Not blocking: the caller may go on before the bar exists. Showing and hiding both run on the
  // main thread, so threadBar_ needs no lock as long as StopThreadBar is called there too.
  host_->RunOnMain([this] {
    UN_Guard(QStringLiteral("TPrimaryForm.ShowThreadBar"), [this] {
      host_->Touched();
      // A second call while the bar is visible changes nothing. If the panel was hidden with a bar
      // left over, the assignment below destroys that bar, which joins its thread.
      if (pnlThreadBar_->isVisible() && threadBar_) return;
      pnlThreadBar_->show();
      pnlProgressMsg_->show();
      const int bevel = 1;
      // The rectangle is inset by the bevel on each side. The bar takes only its size, less 1: 126
      // x 6 gives frames of 125 x 5.
      const QRect rect = pnlThreadBar_->contentsRect().adjusted(bevel, bevel, -bevel, -bevel);
      threadBar_ = std::make_unique<TWorkingThreadBar>(static_cast<QLabel*>(pnlThreadBar_), rect, QColor(Qt::white),
                                                       QColor(0xF4, 0x43, 0x0C), 25);
      threadBar_->Start();
    });
  }, false);
}

void TStatusBarPart::HideThreadBar() {
  host_->RunOnMain([this] {
    UN_Guard(QStringLiteral("TPrimaryForm.HideThreadBar"), [this] {
      host_->Touched();
      pnlThreadBar_->hide();
      pnlProgressMsg_->hide();
      StopThreadBar();
    });
  }, false);
}

bool TStatusBarPart::ThreadBarRunning() const { return threadBar_ && threadBar_->Running(); }

void TStatusBarPart::StopThreadBar() {
  if (!threadBar_) return;
  threadBar_->Stop();
  threadBar_.reset();
}

void TStatusBarPart::scGPButton_ElevateClick() { host_->RestartProgramToAdministrativeUser(); }

void TStatusBarPart::ShowFadeMessage(const QString& Text) {
  QWidget* window = host_->Window();
  auto* fade = new TFormFadeMessage(window);
  if (!Text.isEmpty()) fade->scGPLabel_Message->setText(Text);
  // Half of the message's 200 x 50 size, which centres it on the window.
  fade->move(window->geometry().center() - QPoint(100, 25));
  fade->show();
}
