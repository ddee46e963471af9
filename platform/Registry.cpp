/*
 * Keeps a registry-like tree of keys and typed values in one JSON file per hive. The tree is
 * stored flat: each key sits under its full lower-case path, so lookups ignore case, while the
 * spelling given is kept beside it as the name. Reads load the file anew through readHive; writes
 * pass a lambda to changeHive, which loads, changes and saves under one lock. Nothing is cached
 * between calls, so a read followed by a write is two separate lock periods, and another process
 * may change the hive between them.
 */
#include "Registry.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <functional>

#include "FileLock.h"
#include "MachineRoot.h"
#include "PlatformLog.h"

namespace corvane::platform::registry {

namespace {

// The file holds {"keys": {"<lower-case path>": {"name": "<path as created>",
// "values": {"<lower-case name>": {"name": ..., "type": "REG_SZ"|"REG_DWORD"|"REG_MULTI_SZ",
// "data": ...}}}}}.
QString normalKey(const QString& key) {
  // Dropping empty parts makes `\Software\\App\` and `Software\App` the same key. Case is kept
  // here; callers lower it for lookups. A path of separators alone becomes empty, which stands for
  // the root.
  QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts.join(QLatin1Char('\\'));
}

// The keys of a hive file; nothing when the file is there but does not parse as a hive.
std::optional<QJsonObject> loadKeys(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return QJsonObject();  // missing: an empty hive
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue keys = doc.object().value(QStringLiteral("keys"));
  // An object without "keys" is an empty hive, but "keys" of another type counts as damage.
  if (keys.isUndefined()) return QJsonObject();
  if (!keys.isObject()) return std::nullopt;
  return keys.toObject();
}

// The shared hive is readable by every user (0644), a user's hive by its owner only (0600).
bool saveKeys(const QString& file, const QJsonObject& keys, bool shared) {
  QJsonObject top;
  top.insert(QStringLiteral("keys"), keys);
  return writeFileAtomically(file, QJsonDocument(top).toJson(QJsonDocument::Indented), shared ? 0644 : 0600);
}

// A damaged hive reads as empty and stays where it is; only changeHive moves it aside.
QJsonObject readHive(RegHive hive) {
  const QString file = hiveFile(hive);
  if (!QFile::exists(file)) return {};
  FileLock lock(file + QStringLiteral(".lock"), false);
  return loadKeys(file).value_or(QJsonObject());
}

// Runs `change` on the hive's keys under the exclusive lock and stores the result when
// `change` answers true.
bool changeHive(RegHive hive, const std::function<bool(QJsonObject&)>& change) {
  // The lock file lies beside the hive, so the folder has to exist before the lock is taken.
  if (!ensureDir(registryDir(), true)) return false;
  const QString file = hiveFile(hive);
  FileLock lock(file + QStringLiteral(".lock"), true);
  if (!lock.ok()) return false;
  // Loading happens inside the lock: keys read before it could be stale, and saving them would
  // undo another process's change.
  std::optional<QJsonObject> loaded = loadKeys(file);
  if (!loaded) {
    // A damaged hive is kept for inspection, never overwritten: the change starts a new one.
    const QString aside = setAsideFile(file, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    platformLog(QStringLiteral("[Registry] hive %1 does not parse: kept as %2").arg(file, aside), true);
    if (aside.isEmpty()) return false;
    loaded = QJsonObject();
  }
  QJsonObject keys = std::move(*loaded);
  // False leaves the file unwritten. Callers get the same false for "not found" as for a failed
  // save.
  if (!change(keys)) return false;
  return saveKeys(file, keys, hive == RegHive::LocalMachine);
}

void addKeyWithParents(QJsonObject& keys, const QString& key) {
  const QStringList parts = key.split(QLatin1Char('\\'));
  QString path;
  for (const QString& p : parts) {
    path = path.isEmpty() ? p : path + QLatin1Char('\\') + p;
    const QString id = path.toLower();
    if (!keys.contains(id)) {
      QJsonObject k;
      k.insert(QStringLiteral("name"), path);
      k.insert(QStringLiteral("values"), QJsonObject());
      keys.insert(id, k);
    }
  }
}

QString typeText(RegType t) {
  switch (t) {
    case RegType::DWord:
      return QStringLiteral("REG_DWORD");
    case RegType::MultiString:
      return QStringLiteral("REG_MULTI_SZ");
    case RegType::String:
      break;
  }
  return QStringLiteral("REG_SZ");
}

}  // namespace

// The user hive follows the effective user id: id 1000 gives HKCU-1000.json, and a process running
// as root uses root's own.
QString hiveFile(RegHive hive) {
  if (hive == RegHive::LocalMachine) return joinPath(registryDir(), QStringLiteral("HKLM.json"));
  return joinPath(registryDir(), QStringLiteral("HKCU-%1.json").arg(::geteuid()));
}

bool keyExists(RegHive hive, const QString& key) {
  const QString k = normalKey(key);
  return !k.isEmpty() && readHive(hive).contains(k.toLower());
}

// Also true when the key already exists; its values stay as they are.
bool createKey(RegHive hive, const QString& key) {
  const QString k = normalKey(key);
  if (k.isEmpty()) return false;
  return changeHive(hive, [&](QJsonObject& keys) {
    addKeyWithParents(keys, k);
    return true;
  });
}

bool deleteKey(RegHive hive, const QString& key) {
  const QString id = normalKey(key).toLower();
  if (id.isEmpty()) return false;
  return changeHive(hive, [&](QJsonObject& keys) {
    if (!keys.contains(id)) return false;
    const QString prefix = id + QLatin1Char('\\');
    // keys() returns a separate list, so removing entries inside the loop is fine.
    for (const QString& other : keys.keys())
      if (other == id || other.startsWith(prefix)) keys.remove(other);
    return true;
  });
}

// Lists direct children only, ordered by lower-case path. A missing key gives an empty list, just
// as a childless one does.
QStringList subKeys(RegHive hive, const QString& key) {
  const QString id = normalKey(key).toLower();
  const QJsonObject keys = readHive(hive);
  QStringList out;
  // For the root the prefix is empty and matches every path, which leaves the top-level keys after
  // the separator check below.
  const QString prefix = id.isEmpty() ? QString() : id + QLatin1Char('\\');
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (!it.key().startsWith(prefix)) continue;
    const QString rest = it.key().mid(prefix.size());
    if (rest.isEmpty() || rest.contains(QLatin1Char('\\'))) continue;
    out << it.value().toObject().value(QStringLiteral("name")).toString().section(QLatin1Char('\\'), -1);
  }
  return out;
}

QStringList valueNames(RegHive hive, const QString& key) {
  const QJsonObject values =
      readHive(hive).value(normalKey(key).toLower()).toObject().value(QStringLiteral("values")).toObject();
  QStringList out;
  for (auto it = values.begin(); it != values.end(); ++it)
    out << it.value().toObject().value(QStringLiteral("name")).toString();
  return out;
}

std::optional<RegValue> readValue(RegHive hive, const QString& key, const QString& name) {
  const QJsonObject k = readHive(hive).value(normalKey(key).toLower()).toObject();
  // A stored key holds at least its name and values, so an empty object means the key is absent.
  if (k.isEmpty()) return std::nullopt;
  const QJsonObject values = k.value(QStringLiteral("values")).toObject();
  const auto it = values.find(name.toLower());
  if (it == values.end()) return std::nullopt;
  const QJsonObject v = it.value().toObject();
  const QString type = v.value(QStringLiteral("type")).toString();
  RegValue out;
  if (type == QLatin1String("REG_DWORD")) {
    out.type = RegType::DWord;
    // Read as a double because toInt() would give 0 for numbers above 2147483647; a double holds
    // every 32-bit value exactly.
    out.number = uint32_t(v.value(QStringLiteral("data")).toDouble());
  } else if (type == QLatin1String("REG_MULTI_SZ")) {
    out.type = RegType::MultiString;
    for (const QJsonValue& s : v.value(QStringLiteral("data")).toArray()) out.list << s.toString();
  } else {
    // Type texts other than the two above are read as strings too.
    out.type = RegType::String;
    out.text = v.value(QStringLiteral("data")).toString();
  }
  return out;
}

// No conversion between types: a number 5 read as a string gives nullopt, not "5". An empty string
// that was stored is still a value.
std::optional<QString> readString(RegHive hive, const QString& key, const QString& name) {
  auto v = readValue(hive, key, name);
  if (!v || v->type != RegType::String) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> readDWord(RegHive hive, const QString& key, const QString& name) {
  auto v = readValue(hive, key, name);
  if (!v || v->type != RegType::DWord) return std::nullopt;
  return v->number;
}

std::optional<QStringList> readMultiString(RegHive hive, const QString& key, const QString& name) {
  auto v = readValue(hive, key, name);
  if (!v || v->type != RegType::MultiString) return std::nullopt;
  return v->list;
}

// Creates the key and its parents when needed, and replaces a value of the same name whatever its
// type was.
bool writeValue(RegHive hive, const QString& key, const QString& name, const RegValue& value) {
  const QString k = normalKey(key);
  if (k.isEmpty()) return false;
  return changeHive(hive, [&](QJsonObject& keys) {
    addKeyWithParents(keys, k);
    // QJsonObject has value semantics: entry and values are copies, so each level must be inserted
    // back into its parent below or the change is lost.
    QJsonObject entry = keys.value(k.toLower()).toObject();
    QJsonObject values = entry.value(QStringLiteral("values")).toObject();
    QJsonObject v;
    v.insert(QStringLiteral("name"), name);
    v.insert(QStringLiteral("type"), typeText(value.type));
    switch (value.type) {
      case RegType::DWord:
        v.insert(QStringLiteral("data"), double(value.number));
        break;
      case RegType::MultiString:
        v.insert(QStringLiteral("data"), QJsonArray::fromStringList(value.list));
        break;
      case RegType::String:
        v.insert(QStringLiteral("data"), value.text);
        break;
    }
    // Writing `Path` over `PATH` leaves one value, now spelled `Path`.
    values.insert(name.toLower(), v);
    entry.insert(QStringLiteral("values"), values);
    keys.insert(k.toLower(), entry);
    return true;
  });
}

// Sets only the field that belongs to the type, the one writeValue stores.
bool writeString(RegHive hive, const QString& key, const QString& name, const QString& text) {
  RegValue v;
  v.type = RegType::String;
  v.text = text;
  return writeValue(hive, key, name, v);
}

bool writeDWord(RegHive hive, const QString& key, const QString& name, uint32_t number) {
  RegValue v;
  v.type = RegType::DWord;
  v.number = number;
  return writeValue(hive, key, name, v);
}

bool writeMultiString(RegHive hive, const QString& key, const QString& name, const QStringList& list) {
  RegValue v;
  v.type = RegType::MultiString;
  v.list = list;
  return writeValue(hive, key, name, v);
}

// False when the key or the value is absent. The key itself stays even after its last value has
// gone.
bool deleteValue(RegHive hive, const QString& key, const QString& name) {
  const QString id = normalKey(key).toLower();
  return changeHive(hive, [&](QJsonObject& keys) {
    if (!keys.contains(id)) return false;
    QJsonObject entry = keys.value(id).toObject();
    QJsonObject values = entry.value(QStringLiteral("values")).toObject();
    if (!values.contains(name.toLower())) return false;
    values.remove(name.toLower());
    entry.insert(QStringLiteral("values"), values);
    keys.insert(id, entry);
    return true;
  });
}

}  // namespace corvane::platform::registry
