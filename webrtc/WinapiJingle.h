#pragma once
// Binding of the native engine library "CorvaneKOLT.dll" (on Linux the shared library
// libCorvaneKOLT.so next to the executable): the callback records handed to it, one
// process-wide function pointer per export, and the loader, dependency probe, binder and
// unloader.
//
// Every export has C linkage. Handles are opaque 64-bit values (0 = none); texts are
// NUL-terminated UTF-8 unless the list says UTF-16; Boolean results and flag bytes are one
// byte (0 = false).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <type_traits>

#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"

// ---- Callback records -------------------------------------------------------------------
// Plain C-layout records of pointer-sized members, owned by the object that embeds them and
// kept at a fixed address for as long as the library may call them. `arg` is passed back as
// the first argument of every function of the record.

struct PeerConnectionCallback {
  void* arg;
  void (*add_stream)(void* arg, TRtcHandle stream);
  void (*remove_stream)(void* arg, TRtcHandle stream);
  void (*open_datachannel)(void* arg, TRtcHandle channel);
  void (*icestate_changed)(void* arg, std::int32_t state);
  void (*generate_icecandidate)(void* arg, TRtcHandle candidate);
  void (*icegathering_changed)(void* arg, std::int32_t state);  // left null by the transport
};

// `error` is null when the description was created.
struct SDPCallback {
  void* arg;
  void (*create_sdp)(void* arg, TRtcHandle description, const char* error);
  void (*set_sdp)(void* arg, const char* error);
};
using PSDPCallback = SDPCallback*;

struct DCCallback {
  void* arg;
  void (*receive_message)(void* arg, const std::uint8_t* data, std::uint32_t length);
};

// `pc` is the peer of the last statistics request; the library passes it back to get_stats.
struct StatsCallback {
  void* arg;
  void* pc;
  void (*get_stats)(void* arg, void* pc, const char* id, std::int64_t ts, const char* type, const char* key,
                    const char* value);
  void (*complete)(void* arg, void* pc);
};

// `frame` points to width x height 32-bit pixels.
struct VideoRendererCallback {
  void* arg;
  void (*set_size)(void* arg, std::int32_t width, std::int32_t height);
  void (*render_frame)(void* arg, const std::uint32_t* frame, std::int32_t width, std::int32_t height);
};

// Virtual capture source (camera id 1000), fed by the caller on an engine thread. The
// transport itself never fills it.
struct VirtualCaptureCallback {
  void* arg;
  // Capture starts at that size and rate; 0 = ready.
  int32_t (*start)(void* arg, int32_t width, int32_t height, int32_t fps);
  // Fills buffer (BGRA rows of `stride` bytes); 1 = a frame was written.
  int32_t (*get_frame)(void* arg, uint8_t* buffer, int32_t width, int32_t height, int32_t stride);
  void (*stop)(void* arg);
};
using PVirtualCaptureCallback = VirtualCaptureCallback*;

static_assert(std::is_standard_layout_v<PeerConnectionCallback> && sizeof(PeerConnectionCallback) == 7 * sizeof(void*));
static_assert(std::is_standard_layout_v<SDPCallback> && sizeof(SDPCallback) == 3 * sizeof(void*));
static_assert(std::is_standard_layout_v<DCCallback> && sizeof(DCCallback) == 2 * sizeof(void*));
static_assert(std::is_standard_layout_v<StatsCallback> && sizeof(StatsCallback) == 4 * sizeof(void*));
static_assert(std::is_standard_layout_v<VideoRendererCallback> && sizeof(VideoRendererCallback) == 3 * sizeof(void*));
static_assert(std::is_standard_layout_v<VirtualCaptureCallback> && sizeof(VirtualCaptureCallback) == 4 * sizeof(void*));

// ---- Exports ----------------------------------------------------------------------------
// X(name, audio, result, parameters), in binding order. audio = true: one of the twelve
// audio exports, looked up and required only from a library of major version 8 or more.
// Exports the system never calls are bound (they must exist) with the placeholder type
// void(void) and must not be called through it.
#define CORVANE_NATIVE_ENGINE_EXPORTS(X)                                                                         \
  X(rtc_init, false, void, (void))                                                                              \
  X(rtc_create_factory, false, TRtcHandle, (TRtcHandle audio_module))                                           \
  X(rtc_destroy_factory, false, std::int32_t, (TRtcHandle factory))                                             \
  X(rtc_create_iceservers, false, TRtcHandle, (void))                                                           \
  X(rtc_add_iceserver, false, void, (TRtcHandle list, const char* url, const char* username, const char* password)) \
  X(rtc_destroy_iceservers, false, void, (TRtcHandle list))                                                     \
  X(rtc_get_options, false, TRtcHandle, (TRtcHandle constraints, std::int32_t mandatory))                       \
  X(rtc_add_option, false, void, (TRtcHandle options, const char* name, const char* value))                     \
  X(rtc_create_stream, false, TRtcHandle, (TRtcHandle factory, const char* label))                              \
  X(rtc_destroy_stream, false, std::int32_t, (TRtcHandle stream))                                               \
  X(rtc_capturer_count, false, std::int32_t, (void))                                                            \
  X(rtc_destroy_source, false, void, (TRtcHandle source))                                                       \
  X(rtc_destroy_video_source, false, void, (TRtcHandle source))                                                 \
  X(rtc_stop_streaming, false, void, (void))                                                                    \
  X(rtc_enum_video_source, false, void, (void))                                                                 \
  X(rtc_create_source, false, TRtcHandle,                                                                       \
    (std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t camera_id, std::int32_t reserved,   \
     std::uint8_t force_gdi_capture))                                                                           \
  X(rtc_create_source_exclude_form, false, TRtcHandle,                                                          \
    (std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t camera_id, std::int32_t reserved,   \
     std::uint64_t window_to_exclude, std::uint8_t force_gdi_capture))                                          \
  X(rtc_create_virtual_source, false, TRtcHandle,                                                               \
    (std::int32_t width, std::int32_t height, std::int32_t fps, VirtualCaptureCallback* capture))               \
  X(rtc_create_videotrack, false, TRtcHandle, (TRtcHandle factory, TRtcHandle source, const char* label))       \
  X(rtc_create_audiotrack, false, TRtcHandle, (TRtcHandle factory, const char* label))                          \
  X(rtc_add_videotrack, false, void, (TRtcHandle stream, TRtcHandle track))                                     \
  X(rtc_add_track_to_peerconnection, false, void, (void))                                                       \
  X(rtc_set_video_bitrate, false, void,                                                                         \
    (TRtcHandle sender, std::int32_t min_bitrate, std::int32_t max_bitrate, std::int32_t max_framerate))        \
  X(rtc_get_sender_for_track, false, TRtcHandle, (TRtcHandle pc, TRtcHandle track))                             \
  X(rtc_remove_videotrack, false, void, (void))                                                                 \
  X(rtc_create_candidate, false, TRtcHandle, (const char* sdp_mid, std::int32_t mline_index, const char* candidate)) \
  X(rtc_create_sdp, false, TRtcHandle, (const char* type, const char* sdp))                                     \
  X(rtc_add_candidate, false, void, (TRtcHandle pc, TRtcHandle candidate))                                      \
  X(rtc_create_constraints, false, TRtcHandle, (void))                                                          \
  X(rtc_destroy_constraints, false, void, (TRtcHandle constraints))                                             \
  X(rtc_set_debug_level, false, void, (std::int32_t level))                                                     \
  X(rtc_add_audiotrack, false, void, (TRtcHandle stream, TRtcHandle track))                                     \
  X(rtc_remove_audiotrack, false, void, (void))                                                                 \
  X(rtc_track_setstate, false, void, (TRtcHandle track, std::int32_t enabled))                                  \
  X(rtc_add_renderer, false, void, (TRtcHandle track, VideoRendererCallback* renderer))                         \
  X(rtc_create_peerconnection, false, TRtcHandle,                                                               \
    (TRtcHandle factory, TRtcHandle iceservers, PeerConnectionCallback* observer))                              \
  X(rtc_add_stream, false, void, (TRtcHandle pc, TRtcHandle stream))                                            \
  X(rtc_create_answer, false, void,                                                                             \
    (TRtcHandle pc, SDPCallback* observer, std::int32_t start_bitrate, std::int32_t min_bitrate,                \
     std::int32_t max_bitrate))                                                                                 \
  X(rtc_create_offer, false, void,                                                                              \
    (TRtcHandle pc, SDPCallback* observer, std::int32_t start_bitrate, std::int32_t min_bitrate,                \
     std::int32_t max_bitrate))                                                                                 \
  X(rtc_setBitrate, false, void,                                                                                \
    (TRtcHandle pc, std::int32_t start_bitrate, std::int32_t min_bitrate, std::int32_t max_bitrate))            \
  X(rtc_set_sdp, false, void, (TRtcHandle pc, TRtcHandle description, std::int32_t local, SDPCallback* observer)) \
  X(rtc_get_videotrack, false, TRtcHandle, (TRtcHandle stream, std::int32_t index))                             \
  X(rtc_get_candidate, false, void, (void))                                                                     \
  X(rtc_get_candidate_var, false, bool,                                                                         \
    (TRtcHandle candidate, std::int32_t* mline_index, char* mid, std::int32_t mid_size, char* text,             \
     std::int32_t text_size))                                                                                   \
  X(rtc_get_CandidateSize, false, std::int32_t, (TRtcHandle candidate))                                         \
  X(rtc_get_CandidateMidSize, false, std::int32_t, (TRtcHandle candidate))                                      \
  X(rtc_get_sdp, false, void, (void))                                                                           \
  X(rtc_get_sdpSize, false, std::int32_t, (TRtcHandle description))                                             \
  X(rtc_get_sdpTypeSize, false, std::int32_t, (TRtcHandle description))                                         \
  X(rtc_get_sdp_var, false, bool,                                                                               \
    (TRtcHandle description, char* type, std::int32_t type_size, char* text, std::int32_t text_size))           \
  X(rtc_get_pc_sdp, false, void, (void))                                                                        \
  X(rtc_close, false, void, (TRtcHandle pc, std::uint8_t last_connection))                                      \
  X(rtc_get_stats, false, void, (TRtcHandle pc, StatsCallback* observer))                                       \
  X(rtc_create_datachannel, false, TRtcHandle,                                                                  \
    (TRtcHandle pc, const char* label, DCCallback* observer, std::uint8_t ordered, std::int32_t priority))      \
  X(rtc_close_datachannel, false, void, (TRtcHandle channel))                                                   \
  X(rtc_send_data, false, bool, (TRtcHandle channel, const std::uint8_t* data, std::int32_t length))           \
  X(rtc_send_dataByte, false, bool, (TRtcHandle channel, const std::uint8_t* data, std::int32_t length))       \
  X(rtc_datachannel_observe, false, void, (TRtcHandle channel, DCCallback* observer))                           \
  X(rtc_create_audio_module, false, TRtcHandle, (void))                                                         \
  X(rtc_get_audiotrack, true, TRtcHandle, (TRtcHandle stream, std::int32_t index))                              \
  X(rtc_audio_module_init, true, std::int32_t, (TRtcHandle module))                                             \
  X(rtc_audio_module_terminate, true, void, (TRtcHandle module))                                                \
  X(rtc_audio_module_init_recording, true, void, (TRtcHandle module))                                           \
  X(rtc_audio_module_start_recording, true, void, (TRtcHandle module))                                          \
  X(rtc_audio_module_stop_recording, true, void, (TRtcHandle module))                                           \
  X(rtc_audio_module_is_recording, true, void, (void))                                                          \
  X(rtc_audio_module_init_playout, true, std::int32_t, (TRtcHandle module))                                     \
  X(rtc_audio_module_start_playout, true, std::int32_t, (TRtcHandle module))                                    \
  X(rtc_audio_module_stop_playout, true, void, (TRtcHandle module))                                             \
  X(rtc_audio_module_is_playing, true, std::int32_t, (TRtcHandle module))                                       \
  X(rtc_create_loopback_audio_module, true, TRtcHandle, (void))                                                 \
  X(rtc_destroy_audio_module, false, void, (TRtcHandle module))                                                 \
  X(rtc_audio_source_count, false, std::int32_t, (TRtcHandle module))                                           \
  X(rtc_create_file_audio_module, false, void, (void))                                                          \
  X(rtc_audio_source_name, false, void, (TRtcHandle module, char* name256, std::int32_t index))                 \
  X(rtc_set_audio_source, false, void, (TRtcHandle module, std::int32_t index))                                 \
  X(rtc_capturer_name, false, void, (void))                                                                     \
  X(rtc_capturer_profile_count, false, void, (void))                                                            \
  X(rtc_capturer_profile, false, void, (void))                                                                  \
  X(rtc_set_monitor, false, std::int32_t, (TRtcHandle source, std::int32_t monitor))                            \
  X(rtc_get_buffered_amount, false, std::uint64_t, (TRtcHandle channel))                                       \
  X(rtc_get_dc_statistics, false, bool,                                                                         \
    (TRtcHandle channel, std::int64_t* max_send_queue_size, std::int32_t* messages_sent,                        \
     std::int32_t* messages_received, std::int64_t* bytes_sent, std::int64_t* bytes_received))                  \
  X(SetSessionNumber, false, void, (std::int32_t session_number))                                               \
  X(rtc_set_fps, false, std::int32_t, (TRtcHandle source, std::int32_t fps))                                    \
  X(rtc_set_activate_BlackScreen, false, void,                                                                  \
    (TRtcHandle source, const char16_t* message, const char16_t* window_title))                                 \
  X(rtc_set_deactivate_BlackScreen, false, void, (TRtcHandle source))                                           \
  X(rtc_get_blackScreen_status, false, bool, (TRtcHandle source))

// One process-wide pointer per export, null while unbound. Written only by the binder and
// the unloader (on the thread that builds and destroys the client component) and read from
// any thread in between. They live in a namespace so that they never share a symbol name
// with the library's own exports.
namespace jingle {
#define CORVANE_DECLARE_EXPORT(name, audio, result, params) \
  using T##name = result(*) params;                         \
  extern T##name name;
CORVANE_NATIVE_ENGINE_EXPORTS(CORVANE_DECLARE_EXPORT)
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
