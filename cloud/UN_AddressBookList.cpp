/*
 * Turns a computer entry, or the texts of its row, into what the views display: row texts, images,
 * hover text, menus and card state, plus the comparison behind column sorting. The functions keep
 * no state. AB_ComputerRowTexts fixes the positions of the texts; the row functions later receive
 * service, state and MAC back as such texts, while the card functions read the entry itself.
 * AB_IsOwnId is the shared test that keeps this computer from being offered as a connection target
 * on its card and in the detail panel.
 */
#include "UN_AddressBookList.h"

#include <QCollator>
#include <QGuiApplication>
#include <QPalette>

#include <stdexcept>

#include "UN_AddressBookData.h"
#include "UN_DateTimeFunctions.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

QColor AB_AccentColour() { return QColor(0xF4, 0x43, 0x0C); }
QColor AB_OnlineColour() { return QColor(0x4E, 0xDB, 0x24); }
// Asked of the palette on each call, so a changed system theme takes effect at the next drawing.
QColor AB_GreyTextColour() { return QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText); }
QColor AB_HighlightColour() { return QGuiApplication::palette().color(QPalette::Highlight); }

QStringList AB_ComputerRowTexts(const TComputer2_0& c) {
  QStringList t;
  t.reserve(abcCount);
  // The order must match TABColumn, since readers pick texts by position. The ID is formatted with
  // spaces here, which is why AB_IsOwnId removes them again.
  t << SF_FormatID(c.id_remote) << c.name << c.description << c.organization_name << c.os_version_full
    << c.version_remote << c.ipaddress_public << c.ipaddress_lan << AB_LastConnectionText(c.last_conn)
    << QString::number(c.service_remote) << QString::number(c.is_host_connected) << c.id_computer
    << QString::number(c.is_protected) << c.mac_address;
  return t;
}

// Covers only the first nine positions, up to the last connection; service, state and the rest
// travel in the row without a caption.
QStringList AB_ComputerColumnCaptions() {
  return {QStringLiteral(LF_TEXT("ID")),           QStringLiteral(LF_TEXT("Computer name")),
          QStringLiteral(LF_TEXT("Description")),  QStringLiteral(LF_TEXT("Organization")),
          QStringLiteral(LF_TEXT("Operating system")), QStringLiteral(LF_TEXT("Version")),
          QStringLiteral(LF_TEXT("Public ip")),    QStringLiteral(LF_TEXT("Private ip")),
          QStringLiteral(LF_TEXT("Last connection"))};
}

// One width for each caption, in the same order; 80 belongs to "Version".
QList<int> AB_ComputerColumnWidths() { return {115, 130, 150, 150, 150, 80, 100, 100, 150}; }

TABRowImage AB_RowImageAtFill(const TComputer2_0& c) {
  const bool connected = c.is_host_connected == 1;
  if (c.service_remote == 1) return connected ? TABRowImage::ServiceOnline : TABRowImage::ServiceOffline;
  return connected ? TABRowImage::Online : TABRowImage::Offline;
}

// Compares without spaces, so "123 456 789" matches "123456789". An empty ID never matches, not
// even an empty OwnId, so rows without an ID are not taken for this computer.
bool AB_IsOwnId(const QString& Id, const QString& OwnId) {
  const QString id = SF_RemoveSpaces(Id);
  return !id.isEmpty() && id == SF_RemoveSpaces(OwnId);
}

TABRowLook AB_ComputerRowLook(const QString& Caption, const QString& Service, const QString& State, bool Selected,
                              const QString& OwnId) {
  TABRowLook l;
  // This computer's own row is grey even while it is connected.
  l.grey = State != QLatin1String("1") || AB_IsOwnId(Caption, OwnId);
  const bool service = Service == QLatin1String("1");
  const bool state = State == QLatin1String("1");
  // Selection comes first: a selected service row gets its own image, and once deselected it falls
  // through to the service images below, which restore the normal one.
  if (Selected) {
    l.accent = true;
    if (service) l.image = TABRowImage::SelectedService;
    return l;
  }
  if (service) l.image = state ? TABRowImage::ServiceOnline : TABRowImage::ServiceOffline;
  else if (!state) l.image = TABRowImage::Offline;
  return l;
}

QString AB_ComputerRowTip(const QString& Caption, const QString& Name, const QString& Service, const QString& State,
                          const QString& OwnId) {
  QString state;
  if (State != QLatin1String("1")) {
    state = LF_TradStr(QStringLiteral("not connected"));
  } else {
    state = LF_TradStr(QStringLiteral("connected"));
    if (Service == QLatin1String("1")) state = LF_TradStr(QStringLiteral("connected in unattended mode"));
  }
  // Placed last so that it replaces whatever connection state was chosen above.
  if (AB_IsOwnId(Caption, OwnId)) state = LF_TradStr(QStringLiteral("is you"));
  return Caption + QStringLiteral(" (") + Name + QStringLiteral(") ") + state;
}

// Connect and wake-on-LAN exclude each other: a connected computer needs no waking, and an offline
// one can be woken only if its MAC is known.
TABMenu AB_ListMenu(bool RowSelected, const QString& State, const QString& Mac) {
  TABMenu m;
  if (!RowSelected) return m;
  m.open = true;
  if (State == QLatin1String("1")) {
    m.connect = true;
  } else {
    m.wakeOnLan = !Mac.isEmpty();
  }
  return m;
}

TABCardState AB_ComputerCardState(const TComputer2_0& c, const QString& OwnId) {
  TABCardState s;
  // Set before the early return, so an offline card shows the lock too.
  s.locked = !c.custom_password.isEmpty();
  // The own computer is handled as offline, which leaves connect and doubleClickConnects false.
  if (c.is_host_connected == 0 || AB_IsOwnId(c.id_remote, OwnId)) {
    s.hint = QStringLiteral(LF_TEXT("not connected"));
    // Set without looking at the MAC; AB_CardMenu checks that when the menu opens.
    s.wakeOnLan = true;
    return s;
  }
  s.online = true;
  s.icon = TABCardIcon::Online;
  s.hint = QStringLiteral(LF_TEXT("connected"));
  s.connect = true;
  s.doubleClickConnects = true;
  if (c.service_remote == 1) {
    s.icon = TABCardIcon::Service;
    s.hint = QStringLiteral(LF_TEXT("connected as service (automatic start)"));
  }
  return s;
}

TABMenu AB_CardMenu(bool Offline, const QString& Mac) {
  TABMenu m;
  m.open = true;
  if (Offline) m.wakeOnLan = !Mac.isEmpty();
  else m.connect = true;
  return m;
}

bool AB_DetailConnectEnabled(const TComputer2_0& c, const QString& OwnId) {
  return c.is_host_connected == 1 && !AB_IsOwnId(c.id_remote, OwnId);
}

// ---- Sorting ----

namespace {

// Dots and commas are dropped as separators, so "1.234" reads as 1234. An empty text counts as a
// valid 0; for other unreadable text the result is false and v is 0.
bool readNumber(QString t, qlonglong& v) {
  t.remove(QLatin1Char('.'));
  t.remove(QLatin1Char(','));
  if (t.isEmpty()) t = QStringLiteral("0");
  bool ok = false;
  v = t.toLongLong(&ok);
  return ok;
}

// On an empty or unparsable text v stays 0, and the caller compares with that value.
bool readDate(const QString& t, TDateTime& v) {
  v = 0;
  if (t.isEmpty()) return false;
  return UN_Attempt(
      [&] {
        v = DTF_TextToDateTime(t);
        return true;
      },
      [](const std::exception&) { return false; });
}

}  // namespace

// Gives -1, 0 or 1. Text sorts ascending, but numbers and dates put the larger or later value
// first; a true flag in Order turns either round.
int CompareListItems(const QStringList& Row1, const QStringList& Row2, int Column, TCustomSortStyle Style,
                     const QList<bool>& Order, const QCollator& Collator) {
  const int pos = Column + 1;
  // A row too short for the column counts as having an empty text there.
  const QString t1 = pos < Row1.size() ? Row1[pos] : QString();
  const QString t2 = pos < Row2.size() ? Row2[pos] : QString();
  int r = 0;
  switch (Style) {
    case TCustomSortStyle::cssAlphaNum: {
      const int c = Collator.compare(t1, t2);
      // Reduced to the sign, so the three styles return the same range.
      r = c < 0 ? -1 : c > 0 ? 1 : 0;
      break;
    }
    case TCustomSortStyle::cssNumeric: {
      qlonglong a = 0, b = 0;
      const bool okA = readNumber(t1, a);
      const bool okB = readNumber(t2, b);
      if (!okA && !okB) r = 0;
      else r = a < b ? 1 : a == b ? 0 : -1;
      break;
    }
    case TCustomSortStyle::cssDateTime: {
      TDateTime a = 0, b = 0;
      const bool okA = readDate(t1, a);
      const bool okB = readDate(t2, b);
      if (!okA && !okB) r = 0;
      else r = a < b ? 1 : a == b ? 0 : -1;
      break;
    }
  }
  // A column without a flag in Order keeps its normal direction.
  if (pos < Order.size() && Order[pos]) r = -r;
  return r;
}
