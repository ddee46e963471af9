#pragma once
// The updater's work: the argument line the program starts it with, the wait for the program
// to end, the replacement of the program's files and the new start.
//
// Each file is first written beside its target (name + ".upd-new", synced), then the old file
// is moved aside (".upd-old") and the new one renamed in. When any step fails, every file
// already swapped is put back and the new copies are removed: the folder holds the old
// program again.

#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::updater {

struct UpdaterArgs {
  QString programFolder;  // ends with "/"
  QString exeName;        // a bare file name
  bool startedByService = false;
  QString serviceName;
  QString rebrandingAu;   // "0" or empty: none
  QString language;
  // False with *error when the line cannot be the program's (too short, a folder that is not
  // absolute, a program name with a folder in it).
  static bool parse(const QStringList& arguments, UpdaterArgs* out, QString* error);
};

struct ReplaceResult {
  bool ok = false;
  QStringList replaced;  // target names, in order
  QString error;
};

// Puts every regular file of sourceFolder (except the names in skip) into targetFolder.
ReplaceResult replaceFiles(const QString& sourceFolder, const QString& targetFolder, const QStringList& skip);

// Waits until no process runs the program file (exact path). After askAfterMs it asks each of
// them to end (SIGTERM), after a further killAfterMs it ends them. True when none runs.
bool waitForProgramEnd(const QString& programFile, int askAfterMs, int killAfterMs);

// Starts the program again: through its service when it ran as one, else the program file
// itself, detached. False with *error.
bool startProgram(const UpdaterArgs& args, QString* error);

}  // namespace corvane::updater
