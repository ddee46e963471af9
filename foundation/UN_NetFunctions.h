#pragma once
// Network questions (NF_ functions): is the computer online and does a site answer, are
// two IPv4 addresses in the same /24 network, which regional server suits the user's
// country, and which proxy the user's settings name.

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

enum class TServerGroup { European, AsiaPacific, NorthAmerican, LatinAmerican };

struct TCountryServerRow {
  int32_t GeoID;
  const char16_t* Name;
  TServerGroup Group;
};

// Host names of one server group (from the configuration; the defaults are built in).
struct TServerGroupHosts {
  QString ApiBase;    // "https://" + host of the relay server
  QString RelayHost;  // relay (signalling) server, without scheme
  QString TurnHost;   // TURN server
};

// The 300 rows of the table, in table order.
const QList<TCountryServerRow>& NF_CountryServerTable();
TServerGroupHosts NF_GetServerGroupHosts(TServerGroup Group);
void NF_SetServerGroupHosts(TServerGroup Group, const TServerGroupHosts& Hosts);

bool NF_IsInternetConnected();
bool NF_SiteResponds(const QString& URL);
bool NF_IsConnToInternetAndSiteRespond(const QString& URL);
bool NF_IsSameSubnet(const QString& IP1, const QString& IP2);

inline constexpr int LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr int LOCALE_SENGCOUNTRY = 0x1002;
inline constexpr int LOCALE_SISO639LANGNAME = 0x59;
inline constexpr int LOCALE_SISO3166CTRYNAME = 0x5A;
QString NF_GetLocaleText(int LocaleItem);

QString NF_GetServerAddressFromTableCode(const QString& Kind);
QString NF_GetServerAddress(const QString& Kind);
// The same lookup for a given English country name.
QString NF_ServerAddressForCountry(const QString& Kind, const QString& Country);

bool NF_GetSystemProxy(QString& Host, int& Port);
// The proxy answer for a "ProxyEnable" flag and "ProxyServer" text.
bool NF_ProxyFromSetting(bool ProxyEnable, const QString& ProxyServer, QString& Host, int& Port);

// Replaceable sources (tests): the addresses of the interfaces that are up, and the site
// probe. An empty function restores the system's own.
void NF_SetInterfaceAddressSource(std::function<QStringList()> Source);
void NF_SetSiteProbe(std::function<bool(const QString& URL)> Probe);
