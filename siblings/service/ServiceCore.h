#pragma once
// The service program's work: it starts the main program with "-SERVICE" as the user of the
// active graphical session (in multi-user mode: of every graphical session), on that user's
// own machine root (the one recorded for the user in pf::userRootsFile(), else the program's
// default for the user; the service's own only for its own user), starts it again
// when it ends without being asked to (with a growing wait, giving up after a few quick ends
// in a row), and answers the main program's service pipe "remotepipeservice":
//   "CLOSEAREMOTE"   ends the instances it started, except the caller, in order (SIGTERM;
//                    after a bound SIGKILL); answered {"command":"ACTDONE"} once they ended
//   "MUTLIUSER"      "state" "1": one instance per graphical session; "0": the active one
//   "STARTINSESSION" ends the instance "killpid" (one of the program's instances of that
//                    user) and starts the program in the caller's session
// At its start it closes the window that installed it ("killbill.ini").
// Only root, the service's own user and the users of the sessions it serves may talk to the
// pipe. Any other caller acts only on its own uid's sessions and instances: the mode and
// other users' instances are root's (a refused command is logged and gets no answer).
// The pipe holds a bounded number of clients per uid and in all, and a bounded line; it
// keeps listening when a client cannot be accepted. A client is dropped at its
// kMaxRefusedLines-th refused line. A day's log file holds at most kMaxLogBytes.
// Root's lines and the service's own are written, each of them. What another uid causes is
// that uid's: its refusals, and apart from them the commands carried out for it, are logged as
// their first line at once and those after it as one line with their count (quoting at most
// kMaxQuote characters of the last) at the end of each repeatLogMs in which any came; so are the
// starts and ends of instances it asked for, or of its own that ended unexpectedly, past the
// first kInstanceLinesPerRepeat. Its lines of a day hold at most kMaxUserLogBytes, each at most
// kMaxUserLine characters, and are written only while the day's file leaves kReservedLogBytes
// free: the rest is kept for root's lines and the service's own.

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <functional>
#include <memory>

#include "SessionQuery.h"

class QProcess;
class QSocketNotifier;

namespace corvane::service {

struct ServiceOptions {
  QString program;  // the main program
  QString pipeName = QStringLiteral("\\\\.\\pipe\\remotepipeservice");
  int pollMs = 2000;              // how often the sessions are looked at again
  int firstRestartDelayMs = 1000;  // the wait before the first restart; doubled each time
  int maxRestartDelayMs = 60000;
  int giveUpAfter = 6;             // unexpected ends in a row before it gives up
  int stableRunMs = 60000;         // a run this long clears the count
  int closeBoundMs = 15000;        // SIGKILL after this wait for an ordered close
  QString modeFile;                // where the multi-user mode is kept
  int repeatLogMs = 60000;         // a uid's refusals or commands after the first are counted this long
  // The bytes of the day's log file so far; none: not looked at.
  std::function<qint64()> logBytes;
};

class TCorvaneService : public QObject {
  Q_OBJECT
 public:
  // The longest line of a client (bytes, without its end), the most clients of one uid and
  // the most in all (fewer where the descriptor limit is low).
  static constexpr qsizetype kMaxLine = 4096;
  static constexpr int kMaxClientsPerUid = 8;
  static constexpr int kMaxClients = 64;
  static constexpr int kMaxRefusedLines = 3;
  // The most bytes of a day's log file, whatever writes to it.
  static constexpr qint64 kMaxLogBytes = 8 * 1024 * 1024;
  // Of it, the bytes kept for the service's own lines and root's.
  static constexpr qint64 kReservedLogBytes = 2 * 1024 * 1024;
  // The most bytes of the lines of one uid other than root in a day.
  static constexpr qint64 kMaxUserLogBytes = 256 * 1024;
  // The most characters of a line of such a uid, and of the last line its count quotes.
  static constexpr qsizetype kMaxUserLine = 400;
  static constexpr qsizetype kMaxQuote = 120;
  static constexpr int kInstanceLinesPerRepeat = 8;

  explicit TCorvaneService(ServiceOptions options, QObject* parent = nullptr);
  ~TCorvaneService() override;

  bool Start();
  bool MultiUser() const { return multiUser_; }
  // Process ids of the running instances by session.
  QHash<QString, qint64> Instances() const;
  // The answer to one line from a peer of this uid (empty: none yet or none at all);
  // Done is called later with the answer of a command that waits. False when the line, or a
  // part of what it asks, was refused.
  bool Handle(const QString& Line, uid_t PeerUid, std::function<void(const QString&)> Done);
  bool PeerAllowed(uid_t PeerUid) const;
  // Looks at the sessions again now.
  void Reconcile();
  // The window that installed the service named itself in "killbill.ini": it is closed in
  // order (SIGTERM) when it is an instance of the program, and the file removed.
  void EndInstallingInstance();

 private:
  struct Instance {
    GraphicalSession session;
    QProcess* process = nullptr;
    qint64 pid = 0;
    bool expectedEnd = false;
    bool ending = false;  // SIGTERM sent, SIGKILL after closeBoundMs
    bool closedOnRequest = false;  // not started again until the service starts again
    bool gaveUp = false;
    int failures = 0;
    int nextDelayMs = 0;
    bool restartPending = false;
    QElapsedTimer running;
    qint64 cause = -1;  // the uid whose doing its next start or end is; -1: the service's own
  };

  void launch(Instance& inst);
  // The machine root recorded for that user's program; empty when none.
  QString userRoot(uid_t uid) const;
  void ended(const QString& sessionId, int exitCode, bool crashed);
  void endInstance(Instance& inst);
  void closeInstances(qint64 callerPid, uid_t peerUid, std::function<void()> done);
  void saveMode();
  bool listen(const QString& path);
  void acceptClients();
  void serve(int fd);
  bool privileged(uid_t peerUid) const;
  // What the service logs of a uid's doings, each kind on its own.
  enum class Noted : quint8 { Refused, Command, Instance };
  // Logs this line of a uid, or counts it when `burst` of its kind were logged in the
  // repeatLogMs since the first of them. An unforced line counts only where it would be written.
  void note(Noted kind, uid_t uid, const QString& text, bool forced = true, int burst = 1);
  // A line about an instance, the doing of `cause` (see Instance::cause).
  void instanceLog(qint64 cause, const QString& text, bool forced = true);
  // Writes a line of this uid within its share of the day's log.
  void logFor(uid_t uid, const QString& text, bool forced);
  void refuse(uid_t uid, const QString& text) { note(Noted::Refused, uid, text); }
  // Logs the counts whose time is up (all: every count) and forgets the quiet ones.
  void logNotes(bool all);

  ServiceOptions o_;
  SessionQuery query_;
  bool multiUser_ = false;
  QHash<QString, Instance> instances_;
  QList<GraphicalSession> targets_;
  QTimer poll_;
  // The pipe: its listening socket, a descriptor kept free for a client that comes when none
  // is left, and the clients by uid.
  QString socketPath_;
  int listenFd_ = -1;
  int spareFd_ = -1;
  QSocketNotifier* acceptNotifier_ = nullptr;
  QHash<uid_t, int> clientsByUid_;
  int clients_ = 0;
  // The lines of each uid and kind counted since its last logged line.
  struct Notes {
    QElapsedTimer since;
    qint64 count = 0;
    int written = 0;  // since `since`
    QString last;
    bool forced = false;  // one of them was
  };
  static quint64 noteKey(Noted kind, uid_t uid) { return quint64(uid) << 2 | quint64(kind); }
  void logCount(quint64 key, Notes& n);
  QHash<quint64, Notes> notes_;
  // The bytes of each uid's lines on the day logDay_; whether the users' share was said full.
  QHash<uid_t, qint64> userLogBytes_;
  QDate logDay_;
  bool usersShareFull_ = false;
  QTimer noteLog_;
};

}  // namespace corvane::service
