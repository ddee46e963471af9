/*
 * Holds the REST client settings as an immutable object behind a mutex-guarded pointer and loads
 * them from an ini file. Loading writes the endpoint addresses directly to the GV_ globals and
 * passes the rest to RS_Set, which bounds the values and swaps the pointer. A reader keeps the
 * snapshot it took, even after a replacement.
 */
#include "UN_RestSettings.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_NetFunctions.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<const TRestSettings> g_current = std::make_shared<const TRestSettings>();

// Gives def for a missing key and for text that is not wholly a number, such as "30s".
int readInt(const QString& file, const QString& section, const QString& key, int def) {
  bool ok = false;
  const int v = IniReadString(file, section, key, QString::number(def), false).trimmed().toInt(&ok);
  return ok ? v : def;
}
}  // namespace

std::shared_ptr<const TRestSettings> RS_Current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current;
}

void RS_Set(TRestSettings Settings) {
  Settings.TimeoutSeconds = std::clamp(Settings.TimeoutSeconds, kRestTimeoutMin, kRestTimeoutMax);
  // A port out of range is not clamped but falls back to 0, the scheme's own port: 70000 becomes
  // 0, whereas a time-out of 900 becomes 600.
  if (Settings.DirectPort < 0 || Settings.DirectPort > 65535) Settings.DirectPort = 0;
  // Built before locking, so the mutex covers only the pointer swap.
  auto next = std::make_shared<const TRestSettings>(std::move(Settings));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_current = std::move(next);
}

QString RS_DefaultRestURL() { return NF_GetServerGroupHosts(TServerGroup::European).ApiBase; }

bool RS_LoadFromSConf(const QString& IniFile) {
  if (!IniFileExists(IniFile)) return false;
  const QString def = RS_DefaultRestURL();
  GV_RestApiURL.set(IniReadString(IniFile, "RestAPI", "URL", def, false));
  GV_RestApiPort = readInt(IniFile, "RestAPI", "port", 443);
  GV_RestApiPath.set(IniReadString(IniFile, "RestAPI", "path", QString(), false));
  GV_RestAPIAuthURL.set(IniReadString(IniFile, "RestAPIAuth", "URL", def, false));
  GV_RestAPIAuthPort = readInt(IniFile, "RestAPIAuth", "port", 443);
  GV_RestAPIAuthPath.set(IniReadString(IniFile, "RestAPIAuth", "path", QStringLiteral("/rest"), false));
  TRestSettings s;
  s.CaFile = IniReadString(IniFile, "RestAPI", "CAFile", QString(), false);
  s.TimeoutSeconds = readInt(IniFile, "RestAPI", "TimeoutSeconds", s.TimeoutSeconds);
  s.DirectPort = readInt(IniFile, "RestAPI", "DirectPort", 0);
  RS_Set(std::move(s));
  GF_WriteLog(QStringLiteral("[RS_LoadFromSConf] GV_RestApiURL=") + GV_RestApiURL.get() +
              QStringLiteral(" GV_RestAPIAuthURL=") + GV_RestAPIAuthURL.get());
  return true;
}
