/*
 * Gathers event log extracts and a system report in the program's log folder, then packs that
 * folder into a numbered archive. GF_ExportAllLogs drives the run: it makes the export folder,
 * picks a free name, writes the extracts and only then zips, since the archive holds what lies in
 * the log folder at that moment. A std::exception on the way is logged and turned into false, or
 * into the default password, instead of reaching the caller.
 */
#include "UN_LogExport.h"

#include "MachineRoot.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <exception>

#include "EventLog.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_WindowsVersion.h"
#include "UN_ZIP_CLASS.h"

namespace {

// The password exported archives had before it became a setting.
const QString kDefaultLogExportPassword = QStringLiteral("tz482-MUR");

// The hourglass while the export runs (only where there is a window system).
class WaitCursor {
 public:
  // The cast gives null without an application object or with a plain QCoreApplication, so the
  // cursor is left alone there. Qt stacks override cursors, so active_ makes the destructor undo
  // exactly the one set here.
  WaitCursor() : active_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (active_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (active_) QGuiApplication::restoreOverrideCursor();
  }

 private:
  bool active_;
};

}  // namespace

// An absent or disconnected database, an empty stored value and a failed read all end at the
// default, so the result is never empty.
QString GF_GetLogExportPassword() {
  try {
    if (GV_SystemDB && GV_SystemDB->Connected()) {
      const QString stored = CK_ReadEncrypted(*GV_SystemDB, QString::fromLatin1(kLogExportPasswordKey));
      if (!stored.isEmpty()) return stored;
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_GetLogExportPassword] EX ") + QString::fromUtf8(e.what()), true);
  }
  return kDefaultLogExportPassword;
}

// The version numbers are joined without separators: 2, 0, 1 and 15 give "-20115_". If _1 and _3
// exist there, the loop stops at _2, filling the gap.
QString GF_ExportArchiveName(const QString& Folder) {
  const CT_ProgramVersionInfo& v = GV_ProgramVersion;
  const QString stem = GF_GetProgramNameNoSpaces() + QLatin1Char('-') + QString::number(v.Major) +
                       QString::number(v.Minor) + QString::number(v.Release) + QString::number(v.Build) +
                       QLatin1Char('_');
  for (int n = 1;; ++n) {
    const QString name = stem + QString::number(n) + QStringLiteral(".zip");
    if (!QFileInfo::exists(Folder + name)) return name;
  }
}

bool GF_EsportaLogEventiXml(const QString& FileName, const QString& LogName, int Count, bool OnlyErrors) {
  try {
    if (corvane::platform::exportEventLog(LogName, Count, OnlyErrors, FileName) != 0) return false;
    GF_WaitFileUnlocked(FileName, 3);
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_EsportaLogEventiXml] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

bool GF_ExportAllLogs(const QString& Folder) {
  WaitCursor cursor;
  bool result = false;
  try {
    corvane::platform::ensureDir(Folder);
    const QString archive = Folder + GF_ExportArchiveName(Folder);
    const QString logs = GV_ProgramLogPath;
    // These results are not checked: a log that cannot be read does not stop the archive from
    // being made.
    GF_EsportaLogEventiXml(logs + QStringLiteral("Application.xml"), QStringLiteral("Application"), 25, true);
    GF_EsportaLogEventiXml(logs + QStringLiteral("System.xml"), QStringLiteral("System"), 25, true);
    GF_EsportaLogEventiXml(logs + QStringLiteral("Microsoft-Windows-Backup.xml"),
                           QStringLiteral("Microsoft-Windows-Backup"), 25, false);
    GetSystemInformationReport(logs + QStringLiteral("SystemInfo.txt"));
    TZIP_CLASS zip;
    QString error;
    result = zip.ZipFolder(logs, archive, error, QStringLiteral("*.*"), 1, GF_GetLogExportPassword());
    if (!result) GF_WriteLog(QStringLiteral("[GF_ExportAllLogs] objZip EX ") + error);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_ExportAllLogs] objZip EX ") + QString::fromUtf8(e.what()));
    result = false;
  }
  return result;
}
