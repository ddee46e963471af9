#pragma once
// The road through a TURN relay: both computers get the relay of the test as their only ICE
// server ("ICEServers.ini" beside each program, with the relay's user and password) and use
// relay candidates only ("RelayOnly" in the section "Video" of "sConf.ini" beside each program).
// Written into the program folders before the programs start.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include "RoadSupport.h"
#include "TurnServer.h"

namespace corvane::test::road {

inline bool writeBesideProgram(const RoadComputer& Computer, const QString& Name, const QString& Text) {
  const QString folder = Computer.Root + QStringLiteral("/program");
  if (!QDir().mkpath(folder)) return false;
  QFile f(QDir(folder).filePath(Name));
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Text.toUtf8()) >= 0;
}

// Both computers through Relay, relay candidates only.
inline bool useRelayOnly(Road& R, const TurnServer& Relay) {
  const QString ice = QStringLiteral(
                          "[Info]\nrow=1\n[1]\nurl=%1\ntype=turn\nport=%2\ntransport=udp\nusername=%3\npassword=%4\n")
                          .arg(Relay.host())
                          .arg(Relay.port())
                          .arg(Relay.user(), Relay.password());
  const QString video = QStringLiteral("[Video]\nRelayOnly=1\n");
  for (const RoadComputer* c : {&R.Host, &R.Supporter})
    if (!writeBesideProgram(*c, QStringLiteral("ICEServers.ini"), ice) ||
        !writeBesideProgram(*c, QStringLiteral("sConf.ini"), video))
      return false;
  return true;
}

// The last lines of every log of a computer (the program's and its siblings'), for a failure.
inline QString logTails(const RoadComputer& Computer, int Chars = 3000) {
  QString all;
  QDirIterator it(Computer.Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly))
      all += QStringLiteral("---- ") + f.fileName() + QLatin1Char('\n') + QString::fromUtf8(f.readAll()).right(Chars);
  }
  return all;
}

}  // namespace corvane::test::road
