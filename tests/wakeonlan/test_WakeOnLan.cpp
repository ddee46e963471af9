// Wake-on-LAN: the packet on the wire (caught on 127.0.0.1), which items of a MAC list are
// woken, the adapter classification, and the walk through the account's other computers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "CloudTestSupport.h"
#include "Clock.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_WakeOnLan.h"

// Catches real wake packets on loopback sockets and compares them with one built by hand. The
// adapter tests pass a fixed list through a fake source, except one that reads the machine's own
// adapters. In the relay tests a callback stores recipient and parsed payload. The last fixture
// fills a local service with computers and runs the worker thread on a clock that jumps ahead; the
// thread calls the callback, so a mutex guards the stored list. PrintTo lets gtest show a QString
// as text when a check fails.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace corvane::test::cloud;
using corvane::test::localservice::ComputerRecord;

// A UDP receiver on an ephemeral port of 127.0.0.1.
class Catcher {
 public:
  Catcher() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroing leaves the port at 0, which makes bind choose a free one; getsockname then reads
    // back which. Two catchers can thus be open at once without a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The kernel gives the port in network byte order.
    port_ = ntohs(a.sin_port);
  }
  ~Catcher() { ::close(fd_); }
  quint16 Port() const { return port_; }
  // Every datagram that is waiting (a datagram sent before the call is already queued).
  QList<QByteArray> Take() {
    QList<QByteArray> out;
    // With a timeout of 0 poll does not wait: the loop takes what is queued and ends, so an empty
    // list means that nothing had arrived.
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      // Larger than the 102 bytes of a wake packet; a datagram above 512 bytes would be cut to
      // this size.
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) break;
      out << QByteArray(buf, int(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

// Six FF bytes, then the six-byte address sixteen times: 6 + 16 * 6 = 102 bytes.
QByteArray golden() {
  QByteArray g = QByteArray::fromHex("FFFFFFFFFFFF");
  for (int i = 0; i < 16; ++i) g += QByteArray::fromHex("001122334455");
  return g;
}

TEST(WakeOnLanPacket, BothSeparatorFormsGiveTheGoldenPacketOnEveryPort) {
  Catcher seven, nine;
  // The two catchers stand for two target ports; their real numbers are whatever the kernel gave
  // out.
  const TWolTarget target{QStringLiteral("127.0.0.1"), {seven.Port(), nine.Port()}};
  for (const char* mac : {"00-11-22-33-44-55", "00:11:22:33:44:55"}) {
    SCOPED_TRACE(mac);
    // The result counts the ports the packet was sent to, here two.
    EXPECT_EQ(WakeUPComputer(QString::fromLatin1(mac), target), 2);
    // Exactly one packet per port. Take also empties the queue, so the second spelling of the
    // address starts from nothing.
    EXPECT_EQ(seven.Take(), QList<QByteArray>{golden()});
    EXPECT_EQ(nine.Take(), QList<QByteArray>{golden()});
  }
  EXPECT_EQ(golden().size(), 102);
  EXPECT_EQ(BytesToHexString(QByteArray::fromHex("00ab0f")), QStringLiteral("00AB0F"));
}

TEST(WakeOnLanPacket, ListSendsOnlyItsValidItemsAndSaysWhetherOneLeft) {
  Catcher port;
  const TWolTarget target{QStringLiteral("127.0.0.1"), {port.Port()}};
  struct Case {
    const char* list;
    // 1 when at least one packet left, otherwise 0; it is no count. Two valid items give two
    // packets but still the result 1.
    int result;
    int packets;
  } cases[] = {
      {"00-11-22-33-44-55|not-a-mac", 1, 1},
      {"00-11-22-33-44-55|0A:0B:0C:0D:0E:0F", 1, 2},
      {"not-a-mac| 00-11-22-33-44-55", 0, 0},  // spaces stay in the item: not valid
      {"001122334455", 0, 0},
      {"", 0, 0},
  };
  // The catcher is shared by the cases, so Take must empty it each time for the next count to be
  // right. An address without separators is refused, just like an empty list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(WOL_WakeList(QString::fromLatin1(c.list), target), c.result);
    EXPECT_EQ(port.Take().size(), c.packets);
  }
}

// The MAC address is well formed in both calls, so the 0 comes from the sending and not from the
// check of the address.
TEST(WakeOnLanPacket, ASendThatFailsIsReportedAsFailed) {
  // A destination that is not an address: nothing leaves, and the run says so.
  EXPECT_EQ(WOL_WakeList(QStringLiteral("00-11-22-33-44-55"), TWolTarget{QStringLiteral("no-such-address"), {9}}), 0);
  // Port 0 is refused by the kernel for sending.
  EXPECT_EQ(WakeUPComputer(QStringLiteral("00-11-22-33-44-55"), TWolTarget{QStringLiteral("127.0.0.1"), {0}}), 0);
}

TEST(WakeOnLanPacket, DestinationComesFromTheSettings) {
  DatabasesFixture dbs;
  // Read before the settings are written, so it shows the defaults: broadcast to ports 7 and 9.
  const TWolTarget standard = WOL_Target();
  EXPECT_EQ(standard.Address, QStringLiteral("255.255.255.255"));
  EXPECT_EQ(standard.Ports, (QList<quint16>{7, 9}));
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanAddress"), QStringLiteral("127.0.0.1"), 0);
  // The middle item is no number and is dropped; the ports around it are kept in their order.
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanPorts"), QStringLiteral("40007|x|40009"), 0);
  const TWolTarget set = WOL_Target();
  EXPECT_EQ(set.Address, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(set.Ports, (QList<quint16>{40007, 40009}));
}

// ---------------------------------------------------------------------------------------

class FakeAdapters : public INetAdapterSource {
 public:
  QList<TRawNetAdapter> list;
  // Index of the interface that leads outside. The adapters below are numbered from 1, so 0
  // matches none of them.
  int best = 0;
  QList<TRawNetAdapter> Adapters() override { return list; }
  int BestInterface() override { return best; }
};

TEST(WakeOnLanAdapters, ClassifiedByTypeAndDescription) {
  FakeAdapters src;
  auto mac = [](const char* hex) { return QByteArray::fromHex(hex); };
  // The rows differ in one point each. "HYPER-V" and "Hyper-v-ish" show that case does not matter,
  // and tun0 counts as virtual although its description says nothing of the kind. The loopback has
  // an all-zero address and ib0 has eight bytes, so these two drop out.
  src.list = {
      {1, "eth0", "Intel(R) Ethernet", 6, mac("a0b1c2d3e4f5"), {"192.168.1.20", "10.0.0.1"}},
      {2, "vEthernet", "HYPER-V Virtual Switch", 6, mac("001122334455"), {}},
      {3, "tun0", "Some driver", 131, mac("020000000001"), {"10.8.0.2"}},
      {4, "wlan0", "Wireless", 71, mac("0a0b0c0d0e0f"), {}},
      {5, "lo", "loopback", 24, mac("000000000000"), {"127.0.0.1"}},
      {6, "ib0", "infiniband", 1, mac("0102030405060708"), {}},
      {7, "ppp0", "Hyper-v-ish pseudo", 23, mac("0c0c0c0c0c0c"), {}},
  };
  // Index 1 is eth0, so it is the one adapter expected to be external.
  src.best = 1;
  const QList<TNetAdapterInfo> got = GetNetAdaptersInfo(&src);
  // Fatal, because the loop below uses the same index in want, which has five rows.
  ASSERT_EQ(got.size(), 5);  // all-zero and non-6-byte addresses are skipped
  struct Want {
    const char* mac;
    const char* type;
    const char* ip;
    bool isVirtual;
    bool external;
  } want[] = {
      {"A0-B1-C2-D3-E4-F5", "Ethernet", "192.168.1.20", false, true},
      {"00-11-22-33-44-55", "Ethernet", "", true, false},
      {"02-00-00-00-00-01", "Tunnel", "10.8.0.2", true, false},
      {"0A-0B-0C-0D-0E-0F", "WiFi", "", false, false},
      {"0C-0C-0C-0C-0C-0C", "PPP", "", true, false},
  };
  for (int i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].MACAddress, QString::fromLatin1(want[i].mac));
    EXPECT_EQ(got[i].AdapterType, QString::fromLatin1(want[i].type));
    EXPECT_EQ(got[i].IPAddress, QString::fromLatin1(want[i].ip));
    EXPECT_EQ(got[i].IsVirtual, want[i].isVirtual);
    EXPECT_EQ(got[i].IsExternalConnection, want[i].external);
  }
  // Of the five adapters just the external one is reported at login.
  EXPECT_EQ(WOL_LoginMacAddresses(got), QStringList{QStringLiteral("A0-B1-C2-D3-E4-F5")});
  src.best = 0;  // no default route: nothing to report
  EXPECT_TRUE(WOL_LoginMacAddresses(GetNetAdaptersInfo(&src)).isEmpty());
}

TEST(WakeOnLanAdapters, TypeNamesAndVirtualWords) {
  // Types without a name of their own, here 1 and 144, fall back to "Other".
  const std::pair<int, const char*> types[] = {{6, "Ethernet"}, {23, "PPP"}, {24, "Loopback"}, {71, "WiFi"},
                                               {131, "Tunnel"}, {1, "Other"}, {144, "Other"}};
  for (const auto& [t, name] : types) EXPECT_EQ(AdapterTypeName(t), QString::fromLatin1(name)) << t;
  for (const char* d : {"VMware Network Adapter", "VirtualBox Host-Only", "TAP-Windows Adapter V9",
                        "WAN Miniport (IP)", "Microsoft Wi-Fi Direct Virtual Adapter", "Bluetooth Device (PAN)"})
    EXPECT_TRUE(IsVirtualAdapterDescription(QString::fromLatin1(d))) << d;
  // An empty description is not taken for a virtual adapter.
  for (const char* d : {"Intel(R) Ethernet Connection", "Realtek PCIe GbE", ""})
    EXPECT_FALSE(IsVirtualAdapterDescription(QString::fromLatin1(d))) << d;
}

TEST(WakeOnLanAdapters, SystemListHasWellFormedAddresses) {
  // Runs on the real adapters, so it checks form and not content; a machine without suitable
  // adapters passes with an empty list.
  for (const TNetAdapterInfo& a : GetNetAdaptersInfo()) {
    // Six pairs of digits and five dashes: 6 * 2 + 5 = 17 characters.
    EXPECT_EQ(a.MACAddress.size(), 17) << a.FriendlyName.toStdString();
    EXPECT_NE(a.MACAddress, QStringLiteral("00-00-00-00-00-00"));
  }
}

// ---------------------------------------------------------------------------------------

struct Sent {
  QString to;
  // Kept parsed, so the checks read single fields and do not depend on the order of the keys.
  nlohmann::json payload;
};

TEST(WakeOnLanRelay, FirstRelayIsAskedToAnswerAndTheWalkEndsAfterTheFourthElement) {
  struct Case {
    QList<TWolRelay> relays;
    QStringList to;
    // Expected giveSocketMsgBack values in sending order. The "1" goes to the first relay really
    // asked: in the second row relay 1 has no MAC list, so relay 2 gets it.
    QStringList giveBack;
  } cases[] = {
      {{{"1", "aa"}, {"2", "bb"}, {"3", "cc"}}, {"1", "2", "3"}, {"1", "0", "0"}},
      {{{"1", ""}, {"2", "bb"}, {"3", "cc"}}, {"2", "3"}, {"1", "0"}},
      {{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}, {"1", "2", "3", "4"}, {"1", "0", "0", "0"}},
      // The fourth element has no MAC list: the walk goes on to the fifth.
      {{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", ""}, {"5", "e"}}, {"1", "2", "3", "5"}, {"1", "0", "0", "0"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    QList<Sent> sent;
    const int n = WOL_RelayWalk(c.relays, [&](const QString& to, const QString& payload) {
      sent.push_back({to, nlohmann::json::parse(payload.toStdString())});
    });
    // The return value counts the relays asked, not the elements visited; skipped ones are left
    // out.
    ASSERT_EQ(n, c.to.size());
    for (int i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].to, c.to[i]);
      EXPECT_EQ(QString::fromStdString(sent[i].payload["giveSocketMsgBack"].get<std::string>()), c.giveBack[i]);
      const QString id = sent[i].to;
      // Finds the relay by its id to check that it was sent its own MAC list and not a
      // neighbour's.
      const auto it = std::find_if(c.relays.begin(), c.relays.end(), [&](const TWolRelay& r) { return r.id_remote == id; });
      EXPECT_EQ(QString::fromStdString(sent[i].payload["mac_addresses"].get<std::string>()), it->mac_address);
    }
  }
  // The exact text is compared here, key order included, unlike in the parsed checks above.
  EXPECT_EQ(WOL_PeerPayload(QStringLiteral("a|b"), true), QStringLiteral(R"({"mac_addresses":"a|b","giveSocketMsgBack":"1"})"));
}

class StepClock : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return now_.load(); }
  std::int64_t utcMs() override { return now_.load(); }
  // Adds the whole wait to the clock but really sleeps 1 ms, so five seconds pass quickly while
  // other threads still get a turn.
  void sleepMs(int ms) override {
    now_ += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // Atomic, because the worker thread moves the time while the test thread reads it.
  std::atomic<std::int64_t> now_{0};
};

bool waitFor(const std::function<bool()>& cond) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    // Gives up after 20 s of real time, so a thread that hangs fails the test and does not block
    // the run.
    if (t.elapsed() > 20000) return false;
    QThread::msleep(5);
  }
  return true;
}

class WakeOnLanOverWanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.Apply();
    CT_TTokenRestApiInfo t;
    // The walk asks the service for the computers with this token; without one the call is
    // refused, as a later test uses.
    t.sToken = QString::fromStdString(svc.State().IssueToken("operator", 3600));
    GV_TokenRestApiInfo.set(t);
    // The id of this computer, which is also on the target's network but must not be asked.
    GV_IDRemote.set(QStringLiteral("100000001"));
    auto add = [this](const char* id, const char* pub, const char* lan, const char* mac) {
      ComputerRecord c;
      c.id_remote = id;
      c.ipaddress_public = pub;
      c.ipaddress_lan = lan;
      c.mac_address = mac;
      svc.AddComputer(c);
    };
    add("100000001", "203.0.113.7", "192.168.1.2", "01:01:01:01:01:01");  // this computer
    add("100000002", "203.0.113.7", "192.168.1.3", "02:02:02:02:02:02");
    add("100000003", "203.0.113.7", "192.168.2.4", "03:03:03:03:03:03");  // another /24
    add("100000004", "198.51.100.1", "192.168.1.5", "04:04:04:04:04:04");  // another public address
    add("100000005", "203.0.113.7", "192.168.1.6", "05:05:05:05:05:05");
  }
  // The token is a global and would otherwise be seen by the tests that follow.
  void TearDown() override { GV_TokenRestApiInfo.set({}); }
  LocalServiceFixture svc;
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::mutex m;
  QList<Sent> sent;
  TWolSend send = [this](const QString& to, const QString& payload) {
    // Called on the worker thread, while the test reads the list on its own.
    std::lock_guard<std::mutex> l(m);
    sent.push_back({to, nlohmann::json::parse(payload.toStdString())});
  };
};

TEST_F(WakeOnLanOverWanTest, AsksTheComputersOfTheTargetsLanOnceAfterFiveSeconds) {
  // Public address, LAN address and id of the computer to wake; the id is not among those the
  // service knows.
  TTHWakeOnLanOverWan th(QStringLiteral("203.0.113.7"), QStringLiteral("192.168.1.99"), QStringLiteral("100000009"),
                         clock, send);
  th.Start();
  ASSERT_TRUE(waitFor([&] { return th.Finished(); }));
  // The clock moves by the worker's sleeps alone, so at least 5000 ms here means that it waited
  // before it asked.
  EXPECT_GE(clock->steadyMs(), 5000);
  EXPECT_EQ(th.Sent(), 2);
  std::lock_guard<std::mutex> l(m);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].to, QStringLiteral("100000002"));
  EXPECT_EQ(sent[0].payload["mac_addresses"], "02:02:02:02:02:02");
  // The first computer asked is told to answer; the second, checked below, is not.
  EXPECT_EQ(sent[0].payload["giveSocketMsgBack"], "1");
  EXPECT_EQ(sent[1].to, QStringLiteral("100000005"));
  EXPECT_EQ(sent[1].payload["giveSocketMsgBack"], "0");
}

TEST_F(WakeOnLanOverWanTest, NothingIsSentWhenTheListIsEmptyOrTheCallFailsOrItIsStopped) {
  {
    // No computer was added with this public address, so the service has none to offer and the
    // walk asks nobody.
    TTHWakeOnLanOverWan th(QStringLiteral("192.0.2.200"), QStringLiteral("192.168.1.99"), QStringLiteral("100000009"),
                           clock, send);
    th.Start();
    ASSERT_TRUE(waitFor([&] { return th.Finished(); }));
    EXPECT_EQ(th.Sent(), 0);
  }
  {
    GV_TokenRestApiInfo.set({});  // the service answers 401
    TTHWakeOnLanOverWan th(QStringLiteral("203.0.113.7"), QStringLiteral("192.168.1.99"), QStringLiteral("100000009"),
                           clock, send);
    th.Start();
    ASSERT_TRUE(waitFor([&] { return th.Finished(); }));
    // A refused call ends like an empty list, with 0 sent; the two cannot be told apart by this
    // number.
    EXPECT_EQ(th.Sent(), 0);
  }
  {
    // A clock that never moves: the thread waits until it is told to end.
    class Still : public corvane::platform::Clock {
     public:
      std::int64_t steadyMs() override { return 0; }
      std::int64_t utcMs() override { return 0; }
      void sleepMs(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    };
    TTHWakeOnLanOverWan th(QStringLiteral("203.0.113.7"), QStringLiteral("192.168.1.99"), QStringLiteral("100000009"),
                           std::make_shared<Still>(), send);
    th.Start();
    th.Terminate();
    // Waits for the thread to end, so that Sent is final when it is read.
    th.WaitFor();
    // Still -1 means that the walk was not reached, unlike the 0 of a walk that found nobody.
    EXPECT_EQ(th.Sent(), -1);
  }
  {
    // The program's clock: the five-second wait ends on Terminate, nothing asked or sent.
    TTHWakeOnLanOverWan th(QStringLiteral("203.0.113.7"), QStringLiteral("192.168.1.99"), QStringLiteral("100000009"),
                           nullptr, send);
    th.Start();
    th.Terminate();
    th.WaitFor();
    EXPECT_TRUE(th.Finished());
    EXPECT_EQ(th.Sent(), -1);
  }
  // The list was not cleared between the blocks, so this one check covers the four runs.
  std::lock_guard<std::mutex> l(m);
  EXPECT_TRUE(sent.isEmpty());
}

}  // namespace
