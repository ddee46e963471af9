/*
 * Carries the identity and passwords of one running copy of the program to an elevated one, as
 * lines of text. The asking copy first fills gaps in the program-wide state with
 * GF_ReadIdentityForHandOver, then GF_ElevationHandOver writes that state out. The elevated copy
 * collects the bytes with GF_ReadHandOverInput, has GF_TakeElevationHandOver check them, and
 * afterwards looks single values up by name. Both directions go through validValue, so the two
 * sides agree on the known names and forms. The kept map and the taken flag are shared under one
 * mutex.
 */
#include "UN_ElevationHandOver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace {

constexpr qsizetype kMaxInput = 16384;
const QString kTag = QStringLiteral("[GF_TakeElevationHandOver]");

QMutex g_keptMutex;
QMap<QString, QString> g_kept;
bool g_taken = false;

// The form each name's value must have.
bool validValue(const QString& name, const QString& value) {
  static const QRegularExpression guid(QStringLiteral("^[{]?[0-9A-Za-z-]{1,64}[}]?$"));
  static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  if (name == QLatin1String("ID")) return GF_IsValidID(value) && !value.contains(QLatin1Char(' '));
  if (name == QLatin1String("GUID") || name == QLatin1String("DEVICE")) return guid.match(value).hasMatch();
  if (name == QLatin1String("CONSOLE") || name == QLatin1String("INSTALLER")) return digest.match(value).hasMatch();
  if (name == QLatin1String("PIDTOKILL")) {
    // The first digit must be 1 to 9, so 0 and negative numbers are refused. Ten digits can still
    // exceed a 32-bit int, as 9999999999 does.
    static const QRegularExpression pid(QStringLiteral("^[1-9][0-9]{0,9}$"));
    return pid.match(value).hasMatch();
  }
  if (name == QLatin1String("ROOT")) {
    // Comparing with the cleaned path refuses "/a/../b", "/a//b" and "/a/", because cleanPath
    // would change each of them.
    if (value.size() > 4096 || !QDir::isAbsolutePath(value) || QDir::cleanPath(value) != value) return false;
    for (QChar c : value)
      if (c.category() == QChar::Other_Control) return false;
    return true;
  }
  if (name == QLatin1String("THP") || name == QLatin1String("HP")) {
    if (value.isEmpty() || value.size() > 256) return false;
    // A line break is a control character too; inside a password it would split the one-line form.
    for (QChar c : value)
      if (c.category() == QChar::Other_Control) return false;
    return true;
  }
  return false;
}

}  // namespace

QString GF_HandOverSwitch() { return QStringLiteral("-HANDOVER"); }

QByteArray GF_ElevationHandOver(const QMap<QString, QString>& Extra) {
  QMap<QString, QString> values = Extra;
  if (GF_IsValidID(GV_IDRemote.get())) values.insert(QStringLiteral("ID"), GV_IDRemote.get());
  // These inserts replace an entry of the same name that came in Extra. An empty value may go in
  // here, since the loop below leaves out what validValue refuses; sending it would make the other
  // side reject the whole text.
  values.insert(QStringLiteral("GUID"), GV_GuidRemote.get());
  values.insert(QStringLiteral("DEVICE"), GV_Device_GUID.get());
  // The password shown now: the one the elevated copy shows, as a restart hands it over.
  if (GV_PasswordMode.get() == QLatin1String("A")) values.insert(QStringLiteral("THP"), GV_TemporaryPassword.get());
  values.insert(QStringLiteral("HP"), GF_GetHostPassword(false));
  QByteArray text;
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    if (validValue(it.key(), it.value())) text += (it.key() + QLatin1Char('=') + it.value()).toUtf8() + '\n';
  return text;
}

bool GF_TakeElevationHandOver(const QByteArray& Text) {
  {
    // Forgetting comes first and the lock is released while the text is parsed, so a reader sees
    // either nothing or, later, the complete map.
    QMutexLocker lock(&g_keptMutex);
    g_kept.clear();
    g_taken = false;
  }
  QMap<QString, QString> values;
  for (const QByteArray& raw : Text.split('\n')) {
    if (raw.isEmpty()) continue;
    const QString line = QString::fromUtf8(raw);
    // Only the first '=' separates, so a password may contain one: "HP=a=b" gives the name HP and
    // the value "a=b".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QString name = line.left(eq);
    const QString value = line.mid(eq + 1);
    if (eq <= 0 || values.contains(name) || !validValue(name, value)) {
      GF_WriteLog(kTag + QStringLiteral(" refused: a line of an unknown name or form"), true);
      return false;
    }
    values.insert(name, value);
  }
  if (values.isEmpty()) {
    GF_WriteLog(kTag + QStringLiteral(" nothing handed over"), true);
    return false;
  }
  // Without an ID (the asking copy never signed in) this copy keeps its own, and the GUID that
  // belongs to it. Nothing is stored: root's own identity and passwords stay as they are.
  const QString id = values.value(QStringLiteral("ID"));
  if (id.isEmpty()) values.remove(QStringLiteral("GUID"));
  {
    QMutexLocker lock(&g_keptMutex);
    g_kept = values;
    g_taken = true;
  }
  GF_WriteLog(kTag + (id.isEmpty() ? QStringLiteral(" taken without an ID") : QStringLiteral(" ID ") + id), true);
  return true;
}

bool GF_HandOverTaken() {
  QMutexLocker lock(&g_keptMutex);
  return g_taken;
}

// The taken flag is left as it is, so keeping a value does not by itself count as a hand-over.
void GF_KeepHandedOverValue(const QString& Name, const QString& Value) {
  QMutexLocker lock(&g_keptMutex);
  if (Value.isEmpty())
    g_kept.remove(Name);
  else
    g_kept.insert(Name, Value);
}

void GF_ReadIdentityForHandOver() {
  if (GV_IDRemote.get().isEmpty()) GV_IDRemote.set(GF_GetIDRemote());
  if (GV_GuidRemote.get().isEmpty()) GV_GuidRemote.set(GF_GetGuidRemote());
  if (GV_Device_GUID.get().isEmpty() && GV_SystemDB)
    GV_Device_GUID.set(GV_SystemDB->GetConfigValueS(QStringLiteral("Device_GUID")));
}

QString GF_HandedOverValue(const QString& Name) {
  QMutexLocker lock(&g_keptMutex);
  return g_kept.value(Name);
}

QByteArray GF_ReadHandOverInput(int Fd, int TimeoutMs) {
  QByteArray text;
  QElapsedTimer clock;
  clock.start();
  char buffer[4096];
  for (;;) {
    // TimeoutMs is a budget for the whole read, not for each wait: a writer that sends a few bytes
    // at a time cannot prolong it.
    const qint64 left = TimeoutMs - clock.elapsed();
    if (left <= 0) return {};
    pollfd p{Fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    const ssize_t n = ::read(Fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    // End of input is the only way to a non-empty result, so the writer must close its end;
    // otherwise the time runs out and the text is dropped.
    if (n == 0) return text;
    text.append(buffer, n);
    if (text.size() > kMaxInput) return {};
  }
}
