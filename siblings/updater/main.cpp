// QXAutoUpdater: started by the program from the folder of an unpacked update. Waits for the
// program to end, puts the update's files in place (or keeps the old ones when that fails)
// and starts the program again. Exit code 0 when the files were replaced.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include "UpdaterCore.h"
#include "VersionRecord.h"

CORVANE_VERSION_RECORD(4, 8, 0, 1);

namespace {

QFile* g_log = nullptr;

void say(const QString& text) {
  const QByteArray line =
      (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + text + QLatin1Char('\n'))
          .toUtf8();
  std::fputs(line.constData(), stderr);
  if (g_log) {
    g_log->write(line);
    g_log->flush();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString source = QCoreApplication::applicationDirPath();
  const QString logName = QStringLiteral("QXAutoUpdater.log");
  QFile log(source + QLatin1Char('/') + logName);
  if (log.open(QIODevice::WriteOnly | QIODevice::Append)) g_log = &log;
  say(QStringLiteral("[QXAutoUpdater] start: ") + QCoreApplication::arguments().join(QLatin1Char(' ')));

  corvane::updater::UpdaterArgs args;
  QString error;
  if (!corvane::updater::UpdaterArgs::parse(QCoreApplication::arguments(), &args, &error)) {
    say(QStringLiteral("[QXAutoUpdater] refused: ") + error);
    return 2;
  }
  const QString program = args.programFolder + args.exeName;
  if (!corvane::updater::waitForProgramEnd(program, 10000, 30000)) {
    say(QStringLiteral("[QXAutoUpdater] the program does not end: ") + program);
    return 3;
  }
  say(QStringLiteral("[QXAutoUpdater] the program has ended"));
  const auto result = corvane::updater::replaceFiles(source, args.programFolder, {logName});
  if (result.ok)
    say(QStringLiteral("[QXAutoUpdater] replaced: ") + result.replaced.join(QLatin1Char(' ')));
  else
    say(QStringLiteral("[QXAutoUpdater] not replaced, the old files stay: ") + result.error);
  if (!corvane::updater::startProgram(args, &error))
    say(QStringLiteral("[QXAutoUpdater] the program does not start: ") + error);
  else
    say(QStringLiteral("[QXAutoUpdater] the program started again"));
  return result.ok ? 0 : 1;
}
