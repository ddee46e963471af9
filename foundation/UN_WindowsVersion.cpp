/*
 * Answers questions about the host in Windows terms: version names, special folders, computer
 * name, addresses, memory, a system report, file deletion and window activation. The decoding
 * functions that take their inputs as parameters, such as RealMajorVersionOf, LocalIPAddressFrom
 * and SystemInformationReportLines, hold the rules, and thin wrappers feed them values from the
 * platform layer. GetWmiValue is the hub for system queries: the major-version lookup and the
 * report both go through it, and it reports trouble as the texts "N/A" and "Error" instead of
 * raising. Folder paths come from GetSpecialFolderPath and end in a slash unless they are empty.
 * Failure handling differs between functions: many log and return an empty or false result, but
 * GetPublicDocumentsFolder raises.
 */
#include "UN_WindowsVersion.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "MachineId.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "UN_GlobalFunctions.h"
#include "XWindows.h"
#include "UN_ThreadKit.h"

namespace pf = corvane::platform;

// The position in this table is the edition index that WindowsEditionIndexOf returns as a bare
// number. Inserting or reordering a name shifts the results, so both must change together; entry 0
// is also the fallback for an index out of range.
const char* const WindowsEditionNames[WINDOWS_EDITION_COUNT] = {
    "Unknown",
    "Windows 2000",
    "Windows 2000 Server",
    "Windows XP",
    "Windows XP x64",
    "Windows Server 2003",
    "Windows Server 2003 R2",
    "Windows Vista",
    "Windows Server 2008",
    "Windows 7",
    "Windows Server 2008 R2",
    "Windows 8",
    "Windows Server 2012",
    "Windows 8.1",
    "Windows Server 2012 R2",
    "Windows 10",
    "Windows 11",
    "Windows Server 2016",
    "Windows Server 2019",
    "Windows Server 2022",
    "Windows Server 2025",
};

int WindowsEditionIndexOf(const TOSVersionData& v, bool ServerR2) {
  // Product type 1 is a workstation; any other value is treated as a server.
  const bool w = v.ProductType == 1;
  switch (v.Major) {
    case 5:
      switch (v.Minor) {
        case 0:
          return w ? 1 : 2;
        case 1:
          return 3;
        case 2:
          if (w) return 4;
          return ServerR2 ? 6 : 5;
        default:
          return 0;
      }
    case 6:
      if (v.Minor > 3) return 0;
      // From 6.0 to 6.3 the table alternates client and server names, so each minor step moves two
      // places. Server 6.3 gives 8 + 2 * 3 = 14, "Windows Server 2012 R2"; client 6.1 gives 7 + 2
      // = 9, "Windows 7".
      return (w ? 7 : 8) + 2 * int(v.Minor);
    case 10:
      if (w) return v.Build < 22000 ? 15 : 16;
      // Windows 10 and the servers after it share major version 10, so only the build tells them
      // apart. The high bounds must be tested first: 20348 stops at 19, and what falls through to
      // 18 is 17763 to 20347.
      if (v.Build > 26099) return 20;
      if (v.Build > 20347) return 19;
      if (v.Build < 17763) return 17;
      return 18;
    default:
      return 0;
  }
}

// Starts from the generic family name and refines it for majors 6 and 10 only, so an older or
// unknown version still yields "Windows" or "Windows Server". The build limits here are separate
// from those in WindowsEditionIndexOf; changing one does not change the other.
QString WindowsVersionNameOf(const TOSVersionData& v, bool WithBuild) {
  const bool w = v.ProductType == 1;
  QString name = w ? QStringLiteral("Windows") : QStringLiteral("Windows Server");
  if (v.Major == 6) {
    static const char* const ws[] = {"Windows Vista", "Windows 7", "Windows 8", "Windows 8.1"};
    static const char* const sv[] = {"Windows Server 2008", "Windows Server 2008 R2", "Windows Server 2012",
                                     "Windows Server 2012 R2"};
    // Minor is the index into both four-entry arrays, so this bound is what keeps the read inside
    // them.
    if (v.Minor <= 3) name = QString::fromLatin1(w ? ws[v.Minor] : sv[v.Minor]);
  } else if (v.Major == 10) {
    if (w)
      name = v.Build > 21999 ? QStringLiteral("Windows 11") : QStringLiteral("Windows 10");
    else if (v.Build <= 17133)
      name = QStringLiteral("Windows Server 2016");
    else if (v.Build > 20347)
      name = QStringLiteral("Windows Server 2022");
    else
      name = QStringLiteral("Windows Server 2019");
  }
  if (WithBuild) name += QStringLiteral(" Build( ") + QString::number(v.Build) + QLatin1Char(')');
  return name;
}

// Picks the highest believable major version by asking the sources in turn, and a source counts
// only when it reports more than M. With M = 6, m = 2 and a WMI answer of 10 the result is 10 and
// the registry is never asked. A missing callback counts as M, that is, as no better answer.
int RealMajorVersionOf(int M, int m, bool UseWMI, bool UseRegistry, const std::function<int()>& WmiMajor,
                       const std::function<int()>& RegistryMajor) {
  const bool above61 = M > 6 || (M == 6 && m > 1);
  // UseWMI gates both lookups: when it is false the registry is not read either, whatever
  // UseRegistry says. Versions up to 6.1 are returned as they are.
  if (!UseWMI || !above61) return M;
  const int wmi = WmiMajor ? WmiMajor() : M;
  if (wmi > M) return wmi;
  if (UseRegistry) {
    const int reg = RegistryMajor ? RegistryMajor() : M;
    if (reg > M) return reg;
  }
  return M;
}

int GetWindowsEditionIndex() {
  // No Windows version record exists here, as when RtlGetVersion is missing.
  return 0;
}

QString GetWindowsEditionName(int Index) {
  // With the constant 0 from GetWindowsEditionIndex this gives "Unknown", as does any index
  // outside the table.
  if (Index < 0 || Index >= WINDOWS_EDITION_COUNT) Index = 0;
  return QString::fromLatin1(WindowsEditionNames[Index]);
}

// Takes the name from the system's own release data, not from the Windows tables above; the
// "build" is the kernel release. An empty result means that reading failed.
QString GetWindowsVersionName(bool WithBuild) {
  try {
    const pf::OsRelease os = pf::osRelease();
    QString name = os.prettyName;
    if (WithBuild) name += QStringLiteral(" Build( ") + os.kernelRelease + QLatin1Char(')');
    return name;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GetWindowsVersionName] EX ") + QString::fromLocal8Bit(e.what()), true);
    return {};
  }
}

// Supplies the two lookups to RealMajorVersionOf as callbacks, so neither runs unless the rules
// there ask for it. They hold references to locals, which is sound because they are called before
// this function returns. 0 means that an exception was caught.
int GetRealWindowsMajorVersion(bool UseWMI, bool UseRegistry) {
  try {
    const pf::OsRelease os = pf::osRelease();
    const int M = os.major;
    const int m = os.minor;
    auto wmi = [&]() {
      bool ok = false;
      // Only the part before the first dot counts: "22.04" gives 22. The "N/A" and "Error" texts
      // of GetWmiValue do not parse as a number, so they fall back to M.
      const int v = GetWmiValue(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("Version"))
                        .split(QLatin1Char('.'))
                        .value(0)
                        .trimmed()
                        .toInt(&ok);
      return ok ? v : M;
    };
    auto reg = [&]() {
      const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
      // The numeric value wins when it is present. Otherwise the text value is cut at its first
      // dot, and if that is absent too the substitute built from M and m leads back to M.
      if (auto v = pf::registry::readDWord(pf::RegHive::LocalMachine, key, QStringLiteral("CurrentMajorVersionNumber")))
        return int(*v);
      const QString text = pf::registry::readString(pf::RegHive::LocalMachine, key, QStringLiteral("CurrentVersion"))
                               .value_or(QStringLiteral("%1.%2").arg(M).arg(m));
      bool ok = false;
      const int v = text.section(QLatin1Char('.'), 0, 0).toInt(&ok);
      return ok ? v : M;
    };
    return RealMajorVersionOf(M, m, UseWMI, UseRegistry, wmi, reg);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GetRealWindowsMajorVersion] EX unknown exception"), true);
    return 0;
  }
}

// ---------------------------------------------------------------- folders

namespace {
// Callers can append a file name directly to the result. A blank path stays empty instead of
// becoming "/", which would turn an unknown folder into the root; "/" itself is not doubled.
QString withDelimiter(const QString& path) {
  if (path.trimmed().isEmpty()) return {};
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
}  // namespace

// An identifier without a case leaves the path empty and so returns an empty string. Exceptions
// from the platform calls pass through; folderOrEmpty is the variant that catches them.
QString GetSpecialFolderPath(int CSIDL) {
  QString path;
  switch (CSIDL) {
    case CSIDL_PERSONAL:
      path = pf::joinPath(pf::userFoldersFor(pf::currentUserName(), QDir::homePath()).profile, QStringLiteral("Documents"));
      break;
    case CSIDL_DESKTOPDIRECTORY:
      path = pf::userDesktopDir();
      break;
    case CSIDL_APPDATA:
      path = pf::userConfigDir();
      break;
    case CSIDL_LOCAL_APPDATA:
      path = pf::userDataDir();
      break;
    case CSIDL_COMMON_APPDATA:
      path = pf::commonAppDataDir();
      break;
    case CSIDL_WINDOWS:
      path = QStringLiteral("/");
      break;
    case CSIDL_PROGRAM_FILES:
      path = pf::programFilesDir();
      break;
    case CSIDL_COMMON_DOCUMENTS:
      path = pf::publicDocumentsDir();
      break;
    default:
      break;
  }
  return withDelimiter(path);
}

namespace {
// Turns any exception into a log line and an empty path, so callers of the getters below need to
// test only for empty.
QString folderOrEmpty(int csidl) {
  try {
    return GetSpecialFolderPath(csidl);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GetSpecialFolderPath] EX unknown exception"), true);
    return {};
  }
}
}  // namespace

QString GetLocalAppDataFolder() { return folderOrEmpty(CSIDL_LOCAL_APPDATA); }

QString GetCommonAppDataFolder() { return folderOrEmpty(CSIDL_COMMON_APPDATA); }

QString GetDesktopDirectoryPath() { return folderOrEmpty(CSIDL_DESKTOPDIRECTORY); }

QString GetProgramFilesFolder() { return folderOrEmpty(CSIDL_PROGRAM_FILES); }

// Calls GetSpecialFolderPath directly and raises when the folder is unknown, so unlike its
// neighbours it never returns an empty path and its callers must expect an exception.
QString GetPublicDocumentsFolder() {
  const QString path = GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS);
  if (path.isEmpty()) throw std::runtime_error("Impossibile ottenere la cartella Public Documents");
  return path;
}

QString GetTempFolderPath() {
  const QString dir = pf::userTempDir();
  // The folder must exist before the next step, because canonicalFilePath returns an empty string
  // for a missing path. It also resolves symbolic links, so the result may differ in spelling from
  // userTempDir.
  if (!pf::ensureDir(dir)) return {};
  return withDelimiter(QFileInfo(dir).canonicalFilePath());
}

QString GetWindowsDirectoryPath() { return GetSpecialFolderPath(CSIDL_WINDOWS); }

// The Windows directory is "/" here, so any N of 1 or more gives just "/".
QString GetWindowsDirectoryPrefix(int N) { return GetWindowsDirectoryPath().left(N).toUpper(); }

// ---------------------------------------------------------------- names and addresses

QString GetComputerNameExStr(int Format) {
  (void)Format;  // every name form is the host name here
  return pf::hostName().left(255);
}

QString GetComputerNameStr() {
  // The host name up to its first dot (the machine's short name), whatever its length.
  return pf::hostName().section(QLatin1Char('.'), 0, 0);
}

QString ReadMachineGuid() { return pf::machineGuid(); }

// Prefers the last non-loopback address among the resolved ones, then the last one among the
// interfaces. This helps where the host name resolves only to loopback: the interface address is
// then used. If both lists hold nothing but loopback, the last resolved address is returned, and
// empty only when nothing was resolved.
QString LocalIPAddressFrom(const QStringList& Resolved, const QStringList& InterfaceAddresses) {
  auto loopback = [](const QString& a) { return a.startsWith(QLatin1String("127.")); };
  for (auto it = Resolved.crbegin(); it != Resolved.crend(); ++it)
    if (!loopback(*it)) return *it;
  for (auto it = InterfaceAddresses.crbegin(); it != InterfaceAddresses.crend(); ++it)
    if (!loopback(*it)) return *it;
  return Resolved.isEmpty() ? QString() : Resolved.last();
}

QString GetLocalIPAddress() {
  const QStringList resolved = pf::hostIPv4Addresses();
  // Without a resolved address the interfaces are not consulted at all.
  if (resolved.isEmpty()) return {};
  return LocalIPAddressFrom(resolved, pf::interfaceIPv4Addresses(false));
}

uint64_t GetPhysicalMemoryBytes(bool Available) { return pf::physicalMemoryBytes(Available); }

uint32_t GetUserIdleSeconds() {
  const auto ms = pf::userIdleMilliseconds();
  // Whole seconds, rounded down: 1999 ms gives 1. An unknown idle time also gives 0, so callers
  // cannot tell it from a user active just now.
  return ms ? uint32_t(*ms / 1000) : 0;
}

// ---------------------------------------------------------------- system report

QString GetWmiValue(const QString& WmiClass, const QString& Property) {
  try {
    // The class may carry a WHERE clause; the system's own sources answer the classes
    // and properties the program asks for.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\w+)(?:\\s+WHERE\\s+(.*))?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(WmiClass);
    // "Error" stands for a class text that does not parse or for an exception; a class or property
    // that is parsed but not answered ends as "N/A" below.
    if (!m.hasMatch()) return QStringLiteral("Error");
    const QString cls = m.captured(1).toLower();
    const QString where = m.captured(2).trimmed();
    const QString prop = Property.trimmed().toLower();
    QString value;
    // Apart from the logical disk, a class is answered only without a WHERE clause; with one it
    // falls through to "N/A".
    if (cls == QLatin1String("win32_operatingsystem") && where.isEmpty()) {
      const pf::OsRelease os = pf::osRelease();
      if (prop == QLatin1String("caption")) value = os.prettyName;
      else if (prop == QLatin1String("osarchitecture")) value = pf::architectureText(os.machine);
      else if (prop == QLatin1String("version")) value = os.versionId.isEmpty() ? os.kernelRelease : os.versionId;
    } else if (cls == QLatin1String("win32_processor") && where.isEmpty()) {
      if (prop == QLatin1String("name")) value = pf::cpuName();
      else if (prop == QLatin1String("numberoflogicalprocessors")) value = QString::number(pf::logicalCpuCount());
    } else if (cls == QLatin1String("win32_logicaldisk")) {
      // The system drive is the root file system.
      static const QRegularExpression system(QStringLiteral("^DeviceID\\s*=\\s*'C:'$"),
                                             QRegularExpression::CaseInsensitiveOption);
      // Only the clause for drive C: is answered, in any letter case; no clause or another drive
      // leaves the value empty.
      if (system.match(where).hasMatch()) {
        // Optional so that a real 0, such as a full disk, is reported as "0", while an unavailable
        // figure becomes "N/A".
        std::optional<uint64_t> bytes;
        if (prop == QLatin1String("size")) bytes = pf::diskCapacityBytes(QStringLiteral("/"));
        else if (prop == QLatin1String("freespace")) bytes = pf::diskFreeBytes(QStringLiteral("/"));
        if (bytes) value = QString::number(*bytes);
      }
    } else if (cls == QLatin1String("win32_videocontroller") && where.isEmpty()) {
      if (prop == QLatin1String("name")) value = pf::displayAdapterName();
    } else if ((cls == QLatin1String("win32_computersystem") || cls == QLatin1String("win32_physicalmemory")) &&
               where.isEmpty()) {
      if (prop == QLatin1String("totalphysicalmemory") || prop == QLatin1String("capacity")) {
        const uint64_t total = pf::physicalMemoryBytes(false);
        if (total > 0) value = QString::number(total);
      } else if (prop == QLatin1String("name") && cls == QLatin1String("win32_computersystem")) {
        value = pf::hostName();
      }
    }
    return value.isEmpty() ? QStringLiteral("N/A") : value;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GetWmiValue] EX unknown exception"), true);
    return QStringLiteral("Error");
  }
}

// Divides by 2^30, so 1610612736 bytes give 1.5. The decimal sign follows the default locale,
// which makes the text fit for display and not for parsing.
QString FormatBytesAsGB(uint64_t Bytes) {
  return QLocale().toString(double(Bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

// The query function and the RAM figure are passed in, so the text can be built from any source.
// Names that cannot be found appear as "N/A" in their line, but the two disk figures must be
// numbers.
QStringList SystemInformationReportLines(const std::function<QString(const QString&, const QString&)>& Wmi,
                                         uint64_t TotalRam) {
  auto bytesOf = [&](const QString& cls, const QString& prop) {
    bool ok = false;
    const uint64_t v = Wmi(cls, prop).toULongLong(&ok);
    // A disk answer of "N/A" or "Error" ends the whole report here; GetSystemInformationReport
    // catches this before anything is written.
    if (!ok) throw std::runtime_error(("'" + Wmi(cls, prop).toStdString() + "' is not a valid integer value"));
    return v;
  };
  const QString disk = QStringLiteral("Win32_LogicalDisk WHERE DeviceID='C:'");
  QStringList lines;
  lines << QStringLiteral("SYSTEM INFORMATION REPORT")
        << QStringLiteral("Generated: ") + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)
        << QString() << QStringLiteral("=== OPERATING SYSTEM ===")
        << QStringLiteral("OS: ") + Wmi(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("Caption"))
        << QStringLiteral("Architecture: ") + Wmi(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("OSArchitecture"))
        << QString() << QStringLiteral("=== PROCESSOR ===")
        << QStringLiteral("CPU: ") + Wmi(QStringLiteral("Win32_Processor"), QStringLiteral("Name")) << QString()
        << QStringLiteral("=== MEMORY ===") << QStringLiteral("Total RAM: ") + FormatBytesAsGB(TotalRam) << QString()
        << QStringLiteral("=== HARD DISK (C:) ===")
        << QStringLiteral("Capacity: ") + FormatBytesAsGB(bytesOf(disk, QStringLiteral("Size")))
        << QStringLiteral("Free Space: ") + FormatBytesAsGB(bytesOf(disk, QStringLiteral("FreeSpace"))) << QString()
        << QStringLiteral("=== VIDEO CONTROLLER ===")
        << QStringLiteral("GPU: ") + Wmi(QStringLiteral("Win32_VideoController"), QStringLiteral("Name"));
  return lines;
}

bool GetSystemInformationReport(const QString& FileName) {
  try {
    const QStringList lines = SystemInformationReportLines(GetWmiValue, pf::physicalMemoryBytes(false));
    // The lines are built in full before this call, so a failed query leaves the target file
    // untouched. Mode 0644 lets everyone read the report and only its owner write it.
    return pf::writeFileAtomically(FileName, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), 0644);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GetSystemInformationReport] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

// ---------------------------------------------------------------- files and windows

bool ForceDeleteFile(const QString& Path) {
  const QByteArray native = QFile::encodeName(Path);
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is removed even when its target is missing or
  // is a directory.
  if (native.isEmpty() || ::lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::unlink(native.constData()) == 0) return true;
  // errno still belongs to the unlink above, so no call may come between them. Links are excluded
  // because chmod follows them and would change the target's mode. The retry adds the owner's
  // write bit, and if deletion still fails the old mode is put back.
  if ((errno == EACCES || errno == EPERM) && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    ::chmod(native.constData(), st.st_mode | S_IWUSR);
    if (::unlink(native.constData()) == 0) return true;
    ::chmod(native.constData(), st.st_mode);
  }
  return false;
}

namespace {

// Must run on the widget's own thread, which ForceForegroundWindow arranges. show comes first
// because a hidden window can be neither raised nor activated.
void raiseWidget(QWidget* w) {
  w->show();
  w->raise();
  w->activateWindow();
}

}  // namespace

// Handles two kinds of window: one of this program's widgets is raised through Qt, any other
// handle goes to the window system. For an own widget, true means that the request was made, not
// that the window manager gave it the focus.
bool ForceForegroundWindow(quintptr Handle) {
  try {
    if (QWidget* w = QWidget::find(WId(Handle))) {
      // The handle may belong to a child widget, so its top-level window is the one to raise.
      QWidget* top = w->window();
      if (QThread::currentThread() == top->thread())
        raiseWidget(top);
      else
        UN_RunOnMainThread(top, QStringLiteral("ForceForegroundWindow"), [top] { raiseWidget(top); });
      return true;
    }
    // Reached only when Qt knows no widget with this handle, so the window belongs to another
    // program or no longer exists.
    if (!pf::activateForeignWindow(Handle)) {
      GF_WriteLog(QStringLiteral("[ForceForegroundWindow] no window %1 on the display").arg(Handle), true);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[ForceForegroundWindow] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}
