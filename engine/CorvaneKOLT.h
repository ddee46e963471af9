/* CorvaneKOLT: the native WebRTC engine library (GStreamer webrtcbin + libnice).
 *
 * C interface, loaded with dlopen by the WebRTC transport and bound export by export.
 * Every export has C linkage and takes and returns plain C types only.
 *
 * Conventions
 * - Handles are opaque 64-bit values; 0 means none. A handle is an identifier, never a pointer:
 *   a stale or wrong handle is refused (0 / false / negative result), it never crashes.
 * - Texts are NUL-terminated UTF-8, except where marked UTF-16 (NUL-terminated, host order).
 * - "int32 result" exports answer 0 for success and a negative value for a failure unless the
 *   comment says otherwise. No export lets an exception out.
 * - Callback records are plain structures of pointer-sized members; the caller keeps them at a
 *   fixed address for as long as the object they were handed with lives. The first member arg is
 *   passed back as the first argument of every call. Callbacks run on the library's threads
 *   (webrtcbin's own thread, GStreamer streaming threads, capture threads), never on the caller's
 *   loop; a callback may call back into the library (e.g. rtc_set_sdp inside create_sdp,
 *   rtc_close inside remove_stream).
 * - After rtc_close (peer connection), rtc_close_datachannel, rtc_destroy_source /
 *   rtc_destroy_video_source (video source) and rtc_destroy_audio_module returned, no callback of
 *   that object runs any more; calls already running on other threads are waited for. A close
 *   made from inside one of the object's own callbacks does not wait for that callback.
 *
 * Objects made by the library and handed to a callback (the description of create_sdp, the
 * candidate of generate_icecandidate) are valid until that callback returns. A description
 * from rtc_create_sdp is consumed by rtc_set_sdp (local or remote), a candidate from
 * rtc_create_candidate by rtc_add_candidate.
 *
 * Data channels: every send is one SCTP message that holds exactly the bytes handed over, and
 * every message received is handed to receive_message exactly as it came; nothing is added,
 * split or joined, so any WebRTC peer reads what this library sends. The library advertises
 * RTC_MAX_MESSAGE_SIZE (256 KiB, what common WebRTC stacks take in one message) in its
 * descriptions; a send above the size the other side advertises (64 KiB when it advertises none)
 * is refused by webrtcbin, and both refusals are logged and answer false.
 * One exception, between two peers of this library only: GStreamer 1.22's SCTP hands a message
 * above 64 KiB on in pieces (of 66304 bytes and a rest, each as a message of its own, with no
 * mark of where the message ends), so a large message sent as one SCTP message would not arrive
 * whole at this library. Its descriptions therefore carry "a=x-corvane-pieces"; to a peer whose
 * description carries it, a message above RTC_WHOLE_MESSAGE_SIZE bytes goes as pieces of at most
 * RTC_WHOLE_MESSAGE_SIZE bytes, each starting with 0x01 (more follow) or 0x02 (the last), and
 * the receiving library joins them and hands the message up whole; such a message may be up to
 * RTC_MAX_JOINED_MESSAGE bytes. No protocol message starts with either byte; one that does all
 * the same goes to such a peer as a single piece (0x02 in front), so it is never taken for one.
 * Every other message stays exactly as sent. A peer without the mark gets every message as one
 * SCTP message, and every message from it is handed up as it came, but for one case: its SCTP
 * cut a message above 64 KiB the same way, into pieces of exactly RTC_SCTP_PIECE_SIZE bytes and
 * the shorter rest, with nothing that tells them apart from messages. The caller can hand the
 * library a length reader per first byte (rtc_set_length_reader): a message of exactly
 * RTC_SCTP_PIECE_SIZE bytes from such a peer whose reader answers a larger whole length (at most
 * RTC_MAX_MESSAGE_SIZE) is held, and the messages that follow on its channel (more of exactly
 * RTC_SCTP_PIECE_SIZE bytes while the rest is larger, then exactly the rest) are joined to it;
 * the whole is handed up as one message. A message that does not fit where a piece should come
 * ends the joining: what was held is dropped (logged) and that message is read on its own. A
 * message without a reader for its first byte, or whose reader answers its own length or less,
 * is handed up as it came, so two messages are never joined.
 * What the channels of one connection hold of messages whose pieces are still arriving (and of
 * the buffers kept between such messages) shares one budget, RTC_JOIN_BUDGET bytes: a piece that
 * would go above it drops its message (logged; the bytes are freed and the channel goes on). A
 * peer keeps at most RTC_MAX_REMOTE_CHANNELS channels it opened open at once; a further one is
 * closed at once and never announced (logged). rtc_add_option (any option set)
 * "CorvaneJoinBudget" and "CorvaneMaxRemoteChannels" set either for the connections created
 * afterwards; an empty value gives back the default.
 * A channel that rtc_create_datachannel makes while the connection is already negotiated is
 * made on a thread of the library (webrtcbin's own thread, which may be the caller's, cannot
 * make it); until it is open, what is sent on it is kept (up to RTC_MAX_SEND_QUEUE bytes, in
 * order) and goes out when it opens.
 * An empty send is refused and logged too: GStreamer 1.22 ends the channel on an empty message.
 * A send is also refused (false) while the channel is not open (but see the channels made after
 * negotiation above), or when it would raise the channel's
 * queue above RTC_MAX_SEND_QUEUE bytes (reported as MaxSendQueueSize); the caller retries.
 *
 * ICE address restriction
 * - The environment variable CORVANE_ICE_ADDRESSES (comma-separated IP addresses, for instance
 *   "127.0.0.1") restricts the local ICE candidates of every peer connection created afterwards
 *   to these addresses; TCP candidates and UPnP are then off.
 * - The same through the options the system passes: rtc_add_option (any option set,
 *   "CorvaneIceAddresses", "127.0.0.1,...") sets it for the whole library (peer connections created
 *   afterwards); an empty value removes it. The option wins over the environment variable.
 * - Without either, a TURN server on a loopback address (127.0.0.0/8, ::1, "localhost") still
 *   gets a loopback base for its allocation: with relay candidates only and every TURN server
 *   on loopback the local addresses are the loopback ones alone, else the interfaces' addresses
 *   and the loopback ones besides (libnice leaves loopback out of its own choice).
 * UPnP port mapping is always off.
 *
 * ICE transport policy
 * - rtc_add_option (any option set) "CorvaneIceTransportPolicy", "relay" makes every peer
 *   connection created afterwards use relay (TURN) candidates only; "all" or an empty value
 *   gives back every kind of candidate (the default).
 *
 * Video: the screen source (camera id 998 or 999) captures one monitor of the X display in
 * DISPLAY at its own size (monitors in XRandR order; the whole screen without XRandR); the width
 * and height passed to rtc_create_source are not applied to screens. Encoders VP8, VP9 and H264;
 * the codec is the first one of the negotiated video section that this library supports.
 * Renderer frames are 32-bit BGRA (blue, green, red, unused byte), rows packed (stride = width*4).
 * A frame handed to render_frame stays valid until two further frames were delivered, or until
 * its renderer was removed (rtc_add_renderer with null; a frame being handed over meanwhile stays
 * valid until its render_frame returned) or its pixels were left out (rtc_set_renderer_pixels):
 * the frames kept for a renderer go with it.
 * A local video track ends with its source: once rtc_destroy_source / rtc_destroy_video_source
 * returned, its handle is refused and its renderer removed, and the track is freed with the
 * last stream or connection that holds it. The remote tracks of a connection end so with
 * rtc_close.
 *
 * Privacy (black) screen: rtc_set_activate_BlackScreen covers the whole local screen with a
 * black window that shows the message (UTF-16, lines split at '\n') and carries the title; input
 * passes through it, and it stays above every other window. The frames keep showing the desktop
 * beneath it: while it is on, the capture composes the picture from the top-level windows
 * (Composite and XRender), leaving the black window out, and does so only after a window changed
 * (Damage), as the plain capture reads only after a change. The root's own background is no
 * window and comes black unless a wallpaper is published in _XROOTPMAP_ID. Activation answers -1
 * (and the state stays off) for a virtual source, or on a display without Composite 0.2 or
 * XRender; rtc_set_deactivate_BlackScreen gives the screen back and returns to the plain capture.
 */
#ifndef CORVANE_KOLT_H
#define CORVANE_KOLT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RTC_EXPORT __attribute__((visibility("default")))
#else
#define RTC_EXPORT
#endif

typedef uint64_t rtc_handle;

#define RTC_MAX_MESSAGE_SIZE (256u * 1024u)
#define RTC_WHOLE_MESSAGE_SIZE (64u * 1024u)
#define RTC_MAX_JOINED_MESSAGE (16u * 1024u * 1024u)
#define RTC_MAX_SEND_QUEUE (16ull * 1024ull * 1024ull)
#define RTC_JOIN_BUDGET (RTC_MAX_JOINED_MESSAGE + 4u * 1024u * 1024u)
#define RTC_MAX_REMOTE_CHANNELS 64
/* What GStreamer 1.22's SCTP hands on of a larger message at a time (see above). */
#define RTC_SCTP_PIECE_SIZE 66304u

/* ICE connection states passed to icestate_changed. */
enum {
  RTC_ICE_NEW = 0,
  RTC_ICE_CHECKING = 1,
  RTC_ICE_CONNECTED = 2,
  RTC_ICE_COMPLETED = 3,
  RTC_ICE_FAILED = 4,
  RTC_ICE_DISCONNECTED = 5,
  RTC_ICE_CLOSED = 6,
  RTC_ICE_MAX = 7
};

/* Data-channel priorities (rtc_create_datachannel). */
enum { RTC_PRIORITY_VERY_LOW = 0, RTC_PRIORITY_LOW = 1, RTC_PRIORITY_MEDIUM = 2, RTC_PRIORITY_HIGH = 3 };

/* ---------------------------------------------------------------- callback records */

typedef struct PeerConnectionCallback {
  void* arg;
  /* A remote stream (its tracks from the remote description) arrived / went away. */
  void (*add_stream)(void* arg, rtc_handle stream);
  void (*remove_stream)(void* arg, rtc_handle stream);
  /* The remote side opened a data channel; it is open already. Attach a receiver with
     rtc_datachannel_observe; messages arriving before that are kept for it. */
  void (*open_datachannel)(void* arg, rtc_handle channel);
  /* ICE connection state, RTC_ICE_*. */
  void (*icestate_changed)(void* arg, int32_t state);
  /* A local candidate; read it with rtc_get_candidate_var during the call. */
  void (*generate_icecandidate)(void* arg, rtc_handle candidate);
  /* ICE gathering state: 0 new, 1 gathering, 2 complete. May be null. */
  void (*icegathering_changed)(void* arg, int32_t state);
} PeerConnectionCallback;

typedef struct SDPCallback {
  void* arg;
  /* The description made by rtc_create_offer / rtc_create_answer, or error (description 0). */
  void (*create_sdp)(void* arg, rtc_handle description, const char* error);
  /* rtc_set_sdp finished: error is null on success. May be null. */
  void (*set_sdp)(void* arg, const char* error);
} SDPCallback;

typedef struct DCCallback {
  void* arg;
  /* One whole message as it was sent. data is valid during the call. */
  void (*receive_message)(void* arg, const uint8_t* data, uint32_t length);
} DCCallback;

typedef struct StatsCallback {
  void* arg;
  void* pc; /* passed back as it stands in the record when a value is reported */
  /* One value: id of the statistics object, its time stamp (microseconds), its type
     (W3C names: "outbound-rtp", "inbound-rtp", "candidate-pair", "transport", "data-channel",
     "track", ...), the member name and its value as text. */
  void (*get_stats)(void* arg, void* pc, const char* id, int64_t ts_us, const char* type, const char* key,
                    const char* value);
  /* All values of the request were reported. May be null. */
  void (*complete)(void* arg, void* pc);
} StatsCallback;

typedef struct VideoRendererCallback {
  void* arg;
  /* The frame size changed. May be null. */
  void (*set_size)(void* arg, int32_t width, int32_t height);
  /* One frame: width*height BGRA pixels, rows packed. */
  void (*render_frame)(void* arg, const uint8_t* frame, int32_t width, int32_t height);
} VideoRendererCallback;

typedef struct VirtualCaptureCallback {
  void* arg;
  /* Capture starts with this size and frame rate; a non-zero result refuses. May be null. */
  int32_t (*start)(void* arg, int32_t width, int32_t height, int32_t fps);
  /* Fill one BGRA frame of width*height pixels (stride bytes per row); answer 1 when a frame
     was written, 0 when there is none this time. Called fps times a second on a thread of the
     library. */
  int32_t (*get_frame)(void* arg, uint8_t* buffer, int32_t width, int32_t height, int32_t stride);
  /* Capture stops. May be null. */
  void (*stop)(void* arg);
} VirtualCaptureCallback;

/* ---------------------------------------------------------------- exports, binding order */

/*  1 */ RTC_EXPORT void rtc_init(void);
/*  2 */ RTC_EXPORT rtc_handle rtc_create_factory(rtc_handle audio_module);
/*  3 waits (ten seconds at most) until the connections closed so far have ended (rtc_close). */
/*    */ RTC_EXPORT int32_t rtc_destroy_factory(rtc_handle factory);
/*  4 */ RTC_EXPORT rtc_handle rtc_create_iceservers(void);
/*  5 */ RTC_EXPORT int32_t rtc_add_iceserver(rtc_handle list, const char* url, const char* username,
                                              const char* password);
/*  6 */ RTC_EXPORT int32_t rtc_destroy_iceservers(rtc_handle list);
/*  7 */ RTC_EXPORT rtc_handle rtc_get_options(rtc_handle constraints, int32_t mandatory);
/*  8 */ RTC_EXPORT int32_t rtc_add_option(rtc_handle options, const char* name, const char* value);
/*  9 */ RTC_EXPORT rtc_handle rtc_create_stream(rtc_handle factory, const char* label);
/* 10 */ RTC_EXPORT int32_t rtc_destroy_stream(rtc_handle stream);
/* 11 */ RTC_EXPORT int32_t rtc_capturer_count(void);
/* 12 */ RTC_EXPORT int32_t rtc_destroy_source(rtc_handle source);
/* 13 */ RTC_EXPORT int32_t rtc_destroy_video_source(rtc_handle source);
/* 14 */ RTC_EXPORT int32_t rtc_stop_streaming(rtc_handle source);
/* 15 */ RTC_EXPORT int32_t rtc_enum_video_source(int32_t index, char* name, int32_t name_size);
/* 16 camera_id 998/999 = screen; other ids are cameras, which this library does not capture (0). */
/*    */ RTC_EXPORT rtc_handle rtc_create_source(int32_t width, int32_t height, int32_t fps, int32_t camera_id,
                                                 int32_t reserved, uint8_t force_gdi);
/* 17 window: X window id the caller wants out of the capture; it is logged, and the screen is
 *    captured with it (the privacy screen's window is the one window this library leaves out). */
/*    */ RTC_EXPORT rtc_handle rtc_create_source_exclude_form(int32_t width, int32_t height, int32_t fps,
                                                              int32_t camera_id, int32_t reserved,
                                                              uint64_t window, uint8_t force_gdi);
/* 18 */ RTC_EXPORT rtc_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps,
                                                         VirtualCaptureCallback* callback);
/* 19 */ RTC_EXPORT rtc_handle rtc_create_videotrack(rtc_handle factory, rtc_handle source, const char* label);
/* 20 0 when the factory has no initialised audio module. */
/*    */ RTC_EXPORT rtc_handle rtc_create_audiotrack(rtc_handle factory, const char* label);
/* 21 */ RTC_EXPORT int32_t rtc_add_videotrack(rtc_handle stream, rtc_handle track);
/* 22 */ RTC_EXPORT int32_t rtc_add_track_to_peerconnection(rtc_handle pc, rtc_handle track);
/* 23 bit rates in bits per second (0 = unchanged), max_fps 0 = unchanged. */
/*    */ RTC_EXPORT int32_t rtc_set_video_bitrate(rtc_handle sender, int32_t min_bps, int32_t max_bps,
                                                  int32_t max_fps);
/* 24 */ RTC_EXPORT rtc_handle rtc_get_sender_for_track(rtc_handle pc, rtc_handle track);
/* 25 */ RTC_EXPORT int32_t rtc_remove_videotrack(rtc_handle stream, rtc_handle track);
/* 26 */ RTC_EXPORT rtc_handle rtc_create_candidate(const char* mid, int32_t mline_index, const char* candidate);
/* 27 type "offer", "answer", "pranswer" or "rollback". */
/*    */ RTC_EXPORT rtc_handle rtc_create_sdp(const char* type, const char* description);
/* 28 */ RTC_EXPORT int32_t rtc_add_candidate(rtc_handle pc, rtc_handle candidate);
/* 29 */ RTC_EXPORT rtc_handle rtc_create_constraints(void);
/* 30 */ RTC_EXPORT int32_t rtc_destroy_constraints(rtc_handle constraints);
/* 31 0 verbose .. 2 warnings .. 4 nothing; log lines go to standard error. */
/*    */ RTC_EXPORT int32_t rtc_set_debug_level(int32_t level);
/* 32 */ RTC_EXPORT int32_t rtc_add_audiotrack(rtc_handle stream, rtc_handle track);
/* 33 */ RTC_EXPORT int32_t rtc_remove_audiotrack(rtc_handle stream, rtc_handle track);
/* 34 */ RTC_EXPORT int32_t rtc_track_setstate(rtc_handle track, int32_t enabled);
/* 35 */ RTC_EXPORT int32_t rtc_add_renderer(rtc_handle video_track, VideoRendererCallback* renderer);
/* 36 */ RTC_EXPORT rtc_handle rtc_create_peerconnection(rtc_handle factory, rtc_handle ice_servers,
                                                         PeerConnectionCallback* observer);
/* 37 stream 0 is accepted (nothing to send). Add streams before the offer or answer. */
/*    */ RTC_EXPORT int32_t rtc_add_stream(rtc_handle pc, rtc_handle stream);
/* 38 */ RTC_EXPORT int32_t rtc_create_answer(rtc_handle pc, SDPCallback* observer, int32_t start_bps,
                                              int32_t min_bps, int32_t max_bps);
/* 39 */ RTC_EXPORT int32_t rtc_create_offer(rtc_handle pc, SDPCallback* observer, int32_t start_bps,
                                             int32_t min_bps, int32_t max_bps);
/* 40 */ RTC_EXPORT int32_t rtc_setBitrate(rtc_handle pc, int32_t start_bps, int32_t min_bps, int32_t max_bps);
/* 41 local: 1 = local description, 0 = remote. observer may be null. */
/*    */ RTC_EXPORT int32_t rtc_set_sdp(rtc_handle pc, rtc_handle description, int32_t local, SDPCallback* observer);
/* 42 */ RTC_EXPORT rtc_handle rtc_get_videotrack(rtc_handle stream, int32_t index);
/* 43 copies the candidate text (NUL-terminated) into buffer; answers its length, -1 on failure. */
/*    */ RTC_EXPORT int32_t rtc_get_candidate(rtc_handle candidate, char* buffer, int32_t size);
/* 44 Sizes are the room in the buffers in bytes. A text is copied whole when it fits; a NUL
      follows it when room is left (callers pass length+1 zeroed bytes and the length). False
      when a text does not fit or the handle is unknown. */
/*    */ RTC_EXPORT bool rtc_get_candidate_var(rtc_handle candidate, int32_t* mline_index, char* mid,
                                               int32_t mid_size, char* text, int32_t text_size);
/* 45 */ RTC_EXPORT int32_t rtc_get_CandidateSize(rtc_handle candidate);
/* 46 */ RTC_EXPORT int32_t rtc_get_CandidateMidSize(rtc_handle candidate);
/* 47 copies the description text like rtc_get_candidate. */
/*    */ RTC_EXPORT int32_t rtc_get_sdp(rtc_handle description, char* buffer, int32_t size);
/* 48 */ RTC_EXPORT int32_t rtc_get_sdpSize(rtc_handle description);
/* 49 */ RTC_EXPORT int32_t rtc_get_sdpTypeSize(rtc_handle description);
/* 50 same buffer rules as rtc_get_candidate_var. */
/*    */ RTC_EXPORT bool rtc_get_sdp_var(rtc_handle description, char* type, int32_t type_size, char* text,
                                         int32_t text_size);
/* 51 local 1 = current local description, 0 = remote; like rtc_get_candidate. */
/*    */ RTC_EXPORT int32_t rtc_get_pc_sdp(rtc_handle pc, int32_t local, char* buffer, int32_t size);
/* 52 returns at once; no callback of the connection or its channels runs once it has returned.
      What the channels sent before still leaves: the connection ends on a thread of the library
      once the far side has acknowledged it, or has stopped acknowledging (a second without
      progress, five seconds in all). rtc_destroy_factory waits for connections still ending. */
/*    */ RTC_EXPORT int32_t rtc_close(rtc_handle pc, uint8_t last_connection);
/* 53 values arrive through get_stats on a library thread, then complete. */
/*    */ RTC_EXPORT int32_t rtc_get_stats(rtc_handle pc, StatsCallback* observer);
/* 54 */ RTC_EXPORT rtc_handle rtc_create_datachannel(rtc_handle pc, const char* label, DCCallback* observer,
                                                      uint8_t ordered, int32_t priority);
/* 55 */ RTC_EXPORT int32_t rtc_close_datachannel(rtc_handle channel);
/* 56 */ RTC_EXPORT bool rtc_send_data(rtc_handle channel, const uint8_t* data, uint32_t length);
/* 57 */ RTC_EXPORT bool rtc_send_dataByte(rtc_handle channel, const uint8_t* data, uint32_t length);
/* 58 */ RTC_EXPORT int32_t rtc_datachannel_observe(rtc_handle channel, DCCallback* observer);
/* 59 */ RTC_EXPORT rtc_handle rtc_create_audio_module(void);
/* 60 index 1 (any index) = the first audio track. */
/*    */ RTC_EXPORT rtc_handle rtc_get_audiotrack(rtc_handle stream, int32_t index);
/* 61 -1 when no sound server answers. */
/*    */ RTC_EXPORT int32_t rtc_audio_module_init(rtc_handle module);
/* 62 */ RTC_EXPORT int32_t rtc_audio_module_terminate(rtc_handle module);
/* 63 */ RTC_EXPORT int32_t rtc_audio_module_init_recording(rtc_handle module);
/* 64 */ RTC_EXPORT int32_t rtc_audio_module_start_recording(rtc_handle module);
/* 65 */ RTC_EXPORT int32_t rtc_audio_module_stop_recording(rtc_handle module);
/* 66 1 = recording, 0 = not. */
/*    */ RTC_EXPORT int32_t rtc_audio_module_is_recording(rtc_handle module);
/* 67 */ RTC_EXPORT int32_t rtc_audio_module_init_playout(rtc_handle module);
/* 68 */ RTC_EXPORT int32_t rtc_audio_module_start_playout(rtc_handle module);
/* 69 */ RTC_EXPORT int32_t rtc_audio_module_stop_playout(rtc_handle module);
/* 70 1 = playing, 0 = not. */
/*    */ RTC_EXPORT int32_t rtc_audio_module_is_playing(rtc_handle module);
/* 71 records what the computer plays (monitor source of the default output). */
/*    */ RTC_EXPORT rtc_handle rtc_create_loopback_audio_module(void);
/* 72 */ RTC_EXPORT int32_t rtc_destroy_audio_module(rtc_handle module);
/* 73 */ RTC_EXPORT int32_t rtc_audio_source_count(rtc_handle module);
/* 74 not provided: answers 0. */
/*    */ RTC_EXPORT rtc_handle rtc_create_file_audio_module(const char* file_name);
/* 75 buffer of 256 bytes: UTF-8 name, NUL-terminated (cut to fit). */
/*    */ RTC_EXPORT int32_t rtc_audio_source_name(rtc_handle module, char* buffer, int32_t index);
/* 76 index -1 = the default device. */
/*    */ RTC_EXPORT int32_t rtc_set_audio_source(rtc_handle module, int32_t index);
/* 77 */ RTC_EXPORT int32_t rtc_capturer_name(int32_t index, char* buffer, int32_t size);
/* 78 */ RTC_EXPORT int32_t rtc_capturer_profile_count(int32_t index);
/* 79 */ RTC_EXPORT int32_t rtc_capturer_profile(int32_t index, int32_t profile, int32_t* width, int32_t* height,
                                                 int32_t* fps);
/* 80 */ RTC_EXPORT int32_t rtc_set_monitor(rtc_handle source, int32_t monitor);
/* 81 bytes queued for sending; -1 for an unknown channel. */
/*    */ RTC_EXPORT int64_t rtc_get_buffered_amount(rtc_handle channel);
/* 82 */ RTC_EXPORT bool rtc_get_dc_statistics(rtc_handle channel, int64_t* max_send_queue_size,
                                               int32_t* messages_sent, int32_t* messages_received,
                                               int64_t* bytes_sent, int64_t* bytes_received);
/* 83 Windows session number: recorded only. */
/*    */ RTC_EXPORT void SetSessionNumber(int32_t session_number);
/* 84 */ RTC_EXPORT int32_t rtc_set_fps(rtc_handle source, int32_t fps);
/* 85 message and title are UTF-16. */
/*    */ RTC_EXPORT int32_t rtc_set_activate_BlackScreen(rtc_handle source, const uint16_t* message,
                                                         const uint16_t* title);
/* 86 */ RTC_EXPORT int32_t rtc_set_deactivate_BlackScreen(rtc_handle source);
/* 87 */ RTC_EXPORT bool rtc_get_blackScreen_status(rtc_handle source);
/* 88 One message of tag_length bytes of tag followed by length bytes of data, sent like
      rtc_send_dataByte without the caller joining the two first (each byte is copied once on its
      way to the channel). tag_length + length within the limits above. Optional: a library
      without it is bound all the same, and callers then join tag and data themselves. */
/*    */ RTC_EXPORT bool rtc_send_tagged(rtc_handle channel, const uint8_t* tag, uint32_t tag_length,
                                         const uint8_t* data, uint32_t length);

/* 89 The length reader for messages whose first byte is tag, on the channels of the connection
      pc from peers without the piece mark (see "Data channels" above); reader NULL removes it.
      A reader gets the bytes of a message received so far and answers the whole message's
      length, or a negative value when they do not tell it. It runs on the library's threads and
      must not call the library. Optional, like rtc_send_tagged. */
typedef int64_t (*rtc_length_reader)(const uint8_t* data, uint32_t length);
/*    */ RTC_EXPORT int32_t rtc_set_length_reader(rtc_handle pc, uint8_t tag, rtc_length_reader reader);

/* 90 What the renderer of video_track is handed: pixels 1 (the default) each frame as BGRA pixels;
      0 render_frame with frame NULL and the frame's size, for a renderer that only needs to know
      of each frame: nothing is converted or kept for it, and the frames kept so far are let go.
      The choice stays with the track across rtc_add_renderer. Optional, like rtc_send_tagged: a
      library without it hands pixels. */
/*    */ RTC_EXPORT int32_t rtc_set_renderer_pixels(rtc_handle video_track, int32_t pixels);

/* 91 How long (milliseconds) the far side of pc has sent nothing while packets kept leaving
      towards it through the connection's transport, for a connection that sends video (a host
      to its controllers): 0 while it answers (its RTCP reports of the video, its SCTP's
      acknowledgements), before it first answered, and on a connection that sends no video.
      Counted only once packets left towards it 4 s or more after its last arrival (a far side
      that was sent nothing since owes no answer). The connection is left as it is: a far
      side heard again goes on as before. -1 for a wrong handle. Optional, like rtc_send_tagged:
      a library without it never reports a silence. */
/*    */ RTC_EXPORT int64_t rtc_get_far_side_silence(rtc_handle pc);

/* ---------------------------------------------------------------- the export list */

/* Every export above, in binding order, as X(name, from_major). from_major 8 marks the twelve
   audio exports that a library of an older major version does not have; 0 = every version;
   RTC_OPTIONAL_EXPORT an export that a library of any version may lack (bound when present,
   never required). Binders, stand-ins and checks iterate this list and take each type from the
   declaration. */
#define RTC_EXPORT_COUNT 91
#define RTC_AUDIO_EXPORT_COUNT 12
#define RTC_OPTIONAL_EXPORT (-1)
#define RTC_OPTIONAL_EXPORT_COUNT 4
#define CORVANE_KOLT_EXPORTS(X) \
  X(rtc_init, 0) \
  X(rtc_create_factory, 0) \
  X(rtc_destroy_factory, 0) \
  X(rtc_create_iceservers, 0) \
  X(rtc_add_iceserver, 0) \
  X(rtc_destroy_iceservers, 0) \
  X(rtc_get_options, 0) \
  X(rtc_add_option, 0) \
  X(rtc_create_stream, 0) \
  X(rtc_destroy_stream, 0) \
  X(rtc_capturer_count, 0) \
  X(rtc_destroy_source, 0) \
  X(rtc_destroy_video_source, 0) \
  X(rtc_stop_streaming, 0) \
  X(rtc_enum_video_source, 0) \
  X(rtc_create_source, 0) \
  X(rtc_create_source_exclude_form, 0) \
  X(rtc_create_virtual_source, 0) \
  X(rtc_create_videotrack, 0) \
  X(rtc_create_audiotrack, 0) \
  X(rtc_add_videotrack, 0) \
  X(rtc_add_track_to_peerconnection, 0) \
  X(rtc_set_video_bitrate, 0) \
  X(rtc_get_sender_for_track, 0) \
  X(rtc_remove_videotrack, 0) \
  X(rtc_create_candidate, 0) \
  X(rtc_create_sdp, 0) \
  X(rtc_add_candidate, 0) \
  X(rtc_create_constraints, 0) \
  X(rtc_destroy_constraints, 0) \
  X(rtc_set_debug_level, 0) \
  X(rtc_add_audiotrack, 0) \
  X(rtc_remove_audiotrack, 0) \
  X(rtc_track_setstate, 0) \
  X(rtc_add_renderer, 0) \
  X(rtc_create_peerconnection, 0) \
  X(rtc_add_stream, 0) \
  X(rtc_create_answer, 0) \
  X(rtc_create_offer, 0) \
  X(rtc_setBitrate, 0) \
  X(rtc_set_sdp, 0) \
  X(rtc_get_videotrack, 0) \
  X(rtc_get_candidate, 0) \
  X(rtc_get_candidate_var, 0) \
  X(rtc_get_CandidateSize, 0) \
  X(rtc_get_CandidateMidSize, 0) \
  X(rtc_get_sdp, 0) \
  X(rtc_get_sdpSize, 0) \
  X(rtc_get_sdpTypeSize, 0) \
  X(rtc_get_sdp_var, 0) \
  X(rtc_get_pc_sdp, 0) \
  X(rtc_close, 0) \
  X(rtc_get_stats, 0) \
  X(rtc_create_datachannel, 0) \
  X(rtc_close_datachannel, 0) \
  X(rtc_send_data, 0) \
  X(rtc_send_dataByte, 0) \
  X(rtc_datachannel_observe, 0) \
  X(rtc_create_audio_module, 0) \
  X(rtc_get_audiotrack, 8) \
  X(rtc_audio_module_init, 8) \
  X(rtc_audio_module_terminate, 8) \
  X(rtc_audio_module_init_recording, 8) \
  X(rtc_audio_module_start_recording, 8) \
  X(rtc_audio_module_stop_recording, 8) \
  X(rtc_audio_module_is_recording, 8) \
  X(rtc_audio_module_init_playout, 8) \
  X(rtc_audio_module_start_playout, 8) \
  X(rtc_audio_module_stop_playout, 8) \
  X(rtc_audio_module_is_playing, 8) \
  X(rtc_create_loopback_audio_module, 8) \
  X(rtc_destroy_audio_module, 0) \
  X(rtc_audio_source_count, 0) \
  X(rtc_create_file_audio_module, 0) \
  X(rtc_audio_source_name, 0) \
  X(rtc_set_audio_source, 0) \
  X(rtc_capturer_name, 0) \
  X(rtc_capturer_profile_count, 0) \
  X(rtc_capturer_profile, 0) \
  X(rtc_set_monitor, 0) \
  X(rtc_get_buffered_amount, 0) \
  X(rtc_get_dc_statistics, 0) \
  X(SetSessionNumber, 0) \
  X(rtc_set_fps, 0) \
  X(rtc_set_activate_BlackScreen, 0) \
  X(rtc_set_deactivate_BlackScreen, 0) \
  X(rtc_get_blackScreen_status, 0) \
  X(rtc_send_tagged, RTC_OPTIONAL_EXPORT) \
  X(rtc_set_length_reader, RTC_OPTIONAL_EXPORT) \
  X(rtc_set_renderer_pixels, RTC_OPTIONAL_EXPORT) \
  X(rtc_get_far_side_silence, RTC_OPTIONAL_EXPORT)

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_KOLT_H */
