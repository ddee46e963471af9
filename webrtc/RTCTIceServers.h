#pragma once
// ICE servers of the client component, handed to the engine library in collection order on
// activation.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "RTCPersistent.h"
#include "UN_CustomTypes.h"

class TIceServer : public TPersistent {
 public:
  QString Password;
  QString Url;
  QString UserName;

  QString GetDisplayName() const { return Url; }

  void Assign(const TPersistent& Source) override;
  QString ClassName() const override { return QStringLiteral("TIceServer"); }
};

class TIceServers : public TPersistent {
 public:
  // AOwner: the object that publishes the list.
  explicit TIceServers(QObject* AOwner = nullptr) : FOwner(AOwner) {}

  QObject* GetOwner() const { return FOwner; }

  // Appends a new empty item and returns it.
  TIceServer& Add();
  // Appends a server as the server API lists it: Url = TType ":" URL, then ":" port when the
  // port is not 0, then "?transport=" Trasport when that is not empty.
  TIceServer& AddIceServer(const CT_IceServer& Server);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises std::out_of_range for an index outside 0..Count-1.
  TIceServer& Items(int Index);
  const TIceServer& Items(int Index) const;

  void Assign(const TPersistent& Source) override;
  QString ClassName() const override { return QStringLiteral("TIceServers"); }

 private:
  QObject* FOwner;
  std::vector<std::unique_ptr<TIceServer>> FItems;
};

// The Url form of a server as the server API lists it (see AddIceServer).
QString IceServerUrl(const CT_IceServer& Server);
