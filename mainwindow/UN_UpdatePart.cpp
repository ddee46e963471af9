/*
 * Checks the server for another version, downloads and unpacks it and starts the updater, either
 * from the buttons or unattended. A check leaves link_ and sha256_, RunAutoUpdate turns them into
 * destFile_ and updateError_, and LaunchAutoUpdater starts the updater only if these two allow it,
 * so the three steps have to run in that order. By hand one button does the last two, its caption
 * and UpdateTag telling which comes next; unattended, RunUnattendedUpdate runs the whole chain and
 * stops when one of these steps fails.
 */
#include "UN_UpdatePart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "UN_AboutUpdatePanel.h"
#include "UN_AutoUpdate.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_RestThread.h"

namespace {
void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }
}  // namespace

// host_ refers to the object ownHost_ owns, so Host must not be null and ownHost_ has to be
// declared, and thus initialised, before host_.
TUpdatePart::TUpdatePart(std::unique_ptr<IUpdatePartHost> Host) : ownHost_(std::move(Host)), host_(*ownHost_) {}

void TUpdatePart::BuildWidgets(QWidget* OptionsPage, QWidget* Window) {
  panel_ = new TAboutUpdatePanel(OptionsPage);
  // Goes in before the layout's last item. The second button is in no layout: CheckForUpdate
  // places it when there is something to offer.
  if (auto* l = qobject_cast<QVBoxLayout*>(OptionsPage->layout())) l->insertWidget(l->count() - 1, panel_);
  doUpdate_ = new QPushButton(Window);
  LF_SetText(doUpdate_, QStringLiteral("Update"));
  doUpdate_->setObjectName(QStringLiteral("scGPButton_DoUpdate"));
  doUpdate_->hide();
  QObject::connect(panel_->scGPButton_Update, &QPushButton::clicked, panel_, [this] { scGPButton_UpdateClick(); });
  QObject::connect(doUpdate_, &QPushButton::clicked, doUpdate_, [this] { scGPButton_DoUpdateClick(); });
}

void TUpdatePart::CheckForUpdate() {
  TAboutUpdatePanel& p = *panel_;
  // The server is asked only until an update was found. The property is needed besides isVisible,
  // which is false for a shown button while its window is hidden.
  if (!doUpdate_->isVisible() && !doUpdate_->property("found").toBool()) {
    UN_Guard(QStringLiteral("TPrimaryForm.CheckForUpdate"), [&] {
      TRestThread th(CT_TThreadOperation::oGetCorvaneLastVersion);
      th.Start();
      p.SetMessage(LF_TradStr(QStringLiteral("Checking for update")));
      p.scGPCircledProgressBar_Update->setValue(0);
      while (!th.Is_terminated()) {
        // The real progress is unknown, so each pass adds 10 and holds at 90, reached on the ninth
        // pass; 100 is set only once the outcome is known.
        p.scGPCircledProgressBar_Update->setValue(std::min(90, p.scGPCircledProgressBar_Update->value() + 10));
        th.WaitFor(500);
      }
      // Without a result the stored globals stay as they were, so an earlier answer is still used
      // below.
      if (th.get_result()) {
        GV_LatestVersionText.set(th.GetVersionNumber());
        newVersion_ = th.GetVersionNumber();
        GV_LatestVersion.set(th.GetVersionInfo());
        GV_UpdateLink.set(th.GetLink());
      }
    });
  }
  const CT_ProgramVersionInfo latest = GV_LatestVersion.get();
  // A version equal to a default-constructed one, with no link, means that no answer has been
  // stored.
  if (latest.Link.isEmpty() && GF_CompareVersions(latest, CT_ProgramVersionInfo{}) == 0) {
    // No answer from the server: neither "up to date" nor an older version to go back to.
    p.SetMessage(LF_TradStr(QStringLiteral("Unable to check for updates")));
    p.scGPPanel_ButtonUpdate->setMinimumWidth(0);
    p.scGPPanel_ButtonUpdate->setMaximumWidth(0);
    p.scGPCircledProgressBar_Update->setValue(100);
    return;
  }
  link_ = latest.Link;
  sha256_ = latest.Sha256;
  const QString versionText = LF_TradStr(QStringLiteral("Version")) + QLatin1Char(' ') + GF_VersionText(latest) +
                              QStringLiteral(" (") +
                              DTF_ToQDateTime(latest.Date).toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(')');
  const QString kind =
      latest.Priority == 1 ? LF_TradStr(QStringLiteral("mandatory")) : LF_TradStr(QStringLiteral("recommended"));
  auto showButtonPanel = [&] {
    p.scGPPanel_ButtonUpdate->setMaximumWidth(170);
    p.scGPPanel_ButtonUpdate->setMinimumWidth(170);
    if (GV_bIsRebranded.load()) p.scGPPanel_NoteRebranding->show();
    p.scGPButton_Update->setEnabled(true);
  };
  if (GF_IsNewVersionAvailable()) {
    p.SetMessage(versionText + QLatin1Char(' ') + LF_TradStr(QStringLiteral("available")) + QStringLiteral(" (") +
                 (latest.IsBeta ? LF_TradStr(QStringLiteral("Beta")) : kind) + QLatin1Char(')'));
    showButtonPanel();
    doUpdate_->move(575, doUpdate_->y());
    doUpdate_->setProperty("found", true);
    doUpdate_->show();
  } else if (GF_IsRunningVersionNewer()) {
    // A downgrade uses the same click path as an update: while the caption is not "Relaunch" and
    // UpdateTag is not 1, the click downloads.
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

void TUpdatePart::scGPButton_DoUpdateClick() {
  host_.ShowOptionsPage();
  CheckForUpdate();
}

void TUpdatePart::scGPButton_UpdateClick() {
  QPushButton* b = panel_->scGPButton_Update;
  b->setEnabled(false);
  UN_Guard(QStringLiteral("TPrimaryForm.scGPButton_UpdateClick"), [&] {
    // UpdateTag is tested as well as the caption, so an unpacked update is still launched if the
    // caption has changed, for example with the language.
    if (b->text() != LF_TradStr(QStringLiteral("Relaunch")) && panel_->UpdateTag != 1)
      RunAutoUpdate(false);
    else
      LaunchAutoUpdater();
  });
  // LaunchAutoUpdater leaves the button disabled, so this line is what makes it usable again after
  // a launch.
  b->setEnabled(true);
}

bool TUpdatePart::RunAutoUpdate(bool Silent) {
  TAboutUpdatePanel& p = *panel_;
  // The result is true only after download and unpacking both succeeded. An exception is logged
  // and gives false, and the lines behind the attempt still enable the button.
  const bool ok = UN_Attempt(
      [&] {
        host_.RepaintNow();
        QCoreApplication::processEvents();
        p.scGPButton_Update->setEnabled(false);
        if (!Silent) p.SetMessage(LF_TradStr(QStringLiteral("Retrieving update information")));
        if (!Silent) p.SetMessage(LF_TradStr(QStringLiteral("Start downloading updates")));
        TUpdateDownload run;
        run.Link = link_;
        run.Sha256 = sha256_;
        int unpackTicks = 0;
        bool unpacking = false;
        run.OnPoll = [&](const QString& stage, int percent) {
          if (Silent) return;
          if (stage == QLatin1String("download")) {
            p.scGPCircledProgressBar_Update->setValue(percent);
            return;
          }
          // Any stage but "download" counts as unpacking. Its first call changes the message, and
          // since percent is not used there, ticks move the bar: the third shows 30, the ninth and
          // later ones 90.
          if (!unpacking) {
            unpacking = true;
            p.SetMessage(LF_TradStr(QStringLiteral("Download completed")));
            p.SetMessage(LF_TradStr(QStringLiteral("Unpacking files")));
          }
          p.scGPCircledProgressBar_Update->setValue(std::min(90, 10 * ++unpackTicks));
        };
        if (!Silent) p.scGPCircledProgressBar_Update->setValue(0);
        updateError_ = false;
        const bool done = GF_DownloadAndUnpackUpdate(run);
        // Taken over even when the run failed, which is why LaunchAutoUpdater also tests
        // updateError_.
        destFile_ = run.DestFile;
        if (!done) {
          updateError_ = true;
          if (run.Stage == QLatin1String("unpack")) {
            if (!Silent)
              p.SetMessage(
                  LF_TradStrParams(QStringLiteral("There were errors in the update of @1"), {GF_GetProgramName()}));
            log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] Update error: ") + run.Error, true);
          } else {
            if (!Silent)
              p.SetMessage(
                  LF_TradStr(QStringLiteral("There were errors in the download. Unable to "
                                            "proceed with the update.")));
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
        return done;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] EX ") + QString::fromUtf8(e.what()), true);
        return false;
      });
  p.scGPButton_Update->setEnabled(true);
  host_.RepaintNow();
  QCoreApplication::processEvents();
  return ok;
}

bool TUpdatePart::LaunchAutoUpdater() {
  panel_->scGPButton_Update->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString line = GF_UpdaterArgumentsWindow(GV_AppPath, GV_AppExeName, GV_bStartedByService.load(),
                                                 GF_UpdaterRebrandingAu(), GV_sCurrentLanguageName);
  // Only an archive this run downloaded, checked and unpacked has an updater to start.
  const bool ready = !destFile_.isEmpty() && !updateError_;
  const bool started = ready && GF_StartUpdater(destFile_, line, QStringLiteral("[TPrimaryForm.RunAutoUpdate]"));
  if (!ready)
    log(QStringLiteral("[TPrimaryForm.RunAutoUpdate] no unpacked update: the "
                       "updater is not started"),
        true);
  QApplication::restoreOverrideCursor();
  return started;
}

bool TUpdatePart::UnattendedControlUpdate(QString& Link) {
  // Only this check's answer counts, never one of an earlier check.
  GV_UpdateLink.set(QString());
  GV_LatestVersion.set({});
  GF_ControlUpdate();
  const CT_ProgramVersionInfo latest = GV_LatestVersion.get();
  // Link is written before the tests, so a false result can still come with a link.
  Link = GV_UpdateLink.get();
  if (Link.isEmpty()) return false;
  // Only the console's explicit order or the user's Downgrade button go back to an older version.
  if (GF_CompareVersions(latest, GV_ProgramVersion) < 0) {
    log(QStringLiteral("[TPrimaryForm.UnattendedControlUpdate] the server's "
                       "version is older: no update"),
        true);
    return false;
  }
  // Set only after both tests, so a refused check leaves the values of an earlier one alone.
  link_ = Link;
  sha256_ = latest.Sha256;
  return true;
}

// The gateway is left only when an unpacked update is ready, so a failed check or download leaves
// the connection alone. A password that cannot be saved is only logged. If the updater then does
// not start, false is returned with the gateway already disconnected and CallerCleanUp already
// run, so the caller cannot take false to mean that nothing changed.
bool TUpdatePart::RunUnattendedUpdate(const std::function<void()>& CallerCleanUp) {
  auto stop = [](const char* step) {
    log(QStringLiteral("[TPrimaryForm.RunUnattendedUpdate] stopped: ") + QLatin1String(step), true);
    return false;
  };
  QString link;
  if (!UnattendedControlUpdate(link)) return stop("no update from the version check");
  if (!RunAutoUpdate(true)) return stop("the update was not downloaded and unpacked");
  if (GV_PasswordMode.get() == QLatin1String("A") && !GF_SaveTemporaryPassword())
    log(QStringLiteral("[TPrimaryForm.RunUnattendedUpdate] the password was "
                       "not kept for the restart"),
        true);
  host_.DisconnectFromGateway(CT_TReasonsToDisconnect::toUpdate);
  if (CallerCleanUp) CallerCleanUp();
  if (!LaunchAutoUpdater()) return stop("the updater did not start");
  return true;
}
