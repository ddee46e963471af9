#pragma once
// What the program knows about the computer: the system's edition and version name, its
// folders, names, memory, the user's idle time, the system report of the log export, a
// forced file deletion and bringing a window to the front.
//
// On this platform there is no Windows version record: the edition index is 0 ("Unknown")
// and the version name is the operating system's own name from its release file. The
// mapping from a Windows version record is kept (WindowsEditionIndexOf,
// WindowsVersionNameOf) for version data that come from elsewhere.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The fields of an OSVERSIONINFOEXW record the program reads.
struct TOSVersionData {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
  uint8_t ProductType = 1;  // VER_NT_WORKSTATION = 1; anything else is a server
};

inline constexpr int WINDOWS_EDITION_COUNT = 21;
extern const char* const WindowsEditionNames[WINDOWS_EDITION_COUNT];

// Edition index of a version record (ServerR2: GetSystemMetrics(SM_SERVERR2) is non-zero).
int WindowsEditionIndexOf(const TOSVersionData& v, bool ServerR2);
// Display name of a version record, with " Build( " + build + ")" when WithBuild.
QString WindowsVersionNameOf(const TOSVersionData& v, bool WithBuild);
// The real major version from the run-time's version M.m and the two other sources.
int RealMajorVersionOf(int M, int m, bool UseWMI, bool UseRegistry, const std::function<int()>& WmiMajor,
                       const std::function<int()>& RegistryMajor);

int GetWindowsEditionIndex();
QString GetWindowsEditionName(int Index);
QString GetWindowsVersionName(bool WithBuild);
int GetRealWindowsMajorVersion(bool UseWMI, bool UseRegistry);

// CSIDL values the program asks for.
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;

QString GetSpecialFolderPath(int CSIDL);
QString GetLocalAppDataFolder();
QString GetCommonAppDataFolder();
QString GetDesktopDirectoryPath();
QString GetProgramFilesFolder();
QString GetPublicDocumentsFolder();  // raises std::runtime_error when it has no folder
QString GetTempFolderPath();
QString GetWindowsDirectoryPath();
QString GetWindowsDirectoryPrefix(int N);

QString GetComputerNameExStr(int Format);
QString GetComputerNameStr();
QString ReadMachineGuid();

// The last IPv4 address of the resolved host name; see LocalIPAddressFrom.
QString GetLocalIPAddress();
// The choice of GetLocalIPAddress: the last address of the host name's list that is not
// a loopback address; when the name resolves only to loopback addresses (as /etc/hosts
// often makes it), the last interface address; else the last resolved address; empty when
// there is none.
QString LocalIPAddressFrom(const QStringList& Resolved, const QStringList& InterfaceAddresses);

uint64_t GetPhysicalMemoryBytes(bool Available);
uint32_t GetUserIdleSeconds();

QString GetWmiValue(const QString& WmiClass, const QString& Property);
QString FormatBytesAsGB(uint64_t Bytes);
bool GetSystemInformationReport(const QString& FileName);
// The report's lines; raises when a value is not what it must be (the file is then not
// written).
QStringList SystemInformationReportLines(const std::function<QString(const QString&, const QString&)>& Wmi,
                                         uint64_t TotalRam);

bool ForceDeleteFile(const QString& Path);
bool ForceForegroundWindow(quintptr Handle);
