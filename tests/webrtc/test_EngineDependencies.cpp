#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "WinapiJingle.h"

// GLib allocates its first table of quarks in its library constructor and orphans it on
// purpose when the table grows, which loading the full plugin registry makes it do. Full
// allocation stacks let the one suppression below name that constructor exactly.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }

// On a computer set up for the program every element the engine needs is present, which
// also shows that the probe asks for elements that exist.
TEST(EngineDependencies, NothingIsMissingOnAComputerSetUpForTheProgram) {
  QTemporaryDir dir;
  qputenv("GST_REGISTRY_1_0", QFile::encodeName(dir.filePath(QStringLiteral("registry.bin"))));
  QString missing = QStringLiteral("stale");
  CheckNativeEngineDependencies(missing);
  EXPECT_EQ(missing, QString());
}
