#pragma once
// Version records of our own binaries. Every executable and shared library of the product
// carries one record, placed with CORVANE_VERSION_RECORD in exactly one of its sources; the
// version can then be read from the file without loading it.
//
// Layout: in ELF files the section ".corvane_version"; its content is the 8 magic bytes "CVVERREC", then major, minor, release and build as
// little-endian 32-bit unsigned numbers.

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane::platform {

struct VersionRecord {
  char magic[8];
  uint32_t major;
  uint32_t minor;
  uint32_t release;
  uint32_t build;
};

struct FileVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t release = 0;
  uint32_t build = 0;
  // "major.minor.release.build"
  QString toString() const;
};

// Reads the first version record of the file at path; nothing when the file cannot be read
// or carries no record.
std::optional<FileVersion> readFileVersion(const QString& path);

}  // namespace corvane::platform

// Puts a version record into the binary being built. Use once per binary, at file scope.
#define CORVANE_VERSION_RECORD(MAJ, MIN, REL, BLD)                                              \
  extern "C" __attribute__((used, section(".corvane_version")))                                 \
  const corvane::platform::VersionRecord corvane_version_record = {                             \
      {'C', 'V', 'V', 'E', 'R', 'R', 'E', 'C'}, (MAJ), (MIN), (REL), (BLD)}
