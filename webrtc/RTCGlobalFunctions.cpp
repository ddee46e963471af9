/*
 * Stateless conversions for the transport: a binary's version record into numbers, text into
 * little-endian byte pairs and back, codec names into codecs and back.
 */
#include "RTCGlobalFunctions.h"

#include "VersionRecord.h"

CT_ProgramVersionInfo ReadDllFileVersion(const QString& fileName) {
  CT_ProgramVersionInfo info;
  // The kernel's link to the running executable, so the working directory does not matter.
  const QString path = fileName.isEmpty() ? QStringLiteral("/proc/self/exe") : fileName;
  if (const auto v = corvane::platform::readFileVersion(path)) {
    info.Major = static_cast<int32_t>(v->major);
    info.Minor = static_cast<int32_t>(v->minor);
    info.Release = static_cast<int32_t>(v->release);
    info.Build = static_cast<int32_t>(v->build);
  }
  return info;
}

QByteArray TextToUtf16LE(const QString& Text) {
  QByteArray out(Text.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < Text.size(); ++i) {
    // Goes by UTF-16 unit, so a surrogate pair passes as two units; U+20AC becomes the bytes AC
    // 20.
    const char16_t u = Text.at(i).unicode();
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

QString Utf16LEToText(const QByteArray& Bytes) {
  QString text(Bytes.size() / 2, Qt::Uninitialized);
  // Without the uint8_t casts a signed char would sign-extend: AC 20 would give FFAC, not 20AC.
  for (qsizetype i = 0; i < text.size(); ++i)
    text[i] = QChar(char16_t(std::uint8_t(Bytes[2 * i]) | (std::uint8_t(Bytes[2 * i + 1]) << 8)));
  return text;
}

TVideoCodec GF_StrToVideoCodec(const QString& Text) {
  if (Text == QLatin1String("VP9")) return TVideoCodec::VP9;
  if (Text == QLatin1String("H265")) return TVideoCodec::H265;
  if (Text == QLatin1String("AV1")) return TVideoCodec::AV1;
  return TVideoCodec::H264;
}

// Not a full inverse of GF_StrToVideoCodec: VP8 is written "VP8" but reads back as H264.
QString GF_VideoCodecToStr(TVideoCodec Codec) {
  switch (Codec) {
    case TVideoCodec::VP8: return QStringLiteral("VP8");
    case TVideoCodec::VP9: return QStringLiteral("VP9");
    case TVideoCodec::AV1: return QStringLiteral("AV1");
    case TVideoCodec::H265: return QStringLiteral("H265");
    default: return QStringLiteral("H264");
  }
}
