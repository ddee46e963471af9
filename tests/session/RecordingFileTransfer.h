/*
 * Stands in for a file transfer so that a test can check how its owner wires it up. The setters
 * store their values in public fields, which the test reads directly, and the link back to the
 * desktop control can also be fetched through its getter. The transfer calls have empty bodies,
 * and the queries answer with zero, null or false, so no file is touched and no thread is started.
 */
#pragma once
// A file transfer that does nothing and records what the session engine sets on it.

#include <memory>
#include <mutex>

#include "QXTCInterfaces.h"

namespace session_test {

class RecordingFileTransfer : public IFileTransfer {
 public:
  // Held by both methods that touch desktopControl and backReferenceSets; a test reading these
  // fields while the engine runs should take it too. The log and debug fields are written without
  // it.
  std::mutex lock;
  // Weak, so the recorder does not keep the component alive or form an ownership cycle with it.
  std::weak_ptr<IDesktopControl> desktopControl;
  // Counts calls, not distinct values: setting the same component twice gives 2, and an empty
  // reference counts too.
  int backReferenceSets = 0;
  QString logPath;
  bool logActive = false, debugOn = false;

  std::shared_ptr<IDesktopControl> GetDesktopControl() override {
    std::lock_guard l(lock);
    // Null before the first set and once the component has been destroyed.
    return desktopControl.lock();
  }
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>& Value) override {
    std::lock_guard l(lock);
    desktopControl = Value;
    ++backReferenceSets;
  }
  void SetLogPath(const QString& Value) override { logPath = Value; }
  void SetLogActive(bool Value) override { logActive = Value; }
  void SetDebugOn(bool Value) override { debugOn = Value; }

  void PrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard, int Attempt) override {}
  void PrepareToRequestRemoteFiles(const std::vector<QString>& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceType, bool OnFileTransfer, bool OnClipboard, int Attempt) override {}
  void StartThreadPrepareToTransferLocalFiles(const QStringList& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard) override {}
  void StartThreadPrepareToTransferLocalFiles(const std::vector<QString>& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceSource, const QString& DeviceDest, bool OnFileTransfer, bool Onclibpard) override {}
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceType, bool OnFileTransfer, bool OnClipboard) override {}
  void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) override {}
  std::int64_t GetTotalByteToReceive() override { return 0; }
  std::int64_t GetTotalByteToSend() override { return 0; }
  int GetTotalFileToSend() override { return 0; }
  int GetTotalFileToReceive() override { return 0; }
  void StopSendingAllFiles() override {}
  void ResetNumFileInQueue() override {}
  // Null whatever the id, as for a file that is not in a list.
  std::shared_ptr<IFileControl> TryGetFileInfo(QChar ListType, const QString& IdFile) override { return nullptr; }
  std::shared_ptr<IFileControl> RemoveFileInfo(QChar ListType, const QString& IdFile) override { return nullptr; }
  void WriteLog(const QString& msg, bool Error) override {}
  int GetnumFileInQueue() override { return 0; }
  // Does not reflect SetDebugOn; the value that was set is in debugOn.
  bool GetDebugOn() override { return false; }
  void DeleteFileFromList(const QString& idFile, TQXTCFileTrasnferStatus FileStatus, QChar ListType, QChar Caller) override {}
  void FinalizeFile(const std::shared_ptr<IFileControl>& FileControl, QChar CallerType) override {}
  void SyncOnSendBytes(const QString& idFile, std::int64_t BytesSended, std::int64_t fileSize, std::int64_t TotalBytesSendedOfFile, bool OnFileTransfer, bool Queue, bool Sync) override {}
};

}  // namespace session_test
