#pragma once
// A session context for tests that build one part of the session engine alone: it hands out
// the peers a test put in, records every packet handed to the secure sender and every log
// line, and answers sends with SendResult and data channels with QueueLimit and BufferedAmount.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

#include "QXTCSessionPart.h"

namespace session_test {

class FakeSessionContext : public ISessionPartContext {
 public:
  struct TSent {
    QString Peer;
    TPackType Type;
    QString Text;
    QByteArray Data;
  };

  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& /*datachannel*/, bool /*CreateDataChannel*/, const QByteArray& msg_data,
                            int /*MSTimeOut*/) override {
    std::lock_guard l(Lock);
    Sent.push_back({idPeer, SendType, msg_txt, msg_data});
    return SendResult;
  }
  bool DataChannelQueueLimit(std::uint64_t /*DataChannel*/, std::int64_t& Limit) override {
    std::lock_guard l(Lock);
    Limit = QueueLimit;
    return QueueLimit > 0;
  }
  std::int64_t DataChannelBufferedAmount(std::uint64_t /*DataChannel*/) override {
    std::lock_guard l(Lock);
    return BufferedAmount;
  }
  TPeerRef GetPeer(const QString& id) override {
    std::lock_guard l(Lock);
    return Peers.value(id);
  }
  void WriteLog(const QString& msg, bool Error, bool /*WriteHovewer*/) override {
    std::lock_guard l(Lock);
    Log << (Error ? QStringLiteral("E ") : QStringLiteral("I ")) + msg;
  }
  void LogFromPeer(const QString& id, const QString& Line, bool Error) override {
    WriteLog(QStringLiteral("[") + id + QStringLiteral("] ") + Line, Error, false);
  }
  void LogRefused(const QString& id, const QString& Word, const char* Why) override {
    WriteLog(QStringLiteral("refused ") + Word + QStringLiteral(" from ") + id + QStringLiteral(": ") +
                 QString::fromLatin1(Why),
             true, false);
  }

  std::vector<TSent> SentCopy() {
    std::lock_guard l(Lock);
    return Sent;
  }
  QStringList LogCopy() {
    std::lock_guard l(Lock);
    return Log;
  }

  std::mutex Lock;
  QHash<QString, TPeerRef> Peers;
  std::vector<TSent> Sent;
  QStringList Log;
  bool SendResult = true;
  // What every data channel answers: its queue limit (0: not known) and what it holds queued.
  std::int64_t QueueLimit = 0;
  std::int64_t BufferedAmount = 0;
};

}  // namespace session_test
