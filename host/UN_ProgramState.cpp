/*
 * Fills the process-wide GV_ values that describe the running program: its folders, logs,
 * databases, session user, version, computer and server endpoints. GF_InitializeGlobalVariables
 * drives the start in a fixed order: folders first, then the main log, then the databases, and
 * then the session's user, since each stage uses paths or flags set by the one before.
 * GF_GetSessionInfo decides whose folders apply, and GF_SetUserInfo moves the user paths and the
 * user database over to them. The endpoints come from SConf.ini in the program's folder or else
 * from the user database, so they are read once that database is connected. Failures are mostly
 * logged and leave a default or the earlier value in place.
 */
#include "UN_ProgramState.h"
#include "UN_ThreadKit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "Accounts.h"
#include "MachineRoot.h"
#include "MachineRootFiles.h"
#include "Sessions.h"
#include "SystemInfo.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_NetFunctions.h"
#include "UN_ProcessFunctions.h"
#include "UN_RestSettings.h"
#include "UN_TxtFileLog.h"
#include "UN_WindowsFunctions.h"
#include "VersionRecord.h"

namespace pf = corvane::platform;

namespace {

// Folder variables here end in a slash because names are appended to them by plain concatenation.
// An empty path becomes "/", so emptiness has to be tested before this call, as
// GF_ProgramFoldersWritable does.
QString withSlash(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Creates the folder (mode 0755 when shared, else 0700); false when it is missing after.
bool makeFolder(const QString& path, bool shared) { return pf::ensureDir(path, shared); }

// The private folder `path` when it is ours (made when missing); else, when another user made
// it or a folder above it, a fresh one of our own in the temporary folder. Empty when neither
// can be had.
QString privateFolder(const QString& path) {
  if (makeFolder(path, false)) return withSlash(path);
  // The effective user id goes into the name, for example corvane-1000-XXXXXX for user 1000. The
  // pattern is a byte array of our own because mkdtemp writes the final name over the six X's in
  // place.
  QByteArray pattern =
      QFile::encodeName(pf::joinPath(QDir::tempPath(), QStringLiteral("corvane-%1-XXXXXX").arg(::geteuid())));
  if (::mkdtemp(pattern.data()) == nullptr) {
    GF_WriteLog(QStringLiteral("[GF_SetUserInfo] ") + path + QStringLiteral(" is not a private folder and no other "
                                                                            "could be made"),
                true);
    return QString();
  }
  // The pattern now holds the real name of the folder, which mkdtemp made with mode 0700.
  const QString fresh = withSlash(QFile::decodeName(pattern));
  GF_WriteLog(QStringLiteral("[GF_SetUserInfo] ") + path + QStringLiteral(" is not a private folder, using ") + fresh,
              true);
  return fresh;
}

// Derives the data folders of the companion programs from userData, which must already end in a
// slash. GF_InitializeGlobalVariables passes false and so sets PrinterPreview too; GF_SetUserInfo
// passes true, so a later change of user leaves PrinterPreview where the start put it.
void setSiblingFolders(const QString& userData, bool keepPrinterPreview) {
  GV_SiblingFolders.update([&](TSiblingFolders& f) {
    f.Viewer = userData + QStringLiteral("CorvaneRemoteViewer/");
    f.Bridge = userData + QStringLiteral("CorvaneRemoteBridge/");
    f.ClipboardUtils = userData + QStringLiteral("CorvaneClipboardUtils/");
    f.ControlViewer = userData + QStringLiteral("CorvaneRemoteControlViewer/");
    f.InboxViewer = userData + QStringLiteral("CorvaneInboxViewer/");
    if (!keepPrinterPreview) f.PrinterPreview = userData + QStringLiteral("QXPrinterPreview/");
    f.Chat = userData + QStringLiteral("CorvaneChat/");
  });
}

}  // namespace

QString GF_DefaultRelayHost() { return NF_GetServerGroupHosts(TServerGroup::European).RelayHost; }

// The part below Root is relative, so a machine root other than "/" moves the whole program folder
// with it.
QString GF_ProgramFilesPathOf(const QString& Root) {
  return withSlash(pf::joinPath(Root, QStringLiteral("opt/CorvaneRemote")));
}

// Sets the folder variables and makes the folders that are missing; false when one could not be
// made or an exception was caught. The order matters: the language folder is built from
// GV_ProgramDataPath, and the log folder from the session id, which must be known before this
// call.
bool GF_CreateProgramFolders() {
  bool ok = true;
  GV_ProgramFilesPath = GF_ProgramFilesPathOf(pf::machineRoot());
  GV_RemotePrinterPath = withSlash(pf::joinPath(pf::programFilesDir(), QStringLiteral("Remote Printer")));
  // Handles one folder. The variable is set even when the folder could not be made, which lets
  // GF_ProgramFoldersWritable name that folder and give the reason; only an exception leaves the
  // variable as it was.
  auto handle = [&](const QString& folder, QString& variable, bool shared) {
    UN_Attempt(
        [&] {
          // A folder that exists already is accepted without going through makeFolder; the
          // separate keepToOwner calls below deal with access to the data folders.
          if (!QFileInfo(folder).isDir() && !makeFolder(folder, shared)) ok = false;
          variable = withSlash(folder);
        },
        [&](const std::exception& e) {
          GF_WriteLog(QStringLiteral("[GF_CreateProgramFolders] EX ") + QString::fromUtf8(e.what()), true);
          ok = false;
        });
  };
  handle(pf::programDataDir(), GV_ProgramDataPath, true);
  // The databases, keys, logs and service files of the machine root are its owner's alone: the
  // folder holding them is closed to every other user (a folder an earlier version left open too).
  if (ok) pf::keepToOwner(pf::programDataDir());
  QString logs = pf::logDir();
  // With several users each session logs into its own subfolder, the id padded to three digits:
  // session 7 writes to "007" and session 1234 to "1234".
  if (GV_MultiUser.load()) logs = pf::joinPath(logs, QStringLiteral("%1").arg(GV_SessionId.load(), 3, 10, QLatin1Char('0')));
  handle(logs, GV_ProgramLogPath, true);
  handle(GV_ProgramDataPath + QStringLiteral("Lang"), GV_LangPath, true);
  // The user folder is tried only when the shared folders succeeded. Otherwise GV_UserDataPath
  // keeps its earlier value until GF_SetUserInfo sets it.
  if (ok) handle(pf::joinPath(pf::userDataDir(), QStringLiteral("CorvaneRemote")), GV_UserDataPath, false);
  // ok is tested again because the call just above may have cleared it.
  if (ok) pf::keepToOwner(pf::joinPath(pf::userDataDir(), QStringLiteral("CorvaneRemote")));
  return ok;
}

// Checks the program's folders in turn and stops at the first that cannot be used, leaving its
// path in Folder and the cause in Reason. Both are empty when the answer is true. It reads the
// variables set by GF_CreateProgramFolders, so it has to run after that.
bool GF_ProgramFoldersWritable(QString& Folder, QString& Reason) {
  // The flag is makeFolder's shared argument and must match the one GF_CreateProgramFolders used
  // for the same folder, or the folder would be made again here with the wrong mode.
  const std::pair<QString, bool> folders[] = {{GV_ProgramDataPath, true}, {GV_ProgramLogPath, true}, {GV_UserDataPath, false}};
  for (const auto& [folder, shared] : folders) {
    // Set before the tests, so every early return below already names the folder at fault.
    Folder = folder;
    if (folder.isEmpty()) {
      Reason = QStringLiteral("not set");
      return false;
    }
    if (!QFileInfo(folder).isDir()) {
      // Made again to learn why it cannot be.
      errno = 0;
      if (!makeFolder(folder, shared)) {
        // Copied at once, because the file queries that follow may overwrite errno.
        const int error = errno;
        // Climbs to the nearest ancestor that exists: for /a/b/c/ with only /a present it ends at
        // /a. cleanPath removes the trailing slash first; with it, the first path() call would
        // give the same folder back instead of its parent.
        QString existing = QDir::cleanPath(folder);
        while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing))
          existing = QFileInfo(existing).path();
        // A private folder is made only where no other user can change the folders above it.
        QString untrusted;
        // The most specific cause wins: something other than a folder in the way, then, for a
        // private folder, an ancestor that others can write to, then the system's error text, and
        // a general phrase when errno stayed 0.
        Reason = !QFileInfo(existing).isDir()                                  ? existing + QStringLiteral(" is not a folder")
                 : !shared && !pf::noOtherUserCanWrite(existing, &untrusted) ? untrusted
                 : error != 0                                                ? QString::fromLocal8Bit(std::strerror(error))
                                                                             : QStringLiteral("cannot be created");
        return false;
      }
    }
    // Creating a real file also detects what permission bits do not show, such as a read-only file
    // system. The process id keeps two instances from using the same name, and O_EXCL ensures that
    // an existing file is not opened.
    const QByteArray probe = QFile::encodeName(withSlash(folder) + QStringLiteral(".write-test-%1").arg(::getpid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      Reason = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    ::close(fd);
    ::unlink(probe.constData());
  }
  Folder.clear();
  Reason.clear();
  return true;
}

// Opens the system database and then the user database in the folders set earlier. False means
// that one of them could not be opened or an exception was caught; the cause is in the log.
bool GF_ConnectToDatabases() {
  return UN_Attempt(
      [&] {
        GF_WriteLog(QStringLiteral("[GF_ConnectToDatabases]: open system DB at ") + GV_ProgramDataPath, true);
        // The object outlives a failed connection, so a later call tries again with the same one.
        if (!GV_SystemDB) GV_SystemDB = std::make_unique<TDBUser>(GV_ProgramDataPath);
        // ConnectDB answers with an error text, so an empty string means success.
        if (!GV_SystemDB->Connected() && !GV_SystemDB->ConnectDB().isEmpty()) {
          GF_WriteLog(QStringLiteral("[GF_ConnectToDatabases]: error to connect system DB "));
          return false;
        }
        // The stored value can only switch debug mode on. A mode already set by other means is not
        // cleared when the database says otherwise.
        if (!GV_DebugMode.load() && GV_SystemDB->GetConfigValueS(QStringLiteral("DebugMode")) == QLatin1String("1"))
          GV_DebugMode = true;
        if (GV_UserDB) {
          // Both paths are cleaned before they are compared, so a trailing slash does not make the
          // same folder look different. A user database for another folder is dropped and
          // replaced.
          if (QDir::cleanPath(GV_UserDB->_pathDB) == QDir::cleanPath(GV_UserDataPath)) return true;
          GV_UserDB.reset();
        }
        GF_WriteLog(QStringLiteral("[GF_ConnectToDatabases]: open user DB at ") + GV_UserDataPath);
        GV_UserDB = std::make_unique<TDBUser>(GV_UserDataPath);
        if (!GV_UserDB->ConnectDB().isEmpty()) {
          GF_WriteLog(QStringLiteral("[GF_ConnectToDatabases]: error to connect user DB "), true);
          return false;
        }
        // The upgrade comes before the values are read, so the reading works on the current
        // layout.
        DB_UpgradeUserDatabase(*GV_UserDB);
        GF_InitializeGlobalVariablesFromDB();
        return true;
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_ConnectToDatabases]: EX to connect DB ") + QString::fromUtf8(e.what()), true);
        return false;
      });
}

// Copies the stored options of the current user database into the globals. GF_SetUserInfo calls it
// again after connecting, so the values follow the user; without a database the globals stay
// unchanged.
void GF_InitializeGlobalVariablesFromDB() {
  if (!GV_UserDB) return;
  GV_CompanyNameOrganization.set(GV_UserDB->GetConfigValueS(QStringLiteral("CompanyNameOrganization")));
  GV_ComputerDescr.set(GV_UserDB->GetConfigValueS(QStringLiteral("ComputerDescr")));
  // These switches are on only for the exact text "1"; anything else, "true" included, reads as
  // off.
  GV_bPreventSystemSleep = GV_UserDB->GetConfigValueS(QStringLiteral("PreventSystemSleep")) == QLatin1String("1");
  GV_bBlockScreenOnEndSession =
      GV_UserDB->GetConfigValueS(QStringLiteral("BlockScreenOnEndSession")) == QLatin1String("1");
  GV_bBetaChannel = GV_UserDB->GetConfigValueS(QStringLiteral("BetaChannel")) == QLatin1String("1");
  GF_WriteLog(QStringLiteral("[GF_InitializeGlobalVariablesFromDB] Load Security Options"));
}

// Finds the user whose folders the process should use and passes them to GF_SetUserInfo. It starts
// from the process's own user and replaces those values only when running as the system account.
// GV_bIsSystemUser and GV_SessionId must be set before.
void GF_GetSessionInfo(bool OnLogon) {
  if (OnLogon) GF_WriteLog(QStringLiteral("[GF_GetSessionInfo] OnLogon "));
  QString user = pf::currentUserName();
  QString desktop = pf::userDesktopDir();
  QString temp = pf::userTempDir();
  QString localAppData = pf::userDataDir();
  if (!GV_bIsSystemUser.load()) {
    GV_bSessionUserKnown = true;
  } else {
    // Session ids of 0 and below are not looked up and are treated like a session without a user.
    const auto session = GV_SessionId.load() > 0 ? pf::sessionUser(quint32(GV_SessionId.load())) : std::nullopt;
    if (session && !session->name.isEmpty()) {
      GF_WriteLog(QStringLiteral("[GF_GetSessionInfo] Session is Authenticated "));
      GV_bSessionUserKnown = true;
      // The folders are worked out from the session user's name and home, since the process's own
      // environment describes the system account here.
      const pf::UserFolders folders = pf::userFoldersFor(session->name, session->home);
      user = session->name;
      desktop = folders.desktop;
      temp = folders.temp;
      localAppData = folders.data;
    } else {
      GF_WriteLog(QStringLiteral("[GF_GetSessionInfo] Anonimous session "), true);
      GV_bSessionUserKnown = false;
      // With nobody logged on, the name, desktop and temporary folder remain those of the system
      // account; only the data moves to the common folder.
      localAppData = pf::commonAppDataDir();
    }
  }
  GF_WriteLog(QStringLiteral("[GF_GetSessionInfo] SetUserInfo "));
  GF_SetUserInfo(user, desktop, temp, localAppData);
}

// Switches the user paths, the user database and the values read from it to the given user. Called
// at the start and whenever the session's user is determined again.
void GF_SetUserInfo(const QString& Username, const QString& Desktop_path, const QString& Temp_path,
                    const QString& UserLocalAppdata) {
  // Other threads hand the work to the main thread and wait for it, so the paths and the database
  // are replaced on one thread. A caller must therefore not hold a lock the main thread needs.
  // Before the application object exists, the work runs directly on the calling thread.
  if (QCoreApplication::instance() && !UN_IsMainThread()) {
    UN_RunOnMainThreadAndWait(QCoreApplication::instance(), QStringLiteral("GF_SetUserInfo"),
                              [=] { GF_SetUserInfo(Username, Desktop_path, Temp_path, UserLocalAppdata); });
    return;
  }
  return UN_Attempt(
      [&] {
        GV_SessionUserName.set(Username);
        GV_DesktopPath.set(Desktop_path);
        GV_SessionTempPath.set(withSlash(Temp_path));
        // Part files and extracted helpers go here: never into a folder another user controls.
        GV_TempWorkPath = privateFolder(pf::joinPath(Temp_path, QStringLiteral("CorvaneRemoteTemp")));
        // The result can be a differently named folder or empty, so other code must use the
        // variable and not build this path itself.
        GV_ClipboardPath = privateFolder(pf::joinPath(Temp_path, QStringLiteral("CorvaneRemoteClip")));
        GV_UserDataPath = withSlash(pf::joinPath(UserLocalAppdata, QStringLiteral("CorvaneRemote")));
        pf::keepToOwner(GV_UserDataPath);
        // Plain appending works because GV_UserDataPath was given its trailing slash above.
        GV_SnapshotsPath = GV_UserDataPath + QStringLiteral("Snapshots/");
        GV_VideoPath = GV_UserDataPath + QStringLiteral("Video/");
        makeFolder(GV_SnapshotsPath, false);
        makeFolder(GV_VideoPath, false);
        setSiblingFolders(GV_UserDataPath, true);
        GF_WriteLog(QStringLiteral("[GF_GetSessionInfo] Connect to local db ") + GV_UserDataPath);
        // The database of this user's folder open already (the start opened it a moment ago) stays
        // as it is: opening it again would only derive its key once more.
        if (!GV_UserDB || !GV_UserDB->Connected() ||
            QDir::cleanPath(GV_UserDB->_pathDB) != QDir::cleanPath(GV_UserDataPath)) {
          // The old database is destroyed before the new one is constructed; the assignment alone
          // would have both alive for a moment.
          GV_UserDB.reset();
          GV_UserDB = std::make_unique<TDBUser>(GV_UserDataPath);
        }
        GV_UserDBPath.set(GV_UserDataPath);
        if (GV_UserDB->ConnectDB().isEmpty()) {
          GF_WriteLog(QStringLiteral("[GF_SetUserInfo] user db connected"));
          GF_InitializeGlobalVariablesFromDB();
          // Follows the connection because, without an SConf.ini, the server name is read from
          // this user's database.
          GF_GetWebSocketPort();
          if (GV_bBetaChannel.load())
            GF_WriteLog(QStringLiteral(" **************** BETA CHANNEL ACTIVE *********** "), true);
        } else {
          GF_WriteLog(QStringLiteral("[GF_SetUserInfo] user db not connected"), true);
        }
        // Set even when the database did not connect, since the paths are valid by then; an
        // exception before this point leaves it unset.
        GV_UserInfoSet = true;
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_SetUserInfo] : EX: ") + QString::fromUtf8(e.what()), true);
      });
}

// Runs once the command line has been dealt with: GV_AppFileName and GV_bStartedByService are read
// here and not set. Later steps use values from earlier ones, so check what a line reads before
// moving it.
void GF_InitializeGlobalVariables() {
  GV_MachineGuidX2 = GF_GetMachineGuid() + QStringLiteral("X2");
  GV_ServiceExeName = QStringLiteral("CorvaneRemoteService.exe");
  GV_OwnPid = int32_t(::getpid());
  GV_ProcessId = GV_OwnPid.load();
  // Has to come before GF_CreateProgramFolders, which names the log folder after the session when
  // there are several users.
  GV_SessionId = int32_t(pf::currentSessionId());
  const QFileInfo app(GV_AppFileName);
  GV_AppExeName = app.fileName();
  GV_AppPath = withSlash(app.absolutePath());
  GV_ClipBoardReceived.update([](TClipBoardReceived& c) { c.Clear(); });
  GV_bDebugHostViewer = false;
  GF_CreateProgramFolders();
  // A program file without a readable version leaves GV_ProgramVersion as it was; the version
  // texts below are built from it either way.
  if (const auto version = pf::readFileVersion(GV_AppFileName)) {
    GV_ProgramVersion.Major = int32_t(version->major);
    GV_ProgramVersion.Minor = int32_t(version->minor);
    GV_ProgramVersion.Release = int32_t(version->release);
    GV_ProgramVersion.Build = int32_t(version->build);
  }
  // GF_GetSessionInfo relies on this flag to choose between the process's user and the session's.
  GV_bIsSystemUser = GF_IsSystemUser();
  GV_ProcessUserName.set(pf::currentUserName());
  // Provisional: GF_SetUserInfo stores the session user's name over it when GF_GetSessionInfo runs
  // below.
  GV_SessionUserName.set(pf::currentUserName());

  auto mainLog = std::make_shared<TTxtFileLog>(GV_ProgramLogPath + QStringLiteral("Corvane_remote"), QStringLiteral(".log"), true);
  // The prefix tells apart, in the same log, runs started by the service and runs started by a
  // user.
  mainLog->_prefix.set(GV_bStartedByService.load() ? QStringLiteral("AUTO") : QStringLiteral("PROGRAM"));
  GV_MainLog.set(mainLog);
  GF_WriteLog(GV_bStartedByService.load() ? QStringLiteral("[GF_InitializeGlobalVariables]: Started by service ")
                                          : QStringLiteral("[GF_InitializeGlobalVariables]: Started by user "),
              true);

  // A failed connection does not end the initialization; GF_GetSessionInfo tries the user database
  // again through GF_SetUserInfo.
  if (GF_ConnectToDatabases() && GV_DebugMode.load())
    GF_WriteLog(QStringLiteral("[GF_InitializeGlobalVariables]: DEBUG MODE ON "));
  GV_ErrorLog.set(std::make_shared<TTxtFileLog>(GV_ProgramLogPath + QStringLiteral("LastErrorInfo"), QStringLiteral(".log"), false));
  // Comes after the databases were opened, so when the session user's folder is the one already in
  // use, the open user database is kept.
  GF_GetSessionInfo(false);

  CT_ComputerInfo info;
  const pf::OsRelease os = pf::osRelease();
  info.OS_Version = os.prettyName;
  info.OS_VersionFull = os.prettyName + QStringLiteral(" (") + QSysInfo::kernelVersion() + QLatin1Char(')');
  info.CpuName = pf::cpuName();
  info.Cores = QThread::idealThreadCount();
  info.Ram = qint64(pf::physicalMemoryBytes(false));
  GV_ComputerInfo.set(info);
  const auto& v = GV_ProgramVersion;
  GV_VersionText.set(QStringLiteral("%1.%2.%3.%4").arg(v.Major).arg(v.Minor).arg(v.Release).arg(v.Build));
  GV_VersionNumber = PF_VersionNumberOf(v.Major, v.Minor, v.Release, v.Build);
  // Packs release and build into one number, release in the upper 16 bits: release 3 and build 7
  // give 3 * 65536 + 7 = 196615. The mask keeps a build above 65535 from spilling into the
  // release.
  GV_VersionLSText.set(QString::number((uint32_t(v.Release) << 16) | uint32_t(v.Build & 0xFFFF)));
  GV_ComputerName.set(pf::hostName());
  GV_UserLanguage.set(LF_GetUserLanguage().left(32));
  QString nation;
  GV_UserCountry.set(LF_GetUserCountry(nation));
  GV_bAppTerminating = false;

  GV_QxchIniPath = GV_ProgramDataPath + QStringLiteral("qxch.ini");
  // By now GV_UserDataPath belongs to the session's user. Passing false makes this the call that
  // sets the PrinterPreview folder.
  setSiblingFolders(GV_UserDataPath, false);
  GV_bUACEnabled = WF_IsUACEnabled();
  GV_bIsUserAdmin = WF_IsUserAdmin();
  GV_bUnderDebugger = GF_IsRunningUnderDebugger();
  GV_IsElevatedAsSystem = WF_IsElevatedAsSystem();
  GV_bGuiActive = GF_IsGuiActive();
  GV_OpenSSLGeneration = 2;
  const QString pidIni = GV_ProgramDataPath + QStringLiteral("ini_pid.ini");
  // Created only when missing, so the contents of an existing file survive a restart.
  if (!QFileInfo::exists(pidIni)) CreateUnicodeIniFile(pidIni);
  if (GV_bIsRebranded.load()) GF_WriteLog(QStringLiteral("[GF_InitializeGlobalVariables] REBRANDED ") + GV_AppExeName, true);
}

// ---------------------------------------------------------------------------------------
// Server endpoints

void GF_SetConnectionParamsGV(const QString& Server) {
  // Server has the form "host (description)": "relay.example (Europe)" gives "relay.example". Text
  // without " (" gives no host, and so leads to the default.
  QString host = Server.trimmed();
  if (!host.isEmpty()) {
    const qsizetype at = host.indexOf(QStringLiteral(" ("));
    host = at < 0 ? QString() : host.left(at);
  }
  // An empty setting, a bare "Automatic" and "Automatic (anything)" all end at the default relay
  // host.
  if (host.isEmpty() || host == QLatin1String("Automatic")) host = GF_DefaultRelayHost();
  if (host.trimmed().isEmpty()) {
    GF_WriteLog(QStringLiteral("[GF_SetConnectionParamsGV] WEBSocketHost void, set default host "));
    host = GF_DefaultRelayHost();
  }
  GV_WEBSocketHost.set(host);
  GV_WEBSocketPort = 443;
  GV_WEBSocketPath.set(QStringLiteral("/socket/websocket"));
  // Web socket, REST and authentication share one host and port here and differ only in their
  // paths. Separate servers are possible through SConf.ini.
  GV_RestApiURL.set(QStringLiteral("https://") + host);
  GV_RestApiPort = 443;
  GV_RestApiPath.set(QString());
  GV_RestAPIAuthURL.set(QStringLiteral("https://") + host);
  GV_RestAPIAuthPort = 443;
  GV_RestAPIAuthPath.set(QStringLiteral("/rest"));
}

// Needs GV_AppPath, which GF_InitializeGlobalVariables sets before the first call.
void GF_GetWebSocketPort() { GF_GetWebSocketPortFrom(GV_AppPath); }

namespace {

// Describes the problems found in the last SConf.ini read; empty when there was no such file or
// nothing was wrong with it.
TGuarded<QString> g_serverConfigNote;

// What is missing or wrong in the file's endpoint sections, in file-table order.
QStringList sconfProblems(const TOwnIniFile& ini) {
  struct Section {
    const char* name;
    QStringList required;
  };
  // The path is required for the web socket alone. These checks only produce the note; the values
  // in use are chosen separately in GF_GetWebSocketPortFrom.
  const Section sections[] = {
      {"ServerWebSocket", {QStringLiteral("URL"), QStringLiteral("port"), QStringLiteral("path")}},
      {"RestAPI", {QStringLiteral("URL"), QStringLiteral("port")}},
      {"RestAPIAuth", {QStringLiteral("URL"), QStringLiteral("port")}},
  };
  // A file that cannot be read answers with that one problem.
  return UN_Attempt(
      [&]() -> QStringList {
        QStringList problems;
        int found = 0;
        for (const Section& s : sections) found += ini.SectionExists(QString::fromLatin1(s.name)) ? 1 : 0;
        // A file with none of the sections gets one short message instead of three about missing
        // sections.
        if (found == 0) return {QStringLiteral("no [ServerWebSocket], [RestAPI] or [RestAPIAuth] section")};
        for (const Section& s : sections) {
          const QString section = QString::fromLatin1(s.name);
          const QString tag = QLatin1Char('[') + section + QLatin1Char(']');
          if (!ini.SectionExists(section)) {
            problems << tag + QStringLiteral(" missing");
            continue;
          }
          const QStringList keys = ini.ReadSection(section);
          for (const QString& key : s.required) {
            // Keys are matched without regard to case, so "url" satisfies "URL".
            if (!keys.contains(key, Qt::CaseInsensitive)) {
              problems << tag + QLatin1Char(' ') + key + QStringLiteral(" missing");
              continue;
            }
            const QString value = ini.ReadString(section, key, QString()).trimmed();
            if (key == QLatin1String("port")) {
              bool ok = false;
              const int port = value.toInt(&ok);
              // "1" and "65535" pass; an empty value, "abc", "0" and "70000" are reported.
              if (!ok || port < 1 || port > 65535)
                problems << tag + QStringLiteral(" port \"") + value + QStringLiteral("\" is not a port number");
            } else if (key == QLatin1String("URL") && value.isEmpty()) {
              problems << tag + QStringLiteral(" URL empty");
            }
          }
        }
        return problems;
      },
      [](const std::exception& e) -> QStringList {
        return {QStringLiteral("cannot be read (") + QString::fromUtf8(e.what()) + QLatin1Char(')')};
      });
}

}  // namespace

QString GF_ServerConfigNote() { return g_serverConfigNote.get(); }

// Reads the endpoints from SConf.ini in ProgramFolder, or, when that file does not exist, from the
// server name in the user database. It can be called again: GF_SetUserInfo does so for each user
// it connects.
void GF_GetWebSocketPortFrom(const QString& ProgramFolder) {
  const QString file = withSlash(ProgramFolder) + QStringLiteral("SConf.ini");
  // Cleared first, so a problem noted by an earlier reading does not outlive it.
  g_serverConfigNote.set(QString());
  if (!IniFileExists(file)) {
    // Without a user database the name is empty, which GF_SetConnectionParamsGV turns into the
    // default host.
    const QString server = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("FQDNServer4")) : QString();
    GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]:From DB ( ") + GV_UserDataPath + QStringLiteral(" ) ") + server);
    GF_SetConnectionParamsGV(server);
    return;
  }
  GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]: Custom configuration file found"));
  const TOwnIniFile ini(file);
  // A read that throws gives the default, so one failing value does not stop the rest from being
  // set.
  auto text = [&](const char* section, const char* key, const QString& def) {
    return UN_Attempt([&] { return ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), def); },
                      [&](const std::exception&) { return def; });
  };
  // Text that is missing or not a whole number gives def: a port of "44x" becomes 443.
  auto number = [&](const char* section, const char* key, int def) {
    bool ok = false;
    const int v = text(section, key, QString()).trimmed().toInt(&ok);
    return ok ? v : def;
  };
  const QString host = GF_DefaultRelayHost();
  GV_WEBSocketHost.set(text("ServerWebSocket", "URL", host));
  GV_WEBSocketPort = number("ServerWebSocket", "port", 443);
  GV_WEBSocketPath.set(text("ServerWebSocket", "path", QStringLiteral("/socket/websocket")));
  // The REST endpoints and the REST client's settings of the same file (CA file, time-out).
  RS_LoadFromSConf(file);
  GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]: WEBSocketHost=") + GV_WEBSocketHost.get() +
              QStringLiteral(" GV_RestApiURL=") + GV_RestApiURL.get() + QStringLiteral(" GV_RestAPIAuthURL=") +
              GV_RestAPIAuthURL.get());
  // Checked after the values were taken, so that the note can name the server actually in use.
  const QStringList problems = sconfProblems(ini);
  if (!problems.isEmpty()) {
    // Decided by comparing hosts, so a file that spells out the default host also counts as
    // built-in. The note then ends, for example, in "; using the built-in server host:443",
    // without the path.
    const bool builtIn = GV_WEBSocketHost.get() == host;
    const QString server = GV_WEBSocketHost.get() + QLatin1Char(':') + QString::number(GV_WEBSocketPort.load()) +
                           (builtIn ? QString() : GV_WEBSocketPath.get());
    const QString note = QStringLiteral("SConf.ini: ") + problems.join(QStringLiteral("; ")) +
                         (builtIn ? QStringLiteral("; using the built-in server ") : QStringLiteral("; using ")) + server;
    g_serverConfigNote.set(note);
    GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]: ") + note, true);
  }
  // Reset before the section is looked for, so a file that no longer has [IceServers] turns the
  // custom servers off.
  GV_bCustomIceServers = false;
  bool iceServers = false;
  UN_Attempt([&] { iceServers = ini.SectionExists(QStringLiteral("IceServers")); },
             [&](const std::exception&) {
               // An unreadable file was said above.
             });
  if (!iceServers) return;
  GV_bCustomIceServers = true;
  // A second reading replaces the list: the readers need only the current one.
  QHash<QString, CT_IceServer> servers;
  // Counts accepted entries only, so the map's keys run "0", "1", "2" without gaps even when an
  // entry is skipped.
  int position = 0;
  for (const QString& key : ini.ReadSection(QStringLiteral("IceServers"))) {
    // A value holds URL, transport, port, user and password separated by "|". Empty parts count:
    // "a|b|||" has five and is accepted, while "a|b|3478" has three and is skipped.
    const QStringList parts = text("IceServers", key.toUtf8().constData(), QString()).split(QLatin1Char('|'));
    if (parts.size() < 5) {
      GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]: ICE server ") + key + QStringLiteral(" skipped: five parts needed"), true);
      continue;
    }
    CT_IceServer s;
    s.URL = parts.at(0);
    s.Trasport = parts.at(1);
    bool ok = false;
    s.port = parts.at(2).trimmed().toInt(&ok);
    // An entry whose port is not a number is kept, with port 0.
    if (!ok) s.port = 0;
    s.username = parts.at(3);
    s.password = parts.at(4);
    // Only the URL is logged; the user name and password stay out of the log.
    GF_WriteLog(QStringLiteral("[GF_GetWebSocketPort]: ") + s.URL + QStringLiteral(" added "));
    servers.insert(QString::number(position++), s);
  }
  // The list is built completely first and then stored in one step, so readers do not meet a
  // half-filled one.
  GV_IceServers.set(servers);
}
