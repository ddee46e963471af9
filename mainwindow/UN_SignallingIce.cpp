/*
 * Builds the list of ICE servers, as URLs with their credentials, from the first source that
 * applies. An existing personalized ini file comes first; without one the servers are requested
 * over REST, unless the default ones are asked for, and an empty result falls back to the
 * program's own list. The loaders return keyed server records, which KOLT_LoadIceServers turns
 * into finished entries in one place at the end.
 */
#include "UN_SignallingIce.h"

#include <QFile>

#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_RestThread.h"

// Type "turn", URL "host", port 3478 and transport "udp" give "turn:host:3478?transport=udp"; an
// empty type, port 0 or an empty transport leaves out its part together with the separator.
QString SI_IceUrl(const CT_IceServer& S) {
  QString url = S.TType.isEmpty() ? S.URL : S.TType + ":" + S.URL;
  if (S.port != 0) url += ":" + QString::number(S.port);
  if (!S.Trasport.isEmpty()) url += "?transport=" + S.Trasport;
  return url;
}

TIceServerList LoadIceServersFromIni(const QString& FileName) {
  TIceServerList list;
  bool ok = false;
  // A count that is absent, not a number or negative becomes 0 and gives an empty list.
  int rows = IniReadString(FileName, "Info", "row", "0", false).trimmed().toInt(&ok);
  if (!ok || rows < 0) rows = 0;
  if (rows > kMaxIceIniRows) {
    GF_WriteLog(QStringLiteral("[LoadIceServersFromIni] row %1 bounded to %2").arg(rows).arg(kMaxIceIniRows), true);
    rows = kMaxIceIniRows;
  }
  // Sections are named by number from 1, so a count of 2 reads [1] and [2].
  for (int n = 1; n <= rows; ++n) {
    const QString sec = QString::number(n);
    CT_IceServer s;
    s.URL = IniReadString(FileName, sec, "url", "", false);
    s.TType = IniReadString(FileName, sec, "type", "", false);
    s.port = IniReadString(FileName, sec, "port", "0", false).trimmed().toInt(&ok);
    if (!ok) s.port = 0;
    s.Trasport = IniReadString(FileName, sec, "transport", "", false);
    s.username = IniReadString(FileName, sec, "username", "", false).trimmed();
    s.password = IniReadString(FileName, sec, "password", "", false).trimmed();
    list.emplace_back(sec, s);
  }
  return list;
}

// A failed request or a std::exception is logged and gives an empty list, which the caller takes
// as the sign to fall back.
TIceServerList RequestIceServersToServer() {
  TIceServerList list;
  try {
    TRestThread worker(CT_TThreadOperation::oGetCoturnURLs);
    const bool ok = worker.RunAndWait();
    if (ok && worker.getCoturnList()) {
      for (const auto& [k, v] : *worker.getCoturnList()) list.emplace_back(k, v);
    } else {
      GF_WriteLog("[TPrimaryForm.RequestIceServersToServer] Err: " + worker.getErrID() + " - " + worker.getErrDescr(),
                  true);
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.RequestIceServersToServer]  Exception: ") + e.what(), true);
  }
  return list;
}

std::vector<TIceServerEntry> KOLT_LoadIceServers(bool DefaultRCServers, const TIceSources& Sources) {
  TIceServerList list;
  // The existence of the file decides, not its content: a file without rows gives an empty result
  // and no other source is tried.
  if (!Sources.IniFile.isEmpty() && QFile::exists(Sources.IniFile)) {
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
    // Reached with DefaultRCServers set, after a failed request, or when the server named no
    // servers.
    if (list.empty()) {
      if (Sources.ProgramList) {
        list = Sources.ProgramList();
      } else {
        const auto all = GV_IceServers.get();
        for (auto it = all.begin(); it != all.end(); ++it) list.emplace_back(it.key(), it.value());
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
