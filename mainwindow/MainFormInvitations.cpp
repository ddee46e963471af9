// TPrimaryForm: invitations, remote elevation and wake-on-LAN requests that other computers
// send as peer messages.
#include "MainForm.h"
#include "UN_GlobalFunctions.h"

namespace {
void notHandled(const QString& What, const QString& From) {
  GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:") + What + QStringLiteral(" not handled from ") + From);
}
}  // namespace

void TPrimaryForm::ReceiveInvite(const QString& From, const TSignalJson&) { notHandled(QStringLiteral("invite"), From); }
void TPrimaryForm::ReceiveSessionInvite(const QString& From, const TSignalJson&) {
  notHandled(QStringLiteral("session_invite"), From);
}
void TPrimaryForm::ReceiveAutoElevate(const QString& From, const TSignalJson&) {
  notHandled(QStringLiteral("AUTOELEVATE"), From);
}
void TPrimaryForm::ReceiveWol(const QString& From, const TSignalJson&) { notHandled(QStringLiteral("wol"), From); }
void TPrimaryForm::ReceiveWolOk(const QString& From) { notHandled(QStringLiteral("wolok"), From); }
