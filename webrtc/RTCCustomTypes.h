#pragma once
// Enumerations of the WebRTC transport and the record in which a remote peer announces
// itself during signalling. Ordinal values are fixed.

#include <QString>

#include <cstdint>

// Opaque handle of an object of the engine library (connection, stream, track, source, data
// channel, description, candidate, audio module, factory); 0 means none.
using TRtcHandle = std::uint64_t;

enum class TVideoCodec : std::uint8_t { VP8 = 0, VP9 = 1, H264 = 2, AV1 = 3, H265 = 4 };

enum class TAudioCodec : std::uint8_t { OPUS = 0, ISAC = 1 };

// TPType_Control: the remote side controls this computer; TPType_Host: this computer controls
// the remote side.
enum class TPeerType : std::uint8_t { TPType_Control = 0, TPType_Host = 1 };

// Priority of a data channel; the numeric value is what the engine library receives.
enum class TQXTCDataChannelPriority : std::uint8_t { DCP_kVeryLow = 0, DPC_kLow = 1, DPC_kMedium = 2, DPC_kHigh = 3 };

// State reported by OnStatusChanged.
enum class TWebrtcState : std::uint8_t {
  CHECKING = 0,
  CLOSED = 1,
  COMPLETED = 2,
  CONNECTING = 3,
  CONNECTED = 4,
  DISCONNECTED = 5,
  FAILED = 6,
  RNEW = 7,
  MAX = 8
};

// Connection status kept on each peer. Not in the order of TWebrtcState: convert between the
// two by name, never by ordinal.
enum class TPeerConnectionStatus : std::uint8_t {
  pcCHECKING = 0,
  pcCLOSED = 1,
  pcCONNECTING = 2,
  pcCONNECTED = 3,
  pcDISCONNECTED = 4,
  pcFAILED = 5,
  pcCOMPLETED = 6,
  pcNEW = 7
};

// What a remote peer announced during signalling; copied into the new peer.
struct TPeerValues {
  QString Computer_descr;
  QString Computer_name;
  QString Ipaddress_lan;
  QString Ipaddress_public;
  QString Organization_name;
  QString Device;         // "PC" for the desktop program
  QString VersionRemote;
  int32_t FullRemoteVersion = 0;
  bool ShareClipboard = false;
  bool AllowOnlyWieving = false;
  bool NeedApprovation = false;
  bool PrivateMode = false;
  bool ShareFiles = false;
  bool UseDefaultICE = false;
  bool isSession0 = false;
  QString Guid;
  TVideoCodec VideoCodec = TVideoCodec::VP8;
  int32_t JSONVer = 0;    // 0: the peer speaks no JSON commands
  bool IsNotElevated = false;
  bool SystemAudioEnabled = false;
};
