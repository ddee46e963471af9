/*
 * Turns a process's user id into SID text and fills a session record with the folders of the user
 * logged on there. Both start from a platform lookup, and a failed lookup gives an empty text or
 * an error code.
 */
#include "UN_ProcessUser.h"

#include "MachineRoot.h"
#include "Processes.h"
#include "Sessions.h"
#include "SystemInfo.h"
#include "UN_GlobalFunctions.h"

namespace pf = corvane::platform;

namespace {
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorNoToken = 1008;

QString withDelimiter(const QString& path) {
  // An empty path stays empty; adding the slash would turn an unknown folder into the file system
  // root.
  if (path.isEmpty()) return path;
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
}  // namespace

QString PU_FormatSidText(const pf::Sid& Sid) {
  QString text = QStringLiteral("[S-1-");
  const auto& a = Sid.authority;
  if (a[0] != 0 || a[1] != 0) {
    for (uint8_t b : a) text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  } else {
    // The last four bytes are joined with the highest first: 0,0,0,0,0,5 gives 5, and with
    // sub-authorities 21 and 1000 the text is "[S-1-5-21-1000]".
    const uint32_t v = (uint32_t(a[2]) << 24) | (uint32_t(a[3]) << 16) | (uint32_t(a[4]) << 8) | uint32_t(a[5]);
    text += QString::number(v);
  }
  for (uint32_t s : Sid.subAuthorities) text += QLatin1Char('-') + QString::number(s);
  return text + QLatin1Char(']');
}

QString PU_GetProcessUserSid(int64_t ProcessId) {
  const auto p = pf::processInfo(ProcessId);
  if (!p) return {};
  return PU_FormatSidText(pf::sidForUid(p->uid));
}

int PU_GetSessionUserFoldersPath(TSessionInfo& Info) {
  GF_WriteLog(QStringLiteral("[PU_GetSessionUserFoldersPath] PU_GetSessionUserFoldersPathOverVista"));
  if (Info.ID <= 0) {
    Info.Desktop_Path.clear();
    Info.Temp_Path.clear();
    Info.LocalAppData_Path.clear();
    Info.RoamingAppData_Path.clear();
    Info.Profile_Path.clear();
    return kErrorInvalidParameter;
  }
  const auto user = pf::sessionUser(quint32(Info.ID));
  // Unlike the invalid ID above, this exit leaves the folder fields as they were.
  if (!user) return kErrorNoToken;
  // A name already present is kept along with its domain, yet the folders below still come from
  // the session's user. The domain is the first label of the host name: "pc.lan" gives "pc".
  if (Info.user.isEmpty()) {
    Info.user = user->name;
    Info.domain = pf::hostName().section(QLatin1Char('.'), 0, 0);
  }
  const pf::UserFolders f = pf::userFoldersFor(user->name, user->home);
  Info.Desktop_Path = f.desktop;
  Info.Profile_Path = withDelimiter(f.profile);
  Info.LocalAppData_Path = withDelimiter(f.data);
  Info.RoamingAppData_Path = withDelimiter(f.config);
  Info.Temp_Path = Info.LocalAppData_Path.isEmpty() ? QString() : Info.LocalAppData_Path + QStringLiteral("Temp/");
  return 0;
}
