#pragma once
// The command line: switches and name=value arguments, read once at start into the
// program-wide variables; later code reads only the variables.
//
// The source is the whole command line as one text: the program path, then each argument,
// separated by blanks, an argument that holds a blank in double quotes.

#include <QSet>
#include <QString>
#include <QStringList>

// The command line text of an argument list (program path first).
QString GF_BuildCommandLine(const QStringList& Arguments);

// Sets GV_CommandLine, GV_CommandLineArgs, GV_AppFileName and every command-line variable.
void GF_ReadCommandLine(const QStringList& Arguments);

// True when the upper-cased switch text occurs anywhere in the upper-cased command line.
bool GF_FindCmdLineSwitch(const QString& Switch);
bool GF_FindCmdLineSwitchIn(const QString& CommandLine, const QString& Switch);

// The value of the first piece named Name, else Default.
QString GF_GetCmdLineSwitchValue(const QString& Name, const QString& Default, bool IgnoreCase, QChar SwitchChar,
                                 QChar Separator, QChar Quote);
QString GF_GetCmdLineSwitchValueIn(const QString& CommandLine, const QString& Name, const QString& Default,
                                   bool IgnoreCase, QChar SwitchChar, QChar Separator, QChar Quote);

// Text without the characters (code at most 255) of the set.
QString RemoveCharsInSet(const QString& Text, const QSet<QChar>& Chars);
