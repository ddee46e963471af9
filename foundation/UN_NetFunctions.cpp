/*
 * Answers questions about connectivity, proxy settings and the regional server for the user's
 * country. The server lookup takes the English country name of the default locale, puts it into
 * the spelling of the system, finds the first table row with that name and returns one host of the
 * row's server group, with the European group as the fallback. Host names and the two replaceable
 * sources are shared state behind one mutex, which is held only while they are copied or replaced.
 * The proxy lookup is separate: it reads the user's registry settings and hands the text to a
 * parser that needs no registry.
 */
#include "UN_NetFunctions.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>

#include <mutex>

#include "Internet.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "UN_GlobalFunctions.h"

namespace pf = corvane::platform;

namespace {

// Row order matters: the country lookup stops at the first row whose name matches, so a later
// duplicate has no effect for the known kinds.
const TCountryServerRow kRows[] = {
#include "UN_NetFunctions_Countries.inc"
};

// Guards g_hosts, g_addressSource and g_siteProbe.
std::mutex g_mutex;
// Indexed by int(TServerGroup), so the entries must stay in the order of the enumerators:
// European, AsiaPacific, NorthAmerican, LatinAmerican. A new enumerator needs an entry here and a
// larger array.
TServerGroupHosts g_hosts[4] = {
    {QStringLiteral("https://eu.relay.corvaneremote.com"), QStringLiteral("eu.relay.corvaneremote.com"),
     QStringLiteral("eu.turn.corvaneremote.com")},
    {QStringLiteral("https://ap.relay.corvaneremote.com"), QStringLiteral("ap.relay.corvaneremote.com"),
     QStringLiteral("ap.turn.corvaneremote.com")},
    {QStringLiteral("https://na.relay.corvaneremote.com"), QStringLiteral("na.relay.corvaneremote.com"),
     QStringLiteral("na.turn.corvaneremote.com")},
    // Latin America: the North-American relay with a TURN server of its own.
    {QStringLiteral("https://na.relay.corvaneremote.com"), QStringLiteral("na.relay.corvaneremote.com"),
     QStringLiteral("la.turn.corvaneremote.com")},
};
std::function<QStringList()> g_addressSource;
std::function<bool(const QString&)> g_siteProbe;

// The system's English country names where they differ from the locale library's.
QString windowsCountryName(const QString& name) {
  // The keys must match the text QLocale::territoryToString returns, and the values are what gets
  // compared with the country table. "South Korea" becomes "Korea"; a name that is not listed
  // passes through unchanged.
  static const QHash<QString, QString> names = {
      {QStringLiteral("Aland Islands"), QStringLiteral("Åland Islands")},
      {QStringLiteral("Cape Verde"), QStringLiteral("Cabo Verde")},
      {QStringLiteral("Caribbean Netherlands"), QStringLiteral("Bonaire, Sint Eustatius and Saba")},
      {QStringLiteral("Cocos Islands"), QStringLiteral("Cocos (Keeling) Islands")},
      {QStringLiteral("Congo Brazzaville"), QStringLiteral("Congo")},
      {QStringLiteral("Congo Kinshasa"), QStringLiteral("Congo (DRC)")},
      {QStringLiteral("Curacao"), QStringLiteral("Curaçao")},
      {QStringLiteral("Czechia"), QStringLiteral("Czech Republic")},
      {QStringLiteral("Eswatini"), QStringLiteral("Swaziland")},
      {QStringLiteral("Guinea Bissau"), QStringLiteral("Guinea-Bissau")},
      {QStringLiteral("Heard And McDonald Islands"), QStringLiteral("Heard Island and McDonald Islands")},
      {QStringLiteral("Hong Kong"), QStringLiteral("Hong Kong SAR")},
      {QStringLiteral("Ivory Coast"), QStringLiteral("Côte d'Ivoire")},
      {QStringLiteral("Macao"), QStringLiteral("Macao SAR")},
      {QStringLiteral("Macedonia"), QStringLiteral("Macedonia, FYRO")},
      {QStringLiteral("Palestinian Territories"), QStringLiteral("Palestinian Authority")},
      {QStringLiteral("Pitcairn"), QStringLiteral("Pitcairn Islands")},
      {QStringLiteral("Saint Barthelemy"), QStringLiteral("Saint Barthélemy")},
      {QStringLiteral("Saint Helena"), QStringLiteral("St Helena, Ascension and Tristan da Cunha")},
      {QStringLiteral("Saint Vincent And Grenadines"), QStringLiteral("Saint Vincent and the Grenadines")},
      {QStringLiteral("Sao Tome And Principe"), QStringLiteral("São Tomé and Príncipe")},
      {QStringLiteral("South Georgia And South Sandwich Islands"),
       QStringLiteral("South Georgia and the South Sandwich Islands")},
      {QStringLiteral("South Korea"), QStringLiteral("Korea")},
      {QStringLiteral("United States Outlying Islands"), QStringLiteral("U.S. Minor Outlying Islands")},
      {QStringLiteral("United States Virgin Islands"), QStringLiteral("U.S. Virgin Islands")},
  };
  return names.value(name, name);
}

// Any kind other than "SOCKET" and "COTURN" gets ApiBase; that covers "API" and "AUTH" but also an
// unknown kind.
QString answerFor(const TServerGroupHosts& h, const QString& kind) {
  if (kind == QLatin1String("SOCKET")) return h.RelayHost;
  if (kind == QLatin1String("COTURN")) return h.TurnHost;
  return h.ApiBase;
}

}  // namespace

const QList<TCountryServerRow>& NF_CountryServerTable() {
  static const QList<TCountryServerRow> table(std::begin(kRows), std::end(kRows));
  return table;
}

// Returns a copy, so the caller can go on using the hosts after the lock is released and a later
// NF_SetServerGroupHosts does not change them.
TServerGroupHosts NF_GetServerGroupHosts(TServerGroup Group) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_hosts[int(Group)];
}

void NF_SetServerGroupHosts(TServerGroup Group, const TServerGroupHosts& Hosts) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hosts[int(Group)] = Hosts;
}

void NF_SetInterfaceAddressSource(std::function<QStringList()> Source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_addressSource = std::move(Source);
}

void NF_SetSiteProbe(std::function<bool(const QString&)> Probe) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_siteProbe = std::move(Probe);
}

bool NF_IsInternetConnected() {
  // The function is copied under the lock and called after it is released. Calling it under the
  // lock would deadlock if it used one of the setters here, because std::mutex is not recursive.
  std::function<QStringList()> source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    source = g_addressSource;
  }
  // Connected when the network is up at all: any interface with an address, the loopback
  // interface included (a server on this computer is reachable through it).
  const QStringList up = source ? source() : pf::interfaceIPv4Addresses(true);
  return !up.isEmpty();
}

bool NF_SiteResponds(const QString& URL) {
  // Copied out first as in NF_IsInternetConnected; here it also keeps a slow probe from blocking
  // the other users of the mutex.
  std::function<bool(const QString&)> probe;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    probe = g_siteProbe;
  }
  if (probe) return probe(URL);
  // The agent name falls back to a constant both when no application object exists and when the
  // application has no name.
  QString agent = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
  if (agent.isEmpty()) agent = QStringLiteral("CorvaneRemote");
  return pf::urlResponds(URL, agent);
}

// The site is not contacted when no interface has an address, because && stops at the first false.
bool NF_IsConnToInternetAndSiteRespond(const QString& URL) { return NF_IsInternetConnected() && NF_SiteResponds(URL); }

bool NF_IsSameSubnet(const QString& IP1, const QString& IP2) {
  const QStringList a = IP1.split(QLatin1Char('.'));
  const QStringList b = IP2.split(QLatin1Char('.'));
  if (a.size() != 4 || b.size() != 4) return false;
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

QString NF_GetLocaleText(int LocaleItem) {
  const QLocale locale;
  QString text;
  switch (LocaleItem) {
    case LOCALE_SENGCOUNTRY:
      // A locale without a territory leaves the text empty, which NF_ServerAddressForCountry takes
      // as "country unknown".
      if (locale.territory() != QLocale::AnyTerritory)
        text = windowsCountryName(QLocale::territoryToString(locale.territory()));
      break;
    case LOCALE_SENGLANGUAGE:
      if (locale.language() != QLocale::C) text = QLocale::languageToString(locale.language());
      break;
    case LOCALE_SISO639LANGNAME:
      // QLocale::name() has the form "it_IT": section 0 is the language "it", and section 1, used
      // below, is the country "IT".
      if (locale.language() != QLocale::C) text = locale.name().section(QLatin1Char('_'), 0, 0);
      break;
    case LOCALE_SISO3166CTRYNAME:
      if (locale.territory() != QLocale::AnyTerritory) text = locale.name().section(QLatin1Char('_'), 1, 1);
      break;
    default:
      break;
  }
  // An unknown LocaleItem ends here with an empty text.
  return text.left(100).trimmed();
}

QString NF_ServerAddressForCountry(const QString& Kind, const QString& Country) {
  // This European answer stands when the country is empty or has no row.
  QString answer = answerFor(NF_GetServerGroupHosts(TServerGroup::European), Kind);
  if (Country.isEmpty()) return answer;
  const QLocale locale;
  // Both sides are lowered by the same locale, so the match ignores case under one set of rules.
  const QString wanted = locale.toLower(Country);
  for (const TCountryServerRow& row : NF_CountryServerTable()) {
    if (locale.toLower(QString::fromUtf16(row.Name)) != wanted) continue;
    // Only these four kinds take the group of the matching row. With "COTURN" and a LatinAmerican
    // row the answer is that group's TurnHost; with any other kind the European answer stays.
    if (Kind == QLatin1String("SOCKET") || Kind == QLatin1String("API") || Kind == QLatin1String("AUTH") ||
        Kind == QLatin1String("COTURN")) {
      answer = answerFor(NF_GetServerGroupHosts(row.Group), Kind);
      break;
    }
  }
  return answer;
}

QString NF_GetServerAddressFromTableCode(const QString& Kind) {
  const QString country = NF_GetLocaleText(LOCALE_SENGCOUNTRY);
  const QString answer = NF_ServerAddressForCountry(Kind, country);
  // Logged only when a country was found, so the fallback for an unknown country leaves no entry.
  if (!country.isEmpty())
    GF_WriteLog(QStringLiteral("[NF_GetServerAddressFromTableCode] - sResult Server: ") + answer +
                QStringLiteral(" for CountryName: ") + country);
  return answer;
}

QString NF_GetServerAddress(const QString& Kind) { return NF_GetServerAddressFromTableCode(Kind); }

// Host and Port are written only when the result is true; on false the caller's values stay.
// "proxy:8080" gives host "proxy" and port 8080, while "proxy" alone gives port 0, meaning that no
// port was named.
bool NF_ProxyFromSetting(bool ProxyEnable, const QString& ProxyServer, QString& Host, int& Port) {
  if (!ProxyEnable || ProxyServer.isEmpty()) return false;
  const QStringList parts = ProxyServer.split(QLatin1Char(':'));
  bool ok = false;
  switch (parts.size()) {
    case 1:
      Host = parts[0];
      Port = 0;
      return true;
    case 2:
      Host = parts[0];
      Port = parts[1].toInt(&ok);
      // A port that is not a number does not reject the proxy; it is reported as 0, like a missing
      // one.
      if (!ok) Port = 0;
      return true;
    case 3:
      // "scheme://host:port": the scheme stays in front of the host, without its colon.
      Host = parts[0] + parts[1];
      Port = parts[2].toInt(&ok);
      if (!ok) Port = 0;
      return true;
    default:
      return false;
  }
}

bool NF_GetSystemProxy(QString& Host, int& Port) {
  try {
    const QString key = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    if (!pf::registry::keyExists(pf::RegHive::CurrentUser, key)) return false;
    const auto enable = pf::registry::readDWord(pf::RegHive::CurrentUser, key, QStringLiteral("ProxyEnable"));
    // A missing ProxyEnable value counts the same as a disabled proxy.
    if (!enable || *enable == 0) return false;
    // A missing ProxyServer becomes an empty text, which NF_ProxyFromSetting answers with false.
    const QString server =
        pf::registry::readString(pf::RegHive::CurrentUser, key, QStringLiteral("ProxyServer")).value_or(QString());
    return NF_ProxyFromSetting(true, server, Host, Port);
  } catch (...) {
    // Whatever is thrown while reading the settings is logged and treated as having no proxy.
    GF_WriteLog(QStringLiteral("[NF_GetSystemProxy] EX unknown exception"), true);
    return false;
  }
}
