/*
 * Holds the connection state and turns it into what the user and the local management service get
 * to see. The holder records a change and raises a redraw flag for whoever polls it. The two free
 * functions never touch the holder: the caller passes in the state or a filled status input, and
 * gets back a finished display record or an ordered key list.
 */
#include "UN_SignallingState.h"

#include "UN_GlobalFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_LanguageFunction.h"

// The exchange stores the new state and yields the old one in a single atomic step, so of two
// threads reporting the same change only one gets true. The flag is raised after the store, so a
// reader that sees it through this call also finds this state or a later one.
bool TConnectionStateHolder::updateAppState(CT_TClientState State) {
  if (status_.exchange(State) == State) return false;
  updateStatus_ = true;
  switch (State) {
    case CT_TClientState::Connected: GF_WriteLog("[updateAppState]: Connected"); break;
    case CT_TClientState::Disconnected: GF_WriteLog("[updateAppState]: Disconnected "); break;
    case CT_TClientState::NoInternet: GF_WriteLog("[updateAppState]: NoInternet"); break;
    case CT_TClientState::DLLProblem: break;
  }
  return true;
}

TStateDisplay SS_Display(CT_TClientState State, bool CustomServer, const QString& Host, int Port,
                         bool StartedByService, bool InboundListed, const QString& DisplayName) {
  TStateDisplay d;
  const QStringList hp{Host, QString::number(Port)};
  switch (State) {
    case CT_TClientState::Connected:
      d.Bullet = QColor(0, 255, 0);
      d.StatusLine = CustomServer ? LF_TradStrParams("Connected to @1: @2 (secure connection)", hp)
                                  : LF_TradStr("Connected (secure connection)");
      d.TrayIcon = InboundListed ? 3 : 0;
      if (StartedByService) {
        d.BalloonText = d.LabelBalloonText =
            LF_TradStrParams("@1 running as service and minimized. Connected in receive mode", {DisplayName});
      } else {
        d.BalloonText = LF_TradStr("Connected in receive mode.");
        d.LabelBalloonText = LF_TradStrParams("Connected to @1: @2 (secure connection)", hp);
      }
      break;
    case CT_TClientState::Disconnected:
      d.Bullet = QColor(255, 0, 0);
      d.StatusLine = CustomServer ? LF_TradStrParams("Connection in progress to @1: @2", hp)
                                  : LF_TradStr("Connection in progress");
      d.BalloonText = d.LabelBalloonText = d.StatusLine;
      break;
    case CT_TClientState::NoInternet:
      d.Bullet = QColor(255, 255, 255);
      d.StatusLine = d.BalloonText = d.LabelBalloonText = LF_TradStr("No internet connection");
      break;
    case CT_TClientState::DLLProblem:
      d.Bullet = QColor(255, 0, 0);
      // LabelBalloonText stays empty in this state, so the label's balloon is not shown.
      d.StatusLine = d.BalloonText = LF_TradStr("Impossible to connect");
      break;
  }
  return d;
}

QList<TConsoleStatusKey> SS_ConsoleStatusKeys(const TConsoleStatusInput& In,
                                              const std::function<QString(const QString&)>& Encrypt) {
  // With Id 123456789 the line is "123456789-" plus the password's hash, or "123456789-0" when
  // console access is not allowed, so no hash leaves the program then.
  const QString line = In.ConsoleAllowed ? In.Id + QStringLiteral("-") + SHA256Hex(In.HostPassword)
                                         : In.Id + QStringLiteral("-0");
  const QString chln = Encrypt ? Encrypt(line) : line;
  const QString pid = QString::number(In.Pid);
  const QString ka = In.NowUtc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"));
  const QString bs = In.StartedByService ? QStringLiteral("1") : QStringLiteral("0");
  const QString ga = In.Host + QStringLiteral(":") + QString::number(In.Port);
  QList<TConsoleStatusKey> k;
  k.append({QStringLiteral("CHLN"), chln, chln});
  k.append({QStringLiteral("CHPI"), pid, pid});
  k.append({QStringLiteral("CHKA"), ka, ka});
  k.append({QStringLiteral("CHBS"), bs, bs});
  k.append({QStringLiteral("CHFP"), In.ExeName, In.ExeName});
  // The file gets the four-part number here, the database the version text.
  k.append({QStringLiteral("CHPV"), In.ProgramVersion, In.VersionText});
  k.append({QStringLiteral("CHGA"), ga, ga});
  k.append({QStringLiteral("SHORTID"), In.Id, In.Id});
  k.append({QStringLiteral("CHCO"), QStringLiteral("1"), QStringLiteral("1")});
  k.append({QStringLiteral("CHREBRFP"), In.Rebranded ? In.RebrandingAU : QStringLiteral(" "), QString(), false});
  return k;
}
