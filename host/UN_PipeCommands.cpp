// The commands of the pipe server's catalogue that the sibling programs send: the inbox
// viewer's invitations, the chat window's messages, the pipe bridge's tray menu and clipboard,
// the file-transfer viewer's clipboard files, the printer program and the printer preview.
// Each acts through the window's interface (only while the window is set) or through the
// routes the server was given.

#include <QFileInfo>
#include <exception>

#include "QXTCInterfaces.h"
#include "QXTCPipeCodec.h"
#include "QXTCProtocolJson.h"
#include "RTCTPeerClass.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_SiblingPrograms.h"

using nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("[TPipeServer.PipeServerOnDataIn]");

// False for anything that is not a JSON object, so nested nodes can be tested without a type check
// first. The at() calls below rely on it, because at() throws on a missing key.
bool has(const ordered_json& o, const char* key) { return o.is_object() && o.contains(key); }

std::string u8(const QString& s) { return s.toStdString(); }

// Surrounding spaces are dropped. Text that is no whole number, or one too large for 64 bits,
// gives 0: " 42 " gives 42, "42a" gives 0.
int64_t toInt64OrZero(const QString& text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

// The writer's default settings: forward slashes escaped, text outside ASCII as \u escapes.
QString defaultWriterJson(const ordered_json& o) {
  // The indent of -1 keeps the text on one line. The replace handler puts a substitute character
  // for invalid UTF-8, where the default handler would throw.
  QString text = QString::fromStdString(o.dump(-1, ' ', true, ordered_json::error_handler_t::replace));
  // A "/" can only occur inside a string of a JSON text.
  return text.replace(QLatin1Char('/'), QStringLiteral("\\/"));
}

// The relay of one chat line written in the chat window.
void sendChatMsg(TPipeServer& s, const ordered_json& l) {
  // A line without msgtopeer, receiverPeer or chatRoomInfo is dropped before anything is logged.
  if (!has(l, "msgtopeer")) return;
  const ordered_json& m = l.at("msgtopeer");
  if (!has(m, "receiverPeer") || !has(m, "chatRoomInfo")) return;
  const QString receiver = PipeText(m, "receiverPeer");
  GF_WriteLog(kTag + QStringLiteral("  msgtopeer=") + receiver);
  const ordered_json& room = m.at("chatRoomInfo");
  // A room of type "H" takes the viewer road, but an IdHostChat in the message overrules it, so
  // the order of these two steps matters. With both present the line goes to the peer.
  bool viewerRoad = has(room, "type") && PipeText(room, "type") == QLatin1String("H");
  if (has(m, "IdHostChat")) viewerRoad = false;
  // Only texts are read from the line and GF_PipeJson replaces what it cannot encode: nothing here raises.
  ordered_json out = ordered_json::object();
  if (has(m, "IdHostChat")) out["IdHostChat"] = u8(PipeText(m, "IdHostChat"));
  // The viewer road's line carries a command; the text for the peer goes out without one.
  if (viewerRoad) out["command"] = PipeCmd::SENDCHATMSG;
  // A key missing from the message stays missing instead of going out empty. A new text member has
  // to be added here, or it is lost on the way.
  for (const char* key : {"time", "text", "SenderPeer", "direction", "receiverPeer", "forwardMsg"})
    if (has(m, key)) out[key] = u8(PipeText(m, key));
  ordered_json info = ordered_json::object();
  if (has(room, "ownerAdmin")) info["ownerAdmin"] = u8(PipeText(room, "ownerAdmin"));
  if (has(room, "startTime")) info["startTime"] = u8(PipeText(room, "startTime"));
  if (has(room, "peers")) {
    // When peers is present but is no array, the relayed room still gets an empty array.
    ordered_json peers = ordered_json::array();
    if (room.at("peers").is_array())
      for (const auto& p : room.at("peers")) peers.push_back(u8(PipeValueText(p)));
    info["peers"] = peers;
  }
  out["chatRoomInfo"] = info;
  const QString text = GF_PipeJson(out);
  if (text.isEmpty()) return;
  if (viewerRoad)
    GF_SendChatMSGByDeskViewer(receiver, text);
  else
    GF_SendChatMSGToPeer(receiver, text);
}

// The clipboard of the interactive user now holds files.
void clipChange(TPipeServer& s, const ordered_json& l) {
  auto form = s.PrimaryForm();
  if (!has(l, "files") || !form) return;
  const ordered_json& files = l.at("files");
  // A files value that is no array counts as zero entries and ends the command.
  const size_t total = files.is_array() ? files.size() : 0;
  if (total == 0) return;
  // Both texts are set after the loop, so an exception on an entry leaves current empty and the
  // window is not called.
  QString current, older;
  UN_Attempt(
      [&] {
        // In both lines numfiles counts the received entries, dropped ones included, while file0,
        // file1 and so on number the kept ones. Three entries with the second dropped give
        // numfiles "3", file0 and file1.
        ordered_json now = {{"command", PipeCmd::CLIPCHANGE}, {"numfiles", std::to_string(total)}};
        ordered_json old = {{"command", PipeCmd::CLIPCHANGE}, {"numfiles", std::to_string(total)}};
        int kept = 0, oldKept = 0;
        for (const ordered_json& f : files) {
          const QString filename = PipeText(f, "filename");
          const QString relative = PipeText(f, "relativepath");
          const QString folder = PipeText(f, "Folder");
          const QString type = PipeText(f, "type");
          const QString size = has(f, "fSize") ? PipeText(f, "fSize") : QStringLiteral("0");
          const QString lastWrite = PipeText(f, "lastWrite");
          // An entry needs a name and at least one byte, or type "D" and a Folder. A named file of
          // size "0" is dropped; a "D" entry of size "0" with a Folder is kept.
          const bool keep =
              (!filename.isEmpty() && toInt64OrZero(size) >= 1) || (type == QLatin1String("D") && !folder.isEmpty());
          if (!keep) continue;
          ordered_json e = {{"filename", u8(filename)}};
          // Read as Folder but written as folder: JSON keys are case-sensitive, so the two
          // spellings are not interchangeable.
          if (!folder.isEmpty()) e["folder"] = u8(folder);
          if (!relative.isEmpty()) e["relativepath"] = u8(relative);
          e["type"] = u8(type);
          e["fSize"] = u8(size);
          e["lastWrite"] = u8(lastWrite);
          now["file" + std::to_string(kept++)] = e;
          // The second line leaves out "F" entries and has its own count, without folder and
          // relativepath. An "F" entry followed by a "D" entry gives file0 and file1 in the first
          // line, and the "D" entry as file0 in the second.
          if (type != QLatin1String("F"))
            old["file" + std::to_string(oldKept++)] = {
                {"filename", u8(filename)}, {"type", u8(type)}, {"fSize", u8(size)}, {"lastWrite", u8(lastWrite)}};
        }
        current = defaultWriterJson(now);
        if (oldKept > 0) older = defaultWriterJson(old);
      },
      [&](const std::exception& e) {
        GF_WriteLog(kTag + QStringLiteral("[CLIPCHANGE] EX ") + QString::fromUtf8(e.what()), true);
      });
  if (!current.isEmpty()) form->SendClipBoardFileToPeers(current, older);
}

// Stops the listed clipboard transfers of one peer. A TPType_Control peer is told to stop by a
// text command; for other types the window stops the transfer itself.
void abortClip(TPipeServer& s, const ordered_json& l) {
  if (!has(l, "files")) return;
  const ordered_json& files = l.at("files");
  const size_t n = files.is_array() ? files.size() : 0;
  const QString peerId = PipeText(l, "peer");
  auto form = s.PrimaryForm();
  if (n == 0 || peerId.isEmpty() || !form) return;
  for (const ordered_json& f : files) {
    const QString id = PipeText(f, "id");
    if (id.isEmpty()) continue;
    std::shared_ptr<TPeer> peer;
    // The peer is looked up again for each id, so when it goes away midway the remaining ids are
    // skipped.
    if (!form->GetPeer(peerId, peer) || !peer) continue;
    if (peer->GetPeerType() == TPeerType::TPType_Control) {
      uint64_t channel = 0;
      // An id of 7 travels as "|STCLFI|7|".
      form->SecureSendPackToPeer(peerId, TPackType::PkT_TXT, QStringLiteral("|STCLFI|") + id + QLatin1Char('|'), channel,
                                 false, QByteArray(), 3000);
    } else {
      form->StopTransferFile(id, QLatin1Char('Q'), QLatin1Char('C'));
    }
  }
}

// Asks for one clipboard file by one of three roads: the request thread for a TPType_Host peer, a
// text request for another known peer, and the viewer route when the window knows no such peer.
void receiveClipFile(TPipeServer& s, const ordered_json& l) {
  auto form = s.PrimaryForm();
  if (!form) return;
  const QString peerId = PipeText(l, "peer");
  const QString path = PipeText(l, "completepath");
  const QString size = PipeText(l, "filesize");
  GF_WriteLog(kTag + QStringLiteral(" [RECLFI] StartThreadPrepareToRequestRemoteFiles: ") + path + QStringLiteral(" - ") +
              size + QStringLiteral(" from ") + peerId);
  std::shared_ptr<TPeer> peer;
  if (form->GetPeer(peerId, peer) && peer) {
    if (peer->GetPeerType() == TPeerType::TPType_Host) {
      // The list entry is the path and the size, each closed by a bar: "a.txt" with 12 bytes gives
      // "a.txt|12|".
      form->StartThreadPrepareToRequestRemoteFiles({path + QLatin1Char('|') + size + QLatin1Char('|')}, peerId, QString(),
                                                   QStringLiteral("PC"), false, true);
    } else {
      // The peer's JSON flag picks the form of the request. Without it, "a.txt" gives
      // "|RCPFILE|a.txt|PC|".
      const QString request = peer->GetAllowJSONFileTransfer()
                                  ? JsonCmd_RCPFILE(path, QStringLiteral("PC"))
                                  : QStringLiteral("|RCPFILE|") + path + QStringLiteral("|PC|");
      uint64_t channel = 0;
      if (!request.isEmpty())
        form->SecureSendPackToPeer(peerId, TPackType::PkT_TXT, request, channel, false, QByteArray(), 3000);
    }
    // A known peer ends here, so the same file is not asked of the viewer route as well.
    return;
  }
  GF_WriteLog(kTag + QStringLiteral(" [RECLFI] host "));
  // The routes are read once, so the tests and the call below work on the same set.
  const auto routes = s.Routes.get();
  if (!routes.ViewerCount || routes.ViewerCount() == 0 || !routes.ViewerReceiveFileToClipboard) return;
  GF_WriteLog(QStringLiteral("[TTPipeServer.PipeServerOnDataIn] [RECLFI] GF_GetViewer "));
  if (routes.ViewerReceiveFileToClipboard(peerId, path, toInt64OrZero(size)))
    GF_WriteLog(kTag + QStringLiteral(" RECLFI SendReceiveFileAndSendToCliboard ") + path);
}

// The answer to the printer program at the end is sent whether or not a file went out: a missing
// PATH, a missing file, no window or stopped sending do not skip it. An early return here would.
void print(TPipeServer& s, const ordered_json& l) {
  GF_WriteLog(kTag + QStringLiteral(" PRINT ") + GF_PipeJson(l));
  if (has(l, "PATH")) {
    const QString path = PipeText(l, "PATH");
    auto form = s.PrimaryForm();
    // isFile is false for a folder as well as for a missing path, so both end in the same log
    // line.
    if (QFileInfo(path).isFile()) {
      if (form && !form->IsSendFileControlPrinterStopped()) {
        GF_WriteLog(kTag + QStringLiteral(" SendFileToControlPrinter ") + path);
        form->SendFileToControlPrinter(path);
      }
    } else {
      GF_WriteLog(kTag + QStringLiteral(" PRINT- File not exists: ") + path);
    }
  } else {
    GF_WriteLog(kTag + QStringLiteral(" PATH void "));
  }
  s.SendREcivedToQXPrinter();
}

// A command that only logs and calls one operation of the window.
TPipeServer::THandler windowCall(const char* logText, void (IRemoteMainForm::*op)()) {
  // The log text is built once, at registration, while the window is looked up at each call. A
  // command that comes while none is set is logged and does nothing else.
  const QString text = kTag + QString::fromLatin1(logText);
  return [text, op](TPipeServer& s, int32_t, const ordered_json&) {
    GF_WriteLog(text);
    if (auto form = s.PrimaryForm()) ((*form).*op)();
  };
}

}  // namespace

// Binds the commands to their handlers. These store neither the server nor the window: the server
// comes as an argument and is asked for the window when a line arrives, so registration may come
// before the window is set.
void TPipeServer::RegisterCatalogueCommands() {
  RegisterCommand(PipeCmd::GIVEMEINVITE,
                  [](TPipeServer&, int32_t, const ordered_json&) { GF_SendInviteToInboxViewer(); });
  RegisterCommand(PipeCmd::OTPCONN, [](TPipeServer&, int32_t, const ordered_json& l) {
    GF_ConnectwithConnectionCodeFromInboxViewer(PipeText(l, "id"), PipeText(l, "code"), PipeText(l, "AllowFileSharing"),
                                                PipeText(l, "AllowOnlyVieving"), PipeText(l, "ShareClipboard"),
                                                PipeText(l, "NeedApprovation"));
  });
  RegisterCommand(PipeCmd::DELETEBYID,
                  [](TPipeServer&, int32_t, const ordered_json& l) { GF_DeleteInvite(PipeText(l, "id")); });
  RegisterCommand(PipeCmd::DELETEALL, [](TPipeServer&, int32_t, const ordered_json&) { GF_DeleteInvite(QString()); });
  RegisterCommand(PipeCmd::WAKEUPME, [](TPipeServer& s, int32_t, const ordered_json& l) {
    if (!has(l, "handle")) return;
    // The handle travels as decimal text. Unreadable text gives 0, and 0 brings no window forward.
    const int64_t handle = toInt64OrZero(PipeText(l, "handle"));
    auto form = s.PrimaryForm();
    if (handle != 0 && form) form->SetAppInForeground(uint64_t(handle));
  });
  RegisterCommand(PipeCmd::SENDCHATMSG, [](TPipeServer& s, int32_t, const ordered_json& l) { sendChatMsg(s, l); });
  RegisterCommand(PipeCmd::REQQUIT, windowCall(" REQQUIT ", &IRemoteMainForm::CloseFromTaskBar));
  // A balloon the pipe bridge could show neither in a tray nor as a desktop notification.
  RegisterCommand(PipeCmd::REQTISHOW, [](TPipeServer&, int32_t, const ordered_json& l) {
    GF_ShowBalloonWithoutTray(PipeText(l, "title"), PipeText(l, "text"), true);
  });
  RegisterCommand(PipeCmd::REQDISERVICE, windowCall(" REQDISERVICE ", &IRemoteMainForm::ManageCorvaneService));
  RegisterCommand(PipeCmd::REQLOGOUT, windowCall(" REQLOGOUT ", &IRemoteMainForm::AutoLogoff));
  RegisterCommand(PipeCmd::CRTSKRE, [](TPipeServer& s, int32_t, const ordered_json& l) {
    GF_WriteLog(kTag + QStringLiteral(" GC_CRTSKRE "));
    // The exact text "1" is needed for the restart; any other value ends here.
    if (PipeText(l, "success") != QLatin1String("1")) return;
    GF_WriteLog(kTag + QStringLiteral(" GC_CRTSKRE success "));
    if (auto form = s.PrimaryForm()) form->RebootPCinSafeMode();
  });
  RegisterCommand(PipeCmd::CLIPCHANGETXT, [](TPipeServer& s, int32_t, const ordered_json& l) {
    const QString text = PipeText(l, "txt");
    auto form = s.PrimaryForm();
    // An empty text is dropped, so it is not passed on to the peers.
    if (!text.isEmpty() && form) form->SendClipBoardTXTToPeers(text);
  });
  RegisterCommand(PipeCmd::CLIPCHANGE, [](TPipeServer& s, int32_t, const ordered_json& l) { clipChange(s, l); });
  RegisterCommand(PipeCmd::ABORTCLIP, [](TPipeServer& s, int32_t, const ordered_json& l) { abortClip(s, l); });
  RegisterCommand(PipeCmd::ABORTDDF, [](TPipeServer& s, int32_t, const ordered_json& l) {
    const QString id = PipeText(l, "idfile");
    auto form = s.PrimaryForm();
    if (!id.isEmpty() && form) form->StopTransferDragAndDropFile(id);
  });
  RegisterCommand(PipeCmd::RECLFI, [](TPipeServer& s, int32_t, const ordered_json& l) { receiveClipFile(s, l); });
  RegisterCommand(PipeCmd::PRINT, [](TPipeServer& s, int32_t, const ordered_json& l) { print(s, l); });
  RegisterCommand(PipeCmd::SPOOLERSTART, [](TPipeServer& s, int32_t, const ordered_json&) {
    // Answered before the checks, so the printer program also hears back when no window is set or
    // sending is stopped.
    s.SendREcivedToQXPrinter();
    auto form = s.PrimaryForm();
    if (!form || form->IsSendFileControlPrinterStopped()) return;
    GF_WriteLog(kTag + QStringLiteral(" SPOOLERSTART: ShowRemotePrinterWindow"));
    form->ShowRemotePrinterWindow(0, 0, 0, 0);
  });
  RegisterCommand(PipeCmd::SPOOLEREND, [](TPipeServer& s, int32_t, const ordered_json&) {
    s.SendREcivedToQXPrinter();
    GF_WriteLog(kTag + QStringLiteral(" GSPOOLEREND "));
  });
  RegisterCommand(PipeCmd::WHTOPRINT, [](TPipeServer& s, int32_t, const ordered_json&) {
    // The file name waits in GV_PrintFileToShow until the preview asks for it.
    const QString file = GV_PrintFileToShow.get();
    if (file.isEmpty()) {
      GF_WriteLog(kTag + QStringLiteral("  GC_WHTOPRINT file to print void"), true);
      return;
    }
    s.SendMSgToClient(CT_ClientType::TCT_QXPRPRW, GF_PipeJson({{"command", PipeCmd::PRTHIFI}, {"file", u8(file)}}));
    GF_WriteLog(kTag + QStringLiteral(" Send GC_WHTOPRINT "));
    // Emptied after the hand-over, so a stored name is given out once. A repeated question finds
    // nothing and leads to a log entry without an answer.
    GV_PrintFileToShow.set(QString());
  });
}
