// The yardstick of the engine benchmarks: the smallest webrtcbin pair that streams a screen
// and moves data. Two processes, "offer" and "answer", signalling as text lines on standard
// input and output:
//   in:  "SDP <offer|answer> <base64>", "ICE <mline> <candidate>", "FRAMES?",
//        "SEND <size> <count>" (offer side: messages in pieces of at most 64 KiB),
//        "COUNTED?", "QUIT"
//   out: "READY", SDP/ICE lines, "FRAMES <count>", "SENT <count>", "COUNTED <pieces> <bytes>",
//        "THREADS <n>" (the encoder threads "auto" gave)
// Arguments: "offer" or "answer", or "offer-video [codec [settings [bit/s [threads [fps]]]]]", which
// streams the screen in DISPLAY as VP8, VP9 or H264 (default VP8) with the "engine"'s own encoder
// settings (the same text as the engine's senders) or the "stock" ones of the measured working
// example (default; vp8enc deadline=1 cpu-used=8 threads=4 cbr), at bit/s (default 2000000) with
// threads encoder threads (engine settings; default 1; "auto": the engine's rule, applied as the
// engine applies it, when the encoder learns the picture size; "auto=<w>x<h>": the same, and for
// H264, whose x264enc takes no thread count once it plays, applied at the start for that picture
// size, as the engine's H264 encoder gets it at its start), capturing fps frames a second (default
// 30) whatever the screen's changes. The capture leaves the pointer out, as
// the engine's does. The answer side receives what it gets with the engine's own receiving end
// (depayloader, decoder and its threads, conversion, appsink: DecoderSettings), so that both
// decode alike. It says "READY" once its pipeline runs.
// "offer-video-shared <n> [codec [settings [bit/s [threads [fps]]]]]" encodes the screen once and feeds
// n connections (a tee after the encoder, a payloader and a webrtcbin per connection); its
// signalling lines in and out start with "@<k> " for connection k. It carries no data channel.
#include <gst/gst.h>
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "CodecThreads.h"
#include "DecoderSettings.h"
#include "EncoderSettings.h"
#include "PlainWebrtcbin.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

GMainLoop* gLoop = nullptr;
GstElement* gPipeline = nullptr;
GstElement* gWebrtc = nullptr;              // connection 0
std::vector<GstElement*> gWebrtcs;          // every connection
bool gPrefixed = false;                     // lines carry "@<k> "
GstWebRTCDataChannel* gChannel = nullptr;
std::mutex gChannelMutex, gOut;
bool gOfferer = false;
std::atomic<uint64_t> gFrames{0}, gPieces{0}, gBytes{0};
std::thread gSender;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOut);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A line of connection k.
void sayFor(int k, const std::string& line) { say(gPrefixed ? "@" + std::to_string(k) + " " + line : line); }

// User data of a callback of connection k (and a flag).
gpointer tag(int k, bool flag = false) { return GINT_TO_POINTER(k * 2 + (flag ? 1 : 0)); }
int tagConnection(gpointer data) { return GPOINTER_TO_INT(data) / 2; }
bool tagFlag(gpointer data) { return GPOINTER_TO_INT(data) % 2 == 1; }

void sendDescription(int k, GstWebRTCSessionDescription* d) {
  gchar* text = gst_sdp_message_as_text(d->sdp);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(text), std::strlen(text));
  sayFor(k, std::string("SDP ") + (d->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer " : "answer ") + b64);
  g_free(b64);
  g_free(text);
}

void onCreated(GstPromise* promise, gpointer data) {
  const int k = tagConnection(data);
  const char* key = tagFlag(data) ? "offer" : "answer";
  GstWebRTCSessionDescription* d = nullptr;
  gst_structure_get(gst_promise_get_reply(promise), key, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  gst_promise_unref(promise);
  if (!d) return;
  g_signal_emit_by_name(gWebrtcs[k], "set-local-description", d, nullptr);
  sendDescription(k, d);
  gst_webrtc_session_description_free(d);
}

void onNegotiationNeeded(GstElement* webrtc, gpointer data) {
  static std::atomic<bool> once[8];
  const int k = tagConnection(data);
  if (!gOfferer || once[k].exchange(true)) return;
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, gst_promise_new_with_change_func(onCreated, tag(k, true), nullptr));
}

void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  sayFor(tagConnection(data), "ICE " + std::to_string(mline) + " " + candidate);
}

void onMessage(GstWebRTCDataChannel*, GBytes* bytes, gpointer) {
  gPieces++;
  gBytes += g_bytes_get_size(bytes);
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer) {
  g_signal_connect(channel, "on-message-data", G_CALLBACK(onMessage), nullptr);
  std::lock_guard<std::mutex> lock(gChannelMutex);
  if (!gChannel) gChannel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
}

GstFlowReturn onSample(GstAppSink* sink, gpointer) {
  if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
    gFrames++;
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

void onPadAdded(GstElement*, GstPad* pad, gpointer) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  std::string codec = "VP8";
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    if (const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name")) codec = name;
    gst_caps_unref(caps);
  }
  std::transform(codec.begin(), codec.end(), codec.begin(), ::toupper);
  const std::string description =
      corvane::engine::videoReceiveDescription(codec, corvane::engine::decoderThreads(0, 0, corvane::engine::availableCores()));
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
  if (!bin) return;
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(bin), "vsink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, nullptr, nullptr);
  gst_object_unref(appsink);
  corvane::engine::followPictureSize(bin);
  gst_bin_add(GST_BIN(gPipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// The encoder: the engine's own text, or the working example's stock settings.
std::string encoder(const std::string& codec, bool engineSettings, int bps, int threads) {
  if (engineSettings)
    return corvane::engine::encoderDescription(codec, bps, threads) + " ! " +
           corvane::engine::payloaderDescription(codec);
  const std::string rate = std::to_string(bps);
  if (codec == "VP9")
    return "vp9enc deadline=1 cpu-used=8 threads=4 end-usage=cbr target-bitrate=" + rate +
           " lag-in-frames=0 keyframe-max-dist=300 ! rtpvp9pay";
  if (codec == "H264")
    return "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=300 bitrate=" + std::to_string(bps / 1000) +
           " ! video/x-h264,profile=constrained-baseline ! rtph264pay config-interval=-1";
  return "vp8enc deadline=1 cpu-used=8 threads=4 end-usage=cbr target-bitrate=" + rate +
         " lag-in-frames=0 keyframe-max-dist=300 ! rtpvp8pay";
}

void onRemoteSet(GstPromise* promise, gpointer data) {
  gst_promise_unref(promise);
  const int k = tagConnection(data);
  g_signal_emit_by_name(gWebrtcs[k], "create-answer", nullptr, gst_promise_new_with_change_func(onCreated, tag(k), nullptr));
}

// The engine's thread rule for the encoder "enc", applied when its picture size arrives, from the
// cores free at that moment: the engine's own encoder decides at the same point of its start.
GstPadProbeReturn onEncoderCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  int width = 0, height = 0;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  const int cores = corvane::engine::availableCores();
  const int threads = corvane::engine::encoderThreads(width, height, cores, corvane::engine::freeCoresNow(cores));
  // vp8enc and vp9enc take it until they start; x264enc takes no change once it plays, and keeps
  // the count of its text (1): the rows' thread counts show any difference.
  GObject* enc = G_OBJECT(data);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(enc), "threads");
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(enc));
  const bool fixed = factory && std::string(GST_OBJECT_NAME(factory)) == "x264enc";
  if (spec && !fixed) {
    if (G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_UINT) g_object_set(enc, "threads", guint(threads), nullptr);
    else g_object_set(enc, "threads", threads, nullptr);
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_INT);
  if (spec) {
    GValue actual = G_VALUE_INIT;
    g_value_init(&actual, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(enc, "threads", &actual);
    g_value_transform(&actual, &value);
    g_value_unset(&actual);
  }
  say("THREADS " + std::to_string(g_value_get_int(&value)));
  g_value_unset(&value);
  return GST_PAD_PROBE_REMOVE;
}

// Sends count messages of size bytes, each in pieces of at most 64 KiB, holding the
// channel's buffered amount below 4 MiB.
void sendMessages(size_t size, int count) {
  GstWebRTCDataChannel* channel;
  {
    std::lock_guard<std::mutex> lock(gChannelMutex);
    channel = gChannel ? GST_WEBRTC_DATA_CHANNEL(g_object_ref(gChannel)) : nullptr;
  }
  int sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (channel && std::chrono::steady_clock::now() < deadline) {
    GstWebRTCDataChannelState state;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (channel) {
    std::vector<guint8> message(size, 0x5a);
    for (int i = 0; i < count; ++i) {
      for (size_t offset = 0; offset < size || (size == 0 && offset == 0);) {
        guint64 buffered = 0;
        g_object_get(channel, "buffered-amount", &buffered, nullptr);
        if (buffered > (4u << 20)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        const size_t part = std::min<size_t>(65536, size - offset);
        GBytes* bytes = g_bytes_new(message.data() + offset, part);
        gst_webrtc_data_channel_send_data_full(channel, bytes, nullptr);
        g_bytes_unref(bytes);
        offset += part;
        if (size == 0) break;
      }
      ++sent;
    }
    g_object_unref(channel);
  }
  say("SENT " + std::to_string(sent));
}

gboolean onInput(GIOChannel* io, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(io, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || ((condition & G_IO_HUP) && !line)) {
    g_main_loop_quit(gLoop);
    return G_SOURCE_REMOVE;
  }
  if (!line) return G_SOURCE_CONTINUE;
  g_strchomp(line);
  std::string text(line);
  g_free(line);
  int k = 0;
  if (gPrefixed && text.size() > 3 && text[0] == '@' && text[2] == ' ') {
    k = text[1] - '0';
    text = text.substr(3);
    if (k < 0 || k >= int(gWebrtcs.size())) return G_SOURCE_CONTINUE;
  }
  GstElement* webrtc = gWebrtcs[k];
  if (text.rfind("SDP ", 0) == 0) {
    const bool isOffer = text.compare(4, 6, "offer ") == 0;
    gsize n = 0;
    guchar* raw = g_base64_decode(text.c_str() + text.find(' ', 4) + 1, &n);
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    gst_sdp_message_parse_buffer(raw, guint(n), sdp);
    g_free(raw);
    GstWebRTCSessionDescription* d =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(webrtc, "set-remote-description", d,
                          isOffer ? gst_promise_new_with_change_func(onRemoteSet, tag(k), nullptr) : nullptr);
    gst_webrtc_session_description_free(d);
  } else if (text.rfind("ICE ", 0) == 0) {
    char* end = nullptr;
    const guint mline = guint(std::strtoul(text.c_str() + 4, &end, 10));
    if (end && *end == ' ') g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, end + 1);
  } else if (text == "FRAMES?") {
    say("FRAMES " + std::to_string(gFrames.load()));
  } else if (text == "COUNTED?") {
    say("COUNTED " + std::to_string(gPieces.load()) + " " + std::to_string(gBytes.load()));
  } else if (text.rfind("SEND ", 0) == 0) {
    size_t size = 0;
    int count = 0;
    std::sscanf(text.c_str() + 5, "%zu %d", &size, &count);
    if (gSender.joinable()) gSender.join();
    gSender = std::thread(sendMessages, size, count);
  } else if (text == "QUIT") {
    g_main_loop_quit(gLoop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const std::string mode = argc > 1 ? argv[1] : "answer";
  gOfferer = mode.rfind("offer", 0) == 0;
  const bool shared = mode == "offer-video-shared";
  const bool video = mode == "offer-video" || shared;
  // The shared mode takes the number of connections first, then the same arguments.
  const int connections = shared ? std::clamp(argc > 2 ? std::atoi(argv[2]) : 1, 1, 8) : 1;
  const int first = shared ? 3 : 2;
  const auto arg = [&](int i) -> const char* { return argc > first + i ? argv[first + i] : nullptr; };
  const std::string codec = arg(0) ? arg(0) : "VP8";
  const bool engineSettings = arg(1) && std::string(arg(1)) == "engine";
  const int bps = arg(2) ? std::max(50000, std::atoi(arg(2))) : 2000000;
  // "auto=<w>x<h>": the picture size is given, and an encoder that takes no thread count once it
  // plays (x264enc) gets the rule's count for it here, at its start, as the engine's gets it at
  // the start of its own; the others take it from the picture size when it arrives ("auto").
  const std::string threadArg = arg(3) ? arg(3) : "";
  bool autoThreads = threadArg.rfind("auto", 0) == 0;
  int threads = arg(3) && !autoThreads ? std::max(1, std::atoi(arg(3))) : 1;
  int givenWidth = 0, givenHeight = 0;
  if (autoThreads && codec == "H264" &&
      std::sscanf(threadArg.c_str(), "auto=%dx%d", &givenWidth, &givenHeight) == 2 && engineSettings) {
    const int cores = corvane::engine::availableCores();
    threads = corvane::engine::encoderThreads(givenWidth, givenHeight, cores, corvane::engine::freeCoresNow(cores));
    autoThreads = false;
    say("THREADS " + std::to_string(threads));
  }
  const int fps = arg(4) ? std::clamp(std::atoi(arg(4)), 1, 60) : 30;
  gPrefixed = shared;
  gLoop = g_main_loop_new(nullptr, FALSE);
  const char* display = std::getenv("DISPLAY");
  const std::string webrtc = " webrtcbin bundle-policy=max-bundle latency=50 name=w";
  const std::string rtpCaps = " pt=96 ! application/x-rtp,media=video,encoding-name=" + codec +
                              ",payload=96,clock-rate=90000 ! ";
  const std::string capture = std::string("ximagesrc display-name=") + (display ? display : "") +
                              " use-damage=false show-pointer=false ! video/x-raw,framerate=" + std::to_string(fps) + "/1 ! "
                              "queue name=wait max-size-buffers=2 leaky=downstream ! "
                              "videoconvert ! video/x-raw,format=I420 ! ";
  std::string description = webrtc + "0";
  if (gOfferer && video && display && !shared)
    description = capture + encoder(codec, engineSettings, bps, threads) + rtpCaps + description;
  if (shared && display) {
    // The encoder's text ends with its payloader: split it off, one per connection after the tee.
    const std::string both = encoder(codec, engineSettings, bps, threads);
    const size_t cut = both.rfind(" ! ");
    description = capture + both.substr(0, cut) + " ! tee name=t allow-not-linked=true";
    for (int k = 0; k < connections; ++k)
      description += " t. ! queue max-size-buffers=30 ! " + both.substr(cut + 3) + rtpCaps + webrtc + std::to_string(k);
  }
  GstElement* parsed = gst_parse_launch(description.c_str(), nullptr);
  if (!parsed) return 1;
  if (GST_IS_PIPELINE(parsed)) {
    gPipeline = parsed;
  } else {
    gPipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(gPipeline), parsed);
  }
  for (int k = 0; k < connections; ++k) {
    GstElement* w = gst_bin_get_by_name(GST_BIN(gPipeline), ("w" + std::to_string(k)).c_str());
    if (!w) return 1;
    gWebrtcs.push_back(w);
    corvane::test::restrictToLoopback(w);
    g_signal_connect(w, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), tag(k));
    g_signal_connect(w, "on-ice-candidate", G_CALLBACK(onCandidate), tag(k));
  }
  // The encoder runs on the thread of the queue before it ("wait:src", as in the engine), and
  // its worker threads carry that name too: the benchmark counts them by it.
  if (GstElement* enc = autoThreads ? gst_bin_get_by_name(GST_BIN(gPipeline), "enc") : nullptr) {
    GstPad* sink = gst_element_get_static_pad(enc, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onEncoderCaps, enc, gst_object_unref);
    gst_object_unref(sink);
  }
  gWebrtc = gWebrtcs[0];
  g_signal_connect(gWebrtc, "on-data-channel", G_CALLBACK(onDataChannel), nullptr);
  g_signal_connect(gWebrtc, "pad-added", G_CALLBACK(onPadAdded), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), onInput, nullptr);
  // The channel is made before the first offer, so that the offer carries it.
  gst_element_set_state(gPipeline, GST_STATE_READY);
  if (gOfferer && !shared) {
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(gWebrtc, "create-data-channel", "data", nullptr, &channel);
    std::lock_guard<std::mutex> lock(gChannelMutex);
    gChannel = channel;
  }
  gst_element_set_state(gPipeline, GST_STATE_PLAYING);
  say("READY");
  g_main_loop_run(gLoop);
  if (gSender.joinable()) gSender.join();
  gst_element_set_state(gPipeline, GST_STATE_NULL);
  if (gChannel) g_object_unref(gChannel);
  for (GstElement* w : gWebrtcs) gst_object_unref(w);
  gst_object_unref(gPipeline);
  g_io_channel_unref(input);
  g_main_loop_unref(gLoop);
  return 0;
}
