#pragma once
// The window's side of wake-on-LAN: a MAC list woken from this computer (a run per request,
// with its messages), the way through another computer of the history or the address book,
// and the "wol" that other computers send.

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "UN_SignallingProtocol.h"
#include "UN_WakeOnLan.h"

class IPagesHost;
class TPeerMessageRouter;
class TOrderedQueue;
class TTaskGroup;

class TWakeOnLanPart : public QObject {
 public:
  explicit TWakeOnLanPart(IPagesHost& Host);
  ~TWakeOnLanPart() override;

  // Wakes the MAC list ("|" between addresses) from this computer (any thread; the work is
  // done on a thread of its own). With ShowMessages the working bar shows meanwhile and the
  // end is told in a box (QueryFinished).
  void wakeonlan(const QString& macaddresses, bool showmessages);
  // The end of a run with messages: its result (1: sent) or a failure.
  void QueryFinished(int Result, bool Failed);
  // Wakes Id through a computer of its network that is online (the relays of the REST API).
  void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                 const QString& idtowol);
  // A "wol" from another computer: carried out (packets into this computer's network, "wolok"
  // when asked) when the sender is a computer of the account signed in here or a controller
  // of this computer; on the part's one worker for them, which asks the REST API. While
  // kMaxWaitingPeerWol wait for it, a further "wol" is dropped and logged.
  void ReceiveWolFromPeer(const QString& From, const TSignalJson& Payload);
  // Registers "wol" in Router.
  void RegisterPeerTypes(TPeerMessageRouter& Router);
  static constexpr std::size_t kMaxWaitingPeerWol = 8;
  // The "wol" of other computers waiting or in hand.
  std::size_t PeerWolPending() const;
  // Stops and joins every run (the window's close).
  void Stop();

  // Sends the peer message "wol" (Payload is its payload object) to To; unset: the envelope
  // is written to the signalling websocket.
  TWolSend WolSend;
  // Ends of the runs with messages (tests wait for them).
  std::atomic<int> WolRunsFinished{0};

 private:
  IPagesHost& host_;
  mutable std::mutex lock_;
  std::unique_ptr<TTaskGroup> runs_;
  std::vector<std::unique_ptr<TTHWakeOnLanOverWan>> overWan_;
  // The "wol" of other computers, one at a time; made on the first.
  std::unique_ptr<TOrderedQueue> peerWol_;
};
