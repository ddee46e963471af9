// The screen's conversion from BGRx to I420: the standard colours of each matrix, the matrix the
// caps name for the picture's size (checked against GStreamer's own conversion, which the
// receivers' decoders follow), and pictures of odd sizes read no byte beyond their last pixel.

#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FrameConverter.h"

namespace {

using corvane::engine::convertBgrxToI420;
using corvane::engine::FrameConverter;

struct Yuv {
  int y, u, v;
};

// A picture of one colour, converted.
Yuv convertSolid(uint8_t r, uint8_t g, uint8_t b, bool bt709) {
  const int w = 4, h = 2;
  std::vector<uint8_t> src(size_t(w) * h * 4);
  for (size_t i = 0; i < src.size(); i += 4) {
    src[i] = b;
    src[i + 1] = g;
    src[i + 2] = r;
    src[i + 3] = 0xff;
  }
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2)), v(size_t(w / 2));
  convertBgrxToI420(src.data(), w * 4, w, h, y.data(), w, u.data(), v.data(), w / 2, bt709);
  for (uint8_t value : y) EXPECT_EQ(value, y[0]);
  EXPECT_EQ(u[0], u[1]);
  EXPECT_EQ(v[0], v[1]);
  return {y[0], u[0], v[0]};
}

TEST(FrameConverter, StandardColoursComeOutAsEachMatrixDefinesThem) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    bool bt709;
    Yuv expected;  // limited range, rounded
  };
  const Case cases[] = {
      {"black 709", 0, 0, 0, true, {16, 128, 128}},     {"white 709", 255, 255, 255, true, {235, 128, 128}},
      {"red 709", 255, 0, 0, true, {63, 102, 240}},     {"green 709", 0, 255, 0, true, {173, 42, 26}},
      {"blue 709", 0, 0, 255, true, {32, 240, 118}},    {"grey 709", 128, 128, 128, true, {126, 128, 128}},
      {"black 601", 0, 0, 0, false, {16, 128, 128}},    {"white 601", 255, 255, 255, false, {235, 128, 128}},
      {"red 601", 255, 0, 0, false, {81, 90, 240}},     {"green 601", 0, 255, 0, false, {145, 54, 34}},
      {"blue 601", 0, 0, 255, false, {41, 240, 110}},
  };
  for (const Case& c : cases) {
    const Yuv got = convertSolid(c.r, c.g, c.b, c.bt709);
    EXPECT_NEAR(got.y, c.expected.y, 1) << c.name;
    EXPECT_NEAR(got.u, c.expected.u, 1) << c.name;
    EXPECT_NEAR(got.v, c.expected.v, 1) << c.name;
  }
}

// GStreamer's conversion of the same picture, to the caps the sample says.
std::vector<uint8_t> gstreamerConversion(const std::vector<uint8_t>& bgrx, int w, int h, const GstVideoInfo& out) {
  GstVideoInfo in;
  gst_video_info_set_format(&in, GST_VIDEO_FORMAT_BGRx, guint(w), guint(h));
  GstVideoConverter* conv = gst_video_converter_new(&in, const_cast<GstVideoInfo*>(&out), nullptr);
  GstBuffer* ib = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bgrx.data()),
                                              bgrx.size(), 0, bgrx.size(), nullptr, nullptr);
  GstBuffer* ob = gst_buffer_new_allocate(nullptr, out.size, nullptr);
  GstVideoFrame fi, fo;
  EXPECT_TRUE(gst_video_frame_map(&fi, &in, ib, GST_MAP_READ));
  EXPECT_TRUE(gst_video_frame_map(&fo, const_cast<GstVideoInfo*>(&out), ob, GST_MAP_WRITE));
  gst_video_converter_frame(conv, &fi, &fo);
  gst_video_frame_unmap(&fo);
  gst_video_frame_unmap(&fi);
  std::vector<uint8_t> result(out.size);
  gst_buffer_extract(ob, 0, result.data(), result.size());
  gst_buffer_unref(ob);
  gst_buffer_unref(ib);
  gst_video_converter_free(conv);
  return result;
}

TEST(FrameConverter, EachSizeIsConvertedWithTheMatrixItsCapsNameAsGStreamerWouldConvertIt) {
  gst_init(nullptr, nullptr);
  // Small pictures are standard definition (BT.601), those above 576 lines high definition.
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{1280, 720}}) {
    // Smooth colours, as a desktop's are away from edges: the two chroma filters agree there.
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        uint8_t* p = &src[(size_t(row) * w + col) * 4];
        p[0] = uint8_t(col * 255 / w);
        p[1] = uint8_t(row * 255 / h);
        p[2] = uint8_t(255 - col * 255 / w);
        p[3] = 0;
      }
    auto converter = FrameConverter::create(w, h, w * 4);
    ASSERT_TRUE(converter);
    GstSample* sample = converter->convert(src.data());
    ASSERT_TRUE(sample);
    GstVideoInfo out;
    ASSERT_TRUE(gst_video_info_from_caps(&out, gst_sample_get_caps(sample)));
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&out), GST_VIDEO_FORMAT_I420);
    EXPECT_EQ(out.colorimetry.matrix, h > 576 ? GST_VIDEO_COLOR_MATRIX_BT709 : GST_VIDEO_COLOR_MATRIX_BT601)
        << w << "x" << h;
    const std::vector<uint8_t> expected = gstreamerConversion(src, w, h, out);
    std::vector<uint8_t> ours(out.size);
    ASSERT_EQ(gst_buffer_extract(gst_sample_get_buffer(sample), 0, ours.data(), ours.size()), ours.size());
    gst_sample_unref(sample);
    int worstY = 0, worstUv = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(int(ours[i]) - int(expected[i]));
      (i < size_t(out.offset[1]) ? worstY : worstUv) = std::max(i < size_t(out.offset[1]) ? worstY : worstUv, d);
    }
    EXPECT_LE(worstY, 1) << w << "x" << h;
    EXPECT_LE(worstUv, 2) << w << "x" << h;
  }
}

TEST(FrameConverter, OddSizesTakeTheirLastColumnAndLineFromThePixelsThere) {
  // 3x3, lines packed without padding: a read past the last pixel leaves the buffer.
  const int w = 3, h = 3;
  std::vector<uint8_t> src(size_t(w) * h * 4, 0);  // black
  auto set = [&](int col, int row, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &src[(size_t(row) * w + col) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  for (int row = 0; row < h; ++row) set(2, row, 255, 255, 255);  // the last column white
  set(0, 2, 255, 0, 0);                                          // the last line: red, black, white
  std::vector<uint8_t> y(9), u(4), v(4);
  convertBgrxToI420(src.data(), w * 4, w, h, y.data(), w, u.data(), v.data(), 2, true);
  EXPECT_EQ(y[2], 235);  // white
  EXPECT_EQ(y[0], 16);   // black
  EXPECT_NEAR(y[6], 63, 1);
  // The last column's colour is white's alone; the last line's is its own line's.
  EXPECT_EQ(u[1], 128);
  EXPECT_EQ(v[1], 128);
  EXPECT_NEAR(u[2], (102 + 128 + 1) / 2, 1);  // red beside black, line 3 only
  EXPECT_NEAR(v[2], (240 + 128 + 1) / 2, 1);
  EXPECT_EQ(u[3], 128);
}

TEST(FrameConverter, RefusesSizesItCannotRead) {
  EXPECT_FALSE(FrameConverter::create(0, 10, 40));
  EXPECT_FALSE(FrameConverter::create(10, 0, 40));
  EXPECT_FALSE(FrameConverter::create(10, 10, 39));  // a line shorter than its pixels
  auto c = FrameConverter::create(10, 10, 48);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->convert(nullptr), nullptr);
}

// Every pixel and every 2x2 block of a noisy picture against the sums that define them (limited
// range, the colour of a block from the average of its four pixels), at widths on both sides of
// the steps the rows are converted in, so that a value from the wrong pixel or lane shows.
TEST(FrameConverter, EveryPixelOfANoisyPictureGetsExactlyItsOwnValue) {
  struct Coefficients {
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
  };
  const Coefficients hd{47, 157, 16, -26, -87, 113, 112, -102, -10};
  const Coefficients sd{66, 129, 25, -38, -74, 112, 112, -94, -18};
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (const int w : {2, 16, 31, 32, 33, 64, 66, 95, 1280})
    for (const bool bt709 : {true, false}) {
      const int h = 4;
      const int stride = w * 4 + 8;  // padded lines, as the screen's image may have
      // The last line without its padding: a read past the last pixel leaves the buffer.
      std::vector<uint8_t> src(size_t(stride) * (h - 1) + size_t(w) * 4);
      for (uint8_t& b : src) b = next();
      for (size_t i = 0; i < std::min<size_t>(64, src.size()); ++i) src[i] = (i / 4) % 2 ? 255 : 0;  // white and black pixels by turns
      const int cw = (w + 1) / 2;  // an odd width's last column has a colour of its own (checked above)
      std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * h / 2), v(size_t(cw) * h / 2);
      convertBgrxToI420(src.data(), stride, w, h, y.data(), w, u.data(), v.data(), cw, bt709);
      const Coefficients& m = bt709 ? hd : sd;
      int wrong = 0;
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
          const uint8_t* p = &src[size_t(row) * stride + size_t(col) * 4];
          const int expected = (m.yr * p[2] + m.yg * p[1] + m.yb * p[0] + 128 + (16 << 8)) >> 8;
          wrong += y[size_t(row) * w + col] != expected;
        }
      for (int row = 0; row < h / 2; ++row)
        for (int col = 0; col < w / 2; ++col) {
          int b = 0, g = 0, r = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const uint8_t* p = &src[size_t(2 * row + dy) * stride + size_t(2 * col + dx) * 4];
              b += p[0];
              g += p[1];
              r += p[2];
            }
          wrong += u[size_t(row) * cw + col] != (m.ur * r + m.ug * g + m.ub * b + 512 + (128 << 10)) >> 10;
          wrong += v[size_t(row) * cw + col] != (m.vr * r + m.vg * g + m.vb * b + 512 + (128 << 10)) >> 10;
        }
      EXPECT_EQ(wrong, 0) << w << " pixels wide, " << (bt709 ? "BT.709" : "BT.601");
    }
}

}  // namespace
