/*
 * Answers the calls of two large interfaces with empty values, so that a test fake overrides just
 * the calls its test cares about. Getters return a value-initialized result, setters drop their
 * argument and sends report false. Nothing is stored here, so a value that is set can't be read
 * back unless a derived class overrides both halves of the pair. The peer stub implements its
 * interface directly, while the engine stub builds on an existing null implementation.
 */
#pragma once
// Do-nothing implementations of the transport's peer and the session engine's interface,
// as bases for the recording fakes of the viewer tests.

#include <stdexcept>

#include "NullDesktopControl.h"
#include "QXTCInterfaces.h"
#include "RTCInterfaces.h"

// Returning {} gives an empty string, zero, false or a null pointer, according to the return type.
// Each method is marked override, so a changed signature in the interface stops the build here
// instead of leaving a method that is no longer called.
class StubPeer : public IPeer {
 public:
  QString GetIdPeer() override { return {}; }
  int GetEndPoint() override { return {}; }
  TPeerType GetPeerType() override { return {}; }
  void SetPeerType(TPeerType Value) override {}
  // For an enum, {} is the enumerator numbered zero, whatever its name. A test that needs a
  // connected peer has to override this, as FakePeer does.
  TPeerConnectionStatus GetConnectionStatus() override { return {}; }
  void SetConnectionStatus(TPeerConnectionStatus Value) override {}
  QString GetIpaddress_public() override { return {}; }
  void SetIpaddress_public(const QString& Value) override {}
  QString GetIpaddress_lan() override { return {}; }
  void SetIpaddress_lan(const QString& Value) override {}
  QString GetComputer_name() override { return {}; }
  void SetComputer_name(const QString& Value) override {}
  QString GetComputer_descr() override { return {}; }
  void SetComputer_descr(const QString& Value) override {}
  QString GetOrganization_name() override { return {}; }
  void SetOrganization_name(const QString& Value) override {}
  QString GetVersionRemote() override { return {}; }
  void SetVersionRemote(const QString& Value) override {}
  QString GetDevice() override { return {}; }
  int GetFullversionRemote() override { return {}; }
  void SetFullversionRemote(int Value) override {}
  QString GetGuid() override { return {}; }
  void SetGuid(const QString& Value) override {}
  bool GetShareClipboard() override { return {}; }
  void SetShareClipboard(bool Value) override {}
  bool GetShareFiles() override { return {}; }
  void SetShareFiles(bool Value) override {}
  // False here and in the flags around it means that no restriction is reported; a test of a
  // restricted peer has to supply its own answer.
  bool GetOnlyWieving() override { return {}; }
  void SetOnlyWieving(bool Value) override {}
  bool GetNeedApprovation() override { return {}; }
  void SetNeedApprovation(bool Value) override {}
  bool GetPrivateMode() override { return {}; }
  void SetPrivateMode(bool Value) override {}
  bool GetIsSession0() override { return {}; }
  void SetIsSession0(bool Value) override {}
  int GetActiveMonitor() override { return {}; }
  void SetActiveMonitor(int Value) override {}
  QString GetClipboardCache() override { return {}; }
  void SetClipboardCache(const QString& Value) override {}
  bool GetAllowJSONFileTransfer() override { return {}; }
  TRtcHandle GetPc() override { return {}; }
  void SetPc(TRtcHandle Value) override {}
  TRtcHandle GetSenderInterface() override { return {}; }
  void SetSenderInterface(TRtcHandle Value) override {}
  // The null frame agrees with the zero width, height and length below; a fake that overrides one
  // of the four should override the others to match.
  const std::uint8_t* GetFrame() override { return {}; }
  int GetFrameWidth() override { return {}; }
  int GetFrameHeight() override { return {}; }
  std::uint64_t GetFrameLength() override { return {}; }
  void SetFrame(const void* Frame) override {}
  void SetFrame(const void* Frame, int W, int H, int Bpp, int SrcStride) override {}
  TRtcHandle GetLocalAudioTrack() override { return {}; }
  TRtcHandle GetLocalVideoTrack() override { return {}; }
  TRtcHandle GetRemoteAudioTrack() override { return {}; }
  TRtcHandle GetRemoteVideoTrack() override { return {}; }
  void SetLocalAudioTrack(TRtcHandle track) override {}
  void SetLocalVideoTrack(TRtcHandle track) override {}
  void SetRemoteAudioTrack(TRtcHandle track) override {}
  void SetRemoteVideoTrack(TRtcHandle track) override {}
  SDPCallback* GetSdpObserver() override { return {}; }
  // An empty shared_ptr, so code under test that uses the client needs a fake with a real one.
  std::shared_ptr<IWebrtcClient> GetClient() override { return {}; }
  // The label comes in by reference and is left as the caller set it.
  TRtcHandle CreateDataChannelOrdered(QString& c_label, TQXTCDataChannelPriority Priority) override { return {}; }
  void CloseDataChannel(TRtcHandle DataChannel) override {}
  // False means the send was not taken. A fake that forgets to override a send therefore looks
  // like a refusing peer, not like one that quietly lost data. Overriding one SendDataToPeer
  // overload hides the other for calls made through the derived type, though calls through IPeer
  // still reach both.
  bool SendDataToPeer(const QString& data) override { return {}; }
  bool SendDataToPeer(const QByteArray& data, TRtcHandle Channel) override { return {}; }
  bool SendFileListToPeer(const QStringList& data, QChar ListType) override { return {}; }
  bool SendFileListToPeerOO(const QStringList& data, QChar ListType) override { return {}; }
  bool SendFileToPrinter(const QByteArray& data) override { return {}; }
  bool SendDesktopEvent(const QByteArray& data) override { return {}; }
  bool SendClipboard(const QByteArray& data) override { return {}; }
  // Reports failure but leaves the error text untouched, so the caller sees whatever was in it
  // before.
  bool SednClipboardEX(const QByteArray& data, bool Last, QString& error) override { return {}; }
  bool SendClipboardHDROP(const QByteArray& data) override { return {}; }
  bool SendChatMessage(const QByteArray& data) override { return {}; }
  bool SendIconToPeer(const QByteArray& data) override { return {}; }
  bool SendFileListToPeer(const QByteArray& data) override { return {}; }
};

// The session engine's interface with neutral answers.
class StubDesktopControl : public session_test::NullDesktopControl {
 public:
  // The one answer added to the null engine: a value-initialized status for whatever file is asked
  // about.
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override { return {}; }
};
