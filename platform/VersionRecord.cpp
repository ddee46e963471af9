#include "VersionRecord.h"

#include <QFile>

#include <cstring>

#include <elf.h>

namespace corvane::platform {

namespace {

uint32_t readLe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

FileVersion fromRecordBytes(const char* p) {
  FileVersion v;
  v.major = readLe32(p + 8);
  v.minor = readLe32(p + 12);
  v.release = readLe32(p + 16);
  v.build = readLe32(p + 20);
  return v;
}

constexpr char kMagic[8] = {'C', 'V', 'V', 'E', 'R', 'R', 'E', 'C'};
constexpr int kRecord = 8 + 16;

// ELF files: the record is the content of the section ".corvane_version". Returns nothing
// when the file is no 64-bit ELF file or has no such section.
std::optional<FileVersion> fromElfSection(QFile& file) {
  Elf64_Ehdr eh{};
  if (!file.seek(0) || file.read(reinterpret_cast<char*>(&eh), sizeof eh) != sizeof eh) return std::nullopt;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
    return std::nullopt;
  QByteArray table;
  if (!file.seek(static_cast<qint64>(eh.e_shoff))) return std::nullopt;
  table = file.read(qint64(eh.e_shnum) * qint64(sizeof(Elf64_Shdr)));
  if (table.size() != qint64(eh.e_shnum) * qint64(sizeof(Elf64_Shdr))) return std::nullopt;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(table.constData());
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  if (names.sh_size > (1u << 20) || !file.seek(static_cast<qint64>(names.sh_offset))) return std::nullopt;
  const QByteArray strtab = file.read(static_cast<qint64>(names.sh_size));
  for (int i = 0; i < eh.e_shnum; ++i) {
    if (sh[i].sh_name >= static_cast<Elf64_Word>(strtab.size())) continue;
    if (std::strcmp(strtab.constData() + sh[i].sh_name, ".corvane_version") != 0) continue;
    if (sh[i].sh_size < static_cast<Elf64_Xword>(kRecord) || !file.seek(static_cast<qint64>(sh[i].sh_offset)))
      return std::nullopt;
    const QByteArray rec = file.read(kRecord);
    if (rec.size() != kRecord || std::memcmp(rec.constData(), kMagic, 8) != 0) return std::nullopt;
    return fromRecordBytes(rec.constData());
  }
  return std::nullopt;
}

}  // namespace

QString FileVersion::toString() const {
  return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

std::optional<FileVersion> readFileVersion(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (auto v = fromElfSection(file)) return v;
  // An ELF binary of ours carries its record in the section; one without it has none, and
  // its bytes are not worth reading (a test program is tens of megabytes).
  char ident[SELFMAG] = {};
  if (file.seek(0) && file.read(ident, SELFMAG) == SELFMAG && std::memcmp(ident, ELFMAG, SELFMAG) == 0)
    return std::nullopt;
  // Other files: the first record found in the bytes.
  if (!file.seek(0)) return std::nullopt;
  constexpr qint64 kBlock = 1 << 20;
  QByteArray carry;
  while (true) {
    QByteArray block = file.read(kBlock);
    if (block.isEmpty()) break;
    QByteArray data = carry + block;
    const char* begin = data.constData();
    const char* end = begin + data.size();
    for (const char* p = begin; p + kRecord <= end;) {
      const void* hit = std::memchr(p, 'C', static_cast<size_t>(end - p));
      if (hit == nullptr) break;
      p = static_cast<const char*>(hit);
      if (p + kRecord > end) break;
      if (std::memcmp(p, kMagic, 8) == 0) return fromRecordBytes(p);
      ++p;
    }
    // Keep the tail so a record that straddles two blocks is still found.
    carry = data.right(kRecord - 1);
  }
  return std::nullopt;
}

}  // namespace corvane::platform
