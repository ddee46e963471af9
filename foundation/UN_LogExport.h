#pragma once
// Log export for support cases: the recent errors of the system's logs and the system
// report go into the log folder, and the whole log folder is packed into one password
// archive with a unique name in the export folder.

#include <QString>

// Setting (system database, stored encrypted) that holds the password of exported log
// archives; without it the archives use the long-standing password of the program.
inline constexpr const char* kLogExportPasswordKey = "LogExportPassword";
QString GF_GetLogExportPassword();

// ProgramNameNoSpaces + "-" + the four version numbers + "_" + N + ".zip", with the smallest
// N from 1 upward that names no file in Folder (Folder ends with "/").
QString GF_ExportArchiveName(const QString& Folder);

// Writes the Count newest entries of the log LogName (only critical and error entries when
// OnlyErrors) to FileName as XML; true when the log was read and the file is free.
bool GF_EsportaLogEventiXml(const QString& FileName, const QString& LogName, int Count, bool OnlyErrors);

// Exports the logs into Folder (created when missing); true when the archive was written and
// verified.
bool GF_ExportAllLogs(const QString& Folder);
