/*
 * Maps a transport state to the session's own status through one fixed table, then applies it to
 * the peer in a set sequence: store, log, raise. The matched row goes back to the caller, which
 * can branch on its flags without a second lookup.
 */
#include "QXTCPeerStatus.h"

namespace {

// CLOSED and DISCONNECTED set CloseViewer, while FAILED sets only Failed, so a caller must test
// both flags to catch every ending.
constexpr TQXTCPeerStatusRow kRows[] = {
    {TWebrtcState::CHECKING, TPeerConnectionStatus::pcCHECKING, "CHECKING", false, false},
    {TWebrtcState::CLOSED, TPeerConnectionStatus::pcCLOSED, "CLOSED", true, false},
    {TWebrtcState::COMPLETED, TPeerConnectionStatus::pcCOMPLETED, "COMPLETED", false, false},
    {TWebrtcState::CONNECTING, TPeerConnectionStatus::pcCONNECTING, "CONNECTING", false, false},
    {TWebrtcState::CONNECTED, TPeerConnectionStatus::pcCONNECTED, "CONNECTED", false, false},
    {TWebrtcState::DISCONNECTED, TPeerConnectionStatus::pcDISCONNECTED, "DISCONNECTED", true, false},
    {TWebrtcState::FAILED, TPeerConnectionStatus::pcFAILED, "FAILED", false, true},
    {TWebrtcState::RNEW, TPeerConnectionStatus::pcNEW, "NEW", false, false},
};

}  // namespace

const TQXTCPeerStatusRow* PeerStatusRow(TWebrtcState State) {
  // The pointer returned refers to this static table, so it stays valid for the whole run and must
  // not be freed.
  for (const auto& r : kRows)
    if (r.State == State) return &r;
  return nullptr;
}

const TQXTCPeerStatusRow* RecordPeerStatus(ISessionPartContext& Ctx, const TPeerRef& Sender, TWebrtcState State,
                                           const TQXTCPeerStatusEvent& Raised) {
  const TQXTCPeerStatusRow* row = PeerStatusRow(State);
  if (!row || !Sender) return nullptr;
  const QString id = Sender->GetIdPeer();
  // Stored before Raised runs, so a handler that looks at the peer already finds the new status.
  Sender->SetConnectionStatus(row->Status);
  QString line = QStringLiteral("[ClientWebRTCOnStatusChanged] ") + QLatin1String(row->Log) + QLatin1Char(' ') + id;
  if (State == TWebrtcState::DISCONNECTED) line += QStringLiteral(" : ") + Sender->GetDevice();
  Ctx.WriteLog(line, false, false);
  // An empty std::function throws when called, hence the test.
  if (Raised) Raised(id, row->Status);
  return row;
}
