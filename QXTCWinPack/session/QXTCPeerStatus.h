#pragma once
// A peer's connection state as the transport reports it, and the step every peer takes on a
// change, whatever its role: the state is kept on the peer, logged and raised to the owner.
// Each role then reacts in its own part (the host's controllers, the controller's viewers).

#include <QString>

#include <functional>

#include "QXTCSessionPart.h"
#include "WebrtcClientVcl.h"

struct TQXTCPeerStatusRow {
  TWebrtcState State;
  TPeerConnectionStatus Status;
  const char* Log;
  bool CloseViewer;  // a mobile host's viewer ends with this state
  bool Failed;
};

using TQXTCPeerStatusEvent = std::function<void(const QString& id, TPeerConnectionStatus Status)>;

// The row of a transport state; none for a state the session does not follow.
const TQXTCPeerStatusRow* PeerStatusRow(TWebrtcState State);

// Keeps the state on Sender, logs it and raises Raised; the row, or none when the state is
// not followed (then nothing happens).
const TQXTCPeerStatusRow* RecordPeerStatus(ISessionPartContext& Ctx, const TPeerRef& Sender, TWebrtcState State,
                                           const TQXTCPeerStatusEvent& Raised);
