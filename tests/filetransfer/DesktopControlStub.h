#pragma once
// The session engine's interface with neutral answers; tests derive from it and replace what
// the file transfer uses. It is the file transfer's sender too (its SecureSendPackToPeer);
// its data channels have no known queue limit and nothing queued.

#include "NullDesktopControl.h"
#include "QXTCSessionPart.h"

class TDesktopControlStub : public session_test::NullDesktopControl, public ISecureSender {
 public:
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override { return {}; }
  // One send for both interfaces: the neutral answer unless a test replaces it.
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override {
    return NullDesktopControl::SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel,
                                                    msg_data, MSTimeOut);
  }
  bool DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) override { return false; }
  std::int64_t DataChannelBufferedAmount(std::uint64_t DataChannel) override { return -1; }
};
