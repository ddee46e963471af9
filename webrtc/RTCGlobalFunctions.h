#pragma once
// Helpers of the WebRTC transport.

#include <QByteArray>
#include <QString>

#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"

// Version of one of our binaries, read from its version record without loading it: Major,
// Minor, Release and Build; Priority 0, IsBeta false, Link empty. An empty name means the
// running executable. Any failure leaves all four numbers 0.
CT_ProgramVersionInfo ReadDllFileVersion(const QString& fileName);

// Text as UTF-16LE bytes (no byte-order mark), and back; an odd last byte is ignored.
QByteArray TextToUtf16LE(const QString& Text);
QString Utf16LEToText(const QByteArray& Bytes);

// Codec names as settings store them. Exact, case-sensitive: "VP9", "H264", "H265" and "AV1"
// give their codec; every other text, "VP8" included, gives H264 (stored settings rely on it).
TVideoCodec GF_StrToVideoCodec(const QString& Text);
// VP8, VP9, AV1 and H265 by name; anything else "H264".
QString GF_VideoCodecToStr(TVideoCodec Codec);
