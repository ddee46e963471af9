/*
 * Tests the binder that loads the native engine library, fills the function pointers in namespace
 * jingle and reports what is missing. Most tests bind one of several prepared fake libraries, then
 * compare a snapshot of the pointers with the addresses the dynamic loader gives for the same
 * names. The list of names comes from the CORVANE_KOLT_EXPORTS table, so tests and binder follow
 * one source. The binding is shared by the whole process, so the Binding fixture unloads it after
 * each test. Missing or damaged libraries are checked through the exact error text.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "RTCGlobalFunctions.h"
#include "VersionRecord.h"
#include "WinapiJingle.h"

CORVANE_VERSION_RECORD(3, 1, 4, 15);

namespace {

// GStreamer of this test process sees no plugins at all (and keeps its registry in a
// temporary folder), so the dependency probe finds every element missing.
class GstWithoutPlugins : public ::testing::Environment {
 public:
  // GoogleTest sets up global environments before the first test, so the variables are in place
  // before a test can start GStreamer, which reads them while initialising.
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    const QByteArray none = QFile::encodeName(dir_->filePath(QStringLiteral("none")));
    QDir().mkpath(QString::fromLocal8Bit(none));
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", none);
    qputenv("GST_PLUGIN_PATH_1_0", none);
    qputenv("GST_REGISTRY_1_0", QFile::encodeName(dir_->filePath(QStringLiteral("registry.bin"))));
    // Keeps the plugin scan inside this process instead of a helper child process.
    qputenv("GST_REGISTRY_FORK", "no");
  }

 private:
  // Held as a member so that the folder outlives SetUp and lasts for the whole run; destroying it
  // removes the folder.
  std::unique_ptr<QTemporaryDir> dir_;
};
::testing::Environment* const kGst = ::testing::AddGlobalTestEnvironment(new GstWithoutPlugins);

struct Bound {
  void* pointer;
  // True when the table's number for the export is 8 or more. It does not single out optional
  // exports; kindOf does that.
  bool audio;
};

// What the binder holds now, by export name.
std::map<std::string, Bound> boundExports() {
  // The map copies the pointer values of this moment. Take a new one after each bind or unload, as
  // an earlier map does not follow the change.
  std::map<std::string, Bound> m;
#define CORVANE_TEST_EXPORT(name, from_major) m[#name] = {reinterpret_cast<void*>(jingle::name), (from_major) >= 8};
  CORVANE_KOLT_EXPORTS(CORVANE_TEST_EXPORT)
#undef CORVANE_TEST_EXPORT
  return m;
}

enum class Kind { Always, Audio, Optional };
constexpr Kind kindOf(int fromMajor) {
  // The optional marker is compared first, so whatever number it has, it cannot be taken for a
  // major version by the >= 8 test.
  return fromMajor == RTC_OPTIONAL_EXPORT ? Kind::Optional : fromMajor >= 8 ? Kind::Audio : Kind::Always;
}

// The export names of the engine's header: required from every library, required from major 8
// only, or taken when present.
std::vector<const char*> headerExports(Kind kind) {
  std::vector<const char*> names;
#define CORVANE_TEST_NAME(name, from_major) \
  if (kindOf(from_major) == kind) names.push_back(#name);
  // Expands to one if statement per table row, so the names come out in table order. They are
  // string literals and stay valid for the whole run.
  CORVANE_KOLT_EXPORTS(CORVANE_TEST_NAME)
#undef CORVANE_TEST_NAME
  return names;
}
const std::vector<const char*> kFakeEngineAlwaysExports = headerExports(Kind::Always);
const std::vector<const char*> kFakeEngineAudioExports = headerExports(Kind::Audio);
const std::vector<const char*> kOptionalExports = headerExports(Kind::Optional);

// Each variant has its own folder with the same file name inside: "major7_complete" gives
// <root>/major7_complete/libCorvaneKOLT.so.
QString fakeEngine(const char* name) {
  return QDir(QStringLiteral(FAKE_ENGINE_ROOT)).filePath(QString::fromUtf8(name) + QStringLiteral("/libCorvaneKOLT.so"));
}

// The address the loaded library gives for an export (the library must be loaded).
void* exportOf(const QString& path, const char* name) {
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, so this lookup can
  // never load one by itself. The handle still adds a reference, which dlclose gives back. Null
  // means either that the library is not loaded or that it lacks the name.
  void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  void* symbol = dlsym(h, name);
  dlclose(h);
  return symbol;
}

QString allDependenciesMissing() {
  // The probe puts the separator after the last name too, so two missing elements read "a, b, ";
  // join alone would leave the end off.
  return NativeEngineDependencies().join(QStringLiteral(", ")) + QStringLiteral(", ");
}

class Binding : public ::testing::Test {
 protected:
  // Runs after failed tests as well, so a library left loaded cannot make the next test's bind
  // return false.
  void TearDown() override { UnloadNativeEngineLibrary(); }
};

TEST_F(Binding, TheBinderKnowsExactlyTheEngineExports) {
  const auto bound = boundExports();
  // The map is keyed by name, so a name listed twice in the table would make it smaller than the
  // sum 75 + 12 + 4 = 91.
  EXPECT_EQ(bound.size(), kFakeEngineAlwaysExports.size() + kFakeEngineAudioExports.size() + kOptionalExports.size());
  EXPECT_EQ(kFakeEngineAlwaysExports.size(), 75u);
  EXPECT_EQ(kFakeEngineAudioExports.size(), 12u);
  EXPECT_EQ(kOptionalExports, (std::vector<const char*>{"rtc_send_tagged", "rtc_set_length_reader", "rtc_set_renderer_pixels",
                                                        "rtc_get_far_side_silence"}));
  for (const char* name : kFakeEngineAlwaysExports) {
    ASSERT_TRUE(bound.count(name)) << name;
    EXPECT_FALSE(bound.at(name).audio) << name;
  }
  for (const char* name : kFakeEngineAudioExports) {
    ASSERT_TRUE(bound.count(name)) << name;
    EXPECT_TRUE(bound.at(name).audio) << name;
  }
}

// The engine library built here exports exactly the names of its header: nothing listed is
// missing and nothing the header does not declare is exported.
TEST_F(Binding, TheEngineLibraryExportsExactlyTheHeadersNames) {
#ifndef ENGINE_PATH
  GTEST_SKIP() << "the engine library is not built";
#else
  QProcess nm;
  // Reads the dynamic symbol table and leaves out the symbols the library merely imports.
  nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(ENGINE_PATH)});
  ASSERT_TRUE(nm.waitForFinished(60000));
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  std::set<std::string> exported;
  for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
    // The name is the last word of an nm line, after address and type letter. The empty piece
    // behind the final newline gives an empty name, which the filter below drops.
    const QByteArray name = line.split(' ').last();
    if (name.startsWith("rtc_") || name == "SetSessionNumber") exported.insert(name.toStdString());
  }
  std::set<std::string> listed;
  for (const auto& [name, b] : boundExports()) listed.insert(name);
  EXPECT_EQ(exported, listed);
#endif
}

TEST_F(Binding, MajorSevenWithoutAudioExportsBinds) {
  const QString path = fakeEngine("major7_without_audio");
  // Old text in the variable shows that a successful bind clears it rather than leaving it alone.
  QString errors = QStringLiteral("stale");
  ASSERT_TRUE(BindNativeEngineLibrary(errors, path)) << errors.toStdString();
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_TRUE(NativeEngineLoaded());
  EXPECT_EQ(NativeEngineVersion().Major, 7);
  EXPECT_EQ(NativeEngineVersion().Build, 4);
  const auto bound = boundExports();
  for (const char* name : kFakeEngineAlwaysExports) {
    EXPECT_NE(bound.at(name).pointer, nullptr) << name;
    EXPECT_EQ(bound.at(name).pointer, exportOf(path, name)) << name;
  }
  for (const char* name : kFakeEngineAudioExports) {
    EXPECT_EQ(bound.at(name).pointer, nullptr) << name;
    EXPECT_EQ(exportOf(path, name), nullptr) << name;  // the library really lacks them
  }
}

TEST_F(Binding, AudioExportsAreBoundFromMajorEightOnly) {
  QString errors;
  ASSERT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major7_complete")));
  // Major 7 leaves this audio pointer null, while rtc_destroy_audio_module, despite its name, is
  // bound for major 7 as well.
  EXPECT_EQ(jingle::rtc_audio_module_init, nullptr);
  EXPECT_NE(jingle::rtc_destroy_audio_module, nullptr);
  UnloadNativeEngineLibrary();

  const QString path = fakeEngine("major8_complete");
  ASSERT_TRUE(BindNativeEngineLibrary(errors, path)) << errors.toStdString();
  EXPECT_EQ(NativeEngineVersion().Major, 8);
  const auto bound = boundExports();
  // At major 8 the comparison covers the whole table: always required, audio and optional names.
  for (const auto& [name, b] : bound) EXPECT_EQ(b.pointer, exportOf(path, name.c_str())) << name;
}

// An optional export is bound when the library has it and left null, without complaint, when
// it does not.
TEST_F(Binding, OptionalExportsAreBoundWhenPresentAndNeverRequired) {
  QString errors;
  ASSERT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major8_complete")));
  for (const char* name : kOptionalExports) EXPECT_NE(boundExports().at(name).pointer, nullptr) << name;
  UnloadNativeEngineLibrary();

  const QString path = fakeEngine("major8_without_optional");
  errors = QStringLiteral("stale");
  ASSERT_TRUE(BindNativeEngineLibrary(errors, path)) << errors.toStdString();
  EXPECT_TRUE(errors.isEmpty());
  const auto bound = boundExports();
  for (const char* name : kOptionalExports) {
    EXPECT_EQ(bound.at(name).pointer, nullptr) << name;
    EXPECT_EQ(exportOf(path, name), nullptr) << name;
  }
  for (const char* name : kFakeEngineAlwaysExports) EXPECT_NE(bound.at(name).pointer, nullptr) << name;
}

TEST_F(Binding, MajorEightWithoutAnUncalledAudioExportFails) {
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors, fakeEngine("major8_without_is_recording")));
  EXPECT_EQ(errors, QStringLiteral(" MissingModules: rtc_audio_module_is_recording"));
  EXPECT_FALSE(NativeEngineLoaded());
  // Binding is all or nothing: one missing required name also leaves the names that were found at
  // null.
  for (const auto& [name, b] : boundExports()) EXPECT_EQ(b.pointer, nullptr) << name;
}

TEST_F(Binding, MissingExportsAreListedInTableOrderWithOneSeparatorBetween) {
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors, fakeEngine("major8_two_missing")));
  // The text starts with a blank, and the separator stands only between names, unlike in the
  // dependency list, which ends with one.
  EXPECT_EQ(errors, QStringLiteral(" MissingModules: rtc_init, SetSessionNumber"));
  // A failed bind leaves the binding unloaded, so the next bind tries again.
  EXPECT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major8_complete")));
}

TEST_F(Binding, ASecondBindWhileLoadedBindsNothing) {
  QString errors;
  ASSERT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major7_without_audio")));
  const auto before = boundExports();
  errors = QStringLiteral("stale");
  // False together with an empty error text means that a library is already loaded. A caller that
  // looks only at the result cannot tell this from a failed load.
  EXPECT_FALSE(BindNativeEngineLibrary(errors, fakeEngine("major8_complete")));
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(NativeEngineVersion().Major, 7);
  const auto after = boundExports();
  for (const auto& [name, b] : before) EXPECT_EQ(after.at(name).pointer, b.pointer) << name;
}

TEST_F(Binding, UnloadClearsEveryPointerAndAllowsANewBind) {
  QString errors;
  ASSERT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major8_complete")));
  UnloadNativeEngineLibrary();
  EXPECT_FALSE(NativeEngineLoaded());
  for (const auto& [name, b] : boundExports()) EXPECT_EQ(b.pointer, nullptr) << name;
  UnloadNativeEngineLibrary();  // a second unload does nothing
  // The version of the last successful load stays.
  EXPECT_EQ(NativeEngineVersion().Major, 8);
  EXPECT_TRUE(BindNativeEngineLibrary(errors, fakeEngine("major8_complete")));
  EXPECT_NE(jingle::rtc_init, nullptr);
}

// How often the loaded fake engine (by its path) saw the call Name.
int fakeCalls(const QString& Path, const char* Name) {
  using TCount = int (*)(const std::string&);
  // The C++ symbol of fake_engine::Count(const std::string&) as GCC's libstdc++ spells it.
  // Changing that function's signature or the string ABI makes the lookup return null. Calling it
  // through the loaded library reads that copy's own call log.
  const auto count = reinterpret_cast<TCount>(
      exportOf(Path, "_ZN11fake_engine5CountERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
  // -1 keeps "library or symbol not found" apart from 0, "never called".
  return count ? count(Name) : -1;
}

TEST_F(Binding, AWarmUpStartsTheEngineAheadAndTheBindReachesTheSameCopy) {
  const QString path = fakeEngine("major8_without_optional");
  // The count of 1 below proves two things: the warm-up called rtc_init, and the library stayed
  // mapped, as fakeCalls would otherwise return -1.
  ASSERT_TRUE(WarmUpNativeEngineLibrary(path));
  // Started, still mapped, but nothing bound.
  EXPECT_EQ(fakeCalls(path, "rtc_init"), 1);
  EXPECT_FALSE(NativeEngineLoaded());
  for (const auto& [name, b] : boundExports()) EXPECT_EQ(b.pointer, nullptr) << name;
  QString errors;
  ASSERT_TRUE(BindNativeEngineLibrary(errors, path)) << errors.toStdString();
  // The lookup finds only the copy already mapped, so equal addresses mean that the bind reused
  // the warmed-up library.
  EXPECT_EQ(reinterpret_cast<void*>(jingle::rtc_init), exportOf(path, "rtc_init"));
}

TEST_F(Binding, AWarmUpOfALibraryThatCannotStartChangesNothing) {
  QTemporaryDir dir;
  EXPECT_FALSE(WarmUpNativeEngineLibrary(dir.filePath(QStringLiteral("CorvaneKOLT.dll"))));
  // Without rtc_init: loaded for nothing, and the bind still names what is missing.
  const QString path = fakeEngine("major8_two_missing");
  EXPECT_FALSE(WarmUpNativeEngineLibrary(path));
  EXPECT_FALSE(NativeEngineLoaded());
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors, path));
  EXPECT_TRUE(errors.contains(QStringLiteral("rtc_init"))) << errors.toStdString();
}

TEST_F(Binding, ALibraryMissingNextToTheProgramIsReportedWithTheProbe) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libCorvaneKOLT.so"));
  // The test needs the program's own folder to be without an engine library, since a bind without
  // a path looks there.
  ASSERT_FALSE(QFile::exists(path));
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors));
  // Three parts in a row: the path that was not found, the loader's message with the system text
  // for ENOENT, and the dependency list on its own line.
  EXPECT_EQ(errors, QStringLiteral("Can not find dll in ") + path + QStringLiteral("[LoadLibraryEx] Can not load dll from ") +
                        path + QStringLiteral(":") + QString::fromLocal8Bit(std::strerror(ENOENT)) +
                        QStringLiteral("\r\n[Deps] Missing: ") + allDependenciesMissing() + QStringLiteral("\r\n"));
  EXPECT_FALSE(NativeEngineLoaded());
}

TEST_F(Binding, ARootedNameThatDoesNotExistIsLookedForAsTheSharedLibrary) {
  QTemporaryDir dir;
  QString error;
  // The name asked for ends in .dll, but the error names libCorvaneKOLT.so in the same folder.
  EXPECT_EQ(LoadNativeEngineLibrary(dir.filePath(QStringLiteral("CorvaneKOLT.dll")), error), nullptr);
  EXPECT_TRUE(error.startsWith(QStringLiteral("Can not find dll in ") + dir.filePath(QStringLiteral("libCorvaneKOLT.so")) +
                               QStringLiteral("[LoadLibraryEx] Can not load dll from ")))
      << error.toStdString();
}

TEST_F(Binding, AFileThatIsNoLibraryGivesTheLoaderMessage) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("libCorvaneKOLT.so"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The file exists but has no ELF header, so the text starts at the loader's message, without the
  // "Can not find dll" part.
  f.write(QByteArray(256, 'x'));
  f.close();
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors, path));
  const QString head = QStringLiteral("[LoadLibraryEx] Can not load dll from ") + path + QStringLiteral(":");
  EXPECT_TRUE(errors.startsWith(head)) << errors.toStdString();
  EXPECT_TRUE(errors.endsWith(QStringLiteral("\r\n[Deps] Missing: ") + allDependenciesMissing() + QStringLiteral("\r\n")));
  EXPECT_GT(errors.indexOf(QStringLiteral("\r\n")), head.size());  // the loader's own reason is there
  EXPECT_FALSE(errors.contains(QStringLiteral("tip:")));
}

TEST_F(Binding, ALibraryOfAnotherWordSizeGetsTheBitnessTip) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("libCorvaneKOLT.so"));
  ASSERT_TRUE(QFile::copy(fakeEngine("major8_complete"), path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Byte 4 of an ELF file holds its word size: 1 for 32 bits, 2 for 64. Changing it in a copy
  // leaves the fake library used by other tests intact.
  ASSERT_TRUE(f.seek(4));
  f.write("\x01", 1);  // ELFCLASS32
  f.close();
  QString errors;
  EXPECT_FALSE(BindNativeEngineLibrary(errors, path));
  EXPECT_TRUE(errors.contains(QStringLiteral(
      " (tip: verifica che il bitness della DLL corrisponda al processo: x86<>x86, x64<>x64)\r\n[Deps] Missing: ")))
      << errors.toStdString();
}

TEST(ReadDllFileVersion, ReadsTheRecordOrLeavesZeros) {
  const CT_ProgramVersionInfo own = ReadDllFileVersion(QString());  // the running program
  EXPECT_EQ((std::vector<int>{own.Major, own.Minor, own.Release, own.Build}), (std::vector<int>{3, 1, 4, 15}));
  EXPECT_EQ(own.Priority, 0);
  EXPECT_FALSE(own.IsBeta);
  EXPECT_TRUE(own.Link.isEmpty());
  const CT_ProgramVersionInfo lib = ReadDllFileVersion(fakeEngine("major7_complete"));
  EXPECT_EQ((std::vector<int>{lib.Major, lib.Minor, lib.Release, lib.Build}), (std::vector<int>{7, 2, 3, 4}));
  const CT_ProgramVersionInfo none = ReadDllFileVersion(fakeEngine("no_such_engine"));
  EXPECT_EQ((std::vector<int>{none.Major, none.Minor, none.Release, none.Build}), (std::vector<int>{0, 0, 0, 0}));
}

TEST(EngineDependencies, EveryMissingElementIsFollowedByTheSeparator) {
  QString missing = QStringLiteral("stale");
  // The result replaces the old text; appending to it would leave "stale" in front of webrtcbin.
  CheckNativeEngineDependencies(missing);
  EXPECT_EQ(missing, allDependenciesMissing());
  EXPECT_TRUE(missing.startsWith(QStringLiteral("webrtcbin, ")));
}

}  // namespace
