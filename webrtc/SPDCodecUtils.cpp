/*
 * Sorts the payload numbers of each video section by codec preference and then by codec
 * parameters. ReorderVideoCodecs cuts the description into lines and passes each video section to
 * ReorderOneVideoSection, which collects codec names and fmtp parameters by payload number and
 * fills one TPtInfo per number. The rank functions turn parameter text into numbers where the
 * lower one goes first, with a fixed default for missing or unreadable values. sortKeys combines
 * these numbers with the received position into keys, and the sorted keys give the new line.
 * Nothing is kept between calls except constant tables and patterns.
 */
#include "SPDCodecUtils.h"

#include <QHash>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

// Empty, non-decimal or overflowing text gives def; the callers here pass -1, which no valid
// payload number or parameter uses.
int toIntDef(const QString& text, int def) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : def;
}

bool startsWithNoCase(const QString& line, QLatin1StringView prefix) {
  return line.startsWith(prefix, Qt::CaseInsensitive);
}

// Codec names are compared case-sensitively, so these must stay in the upper-case form that
// NormalizeCodecName returns.
const QString kH264 = QStringLiteral("H264");
const QString kVP9 = QStringLiteral("VP9");
const QString kAV1 = QStringLiteral("AV1");
const QString kVP8 = QStringLiteral("VP8");

// Sort key of one entry. Entries of the same rank keep their received order, except that
// all entries of one profile-ranked codec (H264, VP9, AV1) gather at the place of the first
// of them and are ordered there by profile and level, and an RTX entry that would come
// before the codec it repairs moves to just after it. Plain tuples keep the order a strict
// weak ordering whatever the description holds.
using SortKey = std::tuple<int, int, int, int, int, int, int, int>;

// Fields are compared from left to right. Codecs without ranks keep r1 to r3 at 0 and so fall back
// to their position. OrigIndex in the sixth field makes every key distinct, and the last two
// fields leave room for an RTX entry directly behind its codec.
SortKey baseKey(const TPtInfo& e, int slot) {
  int r1 = 0, r2 = 0, r3 = 0;
  if (e.Codec == kH264) {
    r1 = e.Pm == 1 ? 0 : 1;
    r2 = e.H264ProfileRank;
    r3 = e.H264LevelRank;
  } else if (e.Codec == kVP9) {
    r1 = e.Vp9ProfileRank;
  } else if (e.Codec == kAV1) {
    r1 = e.Av1ProfileScore;
    r2 = e.Av1LevelRank;
  }
  return {e.PrimaryRank, slot, r1, r2, r3, e.OrigIndex, 0, e.OrigIndex};
}

bool isProfileRanked(const QString& codec) { return codec == kH264 || codec == kVP9 || codec == kAV1; }

std::vector<SortKey> sortKeys(const std::vector<TPtInfo>& entries) {
  const int n = static_cast<int>(entries.size());
  // Place of each profile-ranked codec inside its rank: the position of its first entry.
  QHash<QString, int> firstOf;
  // The entries arrive in received order, so the first insert holds the lowest position. With AV1
  // at 0, an unlisted codec at 1 and a better AV1 at 2, all of rank 3, both AV1 entries get slot 0
  // and the result is 2, 0, 1.
  for (const TPtInfo& e : entries) {
    if (!isProfileRanked(e.Codec)) continue;
    const QString group = QString::number(e.PrimaryRank) + QLatin1Char('/') + e.Codec;
    if (!firstOf.contains(group)) firstOf.insert(group, e.OrigIndex);
  }
  std::vector<SortKey> keys(n);
  for (int i = 0; i < n; ++i) {
    const TPtInfo& e = entries[i];
    const int slot = isProfileRanked(e.Codec)
                         ? firstOf.value(QString::number(e.PrimaryRank) + QLatin1Char('/') + e.Codec)
                         : e.OrigIndex;
    keys[i] = baseKey(e, slot);
  }
  // RTX after the codec it repairs. A payload number of -1 stands for a token that is not a
  // number and is never the target of an "apt". Anchors are looked up by (rank, payload
  // number) so that a long payload list costs linear time.
  QHash<QPair<int, int>, SortKey> anchors;
  for (int j = 0; j < n; ++j) {
    const TPtInfo& b = entries[j];
    if (IsRtx(b.Codec) || b.Pt < 0) continue;
    const QPair<int, int> at(b.PrimaryRank, b.Pt);
    // A payload number listed twice keeps its greatest key, so an RTX entry lands behind the last
    // occurrence.
    auto it = anchors.find(at);
    if (it == anchors.end()) anchors.insert(at, keys[j]);
    else if (keys[j] > it.value()) it.value() = keys[j];
  }
  std::vector<SortKey> result = keys;
  for (int i = 0; i < n; ++i) {
    const TPtInfo& rtx = entries[i];
    if (!IsRtx(rtx.Codec)) continue;
    const int apt = GetRtxApt(rtx.Fmtp);
    if (apt < 0) continue;
    const auto it = anchors.constFind(QPair<int, int>(rtx.PrimaryRank, apt));
    // An RTX entry already behind its codec keeps its own key. Otherwise it takes over the codec's
    // key with a 1 in the seventh field: behind the codec, yet ahead of the next entry, which
    // differs in an earlier field. Several RTX entries of one codec stay in received order through
    // the last field.
    if (it != anchors.constEnd() && it.value() > keys[i]) {
      SortKey lifted = it.value();
      std::get<6>(lifted) = 1;
      std::get<7>(lifted) = rtx.OrigIndex;
      result[i] = lifted;
    }
  }
  return result;
}

}  // namespace

// The position in the array is the rank. The fourth codec shares rank 3 with everything unlisted,
// see IndexOfCodec.
const TCodecOrder& CodecOrderH264() {
  static const TCodecOrder order{kH264, kVP9, kVP8, kAV1};
  return order;
}

const TCodecOrder& CodecOrderVP9() {
  static const TCodecOrder order{kVP9, kH264, kAV1, kVP8};
  return order;
}

const TCodecOrder& CodecOrderAV1() {
  static const TCodecOrder order{kAV1, kH264, kVP9, kVP8};
  return order;
}

// Maps aliases to one spelling so that the lookup in a TCodecOrder finds them; H265 is in none of
// the three orders and therefore ranks 3.
QString NormalizeCodecName(const QString& name) {
  const QString upper = name.toUpper();
  if (upper == QLatin1String("AV1X")) return kAV1;
  if (upper == QLatin1String("HEVC") || upper == QLatin1String("H265")) return QStringLiteral("H265");
  return upper;
}

// Expects a normalized name: lower-case "rtx" does not match.
bool IsRtx(const QString& name) { return name == QLatin1String("RTX"); }

// Key must be lower case, since only the names found in params are lowered. The first match wins,
// and a name without "=" gives the same empty result as a missing one.
QString GetFmtpParam(const QString& params, const QString& key) {
  const QStringList pieces = params.split(QLatin1Char(';'));
  for (const QString& raw : pieces) {
    const QString piece = raw.trimmed();
    const qsizetype eq = piece.indexOf(QLatin1Char('='));
    const QString name = (eq < 0 ? piece : piece.left(eq)).trimmed().toLower();
    if (name != key) continue;
    return eq < 0 ? QString() : piece.mid(eq + 1).trimmed();
  }
  return QString();
}

int GetRtxApt(const QString& params) { return toIntDef(GetFmtpParam(params, QStringLiteral("apt")), -1); }

// Longer prefixes must be tested before the shorter ones that contain them: "42e01f" gives 3,
// while "42001f" passes on to the plain "42" test and gives 4.
int RankH264Profile(const QString& profileLevelId) {
  const QString p = profileLevelId.toLower();
  if (p.startsWith(QLatin1String("640c"))) return 0;
  if (p.startsWith(QLatin1String("64"))) return 1;
  if (p.startsWith(QLatin1String("4d"))) return 2;
  if (p.startsWith(QLatin1String("42e0")) || p.startsWith(QLatin1String("42c0"))) return 3;
  if (p.startsWith(QLatin1String("42"))) return 4;
  return 5;
}

// The last two hex digits are the level, and higher levels go first: "42e01f" holds 0x1f = 31 and
// gives 224, while 0x34 = 52 gives 203.
int RankH264Level(const QString& profileLevelId) {
  const QString p = profileLevelId.toLower();
  if (p.size() != 6) return 255;
  const int level = HexToIntDef(p.mid(4, 2));
  return level < 0 ? 255 : 255 - level;
}

// Profile 2 is preferred, then 0, 1 and 3. The x-google name is read only when profile-id is
// missing or empty.
int RankVp9Profile(const QString& params) {
  QString value = GetFmtpParam(params, QStringLiteral("profile-id"));
  if (value.isEmpty()) value = GetFmtpParam(params, QStringLiteral("x-google-profile-id"));
  switch (toIntDef(value, -1)) {
    case 2: return 0;
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    default: return 4;
  }
}

// Packs four criteria into one decimal number, most important first; each part stays below 10, so
// none spills into the next. Profile 0, depth 10, chroma 4:2:0 and tier 0 give 2000 + 100 + 20 + 1
// = 2121, and empty parameters give 3031.
int ScoreAv1Profile(const QString& params) {
  int p = 3;
  switch (toIntDef(GetFmtpParam(params, QStringLiteral("profile")), -1)) {
    case 0: p = 2; break;
    case 1: p = 1; break;
    case 2: p = 0; break;
    default: break;
  }
  // A missing depth scores 0 like 12 bits, whereas a depth that is present but unknown scores 3.
  int d = 0;
  const QString depth = GetFmtpParam(params, QStringLiteral("bit-depth"));
  if (!depth.isEmpty()) {
    switch (toIntDef(depth, -1)) {
      case 8: d = 2; break;
      case 10: d = 1; break;
      case 12: d = 0; break;
      default: d = 3; break;
    }
  }
  const QString chromaRaw = GetFmtpParam(params, QStringLiteral("chroma-subsampling")).toLower();
  // Reduces spellings such as "4:2:0" to "420" before the comparison.
  QString chroma = DigitsOnly(chromaRaw);
  if (chroma.isEmpty()) chroma = chromaRaw;
  int c = 3;
  if (chroma == QLatin1String("444")) c = 0;
  else if (chroma == QLatin1String("422")) c = 1;
  else if (chroma == QLatin1String("420") || chroma == QLatin1String("411")) c = 2;
  const int t = toIntDef(GetFmtpParam(params, QStringLiteral("tier")), -1) == 1 ? 0 : 1;
  return p * 1000 + d * 100 + c * 10 + t;
}

int RankAv1Level(const QString& params) {
  const int idx = toIntDef(GetFmtpParam(params, QStringLiteral("level-idx")), -1);
  return idx >= 0 && idx <= 255 ? 255 - idx : 255;
}

// Returns 3 for the fourth codec and also for unlisted names, which include RTX and payloads
// without an rtpmap line. RTX entries are therefore grouped with rank 3 rather than with a codec
// of a lower rank.
int IndexOfCodec(const QString& name, const TCodecOrder& order) {
  for (int i = 0; i < static_cast<int>(order.size()); ++i)
    if (order[i] == name) return i;
  return 3;
}

QString DigitsOnly(const QString& text) {
  QString out;
  for (const QChar ch : text)
    if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) out += ch;
  return out;
}

int HexToIntDef(const QString& text) {
  if (text.isEmpty()) return -1;
  // Checked by hand because toInt would also accept signs and surrounding blanks.
  for (const QChar ch : text)
    if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) ||
          (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))))
      return -1;
  bool ok = false;
  const int value = text.toInt(&ok, 16);
  return ok ? value : -1;
}

int CompareVideoPayloads(const TPtInfo& A, const TPtInfo& B) {
  if (A.PrimaryRank != B.PrimaryRank) return A.PrimaryRank < B.PrimaryRank ? -1 : 1;
  if (A.Codec == kH264 && B.Codec == kH264) {
    const bool a1 = A.Pm == 1, b1 = B.Pm == 1;
    if (a1 != b1) return a1 ? -1 : 1;
    if (A.H264ProfileRank != B.H264ProfileRank) return A.H264ProfileRank < B.H264ProfileRank ? -1 : 1;
    if (A.H264LevelRank != B.H264LevelRank) return A.H264LevelRank < B.H264LevelRank ? -1 : 1;
  }
  if (A.Codec == kVP9 && B.Codec == kVP9 && A.Vp9ProfileRank != B.Vp9ProfileRank)
    return A.Vp9ProfileRank < B.Vp9ProfileRank ? -1 : 1;
  if (A.Codec == kAV1 && B.Codec == kAV1) {
    if (A.Av1ProfileScore != B.Av1ProfileScore) return A.Av1ProfileScore < B.Av1ProfileScore ? -1 : 1;
    if (A.Av1LevelRank != B.Av1LevelRank) return A.Av1LevelRank < B.Av1LevelRank ? -1 : 1;
  }
  // Reached only for entries of equal rank; the test on Pt keeps an unreadable number (-1) from
  // matching a missing apt, which is -1 too.
  if (IsRtx(A.Codec) && !IsRtx(B.Codec) && B.Pt >= 0 && GetRtxApt(A.Fmtp) == B.Pt) return 1;
  if (IsRtx(B.Codec) && !IsRtx(A.Codec) && A.Pt >= 0 && GetRtxApt(B.Fmtp) == A.Pt) return -1;
  if (A.OrigIndex != B.OrigIndex) return A.OrigIndex < B.OrigIndex ? -1 : 1;
  return 0;
}

// Returns only the new m= line; the caller copies the other lines of the section. Both first and
// last are inclusive, last is clamped to the list, and a first outside it gives an empty string.
QString ReorderOneVideoSection(const QStringList& lines, int first, int last, const TCodecOrder& order) {
  static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+)\\s+([A-Za-z0-9\\-]+)/"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression fmtp(QStringLiteral("^a=fmtp:(\\d+)\\s+(.+)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (first < 0 || first >= lines.size()) return QString();
  last = std::min<int>(last, static_cast<int>(lines.size()) - 1);

  // Collected before the m= line is read, because names and parameters come on later lines. A
  // repeated payload number keeps its last line.
  QHash<int, QString> codecs;
  QHash<int, QString> params;
  for (int i = first + 1; i <= last; ++i) {
    const QString& line = lines[i];
    if (const auto m = rtpmap.match(line); m.hasMatch()) {
      bool ok = false;
      const int pt = m.captured(1).toInt(&ok);
      if (ok) codecs.insert(pt, m.captured(2).toUpper());
    } else if (const auto f = fmtp.match(line); f.hasMatch()) {
      bool ok = false;
      const int pt = f.captured(1).toInt(&ok);
      if (ok) params.insert(pt, f.captured(2));
    }
  }

  const QStringList pieces = lines[first].split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Without a payload after media, port and protocol there is nothing to sort.
  if (pieces.size() < 4) return lines[first];
  const QString header = pieces.mid(0, 3).join(QLatin1Char(' '));

  std::vector<TPtInfo> entries;
  entries.reserve(pieces.size() - 3);
  for (qsizetype i = 3; i < pieces.size(); ++i) {
    TPtInfo e;
    e.Pt = toIntDef(pieces[i], -1);
    e.OrigIndex = static_cast<int>(i - 3);
    if (e.Pt >= 0) {
      e.Codec = NormalizeCodecName(codecs.value(e.Pt));
      e.Fmtp = params.value(e.Pt);
    }
    e.PrimaryRank = IndexOfCodec(e.Codec, order);
    if (e.Codec == kH264) {
      e.Pm = toIntDef(GetFmtpParam(e.Fmtp, QStringLiteral("packetization-mode")), -1);
      const QString pli = GetFmtpParam(e.Fmtp, QStringLiteral("profile-level-id"));
      e.H264ProfileRank = RankH264Profile(pli);
      e.H264LevelRank = RankH264Level(pli);
    } else if (e.Codec == kVP9) {
      e.Vp9ProfileRank = RankVp9Profile(e.Fmtp);
    } else if (e.Codec == kAV1) {
      e.Av1ProfileScore = ScoreAv1Profile(e.Fmtp);
      e.Av1LevelRank = RankAv1Level(e.Fmtp);
    }
    entries.push_back(e);
  }

  const std::vector<SortKey> keys = sortKeys(entries);
  std::vector<int> index(entries.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
  // The keys are distinct, so std::sort gives one fixed result although it is not stable. In H264
  // order, 96 VP8, 97 RTX for 96, 98 H264 and 99 RTX for 98 have ranks 2, 3, 0, 3 and come out as
  // 98 96 97 99.
  std::sort(index.begin(), index.end(), [&keys](int a, int b) { return keys[a] < keys[b]; });

  QString out = header;
  for (const int i : index) out += QLatin1Char(' ') + QString::number(entries[i].Pt);
  return out;
}

QString ReorderVideoCodecs(const QString& sdp, const TCodecOrder& order) {
  QString text = sdp;
  // A CR left on a line would be doubled by the final join. A trailing line break survives as an
  // empty last element.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  const QStringList lines = text.split(QLatin1Char('\n'));
  QStringList out;
  out.reserve(lines.size());
  int i = 0;
  const int n = static_cast<int>(lines.size());
  while (i < n) {
    if (!startsWithNoCase(lines[i], QLatin1StringView("m=video"))) {
      out << lines[i];
      ++i;
      continue;
    }
    // The section runs up to the line before the next "m=" of any media type, or to the end of the
    // text.
    int last = i;
    while (last + 1 < n && !startsWithNoCase(lines[last + 1], QLatin1StringView("m="))) ++last;
    out << ReorderOneVideoSection(lines, i, last, order);
    for (int k = i + 1; k <= last; ++k) out << lines[k];
    i = last + 1;
  }
  return out.join(QLatin1String("\r\n"));
}
