#pragma once
// Binding of the native engine library "CorvaneKOLT.dll" (on Linux the shared library
// libCorvaneKOLT.so next to the executable): the callback records handed to it, one
// process-wide function pointer per export, and the loader, dependency probe, binder and
// unloader.
//
// Every export has C linkage. Handles are opaque 64-bit values (0 = none); texts are
// NUL-terminated UTF-8 unless the header says UTF-16; Boolean results and flag bytes are one
// byte (0 = false).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <type_traits>

#include "CorvaneKOLT.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"

// ---- Callback records and exports ------------------------------------------------------
// The library's C header is the one declaration of its interface: the callback records
// (PeerConnectionCallback, SDPCallback, DCCallback, StatsCallback, VideoRendererCallback,
// VirtualCaptureCallback) and every export with its arguments and result come from it, and
// CORVANE_KOLT_EXPORTS lists the exports in binding order (from_major 8: the twelve audio
// exports, looked up and required only from a library of major version 8 or more;
// RTC_OPTIONAL_EXPORT: looked up always, null when the library lacks it).
using PSDPCallback = SDPCallback*;
using PVirtualCaptureCallback = VirtualCaptureCallback*;

static_assert(std::is_same_v<TRtcHandle, rtc_handle>);

// One process-wide pointer per export, null while unbound. Written only by the binder and
// the unloader (on the thread that builds and destroys the client component) and read from
// any thread in between. They live in a namespace so that they never share a symbol name
// with the library's own exports.
namespace jingle {
#define CORVANE_DECLARE_EXPORT(name, from_major) \
  using T##name = decltype(&::name);              \
  extern T##name name;
CORVANE_KOLT_EXPORTS(CORVANE_DECLARE_EXPORT)
#undef CORVANE_DECLARE_EXPORT
}  // namespace jingle

// Loads and binds the engine library when it is not loaded yet. True only when this call
// loaded it and found every required export; otherwise false with the reasons in errors. A
// call while the library is loaded binds nothing and returns false with empty errors.
// `name` is the system's library name or a rooted path to the file.
bool BindNativeEngineLibrary(QString& errors, const QString& name = QStringLiteral("CorvaneKOLT.dll"));

// Loads the library `name` (the system's name, mapped to the shared library next to the
// executable, or a rooted path). Returns the handle, or null with the reasons in error.
void* LoadNativeEngineLibrary(const QString& name, QString& error);

// Loads the engine library `name` ahead of its bind and lets it start its media framework
// (rtc_init), so the first connection does not wait for that. Binds nothing: the library's
// code stays mapped and a later BindNativeEngineLibrary reaches the same copy. False when the
// library cannot be loaded or has no rtc_init (the bind reports why, as without this step).
bool WarmUpNativeEngineLibrary(const QString& name = QStringLiteral("CorvaneKOLT.dll"));

// Lists the GStreamer elements the engine needs that this computer lacks, each followed by
// ", "; empty when all are present.
void CheckNativeEngineDependencies(QString& missing);

// The GStreamer elements the engine needs, in probe order.
const QStringList& NativeEngineDependencies();

// Looks up one export by name; a missing name is added to missing (", " between names).
void* BindNativeEngineExport(void* handle, const char* name, QString& missing);

// Forgets the library and clears every export pointer. Call it only after everything that
// lets the library call back has been released (factories, audio modules, connections).
// The library's code stays mapped for the rest of the process, so an engine thread that
// is still winding down never runs into unmapped code.
void UnloadNativeEngineLibrary();

// True between a successful bind and the unload.
bool NativeEngineLoaded();

// Version of the library of the last successful load (all zeros before).
CT_ProgramVersionInfo NativeEngineVersion();
