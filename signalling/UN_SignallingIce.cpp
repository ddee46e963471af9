#include "UN_SignallingIce.h"

#include <QFile>

#include "UN_GlobalFunctions.h"
#include "UN_Ini.h"
#include "UN_HostVars.h"

QString SI_IceUrl(const CT_IceServer& S) {
  QString url = S.TType.isEmpty() ? S.URL : S.TType + ":" + S.URL;
  if (S.port != 0) url += ":" + QString::number(S.port);
  if (!S.Trasport.isEmpty()) url += "?transport=" + S.Trasport;
  return url;
}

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
  for (const auto& [key, s] : list) {
    TIceServerEntry e{SI_IceUrl(s), s.username, s.password};
    GF_WriteLog("[TPrimaryForm.KOLT_LoadIceServers] url : " + e.Url);
    out.push_back(e);
  }
  return out;
}
