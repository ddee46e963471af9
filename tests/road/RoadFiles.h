#pragma once
// What the files' and printing road tests add to the road fixture: the viewer's tool bar as a
// person presses it, the windows of a display by title, a print job placed in the host's
// spool folder and the files a computer holds below its root.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace corvane::test::road {

// The viewer's tool bar: buttons in a fixed order from its left edge, each as wide as its text
// needs; the viewer logs their places ("[DesktopViewer] tool bar buttons 0+88 88+96 ...").
constexpr int kToolButtonWidth = 88, kToolButtonHeight = 26;
enum ViewerButton {
  kPointerButton, kMonitorsButton, kQualityButton, kSendClipboardButton, kChatButton, kFilesButton,
  kAddressBookButton, kInviteBackButton, kMainWindowButton, kElevateButton, kPrivateModeButton, kDisconnectButton
};

// The middle of a button of the supporter's viewer, from the window's left edge, as the viewer
// last logged its tool bar; 0 when it did not.
inline int viewerButtonMiddle(const Road& R, ViewerButton Button) {
  static const QRegularExpression places(QStringLiteral("\\[DesktopViewer\\] tool bar buttons ([0-9+ ]+)"));
  QString last;
  for (auto it = places.globalMatch(R.Supporter.AllLogs()); it.hasNext();) last = it.next().captured(1);
  const QStringList buttons = last.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (int(Button) >= buttons.size()) return 0;
  const QStringList place = buttons[int(Button)].split(QLatin1Char('+'));
  return place.size() == 2 ? place[0].toInt() + place[1].toInt() / 2 : 0;
}

// The supporter's user presses a button of the viewer's tool bar.
inline void pressViewerButton(const Road& R, ViewerButton Button) {
  const QRect viewer = R.ViewerRect();
  clickAt(R.Supporter.Display(), viewer.x() + viewerButtonMiddle(R, Button), viewer.y() + kToolButtonHeight / 2);
}

// A viewable top-level window of the display whose title holds Part; empty when none.
inline TopWindow windowTitled(const QString& Display, const QString& Part) {
  for (const auto& w : topLevelWindows(Display, 100, 80))
    if (w.Title.contains(Part)) return w;
  return {};
}

// A job of the host's virtual printer: written under another name into the spool folder of
// its machine root and renamed when whole, as the printer does. False when it cannot be.
inline bool placePrintJob(const QString& Root, const QString& Name, const QByteArray& Pdf) {
  const QString spool = Root + QStringLiteral("/spool/print");
  if (!QDir(spool).exists()) return false;
  const QString job = spool + QLatin1Char('/') + Name;
  QFile part(job + QStringLiteral(".part"));
  if (!part.open(QIODevice::WriteOnly) || part.write(Pdf) != Pdf.size()) return false;
  part.close();
  return QFile::rename(job + QStringLiteral(".part"), job);
}

// The files below a machine root (spool folders aside) whose bytes are exactly Content.
inline QStringList filesHolding(const QString& Root, const QByteArray& Content) {
  QStringList found;
  QDirIterator it(Root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/spool/")) || it.fileInfo().size() != Content.size()) continue;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.readAll() == Content) found << path;
  }
  return found;
}

}  // namespace corvane::test::road
