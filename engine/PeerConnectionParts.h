#pragma once
// What the files of the peer connection share (PeerConnection*.cpp, VideoSender.cpp); not
// part of the library's interface.

#include "PeerConnection.h"
#include "SdpHelpers.h"

namespace corvane::engine {

// A counted reference to the webrtcbin of an open connection (none once it is closed).
struct ElementRef {
  GstElement* element = nullptr;
  ElementRef() = default;
  explicit ElementRef(GstElement* e) : element(e) {}
  ElementRef(const ElementRef&) = delete;
  ElementRef& operator=(const ElementRef&) = delete;
  ~ElementRef() {
    if (element) gst_object_unref(element);
  }
  explicit operator bool() const { return element != nullptr; }
};

// User data of a promise of webrtcbin: the connection (weakly) and what the reply is for.
struct PromiseData {
  std::weak_ptr<PeerConnection> pc;
  SDPCallback* sdp = nullptr;
  StatsCallback* stats = nullptr;
  bool flag = false;  // offer / local
  std::string type;
  static void destroy(gpointer p) { delete static_cast<PromiseData*>(p); }
};

}  // namespace corvane::engine
