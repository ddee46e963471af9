#pragma once
// The session's chat: messages sent on threads of their own (a failed send is logged) and
// messages received from a known sender, raised through Raise.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include "QXTCSessionPart.h"
#include "UN_ThreadKit.h"

class TQXTCChatPart {
 public:
  using TRaise = std::function<void(const QString& idPeer, const QString& Msg)>;
  struct TCallbacks {
    TRaise Raise;                                              // the owner's chat event
    std::function<bool()> HasReceiver;                         // whether anyone takes it
    std::function<TQXTCWordSender(const TPeerRef&)> Classify;  // who sent a message
    std::function<bool()> CanSend;                             // a transport to send on
    // A hold on the owner for the time of one send; empty once the owner goes.
    std::function<std::shared_ptr<void>()> Hold;
  };

  TQXTCChatPart(ISessionPartContext& Context, TCallbacks Callbacks);
  // Joins the sends still running.
  ~TQXTCChatPart();
  TQXTCChatPart(const TQXTCChatPart&) = delete;
  TQXTCChatPart& operator=(const TQXTCChatPart&) = delete;

  // Starts the send and returns at once; nothing for an empty destination or message.
  void Send(const QString& idDest, const QString& Msg);
  void Receive(const TPeerRef& Sender, const QByteArray& Data);
  // Waits for the sends started so far.
  void JoinAll() { FSends.JoinAll(); }

 private:
  ISessionPartContext& FContext;
  const TCallbacks FCallbacks;
  TTaskGroup FSends{QStringLiteral("TTHSendChatMessage")};
};
