#include "HostStartup.h"

#include <QApplication>

#include "MachineRoot.h"
#include "UN_GlobalFunctions.h"

namespace corvane::host {

int runProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::ensureDir(platform::logDir());
  GF_WriteLog(QStringLiteral("[Main] Program started"), true);
  return 0;
}

}  // namespace corvane::host
