#pragma once
// What the main window makes of the session's events for the computer that is controlled:
// the stream's limits and the client's signalling texts, the statistics file, the clipboard
// routes to controllers and viewers, the chat line for the chat window and the transfer line
// for the file-transfer viewer, the records of connected controllers and the commands they
// may give. Pure pieces, so each is checked on its own.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "QXTCVideQualityParameters.h"
#include "QXTCInterfaces.h"
#include "UN_CustomTypes.h"
#include "UN_SignallingProtocol.h"

// ---- stream and signalling texts ----

// The preset of the requested quality, or of this computer's own when none was requested,
// with the "Video" overrides of SConfFile ("MinFramerate", "MaxFramerate", "StartBitRateBps",
// "MaxBitRateBps", "MinBitRateBps"; a value below 0 or a missing key keeps the preset).
// FromRequest tells which preset was taken.
TQXTCVideoQualityParameter IC_StreamingParameters(TQXTCVideoQualty Requested, TQXTCVideoQualty Own,
                                                  const QString& SConfFile, bool* FromRequest = nullptr);
// This computer's values in the envelopes it writes to a peer.
TSignalOwnValues IC_OwnSignalValues();
// The peer messages of a created session description and of a gathered candidate.
QString IC_SdpMessage(const TSignalOwnValues& Own, const QString& PeerId, const QString& SdpType,
                      const QString& Sdp);
QString IC_CandidateMessage(const TSignalOwnValues& Own, const QString& PeerId, int Label, const QString& Mid,
                            const QString& Candidate);
// LogPath + ID + "_stats.log"; empty when the ID is not nine digits (blanks removed).
QString IC_StatsFileName(const QString& LogPath, const QString& PeerId);
// Appends Value (UTF-8; a new file starts with the byte-order mark). False when not written.
bool IC_AppendStats(const QString& FileName, const QString& Value);

// ---- clipboard ----

enum class TClipTextRoute { None, Utf8Packet, Utf16Packet, ClipboardSender };
// How a copied text reaches a controller of that full version with that clipboard right.
TClipTextRoute IC_ClipTextRoute(int FullVersion, bool ShareClipboard);
// The bytes of a copied text for that route.
QByteArray IC_ClipTextBytes(TClipTextRoute Route, const QString& Text);
// The file list a controller gets (UTF-16LE), or none: only a peer above 40301001 that
// shares the clipboard and files; the current list when it takes JSON transfers, else the
// older one when there is one. NotShareFiles is set for a clipboard peer without files.
std::optional<QByteArray> IC_ClipFileBytes(int FullVersion, bool ShareClipboard, bool ShareFiles, bool TakesJson,
                                           const QString& MSGJson, const QString& MSGJsonOLD,
                                           bool* NotShareFiles = nullptr);
// The lines for the open desktop viewers.
QString IC_ViewerClipTextLine(const QString& Text);
QString IC_ViewerClipFileLine(const QString& MSGJson);
// A viewer pipe gets the file list when it allows file sharing and either this computer
// shares the clipboard or the pipe does.
bool IC_ViewerTakesClipFiles(bool PipeAllowsFiles, bool PipeSharesClipboard, bool OwnSharesClipboard);

// ---- chat and transfers ----

// The chat window's line for a controller's chat message; empty when Msg is no JSON object.
QString IC_ChatLineForChatWindow(const QString& Msg);
struct TTransferReport {
  QString Direction, Status;
  int Progress = 0;
};
// What the file-transfer viewer is told of a host-side transfer event; a file of size 0
// is at 100 % when complete and at 0 % before.
TTransferReport IC_TransferReport(TTRansferType Type, TFT_Event Event, TQXTCFileTrasnferStatus Status,
                                  std::int64_t FileSize, std::int64_t TotalBytesSent);

// ---- controllers ----

// Commands that update, restart or reboot this computer ("CAutoUpdate", "CReboot",
// "CRebPC") act only for a connected controller that may control this computer.
bool IC_ControllerCommandAllowed(bool ConnectedController, bool ViewOnly);
