/*
 * Holds the ICE server list and builds the Url text of its entries. Both Assign methods copy from
 * their own class and leave other sources to TPersistent::Assign, which throws unless the source
 * can assign itself.
 */
#include "RTCTIceServers.h"

#include <stdexcept>

void TIceServer::Assign(const TPersistent& Source) {
  if (const auto* src = dynamic_cast<const TIceServer*>(&Source)) {
    Password = src->Password;
    Url = src->Url;
    UserName = src->UserName;
    return;
  }
  TPersistent::Assign(Source);
}

TIceServer& TIceServers::Add() {
  FItems.push_back(std::make_unique<TIceServer>());
  return *FItems.back();
}

// TType "turn", URL "host", port 3478 and Trasport "udp" give "turn:host:3478?transport=udp"; with
// port 0 and no Trasport, "turn:host".
QString IceServerUrl(const CT_IceServer& Server) {
  QString url = Server.TType + QLatin1Char(':') + Server.URL;
  if (Server.port != 0) url += QLatin1Char(':') + QString::number(Server.port);
  if (!Server.Trasport.isEmpty()) url += QStringLiteral("?transport=") + Server.Trasport;
  return url;
}

TIceServer& TIceServers::AddIceServer(const CT_IceServer& Server) {
  TIceServer& item = Add();
  item.Url = IceServerUrl(Server);
  item.UserName = Server.username;
  item.Password = Server.password;
  return item;
}

void TIceServers::Clear() { FItems.clear(); }

TIceServer& TIceServers::Items(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TIceServers: list index out of bounds");
  return *FItems[static_cast<size_t>(Index)];
}

const TIceServer& TIceServers::Items(int Index) const { return const_cast<TIceServers*>(this)->Items(Index); }

void TIceServers::Assign(const TPersistent& Source) {
  if (const auto* src = dynamic_cast<const TIceServers*>(&Source)) {
    if (src == this) return;
    // Built aside and swapped in at the end: an exception while copying leaves the old list whole.
    // Items are cloned, so the lists share none, and references to the old items become invalid.
    std::vector<std::unique_ptr<TIceServer>> copy;
    copy.reserve(src->FItems.size());
    for (const auto& item : src->FItems) {
      copy.push_back(std::make_unique<TIceServer>());
      copy.back()->Assign(*item);
    }
    FItems = std::move(copy);
    return;
  }
  TPersistent::Assign(Source);
}
