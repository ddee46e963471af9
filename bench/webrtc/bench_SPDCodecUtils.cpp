// Reordering the video codecs of session descriptions: a usual browser offer, and a crafted
// video line with many RTX entries (the cost must stay near linear in the line's length).

#include <QStringList>

#include <benchmark/benchmark.h>

#include "SPDCodecUtils.h"

namespace {

// Two session descriptions are built as plain text before the timed loops, and each loop then
// hands its text unchanged to ReorderVideoCodecs with the H264 order. One is fixed and mixes
// several codecs; the other grows with the benchmark's argument, so that the cost can be fitted
// against the length of the video line. CodecOrderH264() is called inside the loops and is part of
// the measured time.
QString browserOffer() {
  QStringList lines{"v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-", "t=0 0",
                    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126", "a=rtpmap:111 opus/48000/2",
                    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 108 109 127 125 39 40 45 46 98 99 100 101 112 113 116 117 118"};
  const char* maps[][2] = {{"96", "VP8"},  {"97", "rtx"},  {"102", "H264"}, {"103", "rtx"},  {"104", "H264"},
                           {"105", "rtx"}, {"106", "H264"}, {"107", "rtx"},  {"108", "H264"}, {"109", "rtx"},
                           {"127", "H264"}, {"125", "rtx"}, {"39", "H264"},  {"40", "rtx"},   {"45", "AV1"},
                           {"46", "rtx"},  {"98", "VP9"},  {"99", "rtx"},   {"100", "VP9"},  {"101", "rtx"},
                           {"112", "H264"}, {"113", "rtx"}, {"116", "red"},  {"117", "rtx"},  {"118", "ulpfec"}};
  // The numbers here must match those on the m=video line above. {"102", "H264"} gives
  // a=rtpmap:102 H264/90000 and an fmtp line, while an rtx entry gets its rtpmap line alone, with
  // no apt.
  for (const auto& m : maps) {
    lines << QStringLiteral("a=rtpmap:%1 %2/90000").arg(m[0], m[1]);
    if (QString::fromLatin1(m[1]) == "H264")
      lines << QStringLiteral("a=fmtp:%1 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f").arg(m[0]);
  }
  lines << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel";
  return lines.join("\r\n") + "\r\n";
}

void BM_BrowserOffer(benchmark::State& state) {
  const QString sdp = browserOffer();
  for (auto _ : state) benchmark::DoNotOptimize(ReorderVideoCodecs(sdp, CodecOrderH264()));
}
BENCHMARK(BM_BrowserOffer);

void BM_ManyRtxEntries(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  QStringList lines{"m=video 9 UDP/TLS/RTP/SAVPF"};
  // The same payload type is repeated n times, and the codec its apt names, 45, comes last: n =
  // 1024 gives 1025 entries described by only three attribute lines.
  for (int i = 0; i < n; ++i) lines[0] += QStringLiteral(" 97");
  lines[0] += QStringLiteral(" 45");
  lines << "a=rtpmap:97 rtx/90000" << "a=fmtp:97 apt=45" << "a=rtpmap:45 AV1/90000";
  const QString sdp = lines.join("\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(ReorderVideoCodecs(sdp, CodecOrderH264()));
  state.SetComplexityN(n);
}
// Runs n = 1024, 4096, 16384 and 65536; Complexity() fits the growth curve to the times using the
// n given to SetComplexityN.
BENCHMARK(BM_ManyRtxEntries)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
