#pragma once
// The host's computer loses its program half-way through a session (its user's program ends,
// and with it the host's place on the service and the picture) and starts it again on the
// same root, as its user does: it signs in again with the same ID.

#include <QString>
#include <QStringList>

#include <string>

#include <memory>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"
#include "RoadQuestions.h"

namespace corvane::test::road {

// The host's line that says it is connected to the service.
inline QString hostLost_ConnectedLine(const Road& road) {
  return QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(road.svc.port);
}

// Sessions of the supporter the host took up (its peer added), over every run of its program on
// its root (an unattended host asks no one).
inline int hostLost_Accepted(const Road& road) {
  return road.Host.LogCount(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:init AddPeer ") + road.Supporter.Id);
}

// The supporter's viewer's attempts to reach the host again (while its status bar says the
// connection is lost), and the times it was connected, from the viewer's own log.
inline int hostLost_LossReports(const Road& road) {
  return int(road.Supporter.AllLogs().count(QStringLiteral("[TryToReconnetHost] Tentativo ")));
}
inline int hostLost_ConnectedReports(const Road& road) {
  return int(road.Supporter.AllLogs().count(QStringLiteral("[SetStatus] : Connected")));
}

// The supporter's program asked the service for the host again (the viewer's "Answer").
inline int hostLost_AskedAgain(const Road& road) {
  return road.Supporter.LogCount(QStringLiteral("[Answer] : ") + road.Host.Id);
}

// The lines of the supporter's logs that tell how its viewer saw the host, for a failure's message.
inline std::string hostLost_ViewerLines(const Road& road) {
  QStringList out;
  for (const QString& line : road.Supporter.AllLogs().split(QLatin1Char('\n')))
    if (line.contains(QLatin1String("[ControlConnectionStatus]")) || line.contains(QLatin1String("[SetStatus] :")) ||
        line.contains(QLatin1String("[TryToReconnetHost]")) || line.contains(QLatin1String("[Answer]")) ||
        line.startsWith(QLatin1String("---- ")))
      out << line;
  return out.join(QLatin1Char('\n')).right(8000).toStdString();
}

// Both programs started and the supporter's viewer shows the host's pattern, connected as its own
// log says. Empty when so; else what failed.
inline QString hostLost_Watching(Road& road) {
  if (!road.Start() || !road.ShowPattern() || !road.ConnectAndSee(false))
    return QStringLiteral("no session: ") + road.Failure;
  if (!road.Wait([&] { return hostLost_ConnectedReports(road) >= 1; }, 60000))
    return QStringLiteral("the viewer never said it is connected:\n") + QString::fromStdString(hostLost_ViewerLines(road));
  return {};
}

// The host's program ends at once (its process killed, as a crash or a power cut ends it).
inline void hostLost_TakeHostOff(Road& road) { road.Host.Program.reset(); }

// The host's user starts the program again on the same root; true once it is signed in again
// under the same ID.
inline bool hostLost_StartHostAgain(Road& road) {
  const int before = road.Host.LogCount(hostLost_ConnectedLine(road));
  road.Host.Program = std::make_unique<ProgramOnDisplay>(road.Host.Root + QStringLiteral("/program"), road.Host.Root,
                                                         road.Host.Display(), QStringLiteral("C.UTF-8"));
  return road.Wait([&] {
    return road.Host.LogCount(hostLost_ConnectedLine(road)) > before &&
           road.Host.LogHas(QStringLiteral("status shown: Connected to")) && road.svc.signalling->Online() == 2;
  }, kStartMs);
}

// The password the host's program shows now, as the service knows it.
inline QString hostLost_PasswordNow(Road& road) {
  return QString::fromStdString(road.ServiceState().Locked([&](localservice::ServiceData& d) {
    const auto* c = d.FindComputer(road.Host.Id.toStdString());
    return c ? c->password : std::string();
  }));
}

// The supporter types the host's ID and Password and presses CONNECT, whatever viewer of the host
// is open: the host takes the new session up, a viewer is connected to it and shows the host's
// pattern. Empty when it did; else what failed.
inline QString hostLost_ConnectAgain(Road& road, const QString& Password) {
  const int accepted = hostLost_Accepted(road);
  const int connected = hostLost_ConnectedReports(road);
  road.Host.Password = Password;
  // The supporter's main window (its largest window that is not a viewer of the host) comes in
  // front of the viewer and takes the keyboard.
  const QString display = road.Supporter.Display();
  HomeBoxes boxes;
  const bool front = road.Wait([&] {
    TopWindow main;
    for (const TopWindow& w : topLevelWindows(display, 300, 300))
      if (!w.Title.contains(QStringLiteral(" - ") + road.Host.Id) &&
          w.Rect.width() * w.Rect.height() > main.Rect.width() * main.Rect.height())
        main = w;
    return road.BothOnline() && !main.Title.isEmpty() && focusWindow(display, main.Title) &&
           findHomeBoxesIn(display, main.Rect, boxes);
  }, kStepMs);
  if (!front) return QStringLiteral("the supporter's home page did not come to the front");
  typeIdPasswordAndConnect(display, boxes, road.Host.Id, Password);
  if (!road.Wait([&] { return hostLost_Accepted(road) > accepted; }, kStepMs))
    return QStringLiteral("the host took no new session up:\n") + road.Supporter.Log().right(4000) +
           QStringLiteral("\n---- host:\n") + road.Host.Log().right(3000);
  if (!road.Wait([&] { return hostLost_ConnectedReports(road) > connected; }, kStepMs))
    return QStringLiteral("no viewer connected to the host again:\n") + QString::fromStdString(hostLost_ViewerLines(road));
  // The pattern in front of the host's program, which came to the front when it started again.
  if (!road.Wait([&] {
        if (road.Pattern) road.Pattern->TakeFocus();
        return road.PatternInViewer().Shown();
      }, kStepMs))
    return QStringLiteral("the viewer does not show the host's pattern:\n") + road.Supporter.AllLogs().right(4000);
  return {};
}

}  // namespace corvane::test::road
