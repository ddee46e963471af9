#include "FrameConverter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_CONVERT_AVX2 1
#endif

namespace corvane::engine {

namespace {

// Fixed-point coefficients (x256) of limited-range Y'CbCr from 8-bit R'G'B'.
struct Matrix {
  int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
constexpr Matrix kBt709{47, 157, 16, -26, -87, 113, 112, -102, -10};
constexpr Matrix kBt601{66, 129, 25, -38, -74, 112, 112, -94, -18};

// The rows are plain loops over independent pixels: the compiler turns them into vector code
// (and, where the processor has AVX2, a version of its own for it). They convert the ends of rows
// and the whole picture on processors without AVX2; with it, the rows below do the rest.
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

#if CORVANE_CONVERT_AVX2
// The same sums, eight pixels a step, where the processor has AVX2: each BGRx pixel is read as the
// 16-bit pairs (B, R) and (G, x), and one multiply-add per pair gives two of its three products
// summed, exact in 32 bits. The results are those of the loops above, bit for bit.
__attribute__((target("avx2"))) inline __m256i pairBR(__m256i px) {
  return _mm256_and_si256(px, _mm256_set1_epi32(0x00ff00ff));
}
__attribute__((target("avx2"))) inline __m256i pairGX(__m256i px) {
  return _mm256_and_si256(_mm256_srli_epi16(px, 8), _mm256_set1_epi32(0x00ff00ff));
}
// The multipliers of a (B, R) pair and of a (G, x) pair, as madd takes them.
__attribute__((target("avx2"))) inline __m256i factors(int low, int high) {
  return _mm256_set1_epi32(int(uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16)));
}

// Eight pixels' luma as 32-bit values.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i px, __m256i br, __m256i g, __m256i bias) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(pairBR(px), br), _mm256_madd_epi16(pairGX(px), g));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, bias), 8);
}

__attribute__((target("avx2"))) void lumaRowAvx2(const uint8_t* s, uint8_t* y, int width, Matrix m) {
  const __m256i br = factors(m.yb, m.yr), g = factors(m.yg, 0);
  const __m256i bias = _mm256_set1_epi32(128 + (16 << 8));
  // The packs work within 128-bit lanes: this puts the 32 bytes back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int c = 0;
  for (; c + 32 <= width; c += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(s + 4 * size_t(c));
    const __m256i a = luma8(_mm256_loadu_si256(p), br, g, bias);
    const __m256i b = luma8(_mm256_loadu_si256(p + 1), br, g, bias);
    const __m256i d = luma8(_mm256_loadu_si256(p + 2), br, g, bias);
    const __m256i e = luma8(_mm256_loadu_si256(p + 3), br, g, bias);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(d, e));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + c), _mm256_permutevar8x32_epi32(bytes, order));
  }
  if (c < width) lumaRow(s + 4 * size_t(c), y + c, width - c, m);
}

// One colour value of the eight 2x2 blocks whose (B, R) and (G, x) pairs, summed over their two
// lines, are br0/gx0 (blocks 0-3) and br1/gx1 (blocks 4-7): 32-bit values in the order
// 0 1 4 5 2 3 6 7, before the rounding and the shift.
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i br0, __m256i gx0, __m256i br1, __m256i gx1, __m256i br,
                                                        __m256i g) {
  const __m256i p0 = _mm256_add_epi32(_mm256_madd_epi16(br0, br), _mm256_madd_epi16(gx0, g));
  const __m256i p1 = _mm256_add_epi32(_mm256_madd_epi16(br1, br), _mm256_madd_epi16(gx1, g));
  return _mm256_hadd_epi32(p0, p1);  // the two pixels of each block
}

__attribute__((target("avx2"))) void chromaRowAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* u, uint8_t* v,
                                                   int pairs, Matrix m) {
  const __m256i uBR = factors(m.ub, m.ur), uG = factors(m.ug, 0);
  const __m256i vBR = factors(m.vb, m.vr), vG = factors(m.vg, 0);
  const __m256i bias = _mm256_set1_epi32(512 + (128 << 10));
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int c = 0;
  for (; c + 16 <= pairs; c += 16) {
    __m256i values[2][2];  // u and v of blocks c..c+7 and c+8..c+15
    for (int half = 0; half < 2; ++half) {
      const auto* a = reinterpret_cast<const __m256i*>(s0 + 8 * size_t(c + 8 * half));
      const auto* b = reinterpret_cast<const __m256i*>(s1 + 8 * size_t(c + 8 * half));
      const __m256i a0 = _mm256_loadu_si256(a), a1 = _mm256_loadu_si256(a + 1);
      const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
      // Both lines summed, each pair at most 510.
      const __m256i br0 = _mm256_add_epi16(pairBR(a0), pairBR(b0)), br1 = _mm256_add_epi16(pairBR(a1), pairBR(b1));
      const __m256i gx0 = _mm256_add_epi16(pairGX(a0), pairGX(b0)), gx1 = _mm256_add_epi16(pairGX(a1), pairGX(b1));
      values[0][half] = _mm256_srli_epi32(_mm256_add_epi32(chroma8(br0, gx0, br1, gx1, uBR, uG), bias), 10);
      values[1][half] = _mm256_srli_epi32(_mm256_add_epi32(chroma8(br0, gx0, br1, gx1, vBR, vG), bias), 10);
    }
    for (int k = 0; k < 2; ++k) {
      const __m256i h0 = _mm256_permutevar8x32_epi32(values[k][0], order);
      const __m256i h1 = _mm256_permutevar8x32_epi32(values[k][1], order);
      const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(h0, h1), 0xd8);
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>((k ? v : u) + c), bytes);
    }
  }
  if (c < pairs) chromaRow(s0 + 8 * size_t(c), s1 + 8 * size_t(c), u + c, v + c, pairs - c, m);
}
#endif

}  // namespace

void convertBgrxToI420(const uint8_t* bgrx, int stride, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                       uint8_t* v, int uvStride, bool bt709) {
  const Matrix m = bt709 ? kBt709 : kBt601;
  auto luma = lumaRow;
  auto chroma = chromaRow;
#if CORVANE_CONVERT_AVX2
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2) {
    luma = lumaRowAvx2;
    chroma = chromaRowAvx2;
  }
#endif
  for (int row = 0; row < height; row += 2) {
    const uint8_t* s0 = bgrx + size_t(row) * size_t(stride);
    const uint8_t* s1 = row + 1 < height ? s0 + stride : s0;
    luma(s0, y + size_t(row) * size_t(yStride), width, m);
    if (row + 1 < height) luma(s1, y + size_t(row + 1) * size_t(yStride), width, m);
    uint8_t* uRow = u + size_t(row / 2) * size_t(uvStride);
    uint8_t* vRow = v + size_t(row / 2) * size_t(uvStride);
    chroma(s0, s1, uRow, vRow, width / 2, m);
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
