/*
 * Loads the native engine library at run time and fills one function pointer per export, all
 * driven by a single macro list. A bind finds and opens the file, reads its version, resolves the
 * exports that version must have, and undoes everything if one is missing. The handle and version
 * are shared under a short state lock, while a second lock keeps whole binds and unloads apart.
 * When loading fails, the error text also names the GStreamer elements that are not installed.
 */
#include "WinapiJingle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include <dlfcn.h>
#include <gst/gst.h>

#include "RTCGlobalFunctions.h"
#include "UN_GlobalFunctions.h"

namespace jingle {
// Each export gets a pointer that is null until the bind. The same list also drives the type
// checks, the counts, the binding and the clearing, so a new entry takes part in all of them.
#define CORVANE_DEFINE_EXPORT(name, from_major) T##name name = nullptr;
CORVANE_KOLT_EXPORTS(CORVANE_DEFINE_EXPORT)
#undef CORVANE_DEFINE_EXPORT
}  // namespace jingle

// The binder's pointer types are the declarations of the library's header, export by export,
// and the list holds every export.
#define CORVANE_CHECK_EXPORT_TYPE(name, from_major) \
  static_assert(std::is_same_v<jingle::T##name, decltype(&::name)>, "binder type differs: " #name);
// A pointer type that differs from the header stops the build instead of failing in a call.
// decltype does not evaluate its operand, so this needs no linking against the library.
CORVANE_KOLT_EXPORTS(CORVANE_CHECK_EXPORT_TYPE)
#undef CORVANE_CHECK_EXPORT_TYPE
#define CORVANE_COUNT_EXPORT(name, from_major) +1
#define CORVANE_COUNT_AUDIO_EXPORT(name, from_major) +((from_major) >= 8 ? 1 : 0)
#define CORVANE_COUNT_OPTIONAL_EXPORT(name, from_major) +((from_major) == RTC_OPTIONAL_EXPORT ? 1 : 0)
static_assert(0 CORVANE_KOLT_EXPORTS(CORVANE_COUNT_EXPORT) == RTC_EXPORT_COUNT);
// The list expands to a sum: entries marked 1, 8 and 9 give 0 +0 +1 +1, which counts 2 audio
// exports.
static_assert(0 CORVANE_KOLT_EXPORTS(CORVANE_COUNT_AUDIO_EXPORT) == RTC_AUDIO_EXPORT_COUNT);
static_assert(0 CORVANE_KOLT_EXPORTS(CORVANE_COUNT_OPTIONAL_EXPORT) == RTC_OPTIONAL_EXPORT_COUNT);
#undef CORVANE_COUNT_EXPORT
#undef CORVANE_COUNT_AUDIO_EXPORT
#undef CORVANE_COUNT_OPTIONAL_EXPORT

namespace {

// Held only for short reads and writes, so NativeEngineVersion need not wait for a running bind.
// Where both locks are needed, g_bindLock is taken first; the reverse order could deadlock.
std::mutex g_stateLock;
void* g_library = nullptr;                 // guarded by g_stateLock
CT_ProgramVersionInfo g_version;           // guarded by g_stateLock
std::atomic<bool> g_loaded{false};
// One bind or unload at a time: an unload (the last client going, on whatever thread) clears the
// exports after it has said the library is gone, and a bind on another thread must not start
// writing them before that has ended.
std::recursive_mutex g_bindLock;

const QString kBitnessTip =
    QStringLiteral(" (tip: verifica che il bitness della DLL corrisponda al processo: x86<>x86, x64<>x64)");

// Folder of the running program.
QString executableFolder() {
  // Qt knows this folder only once the application object exists. Before that, the link to the
  // running executable under /proc gives it.
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// The system's library names ("X.dll") are the shared libraries "libX.so".
QString sharedLibraryFileName(const QString& fileName) {
  // The ending is matched in any case and its 4 characters are cut: "Engine.DLL" becomes
  // "libEngine.so". A name with another ending is kept as it is.
  if (fileName.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
    return QStringLiteral("lib") + fileName.chopped(4) + QStringLiteral(".so");
  return fileName;
}

void clearExports() {
#define CORVANE_CLEAR_EXPORT(name, from_major) jingle::name = nullptr;
  CORVANE_KOLT_EXPORTS(CORVANE_CLEAR_EXPORT)
#undef CORVANE_CLEAR_EXPORT
}

}  // namespace

const QStringList& NativeEngineDependencies() {
  static const QStringList elements{
      QStringLiteral("webrtcbin"),    QStringLiteral("nicesrc"),       QStringLiteral("nicesink"),
      QStringLiteral("dtlssrtpenc"),  QStringLiteral("dtlssrtpdec"),   QStringLiteral("sctpenc"),
      QStringLiteral("sctpdec"),      QStringLiteral("rtpbin"),        QStringLiteral("ximagesrc"),
      QStringLiteral("videoconvert"), QStringLiteral("videoscale"),    QStringLiteral("vp8enc"),
      QStringLiteral("vp8dec"),       QStringLiteral("vp9enc"),        QStringLiteral("vp9dec"),
      QStringLiteral("x264enc"),      QStringLiteral("avdec_h264"),    QStringLiteral("rtpvp8pay"),
      QStringLiteral("rtpvp8depay"),  QStringLiteral("rtpvp9pay"),     QStringLiteral("rtpvp9depay"),
      QStringLiteral("rtph264pay"),   QStringLiteral("rtph264depay"),  QStringLiteral("appsink"),
      QStringLiteral("pulsesrc"),     QStringLiteral("pulsesink"),     QStringLiteral("webrtcdsp"),
      QStringLiteral("opusenc"),      QStringLiteral("opusdec"),       QStringLiteral("rtpopuspay"),
      QStringLiteral("rtpopusdepay"), QStringLiteral("audioconvert"),  QStringLiteral("audioresample")};
  return elements;
}

void CheckNativeEngineDependencies(QString& missing) {
  missing.clear();
  // Without a working GStreamer every element counts as missing.
  static const bool gstReady = [] {
    gst_segtrap_set_enabled(FALSE);  // the program keeps its own fatal-signal handlers
    // gst_init_check reports a failure, where gst_init would end the program. The static makes
    // this run once per process.
    return gst_init_check(nullptr, nullptr, nullptr);
  }();
  for (const QString& element : NativeEngineDependencies()) {
    GstElementFactory* factory =
        gstReady ? gst_element_factory_find(element.toUtf8().constData()) : nullptr;
    // The lookup returns a reference owned by the caller, so it is released at once; only the
    // existence of the element matters.
    if (factory) {
      gst_object_unref(factory);
      continue;
    }
    missing += element + QStringLiteral(", ");
  }
}

void* LoadNativeEngineLibrary(const QString& name, QString& error) {
  error.clear();
  const bool rooted = QDir::isAbsolutePath(name);
  const QString folder = rooted ? QFileInfo(name).absolutePath() : executableFolder();
  // Only the file name of a relative path is used: "sub/x.dll" becomes "libx.so" in the program's
  // folder. An absolute path keeps its folder, and the exact file named there is preferred below
  // if it exists.
  QString fullPath = QDir(folder).filePath(sharedLibraryFileName(QFileInfo(name).fileName()));

  void* handle = nullptr;
  QString message;
  if (rooted && QFileInfo(name).isFile()) fullPath = name;
  if (!QFileInfo(fullPath).isFile()) {
    error = QStringLiteral("Can not find dll in ") + fullPath;
    message = QString::fromLocal8Bit(std::strerror(ENOENT));
  } else {
    // RTLD_NODELETE: the code stays mapped after the unload (see UnloadNativeEngineLibrary).
    handle = dlopen(QFile::encodeName(fullPath).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle) {
      const CT_ProgramVersionInfo version = ReadDllFileVersion(fullPath);
      std::lock_guard lock(g_stateLock);
      g_version = version;
      return handle;
    }
    // Read right after the failed dlopen, because dlerror reports only the latest error and the
    // element check below may load plugins of its own.
    const char* reason = dlerror();
    message = reason ? QString::fromLocal8Bit(reason) : QString();
    // A library built for another word size is the Linux form of a bad executable format.
    if (message.contains(QLatin1String("wrong ELF class"))) message += kBitnessTip;
  }

  // The elements are looked up only after a failure, to explain it. Missing ones do not make a
  // successful load fail.
  QString missing;
  CheckNativeEngineDependencies(missing);
  error += QStringLiteral("[LoadLibraryEx] Can not load dll from ") + fullPath + QStringLiteral(":") + message +
           QStringLiteral("\r\n");
  if (!missing.isEmpty()) error += QStringLiteral("[Deps] Missing: ") + missing + QStringLiteral("\r\n");
  return nullptr;
}

bool WarmUpNativeEngineLibrary(const QString& name) {
  QString error;
  void* handle = LoadNativeEngineLibrary(name, error);
  if (!handle) return false;
  using TInit = void (*)();
  // Looked up directly in the handle, since the warm-up leaves the export pointers and the loaded
  // flag untouched. A later bind still has all its work to do.
  const auto init = reinterpret_cast<TInit>(dlsym(handle, "rtc_init"));
  if (init) init();
  dlclose(handle);  // loaded with RTLD_NODELETE: the code and its state stay for the bind
  return init != nullptr;
}

void* BindNativeEngineExport(void* handle, const char* name, QString& missing) {
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (!symbol) {
    if (!missing.isEmpty()) missing += QStringLiteral(", ");
    // A missing name is collected rather than ending the search, so one failed bind lists all the
    // gaps at once, separated by commas.
    missing += QString::fromLatin1(name);
  }
  return symbol;
}

bool BindNativeEngineLibrary(QString& errors, const QString& name) {
  // The lock is recursive because the failure paths below call UnloadNativeEngineLibrary, which
  // takes it again on this thread.
  std::lock_guard bind(g_bindLock);
  errors.clear();
  try {
    // A library already bound gives false with empty errors, which sets this case apart from a
    // failed load, where errors holds text.
    if (g_loaded.load()) return false;
    void* handle = LoadNativeEngineLibrary(name, errors);
    if (!handle) return false;
    {
      std::lock_guard lock(g_stateLock);
      // Stored before the exports are resolved, so that the unload on a missing export or an
      // exception finds the handle and closes it.
      g_library = handle;
    }
    g_loaded.store(true);

    // With major version 7, exports marked 8 or higher stay null and are not reported as missing;
    // with 8 they become required.
    const bool withAudio = NativeEngineVersion().Major >= 8;
    QString missing;
    // Optional exports are taken when the library has them and never counted as missing.
#define CORVANE_BIND_EXPORT(name, from_major)                                                         \
  if ((from_major) == RTC_OPTIONAL_EXPORT)                                                            \
    jingle::name = reinterpret_cast<jingle::T##name>(dlsym(handle, #name));                           \
  else if ((from_major) < 8 || withAudio)                                                             \
    jingle::name = reinterpret_cast<jingle::T##name>(BindNativeEngineExport(handle, #name, missing));
    CORVANE_KOLT_EXPORTS(CORVANE_BIND_EXPORT)
#undef CORVANE_BIND_EXPORT

    if (!missing.isEmpty()) {
      errors += QStringLiteral(" MissingModules: ") + missing;
      UnloadNativeEngineLibrary();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[BindNativeEngineLibrary] EX ") + QString::fromLocal8Bit(e.what()), true);
    UnloadNativeEngineLibrary();
    return false;
  }
}

void UnloadNativeEngineLibrary() {
  std::lock_guard bind(g_bindLock);
  void* handle = nullptr;
  {
    std::lock_guard lock(g_stateLock);
    // The handle is taken out under the lock, so only one call closes it; a further unload finds
    // null and returns.
    handle = g_library;
    g_library = nullptr;
  }
  if (!handle) return;
  g_loaded.store(false);
  clearExports();
  // Because of RTLD_NODELETE this gives up the reference but leaves the code mapped, so a library
  // thread still running does not lose the code under it.
  dlclose(handle);
}

bool NativeEngineLoaded() { return g_loaded.load(); }

CT_ProgramVersionInfo NativeEngineVersion() {
  std::lock_guard lock(g_stateLock);
  // Returns a copy made under the lock. An unload does not reset it, so afterwards it still tells
  // the version of the library loaded last.
  return g_version;
}
