#include "DesktopViewerConnection.h"

#include <QTimer>

#include "DesktopViewerText.h"
#include "UN_LanguageFunction.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::u8;

}  // namespace

TViewerConnection::TViewerConnection(QString IdHost, bool RelayOnly, TViewerConnectionHost Host)
    : _idHost(std::move(IdHost)), _host(std::move(Host)), _relayOnly(RelayOnly) {}

void TViewerConnection::OnHello(const TPipeHello& Hello) {
  for (const TPipeIceServer& s : Hello.Servers)
    if (s.Type.startsWith(QLatin1String("turn"), Qt::CaseInsensitive))
      _relays << (s.Port > 0 ? s.URL + QLatin1Char(':') + QString::number(s.Port) : s.URL);
}

void TViewerConnection::CandidateMade(const QString& Candidate) {
  if (Candidate.contains(QLatin1String(" typ relay"))) ++_relayCandidates;
}

void TViewerConnection::OnReconnecting(int Attempt) {
  if (_host.Ending()) return;
  // Before the first picture nothing was lost: the connection is tried again.
  const QStringList values{_idHost, QString::number(Attempt)};
  _host.ShowStatus(_host.Started() ? LF_TEXT("Connection to @1 lost: reconnecting (attempt @2)")
                                   : LF_TEXT("No connection to @1 yet: trying again (attempt @2)"),
                   values);
  // A new call: the host's next offer starts from nothing; the lost connection may have taken
  // the host's peer with it, and a new one answers the host's next offer.
  _relayCandidates = 0;
  if (_reachTimer) _reachTimer->stop();
  _host.NewCall();
  static const char* const names[] = {"", "VQ_Poor", "VQ_Lower", "VQ_Medium", "VQ_Highest"};
  const int q = _host.VideoQuality();
  // The main program asks the host for the session again.
  _host.Send(ordered_json{{"command", PipeCmd::Answer},
                          {"id", u8(_idHost)},
                          {"VideoQuality", q >= 1 && q <= 4 ? names[q] : ""}});
}

void TViewerConnection::OnViewerStatus(ViewerStatus Now) {
  if (_host.Ending()) return;
  const QString host = _idHost;
  switch (Now) {
    case ViewerStatus::Connecting:
      _host.ShowStatus(LF_TEXT("Connecting to @1: waiting for the host's picture..."), {host});
      break;
    // The host's program ends and says why: the picture stops at once, long before the
    // viewer tries again.
    case ViewerStatus::DisconnectedToRestart:
      _host.ShowStatus(
          LF_TEXT("Disconnected by the remote client because the program is restarting. Waiting for reconnection..."), {});
      break;
    case ViewerStatus::DisconnectedToUpdate:
      _host.ShowStatus(
          LF_TEXT("Disconnected by the remote client because the program is updating. Waiting for reconnection..."), {});
      break;
    case ViewerStatus::DisconnectedToInstallService:
      _host.ShowStatus(LF_TEXT("Disconnected by the remote client because the program is installing as service. "
                               "Waiting for reconnection..."),
                       {});
      break;
    case ViewerStatus::ConnectionFailed:
      // The connection itself failed: with relay servers only, none of them carried it.
      if (!_relayOnly)
        _host.ShowStatus(LF_TEXT("Unable to connect to @1: the two computers cannot reach each other"), {host});
      else if (_relays.isEmpty())
        _host.ShowStatus(LF_TEXT("Unable to connect to @1: only a relay server may be used and none is set"), {host});
      else
        _host.ShowStatus(LF_TEXT("Unable to connect to @1: the relay server @2 cannot be reached or "
                                 "refused this computer"),
                         {host, _relays.join(QStringLiteral(", "))});
      break;
    default:
      break;
  }
}

void TViewerConnection::StartReachCheck() {
  if (!_relayOnly) return;
  if (!_reachTimer) {
    _reachTimer = new QTimer(this);
    _reachTimer->setSingleShot(true);
    connect(_reachTimer, &QTimer::timeout, this, &TViewerConnection::CheckReachable);
  }
  _reachTimer->start(kReachMs);
}

void TViewerConnection::CheckReachable() {
  if (_host.Ending() || _relayCandidates.load() > 0) return;
  const std::optional<ViewerStatus> now = _host.Status();
  if (!now) return;
  if (*now != ViewerStatus::Connecting && *now != ViewerStatus::TryToReconnect) return;
  // No relay server gave this computer an address: nothing can carry the session, and the
  // supervision's reconnections would only repeat that. The viewer stops waiting and says why.
  log(QStringLiteral("no relayed address from ") +
      (_relays.isEmpty() ? QStringLiteral("any relay server") : _relays.join(QStringLiteral(", "))));
  _host.ConnectionFailed();
}
