#pragma once
// Whether a lock-screen window shows on the display: a viewable top-level window whose class
// names a lock screen ("Lock", "Credential" or "LogonUI" in its class) that has the input
// focus or covers the screen.

#include <QString>

#include <optional>

namespace corvane::platform {

// Nothing without a display.
std::optional<bool> lockScreenWindowShown(const QString& display = QString());

}  // namespace corvane::platform
