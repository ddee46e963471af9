#pragma once
// Helpers of the WebRTC transport.

#include <QByteArray>
#include <QString>

#include "UN_CustomTypes.h"

// Version of one of our binaries, read from its version record without loading it: Major,
// Minor, Release and Build; Priority 0, IsBeta false, Link empty. An empty name means the
// running executable. Any failure leaves all four numbers 0.
CT_ProgramVersionInfo ReadDllFileVersion(const QString& fileName);

// Text as UTF-16LE bytes (no byte-order mark), and back; an odd last byte is ignored.
QByteArray TextToUtf16LE(const QString& Text);
QString Utf16LEToText(const QByteArray& Bytes);
