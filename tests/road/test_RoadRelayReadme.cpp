// The relay set up as the README's relay paragraph says, word for word: the TURN server started
// with the README's command in a project folder (after a first scripts/run, so with its build
// folder), the program folders as scripts/run makes them (with their "SConf.ini"), the switch
// added to that file, the README's "ICEServers.ini" written into the folder the README names,
// then both programs started again the way scripts/run starts them. With the relay running, the
// session is carried by it (each computer took an allocation there); with the relay stopped,
// the session does not come up and the supporter's viewer says why.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "ProgramRun.h"
#include "RoadRelay.h"
#include "RoadSupport.h"
#include "TurnServer.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The relay's sessions (its own numbers) that took a request of that kind with success.
QSet<QString> sessionsWith(const QString& RelayLog, const QString& Request) {
  const QRegularExpression line(QStringLiteral("session (\\d+): .* incoming packet %1 processed, success").arg(Request));
  QSet<QString> sessions;
  for (auto it = line.globalMatch(RelayLog); it.hasNext();) sessions.insert(it.next().captured(1));
  return sessions;
}

// The addresses of the relay's clients and of the peers it relayed to, as its log names them.
QStringList relayedAddresses(const QString& RelayLog) {
  static const QRegularExpression address(QStringLiteral("(?:remote addr|remote|peer) \\[?([0-9a-fA-F:.]+?)\\]?(?::\\d+)?[ ,)]"));
  QStringList out;
  for (auto it = address.globalMatch(RelayLog); it.hasNext();) out << it.next().captured(1);
  return out;
}

QStringList viewerStatusTexts(const Road& R) {
  const QString mark = QStringLiteral("[DesktopViewer] status shown: ");
  QStringList out;
  for (const QString& line : R.Supporter.AllLogs().split('\n')) {
    const qsizetype at = line.indexOf(mark);
    if (at >= 0) out << line.mid(at + mark.size()).trimmed();
  }
  return out;
}

bool appendTo(const QString& File, const QString& Text) {
  QFile f(File);
  return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(Text.toUtf8()) >= 0;
}

// The README's relay paragraph: the words of its TURN server's command, the text of its
// "ICEServers.ini", and the program folder it names (of computer-1, as in scripts/run's root).
struct ReadmeRelay {
  QStringList turnserver;
  QString iceServers;
  QString programFolder;
};

// The text of the first block fenced as Kind after From (empty without one).
QString fencedBlock(const QString& Text, qsizetype From, const QString& Kind) {
  const QString open = QStringLiteral("\n```") + Kind + QLatin1Char('\n');
  const qsizetype start = Text.indexOf(open, From);
  if (start < 0) return QString();
  const qsizetype end = Text.indexOf(QStringLiteral("\n```"), start + open.size() - 1);
  return end < 0 ? QString() : Text.mid(start + open.size(), end + 1 - start - open.size());
}

ReadmeRelay readmeRelay() {
  QFile f(qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/README.md"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(f.readAll());
  const qsizetype at = text.indexOf(QStringLiteral("A TURN relay"));
  if (at < 0) return {};
  ReadmeRelay r;
  // One command on one line, words without quotes: as a shell splits it.
  const QString command = fencedBlock(text, at, QStringLiteral("sh")).trimmed();
  if (command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('"')) || command.contains(QLatin1Char('\''))) return {};
  r.turnserver = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  r.iceServers = fencedBlock(text, at, QStringLiteral("ini"));
  static const QRegularExpression folder(QStringLiteral("`(build/run/computer-1/[^`]+)`"));
  const QRegularExpressionMatch m = folder.match(text, at);
  if (m.hasMatch()) r.programFolder = m.captured(1);
  return r;
}

// What a person does after a first run of scripts/run: both program folders exist with the
// "SConf.ini" it wrote; the README's two steps go into the folder it names.
bool followTheReadme(Road& R, const ReadmeRelay& Readme) {
  const QString sconf = sconfFor(R.RestPort, R.svc.port, R.svc.caFile);
  // The README's folder below scripts/run's root of the computer.
  const QString inRoot = Readme.programFolder.mid(QStringLiteral("build/run/computer-1").size());
  for (const RoadComputer* c : {&R.Host, &R.Supporter}) {
    const QString folder = makeProgramFolder(c->Root, sconf);
    if (folder != c->Root + inRoot) return false;
    // "add the section [Video] with RelayOnly=1 to SConf.ini"
    if (!appendTo(folder + QStringLiteral("/SConf.ini"), QStringLiteral("\n[Video]\nRelayOnly=1\n"))) return false;
    // "write ICEServers.ini there", the README's text.
    QFile ice(folder + QStringLiteral("/ICEServers.ini"));
    if (!ice.open(QIODevice::WriteOnly | QIODevice::Truncate) || ice.write(Readme.iceServers.toUtf8()) < 0) return false;
  }
  return true;
}

struct ReadmeCase {
  const char* name;
  bool relayRuns;
};

TEST(RoadRelayReadme, TheReadmeFormCarriesTheSessionThroughTheRelayOrSaysWhyNot) {
  // What a person sets and nothing more: no restriction of the local ICE addresses.
  ASSERT_FALSE(qEnvironmentVariableIsSet("CORVANE_ICE_ADDRESSES"));
  const ReadmeRelay readme = readmeRelay();
  ASSERT_EQ(readme.turnserver.value(0), QStringLiteral("turnserver"));
  ASSERT_FALSE(readme.iceServers.isEmpty());
  ASSERT_FALSE(readme.programFolder.isEmpty());
  const ReadmeCase cases[] = {{"the relay runs", true}, {"the relay is stopped", false}};
  for (const ReadmeCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    Road road;
    // The project folder after a first scripts/run: its build folder is there.
    const QString project = road.Base.path() + QStringLiteral("/project");
    ASSERT_TRUE(QDir().mkpath(project + QStringLiteral("/build")));
    TurnServer turn(project, readme.turnserver.mid(1));
    ASSERT_TRUE(turn.ok()) << turn.error().toStdString();
    ASSERT_TRUE(followTheReadme(road, readme));
    if (!rc.relayRuns) turn.stop();
    // Started again as scripts/run starts them: the endpoints written anew, the person's
    // section kept.
    ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
    ASSERT_TRUE(road.ShowPattern());

    if (rc.relayRuns) {
      ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString() << "\nthe supporter's logs:\n"
                                            << logTails(road.Supporter).toStdString() << "\nthe relay's log:\n"
                                            << turn.log().right(4000).toStdString();
      // Both ends were told to use relay candidates only, the host's window and the
      // supporter's desktop viewer, and took their servers from the file.
      EXPECT_TRUE(road.Host.LogHas(QStringLiteral("[InitializeClientRTCConnection] relay candidates only")));
      EXPECT_TRUE(road.Host.LogHas(QStringLiteral("[TPrimaryForm.KOLT_LoadIceServers] load from personalized file ")));
      EXPECT_TRUE(road.Supporter.AllLogs().contains(QStringLiteral("[DesktopViewer] relay candidates only")))
          << logTails(road.Supporter).toStdString();
      // Each computer took an allocation on the relay and bound a channel there to the other.
      const QString relayLog = turn.log();
      const QSet<QString> allocated = sessionsWith(relayLog, QStringLiteral("ALLOCATE"));
      const QSet<QString> bound = sessionsWith(relayLog, QStringLiteral("CHANNEL_BIND"));
      EXPECT_GE(allocated.size(), 2) << relayLog.right(4000).toStdString();
      EXPECT_GE(QSet<QString>(bound).intersect(allocated).size(), 2) << relayLog.right(4000).toStdString();
      // Every client of the relay and every peer it relayed to was on loopback.
      const QStringList addresses = relayedAddresses(relayLog);
      EXPECT_FALSE(addresses.isEmpty()) << relayLog.right(4000).toStdString();
      for (const QString& a : addresses) EXPECT_TRUE(a.startsWith(QLatin1String("127."))) << a.toStdString();
    } else {
      road.Connect();
      ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs)) << road.Supporter.Log().right(3000).toStdString();
      const QString failed = QStringLiteral("Unable to connect to %1: the relay server 127.0.0.1:%2 cannot be reached or "
                                            "refused this computer")
                                 .arg(road.Host.Id)
                                 .arg(turn.port());
      EXPECT_TRUE(road.Wait([&] { return viewerStatusTexts(road).contains(failed); }, kStepMs + 60000))
          << viewerStatusTexts(road).join('\n').toStdString() << "\n" << logTails(road.Supporter).toStdString();
      // Not a session over another way: the host's picture never reached the viewer.
      EXPECT_FALSE(road.PatternInViewer().Shown());
    }
  }
}

}  // namespace
