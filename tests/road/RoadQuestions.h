#pragma once
// The questions a host's person is asked because of the other computer, as the road tests meet
// them: the supporter's elevation request typed into its viewer, and a guarded question of the
// host's program (where its buttons are, Return and clicks on it).

#include <QPoint>
#include <QRegularExpression>
#include <QString>

#include <optional>

#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"
#include "XScreen.h"

namespace corvane::test::road {

inline const QString kElevationAskTitle = QStringLiteral("Restart the host with administrator rights");
inline const QString kConsentTitle = QStringLiteral("Confirm Authorization");
// A program's line each time it signs in to the signalling server: once more only when its
// connection was lost (a question that held up its work loses the heartbeat's answer).
inline const QString kSignIn = QStringLiteral("[WebSocketConnect]: Try to logon to the gateway");

// A host with no pipe bridge beside it (none in its program folder) brings its window to the
// front by itself 10 s after the window showed, rather than once the bridge is there: a road
// test puts its pattern on top, or asks its questions, after this line of the host.
inline const QString kBroughtToFront = QStringLiteral("[TPrimaryForm.BringAppToFront] GF_SendMakeMeForeground");
inline bool hostWithoutBridgeCameToFront(Road& road) {
  return road.Wait([&] { return road.Host.LogHas(kBroughtToFront); }, kStepMs);
}

// The supporter presses Elevate and types a name and a password into the viewer's question.
inline bool askElevation(Road& road, const QString& user, const QString& password) {
  pressViewerButton(road, kElevateButton);
  if (!road.Wait([&] { return !windowTitled(road.Supporter.Display(), kElevationAskTitle).Rect.isEmpty(); }, kStepMs))
    return false;
  const QRect ask = windowTitled(road.Supporter.Display(), kElevationAskTitle).Rect;
  Person person(road.Supporter.Display());
  if (!person.ok()) return false;
  person.click(ask.topLeft() + QPoint(4, 4));
  person.type(user + QLatin1Char('\t') + password + QLatin1Char('\n'));
  return road.Wait([&] { return windowTitled(road.Supporter.Display(), kElevationAskTitle).Rect.isEmpty(); }, kStepMs);
}

// A guarded question of a program as its log tells of it ("[Class.GuardYes] Title: ...").
struct GuardedQuestion {
  QPoint Yes, No;
  // Its lines in a log: shown (with the buttons' centres), a Yes pressed before its moment,
  // the moment from which Yes counts, and a second one answered No while it was open.
  static QString Line(const QString& Title, const QString& What) {
    return QStringLiteral(".GuardYes] ") + Title + QStringLiteral(": ") + What;
  }
  // The Nth time the question showed in the log; nothing before.
  static std::optional<GuardedQuestion> Shown(const QString& Log, const QString& Title, int Nth) {
    const QRegularExpression shown(QRegularExpression::escape(Line(Title, QStringLiteral("shown, "))) +
                                   QStringLiteral("Yes (\\d+),(\\d+) No (\\d+),(\\d+)"));
    int n = 0;
    for (auto it = shown.globalMatch(Log); it.hasNext();) {
      const auto m = it.next();
      if (++n == Nth)
        return GuardedQuestion{QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                               QPoint(m.captured(3).toInt(), m.captured(4).toInt())};
    }
    return std::nullopt;
  }
};

// Gives the keyboard to the top-level windows whose title ends with Title, as a window that
// comes up takes it from the one a person types into; true when there was one.
inline bool focusWindow(const QString& Display, const QString& Title) {
  return forWindowsTitled(Display, Title, [](::Display* d, Window w) {
           XWindowAttributes a{};
           if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return;
           XRaiseWindow(d, w);
           XSetInputFocus(d, w, RevertToParent, CurrentTime);
         }) > 0;
}

// Presses a button of a program's question (again while the press is lost, as before the
// question's moment) until the question is gone.
inline bool pressUntilGone(Road& road, const RoadComputer& C, const QString& Title, const QPoint& At) {
  return road.Wait([&] {
    if (windowTitled(C.Display(), Title).Rect.isEmpty()) return true;
    clickAt(C.Display(), At.x(), At.y());
    return road.Wait([&] { return windowTitled(C.Display(), Title).Rect.isEmpty(); }, 2000);
  }, 60000);
}

}  // namespace corvane::test::road
