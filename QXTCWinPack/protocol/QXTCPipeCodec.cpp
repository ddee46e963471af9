/*
 * Turns typed values into the JSON objects the programs exchange, and reads such objects back with
 * defaults for fields that are absent or unreadable. On the way out an encoder builds a TPipeJson
 * and PipeLine makes it text. On the way in PipeParse accepts the text, the command word selects a
 * handler, and a decoder fills its struct through PipeText. Numbers and switches cross as strings,
 * which is what PipeArgumentsFit demands of plain arguments. Key names are literals repeated in
 * the table, the encoders and the decoders, so a renamed key has to change in all of them
 * together.
 */
#include "QXTCPipeCodec.h"

#include <algorithm>
#include <string>

namespace {

// The JSON library expects its strings in UTF-8, which is the encoding toStdString produces.
std::string u8(const QString& s) { return s.toStdString(); }
// The decoders compare a switch with exactly "1", so any other text, "true" included, reads back
// as off.
const char* onOff(bool b) { return b ? "1" : "0"; }

// The whole trimmed text must be a decimal number: " 42 " gives 42, while "", "12abc" and a value
// beyond 64 bits give 0. A caller therefore can't tell a bad number from a real zero.
std::int64_t int64OrZero(const QString& s) {
  bool ok = false;
  const qlonglong v = s.trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

// Same rule with the narrower range of int: "3000000000" is 0 here, although int64OrZero reads it
// in full.
int intOrZero(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

QString PipeLine(const TPipeJson& Line) {
  // Indent -1 keeps the object on one line, and line breaks inside strings are written as escapes,
  // so the text never holds a raw line break. The replace handler matters because the default one
  // throws on invalid UTF-8.
  return QString::fromStdString(Line.dump(-1, ' ', false, TPipeJson::error_handler_t::replace));
}

// The inner braces form a pair that starts with a string, which the JSON library reads as a
// member, so the result is an object and not an array.
TPipeJson PipeWord(const char* Word) { return TPipeJson{{"command", Word}}; }

std::optional<TPipeJson> PipeParse(const QString& Text) {
  TPipeJson j = corvane::protocol::ReadJson<TPipeJson>(Text.toStdString());
  // Valid JSON that is not an object, such as [1] or "HELLO", is refused as well, because a
  // command word can only be found in a member.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

QString PipeValueText(const TPipeJson& Value) {
  if (Value.is_null()) return {};
  // A string is taken out by value, since dump would put quotes and escapes around it: the string
  // abc stays abc. The number 5 becomes "5" and true becomes "true".
  if (Value.is_string()) return QString::fromStdString(Value.get<std::string>());
  return QString::fromStdString(Value.dump(-1, ' ', false, TPipeJson::error_handler_t::replace));
}

QString PipeText(const TPipeJson& Object, const char* Key) {
  // The decoders pass elements of arrays here unchecked, so a value that is no object has to read
  // as having no members instead of failing.
  if (!Object.is_object()) return {};
  const auto it = Object.find(Key);
  return it == Object.end() ? QString() : PipeValueText(*it);
}

QString PipeString(const TPipeJson& Object, const char* Key) {
  if (!Object.is_object()) return {};
  const auto it = Object.find(Key);
  // Stricter than PipeText: for {"id":5} this gives "", where PipeText gives "5".
  return it != Object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A command that is not a string is read as its JSON text, so {"command":7} yields "7", which then
// simply finds no handler unless one is registered under that text.
QString PipeCommandOf(const TPipeJson& Line) { return PipeText(Line, "command"); }

QString PipeBalloonShown(const QString& Text) {
  // Text is const and replace works in place, hence the copy. "Saved*Open it" becomes two lines;
  // there is no escape for a literal star.
  QString shown = Text;
  return shown.replace(QLatin1Char('*'), QLatin1Char('\n'));
}

TPipeCommandTable& TPipeCommandTable::On(const char* Word, THandler Handler) {
  // Inserting under a word that is already present replaces its handler, so the last registration
  // wins. Returning the table lets registrations be chained.
  _rows.insert(QString::fromLatin1(Word), std::move(Handler));
  return *this;
}

TPipeCommandTable& TPipeCommandTable::On(std::initializer_list<const char*> Words, const THandler& Handler) {
  // Each word gets its own copy of the handler. State captured by value is therefore separate for
  // each word, while captured references and pointers are shared.
  for (const char* w : Words) On(w, Handler);
  return *this;
}

bool TPipeCommandTable::Dispatch(const TPipeJson& Line) const {
  // The match is exact, case included. A line without a command looks up the empty word and
  // normally ends in false.
  const auto it = _rows.constFind(PipeCommandOf(Line));
  if (it == _rows.cend()) return false;
  // The handler gets the whole line, with no check of its arguments beforehand; PipeArgumentsFit
  // is a separate step. The true that follows means a handler was run, not that it accepted the
  // line.
  it.value()(Line);
  return true;
}

// ---- the table of commands ----

const std::vector<TPipeCommandRow>& PipeCommandRows() {
  // Built once on first use and never changed afterwards. TPipeHandlers keys its handlers by the
  // address of a row, so the rows must stay where they are for the life of the program. Each row
  // reads word, road, way, text keys, structured keys; two empty sets mean the command takes no
  // arguments. A word may have several rows with different arguments: AUTOELEVATE carries
  // username, password and domain to the main program, but only "refused" on the way back.
  static const std::vector<TPipeCommandRow> rows{
      // The main program's pipe server: what the siblings and other instances send it.
      {PipeCmd::TERMINATE, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::COMMANDLINE, TPipeRoad::Server, TPipeWay::ToMain, {"cmdln"}, {}},
      {PipeCmd::WAKEUP, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::PROXYINFO, TPipeRoad::Server, TPipeWay::ToMain, {"found", "proxy_host", "proxy_port"}, {}},
      {PipeCmd::REQMOTCB, TPipeRoad::Server, TPipeWay::ToMain, {"peer", "droppath"}, {}},
      {PipeCmd::WAKEUPNEO, TPipeRoad::Server, TPipeWay::ToMain, {"op"}, {}},
      {PipeCmd::WHOIAM, TPipeRoad::Server, TPipeWay::ToMain, {"clienttype"}, {}},
      {PipeCmd::CONNTOHOST, TPipeRoad::Server, TPipeWay::ToMain, {"idremote", "password"}, {}},
      {PipeCmd::GIVEMEINVITE, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::OTPCONN, TPipeRoad::Server, TPipeWay::ToMain, {"id", "code", "AllowFileSharing", "AllowOnlyVieving", "ShareClipboard", "NeedApprovation"}, {}},
      {PipeCmd::DELETEBYID, TPipeRoad::Server, TPipeWay::ToMain, {"id"}, {}},
      {PipeCmd::DELETEALL, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::WAKEUPME, TPipeRoad::Server, TPipeWay::ToMain, {"handle"}, {}},
      {PipeCmd::SENDCHATMSG, TPipeRoad::Server, TPipeWay::ToMain, {}, {"msgtopeer"}},
      {PipeCmd::REQQUIT, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::REQDISERVICE, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::REQLOGOUT, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::CRTSKRE, TPipeRoad::Server, TPipeWay::ToMain, {"success"}, {}},
      {PipeCmd::CLIPCHANGETXT, TPipeRoad::Server, TPipeWay::ToMain, {"txt"}, {}},
      {PipeCmd::CLIPCHANGE, TPipeRoad::Server, TPipeWay::ToMain, {}, {"files"}},
      {PipeCmd::ABORTCLIP, TPipeRoad::Server, TPipeWay::ToMain, {"peer"}, {"files"}},
      {PipeCmd::ABORTDDF, TPipeRoad::Server, TPipeWay::ToMain, {"idfile"}, {}},
      {PipeCmd::RECLFI, TPipeRoad::Server, TPipeWay::ToMain, {"peer", "completepath", "filesize"}, {}},
      {PipeCmd::PRINT, TPipeRoad::Server, TPipeWay::ToMain, {"PATH"}, {}},
      {PipeCmd::SPOOLERSTART, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::SPOOLEREND, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      {PipeCmd::WHTOPRINT, TPipeRoad::Server, TPipeWay::ToMain, {}, {}},
      // The pipe bridge's balloon that neither a tray nor the desktop's notifications showed.
      {PipeCmd::REQTISHOW, TPipeRoad::Server, TPipeWay::ToMain, {"title", "text"}, {}},
      // A desktop viewer's session pipe: what the viewer asks of the main program.
      {PipeCmd::WAKEUPME, TPipeRoad::Session, TPipeWay::ToMain, {"handle"}, {}},
      {PipeCmd::UPDSST, TPipeRoad::Session, TPipeWay::ToMain, {"id", "time_passed", "img_name", "img_width", "img_height", "buff_size"}, {}},
      {PipeCmd::OPENCHAT, TPipeRoad::Session, TPipeWay::ToMain, {"id"}, {}},
      {PipeCmd::DISNOTE, TPipeRoad::Session, TPipeWay::ToMain, {}, {}},
      {PipeCmd::ADDNOTE, TPipeRoad::Session, TPipeWay::ToMain, {"id_session", "note"}, {}},
      {PipeCmd::CRECHAT, TPipeRoad::Session, TPipeWay::ToMain, {"id"}, {}},
      {PipeCmd::RECEIVECHATMSG, TPipeRoad::Session, TPipeWay::ToMain, {}, {"msgtopeer"}},
      {PipeCmd::RIGHTS, TPipeRoad::Session, TPipeWay::ToMain, {"AllowControl", "AllowFileSharing", "ShareClipboard"}, {}},
      {PipeCmd::Answer, TPipeRoad::Session, TPipeWay::ToMain, {"id", "VideoQuality"}, {}},
      {PipeCmd::createsuccess, TPipeRoad::Session, TPipeWay::ToMain, {"type", "sdp"}, {}},
      {PipeCmd::candidate, TPipeRoad::Session, TPipeWay::ToMain, {"label", "id", "candidate"}, {}},
      {PipeCmd::CONTOHOST, TPipeRoad::Session, TPipeWay::ToMain, {"id"}, {}},
      {PipeCmd::DISTOHOST, TPipeRoad::Session, TPipeWay::ToMain, {"target_host_id", "effective_time", "session_id"}, {}},
      {PipeCmd::GRPADB, TPipeRoad::Session, TPipeWay::ToMain, {}, {}},
      {PipeCmd::ADDTAB, TPipeRoad::Session, TPipeWay::ToMain, {"idhost", "passwordhost", "idgroup"}, {}},
      {PipeCmd::FILETRANS, TPipeRoad::Session, TPipeWay::ToMain, {"idfile", "FileName", "destination", "progress", "control", "operation", "status", "filesize", "OnClipboard", "DragDropFile"}, {}},
      {PipeCmd::PREPARECLIPFILE, TPipeRoad::Session, TPipeWay::ToMain, {"peer", "device", "clipboardtype", "txt"}, {"files"}},
      {PipeCmd::INVCON, TPipeRoad::Session, TPipeWay::ToMain, {"idhost"}, {}},
      {PipeCmd::GOFOGRD, TPipeRoad::Session, TPipeWay::ToMain, {}, {}},
      {PipeCmd::SEMEFO, TPipeRoad::Session, TPipeWay::ToMain, {"WinHandle"}, {}},
      {PipeCmd::REFTOP, TPipeRoad::Session, TPipeWay::ToMain, {"FileName", "TitleDoc"}, {}},
      {PipeCmd::REPREV, TPipeRoad::Session, TPipeWay::ToMain, {"op", "Progress", "Sendign", "ToSend"}, {}},
      {PipeCmd::CONSTAT, TPipeRoad::Session, TPipeWay::ToMain, {"RemoteHost", "RemoteIP", "RemoteCandidateType", "RemoteCandidateIp", "RemoteCandidateProtocol", "LocalCandidateType", "LocalCandidateIp", "LocalCandidateProtocol", "GuidHost"}, {}},
      {PipeCmd::AUTOELEVATE, TPipeRoad::Session, TPipeWay::ToMain, {"username", "password", "domain"}, {}},
      // A desktop viewer's session pipe: what the main program tells the viewer.
      {PipeCmd::HELLO, TPipeRoad::Session, TPipeWay::FromMain, {"hostpassword", "Mhandle", "THUMBNAIL_WIDTH", "THUMBNAIL_HEIGHT", "language", "dbuserpath", "Videoquality", "ComputerName", "ComputerDescr", "OrganizzationName", "VersionRemote", "IpLan", "Ip", "HostLastDirectory", "RecordingPath", "LocalSnapshotsPath", "last_path", "OperatorToken", "PromptForNote", "autoRecordingSession", "fitToWindowAtConnection", "ConfirmClosing", "DomainBasedOnLanguageName", "IsNotElevated", "SystemAudioEnabled", "Rendering"}, {"servers"}},
      {PipeCmd::GOFOGRD, TPipeRoad::Session, TPipeWay::FromMain, {}, {}},
      {PipeCmd::TABADD, TPipeRoad::Session, TPipeWay::FromMain, {}, {}},
      {PipeCmd::DISEXT, TPipeRoad::Session, TPipeWay::FromMain, {}, {}},
      {PipeCmd::RECLFI, TPipeRoad::Session, TPipeWay::FromMain, {"namefile", "filesize"}, {}},
      {PipeCmd::ACTDONE, TPipeRoad::Session, TPipeWay::FromMain, {"note_success", "OP"}, {}},
      {PipeCmd::CONTOHOST, TPipeRoad::Session, TPipeWay::FromMain, {"computer_descr", "computer_name", "country", "ipaddress_lan", "ipaddress_public", "language", "organization_name", "os_version_number", "os_version_full", "username", "version_remote", "screen_height", "screen_width", "ServiceInstalled", "device", "session_id", "pc_cpu", "pc_ram", "NotAllowAddAddressbook", "isOnBook", "active_monitor", "num_monitor", "mac_address", "guid_host"}, {}},
      {PipeCmd::GRPADB, TPipeRoad::Session, TPipeWay::FromMain, {}, {"groups"}},
      {PipeCmd::SENDCHATMSG, TPipeRoad::Session, TPipeWay::FromMain, {"IdHostChat", "time", "text", "SenderPeer", "direction", "receiverPeer", "forwardMsg"}, {"chatRoomInfo"}},
      // The answer to the viewer's request to elevate that the signalling server refused.
      {PipeCmd::AUTOELEVATE, TPipeRoad::Session, TPipeWay::FromMain, {"refused"}, {}},
      // The answer to the viewer's request to reach its host again: the host no longer takes the
      // session's password ("PASSWORD").
      {PipeCmd::Answer, TPipeRoad::Session, TPipeWay::FromMain, {"refused"}, {}},
  };
  return rows;
}

const TPipeCommandRow* PipeCommandRowOf(TPipeRoad Road, TPipeWay Way, const QString& Word) {
  // Word alone is not enough to identify a row, so all three fields are compared. The first match
  // wins, which means a second row with the same road, way and word would never be reached.
  for (const TPipeCommandRow& r : PipeCommandRows())
    if (r.Road == Road && r.Way == Way && Word == QLatin1String(r.Word)) return &r;
  return nullptr;
}

bool PipeArgumentsFit(const TPipeCommandRow& Row, const TPipeJson& Line, QString* Refused) {
  // Refused is left untouched here, as there is no key to name, so a caller that prints it should
  // start with an empty string.
  if (!Line.is_object()) return false;
  // Only the keys that are present are checked: a missing argument passes, and the command word is
  // not compared with Row.Word. For OPENCHAT, {"id":"5"} fits, {"id":5} is refused because the
  // value is a number, and {"peer":"5"} is refused because the row doesn't list that key.
  for (auto it = Line.begin(); it != Line.end(); ++it) {
    if (it.key() == "command") continue;
    const QString key = QString::fromStdString(it.key());
    const bool text = Row.Keys.contains(key) && it.value().is_string();
    // Null is neither an object nor an array, so a structured argument without content has to be
    // sent as an empty one.
    const bool structured = Row.StructuredKeys.contains(key) && (it.value().is_object() || it.value().is_array());
    if (text || structured) continue;
    if (Refused) *Refused = key;
    return false;
  }
  return true;
}

// ---- HELLO ----

TPipeJson TPipeHello::Encode() const {
  // Starts as null and becomes an object at the first keyed assignment. The ordered JSON type
  // keeps insertion order, so "command" comes first in the written line.
  TPipeJson h;
  h["command"] = PipeCmd::HELLO;
  h["hostpassword"] = u8(HostPassword);
  h["Mhandle"] = std::to_string(MHandle);
  h["THUMBNAIL_WIDTH"] = std::to_string(ThumbnailWidth);
  h["THUMBNAIL_HEIGHT"] = std::to_string(ThumbnailHeight);
  h["language"] = u8(Language);
  h["dbuserpath"] = u8(DbUserPath);
  h["Videoquality"] = u8(VideoQuality);
  h["ComputerName"] = u8(ComputerName);
  h["ComputerDescr"] = u8(ComputerDescr);
  h["OrganizzationName"] = u8(OrganizationName);
  h["VersionRemote"] = u8(VersionRemote);
  h["IpLan"] = u8(IpLan);
  h["Ip"] = u8(Ip);
  h["HostLastDirectory"] = u8(HostLastDirectory);
  h["RecordingPath"] = u8(RecordingPath);
  h["LocalSnapshotsPath"] = u8(LocalSnapshotsPath);
  h["last_path"] = u8(LastPath);
  h["OperatorToken"] = u8(OperatorToken);
  h["PromptForNote"] = onOff(PromptForNote);
  h["autoRecordingSession"] = onOff(AutoRecordingSession);
  h["fitToWindowAtConnection"] = onOff(FitToWindowAtConnection);
  h["ConfirmClosing"] = onOff(ConfirmClosing);
  h["DomainBasedOnLanguageName"] = u8(DomainBasedOnLanguageName);
  h["IsNotElevated"] = onOff(IsNotElevated);
  h["SystemAudioEnabled"] = onOff(SystemAudioEnabled);
  // Decode reads an absent member as "", so leaving it out still gives back the same empty value.
  if (!Rendering.isEmpty()) h["Rendering"] = u8(Rendering);
  // Created explicitly as an array so that a HELLO without servers carries [] and not null, which
  // PipeArgumentsFit would refuse for this key.
  TPipeJson list = TPipeJson::array();
  for (const TPipeIceServer& s : Servers)
    list.push_back(TPipeJson{{"id", u8(s.Id)},
                             {"URL", u8(s.URL)},
                             {"username", u8(s.Username)},
                             {"password", u8(s.Password)},
                             {"port", std::to_string(s.Port)},
                             {"Type", u8(s.Type)},
                             {"Trasport", u8(s.Trasport)}});
  h["servers"] = std::move(list);
  return h;
}

// Does not look at the command word; the caller must already know that the line is a HELLO. Every
// field is read by itself, so one bad value leaves the others intact.
TPipeHello TPipeHello::Decode(const TPipeJson& Line) {
  // A JSON number 1 also counts as on, since PipeText renders it as "1"; a JSON true becomes
  // "true" and counts as off.
  const auto on = [&](const char* key) { return PipeText(Line, key) == QLatin1String("1"); };
  TPipeHello h;
  h.HostPassword = PipeText(Line, "hostpassword");
  bool ok = false;
  // Read as unsigned 64-bit to cover the full range that Encode can write. The text must be
  // decimal; anything else leaves the handle at 0.
  const qulonglong handle = PipeText(Line, "Mhandle").trimmed().toULongLong(&ok);
  h.MHandle = ok ? handle : 0;
  // The bound applies after the conversion: "4000" becomes 1024 and "-5" becomes 0, but a number
  // too large for int fails to convert and ends as 0, not 1024.
  h.ThumbnailWidth = std::clamp(intOrZero(PipeText(Line, "THUMBNAIL_WIDTH")), 0, 1024);
  h.ThumbnailHeight = std::clamp(intOrZero(PipeText(Line, "THUMBNAIL_HEIGHT")), 0, 1024);
  h.Language = PipeText(Line, "language");
  h.DbUserPath = PipeText(Line, "dbuserpath");
  h.VideoQuality = PipeText(Line, "Videoquality");
  h.ComputerName = PipeText(Line, "ComputerName");
  h.ComputerDescr = PipeText(Line, "ComputerDescr");
  h.OrganizationName = PipeText(Line, "OrganizzationName");
  h.VersionRemote = PipeText(Line, "VersionRemote");
  h.IpLan = PipeText(Line, "IpLan");
  h.Ip = PipeText(Line, "Ip");
  h.HostLastDirectory = PipeText(Line, "HostLastDirectory");
  h.RecordingPath = PipeText(Line, "RecordingPath");
  h.LocalSnapshotsPath = PipeText(Line, "LocalSnapshotsPath");
  h.LastPath = PipeText(Line, "last_path");
  h.OperatorToken = PipeText(Line, "OperatorToken");
  h.PromptForNote = on("PromptForNote");
  h.AutoRecordingSession = on("autoRecordingSession");
  h.FitToWindowAtConnection = on("fitToWindowAtConnection");
  h.ConfirmClosing = on("ConfirmClosing");
  h.DomainBasedOnLanguageName = PipeText(Line, "DomainBasedOnLanguageName");
  h.IsNotElevated = on("IsNotElevated");
  h.SystemAudioEnabled = on("SystemAudioEnabled");
  h.Rendering = PipeText(Line, "Rendering");
  const auto servers = Line.find("servers");
  // A missing or wrongly typed list is not an error: the fields read so far are returned with no
  // servers.
  if (servers == Line.end() || !servers->is_array()) return h;
  for (const auto& s : *servers) {
    TPipeIceServer server;
    server.Id = PipeText(s, "id");
    server.URL = PipeText(s, "URL");
    server.Type = PipeText(s, "Type");
    server.Trasport = PipeText(s, "Trasport");
    server.Port = intOrZero(PipeText(s, "port"));
    server.Username = PipeText(s, "username");
    server.Password = PipeText(s, "password");
    // This also drops elements that are no objects, because all their members read as "". Given
    // three entries of which the second has no URL, the first and third remain, in that order.
    if (!server.URL.isEmpty()) h.Servers.push_back(std::move(server));
  }
  return h;
}

// ---- signalling of a viewer's engine ----

TPipeJson PipeCreateSuccess(const QString& Type, const QString& Sdp) {
  // A session description spans many lines; its line breaks are escaped when PipeLine writes the
  // object, so it still travels as one line.
  return TPipeJson{{"command", PipeCmd::createsuccess}, {"type", u8(Type)}, {"sdp", u8(Sdp)}};
}

// PipeCandidate(0, "audio", c) gives label "0" and id "audio". Here "id" is the media id, not the
// id of a host or session as in other commands.
TPipeJson PipeCandidate(int MLine, const QString& Mid, const QString& Candidate) {
  return TPipeJson{
      {"command", PipeCmd::candidate}, {"label", std::to_string(MLine)}, {"id", u8(Mid)}, {"candidate", u8(Candidate)}};
}

// The braces fill the members in the order they are declared. They all have the same type, so
// reordering them in the struct would swap values without a compile error; the same holds for
// TPipeCandidate.
TPipeSdp TPipeSdp::Decode(const TPipeJson& Line) { return {PipeText(Line, "type"), PipeText(Line, "sdp")}; }

TPipeCandidate TPipeCandidate::Decode(const TPipeJson& Line) {
  return {PipeText(Line, "label"), PipeText(Line, "id"), PipeText(Line, "candidate")};
}

// ---- FILETRANS ----

TPipeJson TPipeFileTrans::Encode() const {
  // Values are written as they stand; limits on progress and size are applied only by Decode.
  return TPipeJson{{"command", PipeCmd::FILETRANS},
                   {"idfile", u8(IdFile)},
                   {"FileName", u8(FileName)},
                   {"destination", u8(Destination)},
                   {"progress", std::to_string(Progress)},
                   {"control", u8(Control)},
                   {"operation", u8(Operation)},
                   {"status", u8(Status)},
                   {"filesize", std::to_string(FileSize)},
                   {"OnClipboard", onOff(OnClipboard)},
                   {"DragDropFile", onOff(DragDropFile)}};
}

TPipeFileTrans TPipeFileTrans::Decode(const TPipeJson& Line) {
  TPipeFileTrans f;
  f.IdFile = PipeText(Line, "idfile");
  f.FileName = PipeText(Line, "FileName");
  f.Destination = PipeText(Line, "destination");
  f.Control = PipeText(Line, "control");
  f.Operation = PipeText(Line, "operation");
  f.Status = PipeText(Line, "status");
  // Keeps the value usable as a percentage: "150" becomes 100, "-1" becomes 0, and a fraction such
  // as "12.5" does not convert to int and becomes 0.
  f.Progress = std::clamp(intOrZero(PipeText(Line, "progress")), 0, 100);
  // Sizes need 64 bits, since a file of 3000000000 bytes is already beyond int. Negative and
  // unreadable sizes both end as 0.
  f.FileSize = std::max<std::int64_t>(0, int64OrZero(PipeText(Line, "filesize")));
  f.OnClipboard = PipeText(Line, "OnClipboard") == QLatin1String("1");
  f.DragDropFile = PipeText(Line, "DragDropFile") == QLatin1String("1");
  return f;
}

// ---- CONTOHOST ----

TPipeJson PipeConToHostAsk(const QString& IdHost) {
  // The request and its answer share one command word. Only the direction tells them apart: this
  // one carries just "id", while the answer built by TPipeConToHost::Encode has no "id" at all.
  return TPipeJson{{"command", PipeCmd::CONTOHOST}, {"id", u8(IdHost)}};
}

// The screen sizes are held as text in the struct and pass through unconverted, unlike the memory
// and monitor values, which are numbers there and become text here.
TPipeJson TPipeConToHost::Encode() const {
  TPipeJson a;
  a["command"] = PipeCmd::CONTOHOST;
  a["computer_descr"] = u8(ComputerDescr);
  a["computer_name"] = u8(ComputerName);
  a["country"] = u8(Country);
  a["ipaddress_lan"] = u8(IpLan);
  a["ipaddress_public"] = u8(IpPublic);
  a["language"] = u8(Language);
  a["organization_name"] = u8(OrganizationName);
  a["os_version_number"] = u8(OsVersionNumber);
  a["os_version_full"] = u8(OsVersionFull);
  a["username"] = u8(Username);
  a["version_remote"] = u8(VersionRemote);
  a["screen_height"] = u8(ScreenHeight);
  a["screen_width"] = u8(ScreenWidth);
  a["ServiceInstalled"] = onOff(ServiceInstalled);
  a["device"] = u8(Device);
  a["session_id"] = u8(SessionId);
  a["pc_cpu"] = u8(PcCpu);
  a["pc_ram"] = std::to_string(PcRam);
  a["NotAllowAddAddressbook"] = onOff(NotAllowAddAddressbook);
  a["isOnBook"] = onOff(IsOnBook);
  a["active_monitor"] = std::to_string(ActiveMonitor);
  a["num_monitor"] = std::to_string(NumMonitor);
  a["mac_address"] = u8(MacAddress);
  a["guid_host"] = u8(GuidHost);
  return a;
}

// Absent members give "", 0 or false, so a host that reports only part of its description still
// decodes.
TPipeConToHost TPipeConToHost::Decode(const TPipeJson& Line) {
  TPipeConToHost c;
  c.ComputerDescr = PipeText(Line, "computer_descr");
  c.ComputerName = PipeText(Line, "computer_name");
  c.Country = PipeText(Line, "country");
  c.IpLan = PipeText(Line, "ipaddress_lan");
  c.IpPublic = PipeText(Line, "ipaddress_public");
  c.Language = PipeText(Line, "language");
  c.OrganizationName = PipeText(Line, "organization_name");
  c.OsVersionNumber = PipeText(Line, "os_version_number");
  c.OsVersionFull = PipeText(Line, "os_version_full");
  c.Username = PipeText(Line, "username");
  c.VersionRemote = PipeText(Line, "version_remote");
  c.ScreenHeight = PipeText(Line, "screen_height");
  c.ScreenWidth = PipeText(Line, "screen_width");
  c.ServiceInstalled = PipeText(Line, "ServiceInstalled") == QLatin1String("1");
  c.Device = PipeText(Line, "device");
  c.SessionId = PipeText(Line, "session_id");
  c.PcCpu = PipeText(Line, "pc_cpu");
  // Read as 64-bit and bounded before narrowing, because a direct cast would wrap: "5000000000"
  // becomes 4294967295 instead of 705032704, and "-1" becomes 0 instead of the maximum.
  c.PcRam = std::uint32_t(std::clamp<std::int64_t>(int64OrZero(PipeText(Line, "pc_ram")), 0, 0xFFFFFFFFll));
  c.NotAllowAddAddressbook = PipeText(Line, "NotAllowAddAddressbook") == QLatin1String("1");
  c.IsOnBook = PipeText(Line, "isOnBook") == QLatin1String("1");
  c.ActiveMonitor = intOrZero(PipeText(Line, "active_monitor"));
  c.NumMonitor = intOrZero(PipeText(Line, "num_monitor"));
  c.MacAddress = PipeText(Line, "mac_address");
  c.GuidHost = PipeText(Line, "guid_host");
  return c;
}

// ---- UPDSST ----

TPipeJson TPipeThumbnail::Encode() const {
  // The line has three forms. Without an image it ends after time_passed; with an image flag but
  // an empty name it adds only img_name; with a name it also adds width, height and buffer size.
  // Decode relies on these stages.
  TPipeJson j{{"command", PipeCmd::UPDSST}, {"id", u8(Id)}, {"time_passed", std::to_string(Seconds)}};
  if (!HasImage) return j;
  j["img_name"] = u8(ImageName);
  // The empty name has already been written at this point, so the receiver can tell this form from
  // a line without img_name.
  if (ImageName.isEmpty()) return j;
  j["img_width"] = std::to_string(Width);
  j["img_height"] = std::to_string(Height);
  j["buff_size"] = std::to_string(BufferSize);
  return j;
}

TPipeThumbnail TPipeThumbnail::Decode(const TPipeJson& Line) {
  TPipeThumbnail t;
  t.Id = PipeText(Line, "id");
  t.Seconds = intOrZero(PipeText(Line, "time_passed"));
  // Presence of the key is tested, not its content: {"img_name":""} gives HasImage true with an
  // empty name, while a line without the key gives false.
  t.HasImage = Line.is_object() && Line.contains("img_name");
  t.ImageName = PipeText(Line, "img_name");
  // Without a name the sizes stay 0 even if the line carries them, so non-zero sizes always come
  // with an image name.
  if (t.ImageName.isEmpty()) return t;
  t.Width = intOrZero(PipeText(Line, "img_width"));
  t.Height = intOrZero(PipeText(Line, "img_height"));
  t.BufferSize = std::max<std::int64_t>(0, int64OrZero(PipeText(Line, "buff_size")));
  return t;
}

// ---- DISTOHOST ----

TPipeJson PipeDisToHost(const QString& IdHost, std::int64_t Seconds, const QString& SessionId) {
  // Seconds goes as decimal text like the other numbers: PipeDisToHost("77", 90, "s1") writes
  // target_host_id "77", effective_time "90" and session_id "s1", the three keys the table lists
  // for this command.
  return TPipeJson{{"command", PipeCmd::DISTOHOST},
                   {"target_host_id", u8(IdHost)},
                   {"effective_time", std::to_string(Seconds)},
                   {"session_id", u8(SessionId)}};
}
