/*
 * Runs a download or an archive extraction on a worker thread, and puts the engine library and its
 * companions in place. A caller fills the public fields, calls Start and then WaitFor; Execute
 * picks the operation, stores the outcome in the result flag and the error text, and raises the
 * terminated flag last, so both can be read once the wait is over. GF_DownloadKOLTZip chains two
 * such workers, the second only after the first has succeeded. GF_ExtractDLLs uses no worker: it
 * chooses a folder, publishes it in the globals and then extracts the remaining files.
 */
#include "UN_ThreadExecUtility.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <exception>

#include "MachineRoot.h"
#include "SystemInfo.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_RestSettings.h"
#include "UN_WindowsFunctions.h"
#include "UN_ZIP_CLASS.h"
#include "VersionRecord.h"

namespace pf = corvane::platform;

namespace {

// Shared by both curl callbacks through their user pointers. It lives on the stack of
// Dowloadhttpfile, which is long enough because curl_easy_perform returns only after the last
// callback.
struct DownloadState {
  QFile* file = nullptr;
  TExecUtilityThread* owner = nullptr;
  int64_t written = 0;
  // Tells a stop at the size bound from a failed disk write, since curl reports the same write
  // error for both.
  bool tooLarge = false;
};

// Returning less than n makes curl end the transfer. The bound is tested before writing, so the
// file stays within _MaxBytes: with a bound of 100 and 90 bytes written, a block of 10 is taken
// and one of 11 is refused. Curl has already decoded gzip or deflate here, so the bound applies to
// the file's size and not to the traffic.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  const size_t n = size * count;
  if (st->written + int64_t(n) > st->owner->_MaxBytes) {
    st->tooLarge = true;
    return 0;
  }
  if (st->file->write(data, qint64(n)) != qint64(n)) return 0;
  st->written += int64_t(n);
  return n;
}

// While the size is unknown total is 0; the percentage then keeps its last value and nothing is
// divided by zero. 512 of 2048 bytes gives 25, rounded down. Returning 0 lets the transfer go on.
int progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* st = static_cast<DownloadState*>(user);
  if (total > 0) {
    st->owner->_WorkCountMax = int64_t(total);
    st->owner->_PercProgress = int32_t(int64_t(now) * 100 / int64_t(total));
  }
  return 0;
}

// Compares the host's text without resolving it; the port is not part of that text, so any port
// passes. An https address gives false here, and callers test for https themselves.
bool isLoopbackHttp(const QUrl& url) {
  return url.scheme().toLower() == QLatin1String("http") &&
         (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost"));
}

// The CA file trusted besides the system store ("CAFile" of "SConf.ini", as for the REST client).
QString caFileSetting() { return RS_Current()->CaFile; }

}  // namespace

TExecUtilityThread::TExecUtilityThread(CT_TThreadOperation Operation) : _operation(Operation) {}

TExecUtilityThread::~TExecUtilityThread() { _thread.Release(); }

void TExecUtilityThread::Start() {
  if (_thread.Started()) return;
  // Cleared before the thread exists. Done afterwards, it could overwrite the true of a worker
  // that ended quickly, and WaitFor would not return.
  _bTerminated = false;
  _thread.Start(QStringLiteral("TExecUtilityThread.Execute"), [this] { Execute(); });
}

// Polls the flag that Execute raises, so it must follow Start; without a running worker the loop
// has no end.
void TExecUtilityThread::WaitFor() {
  const bool mainThread = UN_IsMainThread();
  while (!_bTerminated.load()) {
    if (mainThread)
      GF_WaitWithoutBlockinApp(5000000);
    else
      QThread::msleep(50);
  }
}

void TExecUtilityThread::Execute() {
  bool result = false;
  try {
    if (_operation == CT_TThreadOperation::oDownloadUpdate)
      result = Dowloadhttpfile();
    else if (_operation == CT_TThreadOperation::oUnzipUpdater)
      result = UnzipUpdate();
  } catch (const std::exception& e) {
    _sReturnedError.set(QString::fromUtf8(e.what()));
    result = false;
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TExecUtilityThread.Execute] EX (unknown)"), true);
    result = false;
  }
  // The result is stored first because WaitFor returns as soon as it sees _bTerminated.
  _bResult = result;
  _bTerminated = true;
}

bool TExecUtilityThread::Dowloadhttpfile() {
  GF_WriteLog(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - start: "), true);
  bool result = false;
  const QUrl url(_sRemoteFileUrl);
  // Checked before the old file is removed, so a refused address leaves the disk as it was.
  if (!(url.scheme().toLower() == QLatin1String("https") || isLoopbackHttp(url))) {
    _sReturnedError.set(QStringLiteral("refused address: only https (or http to the loopback address) is taken"));
    GF_WriteLog(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error: ") + _sReturnedError.get(), true);
    return false;
  }
  QFile::remove(_sLocalFileFullPath);
  pf::ensureDir(QFileInfo(_sLocalFileFullPath).absolutePath());
  QFile file(_sLocalFileFullPath);
  if (!file.open(QIODevice::WriteOnly)) {
    _sReturnedError.set(file.errorString());
    GF_WriteLog(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error first try: ") + file.errorString(), true);
    return false;
  }
  // Restricted to the owner while the file is still empty, before any content arrives.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  CURL* curl = curl_easy_init();
  if (!curl) {
    _sReturnedError.set(QStringLiteral("cannot create the transfer"));
    return false;
  }
  DownloadState st{&file, this, 0, false};
  const QByteArray urlBytes = _sRemoteFileUrl.toUtf8();
  const QByteArray ca = caFileSetting().toLocal8Bit();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: text/html, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  QByteArray host;
  // A Host header given here replaces the one curl derives from the address; an empty _sHostPath
  // keeps curl's own.
  if (!_sHostPath.isEmpty()) {
    host = "Host: " + _sHostPath.toUtf8();
    headers = curl_slist_append(headers, host.constData());
  }
  curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "CorvaneRemote");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects may not leave https (or the loopback address the test server uses).
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, isLoopbackHttp(url) ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, isLoopbackHttp(url) ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // With the next line, gives up a transfer that stays below 1 byte per second for 30 seconds. The
  // total time has no limit, so a slow but moving download can still finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  // Curl calls the progress function only when this option is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Turns an HTTP status of 400 or above into an error, so that a server's error page is not kept
  // as the downloaded file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for its timeouts, which do not suit a transfer on a worker
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  file.close();
  if (code == CURLE_OK) {
    _PercProgress = 100;
    _sReturnedError.set(QString());
    result = true;
  } else {
    const QString message = st.tooLarge ? QStringLiteral("the download exceeds its size bound")
                                        : QString::fromUtf8(curl_easy_strerror(code));
    GF_WriteLog(QStringLiteral("[TExecUtilityThread.Dowloadhttpfile] - error: ") + message, true);
    _sReturnedError.set(message);
    // A partial file must not stay where a caller could take it for a finished download.
    QFile::remove(_sLocalFileFullPath);
  }
  return result;
}

// Deletes the archive whatever the outcome, so another attempt needs a new download.
bool TExecUtilityThread::UnzipUpdate() {
  TZIP_CLASS zip;
  QString error;
  const QString folder = QFileInfo(_zip_file).absolutePath();
  const bool ok = zip.UnzipFiles(_zip_file, folder, error, _mask, _zip_password);
  _sReturnedError.set(error);
  QFile archive(_zip_file);
  archive.setPermissions(archive.permissions() | QFileDevice::WriteOwner);
  archive.remove();
  return ok;
}

QString GF_ArchivePassword() {
  const QString key = IniReadString(GV_ProgramDataPath + QStringLiteral("corvane_keys.ini"), QStringLiteral("Keys"),
                                    QStringLiteral("ArchivePassword"), QString(), false);
  return key.isEmpty() ? QStringLiteral("Zq8#Lm2@Rv5!Tn7$") : key;
}

QString GF_DownloadKOLTZip(const QString& Url, const QString& ZipName, const QString& Folder) {
  GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] START download KOLTdll from: ") + Url);
  {
    // The inner scope joins this worker before the second one opens the archive.
    TExecUtilityThread download(CT_TThreadOperation::oDownloadUpdate);
    // Folder must end with a slash, as the name is simply appended: "data/" and "a.zip" give
    // "data/a.zip".
    download._sLocalFileFullPath = Folder + ZipName;
    download._sRemoteFileUrl = Url;
    download.Start();
    download.WaitFor();
    const QString error = download._sReturnedError.get();
    // A false result can come without a text, as after an unknown exception. It gets a general
    // message, because the caller takes an empty string for success.
    if (!error.isEmpty() || !download._bResult.load()) return error.isEmpty() ? QStringLiteral("download failed") : error;
  }
  TExecUtilityThread unzip(CT_TThreadOperation::oUnzipUpdater);
  unzip._zip_file = Folder + ZipName;
  unzip._dest_folder = Folder;
  unzip._mask = QStringLiteral("*.*");
  unzip._zip_password = GF_ArchivePassword();
  unzip.Start();
  unzip.WaitFor();
  return unzip._sReturnedError.get();
}

QString GF_EngineLibraryName() { return QStringLiteral("libCorvaneKOLT.so"); }

void GF_ExtractDLLs() {
  const pf::OsRelease os = pf::osRelease();
  GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] Windows Version : ") + os.prettyName);
  const QString name = GF_EngineLibraryName();
  QString folder;
  // The debug path wins over the packed resource, and that over the program's own folder. A
  // missing final slash is added since the file name is appended directly.
  if (!GV_sDebugDLLPath.isEmpty()) {
    folder = GV_sDebugDLLPath.endsWith(QLatin1Char('/')) ? GV_sDebugDLLPath : GV_sDebugDLLPath + QLatin1Char('/');
    GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] load from DEBUG ") + folder + name);
  } else if (QFile::exists(GF_ResourcePath(QStringLiteral("CORVC")))) {
    GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] extract KOLTdll: ") + GV_UserDataPath + name);
    // A failed extraction is only logged and the folder is set all the same, so a library already
    // lying there can still be used.
    UN_Attempt(
        [&] {
          // Written beside the old file and renamed over it: a loaded library is never truncated.
          GF_ExtractResource(QStringLiteral("CORVC"), name, GV_UserDataPath);
        },
        [&](const std::exception& e) {
          GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] EX ") + QString::fromUtf8(e.what()), true);
        });
    folder = GV_UserDataPath;
  } else {
    // The engine library is installed next to the program.
    folder = GV_AppPath;
    GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] KOLTdll beside the program: ") + folder + name);
  }
  GV_KOLTDllFolder.set(folder);
  GV_KOLTDllPath.set(folder + name);
  GV_bKOLTFromArchive = false;
  if (const auto v = pf::readFileVersion(folder + name))
    GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] CorvaneKOLT.dll Version: %1.%2.%3.%4")
                    .arg(v->major).arg(v->minor).arg(v->release).arg(v->build));
  GF_EstraiDLLOpenSSL(false);
  UN_Attempt([&] { GF_ExtractLanguageFiles(); },
             [&](const std::exception& e) {
               GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] EX language files ") + QString::fromUtf8(e.what()), true);
             });
  for (const auto& [res, file] : {std::pair{QStringLiteral("VidRecDLL"), QStringLiteral("libKOLTVideoRec.so")}}) {
    // A resource that is not present is skipped without a log line. This library goes to the
    // program data folder, whichever folder was chosen for the engine.
    if (!QFile::exists(GF_ResourcePath(res))) continue;
    GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] Extract ") + GV_ProgramDataPath + file);
    UN_Attempt([&] { GF_ExtractResource(res, file, GV_ProgramDataPath); },
               [&](const std::exception& e) {
                 GF_WriteLog(QStringLiteral("[GF_ExtractDLLs] EX ") + QString::fromUtf8(e.what()), true);
               });
  }
}
