// TPrimaryForm: the peer messages that reach this computer through the signalling server.
#include "MainForm.h"
#include "UN_GlobalFunctions.h"
#include "UN_OutgoingConnection.h"
#include "UN_SignallingProtocol.h"

void TPrimaryForm::DoOnPeerMessage(const QString& Text) {
  const TServerText t = SP_ReadServerText(Text);
  const QString from = SP_Str(t.Json, "from");
  const QString type = SP_Str(t.Json, "type");
  if (outgoing_ && outgoing_->OnPeerMessage(from, type, Text)) return;
  GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:") + type + QStringLiteral(" not handled from ") + from);
}
