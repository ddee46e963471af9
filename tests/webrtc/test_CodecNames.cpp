/*
 * Checks the conversion between codec names and TVideoCodec in both directions, including the H264
 * fallback for text that is not matched exactly, such as lower case or an empty string.
 */
#include <gtest/gtest.h>

#include "RTCGlobalFunctions.h"

TEST(CodecNames, StoredTextsToCodecsAndBack) {
  struct Case { const char* text; TVideoCodec codec; };
  const Case cases[] = {
      {"VP9", TVideoCodec::VP9}, {"H264", TVideoCodec::H264}, {"H265", TVideoCodec::H265},
      {"AV1", TVideoCodec::AV1}, {"VP8", TVideoCodec::H264},  // stored settings rely on this
      {"h264", TVideoCodec::H264}, {"vp9", TVideoCodec::H264}, {"", TVideoCodec::H264},
  };
  for (const Case& c : cases) EXPECT_EQ(GF_StrToVideoCodec(QString::fromLatin1(c.text)), c.codec) << c.text;
  EXPECT_EQ(GF_VideoCodecToStr(TVideoCodec::VP8), QStringLiteral("VP8"));
  // VP8 is left out because its text reads back as H264, so it cannot survive the round trip.
  for (TVideoCodec codec : {TVideoCodec::VP9, TVideoCodec::H264, TVideoCodec::AV1, TVideoCodec::H265})
    EXPECT_EQ(GF_StrToVideoCodec(GF_VideoCodecToStr(codec)), codec);
  EXPECT_EQ(GF_VideoCodecToStr(static_cast<TVideoCodec>(9)), QStringLiteral("H264"));
}
