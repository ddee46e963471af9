/*
 * Locates the settings file and reads the relay-only switch from it, keeping no state between
 * calls.
 */
#include "RTCIcePolicy.h"

#include <QDir>

#include "UN_Ini.h"

QString RelayOnlySettingsFile(const QString& ProgramFolder) {
  return QDir(ProgramFolder).filePath(QStringLiteral("sConf.ini"));
}

bool RelayOnlySetting(const QString& SettingsFile) {
  // Trimmed before comparing, so " 1 " counts; "true" does not.
  return IniReadString(SettingsFile, QStringLiteral("Video"), QStringLiteral("RelayOnly"), QStringLiteral("0"), false)
             .trimmed() == QLatin1String("1");
}
