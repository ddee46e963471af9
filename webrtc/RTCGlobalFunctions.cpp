#include "RTCGlobalFunctions.h"

#include "VersionRecord.h"

CT_ProgramVersionInfo ReadDllFileVersion(const QString& fileName) {
  CT_ProgramVersionInfo info;
  const QString path = fileName.isEmpty() ? QStringLiteral("/proc/self/exe") : fileName;
  if (const auto v = corvane::platform::readFileVersion(path)) {
    info.Major = static_cast<int32_t>(v->major);
    info.Minor = static_cast<int32_t>(v->minor);
    info.Release = static_cast<int32_t>(v->release);
    info.Build = static_cast<int32_t>(v->build);
  }
  return info;
}
