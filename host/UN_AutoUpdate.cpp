/*
 * Finds out the newest version, fetches and unpacks its archive, and starts the updater found
 * inside. GF_ControlUpdate fills the shared version and link values; TAutoUpdateUtility takes the
 * link and digest and has GF_DownloadAndUnpackUpdate run one worker thread for the download and
 * one for unpacking. The archive path left in _sDestFile then tells AU_LaunchUpdate in which
 * folder the updater lies. GF_AutoUpdateFromConsole runs these steps in that order once its
 * control value has been accepted, and each step relies on the success of the one before.
 */
#include "UN_AutoUpdate.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "MachineRoot.h"
#include "Processes.h"
#include "Services.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_RestThread.h"
#include "UN_ThreadExecUtility.h"

namespace pf = corvane::platform;

// Set together with GV_LatestVersion in GF_ControlUpdate, but by three separate calls. A failed
// check leaves the earlier values in place.
TGuarded<QString> GV_LatestVersionText;
TGuarded<QString> GV_UpdateLink;

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Adds the surrounding quotes only; a quote inside s is not escaped.
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Adds the slash only when it is missing: "/opt/app" becomes "/opt/app/", and "/opt/app/" stays as
// it is. An empty folder becomes "/", the root, so callers that delete or write must rule out an
// empty path first.
QString withSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Reads through the open file, so a large archive is not loaded into memory as a whole. Failure to
// open or read gives an empty string, which can never equal the non-empty digest it is compared
// with, so an unreadable file counts as a mismatch.
QString fileSha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!h.addData(&f)) return {};
  return QString::fromLatin1(h.result().toHex());
}

// Runs one worker, polling every half second on the calling thread.
void runWorker(TExecUtilityThread& worker, const QString& stage, const TUpdateDownload& run) {
  worker.Start();
  while (!worker._bTerminated.load()) {
    // OnPoll is optional. Only the download has a percentage to report; any other stage passes 0.
    if (run.OnPoll) run.OnPoll(stage, stage == QLatin1String("download") ? int(worker._PercProgress.load()) : 0);
    // Checked again because the callback may take a while. If the worker ended meanwhile, this
    // saves one more half-second wait.
    if (worker._bTerminated.load()) break;
    GF_WaitWithoutBlockinApp(5000000);
  }
  // The flag alone does not prove that the thread is finished. Waiting here lets callers read the
  // results and destroy the worker afterwards.
  worker.WaitFor();
}

}  // namespace

int64_t GF_ComparableVersionNumber(const CT_ProgramVersionInfo& V) {
  const QString text = QString::number(V.Major) + QStringLiteral("%1").arg(V.Minor, 3, 10, QLatin1Char('0')) +
                       QStringLiteral("%1").arg(V.Release, 3, 10, QLatin1Char('0')) +
                       QStringLiteral("%1").arg(V.Build, 3, 10, QLatin1Char('0'));
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  return ok ? int64_t(n) : 0;
}

int GF_CompareVersions(const CT_ProgramVersionInfo& A, const CT_ProgramVersionInfo& B) {
  const int32_t a[4] = {A.Major, A.Minor, A.Release, A.Build};
  const int32_t b[4] = {B.Major, B.Minor, B.Release, B.Build};
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

QString GF_VersionText(const CT_ProgramVersionInfo& V) {
  return QStringLiteral("%1.%2.%3.%4").arg(V.Major).arg(V.Minor).arg(V.Release).arg(V.Build);
}

// Equal versions give false, so a program that is up to date is not offered its own version.
bool GF_IsNewVersionAvailable(const CT_ProgramVersionInfo& Own, const CT_ProgramVersionInfo& Latest) {
  return GF_CompareVersions(Own, Latest) < 0;
}

bool GF_IsRunningVersionNewer(const CT_ProgramVersionInfo& Own, const CT_ProgramVersionInfo& Latest,
                              bool BetaChannel) {
  if (BetaChannel) return false;
  return GF_CompareVersions(Latest, Own) < 0;
}

bool GF_IsNewVersionAvailable() { return GF_IsNewVersionAvailable(GV_ProgramVersion, GV_LatestVersion.get()); }

bool GF_IsRunningVersionNewer() {
  return GF_IsRunningVersionNewer(GV_ProgramVersion, GV_LatestVersion.get(), GV_bBetaChannel.load());
}

// A failed check, an exception and a version that is not newer all return -1, so the result alone
// does not tell them apart.
int GF_ControlUpdate() {
  return UN_Attempt(
      [&] {
        TRestThread th(CT_TThreadOperation::oGetCorvaneLastVersion);
        if (!th.RunAndWait()) {
          log(QStringLiteral("[UN_GlobalFunctions.GF_ControlUpdate] error: the version check failed"), true);
          return -1;
        }
        // Stored before the comparison below, which reads GV_LatestVersion back. The values are
        // kept even when the version is not newer, and the console's order depends on that to
        // reach the link.
        GV_LatestVersion.set(th.GetVersionInfo());
        GV_LatestVersionText.set(th.GetVersionNumber());
        GV_UpdateLink.set(th.GetLink());
        int result = th.GetVersionInfo().Priority;
        if (!GF_IsNewVersionAvailable()) result = -1;
        return result;
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[UN_GlobalFunctions.GF_ControlUpdate] error: ") + QString::fromUtf8(e.what()), true);
        return -1;
      });
}

// For 5 March 2031 the last element is "20310305UP/". The date is read anew on each call, so a run
// should call this once and keep the result, as GF_DownloadAndUnpackUpdate does; a second call
// after midnight would name another folder.
QString GF_UpdateWorkFolder() {
  return withSlash(GV_TempWorkPath) + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
         QStringLiteral("UP/");
}

bool GF_DownloadAndUnpackUpdate(TUpdateDownload& Run) {
  // Has to come before the recursive delete below. With an empty path the folder would lie
  // directly under the root, and with a relative one its place would depend on the current
  // directory.
  if (GV_TempWorkPath.isEmpty() || !QDir::isAbsolutePath(GV_TempWorkPath)) {
    Run.Stage = QStringLiteral("download");
    Run.Error = QStringLiteral("no work folder");
    return false;
  }
  const QString folder = GF_UpdateWorkFolder();
  // This removes the folder itself and not just its contents, so it has to be created again before
  // the download can write into it.
  QDir(folder).removeRecursively();
  pf::ensureDir(folder, true);
  Run.DestFile = folder + QLatin1String(kUpdateArchiveName);
  Run.Stage.clear();
  Run.Error.clear();
  {
    TExecUtilityThread download(CT_TThreadOperation::oDownloadUpdate);
    download._sLocalFileFullPath = Run.DestFile;
    download._sRemoteFileUrl = Run.Link;
    runWorker(download, QStringLiteral("download"), Run);
    const QString error = download._sReturnedError.get();
    // Success needs both the result flag and an empty error text. A worker that reports true
    // together with an error still fails the run, and its text is passed on.
    if (!download._bResult.load() || !error.isEmpty()) {
      Run.Stage = QStringLiteral("download");
      Run.Error = error.isEmpty() ? QStringLiteral("download failed") : error;
      QFile::remove(Run.DestFile);
      return false;
    }
  }
  // Runs only when a digest was given. Case is ignored because hex digits may arrive in capitals
  // while fileSha256 produces small letters.
  if (!Run.Sha256.isEmpty()) {
    const QString actual = fileSha256(Run.DestFile);
    if (actual.compare(Run.Sha256, Qt::CaseInsensitive) != 0) {
      Run.Stage = QStringLiteral("digest");
      Run.Error = QStringLiteral("the archive does not match its digest (") + actual + QLatin1Char(')');
      QFile::remove(Run.DestFile);
      return false;
    }
  }
  TExecUtilityThread unzip(CT_TThreadOperation::oUnzipUpdater);
  unzip._zip_file = Run.DestFile;
  // Unpacks next to the archive, which lets GF_StartUpdater find the updater from the archive's
  // path alone.
  unzip._dest_folder = folder;
  unzip._mask = QStringLiteral("*.*");
  unzip._zip_password = GF_ArchivePassword();
  runWorker(unzip, QStringLiteral("unpack"), Run);
  const QString error = unzip._sReturnedError.get();
  // Done before the outcome is tested, so the archive goes in either case. Run.DestFile keeps the
  // path, whose folder is still needed.
  QFile::remove(Run.DestFile);
  if (!unzip._bResult.load() || !error.isEmpty()) {
    Run.Stage = QStringLiteral("unpack");
    Run.Error = error.isEmpty() ? QStringLiteral("unpacking failed") : error;
    return false;
  }
  return true;
}

QString GF_UpdaterRebrandingAu() { return GV_bIsRebranded.load() ? GF_GetRebrandingAU() : QString(); }

// The values are positional. Folder "/opt/c", program "app", no service and no rebranding give:
// "/opt/c/" "app" 3 1 show 0 CorvaneService CorvaneRemoteService.exe. A rebranding value would
// follow as the ninth.
QString GF_UpdaterArgumentsConsole(const QString& ProgramFolder, const QString& ExeName, bool StartedByService,
                                   const QString& RebrandingAu) {
  QString line = QStringLiteral(" ") + quoted(withSlash(ProgramFolder)) + QStringLiteral("  ") + quoted(ExeName) +
                 QStringLiteral(" 3 1 show ") + (StartedByService ? QStringLiteral("1") : QStringLiteral("0")) +
                 QStringLiteral(" CorvaneService CorvaneRemoteService.exe");
  if (!RebrandingAu.isEmpty()) line += QStringLiteral(" ") + quoted(RebrandingAu) + QStringLiteral(" ");
  return line;
}

// The "0" standing in for a missing rebranding value keeps the ninth place filled, so the language
// name is the tenth value in both cases.
QString GF_UpdaterArgumentsWindow(const QString& ProgramFolder, const QString& ExeName, bool StartedByService,
                                  const QString& RebrandingAu, const QString& LanguageName) {
  QStringList values{ExeName,
                     QStringLiteral("3"),
                     QStringLiteral("1"),
                     QStringLiteral("show"),
                     StartedByService ? QStringLiteral("1") : QStringLiteral("0"),
                     QStringLiteral("CorvaneService"),
                     QStringLiteral("CorvaneRemoteService.exe")};
  // Each value is quoted before joining, so a program name containing blanks stays one argument.
  for (QString& v : values) v = quoted(v);
  QString line = QStringLiteral(" ") + quoted(withSlash(ProgramFolder)) + QStringLiteral("  ") +
                 values.join(QLatin1Char(' '));
  if (!RebrandingAu.isEmpty())
    line += QStringLiteral(" ") + quoted(RebrandingAu) + QStringLiteral(" ");
  else
    line += QStringLiteral(" ") + quoted(QStringLiteral("0"));
  line += QStringLiteral(" ") + quoted(LanguageName);
  return line;
}

// Returns a reference to a function-local static, created on first use. Assigning to the result
// therefore replaces the starter for every later GF_StartUpdater call in the process.
std::function<bool(const QString&, const QStringList&)>& GF_UpdaterStarter() {
  static std::function<bool(const QString&, const QStringList&)> starter = [](const QString& program,
                                                                              const QStringList& arguments) {
    pf::LaunchOptions o;
    o.program = program;
    o.arguments = arguments;
    o.workingDir = QFileInfo(program).absolutePath();
    o.detached = true;
    qint64 pid = 0;
    QString error;
    if (!pf::startProcess(o, &pid, &error)) {
      GF_WriteLog(QStringLiteral("[GF_StartUpdater] cannot start ") + program + QStringLiteral(": ") + error, true);
      return false;
    }
    return true;
  };
  return starter;
}

// Only the folder of ArchivePath matters, and the archive itself is already deleted by now:
// "/w/20310305UP/CorvaneRemoteUpdate.zip" leads to "/w/20310305UP/QXAutoUpdater".
bool GF_StartUpdater(const QString& ArchivePath, const QString& ArgumentLine, const QString& LogTag) {
  // An empty path means no run has set it. Without this test the updater would be looked for in a
  // folder unrelated to the update.
  if (ArchivePath.isEmpty()) {
    log(LogTag + QStringLiteral(" no update was unpacked: the updater is not started"), true);
    return false;
  }
  const QString updater = withSlash(QFileInfo(ArchivePath).absolutePath()) + QLatin1String(kUpdaterExeName);
  log(LogTag + QStringLiteral(" Start updater : ") + updater + QStringLiteral(" ") + ArgumentLine, true);
  if (!QFileInfo(updater).isFile()) {
    log(LogTag + QStringLiteral(" the updater is not in place: ") + updater, true);
    return false;
  }
  // Unpacked files carry no execution right.
  QFile(updater).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                QFileDevice::ExeOther);
  return GF_UpdaterStarter()(updater, pf::services::splitCommandLine(ArgumentLine));
}

bool TAutoUpdateUtility::AU_RunAutoUpdate() {
  log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - START "), true);
  return UN_Attempt(
      [&] {
        TUpdateDownload run;
        run.Link = _linkUpdate;
        run.Sha256 = _sha256;
        const bool ok = GF_DownloadAndUnpackUpdate(run);
        // Copied on failure too, so a filled _sDestFile is no sign of success. Callers must go by
        // the returned value before calling AU_LaunchUpdate.
        _sDestFile = run.DestFile;
        if (!ok && run.Stage == QLatin1String("unpack")) {
          log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread terminated: "), true);
          log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] oUnzipUpdater thread error : ") + run.Error, true);
        } else if (!ok) {
          log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] Download errors. Cannot update: ") + run.Error,
              true);
        } else {
          log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread terminated: "), true);
          log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - oUnzipUpdater thread success: "), true);
        }
        return ok;
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TAutoUpdateUtility.AU_RunAutoUpdate] - errore: ") + QString::fromUtf8(e.what()), true);
        return false;
      });
}

// Needs a successful AU_RunAutoUpdate on the same object, which sets _sDestFile. It uses the
// console form of the argument line, which carries no language name.
bool TAutoUpdateUtility::AU_LaunchUpdate() {
  const QString line = GF_UpdaterArgumentsConsole(GV_AppPath, GV_AppExeName, GV_bStartedByService.load(),
                                                  GF_UpdaterRebrandingAu());
  return GF_StartUpdater(_sDestFile, line, QStringLiteral("[TPrimaryForm.RunAutoUpdate]"));
}

bool GF_AutoUpdateFromConsole() {
  QString value, digest;
  bool allowed = false;
  if (!UN_Attempt(
          [&] {
            // The size test guards at(3), which requires a valid index. With fewer arguments the
            // value stays empty and the order is refused below.
            value = GV_CommandLineArgs.size() > 3 ? GV_CommandLineArgs.at(3) : QString();
            digest = SHA256Hex(GV_AppFileName.toLower() + QStringLiteral("-vqk"));
            allowed = GF_IsConsoleConnectionAllowed();
            log(QStringLiteral("[GF_AutoUpdateFromConsole] - digest: ") + digest, true);
            log(QStringLiteral("[GF_AutoUpdateFromConsole] - control value: ") + value, true);
            log(QStringLiteral("[GF_AutoUpdateFromConsole] - console allowed: ") +
                    (allowed ? QStringLiteral("1") : QStringLiteral("0")),
                true);
            return true;
          },
          [&](const std::exception& e) {
            log(QStringLiteral("[GF_AutoUpdateFromConsole] - exception: ") + QString::fromUtf8(e.what()), true);
            return false;
          }))
    return false;
  // False here means the order was not accepted. From the next block on, every path returns true,
  // failures and exceptions included, because the result reports acceptance and not success.
  if (value.isEmpty() || value.compare(digest, Qt::CaseInsensitive) != 0 || !allowed) return false;
  log(QStringLiteral("[GF_AutoUpdateFromConsole] - Inside Sametext: ") + digest, true);
  return UN_Attempt(
      [&] {
        // The console's order runs whatever the server's version is (a downgrade included), but
        // each step needs the one before it.
        GF_ControlUpdate();
        TAutoUpdateUtility au;
        au._linkUpdate = GV_UpdateLink.get();
        au._sha256 = GV_LatestVersion.get().Sha256;
        if (au._linkUpdate.isEmpty()) {
          log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: the server gave no update"), true);
          return true;
        }
        if (!au.AU_RunAutoUpdate()) {
          log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: the update was not downloaded"),
              true);
          return true;
        }
        // Placed after the update is unpacked and before the updater starts: a failed download
        // saves nothing, and once the updater is launched this process is due to end.
        if (GV_PasswordMode.get() == QLatin1String("A")) GF_SaveTemporaryPassword();
        if (!au.AU_LaunchUpdate())
          log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: the updater did not start"), true);
        return true;
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.RunUpdateFromDprFromConsole] - error: ") + QString::fromUtf8(e.what()), true);
        return true;
      });
}
