#pragma once
// The two sources of ICE servers besides the program-wide list: the custom file
// "ICEServers.ini" next to the program and the list the REST API hands out. The WebRTC
// client of the main window and the desktop viewers both take their servers from them.

#include <QString>

#include <utility>
#include <vector>

#include "UN_CustomTypes.h"

using TIceServerList = std::vector<std::pair<QString, CT_IceServer>>;  // key, server (in order)

// "ICEServers.ini": section "Info" key "row", then sections "1".."row". Rows are bounded.
inline constexpr int kMaxIceIniRows = 64;
TIceServerList LoadIceServersFromIni(const QString& FileName);
// The REST list (runs the worker and waits for it); empty on failure.
TIceServerList RequestIceServersToServer();
// The program-wide list (GV_IceServers) in key order.
TIceServerList ProgramIceServers();
