#pragma once
// The secure sender of the session: the one way a packet goes to a peer. Each kind of packet
// goes to the peer's sender for it; a peer that refuses is tried again every 50 ms until it
// takes the packet or the time-out has passed, and a peer that is closed, disconnected or
// failed is refused at once. It also answers what a sender of large data needs to pace itself
// on a data channel (its queue limit and what it holds queued).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "Clock.h"
#include "QXTCSessionPart.h"

class TWebRtcClientVcl;
class TPeer;

class TQXTCSecureSender final : public ISecureSender {
 public:
  // The transport client, or none while the component has none.
  using TClientOf = std::function<std::shared_ptr<TWebRtcClientVcl>()>;
  // A clipboard file list (its bytes as sent) that a peer has taken.
  using TOnClipboardFilesSent = std::function<void(const QString& idPeer, const QByteArray& List)>;

  TQXTCSecureSender(ISessionPartContext& Context, std::shared_ptr<corvane::platform::Clock> Clock, TClientOf Client,
                    TOnClipboardFilesSent OnClipboardFilesSent);

  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override;
  bool DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) override;
  std::int64_t DataChannelBufferedAmount(std::uint64_t DataChannel) override;

 private:
  bool SendPack(const std::shared_ptr<TPeer>& Peer, TPackType SendType, const QString& msg_txt,
                std::uint64_t datachannel, const QByteArray& msg_data);

  ISessionPartContext& FContext;
  const std::shared_ptr<corvane::platform::Clock> FClock;
  const TClientOf FClient;
  const TOnClipboardFilesSent FOnClipboardFilesSent;
};
