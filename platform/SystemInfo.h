#pragma once
// What the system tells about itself: the operating-system release (/etc/os-release and
// uname), host name, memory, processor, disk space, addresses and the user's idle time.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvane::platform {

struct OsRelease {
  QString name;        // NAME, e.g. "Debian GNU/Linux"
  QString prettyName;  // PRETTY_NAME, e.g. "Debian GNU/Linux 12 (bookworm)"; else NAME + VERSION
  QString id;          // ID, e.g. "debian"
  QString versionId;   // VERSION_ID, e.g. "12"
  int major = 0;       // first number of VERSION_ID (0 when none)
  int minor = 0;       // second number of VERSION_ID (0 when none)
  QString kernelRelease;  // uname -r
  QString machine;        // uname -m
};

// Parses the text of an os-release file (KEY=value lines, values optionally quoted).
OsRelease parseOsRelease(const QByteArray& text);
// This system: /etc/os-release, else /usr/lib/os-release, plus uname.
OsRelease osRelease();

// "64-bit" or "32-bit" for a machine name of uname.
QString architectureText(const QString& machine);

QString hostName();

// Physical memory in bytes: total, or available (MemAvailable); 0 when unknown.
uint64_t physicalMemoryBytes(bool available);
// Parses /proc/meminfo text; the value of the key in bytes.
uint64_t meminfoBytes(const QByteArray& text, const char* key);

// Processor model name ("model name" of /proc/cpuinfo); empty when unknown.
QString cpuName();
// Number of logical processors online.
int logicalCpuCount();

// Size and free space of the file system holding path; nothing on failure.
std::optional<uint64_t> diskCapacityBytes(const QString& path);
std::optional<uint64_t> diskFreeBytes(const QString& path);

// Name of the graphics adapter as the X server reports it (vendor string of the display);
// empty without a display.
QString displayAdapterName();

// IPv4 addresses of the host name (getaddrinfo), in the resolver's order; empty when the
// name cannot be resolved.
QStringList hostIPv4Addresses();

// The hardware address ("AA:BB:...") of the first network adapter by name, loopback and
// all-zero addresses left out; empty when there is none.
QString firstAdapterHardwareAddress();
// IPv4 addresses of the network interfaces that are up (loopback included).
QStringList interfaceIPv4Addresses(bool includeLoopback);

// Milliseconds since the last input on the display (XScreenSaver); nothing without one.
std::optional<uint64_t> userIdleMilliseconds();

}  // namespace corvane::platform
