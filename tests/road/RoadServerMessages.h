#pragma once
// How soon a program handles the signalling server's next message while work of an earlier
// message of the server, or of a peer, goes on.

#include <QRegularExpression>
#include <QString>
#include <QTime>

#include "RoadSupport.h"

namespace corvane::test::road {

// How a line of the program's main log, and of its WebRTC client's log, gives its moment
// (hours, minutes, seconds, milliseconds).
inline const QRegularExpression kProgramLogMoment(QStringLiteral(" - (\\d\\d):(\\d\\d)\\.(\\d\\d)\\.(\\d\\d\\d) - "));
inline const QRegularExpression kClientLogMoment(QStringLiteral("^\\[\\d+\\] (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) "));

// The moment (ms since the day began, by the program's log clock) of the last line of Log that
// holds Text; -1 when there is none.
inline qint64 loggedAt(const QString& Log, const QString& Text, const QRegularExpression& Moment = kProgramLogMoment) {
  const qsizetype at = Log.lastIndexOf(Text);
  if (at < 0) return -1;
  const qsizetype lineStart = Log.lastIndexOf(QLatin1Char('\n'), at) + 1;
  const QRegularExpressionMatch m = Moment.match(Log.mid(lineStart, at - lineStart));
  if (!m.hasMatch()) return -1;
  return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000 +
         m.captured(4).toLongLong();
}

// The server relays another computer's answer ("wolok" from From, an ID used once) to C: how
// many ms after the sending C's log says it was handled; -1 when it was not within 20 s.
inline qint64 msUntilHandled(Road& road, RoadComputer& C, const QString& From) {
  const QString handled = QStringLiteral("wolok from ") + From;
  const qint64 sent = QTime::currentTime().msecsSinceStartOfDay();
  if (!road.svc.signalling->SendTo(C.Id.toStdString(), R"({"msg":"message","from":")" + From.toStdString() +
                                                          R"(","to":")" + C.Id.toStdString() + R"(","type":"wolok"})"))
    return -1;
  if (!road.Wait([&] { return C.LogHas(handled); }, 20000)) return -1;
  return loggedAt(C.Log(), handled) - sent;
}

}  // namespace corvane::test::road
