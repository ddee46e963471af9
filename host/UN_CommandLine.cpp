/*
 * Turns the start arguments into one text and fills the program-wide switch variables from it.
 * GF_ReadCommandLine stores the text in GV_CommandLine before it looks anything up, because the
 * lookups that take no text search that variable. A plain switch is a substring test on the whole
 * text, while a value is found by cutting the text at a switch character and each piece at a
 * separator. The functions with the In suffix take the text as a parameter and touch no global.
 */
#include "UN_CommandLine.h"

#include "UN_GlobalVars.h"
#include "UN_HostVars.h"

namespace {

// Trims blanks and control characters at both ends.
QString trimControls(const QString& text) {
  // The text kept is the half-open range from b to e. The second loop stops at b, so a text of
  // blanks gives an empty result and not a negative length.
  qsizetype b = 0, e = text.size();
  while (b < e && text.at(b).unicode() <= 32) ++b;
  while (e > b && text.at(e - 1).unicode() <= 32) --e;
  return text.mid(b, e - b);
}

int32_t toIntOrZero(const QString& text) {
  bool ok = false;
  // Text that is no number, or a number outside the int range, counts as 0, the same as an absent
  // value.
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

QString GF_BuildCommandLine(const QStringList& Arguments) {
  QStringList parts;
  for (const QString& a : Arguments) {
    // An empty argument is quoted as well, so it stays visible in the joined text.
    if (a.isEmpty() || a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t')))
      parts << QLatin1Char('"') + a + QLatin1Char('"');
    else
      parts << a;
  }
  return parts.join(QLatin1Char(' '));
}

bool GF_FindCmdLineSwitchIn(const QString& CommandLine, const QString& Switch) {
  // Every text contains the empty text, so an empty switch is refused first. Because this is a
  // substring test, the leading hyphen matters: "-SERVICE" does not occur in "-INSTALLSERVICE",
  // but "SERVICE" would.
  return !Switch.isEmpty() && CommandLine.toUpper().contains(Switch.toUpper());
}

bool GF_FindCmdLineSwitch(const QString& Switch) { return GF_FindCmdLineSwitchIn(GV_CommandLine, Switch); }

QString GF_GetCmdLineSwitchValueIn(const QString& CommandLine, const QString& Name, const QString& Default,
                                   bool IgnoreCase, QChar SwitchChar, QChar Separator, QChar Quote) {
  // With '-' and '=', "/opt/p -DEBUGVIEWER=42 -REBOOT" gives the pieces "/opt/p ", "DEBUGVIEWER=42
  // " and "REBOOT". The second has the name DEBUGVIEWER and the value "42 ", trimmed to "42". A
  // value therefore ends at the next switch character or separator.
  const QStringList pieces = CommandLine.split(SwitchChar, Qt::KeepEmptyParts);
  for (const QString& piece : pieces) {
    const QStringList parts = piece.split(Separator, Qt::KeepEmptyParts);
    const QString& name = parts.first();
    const bool match = IgnoreCase ? name.toUpper() == Name.toUpper() : name == Name;
    if (!match) continue;
    if (parts.size() < 2) return Default;
    QString value = parts.at(1);
    // An argument quoted as a whole leaves its opening quote in the piece before and its closing
    // quote in the value: "@DES=Front desk" yields Front desk with a trailing quote, which goes
    // here.
    value.remove(Quote);
    return trimControls(value);
  }
  return Default;
}

QString GF_GetCmdLineSwitchValue(const QString& Name, const QString& Default, bool IgnoreCase, QChar SwitchChar,
                                 QChar Separator, QChar Quote) {
  return GF_GetCmdLineSwitchValueIn(GV_CommandLine, Name, Default, IgnoreCase, SwitchChar, Separator, Quote);
}

QString RemoveCharsInSet(const QString& Text, const QSet<QChar>& Chars) {
  QString out;
  out.reserve(Text.size());
  for (QChar c : Text)
    if (c.unicode() > 255 || !Chars.contains(c)) out += c;
  return out;
}

void GF_ReadCommandLine(const QStringList& Arguments) {
  GV_CommandLineArgs = Arguments;
  GV_CommandLine = GF_BuildCommandLine(Arguments);
  GV_AppFileName = Arguments.isEmpty() ? QString() : Arguments.first();
  const QChar minus(QLatin1Char('-')), at(QLatin1Char('@')), eq(QLatin1Char('=')), quote(QLatin1Char('"'));
  auto value = [&](const QString& name, bool ignoreCase, QChar sw) {
    return GF_GetCmdLineSwitchValue(name, QString(), ignoreCase, sw, eq, quote);
  };
  GV_sDebugDLLPath = value(QStringLiteral("DEBUGDLL"), false, minus);
  GV_bStartedByService = GF_FindCmdLineSwitch(QStringLiteral("-SERVICE"));
  GV_bWebSocketLog = GF_FindCmdLineSwitch(QStringLiteral("-WBSLOG"));
  GV_DebugMode = GF_FindCmdLineSwitch(QStringLiteral("-DEBUGMODE"));
  GV_bAutoUpdate = GF_FindCmdLineSwitch(QStringLiteral("-AUTOUPDATE"));
  GV_bReboot = GF_FindCmdLineSwitch(QStringLiteral("-REBOOT"));
  GV_bChangeUIAccess = GF_FindCmdLineSwitch(QStringLiteral("-CUIA"));
  GV_bToElevate = GF_FindCmdLineSwitch(QStringLiteral("-TOELEVATE"));
  // Cleared first, so a repeated call keeps no earlier id; TOKILL counts only together with
  // -TOELEVATE.
  GV_sPidToKill.clear();
  if (GV_bToElevate && GF_FindCmdLineSwitch(QStringLiteral("-TOKILL")))
    GV_sPidToKill = value(QStringLiteral("TOKILL"), true, minus);
  GV_bInstallService = GF_FindCmdLineSwitch(QStringLiteral("-INSTALLSERVICE"));
  GV_bUninstallService = GF_FindCmdLineSwitch(QStringLiteral("-UNINSTALLSERVICE"));
  GV_bRunAutoUpdate = GF_FindCmdLineSwitch(QStringLiteral("-RUNAUTOUPDATE"));
  GV_bNoAutoElevation = GF_FindCmdLineSwitch(QStringLiteral("-NOAUTOELEV"));
  // The switch itself has no effect: a program started from a network share is the test.
  GV_bStartedFromNetwork = GV_AppFileName.startsWith(QStringLiteral("\\\\"));
  GV_bSystemNoAutoElevation = GF_FindCmdLineSwitch(QStringLiteral("-SYSNAE"));
  GV_MultiUser = GF_FindCmdLineSwitch(QStringLiteral("-MULTIUSER"));
  // Raised to at least 0 before the cast, where a negative number would wrap to a huge id.
  GV_PID_DebugViewer = uint32_t(std::max(0, toIntOrZero(value(QStringLiteral("DEBUGVIEWER"), false, minus))));
  // These two are cut at '@', so their values may contain hyphens: "@DES=Front-desk" stays whole.
  GV_sCmdComputerDescr.set(value(QStringLiteral("DES"), true, at));
  GV_sCmdOrganization.set(value(QStringLiteral("ORG"), true, at));
  GV_PID_DebugReviewer = toIntOrZero(value(QStringLiteral("PIDREVIEWER"), false, minus));
}
