#pragma once
// The libraries put in place before the main window exists, and the small worker that
// downloads a file and unpacks an archive.
//
// Downloads go only over validated TLS (the system's certificates plus the CA file of
// "SConf.ini", as for the REST client; TLS 1.2 at least) or plain HTTP to the loopback address; archive entries
// never leave their target folder (TZIP_CLASS refuses such archives as a whole).

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"

class TExecUtilityThread {
 public:
  // Created suspended: the caller fills the fields, then calls Start().
  explicit TExecUtilityThread(CT_TThreadOperation Operation);
  // Joins the thread.
  ~TExecUtilityThread();
  TExecUtilityThread(const TExecUtilityThread&) = delete;
  TExecUtilityThread& operator=(const TExecUtilityThread&) = delete;

  void Start();
  // Waits until the operation has ended (pumping events on the main thread).
  void WaitFor();

  CT_TThreadOperation _operation;
  std::atomic<bool> _bTerminated{false};
  std::atomic<bool> _bResult{false};
  QString _sLocalFileFullPath;
  QString _sRemoteFileUrl;
  int64_t _iDimensioneFile = 0;
  TGuarded<QString> _sReturnedError;
  QString _sHostPath;
  QString _zip_file;
  QString _dest_folder;
  QString _zip_password;
  QString _mask = QStringLiteral("*.*");
  std::atomic<int64_t> _WorkCountMax{0};
  std::atomic<int32_t> _PercProgress{0};
  // Upper bound of a download (bytes).
  int64_t _MaxBytes = int64_t(2) * 1024 * 1024 * 1024;

 private:
  void Execute();
  bool Dowloadhttpfile();
  bool UnzipUpdate();
  TOwnedThread _thread;
};

// The program's archive password; "ArchivePassword" of [Keys] in "corvane_keys.ini" of the
// program data folder replaces the built-in value.
QString GF_ArchivePassword();
// Downloads Folder + ZipName from Url and unpacks it there; the error text, empty on success.
QString GF_DownloadKOLTZip(const QString& Url, const QString& ZipName, const QString& Folder);
// Puts the engine library and the other libraries in place.
void GF_ExtractDLLs();
// File name of the engine library on this platform.
QString GF_EngineLibraryName();
