#pragma once
// The host's computer loses its program half-way through a session (its user's program ends,
// and with it the host's place on the service and the picture) and starts it again on the
// same root, as its user does: it signs in again with the same ID.

#include <QString>
#include <QStringList>

#include <string>

#include <memory>

#include "RoadSupport.h"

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

}  // namespace corvane::test::road
