/*
 * Gathers ICE servers from three places, an INI file, a REST request and the program-wide table,
 * and gives each back as the same kind of ordered list of key and server. The functions share no
 * state with one another, and each yields an empty list when its source has nothing to offer. A
 * failed REST request ends in the log instead of reaching the caller.
 */
#include "UN_IceServerSources.h"

#include <algorithm>
#include <exception>

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_RestThread.h"

TIceServerList LoadIceServersFromIni(const QString& FileName) {
  TIceServerList list;
  bool ok = false;
  // A negative or non-numeric count becomes 0, which skips the loop and gives an empty list.
  int rows = IniReadString(FileName, "Info", "row", "0", false).trimmed().toInt(&ok);
  if (!ok || rows < 0) rows = 0;
  if (rows > kMaxIceIniRows) {
    GF_WriteLog(QStringLiteral("[LoadIceServersFromIni] row %1 bounded to %2").arg(rows).arg(kMaxIceIniRows), true);
    rows = kMaxIceIniRows;
  }
  for (int n = 1; n <= rows; ++n) {
    const QString sec = QString::number(n);
    CT_IceServer s;
    s.URL = IniReadString(FileName, sec, "url", "", false);
    s.TType = IniReadString(FileName, sec, "type", "", false);
    // A port that is not a number becomes 0, but the row still enters the list.
    s.port = IniReadString(FileName, sec, "port", "0", false).trimmed().toInt(&ok);
    if (!ok) s.port = 0;
    s.Trasport = IniReadString(FileName, sec, "transport", "", false);
    s.username = IniReadString(FileName, sec, "username", "", false).trimmed();
    s.password = IniReadString(FileName, sec, "password", "", false).trimmed();
    list.emplace_back(sec, s);
  }
  return list;
}

TIceServerList RequestIceServersToServer() {
  TIceServerList list;
  // A failed request answers with what it had gathered.
  UN_Attempt(
      [&] {
        TRestThread worker(CT_TThreadOperation::oGetCoturnURLs);
        const bool ok = worker.RunAndWait();
        if (ok && worker.getCoturnList()) {
          for (const auto& [k, v] : *worker.getCoturnList()) list.emplace_back(k, v);
        } else {
          GF_WriteLog("[TPrimaryForm.RequestIceServersToServer] Err: " + worker.getErrID() + " - " +
                          worker.getErrDescr(),
                      true);
        }
      },
      [](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[TPrimaryForm.RequestIceServersToServer]  Exception: ") + e.what(), true);
      });
  return list;
}

TIceServerList ProgramIceServers() {
  TIceServerList list;
  const auto all = GV_IceServers.get();
  for (auto it = all.begin(); it != all.end(); ++it) list.emplace_back(it.key(), it.value());
  // Keys are the file order "0", "1", ...: keep it.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // A shorter key sorts first and equal lengths compare as text, so "2" comes before "10"; plain
    // text order would put "10" first. This gives numeric order as long as the keys have no
    // leading zeros.
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  return list;
}
