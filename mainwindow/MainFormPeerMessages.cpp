// TPrimaryForm: the peer messages that reach this computer through the signalling server.
// The incoming road tells them apart and hands each to its part (UN_IncomingConnection).
#include "MainForm.h"
#include "UN_IncomingConnection.h"

void TPrimaryForm::DoOnPeerMessage(const QString& Text) {
  if (auto* road = IncomingRoad()) road->OnPeerMessage(Text);
}
