/*
 * Starts the program's companion programs and handles the invites shown by one of them. A start
 * takes a snapshot of the program's state, turns it into a command line, checks the companion's
 * file and folder on disk, and yields a process id, or 0 when nothing was started. The invite
 * functions read and change the user's database, send the list through the pipe server and turn an
 * accepted invite code into a connection. Exceptions in the start and invite work are logged and
 * become a plain failure result, so callers test the result instead of catching.
 */
#include "UN_SiblingPrograms.h"
#include "QXTCPipeCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeServer.h"
#include "UN_ProcessFunctions.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_RemoteUtils.h"

using nlohmann::ordered_json;

std::atomic<int32_t> GV_PID_Chat{0};
std::atomic<int32_t> GV_PID_InboxViewer{0};
// Holds the file for the printer preview, because the preview's command line does not carry it.
TGuarded<QString> GV_PrintFileToShow;
// Overrides where the companion programs are looked for; while it is empty, the folder of the
// running program is used.
TGuarded<QString> GV_SiblingProgramFolder;

namespace {

const char* oneZero(bool on) { return on ? "1" : "0"; }

// Exactly nine digits: the only form of an ID that may become part of a name, path or line.
bool isNineDigits(const QString& id) {
  if (id.size() != 9) return false;
  // Compared with the plain digits on purpose: QChar::isDigit would also accept digits of other
  // scripts. "012345678" passes, while eight digits or a blank among nine characters fail.
  for (QChar c : id)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// One piece of a command line: its text exactly as the line shows it, and the argument the
// sibling receives (the same without the leading blank and the quotes around a value).
void piece(TSiblingCommandLine& line, const QString& switchText, const QString& value, bool quoted = false) {
  // With " -name=" and the value My App, Args receives -name=My App as a single argument while
  // Text receives -name="My App" after a blank. The quotes exist only in Text; in Args they would
  // become part of the value.
  const QString arg = switchText.trimmed() + value;
  line.Args << arg;
  line.Text += switchText + (quoted ? QLatin1Char('"') + value + QLatin1Char('"') : value);
}

void flag(TSiblingCommandLine& line, const char* switchText, bool on) {
  piece(line, QString::fromLatin1(switchText), QString::fromLatin1(oneZero(on)));
}

// A file of ours that no other user could have put there or changed: owned by us or root,
// not writable by group or others, and not a link.
bool ownedAndClosed(const QString& path, bool wantDir) {
  struct stat st {};
  // lstat looks at a link itself and not at its target, so a link fails the type test below. A
  // path that cannot be examined counts as not ours.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  // Both write bits have to be clear: 0755 passes, 0775 fails on the group bit and 0757 on the bit
  // for others.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool rememberControlWindowSize() {
  // Read through a connection of this thread's own: the window's database stays on its thread.
  return UN_Attempt(
      [] {
        const QString folder = GV_UserDBPath.get();
        // Without a known user folder or loaded user information there is no setting to read, and
        // the viewer starts without the customize switch.
        if (folder.isEmpty() || !GV_UserInfoSet.load()) return false;
        TDBUser db(folder);
        // ConnectDBNoCreate returns an error text, so an empty result means the connection is
        // open.
        if (!db.Usable() || !db.ConnectDBNoCreate().isEmpty()) return false;
        return CK_ReadFlag(db, QStringLiteral("RememberControlWindowSize"));
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_StartQXDesktopViewer] RememberControlWindowSize EX ") +
                    QString::fromUtf8(e.what()));
        return false;
      });
}

// The common part of every launcher after its command line: take the file, start it.
uint32_t launch(TSibling sibling, const TSiblingCommandLine& line, bool asSystem) {
  const QString tag = GF_SiblingTag(sibling);
  const QString program = GF_SiblingProgramPath(sibling, tag);
  // The path lookup has already logged why it refused, so nothing more is written here.
  if (program.isEmpty()) return 0;
  return GF_StartSiblingProcess(tag, program, line, asSystem);
}

// Throws when the database cannot be opened and does not return null. Its callers run inside
// UN_Attempt, which turns that into their failure path. The connection belongs to the returned
// pointer and lasts as long as it does.
std::unique_ptr<TDBUser> openInviteDb() {
  auto db = std::make_unique<TDBUser>(GV_UserDataPath);
  const QString error = db->ConnectDBNoCreate();
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
  return db;
}

}  // namespace

QString GF_SiblingFileName(TSibling Sibling) {
  // There is no default branch, so a compiler can warn when a new enumerator lacks a name.
  // GF_SiblingProgramPath appends the result to the folder, so a new companion needs its entry
  // here and in GF_SiblingTag.
  switch (Sibling) {
    case TSibling::DesktopViewer: return QStringLiteral("CorvaneDesktopViewer");
    case TSibling::FileTransferViewer: return QStringLiteral("CorvaneFileTransferViewer");
    case TSibling::Chat: return QStringLiteral("CorvaneChat");
    case TSibling::PipeBridge: return QStringLiteral("CorvanePipeBridge");
    case TSibling::PrinterPreview: return QStringLiteral("CorvanePrinterPreview");
    case TSibling::InboxViewer: return QStringLiteral("CorvaneInboxViewer");
  }
  return {};
}

QString GF_SiblingTag(TSibling Sibling) {
  switch (Sibling) {
    case TSibling::DesktopViewer: return QStringLiteral("[GF_StartQXDesktopViewer]");
    case TSibling::FileTransferViewer: return QStringLiteral("[GF_StartFileTransferViewer]");
    case TSibling::Chat: return QStringLiteral("[GF_StartQXChatExe]");
    case TSibling::PipeBridge: return QStringLiteral("[GF_StartPipeBridgeExe]");
    case TSibling::PrinterPreview: return QStringLiteral("[GF_StartQXPrinterPreview]");
    case TSibling::InboxViewer: return QStringLiteral("[GF_StartInboxViewer]");
  }
  return {};
}

// Collects the shared state once, so that the builders below depend only on their arguments and
// give the same line for the same values. RememberControlWindowSize is not filled in here because
// it needs a database read; the desktop viewer's launcher adds it.
TSiblingLaunchValues TSiblingLaunchValues::Current() {
  TSiblingLaunchValues v;
  v.IDRemote = GV_IDRemote.get();
  v.Language = GV_sCurrentLanguageName;
  v.ProgramName = GF_GetProgramName();
  v.VersionText = GV_VersionText.get();
  // The process's own id stands in while GV_OwnPid is still 0, so a companion is not handed 0 as
  // its parent.
  v.OwnPid = GV_OwnPid.load() != 0 ? GV_OwnPid.load() : int64_t(::getpid());
  v.Rebranded = GV_bIsRebranded.load();
  v.CustomIcon = GF_GetRebrandingCustomIcon();
  v.Debug = GV_DebugMode.load();
  const auto options = GV_SecurityOptions.get();
  // Without loaded security options the clipboard counts as not shared.
  v.ShareClipboard = options && options->ShareClipoard;
  v.MultiUser = GV_MultiUser.load();
  v.StartedAsService = GF_IsStartedAsService();
  return v;
}

TSiblingCommandLine GF_DesktopViewerCommandLine(const TSiblingLaunchValues& V, const QString& IdHost,
                                                const QString& Device) {
  TSiblingCommandLine l;
  // The first switch has no leading blank and the later ones do, so Text reads as one line with
  // single blanks between its parts. Keep this when adding or moving a switch.
  piece(l, QStringLiteral("-id="), V.IDRemote);
  piece(l, QStringLiteral(" -idhost="), IdHost);
  piece(l, QStringLiteral(" -language="), V.Language);
  piece(l, QStringLiteral(" -pid="), QString::number(V.OwnPid));
  piece(l, QStringLiteral(" -name="), V.ProgramName, true);
  piece(l, QStringLiteral(" -device="), Device, true);
  flag(l, " -rebbranded=", V.Rebranded);
  flag(l, " -CustomIcon=", V.CustomIcon);
  flag(l, " -debug=", V.Debug);
  flag(l, " -shareclipboard=", V.ShareClipboard);
  flag(l, " -multiuser=", V.MultiUser);
  // Left out entirely when off, unlike the flags above, which are written as 0 or 1 in either
  // case.
  if (V.RememberControlWindowSize) flag(l, " -customize=", true);
  return l;
}

TSiblingCommandLine GF_SiblingCommandLine(TSibling Sibling, const TSiblingLaunchValues& V) {
  TSiblingCommandLine l;
  const QString pid = QString::number(V.OwnPid);
  switch (Sibling) {
    // An empty line comes back because the host and device are not among the launch values; a
    // caller must not start the desktop viewer with it.
    case TSibling::DesktopViewer: return l;  // built with its host: GF_DesktopViewerCommandLine
    case TSibling::FileTransferViewer:
    case TSibling::PrinterPreview:
    case TSibling::InboxViewer:
      piece(l, QStringLiteral("-language="), V.Language);
      piece(l, QStringLiteral(" -pid="), pid);
      piece(l, QStringLiteral(" -name="), V.ProgramName, true);
      flag(l, " -rebbranded=", V.Rebranded);
      flag(l, " -CustomIcon=", V.CustomIcon);
      flag(l, " -debug=", V.Debug);
      // The three programs share the switches above and differ here: the file transfer viewer gets
      // both the clipboard and the multi-user switch, the printer preview only the multi-user one,
      // and the inbox viewer neither.
      if (Sibling == TSibling::FileTransferViewer) flag(l, " -shareclipboard=", V.ShareClipboard);
      if (Sibling != TSibling::InboxViewer) flag(l, " -multiuser=", V.MultiUser);
      return l;
    case TSibling::Chat:
      piece(l, QStringLiteral("-version="), V.VersionText);
      piece(l, QStringLiteral(" -pid="), pid);
      piece(l, QStringLiteral(" -name="), V.ProgramName, true);
      piece(l, QStringLiteral(" -id="), V.IDRemote);
      flag(l, " -service=", V.StartedAsService);
      flag(l, " -rebranded=", V.Rebranded);
      flag(l, " -CustomIcon=", V.CustomIcon);
      flag(l, " -debug=", V.Debug);
      piece(l, QStringLiteral(" -language="), V.Language);
      return l;
    case TSibling::PipeBridge:
      piece(l, QStringLiteral("-version="), V.VersionText);
      piece(l, QStringLiteral(" -pid="), pid);
      piece(l, QStringLiteral(" -name="), V.ProgramName, true);
      flag(l, " -service=", V.StartedAsService);
      // Present only for a rebranded program; the chat, in contrast, receives this switch with 0
      // as well.
      if (V.Rebranded) flag(l, " -rebranded=", true);
      flag(l, " -debug=", V.Debug);
      return l;
  }
  return l;
}

QString GF_SiblingProgramPath(TSibling Sibling, const QString& Tag) {
  QString folder = GV_SiblingProgramFolder.get();
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
  // Cleaned so that a trailing slash or a ".." does not end up in the joined path: /opt/app/ gives
  // /opt/app before the file name is added.
  folder = QDir::cleanPath(folder);
  const QString path = folder + QLatin1Char('/') + GF_SiblingFileName(Sibling);
  if (!QFileInfo::exists(path)) {
    GF_WriteLog(Tag + QStringLiteral(" resource not extracted ") + path, true);
    return {};
  }
  // The folder is tested along with the file, because whoever can write to the folder can replace
  // the file whatever the file's own permissions are. The path is returned only when both pass.
  if (!ownedAndClosed(folder, true) || !ownedAndClosed(path, false)) {
    GF_WriteLog(Tag + QStringLiteral(" refused: another user could have replaced ") + path, true);
    return {};
  }
  return path;
}

uint32_t GF_StartSiblingProcess(const QString& Tag, const QString& Program, const TSiblingCommandLine& Line,
                                bool AsSystem) {
  // A start that fails for any reason gives no process.
  return UN_Attempt(
      [&]() -> uint32_t {
        if (AsSystem) {
          GF_WriteLog(Tag + QStringLiteral(" UserSystem - ") + Program +
                      QStringLiteral(" try to start in current active logon session"));
          // The argument list is passed on, not Text, so values with blanks need no quoting. What
          // PF_RunInteractive returns is handed back unchanged as the result.
          return PF_RunInteractive(Program, Line.Args);
        }
        uint32_t pid = 0;
        // EseguiProcessoEx reports success as 0 and delivers the process id through its second
        // parameter. This function turns that round: a failure gives 0 and a success the id.
        if (EseguiProcessoEx(Program, pid, 0, Line.Args) == 0) return pid;
        return 0;
      },
      [&](const std::exception& e) -> uint32_t {
        GF_WriteLog(Tag + (AsSystem ? QStringLiteral("UserSystem EX: ") : QStringLiteral("EX: ")) +
                    QString::fromUtf8(e.what()));
        return 0;
      });
}

// ---------------------------------------------------------------------------------------
// Launchers

bool GF_ExtractQXDesktopViewer() {
  // Nothing is extracted despite the name: the result says whether the user data path is set and
  // the viewer's file is present and passes the ownership test.
  if (GV_UserDataPath.isEmpty()) return false;
  return !GF_SiblingProgramPath(TSibling::DesktopViewer, GF_SiblingTag(TSibling::DesktopViewer)).isEmpty();
}

uint32_t GF_StartQXDesktopViewer(const QString& IdHost, const QString& Device, bool AsSystem) {
  const QString tag = GF_SiblingTag(TSibling::DesktopViewer);
  // Checked before anything is built, so text that is not an ID reaches neither the command line
  // nor the log.
  if (!isNineDigits(IdHost)) {
    GF_WriteLog(tag + QStringLiteral(" refused: the host ID is not nine digits"), true);
    return 0;
  }
  TSiblingLaunchValues v = TSiblingLaunchValues::Current();
  // Read for each start, so a changed setting takes effect with the next viewer.
  v.RememberControlWindowSize = rememberControlWindowSize();
  const TSiblingCommandLine line = GF_DesktopViewerCommandLine(v, IdHost, Device);
  GF_WriteLog(tag + QStringLiteral(" params ") + line.Text);
  return launch(TSibling::DesktopViewer, line, AsSystem);
}

uint32_t GF_StartFileTransferViewer(bool AsSystem) {
  // In this mode no viewer is started and the 1 returned is not the id of a new process; it only
  // lets the caller see a non-zero result.
  if (GV_PID_DebugReviewer.load() == 1) {
    GF_WriteLog(QStringLiteral("[GF_StartFileTransferViewer] REVIEWER IN DEBUG MODE"));
    return 1;
  }
  return launch(TSibling::FileTransferViewer,
                GF_SiblingCommandLine(TSibling::FileTransferViewer, TSiblingLaunchValues::Current()), AsSystem);
}

uint32_t GF_StartQXChatExe(bool AsSystem) {
  return launch(TSibling::Chat, GF_SiblingCommandLine(TSibling::Chat, TSiblingLaunchValues::Current()), AsSystem);
}

uint32_t GF_StartPipeBridgeExe(bool AsSystem) {
  return launch(TSibling::PipeBridge, GF_SiblingCommandLine(TSibling::PipeBridge, TSiblingLaunchValues::Current()),
                AsSystem);
}

bool GF_StartPipeBridgeAndLoadSettings() {
  GF_WriteLog(QStringLiteral("[GF_StartPipeBridgeAndLoadSettings] : Start "));
  const uint32_t pid = GF_StartPipeBridgeExe(GF_IsSystemUser());
  // Stored on failure too, so an earlier id is replaced by 0 when the bridge did not start.
  GV_PipeBridgeStarted = pid;
  // Any of our windows may take the foreground here: there is nothing to allow.
  if (pid != 0) GF_WriteLog(QStringLiteral("[GF_StartPipeBridgeAndLoadSettings] AllowSetForegroundWindow to ") + QString::number(pid));
  return pid != 0;
}

uint32_t GF_StartQXPrinterPreview(const QString& FileName, bool AsSystem) {
  // Set before the start, so the name is already there when the new preview comes to need it. A
  // second call overwrites it, whether or not the first preview has dealt with its file.
  GV_PrintFileToShow.set(FileName);
  return launch(TSibling::PrinterPreview,
                GF_SiblingCommandLine(TSibling::PrinterPreview, TSiblingLaunchValues::Current()), AsSystem);
}

uint32_t GF_StartInboxViewer(bool AsSystem) {
  return launch(TSibling::InboxViewer, GF_SiblingCommandLine(TSibling::InboxViewer, TSiblingLaunchValues::Current()),
                AsSystem);
}

// ---------------------------------------------------------------------------------------
// The inbox viewer's exchange

bool GF_SendInviteToInboxViewer() {
  return UN_Attempt(
      [] {
        QList<CT_PInboxInvite> invites;
        {
          // The inner block closes the database before the list is built and sent, so the
          // connection is not held open during the pipe traffic.
          auto db = openInviteDb();
          invites = db->GetAllInboxInvite();
        }
        // An empty inbox sends no message and gives false, the same result as a missing pipe
        // server or a failed send.
        if (invites.isEmpty()) return false;
        ordered_json list = ordered_json::array();
        for (const CT_PInboxInvite& i : invites) {
          list.push_back({{"id", i->id.toStdString()},
                          {"code", i->code.toStdString()},
                          {"note", i->note.toStdString()},
                          {"remoteIdFrom", i->remoteIdFrom.toStdString()},
                          {"arrivalDate", DTF_DateTimeToSystemText(i->arrivalDate).toStdString()},
                          {"allowFileSharing", i->allowFileSharing.toStdString()},
                          {"allowOnlyVieving", i->allowOnlyVieving.toStdString()},
                          {"shareClipboard", i->shareClipboard.toStdString()},
                          {"needApprovation", i->needApprovation.toStdString()}});
        }
        const QString line = GF_PipeJson({{"command", PipeCmd::INVITELIST}, {"invites", list}});
        GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.GF_SendInviteToInboxViewer] Send to client "));
        auto server = PipeServer.get();
        return server && server->SendMSgToClient(CT_ClientType::TCT_INBOX, line);
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.GF_SendInviteToInboxViewer] error ") +
                        QString::fromUtf8(e.what()),
                    true);
        return false;
      });
}

void GF_ConnectionWithInviteCODE(IRemoteMainForm& Form, const QString& Code, const QString& HashedPassword,
                                 const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                 const QString& ShareClipboard, const QString& NeedApprovation) {
  const QString tag = QStringLiteral("[TPrimaryForm.ConnetctionWithConnectCODE2] ");
  UN_Attempt(
      [&] {
        if (Code.isEmpty()) {
          GF_WriteLog(tag + QStringLiteral("invalid id "));
          return;
        }
        TDateTime expiry = 0;
        const QString id = CheckConnectionCODE(Code, expiry);  // logs an expired code or an invalid ID
        // CheckConnectionCODE returns an empty ID for a code it rejects. The digits are tested
        // here as well, so ConnectToHost sees only a nine-digit ID.
        if (id.isEmpty() || !isNineDigits(id)) return;
        // The password is what follows the first 23 characters of the decrypted text, without
        // blanks at its ends; a text of 23 characters or fewer gives an empty one.
        const QString password = DecryptWithPassword(Code, GF_InvitationKey()).mid(23).trimmed();
        Form.ConnectToHost(id, password, HashedPassword, QStringLiteral("INVITE"), AllowFileSharing, AllowOnlyVieving,
                           ShareClipboard, NeedApprovation);
      },
      [&](const std::exception& e) {
        GF_WriteLog(tag + QStringLiteral("error ") + QString::fromUtf8(e.what()), true);
      });
}

void GF_ConnectwithConnectionCodeFromInboxViewer(const QString& Id, const QString& Code,
                                                const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                const QString& ShareClipboard, const QString& NeedApprovation) {
  UN_Attempt(
      [&] {
        {
          // The invite is marked as viewed before its code is examined, so one with an invalid
          // code is marked too. If the database cannot be opened, the exception ends the call here
          // and no connection is attempted. The block closes the database before connecting.
          auto db = openInviteDb();
          db->UpdateInviteAsViewed(Id);
        }
        if (!GF_isValidInviteConnString(Code)) return;
        auto server = PipeServer.get();
        // Either the pipe server or its form may be absent; the call then ends without a
        // connection, though the invite stays marked as viewed.
        auto form = server ? server->PrimaryForm() : nullptr;
        if (!form) return;
        GF_ConnectionWithInviteCODE(*form, Code, QStringLiteral("1"), AllowFileSharing, AllowOnlyVieving,
                                    ShareClipboard, NeedApprovation);
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[UNGlobalFunctions.GF_ConnectwithConnectionCodeFromInboxViewer] error ") +
                        QString::fromUtf8(e.what()),
                    true);
      });
}

void GF_DeleteInvite(const QString& Id) {
  UN_Attempt(
      [&] {
        auto db = openInviteDb();
        // An empty Id deletes all invites and not none, so a caller that means a single invite
        // must make sure its Id is filled.
        if (Id.isEmpty())
          db->DeleteAllInvite();
        else
          db->DeleteInviteById(Id);
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[UNGlobalFunctions.GF_DeleteInvite] error ") + QString::fromUtf8(e.what()));
      });
}
