#pragma once
// The automatic update: the newest version the server knows, compared with the running one;
// its archive downloaded over validated TLS into the dated update work folder, checked
// against the digest the server gave with it, unpacked there; and the updater program of the
// archive started with its argument line. The updater waits for the program to end, puts the
// new files in place and starts the program again.
//
// The archive is always saved under a name of ours (never the last element of its address),
// and a failed step stops the run: no updater is started after a failed download, digest
// check or unpacking.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"

// Written by GF_ControlUpdate (and by the window's version check).
extern TGuarded<QString> GV_LatestVersionText;
extern TGuarded<QString> GV_UpdateLink;

// The updater program inside the archive, and the name the archive is saved under.
inline constexpr const char* kUpdaterExeName = "QXAutoUpdater";
inline constexpr const char* kUpdateArchiveName = "CorvaneRemoteUpdate.zip";

// The comparable version number: Major, then Minor, Release and Build each with at least three
// digits (4.7.3.3 gives 4007003003). Parts of 1000 or more no longer fit three digits, so
// versions are compared part by part (GF_CompareVersions), never by this number.
int64_t GF_ComparableVersionNumber(const CT_ProgramVersionInfo& V);
// -1, 0 or 1 as A is older than, equal to or newer than B (Major, Minor, Release, Build).
int GF_CompareVersions(const CT_ProgramVersionInfo& A, const CT_ProgramVersionInfo& B);
// "Major.Minor.Release.Build".
QString GF_VersionText(const CT_ProgramVersionInfo& V);

// Own < latest.
bool GF_IsNewVersionAvailable(const CT_ProgramVersionInfo& Own, const CT_ProgramVersionInfo& Latest);
// Latest < own, and never on the beta channel.
bool GF_IsRunningVersionNewer(const CT_ProgramVersionInfo& Own, const CT_ProgramVersionInfo& Latest, bool BetaChannel);
// The same for GV_ProgramVersion, GV_LatestVersion and GV_bBetaChannel.
bool GF_IsNewVersionAvailable();
bool GF_IsRunningVersionNewer();

// Asks the server for the newest version (GV_LatestVersion, GV_LatestVersionText,
// GV_UpdateLink); its priority when it is newer than the running one, else -1.
int GF_ControlUpdate();

// GV_TempWorkPath + today as yyyymmdd + "UP" + "/".
QString GF_UpdateWorkFolder();

// One run of download, digest check and unpacking.
struct TUpdateDownload {
  QString Link;      // https address of the archive
  QString Sha256;    // expected digest (hex); empty: the server gave none
  QString DestFile;  // set by the run: work folder + kUpdateArchiveName
  QString Stage;     // set on failure: "download", "digest" or "unpack"
  QString Error;     // set on failure
  // Called on the calling thread every half second while a worker runs: the stage and the
  // download's percentage (0 while unpacking).
  std::function<void(const QString& Stage, int Percent)> OnPoll;
};
// True when the archive was downloaded, matched its digest and was unpacked into its folder.
// The work folder is emptied first, so nothing of an earlier run is mixed in; on failure
// the archive is deleted.
bool GF_DownloadAndUnpackUpdate(TUpdateDownload& Run);

// The updater's argument lines. Console form: 3, 1 and show without quotes, the rebranding
// value only when there is one. Window form: every value quoted, "0" in place of a missing
// rebranding value, then the language name.
QString GF_UpdaterArgumentsConsole(const QString& ProgramFolder, const QString& ExeName, bool StartedByService,
                                   const QString& RebrandingAu);
QString GF_UpdaterArgumentsWindow(const QString& ProgramFolder, const QString& ExeName, bool StartedByService,
                                  const QString& RebrandingAu, const QString& LanguageName);
// The rebranding value "au" when the program is rebranded, else empty.
QString GF_UpdaterRebrandingAu();

// Starts the updater found in the folder of ArchivePath with the argument line (split as a
// command line: double quotes group blanks). It runs with this program's rights and outlives
// it. False (logged) when it is missing or does not start.
bool GF_StartUpdater(const QString& ArchivePath, const QString& ArgumentLine, const QString& LogTag);
// The updater start used by GF_StartUpdater; tests replace it (path, arguments; true when started).
std::function<bool(const QString& Program, const QStringList& Arguments)>& GF_UpdaterStarter();

class TAutoUpdateUtility {
 public:
  QString _linkUpdate;
  QString _NewVersion;
  QString _NewBuild;
  bool _AutoStart = false;
  bool _silent = false;
  QString _sDestFile;
  // The digest the server gave with the link (empty: none).
  QString _sha256;

  // Downloads and unpacks _linkUpdate; true on success.
  bool AU_RunAutoUpdate();
  // Starts the updater of the unpacked archive; true when it started.
  bool AU_LaunchUpdate();
};

// The console's order (-RUNAUTOUPDATE with its control value as third argument). True when
// it was accepted: this process then ends, whether or not the update worked.
bool GF_AutoUpdateFromConsole();
