/*
 * Stands in for a real peer wherever code needs an IPeer but no connection. The id is fixed at
 * construction, while type and connection status can be set and read back. The other setters
 * discard their argument, the other getters give fixed values, and each send call reports failure.
 * An optional outside counter records destruction, which lets a test see when the last reference
 * to a peer has been dropped.
 */
#pragma once
// A peer that only keeps what it is given; for tests of code that holds peers.

#include <atomic>

#include "RTCInterfaces.h"

class FakePeer : public IPeer {
 public:
  // With the default null pointer nothing is counted. A counter that is passed in must outlive the
  // peer, because the destructor still writes to it.
  explicit FakePeer(QString id, std::atomic<int>* destroyed = nullptr) : id_(std::move(id)), destroyed_(destroyed) {}
  ~FakePeer() override {
    // The counter is atomic because the last reference may be released on a different thread from
    // the one that reads the count. Several peers may share one counter, which then holds their
    // total.
    if (destroyed_) ++*destroyed_;
  }

  QString GetIdPeer() override { return id_; }
  int GetEndPoint() override { return 0; }
  // Type and status are plain fields without a lock, so a test that changes them from several
  // threads has to synchronise the calls itself.
  TPeerType GetPeerType() override { return type_; }
  void SetPeerType(TPeerType Value) override { type_ = Value; }
  TPeerConnectionStatus GetConnectionStatus() override { return status_; }
  void SetConnectionStatus(TPeerConnectionStatus Value) override { status_ = Value; }

  // From here on a value that was set does not come back: after SetComputer_name the getter still
  // returns an empty string.
  QString GetIpaddress_public() override { return {}; }
  void SetIpaddress_public(const QString&) override {}
  QString GetIpaddress_lan() override { return {}; }
  void SetIpaddress_lan(const QString&) override {}
  QString GetComputer_name() override { return {}; }
  void SetComputer_name(const QString&) override {}
  QString GetComputer_descr() override { return {}; }
  void SetComputer_descr(const QString&) override {}
  QString GetOrganization_name() override { return {}; }
  void SetOrganization_name(const QString&) override {}
  QString GetVersionRemote() override { return {}; }
  void SetVersionRemote(const QString&) override {}

  // Apart from the id, this is the one text getter that does not return an empty string.
  QString GetDevice() override { return QStringLiteral("PC"); }
  int GetFullversionRemote() override { return 0; }
  void SetFullversionRemote(int) override {}
  QString GetGuid() override { return {}; }
  void SetGuid(const QString&) override {}

  bool GetShareClipboard() override { return false; }
  void SetShareClipboard(bool) override {}
  bool GetShareFiles() override { return false; }
  void SetShareFiles(bool) override {}
  bool GetOnlyWieving() override { return false; }
  void SetOnlyWieving(bool) override {}
  bool GetNeedApprovation() override { return false; }
  void SetNeedApprovation(bool) override {}
  bool GetPrivateMode() override { return false; }
  void SetPrivateMode(bool) override {}
  bool GetIsSession0() override { return false; }
  void SetIsSession0(bool) override {}

  int GetActiveMonitor() override { return 0; }
  void SetActiveMonitor(int) override {}
  QString GetClipboardCache() override { return {}; }
  void SetClipboardCache(const QString&) override {}
  bool GetAllowJSONFileTransfer() override { return false; }

  TRtcHandle GetPc() override { return 0; }
  void SetPc(TRtcHandle) override {}
  TRtcHandle GetSenderInterface() override { return 0; }
  void SetSenderInterface(TRtcHandle) override {}

  // The null pointer goes with a width, height and length of 0, so the frame getters agree with
  // each other even after SetFrame.
  const std::uint8_t* GetFrame() override { return nullptr; }
  int GetFrameWidth() override { return 0; }
  int GetFrameHeight() override { return 0; }
  std::uint64_t GetFrameLength() override { return 0; }
  void SetFrame(const void*) override {}
  void SetFrame(const void*, int, int, int, int) override {}

  TRtcHandle GetLocalAudioTrack() override { return 0; }
  TRtcHandle GetLocalVideoTrack() override { return 0; }
  TRtcHandle GetRemoteAudioTrack() override { return 0; }
  TRtcHandle GetRemoteVideoTrack() override { return 0; }
  void SetLocalAudioTrack(TRtcHandle) override {}
  void SetLocalVideoTrack(TRtcHandle) override {}
  void SetRemoteAudioTrack(TRtcHandle) override {}
  void SetRemoteVideoTrack(TRtcHandle) override {}

  SDPCallback* GetSdpObserver() override { return nullptr; }
  std::shared_ptr<IWebrtcClient> GetClient() override { return nullptr; }

  // The name is taken by non-const reference but stays as the caller passed it; the result is the
  // same 0 that the other handle getters give.
  TRtcHandle CreateDataChannelOrdered(QString&, TQXTCDataChannelPriority) override { return 0; }
  void CloseDataChannel(TRtcHandle) override {}

  // Code under test that checks the result of a send takes its failure path with this peer.
  bool SendDataToPeer(const QString&) override { return false; }
  bool SendDataToPeer(const QByteArray&, TRtcHandle) override { return false; }
  bool SendFileListToPeer(const QStringList&, QChar) override { return false; }
  bool SendFileListToPeerOO(const QStringList&, QChar) override { return false; }
  bool SendFileToPrinter(const QByteArray&) override { return false; }
  bool SendDesktopEvent(const QByteArray&) override { return false; }
  bool SendClipboard(const QByteArray&) override { return false; }
  // The QString reference is not written to, so the caller's text keeps its old content after the
  // false result.
  bool SednClipboardEX(const QByteArray&, bool, QString&) override { return false; }
  bool SendClipboardHDROP(const QByteArray&) override { return false; }
  bool SendChatMessage(const QByteArray&) override { return false; }
  bool SendIconToPeer(const QByteArray&) override { return false; }
  bool SendFileListToPeer(const QByteArray&) override { return false; }

 private:
  QString id_;
  // Not owned and possibly null; the destructor only increments what it points to.
  std::atomic<int>* destroyed_;
  TPeerType type_ = TPeerType::TPType_Control;
  TPeerConnectionStatus status_ = TPeerConnectionStatus::pcNEW;
};
