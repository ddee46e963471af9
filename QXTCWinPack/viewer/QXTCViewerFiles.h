#pragma once
// The viewer's hooks for a remote file browser: the folder lists the host sends, files and
// folders removed or made there, the drop path of a drag and drop, and the file-sharing
// right. What it needs of the viewer around it comes through IViewerFilesHost.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The file browser a host program attaches to show remote folders.
class IViewerFileBrowser {
 public:
  virtual ~IViewerFileBrowser() = default;
  virtual void UpdateFileList(const QString& Folder, const QStringList& List) = 0;
  virtual void RemoveFile(const QString& nf) = 0;
  virtual void RemoveFiles(const QStringList& List) = 0;
  virtual void AddDirToFileBrowser(const QString& nDir) = 0;
};

// The viewer as its file hooks see it.
class IViewerFilesHost {
 public:
  virtual ~IViewerFilesHost() = default;
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;
  virtual bool OnlyViewing() = 0;
  virtual bool IsPeerConnected() = 0;
};

class TViewerFiles {
 public:
  using TOnMouseTrap = std::function<void(const QString& path)>;

  explicit TViewerFiles(std::unique_ptr<IViewerFilesHost> Host);
  ~TViewerFiles();
  TViewerFiles(const TViewerFiles&) = delete;
  TViewerFiles& operator=(const TViewerFiles&) = delete;

  // A folder list from the host: the folder first, then its entries (to the browser).
  void SetFileList(const QStringList& Value);
  // The entries of the last list the browser took.
  QStringList GetFileList();
  void RemovedFile(const QString& nf);
  void RemovedFiles(const QStringList& FilesDeleted);
  void AddDirectoryToFileBrowser(const QString& nDir);
  // The drop path of a drag and drop, to OnMouseTrap.
  void SendPathToForm(const QString& path);
  std::shared_ptr<IViewerFileBrowser> FileExplorer();
  void SetFileExplorer(std::shared_ptr<IViewerFileBrowser> Value);
  bool FileSharing() { return _FileSharing.load(); }
  void SetFileSharing(bool Value) { _FileSharing.store(Value); }

  TOnMouseTrap OnMouseTrap;

 private:
  std::unique_ptr<IViewerFilesHost> FHost;
  std::mutex FLock;  // guards the list and the browser
  QStringList _FileList;
  std::shared_ptr<IViewerFileBrowser> _FileExplorer;
  std::atomic<bool> _FileSharing{true};
};
