/*
 * Prepares what a session hands on: streaming parameters, SDP and candidate messages, statistics
 * lines, clipboard bytes, pipe lines for viewer and chat window, and transfer reports. The
 * functions keep no state between calls; settings and the computer's own identity are read from
 * global variables at the time of the call. For clipboard text, IC_ClipTextRoute first picks the
 * route from the version and IC_ClipTextBytes then encodes for that route. Input that is refused
 * comes back as an empty value, nullopt or false, so a caller has to test the result before using
 * it.
 */
#include "UN_SessionRelays.h"
#include "QXTCPipeCodec.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_IncomingConnection.h"
#include "UN_PipeServer.h"
#include "UN_StringFunctions.h"

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

// Writes the low byte first whatever the machine's byte order, with no byte order mark or
// terminator: U+20AC becomes AC 20. A character outside the basic plane is two QChars and so takes
// four bytes.
QByteArray utf16le(const QString& Text) {
  QByteArray b;
  b.reserve(Text.size() * 2);
  for (QChar c : Text) {
    b.append(char(c.unicode() & 0xFF));
    b.append(char(c.unicode() >> 8));
  }
  return b;
}

// A member's text as the chat window reads it: strings as they are, anything else as JSON.
std::string memberText(const TSignalJson& V) { return V.is_string() ? V.get<std::string>() : V.dump(); }

constexpr int kUtf8Version = 40301001;
constexpr int kClipboardSenderAbove = 40504004;

}  // namespace

TQXTCVideoQualityParameter IC_StreamingParameters(TQXTCVideoQualty Requested, TQXTCVideoQualty Own,
                                                  const QString& SConfFile, bool* FromRequest) {
  // VQ_NONE stands for no request, and the own quality is used then. FromRequest is set before the
  // early return below, so it is filled in without a configuration file too.
  const bool requested = Requested != TQXTCVideoQualty::VQ_NONE;
  if (FromRequest) *FromRequest = requested;
  TQXTCVideoQualityParameter p = GV_VideoQualitySettings.GetVideoParameters(requested ? Requested : Own);
  if (SConfFile.isEmpty() || !IniFileExists(SConfFile)) return p;
  auto over = [&](const char* Key, std::int32_t& Field) {
    bool ok = false;
    const int v = IniReadString(SConfFile, QStringLiteral("Video"), QString::fromLatin1(Key), QStringLiteral("-1"),
                                false)
                      .trimmed()
                      .toInt(&ok);
    // A missing key reads as -1, so it leaves the preset value alone, as do negative numbers and
    // text that is no number. 0 is accepted and does override. Each key works by itself, so a file
    // may change just one field.
    if (ok && v >= 0) Field = v;
  };
  over("MinFramerate", p.MinFramerate);
  over("MaxFramerate", p.MaxFramerate);
  over("StartBitRateBps", p.StartBitRate);
  over("MaxBitRateBps", p.MaxBitRate);
  over("MinBitRateBps", p.MinBitRate);
  return p;
}

TSignalOwnValues IC_OwnSignalValues() {
  TSignalOwnValues v;
  v.id = GV_IDRemote.get();
  v.computer_name = GV_ComputerName.get();
  // Taken once, so that both addresses come from the same copy.
  const CT_ComputerInfo info = GV_ComputerInfo.get();
  v.ipaddress_lan = info.IpLan;
  v.ipaddress_public = info.Ip;
  v.organization_name = GV_CompanyNameOrganization.get();
  v.major = GV_ProgramVersion.Major;
  v.minor = GV_ProgramVersion.Minor;
  v.release = GV_ProgramVersion.Release;
  v.build = GV_ProgramVersion.Build;
  v.remoteguid = GV_GuidRemote.get();
  return v;
}

QString IC_SdpMessage(const TSignalOwnValues& Own, const QString& PeerId, const QString& SdpType,
                      const QString& Sdp) {
  return PrepareJSONMessage(Own, PeerId, SdpType, SP_SdpPayload(SdpType, Sdp));
}

QString IC_CandidateMessage(const TSignalOwnValues& Own, const QString& PeerId, int Label, const QString& Mid,
                            const QString& Candidate) {
  return PrepareJSONMessage(Own, PeerId, QStringLiteral("candidate"), SP_CandidatePayload(Label, Mid, Candidate));
}

QString IC_StatsFileName(const QString& LogPath, const QString& PeerId) {
  const QString id = SF_RemoveSpaces(PeerId);
  // A text that is not an ID gives an empty name, which IC_AppendStats answers with false. LogPath
  // is joined as it is and has to bring its own trailing separator.
  if (!IC_IsPeerId(id)) return QString();
  return LogPath + id + QStringLiteral("_stats.log");
}

bool IC_AppendStats(const QString& FileName, const QString& Value) {
  if (FileName.isEmpty()) return false;
  QFile f(FileName);
  // Only a new or empty file gets the UTF-8 byte order mark, so the mark stands at the start and
  // not between later entries.
  const bool fresh = !f.exists() || f.size() == 0;
  if (!f.open(QIODevice::Append)) return false;
  QByteArray bytes;
  if (fresh) bytes.append("\xEF\xBB\xBF");
  bytes.append(Value.toUtf8());
  if (!Value.endsWith(QLatin1Char('\n'))) bytes.append("\r\n");
  // A short write counts as a failure, although part of the entry may then be in the file.
  return f.write(bytes) == bytes.size();
}

TClipTextRoute IC_ClipTextRoute(int FullVersion, bool ShareClipboard) {
  // The first version is matched exactly and the second is an exclusive bound: 40301000 gets None,
  // 40301001 Utf8Packet, 40301002 to 40504004 Utf16Packet, and 40504005 upwards ClipboardSender.
  if (!ShareClipboard || FullVersion < kUtf8Version) return TClipTextRoute::None;
  if (FullVersion == kUtf8Version) return TClipTextRoute::Utf8Packet;
  if (FullVersion > kClipboardSenderAbove) return TClipTextRoute::ClipboardSender;
  return TClipTextRoute::Utf16Packet;
}

QByteArray IC_ClipTextBytes(TClipTextRoute Route, const QString& Text) {
  switch (Route) {
    case TClipTextRoute::None: return QByteArray();
    case TClipTextRoute::Utf8Packet: return Text.toUtf8();
    // Utf16Packet and ClipboardSender carry the same bytes; they differ only in the route.
    default: return utf16le(Text);
  }
}

std::optional<QByteArray> IC_ClipFileBytes(int FullVersion, bool ShareClipboard, bool ShareFiles, bool TakesJson,
                                           const QString& MSGJson, const QString& MSGJsonOLD, bool* NotShareFiles) {
  if (NotShareFiles) *NotShareFiles = false;
  // The version must be above kUtf8Version here, so a peer at exactly 40301001 gets clipboard text
  // but no files.
  if (MSGJson.isEmpty() || FullVersion <= kUtf8Version || !ShareClipboard) return std::nullopt;
  if (!ShareFiles) {
    // Set only when file sharing alone stands in the way, so the caller can tell this refusal from
    // the other empty results.
    if (NotShareFiles) *NotShareFiles = true;
    return std::nullopt;
  }
  if (TakesJson) return utf16le(MSGJson);
  // A peer that does not take the JSON form gets the old form, or nothing when there is none.
  if (!MSGJsonOLD.isEmpty()) return utf16le(MSGJsonOLD);
  return std::nullopt;
}

QString IC_ViewerClipTextLine(const QString& Text) {
  return GF_PipeJson(TSignalJson{{"command", PipeCmd::SECLTXT}, {"txt", u8(Text)}});
}

QString IC_ViewerClipFileLine(const QString& MSGJson) {
  return GF_PipeJson(TSignalJson{{"command", PipeCmd::SECLFIL}, {"values", u8(MSGJson)}});
}

bool IC_ViewerTakesClipFiles(bool PipeAllowsFiles, bool PipeSharesClipboard, bool OwnSharesClipboard) {
  // The pipe's file permission is needed in any case, while clipboard sharing on either side is
  // enough.
  return PipeAllowsFiles && (OwnSharesClipboard || PipeSharesClipboard);
}

QString IC_ChatLineForChatWindow(const QString& Msg) {
  // Must stay alive through the parse, since the string_view only points into it.
  const QByteArray bytes = Msg.toUtf8();
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  const TSignalJson in =
      corvane::protocol::ReadJson<TSignalJson>(std::string_view(bytes.constData(), bytes.size()), &why);
  if (!in.is_object()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RTCDesktopControlReceiveChatMessage] REC_JMSG EX ") +
                (why == corvane::protocol::TJsonRefusal::TooDeep
                     ? QString::fromStdString(corvane::protocol::JsonRefusalText(why))
                     : QStringLiteral("not an object")));
    return QString();
  }
  // The message is rebuilt from the listed members, so anything else in the input is left out.
  // Absent members stay absent, and a number such as 5 arrives as the text "5".
  TSignalJson msg = TSignalJson::object();
  for (const char* k : {"time", "text", "SenderPeer", "direction", "forwardMsg", "receiverPeer"})
    if (in.contains(k)) msg[k] = memberText(in[k]);
  if (in.contains("chatRoomInfo") && in["chatRoomInfo"].is_object()) {
    const TSignalJson& ri = in["chatRoomInfo"];
    TSignalJson room = TSignalJson::object();
    for (const char* k : {"ownerAdmin", "startTime"})
      if (ri.contains(k)) room[k] = memberText(ri[k]);
    if (ri.contains("peers")) {
      // A peers member that is not an array yields an empty list; without the member, room has no
      // peers at all.
      TSignalJson peers = TSignalJson::array();
      if (ri["peers"].is_array())
        for (const auto& p : ri["peers"]) peers.push_back(memberText(p));
      room["peers"] = peers;
    }
    msg["chatRoomInfo"] = room;
  }
  return GF_PipeJson(TSignalJson{{"command", PipeCmd::RECEIVECHATMSG}, {"msgtopeer", msg}});
}

TTransferReport IC_TransferReport(TTRansferType Type, TFT_Event Event, TQXTCFileTrasnferStatus Status,
                                  std::int64_t FileSize, std::int64_t TotalBytesSent) {
  TTransferReport r;
  // Any other type leaves Direction empty.
  r.Direction = Type == TTRansferType::TTSend      ? QStringLiteral("SEND")
                : Type == TTRansferType::TTReceive ? QStringLiteral("RECEIVE")
                                                   : QString();
  switch (Event) {
    case TFT_Event::TFT_Add:
      r.Status = QStringLiteral("WAITING");
      r.Progress = 0;
      break;
    case TFT_Event::TFT_Progress:
      r.Status = QStringLiteral("TRANSFERING");
      // A file of size 0 has nothing to go: 0 % until it completes.
      r.Progress = FileSize > 0 ? int(std::llround(double(TotalBytesSent) * 100.0 / double(FileSize))) : 0;
      // The percentage is computed in double, so a large byte count times 100 cannot overflow 64
      // bits. Rounding can show 100 before completion: 995 of 1000 bytes is 99.5 and becomes 100.
      // A count beyond the file size, such as 1500 of 1000, is cut from 150 to 100.
      if (r.Progress < 0) r.Progress = 0;
      if (r.Progress > 100) r.Progress = 100;
      break;
    case TFT_Event::TFT_Complete:
      switch (Status) {
        case TQXTCFileTrasnferStatus::FTS_Transferring: r.Status = QStringLiteral("TRANSFERING"); break;
        case TQXTCFileTrasnferStatus::FTS_Completed: r.Status = QStringLiteral("COMPLETED"); break;
        case TQXTCFileTrasnferStatus::FTS_Verifying: r.Status = QStringLiteral("VERIFING"); break;
        case TQXTCFileTrasnferStatus::FTS_FileError: r.Status = QStringLiteral("ERROR"); break;
        case TQXTCFileTrasnferStatus::FTS_Cancelled: r.Status = QStringLiteral("CANCELLED"); break;
        case TQXTCFileTrasnferStatus::FTS_FileInUse: r.Status = QStringLiteral("FILEINUSE"); break;
      }
      // Set for every status, errors and cancellations included, so Status and not Progress tells
      // whether the transfer succeeded.
      r.Progress = 100;
      break;
  }
  return r;
}

bool IC_ControllerCommandAllowed(bool ConnectedController, bool ViewOnly) { return ConnectedController && !ViewOnly; }
