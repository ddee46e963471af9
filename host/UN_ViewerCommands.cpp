// The lines a desktop viewer sends over its pipe: one table of command words, each with its
// handler. Every line is handled to its end on the viewer's worker, in the order it came.

#include <QDateTime>
#include <QHash>

#include <exception>
#include <functional>

#include "UN_DBUser.h"
#include "QXTCPipeCodec.h"
#include "QXTCSignallingCodec.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_PipeSenders.h"
#include "UN_PipeServer.h"
#include "UN_PipeViewer.h"
#include "UN_ProgramState.h"
#include "UN_RestThread.h"
#include "UN_ViewerList.h"

using nlohmann::ordered_json;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }
// Flags travel over the pipe as the texts "1" and "0", the form in which the RIGHTS handler reads
// them too.
const char* onOff(bool b) { return b ? "1" : "0"; }

// Spaces around the number are ignored and negative values pass: " 42 " gives 42 and "-3" gives
// -3. An empty text, "4.5" and a value beyond 32 bits such as "99999999999" give 0.
int32_t intOrZero(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : 0;
}

// The match is exact and case-sensitive. On an unknown text q stays untouched, so a caller may
// read it only after true.
bool qualityFromText(const QString& s, TQXTCVideoQualty& q) {
  static const QHash<QString, TQXTCVideoQualty> map{{QStringLiteral("VQ_Poor"), TQXTCVideoQualty::VQ_Poor},
                                                    {QStringLiteral("VQ_Lower"), TQXTCVideoQualty::VQ_Lower},
                                                    {QStringLiteral("VQ_Medium"), TQXTCVideoQualty::VQ_Medium},
                                                    {QStringLiteral("VQ_Highest"), TQXTCVideoQualty::VQ_Highest}};
  const auto it = map.find(s);
  if (it == map.end()) return false;
  q = it.value();
  return true;
}

// The identity of this computer at the start of every peer message built for a viewer.
TSignalRelayIdentity OwnIdentity() {
  // The globals are read anew for each message, so a changed name or relay shows in the next one.
  const CT_ComputerInfo info = GV_ComputerInfo.get();
  TSignalRelayIdentity own;
  own.computer_descr = GV_ComputerDescr.get();
  own.computer_name = GV_ComputerName.get();
  own.ipaddress_lan = info.IpLan;
  own.ipaddress_public = info.Ip;
  own.organization_name = GV_CompanyNameOrganization.get();
  own.remoteversion = GV_VersionText.get();
  own.fullremoteversion = GV_VersionNumber.load();
  own.onDefaultRelay = GV_WEBSocketHost.get() == GF_DefaultRelayHost();
  return own;
}

}  // namespace

using TViewerHandler = std::function<void(TPipeViewer& V, IRemoteMainForm& F, const ordered_json& J, const QString& Line)>;

// Gives HandleLine its one access to the command table, which all viewers share.
struct TViewerCommandTable {
  static const TPipeHandlers<TViewerHandler>& Get();
};

// Built at the first call and kept until the program ends; the language makes this initialisation
// safe when several threads arrive together. As one table serves every viewer, the handlers
// capture nothing and get the viewer, the form, the parsed line and its raw text as arguments.
const TPipeHandlers<TViewerHandler>& TViewerCommandTable::Get() {
  static const TPipeHandlers<TViewerHandler> table = [] {
    TPipeHandlers<TViewerHandler> t(TPipeRoad::Session, TPipeWay::ToMain);
    const auto on = [&t](const char* word, TViewerHandler handler) {
      // On refuses a word that the pipe table lacks for this road and direction. That is logged
      // and the remaining handlers are still registered, so a mistyped word costs only its own
      // command.
      if (!t.On(word, std::move(handler)))
        GF_WriteLog(QStringLiteral("[TPipeViewer] no such command in the pipe table: ") + QString::fromLatin1(word),
                    true);
    };
    on(PipeCmd::WAKEUPME, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      bool ok = false;
      // The handle comes as decimal text and may need all 64 bits. Zero and anything that is not a
      // number are ignored.
      const uint64_t h = PipeText(j, "handle").toULongLong(&ok);
      if (ok && h != 0) f.SetAppInForeground(h);
    });
    on(PipeCmd::UPDSST,
       [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) { v.DoUpdateSessionThumbnail(j); });
    on(PipeCmd::OPENCHAT, [](TPipeViewer&, IRemoteMainForm&, const ordered_json& j, const QString&) {
      const QString id = PipeText(j, "id");
      if (!id.isEmpty()) GF_OpenChat(id);
    });
    on(PipeCmd::DISNOTE, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json&, const QString&) {
      f.disablePromptFotNoteAtTheEndOfsession();
    });
    // A missing session or note ends the command without an answer. Otherwise the viewer gets
    // ACTDONE, with note_success "1" or "0" as AddNoteToSession reports it.
    on(PipeCmd::ADDNOTE, [](TPipeViewer& v, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      const QString session = PipeText(j, "id_session"), note = PipeText(j, "note");
      if (session.isEmpty() || note.isEmpty()) return;
      const bool ok = f.AddNoteToSession(session, note);
      v.SendLine(GF_PipeJson({{"command", PipeCmd::ACTDONE}, {"note_success", onOff(ok)}}));
    });
    on(PipeCmd::CRECHAT, [](TPipeViewer&, IRemoteMainForm&, const ordered_json& j, const QString&) {
      const QString id = PipeText(j, "id");
      if (!id.isEmpty()) GF_CreateNewChatRoom(id, true);
    });
    // Passes the raw line to the chat client instead of rebuilding it, so keys unknown here
    // survive. Without a ToSibling seam the line is dropped.
    on(PipeCmd::RECEIVECHATMSG, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json&, const QString& line) {
      if (v._seams.ToSibling) v._seams.ToSibling(CT_ClientType::TCT_Chat, line);
    });
    // Changes only the rights whose keys are present: a line holding just "ShareClipboard" leaves
    // the other two as they were. The text "1" grants a right and any other text withdraws it.
    on(PipeCmd::RIGHTS, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) {
      const auto set = [&](const char* key, std::atomic<bool>& field) {
        if (j.contains(key)) field = PipeText(j, key) == QLatin1String("1");
      };
      set("AllowControl", v._allowControl);
      set("AllowFileSharing", v._allowFileSharing);
      set("ShareClipboard", v._shareClipboard);
    });
    on(PipeCmd::Answer, [](TPipeViewer& v, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      TQXTCVideoQualty q;
      // An unknown or missing quality keeps the viewer's last one, which is then what Answer
      // receives below.
      if (qualityFromText(PipeText(j, "VideoQuality"), q)) v._VideoQuality = q;
      // The viewer lost the host and asks for it again: not connected until it answers the host.
      v._reconnecting = true;
      v._reconnectionAskedMs = QDateTime::currentMSecsSinceEpoch();
      f.Answer(PipeText(j, "id"), v._VideoQuality.load());
    });
    on(PipeCmd::createsuccess, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] GC_CREATESUCCESS "));
      // Ends the waiting state that the Answer command began: the viewer has produced its session
      // description.
      v._reconnecting = false;
      const TPipeSdp d = TPipeSdp::Decode(j);
      v.WrapIntoPeerMessage(d.Type, SP_SdpPayload(d.Type, d.Sdp, TJsonWriter::Protocol),
                            QStringLiteral("[TPipeViewer.DataIn] GC_CREATESUCCESS EX "));
    });
    on(PipeCmd::candidate, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) {
      const TPipeCandidate c = TPipeCandidate::Decode(j);
      // The viewer's m-line index goes on as a number.
      bool ok = false;
      const int label = c.Label.toInt(&ok);
      // toInt yields 0 on failure, which is also the index of the first m-line. A label such as
      // "audio" is therefore dropped, as sending it would tie the candidate to the wrong line.
      if (!ok) {
        GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] GC_MSGT_CANDIDATE JsonPayload EX label is not a number"),
                    true);
        return;
      }
      v.WrapIntoPeerMessage(QStringLiteral("candidate"),
                            SP_CandidatePayload(label, c.Id, c.Candidate, TJsonWriter::Protocol),
                            QStringLiteral("[TPipeViewer.DataIn] [TPipeViewer.DataIn] GC_MSGT_CANDIDATE EX "));
    });
    on(PipeCmd::CONTOHOST, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) {
      const QString id = PipeText(j, "id");
      if (!id.isEmpty()) v.DoControlConnectToHost(id);
    });
    // ACTDONE goes out last, so a viewer that reads it knows the disconnection was already handed
    // to the form. A missing or malformed effective_time is passed on as "0".
    on(PipeCmd::DISTOHOST, [](TPipeViewer& v, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      v.NoteSessionEnded();
      f.SendDisconnectHostToServer(PipeText(j, "target_host_id"), PipeText(j, "session_id"),
                                   QString::number(intOrZero(PipeText(j, "effective_time"))));
      v.SendLine(GF_PipeJson({{"command", PipeCmd::ACTDONE}}));
    });
    on(PipeCmd::GRPADB,
       [](TPipeViewer& v, IRemoteMainForm&, const ordered_json&, const QString&) { v.DoGetADBGRoup(); });
    on(PipeCmd::ADDTAB, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      f.AddHostToAddressBook2(PipeText(j, "idhost"), PipeText(j, "passwordhost"), PipeText(j, "idgroup"));
    });
    // Relays the raw line as RECEIVECHATMSG does, but to the TCT_CLIREW client.
    on(PipeCmd::FILETRANS, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json&, const QString& line) {
      if (v._seams.ToSibling) v._seams.ToSibling(CT_ClientType::TCT_CLIREW, line);
    });
    on(PipeCmd::PREPARECLIPFILE,
       [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) { v.DoPrepareClipFile(j); });
    on(PipeCmd::INVCON, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString& line) {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] ") + line);
      const QString id = PipeText(j, "idhost");
      if (!id.isEmpty()) f.SendInviteToConnect2(id);
    });
    on(PipeCmd::GOFOGRD,
       [](TPipeViewer&, IRemoteMainForm& f, const ordered_json&, const QString&) { f.BringAppToFront(false); });
    // Follows the same rules as WAKEUPME, with the handle under the key "WinHandle".
    on(PipeCmd::SEMEFO, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      bool ok = false;
      const uint64_t h = PipeText(j, "WinHandle").toULongLong(&ok);
      if (ok && h != 0) f.SetAppInForeground(h);
    });
    // Only the file name is required; an empty title is passed on.
    on(PipeCmd::REFTOP, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      const QString file = PipeText(j, "FileName"), title = PipeText(j, "TitleDoc");
      if (file.isEmpty()) return;
      GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] PrintRecivedFile ") + title + QLatin1Char(' ') + file);
      f.PrintRecivedFile(title, file);
    });
    // Without "op" nothing is reported. Each counter falls back to 0 on its own, so one malformed
    // number does not lose the others.
    on(PipeCmd::REPREV, [](TPipeViewer&, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      const QString op = PipeText(j, "op");
      if (op.isEmpty()) return;
      f.SendingfileToPrint(op, intOrZero(PipeText(j, "Progress")), intOrZero(PipeText(j, "Sendign")),
                           intOrZero(PipeText(j, "ToSend")));
    });
    on(PipeCmd::CONSTAT, [](TPipeViewer& v, IRemoteMainForm&, const ordered_json& j, const QString&) {
      // Incomplete statistics are dropped before DoRegConnectionStats clears the stored id, so
      // such a line leaves an earlier _id_stats in place.
      if (PipeText(j, "RemoteHost").isEmpty() || PipeText(j, "GuidHost").isEmpty() ||
          PipeText(j, "RemoteCandidateType").isEmpty())
        return;
      v.DoRegConnectionStats(j);
    });
    // The target is this viewer's own host and is not taken from the line. Only the command's name
    // is logged, because the line carries a password; the domain may be empty.
    on(PipeCmd::AUTOELEVATE, [](TPipeViewer& v, IRemoteMainForm& f, const ordered_json& j, const QString&) {
      const QString user = PipeText(j, "username"), password = PipeText(j, "password");
      if (user.isEmpty() || password.isEmpty()) return;
      GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] SendAutoElevateCommand "));
      f.SendAutoElevateCommand(v._IDHost, user, password, PipeText(j, "domain"));
    });
    return t;
  }();
  return table;
}

// Parses one line, looks up its word and runs the handler on the calling thread. A line that is
// not a JSON object, a word without a handler and a missing form end quietly; an exception from
// the parser or from a handler is logged here and does not reach the caller.
void TPipeViewer::HandleLine(const QString& Line) {
  // Declared outside the block so that the error handler can name the command. It is still empty
  // when the parsing itself failed, which the log shows as "(no command)".
  QString word;
  UN_Attempt(
      [&] {
        const ordered_json j = corvane::protocol::ReadJsonOrThrow<ordered_json>(Line.toStdString());
        if (!j.is_object()) return;
        word = PipeCommandOf(j);
        const auto found = TViewerCommandTable::Get().Find(word);
        if (!found.Run) return;
        // Handlers take the form by reference, so they run only if there is one.
        auto form = Form();
        if (!form) return;
        (*found.Run)(*this, *form, j, Line);
      },
      [&](const std::exception& e) {
        // The line itself may carry a password or a token: only its word is logged.
        GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] ") + (word.isEmpty() ? QStringLiteral("(no command)") : word) +
                        QStringLiteral(" EX ") + QString::fromUtf8(e.what()),
                    true);
      });
}

// Wraps a payload that is already serialised into a message from this computer to the viewer's
// host. It is used for session descriptions and candidates alike. Without a form the finished
// message is dropped, and ExTag serves only as the start of the log text.
void TPipeViewer::WrapIntoPeerMessage(const QString& Type, const QString& Payload, const QString& ExTag) {
  UN_Attempt(
      [&] {
        const QString line = SP_RelayedPeerMessage(OwnIdentity(), GV_IDRemote.get(), _IDHost, Type, Payload);
        if (auto f = Form()) f->SendToSocketServer(line);
      },
      [&](const std::exception& e) { GF_WriteLog(ExTag + QString::fromUtf8(e.what()), true); });
}

// Asks the server for a connection to TargetId, records it in the history and tells the viewer the
// host's data. The request runs on the calling thread, so the viewer's later lines wait for it.
// One object carries both directions: its fields are filled before RunRest, and afterwards the
// host's guid, the screen size and the session id are read from fields that nothing here had set.
void TPipeViewer::DoControlConnectToHost(const QString& TargetId) {
  UN_Guard(QStringLiteral("TPipeViewer.DoControlConnectToHost"), [&] {
    TRestThread t(CT_TThreadOperation::oControlconnecthost);
    const CT_ComputerInfo info = GV_ComputerInfo.get();
    const CT_TOperatorInfo op = GV_OperatorInfo.get();
    t._id_remote = GV_IDRemote.get();
    // The seam is optional; without it the request carries an empty password.
    t._password_remote = _seams.HostPassword ? _seams.HostPassword() : QString();
    t._version_remote = GV_VersionText.get();
    t._gateway_id = QStringLiteral("1");
    t._id_target_remote = TargetId;
    t._country = GV_UserCountry.get();
    t._language = GV_UserLanguage.get();
    t._ipaddress_lan = info.IpLan;
    t._os_version_number = info.OS_Version;
    t._os_version_full = info.OS_VersionFull;
    t._computer_name = GV_ComputerName.get();
    t._computer_descr = GV_ComputerDescr.get();
    t._organization_name = GV_CompanyNameOrganization.get();
    t._device = QStringLiteral("PC");
    t._device_guid = GV_Device_GUID.get();
    t._remote_guid = GV_GuidRemote.get();
    t._master_account_id = op.sIdMasterAccout;
    // With GV_MultiUser off, a fixed name is sent in place of the session user's.
    t._username = GV_MultiUser.load() ? GV_SessionUserName.get() : QStringLiteral("SYSTEM");
    // Only the fields copied here enter the request and the others keep their defaults. A new
    // operator field that the server needs has to be added to this list.
    CT_TOperatorInfo copy;
    copy.sOperatorRole = op.sOperatorRole;
    copy.sOperatorID = op.sOperatorID;
    copy.sToken = op.sToken;
    copy.iToken_expires = op.iToken_expires;
    copy.sIdMasterAccout = op.sIdMasterAccout;
    copy.bOperatorIsAdmin = op.bOperatorIsAdmin;
    copy.dToken_start = op.dToken_start;
    t._OperatorInfo = copy;
    // A failed request is only logged: the guid and the history stay unchanged and the viewer gets
    // no line.
    if (!_seams.RunRest(t)) {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DoControlConnectToHost] Er: ") + t.getErrID() + QStringLiteral(" - ") +
                      t.getErrDescr(),
                  true);
      return;
    }
    // The first guid stays; a later connection of the same viewer does not replace it.
    if (GuidHost().isEmpty()) SetGuidHost(t._host_guid);
    {
      // The inner scope ends the database object before the viewer is answered. ConnectDBNoCreate
      // reports success by an empty text. If the database cannot be opened the history entry is
      // skipped, and the viewer still gets its answer.
      TDBUser db(_pathDB);
      if (db.ConnectDBNoCreate().isEmpty() && db.Connected())
        db.InsertHistoryHostConnection(TargetId, t._computer_name, t._computer_descr, t._organization_name, QString(),
                                       t._ipaddress_public, t._ipaddress_lan, t._language, t._country,
                                       t._os_version_full, t._username, t._version_remote, t._screen_width,
                                       t._screen_height,
                                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")),
                                       QString(), 0, t._mac_addresses);
    }
    TPipeConToHost a;
    a.ComputerDescr = t._computer_descr;
    a.ComputerName = t._computer_name;
    a.Country = t._country;
    a.IpLan = t._ipaddress_lan;
    a.IpPublic = t._ipaddress_public;
    a.Language = t._language;
    a.OrganizationName = t._organization_name;
    a.OsVersionNumber = t._os_version_number;
    a.OsVersionFull = t._os_version_full;
    a.Username = t._username;
    a.VersionRemote = t._version_remote;
    a.ScreenHeight = t._screen_height;
    a.ScreenWidth = t._screen_width;
    a.ServiceInstalled = t._service_installed;
    a.Device = t._device;
    a.SessionId = t._id_sesson;
    a.PcCpu = t._pc_cpu;
    // Keeps the low 32 bits: values up to 4294967295 pass unchanged, while 4294967297 becomes 1.
    a.PcRam = uint32_t(uint64_t(t._pc_ram) & 0xFFFFFFFFu);
    a.NotAllowAddAddressbook = t._notallowaddaddressbook == QLatin1String("1");
    // Taken from this side's connection parameters, not from the server's answer.
    a.IsOnBook = GV_NewConnectionParam.get().isOnBook;
    a.ActiveMonitor = t._active_monitor;
    a.NumMonitor = t._num_monitor;
    a.MacAddress = t._mac_addresses;
    a.GuidHost = t._host_guid;
    SendLine(PipeLine(a.Encode()));
  });
}

// Fetches the address book groups and passes on just their ids and names. A failed request is
// logged and the viewer gets no line, while a valid reply without a "groups" array produces an
// empty list.
void TPipeViewer::DoGetADBGRoup() {
  TRestThread t(CT_TThreadOperation::oGetGroups2);
  t._TokenRestApiInfo = GV_TokenRestApiInfo.get();
  if (!_seams.RunRest(t)) {
    GF_WriteLog(QStringLiteral("[TPipeViewer.DoGetADBGRoup] Err: ") + t.getErrID() + QStringLiteral(" - ") +
                    t.getErrDescr(),
                true);
    return;
  }
  UN_Guard(QStringLiteral("TPipeViewer.DoGetADBGRoup"), [&] {
    // Malformed JSON throws here, before SendLine, so the viewer is not sent a half-built list.
    const ordered_json reply = corvane::protocol::ReadJsonOrThrow<ordered_json>(t.JsonResultTXT().toStdString());
    ordered_json groups = ordered_json::array();
    const auto it = reply.find("groups");
    if (it != reply.end() && it->is_array()) {
      for (const auto& g : *it) {
        if (!g.is_object()) continue;
        const QString id = PipeText(g, "id_group"), name = PipeText(g, "name_group");
        // A group lacking its id or its name is left out, so each entry the viewer receives has
        // both.
        if (!id.isEmpty() && !name.isEmpty()) groups.push_back(ordered_json{{"id_group", u8(id)}, {"name_group", u8(name)}});
      }
    }
    SendLine(GF_PipeJson({{"command", PipeCmd::GRPADB}, {"groups", std::move(groups)}}));
  });
}

void TPipeViewer::DoRegConnectionStats(const ordered_json& J) {
  {
    // Emptied first, so that during the request and after a failed one the id does not still refer
    // to earlier statistics. The lock covers only the assignments and not the network call, so
    // another thread that needs it does not wait for the server.
    std::lock_guard<std::mutex> lock(_lock);
    _id_stats.clear();
  }
  UN_Guard(QStringLiteral("TPipeViewer.DoRegConnectionStats"), [&] {
    TRestThread t(CT_TThreadOperation::oSetStats);
    // The fields ending in host describe the far side, from the line's "Remote" keys and this
    // viewer's host id. Those ending in control describe this computer, from the "Local" keys and
    // the globals. Swapping a pair would report the connection the wrong way round.
    t._id_remote_host = _IDHost;
    t._guid_remote_host = PipeText(J, "GuidHost");
    t._ip_wan_host = PipeText(J, "RemoteIP");
    t._candidate_type_host = PipeText(J, "RemoteCandidateType");
    t._candidate_ip_host = PipeText(J, "RemoteCandidateIp");
    t._candidate_protocol_host = PipeText(J, "RemoteCandidateProtocol");
    t._id_remote_control = GV_IDRemote.get();
    t._guid_remote_control = GV_GuidRemote.get();
    t._ip_wan_control = GV_ComputerInfo.get().Ip;
    t._candidate_type_control = PipeText(J, "LocalCandidateType");
    t._candidate_ip_control = PipeText(J, "LocalCandidateIp");
    t._candidate_protocol_control = PipeText(J, "LocalCandidateProtocol");
    t._id_user = GV_OperatorInfo.get().sOperatorID;
    if (_seams.RunRest(t)) {
      std::lock_guard<std::mutex> lock(_lock);
      _id_stats = t._id_stats;
    } else {
      GF_WriteLog(QStringLiteral("[TPipeViewer.DoRegConnectionStats] Er: ") + t.getErrID() + QStringLiteral(" - ") +
                      t.getErrDescr(),
                  true);
    }
  });
}

// Handles clipboard text and clipboard file lists, and ignores other types. Text goes straight to
// the file viewer. A file list is filtered, each entry gets an id, and the result is sent to the
// TCT_CLIREW client as a new message.
void TPipeViewer::DoPrepareClipFile(const ordered_json& J) {
  const QString peer = PipeText(J, "peer"), device = PipeText(J, "device"), type = PipeText(J, "clipboardtype");
  if (type == QLatin1String("CLIPTXT")) {
    const QString txt = PipeText(J, "txt");
    if (!txt.isEmpty()) GF_SendClipToFileViewer(txt);
    return;
  }
  if (type != QLatin1String("CLIPFILE")) return;
  const auto files = J.find("files");
  // The test against end comes first because the two after it dereference the iterator.
  if (files == J.end() || !files->is_array() || files->empty()) {
    GF_WriteLog(QStringLiteral("[TPipeViewer.DataIn] GC_CLIPFILE 0 file to send "), true);
    return;
  }
  ordered_json list = ordered_json::array();
  const QString own = GV_IDRemote.get();
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    // A key an element lacks reads as empty.
    const QString name = PipeText(f, "filename"), rel = PipeText(f, "relativepath"), folder = PipeText(f, "folder"),
                  lastWrite = PipeText(f, "lastWrite"), ftype = PipeText(f, "type");
    bool ok = false;
    const qlonglong size = PipeText(f, "filesize").toLongLong(&ok);
    // A file needs a name and a size above zero, a folder needs the type "D" and a folder text. So
    // "a.txt" with size "12" is kept and with size "0" dropped, while a "D" entry with folder
    // "docs" is kept without any size.
    const bool isFile = !name.isEmpty() && ok && size > 0;
    const bool isFolder = ftype == QLatin1String("D") && !folder.isEmpty();
    if (!isFile && !isFolder) continue;
    ordered_json e;
    // Built from the file name, the ids of both ends and the device. For a folder entry the name
    // may be empty.
    e["idfile"] = u8(GF_ClipFileId(name, peer, own, QString(), device));
    // An empty folder or relative path is left out altogether, whereas the name, size and type
    // below are written even when empty.
    if (!folder.isEmpty()) e["folder"] = u8(folder);
    if (!rel.isEmpty()) e["relativepath"] = u8(rel);
    e["filename"] = u8(name);
    // The size goes on as the text received; the number parsed above served only for the test.
    e["filesize"] = u8(PipeText(f, "filesize"));
    e["type"] = u8(ftype);
    e["lastWRite"] = u8(lastWrite);
    list.push_back(std::move(e));
  }
  // This JSON type keeps keys in the order they are added, so "command" comes first in the line.
  ordered_json msg;
  msg["command"] = PipeCmd::PREPARECLIPFILE;
  msg["utilspath"] = u8(GV_UserDataPath + QStringLiteral("CorvaneClipboardUtils/") + GV_AppExeName);
  msg["peer"] = u8(peer);
  msg["files"] = std::move(list);
  // The message is sent even if the filter dropped every entry; its file list is then empty.
  if (_seams.ToSibling) _seams.ToSibling(CT_ClientType::TCT_CLIREW, GF_PipeJson(msg));
}

// A line without an image changes nothing. Otherwise the session's time and picture are handed to
// DoUpdateHostHistory with the thumbnail limits in force at that moment, and the lines it produces
// go back to this viewer through the callback.
void TPipeViewer::DoUpdateSessionThumbnail(const ordered_json& J) {
  const TPipeThumbnail t = TPipeThumbnail::Decode(J);
  if (!t.HasImage) return;
  // This reference and the one for the name point into t, so they must not be used after this
  // method returns.
  const QString& id = t.Id;
  const int seconds = int(t.Seconds);
  const QString& name = t.ImageName;
  const int64_t size = t.BufferSize;
  GF_WriteLog(QStringLiteral("[TPipeViewer.DoUpdateSessionThumbnail] %1: %2 s, picture %3 of %4 bytes")
                  .arg(id)
                  .arg(seconds)
                  .arg(name.isEmpty() ? QStringLiteral("none") : name)
                  .arg(size));
  // Stored in order with the viewer's other lines, on its worker.
  DoUpdateHostHistory(_pathDB, id, seconds, name, size, GV_HistoryThumbWidth.load(), GV_HistoryThumbHeight.load(),
                      [this](const QString& line) { SendLine(line); });
}
