#pragma once
// The program's home page as a person finds it on the screen: the main window (the largest
// top-level window), and in it the ID and password boxes of the connect panel, found on a
// screenshot. Include it after the Qt headers (it includes XScreen.h).

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

#include "XScreen.h"

namespace corvane::test {

struct HomeBoxes {
  QRect Main;  // the main window
  int X = 0;   // a point inside both boxes, horizontally
  int IdY = 0, PasswordY = 0;
};

// In the main window Main: below the orange title bar, the first two pairs of long horizontal
// frame lines (a box's top and bottom edge) on the white page. False while the page is not
// (yet) drawn so. Main may share the display with other windows.
inline bool findHomeBoxesIn(const QString& display, const QRect& Main, HomeBoxes& Out) {
  const QImage shot = grabDisplay(display);
  if (shot.isNull()) return false;
  const QRect main = Main.intersected(shot.rect());
  auto frame = [&](QRgb p) {
    const bool white = qRed(p) >= 0xF8 && qGreen(p) >= 0xF8 && qBlue(p) >= 0xF8;
    const bool orange = qRed(p) > 200 && qGreen(p) < 120;
    return !white && !orange;
  };
  std::vector<int> lines;  // the first row of each band of frame rows
  bool inBand = false, pastTitle = false;
  int boxX = 0;
  for (int y = main.top(); y <= main.bottom() && lines.size() < 4; ++y) {
    int run = 0, longest = 0, runEnd = 0, orange = 0;
    for (int x = main.left(); x <= main.right(); ++x) {
      const QRgb p = shot.pixel(x, y);
      orange += (qRed(p) > 200 && qGreen(p) < 120) ? 1 : 0;
      run = frame(p) ? run + 1 : 0;
      if (run > longest) {
        longest = run;
        runEnd = x;
      }
    }
    if (orange > main.width() / 2) continue;
    if (!pastTitle) {
      pastTitle = y > main.top() + 10;
      continue;
    }
    const bool line = longest >= main.width() / 2;
    if (line && !inBand) {
      lines.push_back(y);
      boxX = runEnd - longest / 3;
    }
    inBand = line;
  }
  if (lines.size() < 4) return false;
  Out.Main = main;
  Out.X = boxX;
  Out.IdY = (lines[0] + lines[1]) / 2;
  Out.PasswordY = (lines[2] + lines[3]) / 2;
  return Out.PasswordY - Out.IdY > 10;
}

// The notice under CONNECT as the screen shows it, in the main window Main: the rows from its
// first row of text to its last (before the empty space of the column below it), and the rows of
// the one-line caption "Password" above the password box, in the same font. Text stays 0 while no
// notice is drawn, both stay 0 while the page is not drawn so.
struct HomeNoticeRows {
  int Text = 0;
  int Caption = 0;
};

inline HomeNoticeRows homeNoticeRows(const QString& display, const QRect& Main) {
  HomeNoticeRows out;
  const QImage shot = grabDisplay(display);
  if (shot.isNull()) return out;
  const QRect main = Main.intersected(shot.rect());
  const auto white = [](QRgb p) { return qRed(p) >= 0xF8 && qGreen(p) >= 0xF8 && qBlue(p) >= 0xF8; };
  // A frame line: a box's edge across half the window (not the orange title bar); End is where
  // its longest run of non-white pixels ends (the boxes' right edge).
  const auto isLine = [&](int y, int* End = nullptr) {
    int run = 0, longest = 0, orange = 0;
    for (int x = main.left(); x <= main.right(); ++x) {
      const QRgb p = shot.pixel(x, y);
      const bool isOrange = qRed(p) > 200 && qGreen(p) < 120;
      orange += isOrange ? 1 : 0;
      run = !white(p) && !isOrange ? run + 1 : 0;
      if (run > longest) {
        longest = run;
        if (End) *End = x;
      }
    }
    return orange <= main.width() / 2 && longest >= main.width() / 2;
  };
  // Text: dark pixels in the connect column, left of the boxes' right edge.
  int edge = main.left() + main.width() / 2;
  const auto hasText = [&](int y) {
    for (int x = main.left() + 4; x < edge - 2; ++x)
      if (qGray(shot.pixel(x, y)) < 128) return true;
    return false;
  };
  // Below the title: the ID box's two edges, then the password box's two.
  std::vector<std::pair<int, int>> edges;
  int y = main.top() + 10;
  for (; y <= main.bottom() && edges.size() < 4; ++y) {
    if (!isLine(y, edges.empty() ? &edge : nullptr)) continue;
    const int top = y;
    while (y + 1 <= main.bottom() && isLine(y + 1)) ++y;
    edges.emplace_back(top, y);
  }
  if (edges.size() < 4) return out;
  for (int row = edges[1].second + 1; row < edges[2].first; ++row) out.Caption += hasText(row) ? 1 : 0;
  // The CONNECT button next: from its top edge down to the first row its frame does not reach.
  const auto inColumn = [&](int row) {
    for (int x = main.left() + 8; x <= std::min(edge + 3, main.right()); ++x)
      if (!white(shot.pixel(x, row))) return true;
    return false;
  };
  while (y <= main.bottom() && !isLine(y)) ++y;
  while (y <= main.bottom() && inColumn(y)) ++y;
  // The notice: its first row of text after the button, its last before the empty column below.
  int first = -1, last = -1;
  for (int empty = 0; y <= main.bottom() && empty < 8; ++y) {
    if (hasText(y)) {
      if (first < 0) first = y;
      last = y;
      empty = 0;
    } else if (first >= 0) {
      ++empty;
    }
  }
  if (first >= 0) out.Text = last - first + 1;
  return out;
}

// The same in the display's main window (the largest top-level window).
inline bool findHomeBoxes(const QString& display, HomeBoxes& Out) {
  const auto windows = topLevelWindows(display, 300, 300);
  if (windows.isEmpty()) return false;
  QRect main = windows.front().Rect;
  for (const auto& w : windows)
    if (w.Rect.width() * w.Rect.height() > main.width() * main.height()) main = w.Rect;
  return findHomeBoxesIn(display, main, Out);
}

// Clicks into the ID box and replaces its text with Id (unless Id is null); the same with the
// password box; Tab to CONNECT and presses it.
inline void typeIdPasswordAndConnect(const QString& display, const HomeBoxes& Boxes, const QString& Id,
                                     const QString& Password) {
  if (!Id.isNull()) {
    clickAt(display, Boxes.X, Boxes.IdY);
    pressKey(display, XK_a, true);
    typeText(display, Id);
  }
  clickAt(display, Boxes.X, Boxes.PasswordY);
  pressKey(display, XK_a, true);
  typeText(display, Password);
  pressKey(display, XK_Tab);
  pressKey(display, XK_space);
}

}  // namespace corvane::test
