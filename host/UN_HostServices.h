#pragma once
// Program-wide services of the process host: the handler of exceptions that escape an event
// handler (and of fatal signals), the holder of the last clipboard content a peer sent and
// its replay, the tray balloon and the drop path through the pipe bridge, and the order
// that makes the pipe bridge quit.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

#include "UN_GlobalVars.h"

// The last clipboard content received from a peer.
struct TClipBoardReceived {
  QString _id;      // the peer it came from
  QString _Format;  // "CLIPTXT" or "CLIPFILE"
  QString _asText;  // the text, or the file list

  void setClip(const QString& id, const QString& ClipbrdFormat, const QString& AsText) {
    _id = id;
    _asText = AsText;
    _Format = ClipbrdFormat;
  }
  void Clear() { *this = TClipBoardReceived(); }
};
extern TGuarded<TClipBoardReceived> GV_ClipBoardReceived;

// What the exception handler does after logging: end the process (started by the service)
// or restart the program. Tests replace them.
struct TAppExceptionActions {
  std::function<void(int ExitCode)> EndProcess;
  std::function<void()> Restart;
};
TAppExceptionActions& GF_AppExceptionActions();

// Logs "(#E) <class> <name> <message>" (forced) and the error log line, then ends or
// restarts; once the program's end has begun (GF_BeginOrderlyEnd) that end goes on instead.
// Never raises.
void AppExceptionHandler(const QObject* Sender, const QString& Message);

// Runs one event handler; an exception it raises goes to AppExceptionHandler (false).
bool GF_RunEventHandler(QObject* Receiver, const std::function<bool()>& Handler);

// The application object: an exception that escapes an event handler reaches
// AppExceptionHandler instead of ending the process unlogged.
class TCorvaneApplication : public QApplication {
 public:
  TCorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* Receiver, QEvent* Event) override;
};

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): one line to the error log
// "LastErrorInfo.log", then the process ends (started by the service) or starts the program
// again with "-REBOOT" and ends. Once the program's end has begun (GF_BeginOrderlyEnd) it never
// starts again: the line says so and the signal ends the process with its default action.
// Call once the log folder and the command line are known.
void GF_InstallFatalSignalHandlers(const QString& ErrorLogFile, const QString& Program,
                                   const QStringList& Arguments, bool StartedByService);

// The program has decided to end (a close that goes on to the end, SIGTERM or SIGINT, the end
// of its event loop). It stays so to the process's end.
void GF_BeginOrderlyEnd();
bool GF_OrderlyEndBegun();

// SIGTERM and SIGINT (logout, shutdown, Ctrl+C): the handler only writes the signal's number
// to a socket pair; the main thread reads it and calls OnSignal with it, so the program ends
// through its own close. Call on the main thread once the window exists; the previous
// handling comes back with GF_RemoveCloseSignalHandlers. False when the socket pair cannot
// be made (the signals then keep their default action).
bool GF_InstallCloseSignalHandlers(std::function<void(int Signal)> OnSignal);
void GF_RemoveCloseSignalHandlers();
// Once the event loop has ended the program is ending in order already: the first SIGTERM or
// SIGINT that comes meanwhile is held and the end goes on (an elevated copy that replaces this
// instance sends one); a second one ends the process at once, as the signal's default does.
// Started programs get the default handling back at exec.
void GF_HoldCloseSignalsToTheEnd();

// Replays the held clipboard content to the file-transfer viewer, then empties the holder.
void GF_SetClipboardFromCache(const QString& Device);
// A balloon through the pipe bridge when notifications are on and the bridge runs; without a
// bridge, GF_ShowBalloonWithoutTray.
void GF_ShowTrayIconBalloon(const QString& Title, const QString& Text, int IconIndex, const QString& Icon);
// A balloon that no tray shows (no pipe bridge runs, or the bridge has no tray and the
// desktop no notification service): the desktop's notification service shows it, else the
// main window's notice. Any thread; the showing happens on the main thread.
void GF_ShowBalloonWithoutTray(const QString& Title, const QString& Text, bool NotificationTried = false);
// The main window's notice for such a balloon, set while the window lives (main thread).
void GF_SetBalloonInWindow(std::function<void(const QString& Title, const QString& Text)> Show);
// Asks the pipe bridge where a drop to this computer landed and sends it to the peer.
void GF_GetDropPath(const QString& Peer);
// Tells the pipe bridge to quit.
void GF_ClosePipe();
// At the program's end, once its loop has ended: the pipe bridge it started ends in order
// (SIGTERM), and is ended when it has not within TimeoutMs; once it is gone, its pipe's socket
// is gone from the runtime folder too, whoever removed it.
void GF_EndPipeBridge(int TimeoutMs);
// The rebranding flag "lc": true when the value's second "|" part is "1".
bool GF_GetRebrandingFlagLC();
bool GF_RebrandingFlagLCFromValue(const QString& Value);
