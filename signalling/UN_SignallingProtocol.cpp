/*
 * Turns a received signalling envelope into a description of the peer, starting from this
 * computer's own security options. The text entry point only parses and passes the result on, so
 * both entry points share the same defaults, narrowing rules and failure result. Fields are read
 * in one pass, without range checks on the numbers.
 */
#include "UN_SignallingProtocol.h"

#include "UN_GlobalFunctions.h"

bool GetIntPeeerMessage(const QString& Text, const TSignalSecurityDefaults& Own, TPeerValues& V) {
  const QByteArray bytes = Text.toUtf8();
  // The limit counts UTF-8 bytes, not characters. An oversized text is never parsed: it becomes a
  // null value, which the envelope reader rejects like any other non-object.
  const TSignalJson j =
      bytes.size() > kMaxServerTextBytes
          ? TSignalJson(nullptr)
          : corvane::protocol::ReadJson<TSignalJson>(std::string_view(bytes.constData(), bytes.size()));
  return GetIntPeeerMessageOfEnvelope(j, Own, V);
}

bool GetIntPeeerMessageOfEnvelope(const TSignalJson& j, const TSignalSecurityDefaults& Own, TPeerValues& V) {
  // Set before the object check, so after a false return the rights still equal Own. The names,
  // addresses, Guid and VideoCodec are not reset here.
  V.Device = "PC";
  V.VersionRemote = "0";
  V.FullRemoteVersion = 0;
  V.JSONVer = 0;
  V.ShareClipboard = Own.ShareClipboard;
  V.AllowOnlyWieving = Own.AllowOnlyViewing;
  V.NeedApprovation = Own.NeedApprovation;
  V.ShareFiles = Own.ShareFiles;
  V.UseDefaultICE = V.isSession0 = V.PrivateMode = V.IsNotElevated = V.SystemAudioEnabled = false;
  if (!j.is_object()) {
    GF_WriteLog("[GetIntPeeerMessage] EX not a JSON object", true);
    return false;
  }
  // Empty, malformed or overflowing text counts as 0: "12" gives 12, "12a" gives 0.
  auto toInt = [](const QString& s) {
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
  };
  V.Computer_descr = SP_Str(j, "computer_descr");
  V.Computer_name = SP_Str(j, "computer_name");
  V.Ipaddress_lan = SP_Str(j, "ipaddress_lan");
  V.Ipaddress_public = SP_Str(j, "ipaddress_public");
  V.Organization_name = SP_Str(j, "organization_name");
  if (SP_Has(j, "device")) V.Device = SP_Str(j, "device");
  if (SP_Has(j, "remoteversion")) V.VersionRemote = SP_Str(j, "remoteversion");
  V.FullRemoteVersion = toInt(SP_Str(j, "fullremoteversion"));
  V.JSONVer = toInt(SP_Str(j, "JSONVer"));
  V.UseDefaultICE = SP_Str(j, "UseDefaultICE") == "1";
  V.isSession0 = SP_Str(j, "session0") == "1";
  // A right the invitation leaves out keeps its own value. With Own.ShareFiles false, "1" still
  // gives false; with Own.AllowOnlyViewing true, "0" still gives true.
  if (SP_Has(j, "Invite")) {
    // What an invitation announces can only narrow what this computer's own options grant:
    // a right stays only when both allow it, view-only and approval hold when either asks.
    if (SP_Has(j, "AllowFileSharing")) V.ShareFiles = Own.ShareFiles && SP_Str(j, "AllowFileSharing") == "1";
    if (SP_Has(j, "ShareClipboard")) V.ShareClipboard = Own.ShareClipboard && SP_Str(j, "ShareClipboard") == "1";
    if (SP_Has(j, "AllowOnlyVieving"))
      V.AllowOnlyWieving = Own.AllowOnlyViewing || SP_Str(j, "AllowOnlyVieving") == "1";
    if (SP_Has(j, "NeedApprovation"))
      V.NeedApprovation = Own.NeedApprovation || SP_Str(j, "NeedApprovation") == "1";
    V.PrivateMode = false;
    GF_WriteLog(QStringLiteral("[GetIntPeeerMessage] Connection from invite %1 %2 %3 %4")
                    .arg(V.ShareFiles).arg(V.ShareClipboard).arg(V.AllowOnlyWieving).arg(V.NeedApprovation));
  } else {
    V.PrivateMode = Own.AllowPrivacyMode;
  }
  V.Guid = SP_Str(j, "remoteguid");
  // This program writes "VideoCodec"; older peers write "videocodec": both are read.
  const char* codecKey = SP_Has(j, "videocodec") ? "videocodec" : (SP_Has(j, "VideoCodec") ? "VideoCodec" : nullptr);
  // With neither spelling present, VideoCodec keeps what the caller had in it.
  if (codecKey) {
    const QString c = SP_Str(j, codecKey);
    // The match is case-sensitive and H264 is the fallback, so "vp9" selects H264.
    V.VideoCodec = c == "VP9" ? TVideoCodec::VP9
                   : c == "AV1" ? TVideoCodec::AV1
                   : c == "H265" ? TVideoCodec::H265
                                 : TVideoCodec::H264;
  }
  V.IsNotElevated = SP_Str(j, "IsNotElevated") == "1";
  V.SystemAudioEnabled = SP_Str(j, "SystemAudioEnabled") == "1";
  if (V.isSession0)
    GF_WriteLog("[GetIntPeeerMessage] from " + V.Ipaddress_public + " " + V.Device);
  return true;
}
