#pragma once
// Everything that travels over the signalling websocket: the messages this program sends to
// the server, the peer envelope two computers exchange through it (written here alone, also
// for the descriptions and candidates of this computer's viewers), the payloads it carries, the
// "control" digest, and the reader of what the server sends.
//
// Two JSON writers are used and the choice is part of each message's form: the protocol
// writer leaves "/" and non-ASCII characters as they are; the general writer escapes "/"
// and writes characters below 32 and above 127 as "\u" escapes.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "QXTCJsonRead.h"

using TSignalJson = nlohmann::ordered_json;

// ---- writers ----
enum class TJsonWriter { Protocol, General, GeneralNoUnicodeEscape };
std::string SP_Write(const TSignalJson& Value, TJsonWriter Writer);

// SHA-256 of password + salt as 64 lower-case hexadecimal digits.
QString SP_ControlDigest(const QString& Password, const QString& Salt = QString());
// The fixed salt (a setting may replace it; the default is the value every server expects).
QString SP_DefaultControlSalt();

// ---- messages to the server ----
struct TSignalLoginValues {
  QString password_remote;
  QString id_remote;
  QString username = "SYSTEM";
  QString country, language, ipaddress_lan, os_version_number, os_version_full, computer_name,
      computer_descr, organization_name, version_remote;
  bool service = false;
  int screen_width = 0, screen_height = 0;
  QString operator_user, operator_pwd, device = "PC", device_guid, remote_guid;
  qint64 pc_ram = 0;
  QString pc_cpu;
  int num_monitor = 1;
  bool allowonlyviewing = false, notallowaddaddressbook = false;
  int active_monitor = 0;
  QString token;
  QStringList mac_addresses;  // physical, externally connected adapters
  bool beta_channel = false, is_rebranded = false;
};
QString SP_Login(const TSignalLoginValues& V);
// "updatelogin1": token_user is the account's stored token.
QString SP_UpdateLogin1(const TSignalLoginValues& V, const QString& token_user);
QString SP_UpdateDisplaySettings(const TSignalLoginValues& V);
// id_group is written only when not empty.
QString SP_AddToBook(const QString& OwnId, const QString& IdTarget, const QString& PasswordTarget,
                     const QString& IdGroup);
QString SP_AutoAddToBook(const QString& MaUsername, const QString& IdTarget, const QString& PasswordTarget);
QString SP_RemFromBook(const QString& OwnId, const QString& IdComputer, const QString& IdLicense);

// ---- peer envelope ----
struct TSignalOwnValues {
  QString id, computer_name, ipaddress_lan, ipaddress_public, organization_name;
  int major = 0, minor = 0, release = 0, build = 0;
  bool onDefaultRelay = true;
  QString remoteguid;
  QString videoCodec = "H264";  // configured codec word
  bool elevatedAsSystem = false;
  bool systemAudio = false;
};
struct TSignalInvite {
  bool AllowFileSharing = false, AllowOnlyVieving = false, NeedApprovation = false, ShareClipboard = false;
};
enum class TSignalQuality { VQ_NONE, VQ_Poor, VQ_Lower, VQ_Medium, VQ_Highest, VQ_Ultra };
QString SP_QualityWord(TSignalQuality Q);
// The program version as one integer: 4.7.3.3 -> 40703003.
qint64 SP_FullVersion(int Major, int Minor, int Release, int Build);

// The envelope of a peer message. Payload is the payload object's text (or empty). Quality is
// written only for "init"; Invite only when given.
QString PrepareJSONMessage(const TSignalOwnValues& Own, const QString& To, const QString& Type,
                           const QString& Payload, TSignalQuality Quality = TSignalQuality::VQ_Medium,
                           const std::optional<TSignalInvite>& Invite = std::nullopt);
QString PrepareJSONMesssageToElevate(const TSignalOwnValues& Own, const QString& To, const QString& UserName,
                                     const QString& Password, const QString& Domain);
// Payload objects (general writer).
QString SP_SdpPayload(const QString& Type, const QString& Sdp, TJsonWriter Writer = TJsonWriter::General);
QString SP_CandidatePayload(int Label, const QString& Mid, const QString& Candidate,
                            TJsonWriter Writer = TJsonWriter::General);

// A viewer's description or candidate as the main program relays it to the host: this
// computer's identity first, then the envelope (protocol writer).
struct TSignalRelayIdentity {
  QString computer_descr, computer_name, ipaddress_lan, ipaddress_public, organization_name, remoteversion;
  qint64 fullremoteversion = 0;
  bool onDefaultRelay = true;
};
QString SP_RelayedPeerMessage(const TSignalRelayIdentity& Own, const QString& From, const QString& To,
                              const QString& Type, const QString& Payload);

// ---- reader ----
enum class TServerTextKind {
  Ping,            // "ping"
  IdNotFound,      // "IDNOTFOUND"
  LoginReply,      // "response" / "login"
  UpdateLoginReply,// "response" / "updatelogin"
  Notification,    // "notification"
  PeerMessage,     // "message"
  CommandOnly,     // no "msg", but a "cmd"
  Ignored,         // a valid object this program does not handle
  Malformed        // not a JSON object, or a key of the wrong type
};
struct TServerText {
  TServerTextKind Kind = TServerTextKind::Malformed;
  TSignalJson Json;    // the object (empty for plain texts and malformed input)
  QString Type;        // "type" when a string
  QString Cmd;         // "cmd" when a string
  QString Error;       // why a text was judged malformed
};
// Sizes beyond this are dropped unread.
inline constexpr qsizetype kMaxServerTextBytes = 4 * 1024 * 1024;
TServerText SP_ReadServerText(const QString& Text);

// A string member, or empty when absent, null or of another kind (numbers as their text).
QString SP_Str(const TSignalJson& Obj, const char* Key);
bool SP_Has(const TSignalJson& Obj, const char* Key);

// This computer's own security options for an incoming request (see GetIntPeeerMessage).
struct TSignalSecurityDefaults {
  bool ShareClipboard = false, AllowOnlyViewing = false, NeedApprovation = false, ShareFiles = false,
       AllowPrivacyMode = false;
};
