#pragma once
// Wake-on-LAN: the magic packet and its sending, the list of this computer's network adapters
// (from which the login takes its MAC addresses), and the way through another computer of the
// account behind the same public address when the target is not on this computer's LAN.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_ThreadKit.h"

namespace corvane::platform {
class Clock;
}

// One network adapter.
struct TNetAdapterInfo {
  QString MACAddress;    // "00-11-22-33-44-55", upper case
  QString FriendlyName;
  QString Description;
  QString IPAddress;     // first IPv4 address, empty when none
  QString AdapterType;   // AdapterTypeName
  bool IsVirtual = false;
  bool IsExternalConnection = false;  // carries the route to the internet
};

// Every byte as two upper-case hexadecimal digits.
QString BytesToHexString(const QByteArray& Bytes);
// 6 x 0xFF, then the six bytes of Mac ("-" and ":" ignored) sixteen times; empty when the
// text does not give six hexadecimal bytes.
QByteArray WOL_MagicPacket(const QString& Mac);
bool IsVirtualAdapterDescription(const QString& Description);
// 6 "Ethernet", 23 "PPP", 24 "Loopback", 71 "WiFi", 131 "Tunnel", else "Other".
QString AdapterTypeName(int IfType);

// What the system tells of one adapter (interface types as the IANA ifType numbers).
struct TRawNetAdapter {
  int Index = 0;
  QString FriendlyName;
  QString Description;
  int IfType = 1;
  QByteArray Physical;
  QStringList IPv4;
};
class INetAdapterSource {
 public:
  virtual ~INetAdapterSource() = default;
  virtual QList<TRawNetAdapter> Adapters() = 0;
  // The index of the interface that carries the default route; 0 when none.
  virtual int BestInterface() = 0;
};
// The system's adapters: getifaddrs for the addresses, /sys/class/net for the hardware
// address, the type and the driver, /proc/net/route for the default route.
std::unique_ptr<INetAdapterSource> WOL_SystemAdapters();

// Null Source: the system's adapters.
QList<TNetAdapterInfo> GetNetAdaptersInfo(INetAdapterSource* Source = nullptr);
// The MAC addresses the login reports: adapters that are not virtual and carry the route.
QStringList WOL_LoginMacAddresses(const QList<TNetAdapterInfo>& Adapters);

// Where the magic packet goes: the setting "WakeOnLanAddress" (default "255.255.255.255")
// and "WakeOnLanPorts" ("|"-separated, default "7|9"), both in the user's database.
struct TWolTarget {
  QString Address = QStringLiteral("255.255.255.255");
  QList<quint16> Ports{7, 9};
};
TWolTarget WOL_Target();

// Sends the packet for one MAC address to every port of Target; the number of datagrams sent.
int WakeUPComputer(const QString& Mac, const TWolTarget& Target);
// Wakes every valid item of a "|"-separated MAC list (Target read once): 1 when at least one
// packet left this computer, else 0.
int WOL_WakeList(const QString& MacAddresses, const TWolTarget& Target);

// The payload of the peer message "wol".
QString WOL_PeerPayload(const QString& MacAddresses, bool GiveSocketMsgBack);
struct TWolRelay {
  QString id_remote;
  QString mac_address;
};
using TWolSend = std::function<void(const QString& To, const QString& Payload)>;
// Sends "wol" to the relays that have MAC addresses, the first with "giveSocketMsgBack" "1";
// stops after a message to the fourth element. The number of messages sent.
int WOL_RelayWalk(const QList<TWolRelay>& Relays, const TWolSend& Send);

// The computer Id belongs to the account signed in here, as the REST API's search of the
// account's computers answers (no account signed in: false). Runs a request: worker threads only.
bool WOL_IsAccountComputer(const QString& Id);

// One attempt through another computer of the account, 5 seconds after its start: the
// computers behind the target's public address on the target's /24 are asked from the REST
// API and walked. Owned by the window, which stops and joins it.
class TTHWakeOnLanOverWan {
 public:
  TTHWakeOnLanOverWan(QString ipaddress_public, QString ipaddress_lan, QString id_to_wol,
                      std::shared_ptr<corvane::platform::Clock> Clock, TWolSend Send);
  ~TTHWakeOnLanOverWan();
  TTHWakeOnLanOverWan(const TTHWakeOnLanOverWan&) = delete;
  TTHWakeOnLanOverWan& operator=(const TTHWakeOnLanOverWan&) = delete;
  void Start();
  // Ends the attempt; a wait on the system clock ends at once.
  void Terminate() { _Terminate.Stop(); }
  void WaitFor();
  bool Finished() const { return finished_.load(); }
  // Messages sent by the attempt (-1 while it has not run).
  int Sent() const { return sent_.load(); }

 private:
  void Execute();
  void GetClientSameIpAddressPublic();
  TStopSignal _Terminate;
  QString _ipaddress_public, _ipaddress_lan, _id_to_wol;
  std::shared_ptr<corvane::platform::Clock> clock_;
  TWolSend send_;
  std::atomic<bool> finished_{false};
  std::atomic<int> sent_{-1};
  TOwnedThread thread_;
};
