/*
 * Gives the program its shared helpers for logging, waiting, files, the clipboard, environment
 * tests, conversions, bitmaps and pass phrases. The groups are largely independent and meet in the
 * program-wide GV_ variables: the log, the databases, the folder paths and the thumbnail size.
 * Failures are often reduced to a log line and a plain result such as false or empty bytes, while
 * GF_ExtractResource throws for an unknown resource. The bitmap functions form a chain: validSize
 * checks the raw buffer, GF_ResizeBilinear scales where a thumbnail is wanted, and
 * bmp24FromRgbRows writes the file bytes.
 */
#include "UN_GlobalFunctions.h"

#include <cstdio>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "MachineRoot.h"
#include "FileLock.h"
#include "Processes.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"
#include "UN_ProcessUser.h"
#include "UN_TxtFileLog.h"
#include "UN_ThreadKit.h"

void GF_WriteLog(const QString& Text, bool WriteHovewer) {
  try {
    // Our own reference keeps the log alive while this call uses it.
    const std::shared_ptr<TTxtFileLog> log = GV_MainLog.get();
    if (log) log->Log(Text, WriteHovewer);
  } catch (...) {
    // Logging never raises to its caller; the log itself failed, so the line goes to stderr.
    std::fputs("[GF_WriteLog] EX unknown exception\n", stderr);
  }
}

void GF_ClearOldLogs(const QString& Folder, const QString& NameFilter) {
  // Qt takes an empty path as the current directory, so without the first test the old files there
  // would be removed.
  if (Folder.isEmpty() || !QDir(Folder).exists()) return;
  const QDateTime now = QDateTime::currentDateTime();
  QDir dir(Folder);
  const QStringList filters = NameFilter.isEmpty() ? QStringList() : QStringList{NameFilter};
  // Only files directly in the folder are seen, hidden ones included; subfolders stay untouched.
  // An empty NameFilter selects all of these files.
  for (const QFileInfo& fi : dir.entryInfoList(filters, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    // The division below drops the part of a day: a file 7 days and 23 hours old counts as 7 and
    // stays, and removal starts at 691200 seconds, 8 full days. A time in the future gives a
    // negative age and the file stays.
    const QDateTime written = fi.lastModified();
    // More than 7 whole days old (an unreadable time counts as very old).
    if (!written.isValid() || written.secsTo(now) / 86400 > 7) QFile::remove(fi.absoluteFilePath());
  }
}

void GF_WaitWithoutBlockinApp(uint64_t Duration) {
  // 100 ns units to milliseconds, rounded up so the wait never ends before its due time.
  const uint64_t ms = Duration / 10000 + (Duration % 10000 != 0 ? 1 : 0);
  // QTimer takes an int, so a longer wait is cut to 2147483647 ms, about 24.8 days, instead of
  // overflowing.
  const int interval =
      static_cast<int>(std::min<uint64_t>(ms, static_cast<uint64_t>(std::numeric_limits<int>::max())));
  // Events of this thread are handled while the loop runs, so their handlers can change state, or
  // call the same code again, before this function returns. Callers must not rely on values they
  // read before the wait.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(interval);
  loop.exec(QEventLoop::AllEvents);
}

int64_t GF_SleepProcessingMessages(int64_t Milliseconds) {
  QElapsedTimer watch;
  watch.start();
  int64_t elapsed = 0;
  // At least one round of 50 ms is made, even for 0. The wait ends at the first round whose clock
  // has passed the limit: 120 ms takes about 150, and the real time is returned.
  do {
    GF_WaitWithoutBlockinApp(50 * 10000);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    elapsed = watch.elapsed();
  } while (elapsed <= Milliseconds);
  return elapsed;
}

// ---------------------------------------------------------------------------------------
// Embedded files and file handling

namespace {

constexpr qint64 kCopyBlock = 1048576;

// True when the file at path holds exactly the bytes of the open resource (rewound after).
bool sameContent(QIODevice& resource, const QString& path) {
  QFile existing(path);
  // Comparing sizes first avoids reading files that cannot match, and a file that cannot be opened
  // counts as different.
  if (!existing.open(QIODevice::ReadOnly) || existing.size() != resource.size()) return false;
  bool same = true;
  while (same && !resource.atEnd()) {
    const QByteArray a = resource.read(kCopyBlock);
    const QByteArray b = existing.read(a.size());
    same = a == b;
  }
  // GF_ExtractResource reads the resource again from its start after a mismatch; without the
  // rewind it would get only the remainder.
  resource.seek(0);
  return same;
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

QString GF_ResourcePath(const QString& ResName) { return QStringLiteral(":/res/") + ResName; }

bool GF_ExtractResource(const QString& ResName, const QString& FileName, const QString& Folder) {
  QFile resource(GF_ResourcePath(ResName));
  if (!resource.exists() || !resource.open(QIODevice::ReadOnly))
    throw std::runtime_error("Resource " + ResName.toStdString() + " not found");
  // The two parts are joined without a separator, so Folder must end with a slash.
  const QString target = Folder + FileName;
  if (sameContent(resource, target)) return true;
  // The new file is written beside the target and renamed into place when complete: a
  // process that has the old file open or mapped keeps the old content.
  const QByteArray content = resource.readAll();
  // A short read is caught before the write, so an incomplete copy never replaces the target.
  if (content.size() != resource.size()) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunction.GF_ExtractResource] ") + target + QStringLiteral(" File EX ") +
                    resource.errorString(),
                true);
  } else if (!corvane::platform::writeFileAtomically(target, content, 0644)) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunction.GF_ExtractResource] ") + ResName + QStringLiteral(" Resource EX ") +
                    QString::fromLocal8Bit(std::strerror(errno)),
                true);
  }
  // True means that a file stands at the target, which includes an older one that a failed write
  // left in place.
  return QFileInfo::exists(target);
}

void GF_EstraiDLLOpenSSL(bool Force) {
  GF_WriteLog(QStringLiteral("[GF_EstraiDLLOpenSSL] the TLS libraries are system libraries, nothing to extract"));
}

bool GF_IsFileLocked(const QString& FileName, bool CheckReadable) {
  if (FileName.isEmpty()) return false;
  const QByteArray path = QFile::encodeName(FileName);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;  // existing files only
  // A lock that can be gained shows that the file is free. With CheckReadable a second try with
  // other options follows, and the file counts as locked only when both fail.
  if (corvane::platform::tryLockBriefly(FileName, true)) return false;
  if (!CheckReadable) return true;
  return !corvane::platform::tryLockBriefly(FileName, false, true);
}

void GF_WaitFileUnlocked(const QString& FileName, int MaxRounds) {
  if (!QFileInfo::exists(FileName)) return;
  int rounds = 0;
  // Blocks the calling thread for up to MaxRounds seconds without handling events. It returns in
  // the same way whether the file was freed or the rounds ran out, so the caller must be ready for
  // a file still locked.
  while (GF_IsFileLocked(FileName, true) && rounds < MaxRounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ++rounds;
  }
}

bool GF_ForceDeleteFile(const QString& FileName) {
  QFile file(FileName);
  if (file.remove()) return true;
  const QFileInfo info(FileName);
  // A second try is worth making only when the file exists and lacks write permission. A missing
  // file gives false, like one that cannot be removed.
  if (!info.exists() || info.isWritable()) return false;
  file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
  return file.remove();
}

bool GF_CreateProgramDataFolders() {
  namespace pf = corvane::platform;
  bool ok = true;
  // The variable changes only when its folder is there, so after a failure it keeps its earlier
  // value. A failure does not stop the next folder from being tried; it only makes the final
  // result false. The added slash lets a file name be appended directly.
  auto ensure = [&](const QString& folder, QString& variable) {
    if (!QFileInfo(folder).isDir() && !pf::ensureDir(folder, true)) {
      ok = false;
      return;
    }
    variable = folder + QLatin1Char('/');
  };
  ensure(pf::joinPath(pf::machineRoot(), QStringLiteral("opt/CorvaneRemote")), GV_ProgramFilesPath);
  ensure(pf::logDir(), GV_ProgramLogPath);
  return ok;
}

void GF_DeleteRebrandingIni() {
  const QString file = GV_ProgramDataPath + QStringLiteral("rebrname.ini");
  if (QFileInfo::exists(file)) QFile::remove(file);
}

// ---------------------------------------------------------------------------------------
// Clipboard

namespace {

// Null both without an application object and in a process with only a QCoreApplication, which has
// no clipboard.
QGuiApplication* guiApp() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

}  // namespace

bool GF_TryOpenClipboard(int Tries, int DelayMs) {
  for (int i = 0; i < Tries; ++i) {
    if (guiApp() && QGuiApplication::clipboard()) return true;
    // The pause comes only between tries: 3 tries with 100 ms wait 200 ms at most, and 0 tries
    // give false at once.
    if (i + 1 < Tries) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
  }
  return false;
}

void GF_WriteTXTToClipoard(const QString& Text) {
  QGuiApplication* app = guiApp();
  if (!app) {
    GF_WriteLog(QStringLiteral("[GF_WriteTXTToClipoard] Exception: no clipboard in this process"), true);
    return;
  }
  // Qt's clipboard belongs to the main thread, so the work is packed up and run there. The
  // exception is caught inside, where it is raised, so that a failure ends as a log line and does
  // not travel through the thread hand-off.
  auto write = [Text] {
    try {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      clipboard->setText(Text);
    } catch (const std::exception& e) {
      GF_WriteLog(QStringLiteral("[GF_WriteTXTToClipoard] Exception: ") + QString::fromUtf8(e.what()), true);
    }
  };
  UN_RunOnMainThreadAndWait(app, QStringLiteral("GF_WriteTXTToClipoard"), write);
}

// ---------------------------------------------------------------------------------------
// Environment tests

bool GF_IsStartedAsService() {
  // The whole command line, program path included, is searched as one upper-case text, so case
  // does not matter and a longer switch that begins with -SERVICE matches too.
  return QCoreApplication::arguments().join(QLatin1Char(' ')).toUpper().contains(QStringLiteral("-SERVICE"));
}

bool GF_IsSystemUser() {
  // 0 stands for a process id not yet stored; the system is asked for it then.
  const qint64 pid = GV_ProcessId.load() != 0 ? GV_ProcessId.load() : ::getpid();
  // S-1-5-18 is the well-known identifier of the Windows local system account; the account name
  // below is the second way to recognise it.
  if (PU_GetProcessUserSid(pid).contains(QStringLiteral("S-1-5-18"))) return true;
  return corvane::platform::currentAccountName().toUpper() == QLatin1String("SYSTEM");
}

bool GF_IsConsoleConnectionAllowed() {
  try {
    if (!GV_UserDB) return false;  // the user's answer cannot be read
    const QString stored = GV_UserDB->GetConfigValueS(QStringLiteral("ACC"));
    // No stored answer means allowed, while a missing database or an exception means refused. A
    // stored value that does not decrypt comes back empty, does not match below, and so refuses as
    // well.
    if (stored.isEmpty()) return true;
    return DecryptWithMachineKey(stored).compare(QStringLiteral("1SI"), Qt::CaseInsensitive) == 0;
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[GF_IsConsoleConnectionAllowed] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

bool GF_IsRunningUnderDebugger() {
  return corvane::platform::processIsTraced();
}

// ---------------------------------------------------------------------------------------
// Small conversions

QString GF_GetLastErrorText(bool WithCode) {
  // errno is copied before anything else because later library calls may overwrite it. For the
  // same reason a caller has to come here straight after the failing call.
  const int code = errno;
  if (code == 0) return QString();
  const QString text = errnoText(code);
  return WithCode ? QString::number(code) + QStringLiteral(" - ") + text : text;
}

QString GF_IfThenStr(bool Condition, const QString& A, const QString& B) { return Condition ? A : B; }

QColor GF_RandomColorMix(const QColor& Color) {
  const QColor rgb = Color.toRgb();
  // Averages the channel with a random 0 to 149: a channel of 255 ends between 127 and 202, one of
  // 0 between 0 and 74.
  auto mix = [](int channel) { return (channel + static_cast<int>(QRandomGenerator::global()->bounded(150))) / 2; };
  const int r = mix(rgb.red());
  const int g = mix(rgb.green());
  const int b = mix(rgb.blue());
  return QColor(r, g, b);
}

void GF_SecondsToHMS(int64_t Seconds, int64_t& H, int64_t& M, int64_t& S) {
  // 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds. Hours are not cut at a day: 90000
  // seconds give 25.
  H = Seconds / 3600;
  M = Seconds / 60 - H * 60;
  S = Seconds % 60;
}

QString GF_NewGuidString() {
  const QUuid id = QUuid::createUuid();
  if (id.isNull()) return QString();
  return id.toString(QUuid::WithoutBraces).toLower();
}

bool GF_IsHexText(const QString& Text) {
  static const QRegularExpression hex(QStringLiteral("[0-9a-fA-F]+"));
  return hex.match(Text).hasMatch();
}

void GF_ShowWindowsNotification(const QString& Name, const QString& Title, const QString& Body) {
  GF_WriteLog(QStringLiteral("[GF_ShowWindowsNotification] desktop notifications are not available: ") + Title);
}

// ---------------------------------------------------------------------------------------
// Bitmap helpers

namespace {

bool validSize(const void* data, int64_t size, int width, int height, int bytesPerPixel) {
  if (!data || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  // The product is formed in 64 bits: 65535 x 65535 x 4 is 17179344900, far beyond an int. A
  // buffer larger than needed is accepted.
  return size >= static_cast<int64_t>(width) * height * bytesPerPixel;
}

// A BMP file of 24-bit pixels from rows of red, green, blue (the first row is the top one):
// a 54-byte header, then the rows bottom-up in blue, green, red order, each padded to four
// bytes.
QByteArray bmp24FromRgbRows(const uchar* rows, qsizetype stride, int width, int height) {
  const qint64 rowIn = static_cast<qint64>(width) * 3;
  // Rounds up to a multiple of four: a width of 5 has 15 bytes of colour and a row of 16, while a
  // width of 4 keeps its 12.
  const qint64 rowOut = (rowIn + 3) & ~qint64(3);
  const qint64 imageSize = rowOut * height;
  // The sizes are written into 32-bit header fields, so an image too large for them gives empty
  // bytes.
  if (imageSize + 54 > std::numeric_limits<qint32>::max()) return QByteArray();
  // The zero fill also serves the row padding and the header fields not set below, among them
  // compression, where 0 means plain pixels.
  QByteArray out(static_cast<qsizetype>(54 + imageSize), '\0');
  auto* p = reinterpret_cast<uchar*>(out.data());
  p[0] = 'B';
  p[1] = 'M';
  qToLittleEndian<quint32>(static_cast<quint32>(out.size()), p + 2);
  qToLittleEndian<quint32>(54, p + 10);
  qToLittleEndian<quint32>(40, p + 14);
  qToLittleEndian<qint32>(width, p + 18);
  qToLittleEndian<qint32>(height, p + 22);  // positive: bottom-up rows
  qToLittleEndian<quint16>(1, p + 26);
  qToLittleEndian<quint16>(24, p + 28);
  qToLittleEndian<quint32>(static_cast<quint32>(imageSize), p + 34);
  for (int y = 0; y < height; ++y) {
    // With a height of 3, output row 0 is read from source row 2. The stride is separate from
    // rowIn because the source rows may carry padding of their own.
    const uchar* src = rows + static_cast<qint64>(height - 1 - y) * stride;
    uchar* dst = p + 54 + static_cast<qint64>(y) * rowOut;
    for (int x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return out;
}

}  // namespace

QByteArray GF_RgbToBmpStream(const void* Data, int64_t Size, int Width, int Height) {
  try {
    if (!validSize(Data, Size, Width, Height, 3)) return QByteArray();
    // The stride is exactly three bytes per pixel, so the caller's rows must follow each other
    // without padding.
    return bmp24FromRgbRows(static_cast<const uchar*>(Data), static_cast<qsizetype>(Width) * 3, Width, Height);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_RgbToBmpStream] EX unknown exception"), true);
    return QByteArray();
  }
}

QByteArray GF_Bgra32ToScaledBmpStream(const void* Data, int64_t Size, int Width, int Height) {
  try {
    if (!validSize(Data, Size, Width, Height, 4)) return QByteArray();
    // Blue, green, red, ignored: the byte order of RGB32 on a little-endian machine.
    QImage image(Width, Height, QImage::Format_RGB32);
    if (image.isNull()) return QByteArray();
    const auto* in = static_cast<const uchar*>(Data);
    const qsizetype row = static_cast<qsizetype>(Width) * 4;
    for (int y = 0; y < Height; ++y) {
      // Rows are copied one by one to the place QImage gives for each. The unused fourth byte is
      // then set to ff, as the RGB32 format requires.
      std::memcpy(image.scanLine(y), in + row * y, static_cast<size_t>(row));
      auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < Width; ++x) px[x] |= 0xff000000u;
    }
    // The thumbnail size comes from the program-wide settings; a width or height of 0 or less
    // makes the scaling fail and the result empty.
    if (!GF_ResizeBilinear(image, GV_HistoryThumbWidth.load(), GV_HistoryThumbHeight.load())) return QByteArray();
    // The scaled image has three bytes per pixel and QImage pads its rows to four bytes, so its
    // own bytesPerLine must be passed: 16 for a width of 5, not 15.
    return bmp24FromRgbRows(image.constBits(), image.bytesPerLine(), image.width(), image.height());
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_Bgra32ToScaledBmpStream] EX unknown exception"), true);
    return QByteArray();
  }
}

bool GF_ResizeBilinear(QImage& Bitmap, int NewWidth, int NewHeight) {
  if (NewWidth <= 0 || NewHeight <= 0 || Bitmap.isNull()) return false;
  // The result keeps this three-byte format whatever Bitmap held before, and
  // GF_Bgra32ToScaledBmpStream depends on that when it passes the rows on.
  const QImage src = Bitmap.convertToFormat(QImage::Format_RGB888);
  const int w = src.width();
  const int h = src.height();
  QImage dst(NewWidth, NewHeight, QImage::Format_RGB888);
  if (dst.isNull()) return false;
  // Scale factors over w - 1 and h - 1, so the neighbours never leave the source; a source
  // one pixel wide or high keeps position 0 (its missing neighbour has weight 0).
  const float sx = w > 1 ? static_cast<float>(NewWidth) / static_cast<float>(w - 1) : 0.0f;
  const float sy = h > 1 ? static_cast<float>(NewHeight) / static_cast<float>(h - 1) : 0.0f;
  for (int r = 0; r < NewHeight; ++r) {
    const float y = sy > 0.0f ? static_cast<float>(r) / sy : 0.0f;
    const int y0 = static_cast<int>(y);
    const float fy = y - static_cast<float>(y0);
    const float wy[2] = {1.0f - fy, fy};
    uchar* out = dst.scanLine(r);
    for (int c = 0; c < NewWidth; ++c) {
      // Example: from 5 pixels to 8 the factor is 8 / 4 = 2, so column 3 reads at 1.5 and mixes
      // pixels 1 and 2 half and half. The last column, 7, reads at 3.5, still inside the source.
      const float x = sx > 0.0f ? static_cast<float>(c) / sx : 0.0f;
      const int x0 = static_cast<int>(x);
      const float fx = x - static_cast<float>(x0);
      const float wx[2] = {1.0f - fx, fx};
      float sum[3] = {0, 0, 0};
      for (int j = 0; j < 2; ++j) {
        // A neighbour without weight or past the edge is skipped before its address is formed, so
        // no row outside the image is read; the inner loop does the same for columns.
        if (wy[j] == 0.0f || y0 + j >= h) continue;
        const uchar* line = src.constScanLine(y0 + j);
        for (int i = 0; i < 2; ++i) {
          if (wx[i] == 0.0f || x0 + i >= w) continue;
          const uchar* p = line + (x0 + i) * 3;
          const float weight = wx[i] * wy[j];
          for (int k = 0; k < 3; ++k) sum[k] += static_cast<float>(p[k]) * weight;
        }
      }
      // Rounding comes before the cast because the weights are floats: a sum of 254.9999 would
      // otherwise be cut to 254. The clamp keeps the value within a byte.
      for (int k = 0; k < 3; ++k)
        out[c * 3 + k] = static_cast<uchar>(std::clamp(std::nearbyint(sum[k]), 0.0f, 255.0f));
    }
  }
  // Bitmap is replaced only here, so a call that returns false leaves it as it was.
  Bitmap = dst;
  return true;
}

// ---------------------------------------------------------------------------------------
// Fixed pass phrases

namespace {

// Looks for the name in the Keys group of corvane_keys.ini on each call. A missing file, a missing
// or empty entry and an exception all lead to the fallback, so the caller gets a usable phrase in
// each case.
QString keySetting(const char* name, const QString& fallback) {
  try {
    const QString ini =
        corvane::platform::joinPath(corvane::platform::programDataDir(), QStringLiteral("corvane_keys.ini"));
    if (QFileInfo::exists(ini)) {
      QSettings settings(ini, QSettings::IniFormat);
      const QString value = settings.value(QStringLiteral("Keys/") + QLatin1String(name)).toString();
      if (!value.isEmpty()) return value;
    }
  } catch (...) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.keySetting] EX unknown exception"), true);
  }
  return fallback;
}

}  // namespace

// The name given here is the entry's name in the ini file; renaming it would silently switch an
// installation with its own phrase back to the built-in one.
QString GF_RebrandingPassPhrase() { return keySetting("RebrandingPassPhrase", kRebrandingPassword); }

QString GF_InvitationKey() { return keySetting("InvitationKey", kInvitationCodePassword); }
