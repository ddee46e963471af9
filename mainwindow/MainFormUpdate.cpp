// The window's update: the About page's version check and its two buttons, the download and
// unpacking of the update, the updater's start, and the version check of the unattended
// update that the server and the controllers order.

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

#include "MainForm.h"
#include "UN_AboutUpdatePanel.h"
#include "UN_AutoUpdate.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_RestThread.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// Must run before CheckForUpdate and the click handlers, which use both widgets without a null
// test. The panel's button downloads and relaunches; the window's own button just leads to the
// page and starts the check.
void TPrimaryForm::BuildServiceAndUpdateWidgets() {
  aboutUpdate_ = new TAboutUpdatePanel(Page_Opzioni_);
  // Index count() - 1 puts the panel before the last item of the layout: with four items it
  // becomes index 3 and the former last one moves to 4.
  if (auto* l = qobject_cast<QVBoxLayout*>(Page_Opzioni_->layout()))
    l->insertWidget(l->count() - 1, aboutUpdate_);
  scGPButton_DoUpdate_ = new QPushButton(this);
  LF_SetText(scGPButton_DoUpdate_, QStringLiteral("Update"));
  scGPButton_DoUpdate_->setObjectName(QStringLiteral("scGPButton_DoUpdate"));
  scGPButton_DoUpdate_->hide();
  connect(aboutUpdate_->scGPButton_Update, &QPushButton::clicked, this, [this] { scGPButton_UpdateClick(); });
  connect(scGPButton_DoUpdate_, &QPushButton::clicked, this, [this] { scGPButton_DoUpdateClick(); });
}

// Asks the server for the latest version, stores the answer in the globals and then sets the page
// from them. It runs on the window's thread and returns after the request has ended.
void TPrimaryForm::CheckForUpdate() {
  TAboutUpdatePanel& p = *aboutUpdate_;
  // Once a newer version has been found, no further request is made and the stored answer is shown
  // again. The "found" property keeps that knowledge while the button is not visible, for instance
  // with the window hidden; before it is set it reads as false.
  if (!scGPButton_DoUpdate_->isVisible() && !scGPButton_DoUpdate_->property("found").toBool()) {
    try {
      TRestThread th(CT_TThreadOperation::oGetCorvaneLastVersion);
      th.Start();
      p.SetMessage(LF_TradStr(QStringLiteral("Checking for update")));
      p.scGPCircledProgressBar_Update->setValue(0);
      while (!th.Is_terminated()) {
        // The bar shows waiting, not real progress: it goes 10, 20 and so on up to 90 in nine
        // rounds and stays there. The value 100 is set at the end of the method.
        p.scGPCircledProgressBar_Update->setValue(std::min(90, p.scGPCircledProgressBar_Update->value() + 10));
        th.WaitFor(500);
      }
      // The globals change only on a positive result. After a failure or an exception they keep
      // the answer of an earlier check, and the code below shows that one.
      if (th.get_result()) {
        GV_LatestVersionText.set(th.GetVersionNumber());
        _NewVersion = th.GetVersionNumber();
        GV_LatestVersion.set(th.GetVersionInfo());
        GV_UpdateLink.set(th.GetLink());
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.CheckForUpdate] EX ") + QString::fromUtf8(e.what()));
    }
  }
  const CT_ProgramVersionInfo latest = GV_LatestVersion.get();
  // Both conditions must hold: a version that came without a link is still shown.
  if (latest.Link.isEmpty() && GF_CompareVersions(latest, CT_ProgramVersionInfo{}) == 0) {
    // No answer from the server: neither "up to date" nor an older version to go back to.
    p.SetMessage(LF_TradStr(QStringLiteral("Unable to check for updates")));
    // The button's panel is collapsed by its width instead of being hidden, so showButtonPanel has
    // to raise both limits to bring it back.
    p.scGPPanel_ButtonUpdate->setMinimumWidth(0);
    p.scGPPanel_ButtonUpdate->setMaximumWidth(0);
    p.scGPCircledProgressBar_Update->setValue(100);
    return;
  }
  // Link and hash belong together, since RunAutoUpdate hands both to the download. They are taken
  // before the versions are compared, so they also serve the Downgrade button.
  _linkUpdate = latest.Link;
  _updateSha256 = latest.Sha256;
  const QString versionText = LF_TradStr(QStringLiteral("Version")) + QLatin1Char(' ') + GF_VersionText(latest) +
                              QStringLiteral(" (") +
                              DTF_ToQDateTime(latest.Date).toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(')');
  const QString kind = latest.Priority == 1 ? LF_TradStr(QStringLiteral("mandatory"))
                                            : LF_TradStr(QStringLiteral("recommended"));
  auto showButtonPanel = [&] {
    p.scGPPanel_ButtonUpdate->setMaximumWidth(170);
    p.scGPPanel_ButtonUpdate->setMinimumWidth(170);
    if (GV_bIsRebranded.load()) p.scGPPanel_NoteRebranding->show();
    p.scGPButton_Update->setEnabled(true);
  };
  // Three outcomes: a newer version offers Update and shows the window's own button, an older one
  // offers Downgrade, and an equal one collapses the button's panel.
  if (GF_IsNewVersionAvailable()) {
    p.SetMessage(versionText + QLatin1Char(' ') + LF_TradStr(QStringLiteral("available")) + QStringLiteral(" (") +
                 (latest.IsBeta ? LF_TradStr(QStringLiteral("Beta")) : kind) + QLatin1Char(')'));
    showButtonPanel();
    scGPButton_DoUpdate_->move(575, scGPButton_DoUpdate_->y());
    scGPButton_DoUpdate_->setProperty("found", true);
    scGPButton_DoUpdate_->show();
  } else if (GF_IsRunningVersionNewer()) {
    // Only the caption changes. A click still takes the download path, because
    // scGPButton_UpdateClick looks for "Relaunch" or tag 1.
    p.scGPButton_Update->setText(LF_TradStr(QStringLiteral("Downgrade")));
    p.SetMessage(versionText + QLatin1Char(' ') + LF_TradStr(QStringLiteral("available")) + QStringLiteral(" (") +
                 kind + QLatin1Char(')'));
    showButtonPanel();
  } else {
    p.SetMessage(LF_TradStr(GF_GetProgramName()) + QStringLiteral(" is up to date"));
    p.scGPPanel_ButtonUpdate->setMinimumWidth(0);
    p.scGPPanel_ButtonUpdate->setMaximumWidth(0);
  }
  p.scGPCircledProgressBar_Update->setValue(100);
}

// This button is visible when it is clicked, so CheckForUpdate skips the request and fills the
// page from the stored answer.
void TPrimaryForm::scGPButton_DoUpdateClick() {
  PGV_Main_->setCurrentWidget(Page_Opzioni_);
  CheckForUpdate();
}

// One button serves two stages. The first click downloads; success sets the caption "Relaunch" and
// UpdateTag 1, and the next click starts the updater. The tag keeps the second stage even if the
// language has changed and the caption no longer matches the translated word.
void TPrimaryForm::scGPButton_UpdateClick() {
  QPushButton* b = aboutUpdate_->scGPButton_Update;
  b->setEnabled(false);
  try {
    if (b->text() != LF_TradStr(QStringLiteral("Relaunch")) && aboutUpdate_->UpdateTag != 1)
      RunAutoUpdate(false);
    else
      LaunchAutoUpdater();
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.scGPButton_UpdateClick] EX ") + QString::fromUtf8(e.what()), true);
  }
  // Needed on every path, also after an exception: LaunchAutoUpdater disables the button and does
  // not enable it again.
  b->setEnabled(true);
}

// Downloads and unpacks the update whose link and hash CheckForUpdate or UnattendedControlUpdate
// stored before. Silent leaves out the messages, the polling progress and the change to
// "Relaunch". Returns true only when the archive was downloaded and unpacked.
bool TPrimaryForm::RunAutoUpdate(bool Silent) {
  TAboutUpdatePanel& p = *aboutUpdate_;
  bool ok = false;
  try {
    repaint();
    QCoreApplication::processEvents();
    // SetMessage processes events during the run, so the button is disabled to keep a click from
    // starting a second download inside this one.
    p.scGPButton_Update->setEnabled(false);
    if (!Silent) p.SetMessage(LF_TradStr(QStringLiteral("Retrieving update information")));
    if (!Silent) p.SetMessage(LF_TradStr(QStringLiteral("Start downloading updates")));
    TUpdateDownload run;
    run.Link = _linkUpdate;
    run.Sha256 = _updateSha256;
    int unpackTicks = 0;
    bool unpacking = false;
    // The callback holds references to local variables and is therefore valid only during this
    // method. Any stage other than "download" is treated as unpacking.
    run.OnPoll = [&](const QString& stage, int percent) {
      if (Silent) return;
      if (stage == QLatin1String("download")) {
        p.scGPCircledProgressBar_Update->setValue(percent);
        return;
      }
      // The callback comes repeatedly; the flag lets the two messages appear once, at the first
      // poll of the unpacking.
      if (!unpacking) {
        unpacking = true;
        p.SetMessage(LF_TradStr(QStringLiteral("Download completed")));
        p.SetMessage(LF_TradStr(QStringLiteral("Unpacking files")));
      }
      // Unpacking ignores the percentage and counts polls: the first sets the bar back to 10, the
      // ninth to 90, where it stays until success sets 100.
      p.scGPCircledProgressBar_Update->setValue(std::min(90, 10 * ++unpackTicks));
    };
    if (!Silent) p.scGPCircledProgressBar_Update->setValue(0);
    // Cleared before each run, because LaunchAutoUpdater refuses to start while it is set and an
    // earlier failure would otherwise block a later good download.
    _bUpdateError = false;
    ok = GF_DownloadAndUnpackUpdate(run);
    // Taken over after a failure too, which is why LaunchAutoUpdater tests the error flag as well
    // as the path.
    _sDestFile = run.DestFile;
    if (!ok) {
      _bUpdateError = true;
      // Stage names the step in which the run stopped, and so selects between the unpacking and
      // the download message.
      if (run.Stage == QLatin1String("unpack")) {
        if (!Silent)
          p.SetMessage(LF_TradStrParams(QStringLiteral("There were errors in the update of @1"), {GF_GetProgramName()}));
        log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] Update error: ") + run.Error, true);
      } else {
        if (!Silent)
          p.SetMessage(LF_TradStr(QStringLiteral("There were errors in the download. Unable to proceed with the update.")));
        log(QStringLiteral("[RunAutoUpdate] Download errors. Cannot update: ") + run.Error, true);
      }
    } else {
      p.scGPCircledProgressBar_Update->setValue(100);
      if (!Silent) {
        p.SetMessage(LF_TradStrParams(QStringLiteral("Nearly up-to-date! Relaunch @1 to finish update"),
                                      {GF_GetProgramName()}));
        p.scGPButton_Update->setText(LF_TradStr(QStringLiteral("Relaunch")));
        p.UpdateTag = 1;
        p.scGPPanel_rebooot->hide();
      }
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] EX ") + QString::fromUtf8(e.what()), true);
    ok = false;
  }
  p.scGPButton_Update->setEnabled(true);
  repaint();
  QCoreApplication::processEvents();
  return ok;
}

// Returns whether the updater was started. The button stays disabled on return;
// scGPButton_UpdateClick enables it again for the interactive case.
bool TPrimaryForm::LaunchAutoUpdater() {
  aboutUpdate_->scGPButton_Update->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString line = GF_UpdaterArgumentsWindow(GV_AppPath, GV_AppExeName, GV_bStartedByService.load(),
                                                 GF_UpdaterRebrandingAu(), GV_sCurrentLanguageName);
  // Only an archive this run downloaded, checked and unpacked has an updater to start.
  const bool ready = !_sDestFile.isEmpty() && !_bUpdateError;
  // The && stops at a false ready, so GF_StartUpdater is not called with an empty path or after a
  // failed download.
  const bool started = ready && GF_StartUpdater(_sDestFile, line, QStringLiteral("[TPrimaryForm.RunAutoUpdate]"));
  if (!ready) log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] no unpacked update: the updater is not started"), true);
  QApplication::restoreOverrideCursor();
  return started;
}

// Returns true when the check brought a link whose version is not older than the running one, and
// then stores link and hash for RunAutoUpdate.
bool TPrimaryForm::UnattendedControlUpdate(QString& Link) {
  // Only this check's answer counts, never one of an earlier check.
  GV_UpdateLink.set(QString());
  GV_LatestVersion.set({});
  GF_ControlUpdate();
  const CT_ProgramVersionInfo latest = GV_LatestVersion.get();
  Link = GV_UpdateLink.get();
  // The link was emptied above, so an empty one means this check offered nothing. For an older
  // version the caller gets a filled Link together with false, so the return value decides, not
  // the link.
  if (Link.isEmpty()) return false;
  // Only the console's explicit order or the user's Downgrade button go back to an older version.
  if (GF_CompareVersions(latest, GV_ProgramVersion) < 0) {
    log(QStringLiteral("[TPrimaryForm.UnattendedControlUpdate] the server's version is older: no update"), true);
    return false;
  }
  _linkUpdate = Link;
  _updateSha256 = latest.Sha256;
  return true;
}

// Runs check, download, password, disconnection, clean-up and updater in this order. The gateway
// connection is kept until the update is unpacked, so a failed check or download leaves it
// untouched.
bool TPrimaryForm::RunUnattendedUpdate(const std::function<void()>& CallerCleanUp) {
  auto stop = [](const char* step) {
    log(QStringLiteral("[TPrimaryForm.RunUnattendedUpdate] stopped: ") + QLatin1String(step), true);
    return false;
  };
  QString link;
  if (!UnattendedControlUpdate(link)) return stop("no update from the version check");
  if (!RunAutoUpdate(true)) return stop("the update was not downloaded and unpacked");
  // Applies to password mode "A" alone. A failed save is logged but does not stop the update.
  if (GV_PasswordMode.get() == QLatin1String("A") && !GF_SaveTemporaryPassword())
    log(QStringLiteral("[TPrimaryForm.RunUnattendedUpdate] the password was not kept for the restart"), true);
  DisconnectFromGateway(CT_TReasonsToDisconnect::toUpdate);
  // The clean-up is optional, and calling an empty std::function would throw. It runs after the
  // disconnection and before the updater starts.
  if (CallerCleanUp) CallerCleanUp();
  // False at this point does not bring back the connection or undo the clean-up.
  if (!LaunchAutoUpdater()) return stop("the updater did not start");
  return true;
}
