#pragma once
// The registry: one file per hive below registryDir() (HKLM.json for the machine, one
// HKCU-<uid>.json per user). Key paths are separated by backslashes; a leading backslash
// is skipped; key and value names compare without regard to case, as on Windows.
// Every change takes the hive's lock file, reads the hive, changes it and replaces the file
// through a temporary file, so two processes writing at once lose nothing. A hive file that
// does not parse reads as empty; the next change keeps it as "<file>_<yyyyMMddhhmmss>" (with
// "_<n>" when that name is taken) and starts a new hive.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvane::platform {

enum class RegHive { LocalMachine, CurrentUser };
enum class RegType { String, DWord, MultiString };

struct RegValue {
  RegType type = RegType::String;
  QString text;
  uint32_t number = 0;
  QStringList list;
};

namespace registry {

// The file of a hive.
QString hiveFile(RegHive hive);

bool keyExists(RegHive hive, const QString& key);
// Creates the key and its parents; true when it exists afterwards.
bool createKey(RegHive hive, const QString& key);
// Deletes the key with its sub keys and values; false when it did not exist.
bool deleteKey(RegHive hive, const QString& key);
QStringList subKeys(RegHive hive, const QString& key);
QStringList valueNames(RegHive hive, const QString& key);

std::optional<RegValue> readValue(RegHive hive, const QString& key, const QString& name);
// Typed reads: nothing when the value is missing or of another type.
std::optional<QString> readString(RegHive hive, const QString& key, const QString& name);
std::optional<uint32_t> readDWord(RegHive hive, const QString& key, const QString& name);
std::optional<QStringList> readMultiString(RegHive hive, const QString& key, const QString& name);

// Writes create the key when missing.
bool writeValue(RegHive hive, const QString& key, const QString& name, const RegValue& value);
bool writeString(RegHive hive, const QString& key, const QString& name, const QString& text);
bool writeDWord(RegHive hive, const QString& key, const QString& name, uint32_t number);
bool writeMultiString(RegHive hive, const QString& key, const QString& name, const QStringList& list);
bool deleteValue(RegHive hive, const QString& key, const QString& name);

}  // namespace registry
}  // namespace corvane::platform
