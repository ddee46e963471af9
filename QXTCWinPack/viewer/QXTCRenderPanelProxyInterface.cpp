/*
 * Maps the viewer's enumerations to what is shown or logged: a rendering mode to its name, and a
 * connection status to the message, cursor and flags a panel applies. The status lookup is one
 * switch whose rows are built by a small helper and returned by value. Nothing is kept between
 * calls, so any thread may ask. A status without a message yields a default TStatusText, which
 * means background only.
 */
#include "QXTCRenderPanelProxyInterface.h"

// Any value other than rmOpenGL is named rmDirect2D.
QString RenderingModeName(TRenderingMode Mode) {
  return Mode == TRenderingMode::rmOpenGL ? QStringLiteral("rmOpenGL") : QStringLiteral("rmDirect2D");
}

TStatusText StatusTextFor(ViewerStatus Status) {
  using C = TStatusText::TCursor;
  // The flags are positional and the last two default to false, so a row that wants only Attempt
  // must still write false for Countdown.
  auto row = [](const char* text, C cursor, bool stops, bool countdown = false, bool attempt = false) {
    TStatusText r;
    r.HasText = true;
    r.Text = QString::fromUtf8(text);
    r.Cursor = cursor;
    r.StopsTimer = stops;
    r.Countdown = countdown;
    r.Attempt = attempt;
    return r;
  };
  switch (Status) {
    case ViewerStatus::Disconnected:
      return row("Remote client disconnected. Trying to reconnect...", C::Default, true);
    case ViewerStatus::Connecting:
      return row("Connection in progress...", C::HourGlass, true);
    case ViewerStatus::Connected:
      // The default result leaves the cursor and the stopwatch alone as well as showing no text.
      return {};
    case ViewerStatus::Disconnecting:
      return row("Disconnection in progress...", C::Unchanged, false);
    case ViewerStatus::Freezed:
      return row("Screencast problem. Trying to reconnect...", C::HourGlass, true);
    case ViewerStatus::Unknow:
      return row("Waiting...", C::HourGlass, true);
    case ViewerStatus::DisconnectedByHost:
      return row("Disconnected by the remote client", C::Default, true);
    case ViewerStatus::WinLocked:
      // The stopwatch keeps running while Windows is locked, unlike in the statuses that wait for
      // a reconnection.
      return row("Windows is locked", C::Unchanged, false);
    case ViewerStatus::RDPMinimized:
      return row("Remote screen cannot be shown because a contemporary Remote Desktop session has been minimized or "
                 "closed",
                 C::Default, false);
    case ViewerStatus::DisconnectedToUpdate:
      return row("Disconnected by the remote client because the program is updating. Waiting for reconnection...",
                 C::HourGlass, true, true);
    case ViewerStatus::TryToReconnect:
      // Reads as StopsTimer true, Countdown false, Attempt true.
      return row("Reconnection in progress...", C::HourGlass, true, false, true);
    case ViewerStatus::DisconnectedToRestart:
      return row("Disconnected by the remote client because the program is restarting. Waiting for reconnection...",
                 C::HourGlass, true, true);
    case ViewerStatus::AutoConnectionFailed:
      return row("Unable to reconnect. Please try again manually", C::Default, true);
    case ViewerStatus::DisconnectedToInstallService:
      return row(
          "Disconnected by the remote client because the program is installing as service. Waiting for "
          "reconnection...",
          C::HourGlass, true, true);
    case ViewerStatus::ChangingScreen:
      return row("Monitor change in progress...", C::HourGlass, true);
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
      return row("Disconnected by the remote client because the program is restarting. Waiting for reconnection...",
                 C::HourGlass, true, true);
    case ViewerStatus::DisconnectedToChangeIDUser:
      return row("Disconnected by the remote client due to user change.  You will be reconnected in another tab.. ",
                 C::Default, true);
    case ViewerStatus::DisconnectedToRestartSystem:
      return {};
    case ViewerStatus::ConnectionFailed:
      return row("An error occurred during connection. Try again later.", C::Default, true);
  }
  // A value that matches no case is treated like Connected: no text and nothing changed.
  return {};
}
