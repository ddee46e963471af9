#pragma once
// The real CorvaneRemote as a host on a display of its own, signed in to the local service,
// and a plain controller (signalling messages and a plain webrtcbin peer) signed in and having
// looked the host up with its password.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>

#include "PlainController.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace corvane::test::signalling {

using namespace corvane::test::road;

// Where the pointer of the display is.
inline QPoint pointerOf(const QString& display) {
  Display* d = openDisplayQuietly(display);
  if (!d) return {};
  Window root = 0, child = 0;
  int x = -1, y = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {x, y};
}

// The host, started as a person starts it and signed in to the local service, and the plain
// controller, signed in and having looked the host up with its password.
class PlainSession {
 public:
  testing::AssertionResult Start() {
    restPort = svc.StartRest();
    if (restPort <= 0) return testing::AssertionFailure() << "no REST service";
    host.Root = base.makeSibling(QStringLiteral("host"));
    if (!host.X.ok()) return testing::AssertionFailure() << "no display";
    host.Program = std::make_unique<ProgramOnDisplay>(
        makeProgramFolder(host.Root, sconfFor(restPort, svc.port, svc.caFile)), host.Root, host.Display(),
        QStringLiteral("C.UTF-8"));
    if (!WaitUntil([&] { return HostKnown(); }, kStartMs))
      return testing::AssertionFailure() << host.Log().right(4000).toStdString();
    ctrl = std::make_unique<PlainController>(svc, controllerVersion);
    if (!ctrl->SignIn()) return testing::AssertionFailure() << "the controller is not signed in";
    QString lookupError;
    auto lookedUp = [&] {
      HostKnown();  // the password the service holds for the host now
      return ctrl->LookUp(restPort, host.Id, host.Password, lookupError);
    };
    if (!ctrl->Wait(lookedUp, kStepMs)) return testing::AssertionFailure() << lookupError.toStdString();
    return testing::AssertionSuccess();
  }

  LocalService svc{true};  // answers while the test waits for something else
  int restPort = 0;
  TempRoot base;
  RoadComputer host{QStringLiteral("host"), QSize(1024, 768)};
  std::unique_ptr<PlainController> ctrl;
  QString controllerVersion = QStringLiteral("4.8.0.1");  // the controller's, set before Start

  // The ID the host's home page shows, and the password the service holds for it now; true
  // once the host says it is connected to the service.
  bool HostKnown() {
    static const QRegularExpression shown(QStringLiteral("\\[TPrimaryForm\\.UpdateIDAndPassword\\] ID shown: ([0-9 ]+)"));
    QRegularExpressionMatch last;
    for (auto it = shown.globalMatch(host.Log()); it.hasNext();) last = it.next();
    if (!last.hasMatch()) return false;
    host.Id = last.captured(1).remove(QLatin1Char(' '));
    svc.state->Locked([&](localservice::ServiceData& d) {
      for (const auto& c : d.computers)
        if (QString::fromStdString(c.id_remote) == host.Id) host.Password = QString::fromStdString(c.password);
    });
    return !host.Password.isEmpty() &&
           host.LogHas(QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(svc.port));
  }
};

}  // namespace corvane::test::signalling
