#include "FrameConverter.h"

namespace corvane::engine {

namespace {

// Fixed-point coefficients (x256) of limited-range Y'CbCr from 8-bit R'G'B'.
struct Matrix {
  int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
constexpr Matrix kBt709{47, 157, 16, -26, -87, 113, 112, -102, -10};
constexpr Matrix kBt601{66, 129, 25, -38, -74, 112, 112, -94, -18};

// The rows are plain loops over independent pixels: the compiler turns them into vector code
// (and, where the processor has AVX2, a version of its own for it).
__attribute__((target_clones("avx2", "default"))) void lumaRow(const uint8_t* s, uint8_t* y, int width,
                                                                 Matrix m) {
  for (int c = 0; c < width; ++c)
    y[c] = uint8_t((m.yr * s[4 * c + 2] + m.yg * s[4 * c + 1] + m.yb * s[4 * c] + 128 + (16 << 8)) >> 8);
}

// Colour of the 2x2 blocks of two lines (the same line twice for the last one of an odd height).
__attribute__((target_clones("avx2", "default"))) void chromaRow(const uint8_t* s0, const uint8_t* s1, uint8_t* u,
                                                                   uint8_t* v, int pairs, Matrix m) {
  for (int c = 0; c < pairs; ++c) {
    const int b = s0[8 * c] + s0[8 * c + 4] + s1[8 * c] + s1[8 * c + 4];
    const int g = s0[8 * c + 1] + s0[8 * c + 5] + s1[8 * c + 1] + s1[8 * c + 5];
    const int r = s0[8 * c + 2] + s0[8 * c + 6] + s1[8 * c + 2] + s1[8 * c + 6];
    u[c] = uint8_t((m.ur * r + m.ug * g + m.ub * b + 512 + (128 << 10)) >> 10);
    v[c] = uint8_t((m.vr * r + m.vg * g + m.vb * b + 512 + (128 << 10)) >> 10);
  }
}

}  // namespace

void convertBgrxToI420(const uint8_t* bgrx, int stride, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                       uint8_t* v, int uvStride, bool bt709) {
  const Matrix m = bt709 ? kBt709 : kBt601;
  for (int row = 0; row < height; row += 2) {
    const uint8_t* s0 = bgrx + size_t(row) * size_t(stride);
    const uint8_t* s1 = row + 1 < height ? s0 + stride : s0;
    lumaRow(s0, y + size_t(row) * size_t(yStride), width, m);
    if (row + 1 < height) lumaRow(s1, y + size_t(row + 1) * size_t(yStride), width, m);
    uint8_t* uRow = u + size_t(row / 2) * size_t(uvStride);
    uint8_t* vRow = v + size_t(row / 2) * size_t(uvStride);
    chromaRow(s0, s1, uRow, vRow, width / 2, m);
    if (width % 2) {
      // The last column alone: its pixel counts twice.
      const uint8_t* a = s0 + 4 * (width - 1);
      const uint8_t* b = s1 + 4 * (width - 1);
      const uint8_t pair0[8] = {a[0], a[1], a[2], 0, a[0], a[1], a[2], 0};
      const uint8_t pair1[8] = {b[0], b[1], b[2], 0, b[0], b[1], b[2], 0};
      chromaRow(pair0, pair1, uRow + width / 2, vRow + width / 2, 1, m);
    }
  }
}

FrameConverter::~FrameConverter() {
  if (caps_) gst_caps_unref(caps_);
}

std::unique_ptr<FrameConverter> FrameConverter::create(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || stride < width * 4) return nullptr;
  std::unique_ptr<FrameConverter> c(new FrameConverter);
  c->width_ = width;
  c->height_ = height;
  c->stride_ = stride;
  gst_video_info_set_format(&c->out_, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
  // The matrix the caps say by default for the size (and the decoders assume); any other becomes
  // BT.709, said so in the caps.
  c->bt709_ = c->out_.colorimetry.matrix != GST_VIDEO_COLOR_MATRIX_BT601;
  if (c->bt709_) c->out_.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
  c->out_.colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
  // The variable rate of a capture that reads only what changed.
  c->out_.fps_n = 0;
  c->out_.fps_d = 1;
  c->caps_ = gst_video_info_to_caps(&c->out_);
  if (!c->caps_) return nullptr;
  return c;
}

GstSample* FrameConverter::convert(const uint8_t* pixels) {
  if (!pixels) return nullptr;
  GstBuffer* out = gst_buffer_new_allocate(nullptr, out_.size, nullptr);
  if (!out) return nullptr;
  GstMapInfo map;
  if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return nullptr;
  }
  convertBgrxToI420(pixels, stride_, width_, height_, map.data + out_.offset[0], out_.stride[0],
                    map.data + out_.offset[1], map.data + out_.offset[2], out_.stride[1], bt709_);
  gst_buffer_unmap(out, &map);
  GST_BUFFER_PTS(out) = GstClockTime(g_get_monotonic_time()) * GST_USECOND;
  GstSample* sample = gst_sample_new(out, caps_, nullptr, nullptr);
  gst_buffer_unref(out);
  return sample;
}

}  // namespace corvane::engine
