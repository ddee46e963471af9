#pragma once
// Helpers of the WebRTC transport.

#include <QString>

#include "UN_CustomTypes.h"

// Version of one of our binaries, read from its version record without loading it: Major,
// Minor, Release and Build; Priority 0, IsBeta false, Link empty. An empty name means the
// running executable. Any failure leaves all four numbers 0.
CT_ProgramVersionInfo ReadDllFileVersion(const QString& fileName);
