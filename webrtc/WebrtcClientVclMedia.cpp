// Local media of the client component: audio modules, the local stream with its screen (or
// camera, or virtual) source and tracks, voice call and system audio, remote streams, the
// local preview, the privacy screen and the run-time capture changes.

#include <cstring>
#include <exception>

#include "RTCCallbackContexts.h"
#include "WebrtcClientVcl.h"

namespace {

// Ids below 998 count as real capture devices. With no capturer present, id 0 switches video off
// in StartStreaming, while 998 and above, the virtual 1000 included, leaves it on.
constexpr int kCameraNoDevice = 998;
constexpr int kCameraVirtual = 1000;

QString exceptionText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

}  // namespace

// ---- Audio modules --------------------------------------------------------------------------

void TWebRtcClientVcl::CreateAudioModules() {
  // Each module has its own try block, so an exception in one still lets the other be created.
  // Handle 0 stands for "no module" and is what the later code tests for.
  try {
    FAdmSystem.store(jingle::rtc_create_loopback_audio_module());
    WriteLog(FAdmSystem.load() ? QStringLiteral("[Constructor] FAdmSystem (LOOPBACK - audio sistema) creato OK")
                               : QStringLiteral("[Constructor] ERRORE: FAdmSystem NON creato!"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Constructor] Create FAdmSystem EX ") + exceptionText(e));
    FAdmSystem.store(0);
  }
  try {
    FAdmMicrophone.store(jingle::rtc_create_audio_module());
    WriteLog(FAdmMicrophone.load()
                 ? QStringLiteral("[Constructor] FAdmMicrophone (NORMALE - mic + playout) creato OK")
                 : QStringLiteral("[Constructor] ERRORE: FAdmMicrophone NON creato!"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[Constructor] Create FAdmMicrophone EX ") + exceptionText(e));
    FAdmMicrophone.store(0);
  }
  // A module that fails its init is destroyed and its handle set back to 0, so streaming and
  // playout skip it instead of using a module that never started.
  if (const TRtcHandle system = FAdmSystem.load()) {
    const std::int32_t init = jingle::rtc_audio_module_init(system);
    if (init != 0) {
      WriteLog(QStringLiteral("[Constructor] FAdmSystem not initialized (init=") + QString::number(init) +
               QStringLiteral(") - ADM distrutto, factory usera nil"));
      jingle::rtc_destroy_audio_module(system);
      FAdmSystem.store(0);
    } else {
      WriteLog(QStringLiteral("[Constructor] FAdmSystem initialized"));
    }
  }
  if (const TRtcHandle mic = FAdmMicrophone.load()) {
    if (jingle::rtc_audio_module_init(mic) != 0) {
      WriteLog(QStringLiteral("[Constructor] FAdmMicrophone not initialized"));
      jingle::rtc_destroy_audio_module(mic);
      FAdmMicrophone.store(0);
    } else {
      WriteLog(QStringLiteral("[Constructor] FAdmMicrophone initialized"));
    }
  }
}

void TWebRtcClientVcl::DestroyAudioModules() {
  // exchange(0) takes the handle out in one step: a second call finds 0 and cannot destroy the
  // module twice. Recording stops before the terminate, and the destroy comes last.
  if (const TRtcHandle system = FAdmSystem.exchange(0)) {
    if (AudioExports()) {
      jingle::rtc_audio_module_stop_recording(system);
      jingle::rtc_audio_module_terminate(system);
    }
    jingle::rtc_destroy_audio_module(system);
  }
  // This module also plays the remote sound, started in DoAddRemoteStream, so it has a playout to
  // stop besides its recording.
  if (const TRtcHandle mic = FAdmMicrophone.exchange(0)) {
    if (AudioExports()) {
      jingle::rtc_audio_module_stop_recording(mic);
      jingle::rtc_audio_module_stop_playout(mic);
      jingle::rtc_audio_module_terminate(mic);
    }
    jingle::rtc_destroy_audio_module(mic);
  }
}

// ---- Streaming ------------------------------------------------------------------------------

void TWebRtcClientVcl::StartStreaming() {
  // The order is stream, video track, audio recording and tracks, existing peers, then the
  // streaming flag. The peers are given the stream only once its tracks are in it.
  if (!Bound()) return;
  WriteLog(QStringLiteral("[StartStreaming] rtc_create_stream "));
  if (const TRtcHandle old = FLocalStream.exchange(0)) jingle::rtc_destroy_stream(old);
  // Parked tracks were switched off in an earlier stream. They are forgotten here, or
  // SwitchAudioTrack would later wake a track that the new stream does not hold.
  FParkedMicTrack.store(0);
  FParkedSystemTrack.store(0);
  const TRtcHandle factory = FFactory.load();
  const TRtcHandle stream = jingle::rtc_create_stream(factory, "ARDAMS");
  FLocalStream.store(stream);

  FCaptureDevices.store(jingle::rtc_capturer_count());
  const int camera = FCameraId.load();
  // With a capturer count of 0, camera id 0 turns video off and only the audio part below runs; id
  // 1000 passes, as the virtual source needs no device.
  if (FCaptureDevices.load() == 0 && camera < kCameraNoDevice) FVideoCallEnabled.store(false);

  if (FVideoCallEnabled.load()) {
    // These defaults hold for each constraint left at 0. With MaxWidth 1280 and the other fields
    // 0, the source is created as 1280x480 at 30 frames.
    int width = 640, height = 480, fps = 30;
    const TRtcHandle constraints = jingle::rtc_create_constraints();
    const TRtcHandle mandatory = jingle::rtc_get_options(constraints, 1);
    const auto option = [&](const char* name, std::int32_t value) {
      jingle::rtc_add_option(mandatory, name, QByteArray::number(value).constData());
    };
    const TVideoConstraints v = VideoConstraints();
    // The assignment inside the argument does two jobs: it records the option and replaces the
    // default that the source is created with below.
    if (v.MaxHeight != 0) option("maxHeight", height = v.MaxHeight);
    if (v.MaxWidth != 0) option("maxWidth", width = v.MaxWidth);
    if (v.MaxFramerate != 0) option("maxFrameRate", fps = v.MaxFramerate);
    // The minimum rate has no local variable behind it, so unlike the three maximums it does not
    // reach the source.
    if (v.MinFramerate != 0) option("minFrameRate", v.MinFramerate);
    // Only recorded: the source takes the size and rate itself.
    jingle::rtc_destroy_constraints(constraints);

    // The old source is taken out and destroyed before the new one is created, so the two never
    // capture side by side.
    if (const TRtcHandle old = FVideoSource.exchange(0)) jingle::rtc_destroy_source(old);
    TRtcHandle source = 0;
    const std::uint8_t forceGdi = FForceCGICapture.load() ? 1 : 0;
    // The order of the tests decides: a virtual source wins over a window to exclude, and a
    // non-zero window handle wins over the plain source. The GDI flag is passed only to the last
    // two.
    if (camera == kCameraVirtual) {
      source = jingle::rtc_create_virtual_source(width, height, fps, &FCaptureCallback);
    } else if (const std::uint64_t window = FWindowToExclude.load()) {
      source = jingle::rtc_create_source_exclude_form(width, height, fps, camera, 0, window, forceGdi);
    } else {
      source = jingle::rtc_create_source(width, height, fps, camera, 0, forceGdi);
    }
    FVideoSource.store(source);

    // The track of a stream before ended with its source: the new source gets a track of its own.
    WriteLog(QStringLiteral("[StartStreaming] rtc_create_videotrack "));
    const TRtcHandle track = jingle::rtc_create_videotrack(factory, source, "ARDAMSv0");
    FLocalVideoTrack.store(track);
    WriteLog(QStringLiteral("[StartStreaming] rtc_add_videotrack "));
    jingle::rtc_add_videotrack(stream, track);
  }

  if (!AudioExports()) {
    WriteLog(QStringLiteral("[StartStreaming] Dll not has Audio module"));
  } else {
    // System sound needs one switch, the microphone two: audio calls must be enabled and a voice
    // call active. A call started before streaming is therefore picked up here.
    const bool system = FSystemAudioEnabled.load();
    const bool voice = FAudioCallEnabled.load() && FVoiceCallActive.load();
    // Recording depends on the module and the track below on its factory. They are tested apart,
    // so a missing module does not prevent the track from being created.
    if (const TRtcHandle adm = FAdmSystem.load(); system && adm) {
      jingle::rtc_audio_module_init_recording(adm);
      jingle::rtc_audio_module_start_recording(adm);
      WriteLog(QStringLiteral("[StartStreaming] Recording SISTEMA (loopback) avviato su FAdmSystem"));
    }
    if (const TRtcHandle adm = FAdmMicrophone.load(); voice && adm) {
      jingle::rtc_audio_module_init_recording(adm);
      jingle::rtc_audio_module_start_recording(adm);
      WriteLog(QStringLiteral("[StartStreaming] Recording MICROFONO avviato su FAdmMicrophone"));
    }
    if (system && factory) {
      const TRtcHandle track = jingle::rtc_create_audiotrack(factory, "ARDAMSa0_system");
      FLocalSystemTrack.store(track);
      jingle::rtc_add_audiotrack(stream, track);
      WriteLog(QStringLiteral("[StartStreaming] Track SISTEMA creata con FFactory (loopback)"));
    }
    // The microphone track comes from its own factory, which keeps it apart from the loopback
    // sound of FFactory. Both tracks go into the same stream.
    if (const TRtcHandle micFactory = FFactoryMicrophone.load(); voice && micFactory) {
      const TRtcHandle track = jingle::rtc_create_audiotrack(micFactory, "ARDAMSa0_mic");
      FLocalMicTrack.store(track);
      jingle::rtc_add_audiotrack(stream, track);
      WriteLog(QStringLiteral("[StartStreaming] Track MICROFONO creata con FFactoryMicrophone (normale)"));
    }
  }

  // Connections made before this stream (a restart) take its picture too.
  for (const auto& peer : FPeers.ToArray())
    if (const TRtcHandle pc = peer ? peer->GetPc() : 0) jingle::rtc_add_stream(pc, stream);

  // Set only after the stream and its tracks are stored. AddMicrophoneTrack, AddSystemAudioTrack
  // and switching on in SwitchAudioTrack do nothing until then.
  FInStreaming.store(true);
  if (FVideoCallEnabled.load()) {
    WriteLog(QStringLiteral("[StartStreaming] DoAddLocalStream "));
    DoAddLocalStream();
  }
}

int TWebRtcClientVcl::StopStreaming() {
  // Cleared first, so that a voice call or system audio switched on from now on adds no track to a
  // stream that is being taken down.
  FInStreaming.store(false);
  if (!Bound()) return 0;
  // The preview lets go of the track before the track ends with its source.
  StopLocalPreview();
  // StopLocalPreview still needs this handle to detach its renderer, so it is cleared only
  // afterwards, and before the source that ends the track is destroyed.
  FLocalVideoTrack.store(0);
  try {
    if (const TRtcHandle source = FVideoSource.exchange(0)) jingle::rtc_destroy_video_source(source);
    if (const TRtcHandle stream = FLocalStream.load()) {
      // The handle is cleared only when the library reports success and FLocalStream still holds
      // this same stream. After a failure it stays, and the next StartStreaming tries the destroy
      // again.
      TRtcHandle expected = stream;
      if (jingle::rtc_destroy_stream(stream) == 0) FLocalStream.compare_exchange_strong(expected, 0);
    }
  } catch (...) {
    WriteLog(QStringLiteral("[StopStreaming] EX unknown"));
  }
  // The sound recorded for the stream ends with it: a switch still on records again with the
  // next stream. The audio tracks are kept.
  if (AudioExports()) {
    // Only recording stops. Playout on the microphone module goes on, so the remote side can still
    // be heard after the local stream has ended.
    for (const TRtcHandle module : {FAdmSystem.load(), FAdmMicrophone.load()})
      if (module) jingle::rtc_audio_module_stop_recording(module);
  }
  return 0;
}

// The preview goes with the stream (its worker and its frames); the next stream starts it again.
void TWebRtcClientVcl::StopLocalPreview() {
  // The renderer is detached before the worker stops, so the library is told to stop sending
  // frames before the buffers go.
  if (const TRtcHandle track = FLocalVideoTrack.load(); track && Bound()) jingle::rtc_add_renderer(track, nullptr);
  {
    std::lock_guard lock(FPreviewLock);
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep. RenderLocalFrame also drops its frames once it is set.
    FPreviewStop = true;
  }
  FPreviewWake.notify_all();
  FPreviewThread.Release();
  // This pointer may refer to the pixels in FPreviewCurrent, so it is cleared before that buffer
  // is freed below.
  FLocalFrame.store(nullptr);
  std::lock_guard lock(FPreviewLock);
  // The flag goes back to false only after the thread's release. Left true, it would make the
  // worker of the next DoAddLocalStream return at once.
  FPreviewStop = false;
  FPreviewHasFrame = false;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity:
  // 1920x1080 pixels at 4 bytes are 8294400 bytes in each buffer.
  std::vector<std::uint8_t>().swap(FPreviewPending);
  std::vector<std::uint8_t>().swap(FPreviewCurrent);
}

void TWebRtcClientVcl::DoAddLocalStream() {
  const TRtcHandle track = FLocalVideoTrack.load();
  if (!track) return;
  ComponentContext();
  {
    std::lock_guard lock(FPreviewLock);
    // A repeated call finds the worker started and only attaches the renderer again, so there are
    // never two loops on the same buffers.
    if (!FPreviewThread.Started())
      FPreviewThread.Start(QStringLiteral("LocalPreviewLoop"), [this] { LocalPreviewLoop(); },
                           [this](const QString& Line) { WriteLog(Line); });
  }
  // The preview's frames only tell that a frame was sent: no pixels are converted for it.
  if (jingle::rtc_set_renderer_pixels) jingle::rtc_set_renderer_pixels(track, 0);
  // The renderer is attached last, when the worker is started and the pixel setting made, so both
  // already apply to the first frame.
  jingle::rtc_add_renderer(track, &FLocalRenderer);
  OnAddLocalStream.Raise(this);
}

// The library's thread only copies the frame (when it came with pixels); the worker publishes
// it. A frame that arrives while the previous one still waits replaces it.
void TWebRtcClientVcl::RenderLocalFrame(void* arg, const std::uint8_t* frame, std::int32_t width,
                                        std::int32_t height) {
  // Sizes of zero or below must not pass: a negative int converted to size_t below would become a
  // huge byte count.
  if (width <= 0 || height <= 0) return;
  const auto self = TCallbackContexts<TWebRtcClientVcl>::Lookup(arg);
  if (!self) return;
  {
    std::lock_guard lock(self->FPreviewLock);
    // Tested under the same lock that sets it, so a late frame cannot fill the buffers again while
    // StopLocalPreview is emptying them.
    if (self->FPreviewStop) return;
    self->FPreviewPixels = frame != nullptr;
    if (frame) {
      // Four bytes per pixel, so 640x480 gives 1228800 bytes. The factors are widened before the
      // multiplication so that large frames do not overflow an int.
      const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
      self->FPreviewPending.resize(bytes);
      std::memcpy(self->FPreviewPending.data(), frame, bytes);
    }
    self->FPreviewWidth = width;
    self->FPreviewHeight = height;
    self->FPreviewHasFrame = true;
  }
  // Notified after the lock is released, so the woken worker does not run straight into a mutex
  // still held here.
  self->FPreviewWake.notify_one();
}

void TWebRtcClientVcl::LocalPreviewLoop() {
  std::unique_lock lock(FPreviewLock);
  for (;;) {
    // The condition covers false wake-ups as well as a frame that came while the worker was busy
    // and whose notification nobody was waiting for.
    FPreviewWake.wait(lock, [this] { return FPreviewStop || FPreviewHasFrame; });
    if (FPreviewStop) return;
    const bool pixels = FPreviewPixels;
    // The swap hands the pixels over without copying. From here on the worker alone uses
    // FPreviewCurrent, while the library's thread writes into the other buffer.
    if (pixels) FPreviewCurrent.swap(FPreviewPending);
    FPreviewHasFrame = false;
    // Copied while the lock is held, because the next frame may change the size as soon as it is
    // released.
    const int width = FPreviewWidth, height = FPreviewHeight;
    // Rendering runs unlocked so that a slow RenderFrame does not hold up the library's thread.
    // The lock is taken again before the next wait, which requires it.
    lock.unlock();
    // The input desktop of Windows has no counterpart on X11: the worker already sees the
    // display it captures.
    SetLocalFrame(false, pixels ? FPreviewCurrent.data() : nullptr);
    try {
      RenderFrame(true, false, 0, QString(), width, height);
    } catch (...) {
      WriteLog(QStringLiteral("[LocalPreviewLoop] EX unknown"));
    }
    lock.lock();
  }
}

void TWebRtcClientVcl::SetLocalFrame(bool Local, const void* frame) {
  // Only the pointer is kept, not the pixels. What LocalPreviewLoop passes stays valid until its
  // next buffer swap or until StopLocalPreview frees the buffer.
  if (!Local) FLocalFrame.store(frame);
}

// ---- Remote streams -------------------------------------------------------------------------

void TWebRtcClientVcl::DoAddRemoteStream(const std::shared_ptr<IPeer>& peer, TRtcHandle stream) {
  const auto sender = std::dynamic_pointer_cast<TPeer>(peer);
  if (!sender || !Bound()) return;
  {
    std::lock_guard lock(FRemoteStreamLock);
    // A new stream replaces and destroys the old one, but the same handle delivered twice is kept:
    // 5 after 5 destroys nothing, 7 after 5 destroys 5. The render peer changes under the same
    // lock, so the two stay matched.
    if (const TRtcHandle old = FRemoteStream.exchange(stream); old && old != stream) jingle::rtc_destroy_stream(old);
    FRenderPeer = peer;
  }
  if (const TRtcHandle video = jingle::rtc_get_videotrack(stream, 0)) {
    sender->SetRemoteVideoTrack(video);
    jingle::rtc_add_renderer(video, sender->RemoteRenderer());
  }
  if (!AudioExports()) {
    WriteLog(QStringLiteral("[DoAddRemoteStream] Audio functions not enabled DLL version < 8"));
  } else if (const TRtcHandle audio = jingle::rtc_get_audiotrack(stream, 1)) {
    sender->SetRemoteAudioTrack(audio);
    const TRtcHandle mic = FAdmMicrophone.load();
    if (!mic) {
      WriteLog(QStringLiteral("[DoAddRemoteStream] ERRORE: FAdmMicrophone not assigned!"));
    } else {
      WriteLog(QStringLiteral("[DoAddRemoteStream] FAdmMicrophone assigned, attempting init_playout..."));
      // This answer is only logged; the playout is initialised either way.
      WriteLog(jingle::rtc_audio_module_is_playing(mic) == 1
                   ? QStringLiteral("[DoAddRemoteStream] WARNING: Playout already active!")
                   : QStringLiteral("[DoAddRemoteStream] Playout not active, proceeding with init..."));
      // Playout starts only after its init returned 0. It runs on the microphone module because
      // the other module is a loopback one for recording system sound.
      if (jingle::rtc_audio_module_init_playout(mic) != 0) {
        WriteLog(QStringLiteral(
            "[DoAddRemoteStream] ERRORE: Playout init failed (return -1) - Check audio output device!"));
      } else {
        WriteLog(QStringLiteral("[DoAddRemoteStream] Init playout SUCCESS on FAdmMicrophone (normal module)"));
        WriteLog(jingle::rtc_audio_module_start_playout(mic) != 0
                     ? QStringLiteral("[DoAddRemoteStream] ERRORE: Playout start failed (return -1)")
                     : QStringLiteral("[DoAddRemoteStream] Playout started on SPEAKER - READY to play audio!"));
      }
    }
  }
  // Raised whatever became of the sound: a stream without an audio track, or with a failed
  // playout, is still announced.
  OnAddRemoteStream.Raise(sender);
}

void TWebRtcClientVcl::MuteRemoteSystemAudio(bool mute) {
  if (!Bound() || !AudioExports()) return;
  const TRtcHandle stream = FRemoteStream.load();
  if (!stream) {
    WriteLog(QStringLiteral("[MuteRemoteSystemAudio] FRemoteStream=0, stream non ancora ricevuto"));
    return;
  }
  const TRtcHandle track = jingle::rtc_get_audiotrack(stream, 1);
  if (!track) {
    WriteLog(QStringLiteral("[MuteRemoteSystemAudio] audioTrack=0, traccia audio non disponibile"));
    return;
  }
  // State 0 silences the track and 1 makes it heard again. FRemoteAudioMuted changes only after
  // this call, so the early returns above leave it as it was.
  jingle::rtc_track_setstate(track, mute ? 0 : 1);
  FRemoteAudioMuted.store(mute);
  WriteLog(QStringLiteral("[MuteRemoteSystemAudio] mute=") + (mute ? QStringLiteral("True") : QStringLiteral("False")));
}

// ---- Voice call and system audio ------------------------------------------------------------

void TWebRtcClientVcl::AddMicrophoneTrack() {
  const TRtcHandle factory = FFactoryMicrophone.load();
  // A track handle already present ends the call. StartVoiceCall relies on this: when
  // SwitchAudioTrack has brought back a parked track, no second one is created.
  if (!Bound() || !FInStreaming.load() || !factory || FLocalMicTrack.load()) return;
  const TRtcHandle track = jingle::rtc_create_audiotrack(factory, "ARDAMSa0_mic");
  FLocalMicTrack.store(track);
  if (const TRtcHandle stream = FLocalStream.load(); stream && track) jingle::rtc_add_audiotrack(stream, track);
}

void TWebRtcClientVcl::AddSystemAudioTrack() {
  const TRtcHandle factory = FFactory.load();
  if (!Bound() || !FInStreaming.load() || !factory || FLocalSystemTrack.load()) return;
  const TRtcHandle track = jingle::rtc_create_audiotrack(factory, "ARDAMSa0_system");
  FLocalSystemTrack.store(track);
  if (const TRtcHandle stream = FLocalStream.load(); stream && track) jingle::rtc_add_audiotrack(stream, track);
}

// Switches a local audio track on or off while streaming. Off: the track falls silent and its
// module stops recording, then it is forgotten (it stays in the stream and with the peers).
// On: the module records again and a track switched off before is heard again.
void TWebRtcClientVcl::SwitchAudioTrack(std::atomic<TRtcHandle>& Track, std::atomic<TRtcHandle>& Parked,
                                        TRtcHandle Module, bool On) {
  if (!Bound() || !AudioExports()) return;
  if (!On) {
    // The exchange lets only one caller take the track, so it is silenced and parked once even if
    // two threads switch it off together.
    if (const TRtcHandle track = Track.exchange(0)) {
      jingle::rtc_track_setstate(track, 0);
      Parked.store(track);
    }
    if (Module) jingle::rtc_audio_module_stop_recording(Module);
    return;
  }
  // Nothing is recorded outside a stream. The caller has already set its switch, and
  // StartStreaming reads it and starts the recording itself.
  if (!FInStreaming.load()) return;
  if (Module) {
    jingle::rtc_audio_module_init_recording(Module);
    jingle::rtc_audio_module_start_recording(Module);
  }
  // The parked track returns only to an empty slot. With 12 parked and the slot at 0, 12 is active
  // again; if the slot holds 15 by then, 12 is silenced and 15 stays.
  if (const TRtcHandle parked = Parked.exchange(0)) {
    jingle::rtc_track_setstate(parked, 1);
    TRtcHandle none = 0;
    if (!Track.compare_exchange_strong(none, parked)) jingle::rtc_track_setstate(parked, 0);
  }
}

void TWebRtcClientVcl::StartVoiceCall() {
  // exchange returns the former value, so a second start while the call is active changes nothing.
  // The same test guards the stop and both system audio switches.
  if (FVoiceCallActive.exchange(true)) return;
  if (FAudioCallEnabled.load()) SwitchAudioTrack(FLocalMicTrack, FParkedMicTrack, FAdmMicrophone.load(), true);
  AddMicrophoneTrack();
}

void TWebRtcClientVcl::StopVoiceCall() {
  if (!FVoiceCallActive.exchange(false)) return;
  SwitchAudioTrack(FLocalMicTrack, FParkedMicTrack, FAdmMicrophone.load(), false);
}

void TWebRtcClientVcl::SetVoiceCallActive(bool Value) {
  if (Value == FVoiceCallActive.load()) return;
  if (Value)
    StartVoiceCall();
  else
    StopVoiceCall();
}

void TWebRtcClientVcl::EnableSystemAudio() {
  if (FSystemAudioEnabled.exchange(true)) return;
  // The switch comes first because it may restore a parked track; AddSystemAudioTrack then creates
  // one only if the slot is still empty.
  SwitchAudioTrack(FLocalSystemTrack, FParkedSystemTrack, FAdmSystem.load(), true);
  AddSystemAudioTrack();
}

void TWebRtcClientVcl::DisableSystemAudio() {
  if (!FSystemAudioEnabled.exchange(false)) return;
  SwitchAudioTrack(FLocalSystemTrack, FParkedSystemTrack, FAdmSystem.load(), false);
}

// ---- Capture controls -----------------------------------------------------------------------

bool TWebRtcClientVcl::ActivateBlackScreen(const QString& MessageToShow, const QString& WindowTitle) {
  const TRtcHandle source = FVideoSource.load();
  // Without a bound library or a video source there is nothing to act on and the answer is false.
  // The other capture controls follow the same rule.
  if (!Bound() || !source) return false;
  // The engine refuses the privacy screen where it cannot compose the desktop without its
  // window (a display without Composite or XRender, a virtual source): its answer is the result.
  const std::int32_t result = jingle::rtc_set_activate_BlackScreen(source, MessageToShow.utf16(), WindowTitle.utf16());
  if (result != 0) WriteLog(QStringLiteral("[ActivateBlackScreen] refused by the engine (") + QString::number(result) + QLatin1Char(')'));
  return result == 0;
}

bool TWebRtcClientVcl::DeActivateBlackScreen() {
  const TRtcHandle source = FVideoSource.load();
  if (!Bound() || !source) return false;
  return jingle::rtc_set_deactivate_BlackScreen(source) == 0;
}

bool TWebRtcClientVcl::GetBlackScreenStatus() {
  const TRtcHandle source = FVideoSource.load();
  if (!Bound() || !source) return false;
  return jingle::rtc_get_blackScreen_status(source);
}

bool TWebRtcClientVcl::ChangeMonitor(int numMonitor) {
  const TRtcHandle source = FVideoSource.load();
  if (!Bound() || !source) return false;
  // The number goes to the engine unchecked, and any answer other than 0 is reported as false.
  return jingle::rtc_set_monitor(source, numMonitor) == 0;
}

bool TWebRtcClientVcl::ChangeFPS(int fps) {
  const TRtcHandle source = FVideoSource.load();
  if (!Bound() || !source) return false;
  return jingle::rtc_set_fps(source, fps) == 0;
}

bool TWebRtcClientVcl::ChangeVideoQuality(const std::shared_ptr<IPeer>& peer, const TVideoConstraints& VParameter) {
  try {
    const TRtcHandle source = FVideoSource.load();
    if (!Bound() || !source) return false;
    ApplyBitrates(peer, VParameter);
    // The bitrates above concern one peer, but the source feeds the stream shared by all peers, so
    // the new rate applies to every one of them. True means that no exception occurred, not that
    // the engine accepted the rate.
    jingle::rtc_set_fps(source, VParameter.MaxFramerate);
    return true;
  } catch (...) {
    WriteLog(QStringLiteral("[ChangeVideoQuality] EX unknown"));
    return false;
  }
}

// ---- Audio devices --------------------------------------------------------------------------

int TWebRtcClientVcl::GetAudioSourceCount() {
  const TRtcHandle mic = FAdmMicrophone.load();
  if (!Bound() || !mic) return 0;
  const std::int32_t count = jingle::rtc_audio_source_count(mic);
  // A negative answer becomes 0, so callers can use the result directly as a loop limit.
  return count > 0 ? count : 0;
}

QString TWebRtcClientVcl::GetAudioSourceName(int index) {
  const TRtcHandle mic = FAdmMicrophone.load();
  if (!Bound() || !mic) return {};
  // The buffer starts zeroed, so if the library writes nothing the name is empty. The last byte is
  // forced to zero below, which limits a name to 255 bytes.
  char name[256] = {};
  jingle::rtc_audio_source_name(mic, name, index);
  name[sizeof(name) - 1] = '\0';
  return QString::fromUtf8(name);
}

void TWebRtcClientVcl::SetAudioSource(int index) {
  const TRtcHandle mic = FAdmMicrophone.load();
  if (Bound() && mic) jingle::rtc_set_audio_source(mic, index);
}
