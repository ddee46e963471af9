/*
 * Builds the WebRTC client's list of ICE servers by taking the entries of the first source that
 * applies, turning each into a url with its credentials, and logging a short extract of the urls.
 */
#include "UN_SignallingIce.h"

#include <QFile>

#include "UN_GlobalFunctions.h"
#include "UN_Ini.h"
#include "UN_HostVars.h"

namespace {
// The log names the first few servers of a list, each line cut: a list, or an entry, of any
// size then costs the log a few short lines.
constexpr int kLoggedIceServers = 5;
constexpr int kLoggedIceUrlChars = 200;
}  // namespace

// Type "turn", URL "host", port 3478 and transport "udp" give "turn:host:3478?transport=udp". Port
// 0 means no port is written.
QString SI_IceUrl(const CT_IceServer& S) {
  QString url = S.TType.isEmpty() ? S.URL : S.TType + ":" + S.URL;
  if (S.port != 0) url += ":" + QString::number(S.port);
  if (!S.Trasport.isEmpty()) url += "?transport=" + S.Trasport;
  return url;
}

// An existing ini file decides alone: even if it yields no servers, the other sources are not
// asked. Otherwise the REST list is tried unless DefaultRCServers is set, and an empty list or a
// standard exception there leads to the program list.
std::vector<TIceServerEntry> KOLT_LoadIceServers(bool DefaultRCServers, const TIceSources& Sources) {
  TIceServerList list;
  if (!Sources.IniFile.isEmpty() && IniFileExists(Sources.IniFile)) {
    GF_WriteLog("[TPrimaryForm.KOLT_LoadIceServers] load from personalized file ");
    list = LoadIceServersFromIni(Sources.IniFile);
  } else {
    if (!DefaultRCServers) {
      try {
        list = Sources.Rest ? Sources.Rest() : RequestIceServersToServer();
      } catch (const std::exception& e) {
        GF_WriteLog(QStringLiteral("[TPrimaryForm.KOLT_LoadIceServers] EX:  ") + e.what(), true);
        list.clear();
      }
    }
    if (list.empty()) {
      if (Sources.ProgramList) {
        list = Sources.ProgramList();
      } else {
        list = ProgramIceServers();
      }
    }
  }
  std::vector<TIceServerEntry> out;
  out.reserve(list.size());
  for (const auto& [key, s] : list) out.push_back(TIceServerEntry{SI_IceUrl(s), s.username, s.password});
  GF_WriteLog(QStringLiteral("[TPrimaryForm.KOLT_LoadIceServers] servers : ") + QString::number(out.size()));
  for (size_t i = 0; i < out.size() && i < size_t(kLoggedIceServers); ++i) {
    const QString& url = out[i].Url;
    // Only the log line is cut, not the entry; a url of 250 characters is logged as its first 200
    // and "...".
    GF_WriteLog("[TPrimaryForm.KOLT_LoadIceServers] url : " + url.left(kLoggedIceUrlChars) +
                (url.size() > kLoggedIceUrlChars ? QStringLiteral("...") : QString()));
  }
  return out;
}
