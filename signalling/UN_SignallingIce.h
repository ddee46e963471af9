#pragma once
// ICE servers of the WebRTC client, from three sources in this order of preference: the
// custom file "ICEServers.ini" next to the program, the list the REST API hands out, and the
// program-wide list (from "SConf.ini" or the last login reply).

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "UN_CustomTypes.h"
#include "UN_IceServerSources.h"

struct TIceServerEntry {
  QString Url, UserName, Password;
  bool operator==(const TIceServerEntry&) const = default;
};
// Type ":" url [":" port] ["?transport=" transport]; an entry without a type is written
// without the leading ":".
QString SI_IceUrl(const CT_IceServer& S);

struct TIceSources {
  QString IniFile;                                   // "ICEServers.ini" next to the program
  std::function<TIceServerList()> Rest;              // default: RequestIceServersToServer
  std::function<TIceServerList()> ProgramList;       // default: GV_IceServers
};
// The servers the WebRTC client gets.
std::vector<TIceServerEntry> KOLT_LoadIceServers(bool DefaultRCServers, const TIceSources& Sources);
