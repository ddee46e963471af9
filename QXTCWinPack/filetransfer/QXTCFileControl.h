#pragma once
// The transfer record of one file while it moves, on either side, and the waiting-list entry
// of a file before its transfer starts.
//
// Sending side: the file is read through a stream (a mapping would end the process when the
// file shrinks while it is sent). Receiving side: chunks go into the part file TempPath + FileId + ".qxpf" at their
// offsets (pushed chunks too, after decompression), or into the two shared-memory maps of a
// clipboard file. Every chunk is checked against the length its number must have before it
// is stored; nothing is sized from a peer's figures: the table of received chunks grows with
// the chunks that arrive.
//
// The destination folder and the folder of part files are opened once, when the record is
// made, without following a link in any part of their paths; every file of the record is
// opened, made and renamed relative to those two folders. The file put in place is the part
// file this record wrote and checked, by its descriptor, whatever its name meanwhile names.
//
// Threads: the stream operations of one record are serialised by its own lock; flags and
// counters that several threads read are atomic.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "QXTCInterfaces.h"

class TTxtFileLog;
namespace corvane::platform {
class SharedMemory;
}

// Bounds of what a peer may announce.
inline constexpr int FT_MaxChunkSize = 960000;                        // payload field has 6 digits
inline constexpr std::int64_t FT_MaxFileSize = std::int64_t{1} << 40;  // 1 TiB
inline constexpr std::int64_t FT_MaxMappedSize = 1073741824;           // 1 GiB
// Chunks of one file: a file of FT_MaxFileSize in the engine's 60000-byte chunks needs about
// 18.3 million.
inline constexpr int FT_MaxChunkCount = 1 << 25;

// Runs, when set, after a received file was checked and before it is put in place (tests).
inline std::function<void(const QString& PartFile)> FT_BeforePutInPlace;

// The folder at the absolute path Folder, opened (O_DIRECTORY) without following a link in
// any of its parts; missing parts are made with Mode when Create. -1 (errno set) otherwise.
int FT_OpenFolderNoLinks(const QString& Folder, bool Create, unsigned Mode);

// Number of TFileControl objects alive.
extern std::atomic<int> FileControlLiveCount;

// Milliseconds of a steady clock; the engine's time-outs compare these.
std::int64_t FT_NowMs();

// Upper-case hexadecimal MD5 of a whole file; empty when it cannot be read.
QString FT_MD5FileHex(const QString& FileName);

// The file-name part of a path sent by a peer (after the last "/" or, from a "PC", the
// last "\"); empty when what is left is not a plain name ("", ".", "..", or a name that
// still holds a separator or a NUL).
QString FT_SafeFileName(const QString& PeerPath, const QString& DeviceSource);
// The folder with a trailing "/", or empty when it is not an absolute path or holds a ".."
// or "." segment.
QString FT_SafeFolder(const QString& Folder);

class IFileControl {
 public:
  virtual ~IFileControl() = default;

  virtual void ReleaseFile(bool Complete) = 0;
  virtual void CloseMapping() = 0;
  // Chunk nChunk of a sending record. Above 0: bytes in Buffer; 0: empty file or failure
  // (ErrorMSG set); below 0: the receiver's ten-chunk group matched, minus its size.
  virtual int GetChunk(QByteArray& Buffer, int nChunk, int& ChunkLenghtUncompressed, QString& ErrorMSG,
                       const QString& Cheksum10, const QString& Compression) = 0;
  // Stores one received chunk; the bytes written, 0 when it was refused.
  virtual int WriteChunk(const QByteArray& Buff, int nChunk, const QString& Comression) = 0;
  virtual int WriteFileSetChunkFromLocal(int nChunk) = 0;
  virtual QString CalculateReceivedFileChecksum() = 0;
  virtual QString GetChechsumSet(int nchunk) = 0;
  virtual void ResetReadWrite() = 0;
  virtual void SetFileTransferStatus(TQXTCFileTrasnferStatus status) = 0;
  virtual void IncTrasferChunkAttempt() = 0;
  virtual void IncTransferAttempt() = 0;
  virtual bool IsChunkReceived(int numChunk) = 0;
  virtual void StopTransferFile() = 0;

  virtual QString GetId() = 0;
  virtual std::int64_t GetSize() = 0;
  // Refused (false) for a size outside 0..FT_MaxFileSize.
  virtual bool SetSize(std::int64_t value) = 0;
  virtual QString GetFileName() = 0;
  virtual QString GetDestPath() = 0;
  virtual int GetAttr() = 0;
  virtual void SetAttr(int value) = 0;
  virtual QString GetTempFileName() = 0;
  virtual int GetTotalChunks() = 0;
  // Refused (false) unless value is the chunk count of the record's size and chunk size.
  virtual bool SetTotalChunks(int value) = 0;
  virtual QString GetChecksum() = 0;
  virtual void SetChecksum(const QString& value) = 0;
  virtual int GetLastChunkSize() = 0;
  virtual bool GetFileExist() = 0;
  virtual bool GetTempFileExist() = 0;
  virtual TTRansferType GetTransferType() = 0;
  virtual std::int64_t GetLastTimeData() = 0;
  virtual QString GetIdPeer() = 0;
  virtual std::int64_t GetReadPosition() = 0;
  virtual std::int64_t GetWritePosition() = 0;
  virtual int GetChunkAttempts() = 0;
  virtual int GetTransferAttempts() = 0;
  virtual void SetTransferAttempts(int value) = 0;
  virtual TQXTCFileTrasnferStatus GetTransferStatus() = 0;
  virtual bool GetFileLocked() = 0;
  virtual std::uint64_t GetDataChannel() = 0;
  virtual void SetDataChannel(std::uint64_t value) = 0;
  virtual bool GetOnFileTransfer() = 0;
  virtual QString GetLastWriteTime() = 0;
  virtual void SetLastWriteTime(const QString& value) = 0;
  virtual bool GetOnClipboard() = 0;
  virtual QString GetCompression() = 0;
  virtual void SetCompression(const QString& value) = 0;
  virtual int GetReceivedChunks() = 0;
  virtual int GetChunkSize() = 0;
  virtual bool GetStopToTransferFile() = 0;
  virtual std::int64_t GetMSecToReceiveLastChunk() = 0;
  virtual void SetMSecToReceiveLastChunk(std::int64_t value) = 0;
  virtual std::int64_t GetDateTineReceivePreviousChunk() = 0;
  virtual void SetDateTineReceivePreviousChunk(std::int64_t value) = 0;
  virtual int GetSizeLastChunkSended() = 0;
  virtual void SetSizeLastChunkSended(int value) = 0;
  virtual std::int64_t GetBytesOfFileReceived() = 0;
  virtual void SetBytesOfFileReceived(std::int64_t value) = 0;
  virtual QString GetDeviceSource() = 0;
  // A received record whose name or folder was refused; nothing is written for it.
  virtual bool GetPathRefused() = 0;
  // Receiving side: checks the part file through its descriptor (its size, and its MD5 when
  // Checksum is neither empty nor "-1"), gives it Mode and, when ModifiedSecs is set, that
  // modification time, and puts that file under its name in the destination folder (an
  // empty file for a size of 0). False with Why when it was not put in place.
  virtual bool PutInPlace(const QString& Checksum, unsigned Mode, const std::int64_t* ModifiedSecs,
                          QString& Why) = 0;
};

// Everything a record needs besides its file.
struct TFileControlParams {
  bool CalculateCheckSum = false;
  bool OnFileTransfer = true;
  bool OnClipboard = false;
  int ChunkSize = 60000;
  QString IdDesktopControl;
  QString FileName;   // sending: the local path; receiving: the sender's path
  QString IdFromTo;   // the other computer
  QString TempPath;   // folder of part files, with a trailing "/"
  QString DeviceSource;
  QString DeviceDest;
  QString Id;         // the FileId when known (the sender takes it from the request)
  QString DestPath;   // receiving: the folder of the destination
  bool Local = false; // true: sending record
  std::int64_t FileSize = 0;  // clipboard files only
  bool LogActive = false;
  bool DebugOn = false;
  std::shared_ptr<TTxtFileLog> Log;  // the shared "TControlPC" log, or none
};

class TFileControl final : public IFileControl {
 public:
  explicit TFileControl(const TFileControlParams& p);
  ~TFileControl() override;
  TFileControl(const TFileControl&) = delete;
  TFileControl& operator=(const TFileControl&) = delete;

  void ReleaseFile(bool Complete) override;
  void CloseMapping() override;
  int GetChunk(QByteArray& Buffer, int nChunk, int& ChunkLenghtUncompressed, QString& ErrorMSG,
               const QString& Cheksum10, const QString& Compression) override;
  int WriteChunk(const QByteArray& Buff, int nChunk, const QString& Comression) override;
  int WriteFileSetChunkFromLocal(int nChunk) override;
  QString CalculateReceivedFileChecksum() override;
  QString GetChechsumSet(int nchunk) override;
  void ResetReadWrite() override;
  void SetFileTransferStatus(TQXTCFileTrasnferStatus status) override;
  void IncTrasferChunkAttempt() override;
  void IncTransferAttempt() override;
  bool IsChunkReceived(int numChunk) override;
  void StopTransferFile() override { _StopToTransferFile.store(true); }

  QString GetId() override { return _id; }
  std::int64_t GetSize() override { return _size.load(); }
  bool SetSize(std::int64_t value) override;
  QString GetFileName() override { return _FileName; }
  QString GetDestPath() override { return _DestPath; }
  int GetAttr() override { return _Attr.load(); }
  void SetAttr(int value) override { _Attr.store(value); }
  QString GetTempFileName() override { return _TempFileName; }
  int GetTotalChunks() override { return _TotalChunks.load(); }
  bool SetTotalChunks(int value) override;
  QString GetChecksum() override;
  void SetChecksum(const QString& value) override;
  int GetLastChunkSize() override { return _lastChunkSize.load(); }
  bool GetFileExist() override { return _fileExist; }
  bool GetTempFileExist() override { return _tempFileExist.load(); }
  TTRansferType GetTransferType() override { return _TransferType; }
  std::int64_t GetLastTimeData() override { return _LastTimeData.load(); }
  QString GetIdPeer() override { return _idPeer; }
  std::int64_t GetReadPosition() override;
  std::int64_t GetWritePosition() override;
  int GetChunkAttempts() override { return _chunkAttempts.load(); }
  int GetTransferAttempts() override { return _transferAttempts.load(); }
  void SetTransferAttempts(int value) override { _transferAttempts.store(value); }
  TQXTCFileTrasnferStatus GetTransferStatus() override { return _TransferStatus.load(); }
  bool GetFileLocked() override { return _FileLocked; }
  std::uint64_t GetDataChannel() override { return _dataChannel.load(); }
  void SetDataChannel(std::uint64_t value) override { _dataChannel.store(value); }
  bool GetOnFileTransfer() override { return _OnFileTrasnsfer; }
  QString GetLastWriteTime() override;
  void SetLastWriteTime(const QString& value) override;
  bool GetOnClipboard() override { return _OnClipboard; }
  QString GetCompression() override;
  void SetCompression(const QString& value) override;
  int GetReceivedChunks() override { return _receivedChunks.load(); }
  int GetChunkSize() override { return _ChunkSize; }
  bool GetStopToTransferFile() override { return _StopToTransferFile.load(); }
  std::int64_t GetMSecToReceiveLastChunk() override { return _MSecToReceiveLastChunk.load(); }
  void SetMSecToReceiveLastChunk(std::int64_t value) override { _MSecToReceiveLastChunk.store(value); }
  std::int64_t GetDateTineReceivePreviousChunk() override { return _DateTineReceivePreviousChunk.load(); }
  void SetDateTineReceivePreviousChunk(std::int64_t value) override { _DateTineReceivePreviousChunk.store(value); }
  int GetSizeLastChunkSended() override { return _SizeLastChunkSended.load(); }
  void SetSizeLastChunkSended(int value) override { _SizeLastChunkSended.store(value); }
  std::int64_t GetBytesOfFileReceived() override { return _BytesOfFileReceived.load(); }
  void SetBytesOfFileReceived(std::int64_t value) override { _BytesOfFileReceived.store(value); }
  QString GetDeviceSource() override { return _DeviceSource; }
  bool GetPathRefused() override { return _PathRefused; }
  bool PutInPlace(const QString& Checksum, unsigned Mode, const std::int64_t* ModifiedSecs, QString& Why) override;

 private:
  void Log(const QString& text, bool isError = false);
  // The parts of the construction: a file this side sends, a clipboard file or a file it receives.
  void OpenToSend(const TFileControlParams& p);
  void OpenClipboardToReceive(const TFileControlParams& p);
  void OpenFileToReceive(const TFileControlParams& p);
  bool CheckPartFile(const QString& Checksum, bool check, std::int64_t size, int& source, struct stat& held,
                     QString& Why);  // under _lock
  void ResetChunkAttempts();
  // Length chunk n must have (uncompressed); -1 for a number outside the file.
  int ExpectedChunkLength(int n) const;
  bool OpenPartFile();                       // under _lock
  bool PartFileExists(std::int64_t* Size = nullptr);  // under _lock or before sharing
  QByteArray ReadRange(std::int64_t offset, std::int64_t length, bool fromLocal);  // under _lock
  void MarkReceived(int n);                  // under _lock
  bool HasChunk(int n) const;                // under _lock

  std::mutex _lock;  // streams, chunk array, texts
  const QString _IdDesktopControl;
  std::unique_ptr<QFile> _FileToRead;   // sender: the file when not mapped; receiver: the local copy
  std::unique_ptr<QFile> _FileToWrite;  // receiver: the part file
  QString _FileName;
  const QString _DestPath;
  QString _TempFileName;
  std::atomic<int> _ActualChunk{0};
  std::atomic<int> _TotalChunks{1};
  std::atomic<std::int64_t> _size{0};
  std::atomic<int> _lastChunkSize{0};
  QString _id;
  QString _checksum;
  const QString _idPeer;
  std::atomic<std::int64_t> _LastTimeData{0};
  std::atomic<int> _chunkAttempts{1};
  std::atomic<int> _transferAttempts{1};
  bool _fileExist = false;
  std::atomic<bool> _tempFileExist{false};
  TTRansferType _TransferType = TTRansferType::TTUnknow;
  std::atomic<TQXTCFileTrasnferStatus> _TransferStatus{TQXTCFileTrasnferStatus::FTS_Transferring};
  bool _FileLocked = false;
  std::atomic<int> _Attr{0};
  const int _ChunkSize;
  const QString _DeviceSource;
  const QString _DeviceDest;
  std::atomic<bool> _StopToTransferFile{false};
  const bool _LogActive;
  const bool _debugOn;
  std::shared_ptr<TTxtFileLog> _logControl;
  std::atomic<std::uint64_t> _dataChannel{0};
  const bool _OnFileTrasnsfer;
  QString _LastWriteTime;
  const bool _OnClipboard;
  QString _Compression;
  std::atomic<int> _receivedChunks{0};
  std::map<int, int> _Received;  // first chunk -> last chunk of every run of received chunks
  std::atomic<std::int64_t> _DateTineReceivePreviousChunk{0};
  std::atomic<std::int64_t> _MSecToReceiveLastChunk{0};
  std::atomic<int> _SizeLastChunkSended{0};
  std::atomic<std::int64_t> _BytesOfFileReceived{0};
  std::unique_ptr<corvane::platform::SharedMemory> _ClipData;    // receiver of a clipboard file
  std::unique_ptr<corvane::platform::SharedMemory> _ClipChunks;
  bool _PathRefused = false;
  int _DestFolder = -1;  // receiving: the destination folder and the folder of part files
  int _TempFolder = -1;
  QString _DestName;     // receiving: the file's name in _DestFolder, its part file's in _TempFolder
  QString _PartName;
};

// ---- Waiting-list entry ------------------------------------------------------------------

class IFileInfo {
 public:
  virtual ~IFileInfo() = default;
  virtual QString GetID() = 0;
  virtual QString GetDestPath() = 0;
  virtual QString GetFileName() = 0;
  virtual std::int64_t GetSize() = 0;
  virtual bool GetTransferComplete() = 0;
  virtual QString GetHost() = 0;
  virtual bool GetTransferStopped() = 0;
  virtual TTRansferType GetTransferType() = 0;
  virtual int GetProgress() = 0;
  virtual int GetAttempt() = 0;
  virtual bool GetLogActive() = 0;
  virtual QString GetLogPath() = 0;
  virtual bool GetDebugOn() = 0;
  virtual QString GetDeviceSource() = 0;
  virtual QString GetDeviceDest() = 0;
  virtual bool GetOnFileTransfer() = 0;
  virtual bool GetOnClipboard() = 0;
  virtual void SetDestPath(const QString& v) = 0;
  virtual void SetTransferComplete(bool v) = 0;
  virtual void SetTransferStopped(bool v) = 0;
  virtual void SetProgress(int v) = 0;
  virtual void SetAttempt(int v) = 0;
  virtual void SetLogActive(bool v) = 0;
  virtual void SetLogPath(const QString& v) = 0;
  virtual void SetDebugOn(bool v) = 0;
};

class TFileInfo final : public IFileInfo {
 public:
  TFileInfo(bool OnFileTrasnfer, const QString& idDesktopControl, const QString& NameFile, const QString& DestPath,
            std::int64_t size, const QString& Host, bool Receive, const QString& DeviceSource,
            const QString& DeviceDest, bool OnClipboard, bool DebugMode, bool ActiveLog, const QString& PathLog);

  QString GetID() override { return _ID; }
  QString GetDestPath() override;
  QString GetFileName() override { return _fileName; }
  std::int64_t GetSize() override { return _size; }
  bool GetTransferComplete() override { return _TransferComplete.load(); }
  QString GetHost() override { return _Host; }
  bool GetTransferStopped() override { return _TransferStopped.load(); }
  TTRansferType GetTransferType() override { return _TransferType; }
  int GetProgress() override { return _Progress.load(); }
  int GetAttempt() override { return _attempt.load(); }
  bool GetLogActive() override { return _LogActive.load(); }
  QString GetLogPath() override;
  bool GetDebugOn() override { return _debugOn.load(); }
  QString GetDeviceSource() override { return _DeviceSource; }
  QString GetDeviceDest() override { return _DeviceDest; }
  bool GetOnFileTransfer() override { return _OnFileTrasnfer; }
  bool GetOnClipboard() override { return _OnClipboard; }
  void SetDestPath(const QString& v) override;
  void SetTransferComplete(bool v) override { _TransferComplete.store(v); }
  void SetTransferStopped(bool v) override { _TransferStopped.store(v); }
  void SetProgress(int v) override { _Progress.store(v); }
  void SetAttempt(int v) override { _attempt.store(v); }
  void SetLogActive(bool v) override;
  void SetLogPath(const QString& v) override;
  void SetDebugOn(bool v) override { _debugOn.store(v); }

 private:
  std::mutex _lock;
  const QString _idDesktopCotnrol;
  const QString _fileName;
  QString _destPath;
  const std::int64_t _size;
  const QString _Host;
  std::atomic<bool> _TransferComplete{false};
  std::atomic<bool> _TransferStopped{false};
  const TTRansferType _TransferType;
  std::atomic<int> _Progress{0};
  QString _ID;
  std::atomic<bool> _LogActive{false};
  QString _LogPath;
  std::unique_ptr<TTxtFileLog> _logControl;
  std::atomic<bool> _debugOn{false};
  std::atomic<int> _attempt{1};
  const QString _DeviceSource;
  const QString _DeviceDest;
  const bool _OnClipboard;
  const bool _OnFileTrasnfer;
};
