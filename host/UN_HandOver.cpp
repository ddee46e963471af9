/*
 * Passes a start on to the instance that already runs, or starts the program again as root. The
 * two wake-up functions first find a process id, from the instance's record or from the pipe
 * bridge's command line, then send the wake-up and after it the link arguments. Their result says
 * whether an instance was addressed, and the separate Error flag tells a failed search from a
 * plain no. Each message to an instance is one JSON line that goes through sendToInstance on a
 * connection of its own. Exceptions are turned into a log entry and a failure result inside the
 * functions that may meet them.
 */
#include "UN_HandOver.h"
#include "QXTCPipeCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "Accounts.h"
#include "LocalPipe.h"
#include "NamedEvent.h"
#include "Processes.h"
#include "SharedMemory.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_ElevationHandOver.h"
#include "UN_Guard.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_ProgramState.h"
#include "MachineRoot.h"
#include "UN_LinkArgument.h"
#include "UN_PipeServer.h"
#include "UN_WindowsFunctions.h"

using nlohmann::ordered_json;
namespace pf = corvane::platform;

namespace {

const QString kHelperName = QStringLiteral("CorvaneRemoteSystem.exe");
constexpr int kConnectTimeoutMs = 5000;
// How long the instance a start replaces may take for its orderly end.
constexpr int kEndInstanceToKillMs = 10000;

// Sends one line to another instance's pipe.
bool sendToInstance(int64_t pid, const QString& line, const QString& pipeExTag, bool withLineEnd, int timeoutMs) {
  // The connection lives for one message only. The time limit is given to the connect and to the
  // write separately, so a call can take about twice timeoutMs.
  return UN_Attempt(
      [&] {
        pf::PipeClient client;
        if (!client.connect(GF_InstancePipeName(pid), timeoutMs)) {
          GF_WriteLog(pipeExTag + QStringLiteral("no pipe of process ") + QString::number(pid), true);
          return false;
        }
        QString error;
        const bool ok =
            withLineEnd ? client.sendLine(line, timeoutMs, &error) : client.sendText(line, timeoutMs, &error);
        if (!ok) GF_WriteLog(pipeExTag + error, true);
        client.disconnect();
        return ok;
      },
      [&](const std::exception& e) {
        GF_WriteLog(pipeExTag + QString::fromUtf8(e.what()), true);
        return false;
      });
}

// Every link argument of the command line: each valid one goes to the instance.
void passLinksOn(int64_t pid, const QString& tag) {
  for (const QString& argument : GV_CommandLineArgs) {
    if (!GF_IsLinkArgument(argument)) continue;
    // Each argument has its own guard, so a link that cannot be decoded is logged and the links
    // after it are still sent.
    UN_Attempt(
        [&] {
          const TLinkContent link = GF_DecodeLinkArgument(argument);
          if (link.Status == TLinkStatus::Valid) {
            GF_SendAutoConnectToHost(pid, link.Id, link.Password);
          } else if (link.Status == TLinkStatus::InvalidId) {
            GF_WriteLog(tag + QStringLiteral(" invalid id ") + link.Id, true);
          } else {
            // Any status other than Valid and InvalidId ends up here and is logged with the end of
            // its validity.
            GF_WriteLog(tag + QStringLiteral(" String validity expired ") +
                            link.ValidityEnd.toString(QStringLiteral("dd/MM/yyyy hh:mm")),
                        true);
          }
        },
        [&](const std::exception& e) {
          GF_WriteLog(tag + QStringLiteral(" error: ") + QString::fromUtf8(e.what()), true);
        });
  }
}

// Another live instance of this program on this root, recorded in "ini_pid.ini" by its
// start-up: the stand-in for finding it through its pipe bridge while none runs. It runs this
// program file, or, as this user, the copy installed for the service in root's machine root:
// the one the service starts in this user's session.
int64_t recordedInstancePid() {
  // The key is this start's session id, so an instance recorded under another session is not
  // found.
  const QString value = IniReadString(GV_ProgramDataPath + QStringLiteral("ini_pid.ini"), QStringLiteral("PIDS"),
                                      QString::number(GV_SessionId.load()), QString(), true);
  bool ok = false;
  const int64_t pid = value.toLongLong(&ok);
  // Text that is no number and ids of 0 or below count as no record. The own id is excluded too,
  // or this start would hand over to itself.
  if (!ok || pid <= 0 || pid == GV_OwnPid.load()) return 0;
  // The record can outlive its process and the system can give the id to another program, so the
  // number alone proves nothing. The file the process runs has to match as well.
  const auto info = pf::processInfo(pid);
  const auto self = pf::processInfo(::getpid());
  if (!info || !self || info->exePath.isEmpty()) return 0;
  // The same program file is enough, whichever user runs it. The service's copy below is accepted
  // only when the user matches too.
  if (info->exePath == self->exePath) return pid;
  const QString serviceCopy = GF_ProgramFilesPathOf(pf::elevatedMachineRoot()) + QFileInfo(self->exePath).fileName();
  return info->uid == self->uid && info->exePath == serviceCopy ? pid : 0;
}

}  // namespace

bool GF_NeedAutoElevation() {
  // One exclusion alone is enough to say no. GF_ElevatedCopyArguments puts "-SYSNAE" on the copy's
  // command line, which sets GV_bSystemNoAutoElevation there, so the copy answers false and does
  // not elevate again in a loop.
  return GV_bUACEnabled && !GV_bNoAutoElevation && !GV_bStartedFromNetwork && !GV_bSystemNoAutoElevation &&
         GV_bIsUserAdmin && GV_sDebugDLLPath.isEmpty() && !GV_bUnderDebugger;
}

QStringList GF_ElevatedCopyArguments(const QStringList& Arguments, bool DebugMode) {
  // Example with DebugMode set: the arguments "/opt/p", "-debugmode", "-TOELEVATE", "@DES=x"
  // become "-SYSNAE", "-DEBUGMODE", "@DES=x". The two leading switches come from here and their
  // originals are dropped, so neither appears twice.
  QStringList params{QStringLiteral("-SYSNAE")};
  if (DebugMode) params << QStringLiteral("-DEBUGMODE");
  static const QStringList kDropped = {QStringLiteral("-DEBUGMODE"), QStringLiteral("-CUIA"), QStringLiteral("-TOKILL"),
                                       QStringLiteral("-SYSNAE"), QStringLiteral("-TOELEVATE")};
  // Starts at 1 because element 0 is the program path, which the caller passes separately.
  for (qsizetype i = 1; i < Arguments.size(); ++i) {
    const QString& a = Arguments.at(i);
    bool dropped = false;
    // Whole arguments are compared, without regard to case. An argument with a value, such as
    // "-TOKILL=55", is not equal to "-TOKILL" and is kept; GF_ReadCommandLine takes that value
    // only together with "-TOELEVATE", which is dropped here.
    for (const QString& d : kDropped) dropped = dropped || a.compare(d, Qt::CaseInsensitive) == 0;
    if (!dropped) params << a;
  }
  return params;
}

bool GF_EndInstanceToKill(int64_t Pid, uid_t Owner) {
  const QString tag = QStringLiteral("[GF_EndInstanceToKill] ");
  // Ids of 0 and below are never looked up or signalled: kill would take them as a process group
  // or as every process it may reach.
  const auto target = Pid > 0 ? pf::processInfo(Pid) : std::nullopt;
  const auto self = pf::processInfo(::getpid());
  if (!target) {
    GF_WriteLog(tag + QString::number(Pid) + QStringLiteral(" does not run"), true);
    return false;
  }
  // The empty path is tested on its own, since two paths that could not be read would otherwise
  // compare equal. The own id must be excluded by number, because this process passes the file
  // test and can pass the owner test.
  if (!self || target->exePath.isEmpty() || target->exePath != self->exePath || target->uid != Owner ||
      Pid == ::getpid()) {
    GF_WriteLog(tag + QString::number(Pid) + QStringLiteral(" is no instance of this program of user ") +
                    QString::number(Owner) + QStringLiteral(": left alone"),
                true);
    return false;
  }
  GF_WriteLog(tag + QString::number(Pid) + QStringLiteral(": SIGTERM"), true);
  // A result of 0 means that the signal was sent, not that the process has ended; that is why the
  // wait follows. When the wait runs out, the result is false although the process may still end
  // later.
  if (::kill(pid_t(Pid), SIGTERM) != 0) {
    GF_WriteLog(tag + QString::number(Pid) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), true);
    return false;
  }
  const bool ended = pf::waitForProcessesToExit({Pid}, kEndInstanceToKillMs);
  GF_WriteLog(tag + QString::number(Pid) + (ended ? QStringLiteral(" ended") : QStringLiteral(" still runs")), true);
  return ended;
}

void GF_RemoveRemoteSystemExs() {
  for (const auto& p : pf::findProcessesByName(kHelperName)) pf::terminateProcess(p.pid);
  GF_WriteLog(QStringLiteral("[CorvaneRemote]: Termina ed elimina ") + GV_UserDataPath + kHelperName);
  // The temporary folder is looked at only when the user data folder holds no helper, so one call
  // deletes from at most one of the two places.
  if (QFileInfo::exists(GV_UserDataPath + kHelperName))
    GF_ForceDeleteFile(GV_UserDataPath + kHelperName);
  else if (QFileInfo::exists(GV_TempWorkPath + kHelperName))
    GF_ForceDeleteFile(GV_TempWorkPath + kHelperName);
}

bool GF_EelevateApplication(uint32_t& ErrorCode) {
  // Changes only when WF_RunAsAdmin reports a failure. If a step before that throws, the result is
  // false with ErrorCode still 0, so callers have to look at the result and not at the code alone.
  ErrorCode = 0;
  const QString program = GV_AppFileName;
  // Declared outside the guarded part so that the exception branch can log it; it is still empty
  // there if the failure came before the arguments were joined.
  QString cmd;
  return UN_Attempt(
      [&] {
        WF_SettaPermessiPieniEveryone(program);
        const QStringList arguments = GF_ElevatedCopyArguments(GV_CommandLineArgs, GV_DebugMode.load());
        cmd = arguments.join(QLatin1Char(' '));
        // No helper program: pkexec runs the program file itself as root (polkit's agent asks),
        // as the window's elevation does, so nothing in a folder others may change runs as root.
        // It is the same computer: the root copy takes the identity this start's machine root
        // holds, and the instance named with TOKILL, which it ends before its window starts.
        GF_ReadIdentityForHandOver();
        QMap<QString, QString> handOver;
        const QString pidToKill = GV_sPidToKill;
        if (!pidToKill.isEmpty()) {
          if (pf::isElevated()) {
            // Already root: no prompt and no hand-over; the instance ends here before the copy starts.
            bool ok = false;
            const int64_t pid = pidToKill.toLongLong(&ok);
            // The owner is this process's own user, so in this branch an instance of another user
            // is left alone. The outcome is not looked at: the copy is started even when the old
            // instance did not end in time.
            if (ok) GF_EndInstanceToKill(pid, ::getuid());
          } else {
            handOver.insert(QStringLiteral("PIDTOKILL"), pidToKill);
          }
        }
        const uint32_t error = WF_RunAsAdmin(program, arguments, 0, handOver);
        if (error != 0) {
          ErrorCode = error;
          GF_WriteLog(QStringLiteral("[GF_EelevateApplication]: Cannot run program (") + program + QLatin1Char(' ') +
                          cmd + QStringLiteral(") as : ") + QString::number(error) + QStringLiteral(" - ") +
                          QString::fromLocal8Bit(std::strerror(int(error))),
                      true);
          return false;
        }
        return true;
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_EelevateApplication]: EX (") + program + QLatin1Char(' ') + cmd +
                        QStringLiteral(") as : ") + QString::fromUtf8(e.what()),
                    true);
        return false;
      });
}

bool GF_WakeUpandStartRemoteSessionAsSystem(bool& Error) {
  Error = false;
  const QString tag = QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsSystem]");
  GF_WriteLog(QStringLiteral("[GF_WakeUpandStartRemoteSessionAsSystem] search running instance"));
  // Three outcomes share this variable: above 0 an instance, 0 no instance, -2 an exception during
  // the search. recordedInstancePid returns 0 or a positive id, so -2 cannot be mistaken for its
  // answer.
  int64_t pid = 0;
  UN_Attempt(
      [&] {
        // The instance of this program that this machine root recorded for the session.
        pid = recordedInstancePid();
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_WakeUpandStartRemoteSessionAsSystem] EX ") + QString::fromUtf8(e.what()), true);
        pid = -2;
      });
  GF_WriteLog(QStringLiteral("[GF_WakeUpandStartRemoteSessionAsSystem] pid ") + QString::number(pid), true);
  if (pid == -2) {
    Error = true;
    return false;
  }
  // No instance is a normal answer here: false, with Error still false. The variant for the user
  // sets Error in that case.
  if (pid <= 0) return false;
  GF_WriteLog(QStringLiteral("[GF_WakeUpandStartRemoteSessionAsSystem] : GF_SendWakeUpNeo to ") + QString::number(pid));
  // Whether the message arrived is not looked at. A true result means that an instance was found
  // and addressed, even if its pipe did not answer.
  GF_SendWakeUpNeo(pid);
  passLinksOn(pid, tag);
  GF_WriteLog(tag + QStringLiteral(" - Application,terminate "), true);
  return true;
}

int64_t GF_PidFromBridgeCommandLine(const QString& CommandLine) {
  const QStringList pieces = CommandLine.split(QLatin1Char(' '));
  // Searched from the end, so the last match wins: "bridge -pid=12 -x -pid=34" gives 34. The test
  // is for "-pid" anywhere in a piece and respects case.
  for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
    const QString& piece = pieces.at(i);
    if (!piece.contains(QStringLiteral("-pid"))) continue;
    const qsizetype eq = piece.indexOf(QLatin1Char('='));
    bool ok = false;
    // Without '=' the flag ok keeps its false value, so a bare "-pid" raises just as "-pid=abc"
    // does.
    const int64_t pid = eq < 0 ? 0 : piece.mid(eq + 1).toLongLong(&ok);
    if (!ok) throw std::invalid_argument("'" + piece.toStdString() + "' is not a valid integer value");
    return pid;
  }
  return -1;
}

bool GF_WakeUpandStartRemoteSessionAsUser(bool& Error) {
  Error = false;
  const QString tag = QStringLiteral("[UN_GlogalFunctions.GF_WakeUpandStartRemoteSessionAsUser]");
  return UN_Attempt(
      [&] {
        int64_t remotePid = -1;
        // With a bridge, the instance is the one named on the bridge's command line, and the
        // record is not consulted even if the bridge gives no usable answer.
        const int64_t bridgePid = ReadPidFromMapping(QStringLiteral("Local\\RemotePipeBridgePid"));
        if (bridgePid > 0) {
          const QString commandLine = GF_GetQxfgpbCommandLine(bridgePid);
          // A bridge that does not answer leaves Error false, unlike the branch without a bridge,
          // where finding no instance sets it.
          if (commandLine.isEmpty()) return false;
          remotePid = GF_PidFromBridgeCommandLine(commandLine);
        } else {
          // No pipe bridge runs in this session: the instance's own record names it.
          remotePid = recordedInstancePid();
          if (remotePid <= 0) {
            Error = true;
            GF_WriteLog(tag + QStringLiteral(" no pipe bridge and no running instance in this session"), true);
            return false;
          }
        }
        GF_WriteLog(tag + QStringLiteral(" remote pid ") + QString::number(remotePid));
        // Catches the -1 for a command line without a "-pid" piece, and a bridge that names this
        // very process, which must not send the hand-over to itself.
        if (remotePid <= 0 || remotePid == GV_OwnPid.load()) return false;
        GF_SendWakeUpNeo(remotePid);
        passLinksOn(remotePid, tag);
        GF_WriteLog(tag + QStringLiteral(" handed over to ") + QString::number(remotePid), true);
        return true;
      },
      [&](const std::exception& e) {
        // A "-pid" piece that is no number arrives here as an exception, so it counts as an error
        // and not as a missing instance.
        Error = true;
        GF_WriteLog(tag + QStringLiteral(" EX ") + QString::fromUtf8(e.what()), true);
        return false;
      });
}

bool GF_SendWakeUpNeo(int64_t Pid) {
  GF_WriteLog(QStringLiteral("[GF_SendWakeUpNeo] to ") + QString::number(Pid));
  QString line;
  // The message is built under a guard of its own: if that fails, nothing is connected or sent,
  // and the log separates it from a pipe failure.
  if (!UN_Attempt(
          [&] {
            line = GF_PipeJson({{"command", PipeCmd::WAKEUPNEO}, {"op", "REOPEN"}});
            return true;
          },
          [&](const std::exception& e) {
            GF_WriteLog(QStringLiteral("[GF_SendWakeUpNeo]Json EX ") + QString::fromUtf8(e.what()), true);
            return false;
          }))
    return false;
  return sendToInstance(Pid, line, QStringLiteral("[GF_SendWakeUpNeo]PipeClient EX "), true, kConnectTimeoutMs);
}

bool GF_SendAutoConnectToHost(int64_t Pid, const QString& Id, const QString& Password) {
  // The log names only the process id, not the id and password that the message carries.
  GF_WriteLog(QStringLiteral("[GF_SendAutoConnectToHost] to ") + QString::number(Pid));
  QString line;
  if (!UN_Attempt(
          [&] {
            line = GF_PipeJson(
                {{"command", PipeCmd::CONNTOHOST}, {"idremote", Id.toStdString()}, {"password", Password.toStdString()}});
            return true;
          },
          [&](const std::exception& e) {
            GF_WriteLog(QStringLiteral("[GF_SendAutoConnectToHost]Json EX ") + QString::fromUtf8(e.what()), true);
            return false;
          }))
    return false;
  return sendToInstance(Pid, line, QStringLiteral("[GF_SendAutoConnectToHost]PipeClient EX "), true, kConnectTimeoutMs);
}

bool GF_SendCloseToApp(int64_t Pid) {
  // 0 stands for no process, as ReadPidFromMapping returns it, so no connection is tried.
  if (Pid == 0) return false;
  QString line;
  if (!UN_Attempt(
          [&] {
            line = GF_PipeJson({{"command", PipeCmd::TERMINATE}});
            return true;
          },
          [&](const std::exception& e) {
            GF_WriteLog(QStringLiteral("[GF_SendCloseToApp]Json EX ") + QString::fromUtf8(e.what()), true);
            return false;
          }))
    return false;
  // One line; the connection closes when the client goes, which ends the line.
  return sendToInstance(Pid, line, QStringLiteral("[GF_SendCloseToApp]  EX "), true, 1000);
}

bool GF_SignalShutdownEvent(int64_t Pid) {
  // Opens an event that must already exist. If there is none for this id, the result is false and
  // nothing is waited for.
  auto event = pf::NamedEvent::open(QStringLiteral("Global\\CorvaneRemote_Shutdown_") + QString::number(Pid));
  if (!event) return false;
  event->set();
  event.reset();
  // The result of this wait of up to 5 s is not used: true means that the event was set, not that
  // the process is gone. A caller that needs the end has to check for it.
  pf::waitForProcessesToExit({Pid}, 5000);
  return true;
}

int64_t ReadPidFromMapping(const QString& Name) {
  auto mapping = pf::SharedMemory::open(Name, 4);
  if (!mapping || !mapping->data()) return 0;
  int32_t pid = 0;
  // Copied byte by byte, so the mapped memory needs no particular alignment or type. The value is
  // a signed 32-bit number, so the widened result can be negative; the caller in this file accepts
  // only values above 0.
  std::memcpy(&pid, mapping->data(), sizeof pid);
  return pid;
}

QString GF_GetQxfgpbCommandLine(int64_t BridgePid) {
  QString question;
  if (!UN_Attempt(
          [&] {
            question = GF_PipeJson({{"command", PipeCmd::COMMANDLINE}});
            return true;
          },
          [&](const std::exception& e) {
            GF_WriteLog(QStringLiteral("[GF_GetQxfgpbCommandLine] EX ") + QString::fromUtf8(e.what()), true);
            return false;
          }))
    return {};
  QString answer;
  try {
    pf::PipeClient client;
    // The bridge's pipe carries its process id in the name: bridge 77 listens on
    // "QXFGPBpipeipworks77".
    if (!client.connect(QStringLiteral("QXFGPBpipeipworks") + QString::number(BridgePid), 2000)) {
      GF_WriteLog(QStringLiteral("[GF_GetQxfgpbCommandLine] EX no pipe of the bridge ") + QString::number(BridgePid), true);
      return {};
    }
    GF_WriteLog(QStringLiteral("[TQXFGPBPipeActions.QXFGPBPipeClientConnect] Connected "));
    client.sendLine(question, 2000);
    QElapsedTimer watch;
    watch.start();
    // The 2000 ms start after the question is sent, so the connect and the send come on top of
    // them. The clock is looked at between reads. Lines that do not parse or carry another command
    // are passed over, and an answer with an empty "cmdln" keeps the loop waiting.
    while (answer.isEmpty() && watch.elapsed() <= 2000) {
      const auto line = client.readLine(50);
      if (!line) continue;
      GF_WriteLog(QStringLiteral("[TQXFGPBPipeActions.QXFGPBPipeClientDataIn] ************************  COMMANDLINE answer"));
      const auto parsed = PipeParse(*line);
      if (parsed && PipeString(*parsed, "command") == QLatin1String(PipeCmd::COMMANDLINE))
        answer = PipeString(*parsed, "cmdln");
    }
    client.disconnect();
    GF_WriteLog(QStringLiteral("[TQXFGPBPipeActions.QXFGPBPipeClientDisconnect] Disconnected "));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_GetQxfgpbCommandLine] EX ") + QString::fromUtf8(e.what()), true);
    return {};
  }
  return answer;
}

