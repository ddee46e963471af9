/*
 * Checks how a server host is chosen from a country name or the user's locale, how subnets and
 * proxy settings are parsed, and when the machine counts as online. The table tests first pin the
 * rows, then compare lookups with the hosts of the four groups, so the lookups do not depend on
 * configured host names. Group hosts, the address source, the site probe and the default locale
 * are shared by the process, so a test that replaces one must put it back. The last test talks to
 * a real socket on the loopback interface.
 */
#include <QLocale>
#include <QSet>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Registry.h"
#include "TempRoot.h"
#include "UN_NetFunctions.h"

namespace pf = corvane::platform;

namespace {

QString name(const TCountryServerRow& r) { return QString::fromUtf16(r.Name); }

// Restores the default sources and locale after a test.
struct Sources {
  // As a destructor this also runs when an ASSERT leaves the test early. An empty function brings
  // back the built-in source or probe, so a lambda that captured a test's locals is not left
  // behind for later calls.
  ~Sources() {
    NF_SetInterfaceAddressSource({});
    NF_SetSiteProbe({});
    QLocale::setDefault(QLocale::system());
  }
};

}  // namespace

TEST(CountryServerTable, RowsAsWritten) {
  const QList<TCountryServerRow>& t = NF_CountryServerTable();
  ASSERT_EQ(t.size(), 300);
  // The enum value is used as the index, so the groups must be numbered 0 to 3. The expected
  // counts add up to the table: 221 + 36 + 31 + 12 = 300.
  int counts[4] = {};
  for (const TCountryServerRow& r : t) ++counts[int(r.Group)];
  EXPECT_EQ(counts[int(TServerGroup::European)], 221);
  EXPECT_EQ(counts[int(TServerGroup::AsiaPacific)], 36);
  EXPECT_EQ(counts[int(TServerGroup::NorthAmerican)], 31);
  EXPECT_EQ(counts[int(TServerGroup::LatinAmerican)], 12);

  EXPECT_EQ(t.first().GeoID, 2);
  EXPECT_EQ(name(t.first()), QStringLiteral("Antigua and Barbuda"));
  struct Case {
    const char16_t* name;
    int32_t geo;
    TServerGroup group;
  };
  // The odd spellings are the table's own and are matched exactly, accents and case included.
  // Tidying a name here alone would leave it with no matching row.
  const Case cases[] = {
      {u"United States", 244, TServerGroup::NorthAmerican},
      {u"Brazil", 32, TServerGroup::LatinAmerican},
      {u"Japan", 122, TServerGroup::AsiaPacific},
      {u"Italy", 118, TServerGroup::European},
      {u"Saint Barthlemy", 161832015, TServerGroup::NorthAmerican},
      {u"Cò´te d Ivoire", 119, TServerGroup::European},
      {u"Sao Tomè and Principe", 233, TServerGroup::European},
      {u"Isole Åland", 10028789, TServerGroup::European},
      {u"South America", 31396, TServerGroup::LatinAmerican},
      {u"Guinea", 100, TServerGroup::AsiaPacific},
      {u"Bonaire Sint Eustatius and Saba", 161832258, TServerGroup::European},
  };
  for (const Case& c : cases) {
    // Counting the matches makes a missing name fail. Without the count, a name that matches no
    // row would skip the inner checks and pass.
    int found = 0;
    for (const TCountryServerRow& r : t) {
      if (name(r) != QString::fromUtf16(c.name)) continue;
      ++found;
      EXPECT_EQ(r.GeoID, c.geo) << name(r).toStdString();
      EXPECT_EQ(r.Group, c.group) << name(r).toStdString();
    }
    EXPECT_EQ(found, 1) << QString::fromUtf16(c.name).toStdString();
  }
  // "Micronesia" twice: the country first (Asia-Pacific), the region later (European).
  QList<const TCountryServerRow*> micronesia;
  for (const TCountryServerRow& r : t)
    if (name(r) == QLatin1String("Micronesia")) micronesia << &r;
  // The order matters because a lookup by name takes the first row: the next test expects
  // "Micronesia" to give the Asia-Pacific relay.
  ASSERT_EQ(micronesia.size(), 2);
  EXPECT_EQ(micronesia[0]->Group, TServerGroup::AsiaPacific);
  EXPECT_EQ(micronesia[1]->Group, TServerGroup::European);
  QSet<QString> names;
  for (const TCountryServerRow& r : t) names.insert(name(r));
  // 300 rows less the one repeated name.
  EXPECT_EQ(names.size(), 299);
}

TEST(CountryServerTable, LookupByCountryAndKind) {
  const TServerGroupHosts eu = NF_GetServerGroupHosts(TServerGroup::European);
  const TServerGroupHosts ap = NF_GetServerGroupHosts(TServerGroup::AsiaPacific);
  const TServerGroupHosts na = NF_GetServerGroupHosts(TServerGroup::NorthAmerican);
  const TServerGroupHosts la = NF_GetServerGroupHosts(TServerGroup::LatinAmerican);
  // Latin America borrows the relay and API hosts of North America and has a TURN host of its own.
  // That is why Brazil below expects the na hosts for "SOCKET", "API" and "AUTH", but the la host
  // for "COTURN".
  EXPECT_EQ(la.RelayHost, na.RelayHost);
  EXPECT_EQ(la.ApiBase, na.ApiBase);
  EXPECT_NE(la.TurnHost, na.TurnHost);
  EXPECT_TRUE(eu.ApiBase.startsWith(QStringLiteral("https://")));
  struct Case {
    const char* country;
    const char* kind;
    QString expected;
  };
  // The country is matched ignoring case ("bRaZiL"), the kind is not: "socket" is as unknown as
  // "FTP", and an unknown kind gives the API address. An unknown or empty country falls back to
  // the European group, whatever the kind.
  const QList<Case> cases = {
      {"Brazil", "SOCKET", na.RelayHost},  {"Brazil", "COTURN", la.TurnHost}, {"Brazil", "API", na.ApiBase},
      {"bRaZiL", "AUTH", na.ApiBase},      {"Japan", "SOCKET", ap.RelayHost}, {"Japan", "COTURN", ap.TurnHost},
      {"Italy", "SOCKET", eu.RelayHost},   {"Atlantis", "COTURN", eu.TurnHost}, {"", "SOCKET", eu.RelayHost},
      {"Japan", "FTP", eu.ApiBase},        {"Japan", "socket", eu.ApiBase},   {"Micronesia", "SOCKET", ap.RelayHost},
      {"United States", "COTURN", na.TurnHost}, {"Côte d'Ivoire", "SOCKET", eu.RelayHost},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NF_ServerAddressForCountry(QString::fromLatin1(c.kind), QString::fromUtf8(c.country)), c.expected)
        << c.country << " " << c.kind;

  // Hosts come from the configuration.
  const TServerGroupHosts saved = ap;
  NF_SetServerGroupHosts(TServerGroup::AsiaPacific, {QStringLiteral("https://ap.example"), QStringLiteral("ap.example"),
                                                     QStringLiteral("turn.ap.example")});
  EXPECT_EQ(NF_ServerAddressForCountry(QStringLiteral("SOCKET"), QStringLiteral("Japan")), QStringLiteral("ap.example"));
  // The check before this is an EXPECT, so a failure still reaches this line. Without it, later
  // lookups in the same process would get the example hosts.
  NF_SetServerGroupHosts(TServerGroup::AsiaPacific, saved);
}

TEST(CountryServerTable, UserLocaleDecides) {
  Sources restore;
  const TServerGroupHosts na = NF_GetServerGroupHosts(TServerGroup::NorthAmerican);
  const TServerGroupHosts la = NF_GetServerGroupHosts(TServerGroup::LatinAmerican);
  const TServerGroupHosts ap = NF_GetServerGroupHosts(TServerGroup::AsiaPacific);
  const TServerGroupHosts eu = NF_GetServerGroupHosts(TServerGroup::European);
  // The default locale stands in for the user's. Its English country name is the key into the
  // table, so Brazil gives the same split between na and la hosts as a lookup by name.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  EXPECT_EQ(NF_GetLocaleText(LOCALE_SENGCOUNTRY), QStringLiteral("Brazil"));
  EXPECT_EQ(NF_GetServerAddressFromTableCode(QStringLiteral("SOCKET")), na.RelayHost);
  EXPECT_EQ(NF_GetServerAddress(QStringLiteral("COTURN")), la.TurnHost);
  QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
  // The expected text is "Korea", not "South Korea". The relay check after it shows that this text
  // is found in the table, since a miss would fall back to the European group.
  EXPECT_EQ(NF_GetLocaleText(LOCALE_SENGCOUNTRY), QStringLiteral("Korea"));
  EXPECT_EQ(NF_GetServerAddress(QStringLiteral("SOCKET")), ap.RelayHost);
  QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  EXPECT_EQ(NF_GetServerAddress(QStringLiteral("API")), eu.ApiBase);
  EXPECT_EQ(NF_GetLocaleText(LOCALE_SISO3166CTRYNAME), QStringLiteral("IT"));
  // The C locale has no country, so the name is empty and the lookup ends at the European
  // fallback.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(NF_GetLocaleText(LOCALE_SENGCOUNTRY), QString());
  EXPECT_EQ(NF_GetServerAddress(QStringLiteral("SOCKET")), eu.RelayHost);
}

TEST(NetFunctions, SameSubnet) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two addresses match when their first three parts are equal as text, so "001" and "1" differ.
  // Each address must have exactly four parts: three or five parts give false even when both texts
  // are identical.
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.200", true}, {"192.168.1.10", "192.168.2.10", false},
      {"192.168.1", "192.168.1", false},       {"192.168.1.10.5", "192.168.1.10.5", false},
      {"192.168.001.5", "192.168.1.5", false}, {"", "", false},
      {"10.0.0.1", "10.0.0.1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NF_IsSameSubnet(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same) << c.a << " " << c.b;
}

TEST(NetFunctions, ProxySetting) {
  struct Case {
    bool enable;
    const char* server;
    bool result;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {true, "proxy.local:8080", true, "proxy.local", 8080},
      {true, "proxy.local", true, "proxy.local", 0},
      {true, "proxy.local:abc", true, "proxy.local", 0},
      {true, "http://proxy.local:3128", true, "http//proxy.local", 3128},
      {true, "a:b:c:d", false, "", -1},
      {true, "", false, "", -1},
      {false, "proxy.local:8080", false, "", -1},
  };
  for (const Case& c : cases) {
    QString host;
    // Starting at -1 tells a refusal, which leaves the port untouched, from a parsed port of 0.
    int port = -1;
    EXPECT_EQ(NF_ProxyFromSetting(c.enable, QString::fromLatin1(c.server), host, port), c.result) << c.server;
    EXPECT_EQ(host, QString::fromLatin1(c.host));
    EXPECT_EQ(port, c.port);
  }
  corvane::test::TempRoot root;
  QString host;
  int port = 0;
  // Nothing has been written under the fresh root yet, and a missing setting counts as no proxy.
  EXPECT_FALSE(NF_GetSystemProxy(host, port));
  const QString key = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  pf::registry::writeDWord(pf::RegHive::CurrentUser, key, QStringLiteral("ProxyEnable"), 1);
  pf::registry::writeString(pf::RegHive::CurrentUser, key, QStringLiteral("ProxyServer"), QStringLiteral("10.0.0.1:3128"));
  EXPECT_TRUE(NF_GetSystemProxy(host, port));
  EXPECT_EQ(host, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(port, 3128);
  // The server text stays in the registry, so this shows that the switch alone turns the proxy
  // off.
  pf::registry::writeDWord(pf::RegHive::CurrentUser, key, QStringLiteral("ProxyEnable"), 0);
  EXPECT_FALSE(NF_GetSystemProxy(host, port));
}

TEST(NetFunctions, OnlineCheckCountsLoopbackAndSkipsTheSiteWhenOffline) {
  Sources restore;
  std::atomic<int> probes{0};
  // The probe counts its calls, so the test can tell a site that was asked from one that was
  // skipped.
  NF_SetSiteProbe([&](const QString&) {
    ++probes;
    return true;
  });
  NF_SetInterfaceAddressSource([] { return QStringList{QStringLiteral("127.0.0.1")}; });
  EXPECT_TRUE(NF_IsInternetConnected());
  EXPECT_TRUE(NF_IsConnToInternetAndSiteRespond(QStringLiteral("https://example.invalid/")));
  EXPECT_EQ(probes, 1);
  NF_SetInterfaceAddressSource([] { return QStringList(); });
  EXPECT_FALSE(NF_IsInternetConnected());
  EXPECT_FALSE(NF_IsConnToInternetAndSiteRespond(QStringLiteral("https://example.invalid/")));
  // Still 1: with no interface address the answer is false before the probe is called.
  EXPECT_EQ(probes, 1);
  NF_SetInterfaceAddressSource({});
  EXPECT_TRUE(NF_IsInternetConnected());  // this machine has its loopback interface at least
}

TEST(NetFunctions, SiteRespondsOnLoopback) {
  // A one-shot HTTP server on 127.0.0.1 answering 404: any answer counts.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one and getsockname() reads it back into addr. A
  // fixed port could already be in use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  const int port = ntohs(addr.sin_port);
  // The socket is listening before this thread starts, so a request that arrives ahead of accept()
  // waits in the queue instead of being refused.
  std::thread server([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[2048];
    [[maybe_unused]] ssize_t n = ::recv(c, buf, sizeof buf, 0);
    // The zero length and "Connection: close" tell the client that the answer is complete, so it
    // need not wait for a body.
    const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // One byte less than the array, to leave out the terminating zero.
    n = ::send(c, reply, sizeof reply - 1, 0);
    ::close(c);
  });
  EXPECT_TRUE(NF_SiteResponds(QStringLiteral("http://127.0.0.1:%1/ping").arg(port)));
  // The thread ends once accept() has returned, so this join relies on the request above having
  // connected.
  server.join();
  ::close(listener);
  // Nobody listens there any more.
  EXPECT_FALSE(NF_SiteResponds(QStringLiteral("http://127.0.0.1:%1/ping").arg(port)));
}
