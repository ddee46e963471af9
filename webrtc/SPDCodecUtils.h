#pragma once
// Reordering of the video payload types of a session description: the preferred codec, and
// within a codec its preferred profile and level, come first. Only the "m=video" lines
// change (the order of their payload numbers) and the line endings become CR LF.

#include <QString>
#include <QStringList>

#include <array>

struct TPtInfo {
  int Pt = -1;
  QString Codec;
  QString Fmtp;
  int Pm = -1;
  int H264ProfileRank = 5;
  int H264LevelRank = 255;
  int Vp9ProfileRank = 4;
  int Av1ProfileScore = 0;
  int Av1LevelRank = 0;
  int PrimaryRank = 3;
  int OrigIndex = 0;
};

using TCodecOrder = std::array<QString, 4>;

const TCodecOrder& CodecOrderH264();
const TCodecOrder& CodecOrderVP9();
const TCodecOrder& CodecOrderAV1();

QString ReorderVideoCodecs(const QString& sdp, const TCodecOrder& order);
QString ReorderOneVideoSection(const QStringList& lines, int first, int last, const TCodecOrder& order);

QString NormalizeCodecName(const QString& name);
bool IsRtx(const QString& name);
QString GetFmtpParam(const QString& params, const QString& key);
int GetRtxApt(const QString& params);
int RankH264Profile(const QString& profileLevelId);
int RankH264Level(const QString& profileLevelId);
int RankVp9Profile(const QString& params);
int ScoreAv1Profile(const QString& params);
int RankAv1Level(const QString& params);
int IndexOfCodec(const QString& name, const TCodecOrder& order);
QString DigitsOnly(const QString& text);
int HexToIntDef(const QString& text);

// Negative when A goes first, positive when B goes first, 0 when neither rule decides.
// Pairwise form of the order; on its own it is not transitive for every input (an RTX entry
// and codec-specific ranks may meet plain position order in a cycle), so sorting uses the
// consistent keys that ReorderOneVideoSection derives from the same rules.
int CompareVideoPayloads(const TPtInfo& A, const TPtInfo& B);
