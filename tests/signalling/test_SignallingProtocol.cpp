// Wire texts of the signalling messages (golden, byte for byte), the two writers, the
// "control" digest and the reader of what the server and peers send, malformed input included.

#include <gtest/gtest.h>

#include "UN_SignallingProtocol.h"

namespace {

// Expected "control" value for the password "abc1234". The digest test and the golden texts of the
// login, updatelogin1 and updatedisplaysettings messages share it, and Values() sets the same
// password, so the two have to change together.
const char* kDigest = "e81facc04904126f74efb2ebc57492e8aa57849919fc33e534710dc6728f9351";  // "abc1234"

// Login values for the golden texts. Nearly every field gets its own recognisable value, so a
// writer that puts a field under the wrong key changes the text. Numbers and switches go on the
// wire as strings: 1920 becomes "1920" and true becomes "1".
TSignalLoginValues Values() {
  TSignalLoginValues v;
  v.password_remote = "abc1234";
  v.id_remote = "123456789";
  v.country = "Italy";
  v.language = "it";
  v.ipaddress_lan = "192.168.1.5";
  v.os_version_number = "6.1";
  v.os_version_full = "Debian 12/x86_64";
  v.computer_name = "PC-1";
  v.computer_descr = QString::fromUtf8("Desk \xC3\xA8");
  v.organization_name = "ACME";
  v.version_remote = "4.8.0.1";
  v.service = true;
  v.screen_width = 1920;
  v.screen_height = 1080;
  v.operator_user = "op@x";
  v.operator_pwd = "opw";
  v.device_guid = "dg";
  v.remote_guid = "rg";
  v.pc_ram = 8192;
  v.pc_cpu = "CPU";
  v.num_monitor = 2;
  // Set, so it is written as "1"; the view-only switch is not set here and the golden texts expect
  // "0" for it, which covers both forms of a switch.
  v.notallowaddaddressbook = true;
  v.active_monitor = 1;
  v.token = "tk";
  // The addresses are joined with a bar into one string, here "aa|bb". An empty list leaves the
  // key out altogether, which the "login without adapters" case checks.
  v.mac_addresses = {"aa", "bb"};
  v.is_rebranded = true;
  return v;
}

// The sending computer's own values for the peer envelopes. The computer name is expected twice in
// kDescribe, as computer_descr and as computer_name, and the four version numbers appear there
// both dotted and packed into one number.
TSignalOwnValues Own() {
  TSignalOwnValues o;
  o.id = "123456789";
  o.computer_name = "PC-1";
  o.ipaddress_lan = "192.168.1.5";
  o.ipaddress_public = "203.0.113.7";
  o.organization_name = "ACME";
  o.major = 4;
  o.minor = 7;
  o.release = 3;
  o.build = 3;
  o.remoteguid = "rg";
  o.videoCodec = "VP9";
  o.systemAudio = true;
  return o;
}

// Converts to UTF-8 bytes, so the comparisons with the narrow literals are byte for byte and a
// failure prints readable text.
std::string S(const QString& q) { return q.toStdString(); }

const std::string kDescribe =
    R"("computer_descr":"PC-1","computer_name":"PC-1","ipaddress_lan":"192.168.1.5","ipaddress_public":"203.0.113.7","organization_name":"ACME","device":"PC","remoteversion":"4.7.3.3","fullremoteversion":"40703003")";

// The password with a non-ASCII letter pins the encoding that is hashed: another encoding of the
// same characters would give another digest, and the plain ASCII password would not show it.
TEST(SignallingProtocol, ControlDigestIsSaltedSha256InLowerHex) {
  EXPECT_EQ(S(SP_ControlDigest("abc1234")), kDigest);
  EXPECT_EQ(S(SP_ControlDigest(QString::fromUtf8("p\xC3\xA4sswort"))),
            "9fdc43114d25f38379ada77089980266500be3c369b984a28fcd758abcfc594b");
  EXPECT_EQ(S(SP_ControlDigest("")), "6688bdee6f29993f1d7f65fc9744aa4014bc66f0a5fedb72981f2e5c84454864");
}

struct Golden {
  const char* name;
  std::string text;
  std::string expected;
};

// Compares whole texts instead of parsed JSON, so the order of the keys, the escaping and the
// string form of numbers are all fixed. Adding, moving or re-escaping a key in a writer fails here
// even where a JSON parser would see no difference.
TEST(SignallingProtocol, GoldenTextsOfEveryMessageSent) {
  TSignalLoginValues noMac = Values();
  noMac.mac_addresses.clear();
  const std::string d = kDigest;
  // 64 characters from the hex alphabet have the form of a SHA-256 digest, so SP_AutoAddToBook
  // marks this password with hashed_password "1"; the word "short" in the next case is marked "0".
  const std::string a64(64, 'a');
  const std::vector<Golden> cases = {
      {"login", S(SP_Login(Values())),
       R"({"msg":"login","control":")" + d +
           R"(","id_remote":"123456789","password_remote":"abc1234","username":"SYSTEM","country":"Italy","language":"it","ipaddress_lan":"192.168.1.5","os_version_number":"6.1","os_version_full":"Debian 12/x86_64","computer_name":"PC-1","computer_descr":"Desk )" +
           "\xC3\xA8" +
           R"(","organization_name":"ACME","version_remote":"4.8.0.1","service":"1","screen_width":"1920","screen_height":"1080","operator_user":"op@x","operator_pwd":"opw","device":"PC","device_guid":"dg","remote_guid":"rg","pc_ram":"8192","pc_cpu":"CPU","version":"x64","num_monitor":"2","allowonlyviewing":"0","notallowaddaddressbook":"1","active_monitor":"1","token":"tk","mac_address":"aa|bb","beta_channel":"0","is_rebranded":"1"})"},
      {"login without adapters", S(SP_Login(noMac)),
       R"({"msg":"login","control":")" + d +
           R"(","id_remote":"123456789","password_remote":"abc1234","username":"SYSTEM","country":"Italy","language":"it","ipaddress_lan":"192.168.1.5","os_version_number":"6.1","os_version_full":"Debian 12/x86_64","computer_name":"PC-1","computer_descr":"Desk )" +
           "\xC3\xA8" +
           R"(","organization_name":"ACME","version_remote":"4.8.0.1","service":"1","screen_width":"1920","screen_height":"1080","operator_user":"op@x","operator_pwd":"opw","device":"PC","device_guid":"dg","remote_guid":"rg","pc_ram":"8192","pc_cpu":"CPU","version":"x64","num_monitor":"2","allowonlyviewing":"0","notallowaddaddressbook":"1","active_monitor":"1","token":"tk","beta_channel":"0","is_rebranded":"1"})"},
      {"updatelogin1", S(SP_UpdateLogin1(Values(), "TU")),
       R"({"msg":"updatelogin1","control":")" + d +
           R"(","id_remote":"123456789","password_remote":"abc1234","remote_guid":"rg","organization_name":"ACME","computer_descr":"Desk \u00e8","operator_user":"op@x","operator_pwd":"opw","token_user":"TU","allowonlyviewing":"0","notallowaddaddressbook":"1"})"},
      {"updatedisplaysettings", S(SP_UpdateDisplaySettings(Values())),
       R"({"msg":"updatedisplaysettings","control":")" + d +
           R"(","id_remote":"123456789","password_remote":"abc1234","remote_guid":"rg","screen_width":"1920","screen_height":"1080","num_monitor":"2","active_monitor":"1"})"},
      {"addtobook", S(SP_AddToBook("123456789", "987654321", "p/w", "")),
       R"({"msg":"addtobook","id_remote":"123456789","id_target":"987654321","password_target":"p/w","hashed_password":"1"})"},
      {"addtobook with group", S(SP_AddToBook("123456789", "987654321", "p/w", "g1")),
       R"({"msg":"addtobook","id_remote":"123456789","id_target":"987654321","password_target":"p/w","hashed_password":"1","id_group":"g1"})"},
      {"autoaddtobook hashed", S(SP_AutoAddToBook(QString::fromUtf8("ma/\xC3\xA8"), "987654321", QString::fromStdString(a64))),
       R"({"msg":"autoaddtobook","ma_username":"ma\/)" + std::string("\xC3\xA8") +
           R"(","id_target":"987654321","password_target":")" + a64 + R"(","hashed_password":"1"})"},
      {"autoaddtobook plain", S(SP_AutoAddToBook("ma", "987654321", "short")),
       R"({"msg":"autoaddtobook","ma_username":"ma","id_target":"987654321","password_target":"short","hashed_password":"0"})"},
      {"remfrombook", S(SP_RemFromBook("123456789", "rg", "lic/1")),
       R"({"msg":"remfrombook","id_remote":"123456789","id_computer":"rg","id_license":"lic\/1"})"},
      {"init", S(PrepareJSONMessage(Own(), "987654321", "init", "", TSignalQuality::VQ_Ultra)),
       R"({"msg":"message","from":"123456789","to":"987654321","type":"init","payload":"","VideoSetting":"VQ_Medium",)" +
           kDescribe + R"(,"UseDefaultICE":"0","remoteguid":"rg","VideoCodec":"VP9","IsNotElevated":"1","SystemAudioEnabled":"1"})"},
      {"offer", S(PrepareJSONMessage(Own(), "987654321", "offer", SP_SdpPayload("offer", "v=0\r\n"), TSignalQuality::VQ_Poor)),
       R"({"msg":"message","from":"123456789","to":"987654321","type":"offer","payload":"{\"type\":\"offer\",\"sdp\":\"v=0\\u000d\\u000a\"}",)" +
           kDescribe + R"(,"UseDefaultICE":"0","remoteguid":"rg","VideoCodec":"VP9","IsNotElevated":"1","SystemAudioEnabled":"1"})"},
      {"invite switches", S(PrepareJSONMessage(Own(), "987654321", "answer", "", TSignalQuality::VQ_Medium, TSignalInvite{true, false, true, false})),
       R"({"msg":"message","from":"123456789","to":"987654321","type":"answer","payload":"",)" + kDescribe +
           R"(,"UseDefaultICE":"0","remoteguid":"rg","AllowFileSharing":"1","AllowOnlyVieving":"0","NeedApprovation":"1","ShareClipboard":"0","Invite":"1","VideoCodec":"VP9","IsNotElevated":"1","SystemAudioEnabled":"1"})"},
      {"conerr", S(PrepareJSONMessage(Own(), "987654321", "conerr", "ignored")),
       R"({"msg":"message","from":"123456789","to":"987654321","type":"conerr",)" + kDescribe + R"(,"JSONVer":"100"})"},
      {"AUTOELEVATE", S(PrepareJSONMesssageToElevate(Own(), "987654321", "admin", "s3/cret", "")),
       R"({"msg":"message","from":"123456789","to":"987654321","type":"AUTOELEVATE","el_username":"admin","el_password":"s3/cret","el_domain":"",)" +
           kDescribe + R"(,"remoteguid":"rg"})"},
      {"candidate payload", S(SP_CandidatePayload(0, "0", "candidate:1 1 UDP 2 127.0.0.1 5000 typ host")),
       R"({"label":0,"id":"0","candidate":"candidate:1 1 UDP 2 127.0.0.1 5000 typ host"})"},
      {"pong", "pong", "pong"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(SignallingProtocol, EnvelopeOnOtherRelayElevatedAndOtherCodec) {
  TSignalOwnValues o = Own();
  // The wire key has the opposite sense of this field: not being on the default relay is written
  // as UseDefaultICE "1", while Own() gives "0".
  o.onDefaultRelay = false;
  // Inverted on the wire as well: elevated as system gives IsNotElevated "0".
  o.elevatedAsSystem = true;
  o.systemAudio = false;
  // This codec name is not passed on; the envelope carries H264 in its place, whereas "VP9" from
  // Own() goes through unchanged.
  o.videoCodec = "THEORA";
  const std::string t = S(PrepareJSONMessage(o, "987654321", "wolok", ""));
  // The fragment runs from UseDefaultICE to the closing brace, so it also proves that nothing
  // follows these keys and that, with no invitation given, no switches stand between remoteguid
  // and VideoCodec.
  EXPECT_NE(t.find(R"("UseDefaultICE":"1","remoteguid":"rg","VideoCodec":"H264","IsNotElevated":"0","SystemAudioEnabled":"0"})"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("VideoSetting"), std::string::npos);
}

TEST(SignallingProtocol, QualityWordsAndFullVersion) {
  // VQ_NONE and VQ_Ultra have no word of their own on the wire and are both sent as VQ_Medium.
  const std::vector<std::pair<TSignalQuality, const char*>> words = {
      {TSignalQuality::VQ_Poor, "VQ_Poor"},       {TSignalQuality::VQ_Lower, "VQ_Lower"},
      {TSignalQuality::VQ_Medium, "VQ_Medium"},   {TSignalQuality::VQ_Highest, "VQ_Highest"},
      {TSignalQuality::VQ_NONE, "VQ_Medium"},     {TSignalQuality::VQ_Ultra, "VQ_Medium"}};
  for (const auto& [q, w] : words) EXPECT_EQ(S(SP_QualityWord(q)), w);
  // The parts are packed as decimal digits: two each for minor and release, three for build. 4,
  // 07, 03, 003 gives 40703003, and 4, 08, 00, 001 gives 40800001.
  EXPECT_EQ(SP_FullVersion(4, 7, 3, 3), 40703003);
  EXPECT_EQ(SP_FullVersion(4, 8, 0, 1), 40800001);
}

TEST(SignallingProtocol, GeneralWriterEscapesControlAndNonAsciiAsUtf16Units) {
  TSignalJson j;
  // One string with each kind of character the writers treat differently: a control character, a
  // slash, a quote, a backslash, a character outside the 16-bit range (four UTF-8 bytes) and an
  // accented letter (two bytes).
  j["k"] = std::string("a\x01/\"\\\xF0\x9F\x98\x80\xC3\xA8");
  EXPECT_EQ(SP_Write(j, TJsonWriter::General), R"({"k":"a\u0001\/\"\\\ud83d\ude00\u00e8"})");
  // The Protocol writer escapes just the control character, the quote and the backslash here; the
  // slash and the UTF-8 bytes pass through as they are.
  EXPECT_EQ(SP_Write(j, TJsonWriter::Protocol), "{\"k\":\"a\\u0001/\\\"\\\\\xF0\x9F\x98\x80\xC3\xA8\"}");
  // Whatever a writer makes, a reader reads back unchanged.
  for (auto w : {TJsonWriter::General, TJsonWriter::Protocol, TJsonWriter::GeneralNoUnicodeEscape})
    EXPECT_EQ(TSignalJson::parse(SP_Write(j, w)), j);
}

struct ReadCase {
  const char* text;
  TServerTextKind kind;
};

// Malformed and Ignored are kept apart. Text that is neither a known bare word nor a JSON object,
// or whose msg, type or cmd is not a string, is Malformed; a well-formed object with an unknown or
// absent msg or type is Ignored. Case matters in both places: "PING" is Malformed, and a key "Msg"
// counts as no msg at all.
TEST(SignallingProtocol, ReaderSortsEveryTextAndDropsMalformedOnes) {
  const std::vector<ReadCase> cases = {
      {"ping", TServerTextKind::Ping},
      {"IDNOTFOUND", TServerTextKind::IdNotFound},
      {"PING", TServerTextKind::Malformed},
      {"", TServerTextKind::Malformed},
      {"{", TServerTextKind::Malformed},
      {"[1,2]", TServerTextKind::Malformed},
      {"\"msg\"", TServerTextKind::Malformed},
      {"{}", TServerTextKind::Ignored},
      {R"({"msg":"response","type":"login","result":"authorized"})", TServerTextKind::LoginReply},
      {R"({"msg":"response","type":"updatelogin"})", TServerTextKind::UpdateLoginReply},
      {R"({"msg":"response","type":"other"})", TServerTextKind::Ignored},
      {R"({"msg":"response"})", TServerTextKind::Ignored},
      {R"({"msg":"notification","type":"hostinbook","from":"x"})", TServerTextKind::Notification},
      {R"({"msg":"message","from":"1","to":"2","type":"offer"})", TServerTextKind::PeerMessage},
      {R"({"msg":"bogus"})", TServerTextKind::Ignored},
      {R"({"msg":5})", TServerTextKind::Malformed},
      {R"({"msg":null})", TServerTextKind::Malformed},
      {R"({"msg":"response","type":["login"]})", TServerTextKind::Malformed},
      {R"({"msg":"response","type":"login","cmd":7})", TServerTextKind::Malformed},
      {R"({"cmd":"update"})", TServerTextKind::CommandOnly},
      {R"({"Msg":"response","type":"login"})", TServerTextKind::Ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(SP_ReadServerText(QString::fromUtf8(c.text)).Kind, c.kind) << c.text;
  // A cmd may ride along with a msg: the reader fills both fields, so a command is not lost when
  // it arrives inside a notification. CommandOnly is for a cmd that stands alone.
  const TServerText t = SP_ReadServerText(R"({"msg":"notification","type":"addtobook","cmd":"disconnect"})");
  EXPECT_EQ(S(t.Type), "addtobook");
  EXPECT_EQ(S(t.Cmd), "disconnect");
  // The filler alone is as long as the limit, so the keys around it push the text over. The JSON
  // is otherwise valid, which leaves the size as the reason for refusing it.
  const QString huge = "{\"msg\":\"message\",\"x\":\"" + QString(kMaxServerTextBytes, 'a') + "\"}";
  EXPECT_EQ(SP_ReadServerText(huge).Kind, TServerTextKind::Malformed);
  // An envelope nested deeper than the limit is refused unread, and says why.
  const std::string deep =
      R"({"msg":"message","from":"1","to":"2","type":"offer","payload":)" + std::string(100000, '[') +
      std::string(100000, ']') + "}";
  const TServerText refused = SP_ReadServerText(QString::fromStdString(deep));
  EXPECT_EQ(refused.Kind, TServerTextKind::Malformed);
  // The brackets are balanced, so this is not a syntax error, and the wording shows that the depth
  // limit refused the text, not the size limit.
  EXPECT_EQ(S(refused.Error), "nested deeper than 32 levels");
  // No partly built tree is handed on with a refused text.
  EXPECT_TRUE(refused.Json.is_null());
}

TEST(SignallingProtocol, PeerReaderKeepsOwnDefaultsForMissingSwitches) {
  TSignalSecurityDefaults own;
  own.ShareClipboard = true;
  own.NeedApprovation = true;
  own.AllowPrivacyMode = true;
  TPeerValues v;
  // Preset to a recognisable value, so the last check can tell "left alone" from "reset to some
  // default".
  v.VideoCodec = TVideoCodec::VP8;
  // No Invite key here, so the switches come from the own options, privacy mode included. A
  // version that is not a number reads as 0 and does not fail the whole message, while "100" is
  // read as the number 100.
  ASSERT_TRUE(GetIntPeeerMessage(R"({"msg":"message","computer_name":"H","fullremoteversion":"x","JSONVer":"100","UseDefaultICE":"1"})", own, v));
  EXPECT_EQ(S(v.Computer_name), "H");
  EXPECT_EQ(S(v.Device), "PC");
  EXPECT_EQ(S(v.VersionRemote), "0");
  EXPECT_EQ(v.FullRemoteVersion, 0);
  EXPECT_EQ(v.JSONVer, 100);
  EXPECT_TRUE(v.UseDefaultICE);
  EXPECT_TRUE(v.ShareClipboard);
  EXPECT_TRUE(v.NeedApprovation);
  EXPECT_FALSE(v.AllowOnlyWieving);
  EXPECT_TRUE(v.PrivateMode);
  EXPECT_EQ(v.VideoCodec, TVideoCodec::VP8);  // absent: left as the caller preset it
}

TEST(SignallingProtocol, PeerReaderTakesInvitationSwitchesAndOwnEnvelopesCodec) {
  TSignalSecurityDefaults own;
  // Turned on so that the false PrivateMode below can only come from the invitation: an invited
  // session gets no privacy mode even where the own options allow it.
  own.AllowPrivacyMode = true;
  own.ShareClipboard = true;
  own.ShareFiles = true;
  TPeerValues v;
  // The invite's fields are, in order, file sharing, view only, approval and clipboard. This one
  // asks for files and view only; it turns the clipboard off although the own options share it.
  // Reading an envelope made by PrepareJSONMessage also checks that writer and reader agree on the
  // key names.
  const QString env = PrepareJSONMessage(Own(), "987654321", "init", "", TSignalQuality::VQ_Poor,
                                         TSignalInvite{true, true, false, false});
  ASSERT_TRUE(GetIntPeeerMessage(env, own, v));
  EXPECT_TRUE(v.ShareFiles);
  EXPECT_TRUE(v.AllowOnlyWieving);
  EXPECT_FALSE(v.NeedApprovation);
  EXPECT_FALSE(v.ShareClipboard);
  EXPECT_FALSE(v.PrivateMode);
  EXPECT_EQ(v.VideoCodec, TVideoCodec::VP9);
  EXPECT_EQ(v.FullRemoteVersion, 40703003);
  EXPECT_EQ(S(v.Guid), "rg");
  EXPECT_TRUE(v.IsNotElevated);
  EXPECT_TRUE(v.SystemAudioEnabled);

  TPeerValues bad;
  bad.Computer_name = "kept";
  // Text that cannot be parsed returns false and leaves the caller's values as they were.
  EXPECT_FALSE(GetIntPeeerMessage("not json", own, bad));
  EXPECT_EQ(S(bad.Computer_name), "kept");
  // The closing brace is missing, so this is a cut-off message and fails as a whole.
  EXPECT_FALSE(GetIntPeeerMessage(R"({"msg":"message","computer_name":5)", own, bad));
}

// An invitation may ask for less than this computer's own options grant, never for more: a
// requester that announces file sharing, control and no approval gets none of them from a
// computer whose options say otherwise.
TEST(SignallingProtocol, InvitationRightsOnlyNarrowTheOwnOptions) {
  // The values index three parallel arrays below: keys, ownField and got. All of them must keep
  // this order, or a row would set one switch and check another.
  enum Field { Files, Clipboard, OnlyView, Approval };
  struct Case {
    Field field;
    bool own;
    const char* announced;  // nullptr: the key is absent
    bool expected;
  };
  const Case cases[] = {
      // Rights: kept only when both allow them.
      {Files, false, "1", false},      {Files, false, "0", false},      {Files, false, nullptr, false},
      {Files, true, "1", true},        {Files, true, "0", false},       {Files, true, nullptr, true},
      {Clipboard, false, "1", false},  {Clipboard, false, "0", false},  {Clipboard, false, nullptr, false},
      {Clipboard, true, "1", true},    {Clipboard, true, "0", false},   {Clipboard, true, nullptr, true},
      // Restrictions: held when either asks for them.
      {OnlyView, true, "0", true},     {OnlyView, true, "1", true},     {OnlyView, true, nullptr, true},
      {OnlyView, false, "0", false},   {OnlyView, false, "1", true},    {OnlyView, false, nullptr, false},
      {Approval, true, "0", true},     {Approval, true, "1", true},     {Approval, true, nullptr, true},
      {Approval, false, "0", false},   {Approval, false, "1", true},    {Approval, false, nullptr, false},
  };
  const char* keys[] = {"AllowFileSharing", "ShareClipboard", "AllowOnlyVieving", "NeedApprovation"};
  // Each row sets one own option and announces at most one switch. For example, Clipboard with own
  // true and announced "0" must give false, and Approval with own false and announced "1" must
  // give true; a missing key leaves the own option in force.
  for (const Case& c : cases) {
    TSignalSecurityDefaults own;
    // These pointers lead into this round's own, so both are made anew for each row and no option
    // carries over from the row before.
    bool* ownField[] = {&own.ShareFiles, &own.ShareClipboard, &own.AllowOnlyViewing, &own.NeedApprovation};
    *ownField[c.field] = c.own;
    // Built by hand because PrepareJSONMessage writes all four switches at once, and the nullptr
    // rows need the key to be absent. Files with "0" ends in "Invite":"1","AllowFileSharing":"0"}.
    std::string env = R"({"msg":"message","from":"987654321","Invite":"1")";
    if (c.announced) env += std::string(",\"") + keys[c.field] + "\":\"" + c.announced + "\"";
    env += "}";
    TPeerValues v;
    ASSERT_TRUE(GetIntPeeerMessage(QString::fromStdString(env), own, v)) << env;
    const bool got[] = {v.ShareFiles, v.ShareClipboard, v.AllowOnlyWieving, v.NeedApprovation};
    EXPECT_EQ(got[c.field], c.expected) << env << " own " << c.own;
    EXPECT_FALSE(v.PrivateMode) << env;
  }

  // The whole attack in one envelope, against a computer that shares nothing, allows only
  // viewing and asks its user: every announced right is dropped, the fields are still read.
  TSignalSecurityDefaults strict;
  strict.AllowOnlyViewing = true;
  strict.NeedApprovation = true;
  TPeerValues v;
  const QString env = PrepareJSONMessage(Own(), "987654321", "init", "", TSignalQuality::VQ_Poor,
                                         TSignalInvite{true, false, false, true});
  // Makes sure the envelope really announces file sharing and no approval. Otherwise the checks
  // below could pass just because the keys were missing and the own options applied.
  ASSERT_TRUE(env.contains("\"AllowFileSharing\":\"1\"") && env.contains("\"NeedApprovation\":\"0\""))
      << env.toStdString();
  ASSERT_TRUE(GetIntPeeerMessage(env, strict, v));
  EXPECT_FALSE(v.ShareFiles);
  EXPECT_FALSE(v.ShareClipboard);
  EXPECT_TRUE(v.AllowOnlyWieving);
  EXPECT_TRUE(v.NeedApprovation);
  EXPECT_FALSE(v.PrivateMode);
  // Narrowing touches the rights alone: the sender's name and codec are still taken from the same
  // envelope.
  EXPECT_EQ(S(v.Computer_name), "PC-1");
  EXPECT_EQ(v.VideoCodec, TVideoCodec::VP9);
}

}  // namespace
