#pragma once
// Unattended access turned on from the window by a person, in a test that runs as root in a
// mount namespace of its own (tests/support/private-system-bus): systemd as the programs there
// see it (a stand-in systemctl), and the person's answers to the window's questions. Include it
// after the Qt headers (it includes the X headers).

#include <QFile>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "TempRoot.h"
#include "XPerson.h"
#include "XScreen.h"

namespace corvane::test {

// systemd, as far as the programs of this test's mount namespace can see: /run/systemd/system
// exists, and the systemctl there is the test's, answering for the one unit below the caller's
// machine root (or below the machine root /run/systemd/unit-root names, for every caller) and
// noting each call there; "disable" fails while the file "systemctl.fails" is in that root.
inline const char kSystemctl[] = R"(#!/bin/sh
root=$(cat /run/systemd/unit-root 2>/dev/null || echo "$CORVANE_ROOT")
echo "$*" >> "$root/systemctl.calls"
unit="$root/etc/systemd/system/CorvaneService.service"
case " $* " in
  *" disable "*)
    if [ -f "$root/systemctl.fails" ]; then echo "Failed to disable unit: refused by the test" >&2; exit 1; fi ;;
  *" show "*)
    if [ -f "$unit" ]; then echo LoadState=loaded; else echo LoadState=not-found; fi
    if [ -f "$root/started" ]; then echo ActiveState=active; else echo ActiveState=inactive; fi
    echo "FragmentPath=$unit" ;;
  *" start "*) : > "$root/started" ;;
  *" stop "*) rm -f "$root/started" ;;
esac
exit 0
)";

class SystemdStandIn {
 public:
  SystemdStandIn() {
    ::chmod(QFile::encodeName(folder_.path()).constData(), 0755);
    const QString script = folder_.path() + QStringLiteral("/systemctl");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly) || f.write(kSystemctl) < 0) return;
    f.close();
    ::chmod(QFile::encodeName(script).constData(), 0755);
    tmpfs_ = ::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    bound_ = tmpfs_ && ::mkdir("/run/systemd/system", 0755) == 0 &&
             ::mount(QFile::encodeName(script).constData(), "/usr/bin/systemctl", nullptr, MS_BIND, nullptr) == 0;
  }
  ~SystemdStandIn() {
    if (bound_) ::umount2("/usr/bin/systemctl", MNT_DETACH);
    if (tmpfs_) ::umount2("/run/systemd", MNT_DETACH);
  }
  bool ok() const { return bound_; }

 private:
  TempRoot folder_;
  bool tmpfs_ = false, bound_ = false;
};

inline bool windowShown(const QString& display, const QString& title) {
  for (const TopWindow& w : topLevelWindows(display, 50, 50))
    if (w.Title == title) return true;
  return false;
}

// How a test waits for a condition (a test that serves the local service in its own event loop
// waits while serving it).
using TWaitFor = std::function<bool(const std::function<bool()>& Condition, int TimeoutMs)>;

// The person turns unattended access on in the program on the display (whose log Log gives, and
// from Mark on since the person began): Yes to setting a host password, the password twice in
// the set-password dialog, Yes to the restart and Yes to installing as an administrator. Each
// answer is typed once the window asking has the keyboard.
inline void turnOnUnattendedAccess(const QString& display, const std::function<QString()>& Log, qsizetype Mark,
                                   const QString& Password, const TWaitFor& Wait = waitForCondition) {
  constexpr int kBoxMs = 120000;  // a box of a program under the sanitizers on a busy machine
  const QString switchName = QStringLiteral("scGPToggleSwitch_StartService");
  ASSERT_TRUE(Wait([&] { return placeInLog(Log(), switchName).isValid(); }, 30000));
  QVector<QRect> before;
  for (const TopWindow& w : topLevelWindows(display, 50, 50)) before.push_back(w.Rect);
  Person person(display);
  ASSERT_TRUE(person.ok());
  const QRect place = placeInLog(Log(), switchName);
  person.click(QPoint(place.left() + qMin(8, place.width() / 2), place.center().y()));
  const QString userAction = QStringLiteral("User action required");
  const auto answerBox = [&](const QString& title) {
    const bool asked = Wait([&] { return windowShown(display, title) && focusedWindow(display).Title == title; }, kBoxMs);
    if (asked) person.type(QStringLiteral("\n"));
    return asked;
  };
  // For a failure's message: the log since the click, the windows, and which has the keyboard.
  const auto seen = [&] {
    const auto place = [](const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    QString windows;
    for (const TopWindow& w : topLevelWindows(display, 1, 1)) windows += QStringLiteral("\"%1\" at %2; ").arg(w.Title, place(w.Rect));
    QString earlier;
    for (const QRect& r : before) earlier += place(r) + QStringLiteral("; ");
    const TopWindow focused = focusedWindow(display);
    return (Log().mid(Mark) + QStringLiteral("\nwindows: ") + windows + QStringLiteral("\nbefore the click: ") + earlier +
            QStringLiteral("\nkeyboard: \"%1\" at %2").arg(focused.Title, place(focused.Rect)))
        .toStdString();
  };
  // No host password yet: Yes, and the password twice in the set-password dialog, once a new
  // window that is shown has the keyboard (the closing question may hold it a moment longer
  // while it is no longer shown, and the letters would go elsewhere).
  ASSERT_TRUE(answerBox(userAction)) << seen();
  ASSERT_TRUE(Wait([&] {
    const TopWindow focused = focusedWindow(display);
    if (windowShown(display, userAction) || !focused.Rect.isValid() || before.contains(focused.Rect)) return false;
    for (const TopWindow& w : topLevelWindows(display, 50, 50))
      if (w.Rect == focused.Rect && w.Title == focused.Title) return true;
    return false;
  }, kBoxMs)) << seen();
  const std::string typedInto = seen();
  person.type(Password + QLatin1Char('\t') + Password + QLatin1Char('\n'));
  // The restart, then the administrator.
  ASSERT_TRUE(answerBox(userAction)) << seen() << "\nwhen the password was typed:\n" << typedInto;
  ASSERT_TRUE(answerBox(QStringLiteral("Notice"))) << seen();
}

}  // namespace corvane::test
