#pragma once
// What the language road tests add to the road fixture: the supporter picks a language in its
// settings page's list, as a person does. Include it after the Qt headers (it brings Xlib).

#include <QRect>
#include <QString>

#include <functional>

#include "RoadSupport.h"
#include "UN_LanguageMenu.h"
// X last: its macros clash with Qt headers.
#include "XPerson.h"
#include "XScreen.h"

namespace corvane::test::road {

// With the settings page shown in the supporter's main window (titled MainTitle): the person
// opens the language list and picks Language by the first letter of its name (the ten names
// begin with ten letters), again when the list did not open, until Arrived holds.
inline bool chooseLanguage(Road& R, const QString& MainTitle, const QString& Language, const std::function<bool()>& Arrived) {
  const QString display = R.Supporter.Display();
  const QString caption = LM_LanguageObj(Language, 0).Caption;
  return R.Wait(
      [&] {
        raiseWindow(display, MainTitle);
        const QRect list = RectIn(GeometryIn(R.Supporter.Log(), QStringLiteral("scGPComboBox_Language")));
        if (list.isEmpty()) return false;
        pressKey(display, XK_Escape);
        clickAt(display, list.center().x(), list.center().y());
        typeText(display, caption.left(1).toLower());
        pressKey(display, XK_Return);
        return R.Wait(Arrived, 10000);
      },
      kStepMs);
}

}  // namespace corvane::test::road
