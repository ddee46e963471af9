/*
 * Tests the reordering of payload numbers in the video lines of a session description, so that a
 * preferred codec comes first. A table of sections runs through ReorderVideoCodecs as a whole,
 * then the parsing, ranking and comparison helpers are checked one by one. Later tests call
 * ReorderOneVideoSection directly with contradictory and random input, where the result must still
 * contain each payload as often as it was received. The last test repeats one description on
 * several threads.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "SPDCodecUtils.h"

namespace {

// Builds a description with CR LF endings from lines.
QString sdpOf(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }

// The payload list of the first "m=video" line of a reordered description.
QString videoLine(const QString& sdp) {
  // Matches without regard to case because one table row uses "M=VIDEO". Without a video line the
  // result is an empty string, which then fails the comparison with the expected line.
  for (const QString& line : sdp.split(QStringLiteral("\r\n")))
    if (line.startsWith(QStringLiteral("m=video"), Qt::CaseInsensitive)) return line;
  return QString();
}

// One row of the table below. The name appears only in failure messages, and the order number is
// turned into a codec list by orderOf.
struct SectionCase {
  const char* name;
  QStringList section;  // "m=video" line first
  int order;            // 0 H264, 1 VP9, 2 AV1
  const char* expected; // the new m= line
};

// Any number other than 1 or 2 selects the H264 order. The result is a reference, so the lists
// must outlive the call.
const TCodecOrder& orderOf(int i) {
  return i == 1 ? CodecOrderVP9() : i == 2 ? CodecOrderAV1() : CodecOrderH264();
}

class ReorderSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(ReorderSection, GivesTheExpectedPayloadOrder) {
  const SectionCase& c = GetParam();
  // The session line takes index 0, which puts the video line of the section at index 1, where the
  // expected text is filled in later.
  QStringList lines{QStringLiteral("v=0")};
  lines += c.section;
  // The audio section ends the video section and must come through untouched.
  lines << QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111") << QStringLiteral("a=rtpmap:111 opus/48000/2");
  const QString out = ReorderVideoCodecs(sdpOf(lines), orderOf(c.order));
  EXPECT_EQ(videoLine(out), QString::fromLatin1(c.expected)) << c.name;
  // Nothing but the m=video line changes.
  QStringList expectedLines = lines;
  expectedLines[1] = QString::fromLatin1(c.expected);
  EXPECT_EQ(out, sdpOf(expectedLines)) << c.name;
}

// Common start of the video lines: three pieces separated by blanks, to which the payload numbers
// are appended.
const QString kM = QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF");

// Lower rank goes first, then the rules for the same codec, then received order. In the first row
// H264 (98) has rank 0, VP8 (96) rank 2 and both rtx entries rank 3, which gives 98 96 97 99. In
// the AV1 order, av1x counts as AV1, so 35 leads. The lambda at the end names cases by index
// because test names may not contain the blanks and punctuation of the row names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReorderSection,
    ::testing::Values(
        SectionCase{"rtx entries stay behind, received order among equals",
                    {kM + " 96 97 98 99", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96",
                     "a=rtpmap:98 H264/90000", "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                     "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 98 96 97 99"},
        SectionCase{"high profile before baseline",
                    {kM + " 100 101", "a=rtpmap:100 H264/90000", "a=fmtp:100 packetization-mode=1;profile-level-id=42e01f",
                     "a=rtpmap:101 H264/90000", "a=fmtp:101 packetization-mode=1;profile-level-id=640c1f"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 101 100"},
        SectionCase{"higher level first within one profile",
                    {kM + " 100 101", "a=rtpmap:100 H264/90000", "a=fmtp:100 packetization-mode=1;profile-level-id=42e01f",
                     "a=rtpmap:101 H264/90000", "a=fmtp:101 packetization-mode=1;profile-level-id=42e034"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 101 100"},
        SectionCase{"packetization mode 1 wins over a better profile",
                    {kM + " 100 101", "a=rtpmap:100 H264/90000", "a=fmtp:100 profile-level-id=640c1f",
                     "a=rtpmap:101 H264/90000", "a=fmtp:101 packetization-mode=1;profile-level-id=42001f"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 101 100"},
        SectionCase{"vp9 profile 2 before profile 0",
                    {kM + " 98 100", "a=rtpmap:98 VP9/90000", "a=fmtp:98 profile-id=0", "a=rtpmap:100 VP9/90000",
                     "a=fmtp:100 profile-id=2"},
                    1, "m=video 9 UDP/TLS/RTP/SAVPF 100 98"},
        SectionCase{"x-google-profile-id when profile-id is absent",
                    {kM + " 98 100", "a=rtpmap:98 VP9/90000", "a=fmtp:98 x-google-profile-id=1", "a=rtpmap:100 VP9/90000",
                     "a=fmtp:100 x-google-profile-id=0"},
                    1, "m=video 9 UDP/TLS/RTP/SAVPF 100 98"},
        SectionCase{"vp9 order puts vp9 first and vp8 last",
                    {kM + " 96 98 102 45", "a=rtpmap:96 VP8/90000", "a=rtpmap:98 VP9/90000", "a=rtpmap:102 H264/90000",
                     "a=rtpmap:45 AV1/90000"},
                    1, "m=video 9 UDP/TLS/RTP/SAVPF 98 102 45 96"},
        SectionCase{"av1 order, AV1X and HEVC names normalised",
                    {kM + " 96 35 49", "a=rtpmap:96 VP8/90000", "a=rtpmap:35 av1x/90000", "a=rtpmap:49 hevc/90000"},
                    2, "m=video 9 UDP/TLS/RTP/SAVPF 35 96 49"},
        SectionCase{"av1 profile 1 before profile 0, then the higher level",
                    {kM + " 45 46 47", "a=rtpmap:45 AV1/90000", "a=fmtp:45 profile=1", "a=rtpmap:46 AV1/90000",
                     "a=fmtp:46 profile=0;level-idx=5", "a=rtpmap:47 AV1/90000", "a=fmtp:47 profile=0;level-idx=8"},
                    2, "m=video 9 UDP/TLS/RTP/SAVPF 45 47 46"},
        SectionCase{"rtx of a last-rank codec moves behind it",
                    {kM + " 97 45", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=45", "a=rtpmap:45 AV1/90000"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 45 97"},
        SectionCase{"a token that is not a number is written as -1",
                    {kM + " 96 abc 98", "a=rtpmap:96 VP8/90000", "a=rtpmap:98 H264/90000"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 98 96 -1"},
        SectionCase{"only three pieces: unchanged",
                    {"m=video 9 UDP/TLS/RTP/SAVPF", "a=rtpmap:96 VP8/90000"}, 0, "m=video 9 UDP/TLS/RTP/SAVPF"},
        SectionCase{"several blanks become one",
                    {"m=video  9   UDP/TLS/RTP/SAVPF  96   98", "a=rtpmap:96 VP8/90000", "a=rtpmap:98 H264/90000"},
                    0, "m=video 9 UDP/TLS/RTP/SAVPF 98 96"},
        SectionCase{"upper-case attribute names and a later rtpmap replacing an earlier one",
                    {"M=VIDEO 9 RTP/AVP 96 98", "A=RTPMAP:96 H264/90000", "a=rtpmap:98 vp9/90000", "a=rtpmap:96 VP8/90000"},
                    0, "M=VIDEO 9 RTP/AVP 98 96"},
        SectionCase{"payload numbers without any attribute keep their order",
                    {kM + " 5 3 1"}, 0, "m=video 9 UDP/TLS/RTP/SAVPF 5 3 1"}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return "case" + std::to_string(info.index); });

TEST(ReorderVideoCodecs, WithoutVideoOnlyLineEndingsChange) {
  // Mixes the cases: a bare LF becomes CR LF, an existing CR LF is not doubled, the empty line is
  // kept, and a lone CR inside a line is not treated as a line end.
  const QString in = QStringLiteral("v=0\no=- 1 2 IN IP4 127.0.0.1\r\nm=audio 9 RTP/AVP 0\n\na=x\rb\n");
  EXPECT_EQ(ReorderVideoCodecs(in, CodecOrderH264()),
            QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\nm=audio 9 RTP/AVP 0\r\n\r\na=x\rb\r\n"));
  EXPECT_EQ(ReorderVideoCodecs(QString(), CodecOrderH264()), QString());
}

// Payload numbers have meaning only inside their own section. The rtpmap under m=application calls
// 96 H264; if it leaked into the first video section, both entries there would be H264 and the
// line would keep the order 96 98.
TEST(ReorderVideoCodecs, EveryVideoSectionIsHandledAndOtherSectionsEndThem) {
  const QStringList in{"v=0",
                       "m=video 9 RTP/AVP 96 98",
                       "a=rtpmap:96 VP8/90000",
                       "a=rtpmap:98 H264/90000",
                       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                       "a=rtpmap:96 H264/90000",
                       "m=video 9 RTP/AVP 96 98",
                       "a=rtpmap:96 H264/90000",
                       "a=rtpmap:98 VP8/90000"};
  QStringList expected = in;
  expected[1] = "m=video 9 RTP/AVP 98 96";
  // In this section 96 is the H264 entry, so the line is already in the right order and stays the
  // same.
  expected[6] = "m=video 9 RTP/AVP 96 98";
  EXPECT_EQ(ReorderVideoCodecs(sdpOf(in), CodecOrderH264()), sdpOf(expected));
}

TEST(SdpHelpers, ByTable) {
  // Blanks around names and values are trimmed and names match without regard to case. When a name
  // occurs twice the first one wins, so "a" gives 1 and not 3.
  EXPECT_EQ(GetFmtpParam(" a = 1 ;; B=2;c;a=3", "b"), "2");
  EXPECT_EQ(GetFmtpParam(" a = 1 ;; B=2;c;a=3", "a"), "1");
  // A name without an equals sign yields an empty value.
  EXPECT_EQ(GetFmtpParam("a=1;c", "c"), "");
  // Only the first equals sign separates name and value.
  EXPECT_EQ(GetFmtpParam("x=y=z", "x"), "y=z");
  EXPECT_EQ(GetRtxApt("apt=96"), 96);
  // -1 stands for a missing or unreadable apt, the same number that a payload token gets when it
  // is not numeric.
  EXPECT_EQ(GetRtxApt("apt=x"), -1);
  EXPECT_EQ(GetRtxApt(""), -1);
  // Lower is better. The first two digits are not enough: 640c ranks ahead of 6400, and 42e0 or
  // 42c0 ahead of 4200. Unlisted and empty profiles share the last rank, 5.
  const std::pair<const char*, int> profiles[] = {{"640C1F", 0}, {"64001f", 1}, {"4d001f", 2}, {"42e01f", 3},
                                                  {"42c01f", 3}, {"42001f", 4}, {"f4001f", 5}, {"", 5}};
  for (const auto& [p, rank] : profiles) EXPECT_EQ(RankH264Profile(p), rank) << p;
  // The rank is 255 minus the last two hex digits, so a higher level sorts first: 1f is 31 and
  // gives 224, 34 is 52 and gives 203. Text of the wrong length or with other characters gets 255,
  // the worst rank.
  const std::pair<const char*, int> levels[] = {{"42e01f", 255 - 0x1f}, {"42e034", 255 - 0x34}, {"42e0zz", 255},
                                                {"42e01", 255}, {"42e01f0", 255}, {"42e0FF", 0}};
  for (const auto& [p, rank] : levels) EXPECT_EQ(RankH264Level(p), rank) << p;
  // The preference is 2, 0, 1, 3, not numeric order; an unknown or absent profile comes last with
  // 4.
  const std::pair<const char*, int> vp9[] = {{"profile-id=2", 0}, {"profile-id=0", 1}, {"profile-id=1", 2},
                                             {"profile-id=3", 3}, {"profile-id=9", 4}, {"", 4}};
  for (const auto& [p, rank] : vp9) EXPECT_EQ(RankVp9Profile(p), rank) << p;
  // Lower is better, with profile weighing 1000, bit depth 100, chroma 10 and tier 1. Each part
  // stays below the next weight, so profile always decides before bit depth. Empty parameters give
  // 3000 + 0 + 30 + 1 = 3031.
  EXPECT_EQ(ScoreAv1Profile(""), 3 * 1000 + 0 + 3 * 10 + 1);
  EXPECT_EQ(ScoreAv1Profile("profile=2;bit-depth=12;chroma-subsampling=4:4:4;tier=1"), 0);
  EXPECT_EQ(ScoreAv1Profile("profile=0;bit-depth=8;chroma-subsampling=420;tier=0"), 2000 + 200 + 20 + 1);
  // An unrecognised bit depth such as 7 costs 300, whereas an absent one costs nothing.
  EXPECT_EQ(ScoreAv1Profile("profile=1;bit-depth=7;chroma-subsampling=mono"), 1000 + 300 + 30 + 1);
  // The rank is 255 minus the index, so 5 gives 250. Values outside one byte, like 256 and -1,
  // fall to the worst rank, 255.
  EXPECT_EQ(RankAv1Level("level-idx=5"), 250);
  EXPECT_EQ(RankAv1Level("level-idx=256"), 255);
  EXPECT_EQ(RankAv1Level("level-idx=-1"), 255);
  EXPECT_EQ(IndexOfCodec("VP8", CodecOrderH264()), 2);
  // A codec that is not in the list ranks right behind VP8, its last entry at index 2.
  EXPECT_EQ(IndexOfCodec("RED", CodecOrderH264()), 3);
  EXPECT_EQ(NormalizeCodecName("h265"), "H265");
  EXPECT_EQ(NormalizeCodecName("rtx"), "RTX");
  EXPECT_EQ(DigitsOnly("a1b2:3"), "123");
  EXPECT_EQ(HexToIntDef("1f"), 0x1f);
  // A sign or a leading blank makes the text invalid instead of being skipped, and -1 reports that
  // failure.
  EXPECT_EQ(HexToIntDef("-1"), -1);
  EXPECT_EQ(HexToIntDef(""), -1);
  EXPECT_EQ(HexToIntDef(" 1"), -1);
}

TEST(SdpHelpers, PairwiseComparisonRules) {
  // Builds an entry by hand, ranked by the H264 order. Fields not set here keep their defaults,
  // and orig is the received position that breaks ties.
  auto entry = [](int pt, const char* codec, const char* fmtp, int orig) {
    TPtInfo e;
    e.Pt = pt;
    e.Codec = codec;
    e.Fmtp = fmtp;
    e.OrigIndex = orig;
    e.PrimaryRank = IndexOfCodec(e.Codec, CodecOrderH264());
    return e;
  };
  // h2 was received first and gets the better profile rank, so only the packetization mode can put
  // h1 ahead.
  TPtInfo h1 = entry(100, "H264", "", 1), h2 = entry(101, "H264", "", 0);
  h1.Pm = 1;
  h1.H264ProfileRank = 4;
  h2.H264ProfileRank = 0;
  EXPECT_LT(CompareVideoPayloads(h1, h2), 0);  // mode 1 first whatever the profile
  EXPECT_GT(CompareVideoPayloads(h2, h1), 0);
  // AV1 and RTX both rank 3 in the H264 order and the RTX was received first, so only its apt of
  // 45 can place it behind the AV1 entry.
  const TPtInfo av1 = entry(45, "AV1", "", 1), rtx = entry(97, "RTX", "apt=45", 0);
  EXPECT_GT(CompareVideoPayloads(rtx, av1), 0);
  EXPECT_LT(CompareVideoPayloads(av1, rtx), 0);
  // Received last of the three, but rank 2 beats rank 3.
  const TPtInfo vp8 = entry(96, "VP8", "", 5);
  EXPECT_LT(CompareVideoPayloads(vp8, rtx), 0);  // rank decides first
  // The missing apt reads as -1 and so does the number of the other entry. Treating them as a pair
  // would push the RTX behind an entry it does not repair.
  const TPtInfo notNumber = entry(-1, "", "", 1), rtxNoApt = entry(98, "RTX", "", 0);
  EXPECT_LT(CompareVideoPayloads(rtxNoApt, notNumber), 0);  // received order, no RTX pairing
  // An entry must compare equal to itself, as sorting requires.
  EXPECT_EQ(CompareVideoPayloads(vp8, vp8), 0);
}

// Descriptions whose pairwise rules contradict each other (an RTX before the codec it
// repairs with an unrelated entry between them; one codec's entries split by another entry)
// still give one definite order that keeps every payload exactly once.
TEST(ReorderVideoCodecs, ContradictoryRulesGiveADefiniteOrder) {
  // Pairwise: 97 after 45 (apt), 97 before 120 and 120 before 45 (received order): a cycle.
  const QStringList cycle{kM + " 97 120 45", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=45", "a=rtpmap:120 red/90000",
                          "a=rtpmap:45 AV1/90000"};
  // The two numbers are the first and last line of the section, both inclusive. 120 and 45 keep
  // their received order, and 97 follows the codec it repairs.
  EXPECT_EQ(ReorderOneVideoSection(cycle, 0, 4, CodecOrderH264()), "m=video 9 UDP/TLS/RTP/SAVPF 120 45 97");
  // Two AV1 entries of rank 3 with another entry between them gather at the first's place.
  const QStringList split{kM + " 45 120 46", "a=rtpmap:45 AV1/90000", "a=fmtp:45 profile=1", "a=rtpmap:120 red/90000",
                          "a=rtpmap:46 AV1/90000", "a=fmtp:46 profile=2"};
  // 46 leads because profile 2 scores lower than profile 1 (31 against 1031). The red entry 120
  // moves behind the pair although it was received before 46.
  EXPECT_EQ(ReorderOneVideoSection(split, 0, 5, CodecOrderH264()), "m=video 9 UDP/TLS/RTP/SAVPF 46 45 120");
  // An RTX whose apt is absent never pairs with a token that is not a number.
  const QStringList noApt{kM + " 97 x", "a=rtpmap:97 rtx/90000"};
  // Both entries have rank 3, so received order stands and x is written as -1.
  EXPECT_EQ(ReorderOneVideoSection(noApt, 0, 1, CodecOrderH264()), "m=video 9 UDP/TLS/RTP/SAVPF 97 -1");
}

// Random crafted sections with duplicate payload numbers, RTX entries pointing anywhere and
// broken parameters: the sort stays well defined and the result is a permutation of the input.
TEST(ReorderVideoCodecs, CraftedSectionsNeverBreakTheSort) {
  // The fixed seed produces the same sections on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char* codecs[] = {"VP8", "VP9", "H264", "AV1", "rtx", "red", "ulpfec", "h265"};
  const char* fmtps[] = {"apt=1", "apt=2", "apt=3", "profile-id=2", "profile-id=0", "packetization-mode=1;profile-level-id=640c1f",
                         "profile-level-id=42e01f", "profile=0;level-idx=9", "profile=2", "apt=", ";;=;"};
  for (int round = 0; round < 300; ++round) {
    // Gives 4 to 43 payloads. With only eight possible numbers, any section of more than eight
    // must contain duplicates, whose later rtpmap and fmtp lines compete with the earlier ones.
    const int n = 4 + static_cast<int>(rng() % 40);
    QStringList lines{kM};
    QStringList payloads;
    for (int i = 0; i < n; ++i) {
      const int pt = static_cast<int>(rng() % 8);  // duplicates on purpose
      payloads << QString::number(pt);
      lines << QStringLiteral("a=rtpmap:%1 %2/90000").arg(pt).arg(QString::fromLatin1(codecs[rng() % 8]));
      lines << QStringLiteral("a=fmtp:%1 %2").arg(pt).arg(QString::fromLatin1(fmtps[rng() % 11]));
    }
    lines[0] += QLatin1Char(' ') + payloads.join(QLatin1Char(' '));
    const QString out = ReorderOneVideoSection(lines, 0, static_cast<int>(lines.size()) - 1, orderOf(round % 3));
    // Skips the three leading pieces of the line, leaving only the payload numbers.
    QStringList got = out.split(QLatin1Char(' ')).mid(3);
    QStringList want = payloads;
    // Sorting both lists removes the order but keeps repeats, so equality means that no payload
    // was lost, added or duplicated.
    got.sort();
    want.sort();
    ASSERT_EQ(got, want) << out.toStdString();
  }
}

// Descriptions of several peers are reordered at once on the library's threads.
TEST(ReorderVideoCodecs, SeveralThreadsAtOnce) {
  const QString sdp = sdpOf({"v=0", kM + " 96 97 98 99", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000",
                             "a=fmtp:97 apt=96", "a=rtpmap:98 H264/90000", "a=fmtp:98 packetization-mode=1",
                             "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98"});
  // Computed on one thread before the others start, as the reference for all 200 parallel calls.
  const QString expected = ReorderVideoCodecs(sdp, CodecOrderH264());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The threads only count mismatches. They use the locals by reference, so they have to be
      // joined before the test returns.
      for (int i = 0; i < 50; ++i)
        if (ReorderVideoCodecs(sdp, CodecOrderH264()) != expected) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
