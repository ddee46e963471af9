#pragma once
// The graphical sessions of this computer as systemd-logind knows them (system bus,
// org.freedesktop.login1): their seat, X display and user, and the X authority file the
// session uses.

#include <QList>
#include <QString>

#include <sys/types.h>

namespace corvane::service {

struct GraphicalSession {
  QString id;
  QString seat;
  QString display;
  QString userName;
  uid_t uid = 0;
  bool active = false;
  QString xauthority;  // empty: the display needs none we know of
  quint32 leader = 0;
};

class SessionQuery {
 public:
  // The sessions with an X display ("x11", or "wayland" with its X server), in logind's order.
  // Empty, with the reason in *error, when logind cannot be asked.
  QList<GraphicalSession> graphicalSessions(QString* error = nullptr) const;
};

// The X authority of a session: XAUTHORITY of its leader process when readable, else the
// user's ~/.Xauthority when it exists.
QString sessionXAuthority(quint32 leaderPid, const QString& home);

}  // namespace corvane::service
