/*
 * Builds the JSON texts sent to the signalling server and to peers, and sorts the texts that come
 * in. Each builder fills a TSignalJson and passes it to SP_Write, whose writer argument picks the
 * escaping style; WriteValue walks the tree and WriteString does the escaping. Payload builders
 * return JSON text that the envelope builders then carry as a string. On the way in,
 * SP_ReadServerText checks size, depth and shape before it sets a kind and hands over the parsed
 * object.
 */
#include "QXTCSignallingCodec.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Appends s in quotes in one of three styles. Protocol leaves slashes and non-ASCII characters
// alone, GeneralNoUnicodeEscape escapes slashes but keeps UTF-8, and General escapes both, so its
// output is pure ASCII.
void WriteString(std::string& out, const std::string& s, TJsonWriter w) {
  out += '"';
  const bool escapeSlash = w != TJsonWriter::Protocol;
  const bool escapeHigh = w == TJsonWriter::General;
  // Walk UTF-8 and write code points; escapes use UTF-16 units.
  size_t i = 0;
  auto hex4 = [&out](unsigned v) {
    static const char* d = "0123456789abcdef";
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += d[(v >> s) & 0xF];
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') { out += "\\\""; ++i; continue; }
    if (c == '\\') { out += "\\\\"; ++i; continue; }
    if (c == '/') { out += escapeSlash ? "\\/" : "/"; ++i; continue; }
    if (c < 0x20) {
      if (escapeHigh) hex4(c);
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c == '\b') out += "\\b";
      else if (c == '\f') out += "\\f";
      else hex4(c);
      ++i;
      continue;
    }
    if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
    // Multi-byte sequence (input comes from nlohmann, which holds valid UTF-8 or replaces it).
    int len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
    // A sequence cut off by the end of the string is handled as a single byte, which keeps s[i +
    // k] below from reading past the end.
    if (i + len > s.size()) len = 1;
    if (!escapeHigh || len == 1) {
      // A byte that starts no full sequence becomes the replacement character in General; the
      // other styles copy it unchanged.
      if (len == 1 && escapeHigh) hex4(0xFFFD);
      else out.append(s, i, len);
      i += len;
      continue;
    }
    // The mask drops the length bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F,
    // which leaves 3; adding the low six bits 0x29 gives 0xE9.
    unsigned cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      hex4(0xD800 + (cp >> 10));
      hex4(0xDC00 + (cp & 0x3FF));
    } else {
      hex4(cp);
    }
    i += len;
  }
  out += '"';
}

// Writes a value without spaces or line breaks, calling itself for members and elements, so stack
// use grows with nesting. Object members come out in the container's own iteration order.
void WriteValue(std::string& out, const TSignalJson& v, TJsonWriter w) {
  switch (v.type()) {
    case TSignalJson::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        WriteString(out, it.key(), w);
        out += ':';
        WriteValue(out, it.value(), w);
      }
      out += '}';
      break;
    }
    case TSignalJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, e, w);
      }
      out += ']';
      break;
    }
    case TSignalJson::value_t::string:
      WriteString(out, v.get_ref<const std::string&>(), w);
      break;
    default:
      // Numbers, booleans and null contain nothing to escape, so the library's own text is the
      // same for all writers.
      out += v.dump();
  }
}

std::string U8(const QString& s) { return s.toStdString(); }
// Flags travel as the strings "1" and "0", not as JSON booleans.
const char* B(bool b) { return b ? "1" : "0"; }
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string SP_Write(const TSignalJson& Value, TJsonWriter Writer) {
  std::string out;
  WriteValue(out, Value, Writer);
  return out;
}

QString SP_DefaultControlSalt() { return QStringLiteral("quillbrickmeadowz"); }

// Hashes the UTF-8 bytes of password followed by salt with SHA-256 and returns 64 lowercase hex
// characters. An empty Salt means the default one, so a caller cannot ask for an unsalted digest.
QString SP_ControlDigest(const QString& Password, const QString& Salt) {
  const QString salt = Salt.isEmpty() ? SP_DefaultControlSalt() : Salt;
  return QString::fromLatin1(
      QCryptographicHash::hash((Password + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString SP_Login(const TSignalLoginValues& V) {
  TSignalJson j;
  j["msg"] = "login";
  j["control"] = U8(SP_ControlDigest(V.password_remote));
  j["id_remote"] = U8(V.id_remote);
  j["password_remote"] = U8(V.password_remote);
  j["username"] = U8(V.username);
  j["country"] = U8(V.country);
  j["language"] = U8(V.language);
  j["ipaddress_lan"] = U8(V.ipaddress_lan);
  j["os_version_number"] = U8(V.os_version_number);
  j["os_version_full"] = U8(V.os_version_full);
  j["computer_name"] = U8(V.computer_name);
  j["computer_descr"] = U8(V.computer_descr);
  j["organization_name"] = U8(V.organization_name);
  j["version_remote"] = U8(V.version_remote);
  j["service"] = B(V.service);
  // Numbers in this message are sent as decimal strings, like the flags.
  j["screen_width"] = std::to_string(V.screen_width);
  j["screen_height"] = std::to_string(V.screen_height);
  j["operator_user"] = U8(V.operator_user);
  j["operator_pwd"] = U8(V.operator_pwd);
  j["device"] = U8(V.device);
  j["device_guid"] = U8(V.device_guid);
  j["remote_guid"] = U8(V.remote_guid);
  j["pc_ram"] = std::to_string(V.pc_ram);
  j["pc_cpu"] = U8(V.pc_cpu);
  j["version"] = "x64";
  j["num_monitor"] = std::to_string(V.num_monitor);
  j["allowonlyviewing"] = B(V.allowonlyviewing);
  j["notallowaddaddressbook"] = B(V.notallowaddaddressbook);
  j["active_monitor"] = std::to_string(V.active_monitor);
  j["token"] = U8(V.token);
  // The key is left out altogether when there are no addresses; several are joined into one string
  // with bars.
  if (!V.mac_addresses.isEmpty()) j["mac_address"] = U8(V.mac_addresses.join('|'));
  j["beta_channel"] = B(V.beta_channel);
  j["is_rebranded"] = B(V.is_rebranded);
  return Q(SP_Write(j, TJsonWriter::Protocol));
}

QString SP_UpdateLogin1(const TSignalLoginValues& V, const QString& token_user) {
  TSignalJson j;
  j["msg"] = "updatelogin1";
  j["control"] = U8(SP_ControlDigest(V.password_remote));
  j["id_remote"] = U8(V.id_remote);
  j["password_remote"] = U8(V.password_remote);
  j["remote_guid"] = U8(V.remote_guid);
  j["organization_name"] = U8(V.organization_name);
  j["computer_descr"] = U8(V.computer_descr);
  j["operator_user"] = U8(V.operator_user);
  j["operator_pwd"] = U8(V.operator_pwd);
  j["token_user"] = U8(token_user);
  j["allowonlyviewing"] = B(V.allowonlyviewing);
  j["notallowaddaddressbook"] = B(V.notallowaddaddressbook);
  return Q(SP_Write(j, TJsonWriter::General));
}

// Repeats the identifying fields of the login but adds just the screen and monitor values, so a
// display change does not need the full login text.
QString SP_UpdateDisplaySettings(const TSignalLoginValues& V) {
  TSignalJson j;
  j["msg"] = "updatedisplaysettings";
  j["control"] = U8(SP_ControlDigest(V.password_remote));
  j["id_remote"] = U8(V.id_remote);
  j["password_remote"] = U8(V.password_remote);
  j["remote_guid"] = U8(V.remote_guid);
  j["screen_width"] = std::to_string(V.screen_width);
  j["screen_height"] = std::to_string(V.screen_height);
  j["num_monitor"] = std::to_string(V.num_monitor);
  j["active_monitor"] = std::to_string(V.active_monitor);
  return Q(SP_Write(j, TJsonWriter::Protocol));
}

QString SP_AddToBook(const QString& OwnId, const QString& IdTarget, const QString& PasswordTarget,
                     const QString& IdGroup) {
  TSignalJson j;
  j["msg"] = "addtobook";
  j["id_remote"] = U8(OwnId);
  j["id_target"] = U8(IdTarget);
  j["password_target"] = U8(PasswordTarget);
  // Fixed, whatever PasswordTarget holds: the caller has to pass a password that is already
  // hashed.
  j["hashed_password"] = "1";
  // Without a group the key is absent rather than empty.
  if (!IdGroup.isEmpty()) j["id_group"] = U8(IdGroup);
  return Q(SP_Write(j, TJsonWriter::Protocol));
}

QString SP_AutoAddToBook(const QString& MaUsername, const QString& IdTarget, const QString& PasswordTarget) {
  TSignalJson j;
  j["msg"] = "autoaddtobook";
  j["ma_username"] = U8(MaUsername);
  j["id_target"] = U8(IdTarget);
  j["password_target"] = U8(PasswordTarget);
  // 64 characters is the length of a SHA-256 digest in hex, as SP_ControlDigest returns; any other
  // length is announced as not hashed.
  j["hashed_password"] = PasswordTarget.size() == 64 ? "1" : "0";
  return Q(SP_Write(j, TJsonWriter::GeneralNoUnicodeEscape));
}

QString SP_RemFromBook(const QString& OwnId, const QString& IdComputer, const QString& IdLicense) {
  TSignalJson j;
  j["msg"] = "remfrombook";
  j["id_remote"] = U8(OwnId);
  j["id_computer"] = U8(IdComputer);
  j["id_license"] = U8(IdLicense);
  return Q(SP_Write(j, TJsonWriter::General));
}

// The parameter hides the string helper Q inside this function. Medium also covers values outside
// the named cases.
QString SP_QualityWord(TSignalQuality Q) {
  switch (Q) {
    case TSignalQuality::VQ_Poor: return QStringLiteral("VQ_Poor");
    case TSignalQuality::VQ_Lower: return QStringLiteral("VQ_Lower");
    case TSignalQuality::VQ_Highest: return QStringLiteral("VQ_Highest");
    default: return QStringLiteral("VQ_Medium");
  }
}

qint64 SP_FullVersion(int Major, int Minor, int Release, int Build) {
  return qint64(Major) * 10000000 + qint64(Minor) * 100000 + qint64(Release) * 1000 + Build;
}

namespace {

QString VersionText(const TSignalOwnValues& O) {
  return QStringLiteral("%1.%2.%3.%4").arg(O.major).arg(O.minor).arg(O.release).arg(O.build);
}

void Describe(TSignalJson& j, const TSignalOwnValues& O, bool withGuid) {
  j["computer_descr"] = U8(O.computer_name);
  j["computer_name"] = U8(O.computer_name);
  j["ipaddress_lan"] = U8(O.ipaddress_lan);
  j["ipaddress_public"] = U8(O.ipaddress_public);
  j["organization_name"] = U8(O.organization_name);
  j["device"] = "PC";
  // The version goes out twice, as dotted text and as the single number from SP_FullVersion.
  j["remoteversion"] = U8(VersionText(O));
  j["fullremoteversion"] = std::to_string(SP_FullVersion(O.major, O.minor, O.release, O.build));
  (void)withGuid;
}

// The head of every peer envelope.
void EnvelopeHead(TSignalJson& j, const QString& From, const QString& To, const QString& Type) {
  j["msg"] = "message";
  j["from"] = U8(From);
  j["to"] = U8(To);
  j["type"] = U8(Type);
}

// The match is exact and case-sensitive; an empty or unknown name, including "vp8", falls back to
// H264.
std::string CodecWord(const QString& c) {
  if (c == "VP8" || c == "VP9" || c == "AV1" || c == "H265") return U8(c);
  return "H264";
}

}  // namespace

// Wraps a payload for a peer in the envelope, adding this machine's description and session
// settings. Type decides the shape: "conerr" is cut short, "init" also carries the video quality,
// and an invite adds its permissions to whichever other type is sent.
QString PrepareJSONMessage(const TSignalOwnValues& Own, const QString& To, const QString& Type,
                           const QString& Payload, TSignalQuality Quality,
                           const std::optional<TSignalInvite>& Invite) {
  TSignalJson j;
  EnvelopeHead(j, Own.id, To, Type);
  // A connection error returns before the payload, guid and codec keys are added, so Payload,
  // Quality and Invite are ignored for it.
  if (Type == "conerr") {
    Describe(j, Own, false);
    j["JSONVer"] = "100";
    return Q(SP_Write(j, TJsonWriter::General));
  }
  // The payload is a string value, not a nested object, so JSON text inside it has its quotes and
  // backslashes escaped once more.
  j["payload"] = U8(Payload);
  if (Type == "init") j["VideoSetting"] = U8(SP_QualityWord(Quality));
  Describe(j, Own, true);
  j["UseDefaultICE"] = Own.onDefaultRelay ? "0" : "1";
  j["remoteguid"] = U8(Own.remoteguid);
  // Without an invite these keys are absent, which differs from sending them as "0". Their
  // spelling is part of the message, so correcting a key here changes what the peer receives.
  if (Invite) {
    j["AllowFileSharing"] = B(Invite->AllowFileSharing);
    j["AllowOnlyVieving"] = B(Invite->AllowOnlyVieving);
    j["NeedApprovation"] = B(Invite->NeedApprovation);
    j["ShareClipboard"] = B(Invite->ShareClipboard);
    j["Invite"] = "1";
  }
  j["VideoCodec"] = CodecWord(Own.videoCodec);
  j["IsNotElevated"] = Own.elevatedAsSystem ? "0" : "1";
  j["SystemAudioEnabled"] = B(Own.systemAudio);
  return Q(SP_Write(j, TJsonWriter::General));
}

// Uses the same envelope head with a fixed type, but puts its values in keys of their own beside
// it instead of in a payload string.
QString PrepareJSONMesssageToElevate(const TSignalOwnValues& Own, const QString& To, const QString& UserName,
                                     const QString& Password, const QString& Domain) {
  TSignalJson j;
  EnvelopeHead(j, Own.id, To, QStringLiteral("AUTOELEVATE"));
  j["el_username"] = U8(UserName);
  j["el_password"] = U8(Password);
  j["el_domain"] = U8(Domain);
  Describe(j, Own, false);
  j["remoteguid"] = U8(Own.remoteguid);
  return Q(SP_Write(j, TJsonWriter::Protocol));
}

// The caller picks the writer because the result usually travels on as a string inside an
// envelope, where it is escaped a second time. The line breaks of the SDP come out as escapes, so
// the text stays on one line.
QString SP_SdpPayload(const QString& Type, const QString& Sdp, TJsonWriter Writer) {
  TSignalJson j;
  j["type"] = U8(Type);
  j["sdp"] = U8(Sdp);
  return Q(SP_Write(j, Writer));
}

QString SP_CandidatePayload(int Label, const QString& Mid, const QString& Candidate, TJsonWriter Writer) {
  TSignalJson j;
  // Sent as a JSON number, unlike the numeric fields of the login and envelope messages, which are
  // strings.
  j["label"] = Label;
  j["id"] = U8(Mid);
  j["candidate"] = U8(Candidate);
  return Q(SP_Write(j, Writer));
}

// Builds an envelope from identity values that are already formatted, with the sender id passed
// separately from them. Unlike PrepareJSONMessage it adds no guid, codec, quality or invite keys,
// whatever the type.
QString SP_RelayedPeerMessage(const TSignalRelayIdentity& Own, const QString& From, const QString& To,
                              const QString& Type, const QString& Payload) {
  TSignalJson j;
  j["computer_descr"] = U8(Own.computer_descr);
  j["computer_name"] = U8(Own.computer_name);
  j["ipaddress_lan"] = U8(Own.ipaddress_lan);
  j["ipaddress_public"] = U8(Own.ipaddress_public);
  j["organization_name"] = U8(Own.organization_name);
  j["remoteversion"] = U8(Own.remoteversion);
  j["fullremoteversion"] = std::to_string(Own.fullremoteversion);
  j["device"] = "PC";
  j["UseDefaultICE"] = Own.onDefaultRelay ? "0" : "1";
  EnvelopeHead(j, From, To, Type);
  j["payload"] = U8(Payload);
  return Q(SP_Write(j, TJsonWriter::Protocol));
}

// ---- reader ----

bool SP_Has(const TSignalJson& Obj, const char* Key) { return Obj.is_object() && Obj.contains(Key); }

// Returns a scalar member as text. A missing key, null, array or object gives an empty string, so
// callers that must tell absent from empty need SP_Has.
QString SP_Str(const TSignalJson& Obj, const char* Key) {
  // Has to come first: operator[] on a const object requires the key to exist.
  if (!SP_Has(Obj, Key)) return {};
  const auto& v = Obj[Key];
  if (v.is_string()) return Q(v.get<std::string>());
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  // QString::number keeps six significant digits by default, so 1234567.0 reads as "1.23457e+06".
  if (v.is_number_float()) return QString::number(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// Sorts one server text into a kind. The two bare words are matched before any parsing because
// they are not JSON. A refused text returns with Error set and Json unfilled, so callers should
// look at Error before using the rest.
TServerText SP_ReadServerText(const QString& Text) {
  TServerText r;
  if (Text == QLatin1String("ping")) { r.Kind = TServerTextKind::Ping; return r; }
  if (Text == QLatin1String("IDNOTFOUND")) { r.Kind = TServerTextKind::IdNotFound; return r; }
  const QByteArray bytes = Text.toUtf8();
  // The limit counts UTF-8 bytes, so the text is converted before it is measured.
  if (bytes.size() > kMaxServerTextBytes) { r.Error = "too large"; return r; }
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  // The view points into bytes without copying, so bytes must outlive this call.
  TSignalJson j = corvane::protocol::ReadJson<TSignalJson>(std::string_view(bytes.constData(), bytes.size()), &why);
  // Excessive nesting gets its own message; other parse failures fall through to the general one
  // below.
  if (why == corvane::protocol::TJsonRefusal::TooDeep) {
    r.Error = QString::fromStdString(corvane::protocol::JsonRefusalText(why));
    return r;
  }
  if (j.is_discarded() || !j.is_object()) { r.Error = "not a JSON object"; return r; }
  // Checked before SP_Str is used, which would otherwise turn a "msg" of 5 into the text "5". A
  // missing key passes.
  for (const char* k : {"msg", "type", "cmd"}) {
    if (j.contains(k) && !j[k].is_string()) {
      r.Error = QStringLiteral("\"%1\" is not a string").arg(k);
      return r;
    }
  }
  r.Type = SP_Str(j, "type");
  r.Cmd = SP_Str(j, "cmd");
  const QString msg = SP_Str(j, "msg");
  // A "cmd" decides the kind just when "msg" is absent; beside a "msg" it is still reported in
  // Cmd. Responses of a type not named here are ignored.
  if (!j.contains("msg")) r.Kind = j.contains("cmd") ? TServerTextKind::CommandOnly : TServerTextKind::Ignored;
  else if (msg == "message") r.Kind = TServerTextKind::PeerMessage;
  else if (msg == "response" && r.Type == "login") r.Kind = TServerTextKind::LoginReply;
  else if (msg == "response" && r.Type == "updatelogin") r.Kind = TServerTextKind::UpdateLoginReply;
  else if (msg == "notification") r.Kind = TServerTextKind::Notification;
  else r.Kind = TServerTextKind::Ignored;
  // Moved last, because the tests above still read j.
  r.Json = std::move(j);
  return r;
}

