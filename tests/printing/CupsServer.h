#pragma once
// A CUPS scheduler of the test's own: cupsd in the foreground with its configuration, spool,
// cache, state and logs in a folder of its own, listening on 127.0.0.1 at a free port and on a
// local socket of its own (where, as on the system's socket, a user is known by the peer's
// credentials). CUPS_SERVER points this process (and the programs it starts) at the port while
// it lives. Its queues take jobs from anyone (the policy "default"), or only from users it
// authenticated (the policy "authenticated", as in CUPS's own configuration).
//
// The virtual printer's backend (cups-pdf) runs only as root: CUPS runs a backend as root only
// when its file permits no one else to execute it, and such a backend can be run only by a
// scheduler that is root itself. cups-pdf also reads its settings only from /etc/cups. Where
// this process is not root, skipReason() says so and nothing is started.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace corvane::test {

class CupsServer {
 public:
  // Port: the port to listen on (0: a free one). Limits: <Limit> blocks of the default policy
  // that come before the one that allows everything.
  explicit CupsServer(int Port = 0, const QByteArray& Limits = {});
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Empty when the scheduler runs; otherwise why it cannot run here.
  QString skipReason() const { return skip_; }
  int port() const { return port_; }
  // The local socket (lp -h): a job for a queue that wants authentication comes this way.
  QString socket() const { return socket_; }
  QString errorLog() const;

 private:
  QTemporaryDir dir_;
  QString skip_;
  qint64 pid_ = 0;
  int port_ = 0;
  QString socket_;
  QByteArray previousServer_;
  bool hadPrevious_ = false;
};

// Puts CUPS_SERVER back as it was when this was made.
struct ServerVariableGuard {
  const bool had = qEnvironmentVariableIsSet("CUPS_SERVER");
  const QByteArray previous = qgetenv("CUPS_SERVER");
  ~ServerVariableGuard() {
    if (had) qputenv("CUPS_SERVER", previous);
    else qunsetenv("CUPS_SERVER");
  }
};

// Runs a program (lp, lpadmin...) to its end, a minute at most: its exit code, -1 when it did
// not end; Output gets what it wrote.
int runTool(const QString& Program, const QStringList& Args, QString* Output = nullptr);

// Removes the virtual printer's backend settings that an installation wrote into /etc/cups for
// this machine root.
struct BackendSettingsGuard {
  ~BackendSettingsGuard();
};

}  // namespace corvane::test
