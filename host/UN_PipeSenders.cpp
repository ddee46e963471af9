/*
 * Turns calls from the host into command lines for its sibling programs: the pipe bridge, the chat
 * window, the file-transfer viewer and the inbox viewer. A plain sender hands a small build
 * function to one helper, which encodes the line, logs a building error and passes it to the
 * current pipe server; the result tells whether the server took the line, not whether the sibling
 * acted on it. Chat relays use the server's routes instead. Two questions to the bridge send a
 * line and then poll fields of the server until an answer is stored there or time runs out.
 */
#include "UN_PipeSenders.h"
#include "QXTCPipeCodec.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <exception>
#include <functional>

#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeServer.h"
#include "UN_PipeViewer.h"

using nlohmann::ordered_json;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
// Flags travel as the texts "1" and "0", not as JSON booleans.
const char* onOff(bool b) { return b ? "1" : "0"; }

// Builds the line and queues it for the sibling; a building error is logged with the
// routine's tag (its "EX " variant included) and nothing is sent.
bool sendTo(CT_ClientType type, const QString& exTag, const std::function<ordered_json()>& build) {
  // The error handler returns an empty line, so a failed build and a line that came out empty
  // leave by the same test. The build function runs inside this call, which is why callers may
  // capture their arguments by reference.
  const QString line = UN_Attempt([&] { return GF_PipeJson(build()); },
                                  [&](const std::exception& e) {
                                    GF_WriteLog(exTag + QString::fromUtf8(e.what()), true);
                                    return QString();
                                  });
  if (line.isEmpty()) return false;
  // Looked up after the building, so a building error is logged even when there is no server.
  auto server = PipeServer.get();
  if (!server) return false;
  return server->SendMSgToClient(type, line);
}

bool toBridge(const QString& exTag, const std::function<ordered_json()>& build) {
  return sendTo(CT_ClientType::TCT_CLIPIPE, exTag, build);
}
bool toViewer(const QString& exTag, const std::function<ordered_json()>& build) {
  return sendTo(CT_ClientType::TCT_CLIREW, exTag, build);
}
bool toChat(const QString& exTag, const std::function<ordered_json()>& build) {
  return sendTo(CT_ClientType::TCT_Chat, exTag, build);
}

// Unreadable or too large text counts as 0: an id then adds nothing to the sum in GF_ClipFileId,
// and a size marks a file without content.
int64_t toInt64OrZero(const QString& text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

}  // namespace

bool GF_CreateNewChatRoom(const QString& Peer, bool HostSide) {
  return toChat(QStringLiteral("[GF_CreateNewChatRoom] EX "), [&] {
    return ordered_json{{"command", PipeCmd::OPENCHATROOM}, {"peer", u8(Peer)}, {"Ctype", HostSide ? "H" : "C"}};
  });
}

bool GF_CloseChatRoom(const QString& Peer) {
  GF_WriteLog(QStringLiteral("[GF_CloseChatRoom] ") + Peer);
  return toChat(QStringLiteral("[GF_CloseChatRoom] EX "),
                [&] { return ordered_json{{"command", PipeCmd::CLOSECHATROOM}, {"peer", u8(Peer)}}; });
}

bool GF_CHangeLanguageChat(const QString& Language) {
  return toChat(QStringLiteral("[GF_CHangeLanguageChat] EX "),
                [&] { return ordered_json{{"command", PipeCmd::CHANGELANG}, {"language", u8(Language)}}; });
}

bool GF_OpenChat(const QString& IdClient) {
  return toChat(QStringLiteral("[GF_OpenChat] EX "),
                [&] { return ordered_json{{"command", PipeCmd::VIEWCHATROOM}, {"idclient", u8(IdClient)}}; });
}

bool GF_SendOwnIdToChat(const QString& Id) {
  // An id that fails the nine-digit test is not sent, and no log entry is made here.
  if (!GF_IsNineDigitID(Id)) return false;
  return toChat(QStringLiteral("[GF_SendOwnIdToChat] EX "),
                [&] { return ordered_json{{"command", PipeCmd::WHOIAM}, {"id", u8(Id)}}; });
}

bool GF_SendChatMSGByDeskViewer(const QString& Id, const QString& Line) {
  auto server = PipeServer.get();
  // Without a server an empty set of routes stands in, so one test of the route covers both cases.
  const auto routes = server ? server->Routes.get() : TPipeServer::TRoutes{};
  // A missing route and a route that returns false end in the same log line.
  if (routes.SendLineToViewer && routes.SendLineToViewer(Id, Line)) return true;
  GF_WriteLog(QStringLiteral("[GF_SendChatMSGByDeskViewer] id not found ") + Id);
  return false;
}

bool GF_SendChatMSGToPeer(const QString& Id, const QString& Text) {
  auto server = PipeServer.get();
  const auto routes = server ? server->Routes.get() : TPipeServer::TRoutes{};
  // The route's result is passed on as it is: a failed send is not logged here, and the entry
  // below is for a missing route.
  if (routes.SendChatToPeer) return routes.SendChatToPeer(Id, Text);
  GF_WriteLog(QStringLiteral("[GF_SendChatMSGToPeer] no session engine for ") + Id, true);
  return false;
}

bool GF_SendChangeLangToInboxViewer(const QString& Language) {
  return sendTo(CT_ClientType::TCT_INBOX, QStringLiteral("[GF_SendChangeLangToInboxViewer] EX "),
                [&] { return ordered_json{{"command", PipeCmd::CHANGELANG}, {"language", u8(Language)}}; });
}

bool GF_ShowHideWallpaper(bool Hide) {
  if (!PipeServer.get()) return false;
  // The helper catches errors of building only. This outer attempt also turns an exception from
  // the sending into false.
  return UN_Attempt(
      [&] {
        return toBridge(QStringLiteral("[GF_ShowHideWallpaper] EX "), [&] {
          return ordered_json{{"command", Hide ? PipeCmd::HIDEWALPAPER : PipeCmd::SHOWWALPAPER}};
        });
      },
      [](const std::exception&) {
        GF_WriteLog(QStringLiteral("[GF_ShowHideWallpaper] EX send failed"), true);
        return false;
      });
}

bool GF_OpenURL(const QString& Url) {
  // StrictMode makes a malformed address invalid, where Qt's default mode would try to repair it.
  const QUrl url(Url, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // The address must be http or https and name a host. A file or mail address is refused, and so
  // is a web address without a host.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    GF_WriteLog(QStringLiteral("[GF_OpenURL] refused address of scheme ") + scheme.left(16), true);
    return false;
  }
  // The bridge gets the text as it was given, not the parsed form.
  return toBridge(QStringLiteral("[GF_OpenURL] EX "),
                  [&] { return ordered_json{{"command", PipeCmd::OPENURL}, {"url", u8(Url)}}; });
}

bool GF_TryOpenURL(const QString& Url) { return GF_OpenURL(Url); }

bool GF_ClosePipeApp() {
  return toBridge(QStringLiteral("[GF_ClosePipeApp] EX: "), [] { return ordered_json{{"command", PipeCmd::REQCPIPE}}; });
}

bool GF_PipeDebugMODE(bool On) {
  return toBridge(QStringLiteral("[GF_PipeDebugMODE] EX: "),
                  [&] { return ordered_json{{"command", PipeCmd::DEBUGMODE}, {"state", onOff(On)}}; });
}

bool GF_ShowMessageIcon(const QString& Title, const QString& Text, const QString& Icon, int IconIndex) {
  return toBridge(QStringLiteral("[GF_ShowMessageIcon] EX: "), [&] {
    return ordered_json{{"command", PipeCmd::REQTISHOW},
                        {"title", u8(Title)},
                        {"text", u8(Text)},
                        {"icon", u8(Icon)},
                        {"iconindex", std::to_string(IconIndex)}};
  });
}

bool GF_CHangeLanguagePipeApp(const QString& Language) {
  return toBridge(QStringLiteral("[GF_CHangeLanguagePipeApp] EX: "),
                  [&] { return ordered_json{{"command", PipeCmd::CHANGELANG}, {"language", u8(Language)}}; });
}

bool GF_SendMakeMeForeground(uint64_t Handle) {
  return toBridge(QStringLiteral("[GF_SendMakeMeForeground] EX: "),
                  [&] { return ordered_json{{"command", PipeCmd::WAKEUPME}, {"handle", std::to_string(Handle)}}; });
}

// The whole menu goes out in one line with its texts already translated, so a change of language,
// sign-in or service state needs another call to show.
bool GF_SetPipeAppTrayIconMenu() {
  return toBridge(QStringLiteral("[GF_SetPipeAppTrayIconMenu] EX: "), [] {
    const bool service = GV_bStartedByService.load();
    // Needs a start by the service and, in a rebranded program, the flag as well. Started by the
    // service, rebranded and without the flag gives "0"; not rebranded gives "1" without asking
    // for the flag.
    const bool serviceSwitch = service && (!GV_bIsRebranded.load() || GF_GetRebrandingFlagSS());
    // An operator counts as signed in when a role is stored.
    const bool signedIn = !GV_OperatorInfo.get().sOperatorRole.isEmpty();
    // The labels member gives the number of label and status pairs, which are numbered from 0.
    // Adding an entry means raising it too.
    return ordered_json{
        {"command", PipeCmd::RESTICHICON},
        {"labels", "4"},
        {"label0", u8(LF_TradStrParams(QStringLiteral("Open user interface of @1"), {GF_GetProgramName()}))},
        {"status0", "1"},
        {"label1", u8(LF_TradStr(QStringLiteral("Disable unattended access")))},
        {"status1", onOff(serviceSwitch)},
        {"label2", u8(LF_TradStr(QStringLiteral("Logout")))},
        {"status2", onOff(signedIn)},
        {"label3", u8(service ? LF_TradStr(QStringLiteral("Hide")) : LF_TradStr(QStringLiteral("Quit")))},
        {"status3", "1"},
        {"pid", std::to_string(GV_OwnPid.load())},
        {"MYHWND", std::to_string(GV_MainFormHandle.load())}};
  });
}

// The questions below are built whole: GF_PipeJson replaces text it cannot encode, it never raises.
bool GF_GetProxyInfo(QString& Host) {
  const QString line = GF_PipeJson({{"command", PipeCmd::PROXYINFO}});
  auto server = PipeServer.get();
  if (!server) return false;
  // -1 means no answer yet. It is set before the question goes out: set afterwards it could wipe a
  // quick answer, and without it an earlier answer would pass for the new one.
  server->_ProxyFound = -1;
  if (!server->SendMSgToClient(CT_ClientType::TCT_CLIPIPE, line)) return false;
  // Blocks the caller for about a second at most, looking every 20 ms. The answer has to be stored
  // by another thread, or the wait would run out.
  QElapsedTimer watch;
  watch.start();
  while (server->_ProxyFound.load() == -1 && watch.elapsed() <= 1000) QThread::msleep(20);
  // A timeout leaves -1, and any value but 1 counts as not found. Host then keeps its old content.
  if (server->_ProxyFound.load() != 1) return false;
  // The host is read after the flag, so it has to be stored before the flag becomes 1.
  Host = server->_ProxyHost.get();
  return true;
}

// Works like the proxy question, with an empty _dropPath as the mark of no answer and about two
// seconds to wait. An empty answer cannot be told from none: the wait runs out and the result is
// false.
bool GF_GetMouseTrap(const QString& Peer, QString& DropPath) {
  const QString line = GF_PipeJson({{"command", PipeCmd::REQMOTCB}, {"peer", u8(Peer)}});
  auto server = PipeServer.get();
  if (!server) return false;
  // A path left by an earlier question would end the wait at once.
  server->_dropPath.set(QString());
  if (!server->SendMSgToClient(CT_ClientType::TCT_CLIPIPE, line)) return false;
  QElapsedTimer watch;
  watch.start();
  while (server->_dropPath.get().isEmpty() && watch.elapsed() <= 2000) QThread::msleep(20);
  // A timeout overwrites DropPath with an empty text, while a failed send leaves it untouched.
  DropPath = server->_dropPath.get();
  return !DropPath.isEmpty();
}

bool GF_SendChangeLangToFileViewer(const QString& Language) {
  // The file-transfer viewer reads the key spelled "launguage".
  return toViewer(QStringLiteral("[GF_SendChangeLangToFileViewer] ex "),
                  [&] { return ordered_json{{"command", PipeCmd::CHANGELANG}, {"launguage", u8(Language)}}; });
}

bool GF_SendDebugModeToFileViewer(bool On) {
  return toViewer(QStringLiteral("[GF_SendDebugModeToFileViewer] ex "),
                  [&] { return ordered_json{{"command", PipeCmd::DEBUGMODE}, {"state", onOff(On)}}; });
}

bool GF_SendStopReceiveClipboardToFileViewer() {
  return toViewer(QStringLiteral("[GF_SendStopReceiveClipboardToFileViewer] ex "),
                  [] { return ordered_json{{"command", PipeCmd::STOCLIP}}; });
}

bool GF_SendShareClipboardToFileViewer(bool Share) {
  GF_WriteLog(Share ? QStringLiteral("[GF_SendShareClipboardToFileViewer] Share ")
                    : QStringLiteral("[GF_SendShareClipboardToFileViewer] Not Share "));
  return toViewer(QStringLiteral("[GF_SendShareClipboardToFileViewer] ex "),
                  [&] { return ordered_json{{"command", PipeCmd::SETSHCLIP}, {"share", onOff(Share)}}; });
}

bool GF_SendControlDisconnectToFileViewer(const QString& Control) {
  return toViewer(QStringLiteral("[GF_SendControlDisconnectToFileViewer] ex "),
                  [&] { return ordered_json{{"command", PipeCmd::CTRDISCONNECT}, {"control", u8(Control)}}; });
}

bool GF_SendClipToFileViewer(const QString& Txt) {
  return toViewer(QStringLiteral("[GF_SendClipToFileViewer] ex "),
                  [&] { return ordered_json{{"command", PipeCmd::SETCLIP}, {"txt", u8(Txt)}}; });
}

bool GF_SendInfoFileToViewer(const QString& FileId, const QString& FileName, const QString& Destination,
                             int Progress, const QString& Control, const QString& Operation, const QString& Status,
                             int64_t FileSize, bool OnClipboard, bool DragDropFile) {
  return toViewer(QStringLiteral("[GF_SendInfoFileToViewer] ex "), [&] {
    // The braces fill the members of TPipeFileTrans in their own order, not that of the
    // parameters: Progress comes after Status here. Neighbouring texts swapped by mistake would
    // still compile.
    return TPipeFileTrans{FileId, FileName, Destination, Control, Operation, Status, Progress, FileSize, OnClipboard,
                          DragDropFile}
        .Encode();
  });
}

// The id is an MD5 over name, destination and the sum of the two ids, in upper case. Swapping IdA
// and IdB does not change it: 100 and 200 give 300 either way round.
QString GF_ClipFileId(const QString& FileName, const QString& IdA, const QString& IdB, const QString& DestPath,
                      const QString& Device) {
  const QString sep = Device == QLatin1String("PC") ? QStringLiteral("\\") : QStringLiteral("/");
  QString dest = DestPath;
  // With or without its closing separator a folder gives the same id; an empty destination becomes
  // a lone separator.
  if (!dest.endsWith(sep)) dest += sep;
  const int64_t sum = toInt64OrZero(IdA) + toInt64OrZero(IdB);
  return MD5Hex(FileName + dest + QString::number(sum)).toUpper();
}

bool GF_SendPrepareClipFileToFileViewer(const QString& Json, const QString& Peer, const QString& Device) {
  ordered_json in;
  // Parsed before the viewer is addressed, so broken text is logged under its own tag and nothing
  // is sent.
  const bool parsed = UN_Attempt(
      [&] {
        in = corvane::protocol::ReadJsonOrThrow<ordered_json>(Json.toStdString());
        return true;
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] JSONClip ex ") + QString::fromUtf8(e.what()),
                    true);
        return false;
      });
  if (!parsed || !in.is_object() || !in.contains("numfiles")) return false;
  // Takes strings and whole numbers alike: a numfiles of 3 or "3" both give 3. A missing key or
  // another kind of value gives an empty text.
  auto text = [](const ordered_json& o, const char* key) -> QString {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    if (it == o.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<int64_t>());
    return {};
  };
  bool ok = false;
  const int n = text(in, "numfiles").toInt(&ok);
  // An unreadable count becomes 0 and leaves by the test below.
  const int count = ok ? n : 0;
  GF_WriteLog(QStringLiteral("[GF_SendPrepareClipFileToFileViewer]READ GC_CLIPFILE numfile ") + QString::number(count));
  if (count < 1) {
    GF_WriteLog(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] 0 file to set "), true);
    return false;
  }
  // A count from the peer: never more entries than the list holds.
  const int bounded = std::min<int64_t>(count, int64_t(in.size()));
  return toViewer(QStringLiteral("[GF_SendPrepareClipFileToFileViewer] JSonOBJ ex "), [&] {
    ordered_json files = ordered_json::array();
    // Read once, so the ids of one list share the same sender even if the stored value changes
    // meanwhile.
    const QString sender = GV_ClipBoardReceived.get()._id;
    // The bound is the object's member count, numfiles itself included. A numfiles of "1000000" in
    // an object with 3 members runs 3 turns.
    for (int i = 0; i < bounded; ++i) {
      const std::string key = "file" + std::to_string(i);
      // The contains test comes first because [] would add a missing key to the parsed object. A
      // missing entry becomes null, reads as empty texts and is dropped below.
      const ordered_json entry = in.contains(key) ? in[key] : ordered_json();
      const QString filename = text(entry, "filename"), relativepath = text(entry, "relativepath"),
                    folder = text(entry, "folder"), fsize = text(entry, "fSize"), lastWrite = text(entry, "lastWrite"),
                    type = text(entry, "type");
      // The same rule as for the clipboard lines the host sends out: a name with at least one
      // byte, or type "D" with a folder.
      const bool keep = (!filename.isEmpty() && toInt64OrZero(fsize) >= 1) ||
                        (type == QLatin1String("D") && !folder.isEmpty());
      if (!keep) continue;
      // Only "F" entries get an idfile. Its destination is empty here, so a lone separator goes
      // into the hash.
      ordered_json out;
      if (type == QLatin1String("F"))
        out["idfile"] = u8(GF_ClipFileId(filename, sender, GF_GetIDRemote(), QString(), Device));
      if (!folder.isEmpty()) out["folder"] = u8(folder);
      if (!relativepath.isEmpty()) out["relativepath"] = u8(relativepath);
      out["filename"] = u8(filename);
      out["filesize"] = u8(fsize);
      out["type"] = u8(type);
      out["lastWRite"] = u8(lastWrite);
      files.push_back(std::move(out));
    }
    const TSiblingFolders folders = GV_SiblingFolders.get();
    // When no entry was kept, the line still goes out with an empty files list.
    return ordered_json{{"command", PipeCmd::PREPARECLIPFILE},
                        {"utilspath", u8(folders.ClipboardUtils + GV_AppExeName)},
                        {"peer", u8(Peer)},
                        {"files", files}};
  });
}
