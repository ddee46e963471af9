/*
 * Wakes computers by Wake-on-LAN, either with UDP packets sent from here or by asking other
 * computers to send them. WOL_WakeList splits a list of MAC addresses and passes the valid ones to
 * WakeUPComputer, which sends one packet per port of the target. For the other way, the thread
 * waits, asks the REST service for clients on the same LAN and hands them to WOL_RelayWalk, which
 * passes a JSON payload for each to the send callback. The adapter functions supply the MAC
 * address of the interface that carries the default route.
 */
#include "UN_WakeOnLan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Clock.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_NetFunctions.h"
#include "UN_RestFunction2_0.h"
#include "UN_RestThread.h"
#include "UN_StringFunctions.h"

namespace {
void log(const QString& Text) { GF_WriteLog(Text, true); }
}  // namespace

QString BytesToHexString(const QByteArray& Bytes) { return QString::fromLatin1(Bytes.toHex()).toUpper(); }

// Separators are dropped and the first six pairs of digits are read: "01-23-45-67-89-AB" becomes
// six bytes, and the packet is 6 bytes of FF plus 16 copies of them, 102 in all. Fewer than 12
// characters or a pair that is not hexadecimal gives an empty array, which WakeUPComputer takes as
// "not a MAC address". Characters after the twelfth are ignored.
QByteArray WOL_MagicPacket(const QString& Mac) {
  QString hex = Mac;
  hex.remove(QLatin1Char('-')).remove(QLatin1Char(':'));
  if (hex.size() < 12) return {};
  QByteArray mac;
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    const uint b = hex.mid(i * 2, 2).toUInt(&ok, 16);
    if (!ok) return {};
    mac.append(char(b));
  }
  QByteArray packet(6, char(0xFF));
  for (int i = 0; i < 16; ++i) packet += mac;
  return packet;
}

// Looks for the words anywhere in the text, ignoring case. "virtual" also catches the "virtual "
// prefix that TSystemAdapters gives to interfaces without a driver.
bool IsVirtualAdapterDescription(const QString& Description) {
  static const char* const words[] = {"virtual",      "vmware",       "virtualbox", "hyper-v",   "tap-windows",
                                      "wan miniport", "loopback",     "wi-fi direct", "bluetooth", "pseudo"};
  const QString d = Description.toLower();
  for (const char* w : words)
    if (d.contains(QLatin1String(w))) return true;
  return false;
}

// TSystemAdapters uses the codes named here, plus 1 for hardware types it does not map, which ends
// up as "Other".
QString AdapterTypeName(int IfType) {
  switch (IfType) {
    case 6: return QStringLiteral("Ethernet");
    case 23: return QStringLiteral("PPP");
    case 24: return QStringLiteral("Loopback");
    case 71: return QStringLiteral("WiFi");
    case 131: return QStringLiteral("Tunnel");
    default: return QStringLiteral("Other");
  }
}

namespace {

// A file that cannot be opened reads as an empty string: the hardware type then becomes 0 and the
// MAC address empty, and GetNetAdaptersInfo drops the adapter.
QString readLine(const QString& Path) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readLine()).trimmed();
}

// The system's adapters. The interface type follows the kernel's hardware type: Ethernet
// with a wireless directory is WiFi; interfaces without a device behind them (bridges,
// veth, tun) have "virtual" in their description, the driver's name otherwise.
class TSystemAdapters : public INetAdapterSource {
 public:
  QList<TRawNetAdapter> Adapters() override {
    QList<TRawNetAdapter> out;
    QHash<QString, QStringList> ipv4;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // The list has one entry per address, so an interface with several addresses comes up
        // repeatedly; they are gathered under its name in the order found.
        ipv4[QString::fromUtf8(a->ifa_name)] << QString::fromLatin1(text);
      }
      freeifaddrs(list);
    }
    const QString net = QStringLiteral("/sys/class/net/");
    for (const QString& name : QDir(net).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
      TRawNetAdapter r;
      r.FriendlyName = name;
      r.Index = int(if_nametoindex(name.toUtf8().constData()));
      const int hw = readLine(net + name + QStringLiteral("/type")).toInt();
      const bool wireless = QFileInfo::exists(net + name + QStringLiteral("/wireless"));
      // Hardware type 1 gives 71 with a wireless directory and 6 without; 772 (loopback) gives 24,
      // 512 (PPP) 23 and 65534 (no link-layer type, as for tun) 131.
      r.IfType = hw == 1 ? (wireless ? 71 : 6) : hw == 772 ? 24 : hw == 512 ? 23 : hw == 65534 ? 131 : 1;
      const QFileInfo driver(net + name + QStringLiteral("/device/driver"));
      // The last part of the link's target is the driver's name, so a link ending in
      // "drivers/e1000e" gives "e1000e".
      r.Description = driver.exists() ? QFileInfo(driver.symLinkTarget()).fileName()
                                      : QStringLiteral("virtual ") + name;
      const QString mac = readLine(net + name + QStringLiteral("/address"));
      // fromHex skips characters that are not hexadecimal, so the colons need no removal.
      r.Physical = QByteArray::fromHex(mac.toLatin1());
      r.IPv4 = ipv4.value(name);
      out << r;
    }
    return out;
  }
  // Finds the default route in the kernel's IPv4 routing table and returns its interface index.
  // Interface indexes start at 1, so 0 can stand for "none".
  int BestInterface() override {
    QFile f(QStringLiteral("/proc/net/route"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // The first line holds the column headings.
    f.readLine();
    while (!f.atEnd()) {
      const QStringList c = QString::fromLatin1(f.readLine()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                    Qt::SkipEmptyParts);
      // Column 1 is the destination and column 7 the mask; both are zero for a default route. The
      // first such row decides, and the size test keeps a short row from being read past its end.
      if (c.size() > 7 && c[1] == QLatin1String("00000000") && c[7] == QLatin1String("00000000"))
        return int(if_nametoindex(c[0].toUtf8().constData()));
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<INetAdapterSource> WOL_SystemAdapters() { return std::make_unique<TSystemAdapters>(); }

// Without a source the system's adapters are used, and own keeps them alive until the return.
// Adapters without a six-byte hardware address are left out.
QList<TNetAdapterInfo> GetNetAdaptersInfo(INetAdapterSource* Source) {
  std::unique_ptr<INetAdapterSource> own;
  if (!Source) {
    own = WOL_SystemAdapters();
    Source = own.get();
  }
  QList<TNetAdapterInfo> out;
  const int best = Source->BestInterface();
  for (const TRawNetAdapter& r : Source->Adapters()) {
    if (r.Physical.size() != 6) continue;
    TNetAdapterInfo a;
    QStringList parts;
    // The cast to uchar matters where char is signed: byte FF would otherwise widen to FFFFFFFF
    // and print eight digits instead of two.
    for (char b : r.Physical) parts << QStringLiteral("%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0')).toUpper();
    a.MACAddress = parts.join(QLatin1Char('-'));
    // Loopback reports six zero bytes, so it passes the length test and is dropped only here.
    if (a.MACAddress == QLatin1String("00-00-00-00-00-00")) continue;
    a.FriendlyName = r.FriendlyName;
    a.Description = r.Description;
    // Takes the first IPv4 address, or an empty string when there is none.
    a.IPAddress = r.IPv4.value(0);
    a.AdapterType = AdapterTypeName(r.IfType);
    a.IsVirtual = r.IfType == 131 || IsVirtualAdapterDescription(r.Description);
    // An interface that vanished after being listed has index 0, so without the first test it
    // would match when there is no default route.
    a.IsExternalConnection = best != 0 && r.Index == best;
    out << a;
  }
  return out;
}

// Both conditions must hold, so the list is empty when the default route runs through a tunnel or
// a bridge.
QStringList WOL_LoginMacAddresses(const QList<TNetAdapterInfo>& Adapters) {
  QStringList out;
  for (const TNetAdapterInfo& a : Adapters)
    if (!a.IsVirtual && a.IsExternalConnection) out << a.MACAddress;
  return out;
}

// Starts from the defaults of TWolTarget and replaces the address and the ports separately, each
// only when the database holds something usable.
TWolTarget WOL_Target() {
  TWolTarget t;
  if (!GV_UserDB || !GV_UserDB->Connected()) return t;
  const QString address = GV_UserDB->GetConfigValueS(QStringLiteral("WakeOnLanAddress")).trimmed();
  if (!address.isEmpty()) t.Address = address;
  const QString ports = GV_UserDB->GetConfigValueS(QStringLiteral("WakeOnLanPorts"));
  QList<quint16> list;
  // Entries that are not numbers from 1 to 65535 are skipped: "7|x|70000|9" leaves 7 and 9. If
  // none remains, the default ports stay.
  for (const QString& p : ports.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const uint n = p.trimmed().toUInt(&ok);
    if (ok && n > 0 && n < 65536) list << quint16(n);
  }
  if (!list.isEmpty()) t.Ports = list;
  return t;
}

// Returns the number of ports the packet was sent to, 0 for a bad MAC or target address. UDP gives
// no answer, so a success means only that the system accepted the packet, not that the computer
// woke.
int WakeUPComputer(const QString& Mac, const TWolTarget& Target) {
  log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - START for mac ") + Mac);
  const QByteArray packet = WOL_MagicPacket(Mac);
  if (packet.isEmpty()) {
    log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - WakeUPComputer for mac ") + Mac +
        QStringLiteral(" error not a MAC address"));
    return 0;
  }
  log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command with data: ") + BytesToHexString(packet));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // inet_pton takes only a dotted IPv4 address; a host name ends here with 0.
  if (inet_pton(AF_INET, Target.Address.toLatin1().constData(), &to.sin_addr) != 1) {
    log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - WakeUPComputer for mac ") + Mac +
        QStringLiteral(" error invalid address ") + Target.Address);
    return 0;
  }
  int sent = 0;
  for (quint16 port : Target.Ports) {
    to.sin_port = htons(port);
    // Each port gets its own socket, so a failure on one does not affect the next.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The chain stops at the first failure. SO_BROADCAST has to be set before sendto, because the
    // system refuses a broadcast address without it. A packet sent only in part counts as an
    // error.
    const bool ok = s >= 0 && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
                    ::sendto(s, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) == packet.size();
    if (s >= 0) ::close(s);
    if (ok) {
      ++sent;
      log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command send successfully on port : ") +
          QString::number(port));
    } else {
      log(QStringLiteral("[UN_WakeOnLan.WakeUPComputer] - WakeOnLan Command error on port : ") + QString::number(port));
    }
  }
  return sent;
}

// The result is a yes or no, not a count: 1 as soon as one address had its packet sent on at least
// one port. Invalid entries are skipped and the rest still tried.
int WOL_WakeList(const QString& MacAddresses, const TWolTarget& Target) {
  int result = 0;
  for (const QString& item : MacAddresses.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
    log(QStringLiteral("[TPrimaryForm.wakeonlan] - before SF_IsValidMACAddress(card[i]): ") + item);
    if (!SF_IsValidMACAddress(item)) continue;
    log(QStringLiteral("[TPrimaryForm.wakeonlan] - inside SF_IsValidMACAddress(card[i]): ") + item);
    // A packet that could not leave this computer is not reported as sent.
    if (WakeUPComputer(item, Target) > 0) result = 1;
  }
  return result;
}

QString WOL_PeerPayload(const QString& MacAddresses, bool GiveSocketMsgBack) {
  nlohmann::ordered_json j;
  j["mac_addresses"] = MacAddresses.toStdString();
  // The flag travels as the string "1" or "0", not as a JSON boolean.
  j["giveSocketMsgBack"] = GiveSocketMsgBack ? "1" : "0";
  return QString::fromStdString(j.dump());
}

int WOL_RelayWalk(const QList<TWolRelay>& Relays, const TWolSend& Send) {
  int sent = 0;
  for (int i = 0; i < Relays.size(); ++i) {
    const TWolRelay& r = Relays[i];
    if (r.mac_address.isEmpty()) continue;
    log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic]") + r.mac_address);
    // Only the first relay used is asked to report back. With the MAC addresses "", A and B, the
    // empty one is skipped, A gets "1" and B gets "0".
    if (Send) Send(r.id_remote, WOL_PeerPayload(r.mac_address, sent == 0));
    ++sent;
    if (i == 3) break;
  }
  return sent;
}

TTHWakeOnLanOverWan::TTHWakeOnLanOverWan(QString ipaddress_public, QString ipaddress_lan, QString id_to_wol,
                                         std::shared_ptr<corvane::platform::Clock> Clock, TWolSend Send)
    : _ipaddress_public(std::move(ipaddress_public)),
      _ipaddress_lan(std::move(ipaddress_lan)),
      _id_to_wol(std::move(id_to_wol)),
      clock_(Clock ? std::move(Clock) : corvane::platform::systemClock()),
      send_(std::move(Send)) {}

// The thread works on this object, so it is told to stop and then joined before the members go.
TTHWakeOnLanOverWan::~TTHWakeOnLanOverWan() {
  Terminate();
  WaitFor();
}

void TTHWakeOnLanOverWan::Start() {
  if (!thread_.Started()) thread_.Start(QStringLiteral("TTHWakeOnLanOverWan.Execute"), [this] { Execute(); });
}

void TTHWakeOnLanOverWan::WaitFor() { thread_.Join(); }

// Makes a single request after a wait of five seconds. Both branches at the end of the loop set
// the stop signal, so the loop condition fails after the first full pass; Terminate during the
// wait leaves without a request.
void TTHWakeOnLanOverWan::Execute() {
  try {
    GF_WriteLog(QStringLiteral("[TTHWakeOnLanOverWan.Execute] Start "));
    // On the system clock the wait is the stop signal's, which Terminate ends at once; a clock
    // of a test's own is stepped.
    const bool systemClock = clock_ == corvane::platform::systemClock();
    while (!_Terminate.Stopped()) {
      if (systemClock) {
        if (_Terminate.WaitFor(std::chrono::milliseconds(5000))) break;
      } else {
        // Waits in 100 steps of 50 ms and checks the stop signal before each one. The steps are
        // counted rather than the time measured, so a clock that returns at once also gets
        // through.
        for (int waited = 0; waited < 5000 && !_Terminate.Stopped(); waited += 50) clock_->sleepMs(50);
        if (_Terminate.Stopped()) break;
      }
      if (!_ipaddress_public.isEmpty() && !_ipaddress_lan.isEmpty() && !_id_to_wol.isEmpty())
        GetClientSameIpAddressPublic();
      else
        _Terminate.Stop();
    }
    GF_WriteLog(QStringLiteral("[TTHWakeOnLanOverWan.Execute]"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHWakeOnLanOverWan.Execute] ") + QString::fromUtf8(e.what()));
  }
  // Set outside the try, so it also becomes true after an exception.
  finished_ = true;
}

void TTHWakeOnLanOverWan::GetClientSameIpAddressPublic() {
  log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic] START "));
  int sent = 0;
  try {
    TRestFunctions2_0 rf;
    rf.SetHostURL(TRestThread::ApiBase());
    rf.AccessTokenRestApi() = GV_TokenRestApiInfo.get().sToken;
    rf.setToken(GV_OperatorInfo.get().sToken);
    if (rf.GetAllClientSameLan(_ipaddress_public, _ipaddress_lan) && rf.ClientsSameLanList()) {
      QList<TWolRelay> relays;
      const auto list = rf.ClientsSameLanList();
      for (int i = 0; i < list->Count(); ++i) relays << TWolRelay{(*list)[i]->id_remote, (*list)[i]->mac_address};
      sent = WOL_RelayWalk(relays, send_);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TTHWakeOnLanOverWan.GetClientSameIpAddressPublic] error raised, with message : ") +
        QString::fromUtf8(e.what()));
  }
  // Reached after success and failure alike; sent stays 0 if the request failed or threw. Stop
  // then keeps Execute from asking again.
  sent_ = sent;
  _Terminate.Stop();
}

// Tells whether the ID belongs to a computer of the signed-in operator's account. Without an ID or
// an operator token no request is made. False also covers a failed request, so it does not prove
// that the computer is foreign to the account.
bool WOL_IsAccountComputer(const QString& Id) {
  const QString id = SF_RemoveSpaces(Id);
  const CT_TOperatorInfo op = GV_OperatorInfo.get();
  if (id.isEmpty() || op.sToken.isEmpty()) return false;
  try {
    TRestFunctions2_0 rf;
    rf.SetHostURL(TRestThread::AuthBase());
    const QString rest = GV_TokenRestApiInfo.get().sToken;
    // The operator's token stands in when there is no separate REST token.
    rf.AccessTokenRestApi() = rest.isEmpty() ? op.sToken : rest;
    rf.setToken(op.sToken);
    const auto found = rf.getComputerByFilterString(id, 0, 0);
    if (!found) return false;
    // The hits are compared with the whole ID once more, with spaces removed on both sides, so
    // "123 456 789" matches "123456789" but a partial hit does not count.
    for (const auto& c : found->ComputerList)
      if (c && SF_RemoveSpaces(c->id_remote) == id) return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[WOL_IsAccountComputer] ") + QString::fromUtf8(e.what()));
  }
  return false;
}
