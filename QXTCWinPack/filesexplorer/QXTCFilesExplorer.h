#pragma once
// TQXTCFilesExplorer: the file browser of the engine pack. A list view that shows the drives
// of a computer or the contents of one of its folders, walks up and down the folders, renames
// in place, deletes and creates entries, and reports selections and opened files. It never
// touches a disk itself: listings arrive as folder-listing lines (UpdateFileList, AddFile,
// AddDirToFileBrowser, RemoveFiles, RemoveFile) and every change is a request through its
// requests object (for a remote computer the session engine, IDesktopControl).
//
// Rows live in a model (TQXTCFilesModel) and are touched on the main thread only: the feeding
// operations hand themselves over when called from another thread. Sorting keeps ".." first
// and the folders before the files in both directions; dates sort by their value whatever
// the locale. Paths follow the rule of the host: "\" for Windows, "/" for MAC and Linux and
// for every path that begins with "/".

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTreeView>

class QMimeData;

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IDesktopControl;
class TTxtFileLog;

enum class TQXTCSortDirection : std::uint8_t { sdAscending, sdDescending };
enum class TCKindDevice : std::uint8_t { PC, MAC, LINUX };

// The requests the browser makes of the computer it shows.
class IFilesExplorerRequests {
 public:
  virtual ~IFilesExplorerRequests() = default;
  virtual void GetFileList(const QString& IdHost, const QString& Folder) = 0;
  virtual void Makedir(const QString& IdHost, const QString& Path) = 0;
  virtual void RenameFileOrDir(const QString& IdHost, const QString& OldName, const QString& NewName) = 0;
  virtual void DeleteFilesOrDirectory(const QString& IdHost, const QStringList& Entries) = 0;
  virtual void DeleteFilesOrDirectoryOO(const QString& IdHost, const QStringList& Entries) = 0;
};

// The requests of a remote computer, sent through the session engine (held weakly).
std::shared_ptr<IFilesExplorerRequests> MakeDesktopControlRequests(std::weak_ptr<IDesktopControl> DesktopControl);

// One row: the caption and the sub-items of the list view (4 is the full path, 5 the kind
// "dir", "file" or "drv", 6 the size or capacity in bytes, 7 the free bytes of a drive).
struct TQXTCFileRow {
  QString Caption;
  std::array<QString, 8> Sub;
  QString IconKey;
};

class TQXTCFilesModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Roles { FullPathRole = Qt::UserRole + 1, KindRole, BytesRole };
  explicit TQXTCFilesModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  const TQXTCFileRow& Row(int i) const { return FRows[size_t(i)]; }
  TQXTCFileRow& RowRef(int i) { return FRows[size_t(i)]; }
  int Count() const { return int(FRows.size()); }
  void Reset(std::vector<TQXTCFileRow> Rows);
  void Append(TQXTCFileRow Row);
  void Remove(int i);
  void SetCaption(int i, const QString& Caption);
  // Less(a, b) compares the rows at the positions a and b before the sort.
  void SortRows(const std::function<bool(int, int)>& Less);
  // The column captions (English; shown in the current language).
  void SetCaptions(const QStringList& Captions);
  // Captions and kinds are shown again in the current language.
  void Retranslate();

  std::function<bool(int Row)> CanEdit;
  std::function<void(int Row, const QString& S)> Edited;
  std::function<QIcon(const QString& Key)> Icon;
  // Text of the drag of the selected rows (one full path and size per line).
  std::function<QString()> DragText;

 private:
  std::vector<TQXTCFileRow> FRows;
  QStringList FCaptions;
};

class TQXTCFilesExplorer : public QTreeView {
  Q_OBJECT
 public:
  using TQXTCFileEvent = std::function<void(TQXTCFilesExplorer* Sender, const QString& FileName)>;
  using TQXTCDirectoryEvent = std::function<void(TQXTCFilesExplorer* Sender, const QString& DirName)>;
  using TQXTCFileOnLoadingFolder = std::function<void(TQXTCFilesExplorer* Sender, int Progress, int Total)>;
  using TEditedEvent = std::function<void(TQXTCFilesExplorer* Sender, int Row, QString& S)>;

  // The MIME type of a drag of rows: the first line "#" + the browser's host ID, then one line
  // per row as SelectedFiles gives them.
  static const QString kDragMime;

  explicit TQXTCFilesExplorer(QWidget* parent = nullptr);
  ~TQXTCFilesExplorer() override;

  // ---- properties
  QString Directory() const { return _Directory; }
  std::int64_t DirectorySize() const { return _DirectorySize; }
  int SelectedCount() const;
  std::int64_t SelectedSize() const;
  QStringList SelectedFiles();
  bool Deleting() const { return _deleting; }
  QString IdHost() const { return _idHost; }
  void SetIdHost(const QString& Value) { _idHost = Value; }
  QString Device() const { return _device; }
  void SetDevice(const QString& Value);
  TCKindDevice KindDevice() const { return _KindDevice; }
  void SetDesktopControl(std::weak_ptr<IDesktopControl> Value);
  void SetRequests(std::shared_ptr<IFilesExplorerRequests> Value) { _requests = std::move(Value); }
  bool LogActive() const { return _LogActive; }
  void SetLogActive(bool Value);
  QString LogPath() const { return _LogPath; }
  void SetLogPath(const QString& Value) { _LogPath = Value; }
  bool DebugOn() const { return _debugOn; }
  void SetDebugOn(bool Value) { _debugOn = Value; }
  int SortColumn() const { return _SortColumn; }
  void SetSortColumn(int Value);
  TQXTCSortDirection SortDirection() const { return _SortDir; }
  void SetSortDirection(TQXTCSortDirection Value);
  TQXTCFilesModel* Model() const { return _model; }

  TQXTCDirectoryEvent OnDirectoryChange;
  TQXTCFileEvent OnFileOpen;
  TQXTCFileOnLoadingFolder OnLoadingFolder;
  TEditedEvent OnEdited;
  // A drop of rows of a browser or of files of the desktop on this browser: the data and the
  // folder it targets (the folder row under the pointer, else the folder shown). Set to accept
  // drops; return true when taken.
  std::function<bool(const QMimeData* Data, const QString& TargetFolder)> OnDropData;
  // A drag of rows that ended outside every window of this program.
  std::function<void(const QStringList& Rows)> OnDragEndedOutside;
  // Every log line as written (also when no log file is open); for the host form.
  std::function<void(const QString& Line, bool Error)> OnLogLine;

  // ---- operations
  void UpdateFileList(const QString& Folder, const QStringList& FData);
  void RemoveFiles(const QStringList& FilesName);
  void RemoveFile(const QString& filename);
  void AddDirToFileBrowser(const QString& DirName);
  void AddFile(const QString& FileName, std::int64_t FSize, const QString& FileDate, int Attributes);
  bool CreateNewDirectory(const QString& DirName);
  void DeleteSelectedFiles();
  void GetDir(const QString& Dir);
  void OneLevelUp();
  void RefreshColumns();
  // Captions and kinds in the current language, each column as wide as its caption needs.
  void LanguageChanged();
  void FitColumnsToCaptions();
  bool FileIsInActualFolder(const QString& nf) const;
  QString GetFileName(int Row) const;
  void SetFileName(int Row, const QString& FileName);
  // The double-click of a row (as a person double-clicks it).
  void OpenRow(int Row);
  // The column-click rule.
  void ColumnClick(int Column);
  // -1, 0 or 1 as the rows sort in the current column and direction.
  int CompareFiles(const TQXTCFileRow& Item1, const TQXTCFileRow& Item2) const;

  // The separator of paths in the folder shown ("\" or "/").
  QChar Separator() const { return SeparatorFor(_Directory); }
  QChar SeparatorFor(const QString& Path) const;
  // The folder shown with its trailing separator (a listing may name it without).
  QString ShownFolder() const;
  // The folder part of a full path by the host's rule (with its trailing separator).
  QString FolderPart(const QString& Path) const;

 protected:
  void keyReleaseEvent(QKeyEvent* e) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void AddFolderRows(std::vector<TQXTCFileRow>& Rows);
  void AddDriveRows(std::vector<TQXTCFileRow>& Rows);
  TQXTCFileRow MakeEntryRow(const QString& Name, const QString& Date, int Attributes, std::int64_t Size) const;
  void Edit(int Row, QString S);
  bool CanEdit(int Row) const;
  void Sort();
  struct TSortKey {
    __int128 Number = 0;
    double Days = 0;
    QString Text;
  };
  TSortKey KeyOf(const TQXTCFileRow& Row) const;
  int CompareKeys(const TSortKey& a, const TSortKey& b) const;
  QIcon IconFor(const QString& Key);
  void WriteLog(const QString& Line, bool Error = false);
  bool OnMainThread(const std::function<void()>& Work);
  bool Droppable(const QMimeData* Data) const;
  QString DropFolderAt(const QPoint& Pos) const;

  QString _Directory;
  std::int64_t _DirectorySize = 0;
  TQXTCSortDirection _SortDir = TQXTCSortDirection::sdAscending;
  QStringList _SelectedFiles;
  QHash<QString, QIcon> _iconMap;
  QStringList _lFiles;
  int _SortColumn = -1;
  bool _deleting = false;
  bool _deletingFile = false;
  QString _idHost;
  std::shared_ptr<IFilesExplorerRequests> _requests;
  std::unique_ptr<TTxtFileLog> _logControl;
  bool _LogActive = false;
  QString _LogPath;
  bool _debugOn = false;
  QString _device;
  TCKindDevice _KindDevice = TCKindDevice::PC;
  TQXTCFilesModel* _model = nullptr;
};

class IViewerFileBrowser;
// The browser as the viewer of a remote host feeds it (held weakly: the browser belongs to
// its window).
std::shared_ptr<IViewerFileBrowser> MakeViewerFileBrowser(TQXTCFilesExplorer* Explorer);

// Helpers of the rows, shared with the program's own lists.
namespace files_explorer {
// "yyyymmddhhnnss" as "dd/mm/yyyy hh:nn"; empty for an empty text.
QString DateText(const QString& Stamp);
// Widens each visible column of View that is narrower than its caption needs.
void FitColumnsToCaptions(QTreeView* View);
// The column captions of a folder's listing (English).
QStringList FolderCaptions();
// "A", "R", "H", "S" for the attribute bits 32, 1, 2, 4.
QString AttributeLetters(int Attributes);
// The media-type text of a drive.
QString MediaTypeText(int MediaType);
}  // namespace files_explorer
