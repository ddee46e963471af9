#pragma once
// The objects behind the handles of the C interface.

#include "CorvaneKOLT.h"
#include "EngineCore.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <map>
#include <optional>

namespace corvane::engine {

class PeerConnection;
class VideoSource;

// ---------------------------------------------------------------- small value objects

class AudioModule : public Object {
 public:
  explicit AudioModule(bool loopback) : loopback(loopback) {}
  const bool loopback;
  std::mutex mutex;
  bool initialized = false;
  bool recordingInitialized = false;
  bool recording = false;
  bool playoutInitialized = false;
  bool playing = false;
  std::string device;  // empty = default (loopback: the monitor of the default output)
  CallbackGate gate;
};

class Factory : public Object {
 public:
  std::shared_ptr<AudioModule> audio;
  std::mutex mutex;
  std::vector<std::weak_ptr<PeerConnection>> connections;
};

struct IceServer {
  std::string url, username, password;
};

class IceServers : public Object {
 public:
  std::mutex mutex;
  std::vector<IceServer> servers;
};

class Options : public Object {
 public:
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

class Constraints : public Object {
 public:
  std::shared_ptr<Options> mandatory, optional;
};

class Description : public Object {
 public:
  std::string type;  // "offer", "answer", ...
  std::string text;
  bool madeByLibrary = false;  // handed to create_sdp; lives until that callback returns
};

class Candidate : public Object {
 public:
  std::string mid;
  int32_t mline = 0;
  std::string text;
};

// Receives captured frames (raw video samples shared with the other sinks: read, never written).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Whether a frame captured at nowUs (monotonic microseconds) would be used now. A screen frame
  // that no sink would use is dropped before it is converted.
  virtual bool wantsFrame(int64_t nowUs) {
    (void)nowUs;
    return true;
  }
  virtual void pushFrame(GstSample* sample) = 0;
  // The source was destroyed: no frame comes from it any more.
  virtual void sourceEnded() {}
};

// Keeps the last few samples mapped so that a frame pointer handed to a renderer stays valid.
class FrameHistory {
 public:
  ~FrameHistory();
  // Maps sample, remembers it, answers its pixels (nullptr when it cannot be mapped).
  const uint8_t* keep(GstSample* sample, int& width, int& height);
  void clear();

 private:
  struct Entry {
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

class Track : public Object, public FrameSink {
 public:
  enum class Kind { Video, Audio };
  Track(Kind kind, bool remote, std::string label) : kind(kind), remote(remote), label(std::move(label)) {}
  ~Track() override;
  const Kind kind;
  const bool remote;
  const std::string label;
  std::atomic<bool> enabled{true};
  std::shared_ptr<VideoSource> source;       // local video
  std::shared_ptr<AudioModule> audioModule;  // local audio
  int mline = -1;                            // remote tracks

  // A remote track's renderer asks the sender for a whole picture: a still screen sends none by
  // itself, and the frames before the renderer came are gone. Without a renderer (nullptr) the
  // frames kept for it and the conversion are let go: at once, or when the frame being handed
  // to the renderer on another thread was taken.
  void setRenderer(VideoRendererCallback* renderer);
  // Whether the renderer is handed pixels (the default) or only told of each frame and its size
  // (frame nullptr): then no frame is converted or kept for it.
  void setRendererPixels(bool pixels);
  // The frames converted for the renderer so far.
  int conversions() const { return conversions_.load(); }
  std::function<void()> askPicture;  // remote video tracks: set once by their connection
  // Delivers one frame to the renderer (callers hold the gate of the frame's producer).
  void render(GstSample* sample);
  bool wantsFrame(int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled && renderer_;
  }
  void pushFrame(GstSample* sample) override { render(sample); }
  // A local video track ends with its source: its handle is refused from then on, its renderer
  // and frames are let go, and the track itself goes with the streams and connections that
  // still hold it.
  void sourceEnded() override;

 private:
  // Lets go of the frames and the conversion once no renderer takes pixels and no frame is
  // being handed over (mutex_ held).
  void releaseIfIdleLocked();
  // Converts the frame, keeps it and hands it to the renderer (or only tells it of the frame).
  void handOver(GstSample* sample);
  std::mutex mutex_;
  VideoRendererCallback* renderer_ = nullptr;
  int rendering_ = 0;  // frames being converted or handed to the renderer (mutex_)
  bool pixels_ = true;  // mutex_
  std::atomic<int> conversions_{0};
  int lastWidth_ = 0, lastHeight_ = 0;
  FrameHistory history_;
  // The frame as BGRx for the renderer (a new reference; nullptr when it cannot be converted).
  GstSample* bgrx(GstSample* sample);
  std::mutex convertMutex_;
  GstVideoConverter* converter_ = nullptr;
  GstVideoInfo convertFrom_{};
};

class Stream : public Object {
 public:
  explicit Stream(std::string label) : label(std::move(label)) {}
  const std::string label;
  std::mutex mutex;
  std::vector<std::shared_ptr<Track>> tracks;
  std::shared_ptr<Track> track(Track::Kind kind, int index);
};

// ---------------------------------------------------------------- data channel

// What the data channels of one connection hold of messages whose pieces are still arriving,
// the buffers they keep between such messages included: one budget for all of them.
class JoinBudget {
 public:
  explicit JoinBudget(size_t limit) : limit(limit) {}
  const size_t limit;
  // Takes n bytes more; false (nothing taken) when that would go above the limit.
  bool take(size_t n);
  void give(size_t n);
  // Marks n of the bytes taken as kept between messages; false when that would keep more than a
  // fifth of the budget, so that kept buffers never stand in the way of a message.
  bool keep(size_t n);
  void unkeep(size_t n);
  size_t held();

 private:
  std::mutex mutex_;
  size_t held_ = 0;
  size_t kept_ = 0;
};

// The bytes a data channel handed to webrtcbin (or keeps for it until it opens) that its SCTP
// sender has not taken yet: each buffer gives its bytes back when it is freed. Shared by the
// channel and its buffers, which may outlive it; freed with the last of them.
struct SendLedger {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint32_t> holders{1};
  void hold() { holders.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

class DataChannel : public Object {
 public:
  DataChannel(std::weak_ptr<PeerConnection> pc, std::string label, bool ordered, int priority, bool remote);
  ~DataChannel() override;

  const std::weak_ptr<PeerConnection> pc;
  const std::string label;
  const bool ordered;
  const int priority;
  const bool remote;
  CallbackGate gate;
  std::atomic<bool> creating{false};  // a local channel whose webrtcbin channel is being made

  // Attaches the webrtcbin channel (at once for remote ones, at negotiation for local ones).
  void attach(GstWebRTCDataChannel* channel);
  bool attached();
  // A local channel made after negotiation: what is sent before it opens is kept for then.
  void keepSendsUntilOpen();
  // Sends what was kept once the channel is open (on-open, and at attach).
  void sendKept();
  // The channel was not made: what was kept is dropped.
  void dropKept();
  void observe(DCCallback* callback);
  bool send(const uint8_t* data, uint32_t length);
  // One message made of the tag and the data, each byte copied once.
  bool send(const uint8_t* tag, uint32_t tagLength, const uint8_t* data, uint32_t length);
  uint64_t bufferedAmount();
  bool isOpen();
  void close();

  std::atomic<uint32_t> messagesSent{0}, messagesReceived{0};
  std::atomic<uint64_t> bytesSent{0}, bytesReceived{0};
  std::string stateName();

  // Signal handlers (on webrtcbin / SCTP threads).
  void onData(const uint8_t* data, size_t length);

 private:
  void deliver(PeerConnection& owner, const uint8_t* data, size_t length);
  // The SCTP messages of one send: the whole message, or its pieces (each with its mark), counted
  // in the ledger until webrtcbin lets go of them.
  std::vector<GBytes*> frames(const uint8_t* tag, uint32_t tagLength, const uint8_t* data, uint32_t length,
                              bool pieces);
  // Hands the messages to webrtcbin in order (each is consumed); false when one is refused.
  bool push(GstWebRTCDataChannel* channel, std::vector<GBytes*>& messages);
  // Hands one message to webrtcbin (consumed); false when it is refused, logged unless the
  // channel is no longer open.
  bool pushOne(GstWebRTCDataChannel* channel, GBytes* bytes);
  // The message as one SCTP message, counted in the ledger like frames.
  GBytes* wholeMessage(const uint8_t* tag, uint32_t tagLength, const uint8_t* data, uint32_t length);
  // Sends the message on an open channel when it fits the queue (RTC_MAX_SEND_QUEUE).
  bool pushIfRoom(GstWebRTCDataChannel* channel, const uint8_t* tag, uint32_t tagLength, const uint8_t* data,
                  uint32_t length, bool pieces, uint64_t total);
  // A message of a peer without the piece mark that its SCTP may have cut (see CorvaneKOLT.h):
  // true when it was taken as a piece (held, or the message it ended was handed up).
  bool joinCut(PeerConnection& owner, const uint8_t* data, size_t length);
  // Adds a piece to the message being joined (joinMutex_ held); drops the message when it would
  // go above the largest message or the connection's budget.
  void joinPiece(const uint8_t* data, size_t length);
  void releaseJoinBuffer();  // joinMutex_ held
  // After a joined message was handed up: its buffer is kept for the next one, or freed.
  void endJoin(std::vector<uint8_t>& whole);
  std::mutex mutex_;
  std::mutex sendMutex_;                // the pieces of one message go out together
  std::mutex joinMutex_;                // the pieces of a message from the other side
  std::vector<uint8_t> joining_;
  bool joinOverflow_ = false;
  std::shared_ptr<JoinBudget> joinBudget_;  // the connection's, once a piece came
  size_t joinHeld_ = 0;                     // taken from it for joining_
  bool joinKept_ = false;                   // joining_ is a buffer kept between messages
  size_t cutWhole_ = 0;  // a cut message being joined: its whole length (0: none)
  size_t cutSeen_ = 0;   // and the bytes of it that came (kept in joining_ unless joinOverflow_)
  bool keepsSends_ = false;                 // guarded by mutex_
  std::deque<GBytes*> kept_;                // sends kept until open (mutex_)
  size_t keptBytes_ = 0;
  GstWebRTCDataChannel* channel_ = nullptr;
  SendLedger* const ledger_ = new SendLedger;
  // Seen open: sends no longer ask webrtcbin for the state (a send it refuses asks again).
  std::atomic<bool> seenOpen_{false};
  DCCallback* callback_ = nullptr;
  std::deque<std::vector<uint8_t>> early_;  // remote messages before observe
  size_t earlyBytes_ = 0;
};

// The width and height that video caps name (true when both are there; 0 for what is missing).
bool pictureSize(const GstCaps* caps, int& width, int& height);

// Logs an error or warning message of a pipeline's bus as "[origin] element: text (details)";
// other messages are left alone.
void logPipelineProblem(const char* origin, GstMessage* message);

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// A weak reference boxed for GLib user data. The box reaches GStreamer's threads through GLib's
// own locks, which ThreadSanitizer does not see: under it, the hand-over is told explicitly.
template <class T>
struct WeakBox {
  std::weak_ptr<T> ref;
  static gpointer make(const std::shared_ptr<T>& p) {
    auto* box = new WeakBox<T>{p};
#if defined(__SANITIZE_THREAD__)
    __tsan_release(box);
#endif
    return box;
  }
  static void destroy(gpointer data, GClosure* = nullptr) { delete static_cast<WeakBox<T>*>(data); }
  static std::shared_ptr<T> lock(gpointer data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(data);
#endif
    return static_cast<WeakBox<T>*>(data)->ref.lock();
  }
};

}  // namespace corvane::engine
