#pragma once
// What the parts of the session engine (host screen and input, host files, host printing, the
// controller link and screen, the secure sender, clipboard and chat) need of the component that owns
// them: its peers, the secure sender and its log. The component is this context; a test gives
// a fake of these few methods and builds only the part it tests. A part never reaches the
// component itself.

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "QXTCInterfaces.h"

// Who sent a session word, as the dispatcher found it before any handler runs.
struct TQXTCWordSender {
  QString Id;
  bool Control = false;     // a registered controller of this host
  bool Host = false;        // a host this computer controls
  bool MayControl = false;  // a registered controller that is not view-only
  bool Files = false;       // a registered controller with file sharing that is not view-only
};

// The one way to hand a packet to a peer: the peer's sender for that kind of packet, tried
// until it takes it or MSTimeOut ends; true when the peer took it.
class ISecureSender {
 public:
  virtual ~ISecureSender() = default;
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                    std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                    int MSTimeOut) = 0;
  // What a sender of large data paces itself by on a data channel of a peer: the most bytes
  // the channel holds queued (false when not known: no transport, an unknown channel) ...
  virtual bool DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) = 0;
  // ... and the bytes it holds queued, not yet handed to the network (negative when not known).
  virtual std::int64_t DataChannelBufferedAmount(std::uint64_t DataChannel) = 0;
};

class ISessionPartContext : public ISecureSender {
 public:
  virtual TPeerRef GetPeer(const QString& id) = 0;
  virtual void WriteLog(const QString& msg, bool Error, bool WriteHovewer) = 0;
  // A line that a peer's message caused (refusal, malformed text, a word that raised):
  // bounded per peer, so that no peer can fill the log.
  virtual void LogFromPeer(const QString& id, const QString& Line, bool Error) = 0;
  // A word refused before its handler ran: the peer and the word only.
  virtual void LogRefused(const QString& id, const QString& Word, const char* Why) = 0;
};
