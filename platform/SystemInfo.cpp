/*
 * Answers separate questions about the machine, each by a fresh read of a system file, a libc call
 * or a short X connection; nothing is cached or shared between the functions. The text parsers for
 * os-release and meminfo take bytes, so they work without the real files, and osRelease and
 * physicalMemoryBytes feed them. Failure shows in the return value: an empty string or list, 0 or
 * nullopt. The X queries take the display from consoleDisplay and close their connection before
 * they return.
 */
#include "SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "Sessions.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace corvane::platform {

OsRelease parseOsRelease(const QByteArray& text) {
  OsRelease r;
  QString version;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype eq = line.indexOf('=');
    // Lines without "=" or with nothing before it are skipped. When a key appears twice, the later
    // line wins.
    if (eq <= 0) continue;
    const QByteArray key = line.left(eq);
    QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    // The length test keeps a value that is a single quote character from counting as both its
    // opening and its closing quote.
    if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
        value.endsWith(value.at(0))) {
      value = value.mid(1, value.size() - 2);
      value.replace(QLatin1String("\\\""), QLatin1String("\""));
      value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    if (key == "NAME") r.name = value;
    else if (key == "PRETTY_NAME") r.prettyName = value;
    else if (key == "ID") r.id = value;
    else if (key == "VERSION_ID") r.versionId = value;
    else if (key == "VERSION") version = value;
  }
  if (r.name.isEmpty()) r.name = QStringLiteral("Linux");
  // This must come after the NAME default, so that even an empty text yields "Linux" for both
  // names.
  if (r.prettyName.isEmpty()) r.prettyName = version.isEmpty() ? r.name : r.name + QLatin1Char(' ') + version;
  // "22.04" gives 22 and 4, and "12" gives 12 and 0, because an unmatched second group converts to
  // 0. A version that doesn't start with a digit leaves both at 0.
  static const QRegularExpression num(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
  const auto m = num.match(r.versionId);
  if (m.hasMatch()) {
    r.major = m.captured(1).toInt();
    r.minor = m.captured(2).toInt();
  }
  return r;
}

OsRelease osRelease() {
  QByteArray text;
  // The first file that opens is used alone; the two are not merged. With neither, the parser gets
  // an empty text and its defaults apply.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile f(QString::fromLatin1(path));
    if (f.open(QIODevice::ReadOnly)) {
      text = f.readAll();
      break;
    }
  }
  OsRelease r = parseOsRelease(text);
  utsname u{};
  if (::uname(&u) == 0) {
    r.kernelRelease = QString::fromLocal8Bit(u.release);
    r.machine = QString::fromLocal8Bit(u.machine);
  }
  return r;
}

QString architectureText(const QString& machine) {
  static const QStringList wide = {QStringLiteral("x86_64"), QStringLiteral("aarch64"), QStringLiteral("ppc64le"),
                                   QStringLiteral("ppc64"),  QStringLiteral("s390x"),   QStringLiteral("riscv64"),
                                   QStringLiteral("mips64"), QStringLiteral("loongarch64"), QStringLiteral("sparc64")};
  // A name that is not listed, such as "i686" or "armv7l", counts as 32-bit, and so does an empty
  // one.
  return wide.contains(machine) ? QStringLiteral("64-bit") : QStringLiteral("32-bit");
}

QString hostName() {
  // The buffer is zeroed and gethostname is given one byte less, so the text stays terminated even
  // if the call cuts it off.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return QString::fromLocal8Bit(buf);
}

uint64_t meminfoBytes(const QByteArray& text, const char* key) {
  // The colon belongs to the match, so that "Active" does not find the line "Active(anon):".
  const QByteArray wanted = QByteArray(key) + ':';
  for (const QByteArray& line : text.split('\n')) {
    if (!line.startsWith(wanted)) continue;
    // simplified folds the padding into single spaces: "MemTotal:   16384 kB" becomes the parts
    // "16384" and "kB", which give 16384 * 1024 = 16777216. Without a unit the number is taken as
    // bytes.
    const QList<QByteArray> parts = line.mid(wanted.size()).simplified().split(' ');
    if (parts.isEmpty()) return 0;
    bool ok = false;
    const uint64_t v = parts[0].toULongLong(&ok);
    if (!ok) return 0;
    const bool kb = parts.size() > 1 && parts[1].toLower() == "kb";
    return kb ? v * 1024 : v;
  }
  return 0;
}

uint64_t physicalMemoryBytes(bool available) {
  QFile f(QStringLiteral("/proc/meminfo"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return meminfoBytes(f.readAll(), available ? "MemAvailable" : "MemTotal");
}

QString cpuName() {
  QFile f(QStringLiteral("/proc/cpuinfo"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : f.readAll().split('\n')) {
    // The file repeats this line for each logical processor; the first one answers. Where the
    // kernel writes no such line, the result is empty.
    if (line.startsWith("model name")) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
  }
  return {};
}

int logicalCpuCount() {
  // sysconf returns -1 on failure, which becomes 0 here.
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 0;
}

std::optional<uint64_t> diskCapacityBytes(const QString& path) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  // f_blocks counts units of f_frsize, not of f_bsize. Widening it first keeps the product from
  // overflowing where the block count is a 32-bit type.
  return uint64_t(st.f_blocks) * st.f_frsize;
}

std::optional<uint64_t> diskFreeBytes(const QString& path) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks an unprivileged user may still take, so space reserved for root is
  // left out.
  return uint64_t(st.f_bavail) * st.f_frsize;
}

QString displayAdapterName() {
  const QByteArray name = consoleDisplay().toLocal8Bit();
  if (name.isEmpty()) return {};
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return {};
  // The vendor string belongs to the Display, so it is copied before the connection closes.
  const QString vendor = QString::fromLocal8Bit(ServerVendor(dpy));
  XCloseDisplay(dpy);
  return vendor;
}

QString firstAdapterHardwareAddress() {
  QStringList names = QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  // Sorting by name puts eth0 before wlan0, whichever of them is in use.
  names.sort();
  for (const QString& name : names) {
    if (name == QLatin1String("lo")) continue;
    QFile file(QStringLiteral("/sys/class/net/") + name + QStringLiteral("/address"));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // The sysfs text ends in a newline, which trimmed removes; without that, the comparison with
    // the all-zero address would never match.
    const QString address = QString::fromLatin1(file.readAll()).trimmed().toUpper();
    if (!address.isEmpty() && address != QLatin1String("00:00:00:00:00:00")) return address;
  }
  return QString();
}

QStringList hostIPv4Addresses() {
  char host[64] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type stops getaddrinfo from returning each address once per type. The
  // contains test below drops addresses that the resolver still repeats, and keeps the order.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0) return {};
  QStringList out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    // The cast holds because the hints ask for AF_INET alone.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) {
      const QString t = QString::fromLatin1(text);
      if (!out.contains(t)) out << t;
    }
  }
  ::freeaddrinfo(res);
  return out;
}

QStringList interfaceIPv4Addresses(bool includeLoopback) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  QStringList out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come first. An
    // interface with several IPv4 addresses has one entry for each.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    if (!includeLoopback && (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
      out << QString::fromLatin1(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<uint64_t> userIdleMilliseconds() {
  const QByteArray name = consoleDisplay().toLocal8Bit();
  if (name.isEmpty()) return std::nullopt;
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return std::nullopt;
  std::optional<uint64_t> idle;
  int eventBase = 0, errorBase = 0;
  // The screen saver extension is optional in an X server; without it, idle stays empty and the
  // function returns nothing.
  if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) idle = info->idle;
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return idle;
}

}  // namespace corvane::platform
