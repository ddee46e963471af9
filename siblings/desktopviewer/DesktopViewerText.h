#pragma once
// Small helpers of the desktop viewer's pipe lines: values read as text, the program's log, the
// hop to the main thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

#include "UN_GlobalFunctions.h"
#include "UN_ThreadKit.h"

namespace desktopviewer {

inline std::string u8(const QString& s) { return s.toStdString(); }

// A key read as text; absent or null reads as empty.
inline QString text(const nlohmann::ordered_json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return QString();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

inline void log(const QString& line) { GF_WriteLog(QStringLiteral("[DesktopViewer] ") + line); }

// Runs F(window) on the main thread while the window lives.
template <class W, class F>
void onMain(const QPointer<W>& self, F f) {
  UN_RunOnMainThread(self.data(), QStringLiteral("DesktopViewer"), [self, f = std::move(f)]() mutable {
    if (self) f(*self);
  });
}

}  // namespace desktopviewer
