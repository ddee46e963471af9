#pragma once
// Converts BGRx pictures of one size, read from the screen, into I420 samples (the encoders'
// format) on the caller's thread, straight from the memory the picture was read into: no copy of
// the picture before its conversion and no hand-over to another thread for it.
//
// The conversion is the one videoconvert makes for these sizes (limited range; the BT.709 matrix
// above 576 lines, BT.601 up to them, which the caps carry and the receivers' decoders assume),
// in one pass over the picture; the colour of each 2x2 block is the average of its four pixels.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>

namespace corvane::engine {

// One BGRx picture (stride bytes a line) into the planes of an I420 one; bt709 picks the matrix.
// Odd sizes are allowed: the last column and line of colour come from the pixels there are.
void convertBgrxToI420(const uint8_t* bgrx, int stride, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                       uint8_t* v, int uvStride, bool bt709);

class FrameConverter {
 public:
  ~FrameConverter();
  // Pictures of width x height pixels, stride bytes a line. Null when the sizes are not usable.
  static std::unique_ptr<FrameConverter> create(int width, int height, int stride);
  // A new sample of the converted picture (the caller's reference; its buffer is shareable, every
  // sink takes a reference to the same pixels), or null.
  GstSample* convert(const uint8_t* pixels);

 private:
  FrameConverter() = default;
  int width_ = 0, height_ = 0, stride_ = 0;
  bool bt709_ = true;
  GstVideoInfo out_{};
  GstCaps* caps_ = nullptr;
};

}  // namespace corvane::engine
