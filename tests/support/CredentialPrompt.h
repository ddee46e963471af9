#pragma once
// The program's own credential prompt (an administrator's name and password) on an X display,
// as a person meets it: up and holding the keyboard, typed into, and the warning box that
// follows a refusal. Include it after the Qt headers (it includes the X headers).

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

#include "ProgramRun.h"
#include "XPerson.h"
#include "XScreen.h"

namespace corvane::test {

// Where the prompt ("Corvane Remote", the top one of that title other than Besides) is; empty
// when none is up.
inline QRect credentialPromptPlace(const QString& Display, const QRect& Besides = QRect()) {
  QRect r;
  for (const TopWindow& w : topLevelWindows(Display, 50, 50))
    if (w.Title == QStringLiteral("Corvane Remote") && w.Rect != Besides) r = w.Rect;
  return r;
}

// Waits until the prompt has been asked for (Asked) and is up holding the keyboard: keys typed
// before it has it would go elsewhere.
inline bool credentialPromptUp(const QString& Display, const std::function<bool()>& Asked, int TimeoutMs,
                               const QRect& Besides = QRect()) {
  return waitForCondition(
      [&] {
        const QRect place = credentialPromptPlace(Display, Besides);
        return Asked() && place.isValid() && focusedWindow(Display).Rect == place;
      },
      TimeoutMs);
}

// The person types a name and a password into the prompt and presses Return.
inline bool answerCredentialPrompt(const QString& Display, const QString& User, const QString& Password,
                                   const QRect& Besides = QRect()) {
  Person person(Display);
  if (!person.ok()) return false;
  person.moveTo(credentialPromptPlace(Display, Besides).topLeft() + QPoint(8, 8));
  person.type(User + QLatin1Char('\t') + Password + QLatin1Char('\n'));
  return true;
}

// Once Said holds, a "Warning" box is on the display: the person closes it. False when either
// did not come within TimeoutMs.
inline bool warningShownAndClosed(const QString& Display, const std::function<bool()>& Said, int TimeoutMs) {
  const bool shown = waitForCondition(Said, TimeoutMs) && waitForCondition([&] {
                       for (const TopWindow& w : topLevelWindows(Display, 50, 50))
                         if (w.Title == QStringLiteral("Warning")) return true;
                       return false;
                     }, 30000);
  if (shown) closeWindow(Display, QStringLiteral("Warning"));
  return shown;
}

}  // namespace corvane::test
