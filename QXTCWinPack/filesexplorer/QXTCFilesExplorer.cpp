/*
 * Shows a host's drives or one of its folders as a sortable table and turns user actions into
 * requests. Opening, renaming, deleting and creating go out through _requests with _idHost;
 * answers come back through methods such as UpdateFileList and RemoveFiles, which move to the main
 * thread by themselves. _Directory decides the mode: empty means the drive list, otherwise a
 * folder that starts with a ".." row. A row keeps display texts in Sub[0] to Sub[3], the path in
 * Sub[4], the kind in Sub[5] and raw numbers from Sub[6] on; sorting and the actions rely on that
 * layout.
 */
#include "QXTCFilesExplorer.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDrag>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>

#include <exception>
#include <limits>

#include "QXTCFilesExploreUtils.h"
#include "QXTCInterfaces.h"
#include "QXTCThreads.h"
#include "QXTCWinViewer.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_TxtFileLog.h"
#include "UN_ThreadKit.h"

// Written by mimeData and looked for by Droppable, so both ends of a drag must agree on it.
const QString TQXTCFilesExplorer::kDragMime = QStringLiteral("application/x-corvane-files");

namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
const QString kDir = QStringLiteral("dir");
const QString kFile = QStringLiteral("file");
const QString kDrv = QStringLiteral("drv");
// Serves as caption and as path of the parent row. KeyOf recognises that row by its caption, while
// OpenRow, CanEdit and SelectedFiles go by its path.
const QString kUp = QStringLiteral("..");

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Holds the control weakly, so the explorer does not keep it alive. Once the control is gone a
// request is dropped silently and no answer follows.
class DesktopControlRequests final : public IFilesExplorerRequests {
 public:
  explicit DesktopControlRequests(std::weak_ptr<IDesktopControl> dc) : dc_(std::move(dc)) {}
  void GetFileList(const QString& id, const QString& folder) override {
    if (auto dc = dc_.lock()) dc->GetFileList(id, folder);
  }
  void Makedir(const QString& id, const QString& path) override {
    if (auto dc = dc_.lock()) dc->Makedir(id, path);
  }
  void RenameFileOrDir(const QString& id, const QString& from, const QString& to) override {
    if (auto dc = dc_.lock()) dc->RenameFileOrDir(id, from, to);
  }
  void DeleteFilesOrDirectory(const QString& id, const QStringList& entries) override {
    if (auto dc = dc_.lock()) dc->DeleteFilesOrDirectory(id, entries);
  }
  void DeleteFilesOrDirectoryOO(const QString& id, const QStringList& entries) override {
    if (auto dc = dc_.lock()) dc->DeleteFilesOrDirectoryOO(id, entries);
  }

 private:
  std::weak_ptr<IDesktopControl> dc_;
};

// A 64-bit number of a sub-item; nullopt when it is none.
std::optional<std::int64_t> number(const QString& s) {
  bool ok = false;
  // A number outside the 64-bit range fails here just like text, so callers fall back to their
  // default instead of using a clipped value.
  const qlonglong v = s.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// The date text ("dd/mm/yyyy hh:nn") as days; nullopt when it is none. Read in its own fixed
// form, so that the order never depends on the locale.
std::optional<double> days(const QString& s) {
  // The length is checked first, which keeps the fixed positions read here and in field within the
  // text.
  if (s.size() != 16 || s[2] != QLatin1Char('/') || s[5] != QLatin1Char('/') || s[10] != QLatin1Char(' ') ||
      s[13] != QLatin1Char(':'))
    return std::nullopt;
  auto field = [&](int from, int n) {
    int v = 0;
    for (int i = from; i < from + n; ++i) {
      if (!s[i].isDigit()) return -1;
      v = v * 10 + s[i].digitValue();
    }
    return v;
  };
  const int d = field(0, 2), m = field(3, 2), y = field(6, 4), h = field(11, 2), n = field(14, 2);
  const QDate date(y, m, d);
  if (!date.isValid() || h < 0 || h > 23 || n < 0 || n > 59) return std::nullopt;
  // Whole days plus the fraction of the day: "01/01/2000 06:00" gives 2451545 + 360/1440 =
  // 2451545.25.
  return double(date.toJulianDay()) + (h * 60 + n) / 1440.0;
}

// Case-insensitive: the letters A to Z folded, other characters by their code.
int compareText(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    // Folding goes to upper case ('a' 97 becomes 65), which also settles where the signs between
    // the two alphabets land: '_' (95) comes after 'Z' (90).
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal beginning the shorter text comes first, so "AB" stands before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

template <class T>
int sign(T v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

namespace files_explorer {

// Only widens: a column the user made broader keeps its width, and a hidden one is skipped because
// setting its width has no use while it is hidden.
void FitColumnsToCaptions(QTreeView* View) {
  QHeaderView* header = View->header();
  for (int i = 0; i < header->count(); ++i)
    if (!View->isColumnHidden(i) && header->sectionSizeHint(i) > View->columnWidth(i))
      View->setColumnWidth(i, header->sectionSizeHint(i));
}

QStringList FolderCaptions() {
  return {QStringLiteral(LF_TEXT("Name")), QStringLiteral(LF_TEXT("Type")), QStringLiteral(LF_TEXT("Size")),
          QStringLiteral(LF_TEXT("Modified")), QStringLiteral(LF_TEXT("Attr"))};
}

// Rearranges "yyyymmddhhnnss" by position and drops the seconds: "20240503141500" becomes
// "03/05/2024 14:15". Nothing is checked here. days() reads exactly this form back for sorting, so
// the two must change together.
QString DateText(const QString& s) {
  if (s.isEmpty()) return QString();
  return s.mid(6, 2) + QLatin1Char('/') + s.mid(4, 2) + QLatin1Char('/') + s.mid(0, 4) + QLatin1Char(' ') +
         s.mid(8, 2) + QLatin1Char(':') + s.mid(10, 2);
}

// The letters are added in a fixed order, so equal attributes give equal texts and the column can
// be sorted as text: archive plus read-only gives "AR".
QString AttributeLetters(int a) {
  QString out;
  if (a & FB_ATTR_ARCHIVE) out += QLatin1Char('A');
  if (a & FB_ATTR_READONLY) out += QLatin1Char('R');
  if (a & FB_ATTR_HIDDEN) out += QLatin1Char('H');
  if (a & 4) out += QLatin1Char('S');
  return out;
}

// The media number of a drive line is the index into the table, so the order of the names matters.
// A number outside 0 to 6 gives an empty text. The result stays untranslated in the row; data()
// translates it for display.
QString MediaTypeText(int m) {
  static const char* const names[] = {LF_TEXT("unknown"), LF_TEXT("not exists"), LF_TEXT("Removable"), LF_TEXT("Fixed"),
                                      LF_TEXT("Remote"),  LF_TEXT("CD/DVD-ROM"), LF_TEXT("RAM Disk")};
  return m >= 0 && m <= 6 ? QString::fromLatin1(names[m]) : QString();
}

}  // namespace files_explorer

using namespace files_explorer;

std::shared_ptr<IFilesExplorerRequests> MakeDesktopControlRequests(std::weak_ptr<IDesktopControl> DesktopControl) {
  return std::make_shared<DesktopControlRequests>(std::move(DesktopControl));
}

// ---- model ---------------------------------------------------------------------------------

TQXTCFilesModel::TQXTCFilesModel(QObject* parent) : QAbstractTableModel(parent) {
  FCaptions = FolderCaptions();
}

// A valid parent has no children: the table is flat although a tree view shows it.
int TQXTCFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int TQXTCFilesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant TQXTCFilesModel::data(const QModelIndex& index, int role) const {
  // Only the row is checked against the current count; the column is expected to lie between 0 and
  // 4, since columns 1 to 4 read Sub[column - 1].
  if (!index.isValid() || index.row() >= Count()) return {};
  const TQXTCFileRow& r = Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (index.column() == 0) return r.Caption;
      // The kind of a row is a text of the program, shown in the current language (a file's
      // after its extension).
      if (role == Qt::DisplayRole && index.column() == 1) {
        if (r.Sub[5] != kFile) return LF_TradStr(r.Sub[0]);
        // chopped(5) removes " File": ".TXT File" leaves ".TXT" and the translated word follows
        // it. Without an extension the stored text is " File", nothing is left in front, and
        // trimmed() takes away the leading blank.
        if (r.Sub[0].endsWith(QLatin1String(" File")))
          return (r.Sub[0].chopped(5) + QLatin1Char(' ') + LF_TradStr(QStringLiteral("File"))).trimmed();
      }
      return r.Sub[size_t(index.column() - 1)];
    case Qt::DecorationRole:
      // The row stores just a key; the picture comes from the explorer's cache, so rows can be
      // built without touching icons.
      if (index.column() == 0 && Icon) return Icon(r.IconKey);
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == 2 || index.column() == 3) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case FullPathRole:
      return r.Sub[4];
    case KindRole:
      return r.Sub[5];
    case BytesRole:
      return r.Sub[6];
    default:
      return {};
  }
}

QVariant TQXTCFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= FCaptions.size()) return {};
  if (role == Qt::DisplayRole) return LF_TradStr(FCaptions[section]);
  if (role == Qt::TextAlignmentRole && (section == 2 || section == 3)) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TQXTCFilesModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!index.isValid()) return f;
  f |= Qt::ItemIsDragEnabled;
  // Only the caption column can be edited, and the explorer has the last word through CanEdit,
  // which refuses drives and "..".
  if (index.column() == 0 && CanEdit && CanEdit(index.row())) f |= Qt::ItemIsEditable;
  return f;
}

// Stores nothing itself. The new text goes to Edited, where the explorer may refuse it; if it
// agrees, it comes back through SetCaption, which tells the view.
bool TQXTCFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
  if (Edited) Edited(index.row(), value.toString());
  return true;
}

QStringList TQXTCFilesModel::mimeTypes() const { return {TQXTCFilesExplorer::kDragMime}; }

// The indexes are ignored: the text comes from DragText, which reads the explorer's current
// selection. A call for other rows would still carry the selected ones.
QMimeData* TQXTCFilesModel::mimeData(const QModelIndexList&) const {
  auto* m = new QMimeData;
  if (DragText) m->setData(TQXTCFilesExplorer::kDragMime, DragText().toUtf8());
  return m;
}

// Replaces the rows in one model reset, so indexes and the selection held by the view do not
// survive it.
void TQXTCFilesModel::Reset(std::vector<TQXTCFileRow> Rows) {
  Q_ASSERT(IsMainThread());
  beginResetModel();
  FRows = std::move(Rows);
  endResetModel();
}

void TQXTCFilesModel::Append(TQXTCFileRow Row) {
  Q_ASSERT(IsMainThread());
  beginInsertRows(QModelIndex(), Count(), Count());
  FRows.push_back(std::move(Row));
  endInsertRows();
}

// i must be an existing row; it is not checked here. The erase has to stand between the begin and
// end calls, or the view's indexes would no longer match the rows.
void TQXTCFilesModel::Remove(int i) {
  Q_ASSERT(IsMainThread());
  beginRemoveRows(QModelIndex(), i, i);
  FRows.erase(FRows.begin() + i);
  endRemoveRows();
}

// Changes the caption alone. The path in Sub[4] is set separately by SetFileName, and the whole
// row is reported as changed so that it is repainted.
void TQXTCFilesModel::SetCaption(int i, const QString& Caption) {
  FRows[size_t(i)].Caption = Caption;
  emit dataChanged(index(i, 0), index(i, 4));
}

void TQXTCFilesModel::SortRows(const std::function<bool(int, int)>& Less) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the signal above, because views may save their state in persistent indexes when
  // they receive it; an earlier list would miss those.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> order(FRows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  // Less receives row positions from before the sort, so FRows must stay untouched until the order
  // is complete. The stable sort keeps rows with equal keys in their present order.
  std::stable_sort(order.begin(), order.end(), Less);
  std::vector<TQXTCFileRow> sorted;
  sorted.reserve(FRows.size());
  std::vector<int> newPos(FRows.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // newPos is the inverse of order: with order {2, 0, 1} the old row 2 goes to 0, row 0 to 1 and
    // row 1 to 2. The persistent indexes are moved with it, so selection and current row stay on
    // the same files.
    newPos[size_t(order[i])] = int(i);
    sorted.push_back(std::move(FRows[size_t(order[i])]));
  }
  FRows = std::move(sorted);
  QModelIndexList after;
  for (const QModelIndex& p : before) after << index(newPos[size_t(p.row())], p.column());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Header and type texts are translated when they are read, so it is enough to have the view read
// them again; the rows themselves stay as they are.
void TQXTCFilesModel::Retranslate() {
  emit headerDataChanged(Qt::Horizontal, 0, 4);
  if (Count() > 0) emit dataChanged(index(0, 1), index(Count() - 1, 1), {Qt::DisplayRole});
}

void TQXTCFilesModel::SetCaptions(const QStringList& Captions) {
  if (Captions == FCaptions) return;
  FCaptions = Captions;
  emit headerDataChanged(Qt::Horizontal, 0, 4);
}

// ---- view ----------------------------------------------------------------------------------

TQXTCFilesExplorer::TQXTCFilesExplorer(QWidget* parent) : QTreeView(parent), _model(new TQXTCFilesModel(this)) {
  setModel(_model);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);  // F2 is handled in keyReleaseEvent
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  // The view's own sorting stays off because Sort() orders the rows with "..", folders and files
  // treated differently; header clicks reach it through ColumnClick.
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setStretchLastSection(false);
  const int widths[] = {220, 120, 120, 170, 0};
  for (int i = 0; i < 5; ++i) setColumnWidth(i, widths[i]);
  setColumnHidden(4, true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.isValid()) OpenRow(i.row());
  });
  _model->CanEdit = [this](int row) { return CanEdit(row); };
  _model->Edited = [this](int row, const QString& s) { Edit(row, s); };
  _model->Icon = [this](const QString& key) { return IconFor(key); };
  // The first line names the host after '#', the selected entries follow one per line in the form
  // SelectedFiles gives them.
  _model->DragText = [this] {
    QStringList lines{QLatin1Char('#') + _idHost};
    lines += SelectedFiles();
    return lines.join(QLatin1Char('\n'));
  };
}

TQXTCFilesExplorer::~TQXTCFilesExplorer() {
  // The model is a child object and is deleted after this body, once the explorer's own members
  // are gone. Its callbacks capture this, so they are dropped first.
  _model->CanEdit = nullptr;
  _model->Edited = nullptr;
  _model->Icon = nullptr;
  _model->DragText = nullptr;
}

// An unknown text is stored in _device but leaves _KindDevice as it was. The kind decides the
// separator and the delete request, so it has to be set before paths are handled.
void TQXTCFilesExplorer::SetDevice(const QString& Value) {
  _device = Value;
  if (Value == QLatin1String("PC"))
    _KindDevice = TCKindDevice::PC;
  else if (Value == QLatin1String("MAC"))
    _KindDevice = TCKindDevice::MAC;
  else if (Value == QLatin1String("LNX"))
    _KindDevice = TCKindDevice::LINUX;
}

void TQXTCFilesExplorer::SetDesktopControl(std::weak_ptr<IDesktopControl> Value) {
  _requests = MakeDesktopControlRequests(std::move(Value));
}

void TQXTCFilesExplorer::SetLogActive(bool Value) {
  _LogActive = Value;
  // The log object is made on the first activation with the _LogPath of that moment and then kept;
  // a later change of the path does not move it.
  if (Value && !_logControl)
    _logControl = std::make_unique<TTxtFileLog>(_LogPath + QStringLiteral("QXTCFEx.txt"), QStringLiteral(".log"), true);
}

void TQXTCFilesExplorer::WriteLog(const QString& Line, bool Error) {
  // The callback gets every line, whereas the log file needs _LogActive and takes ordinary lines
  // only with _debugOn; errors do not need _debugOn.
  if (OnLogLine) OnLogLine(Line, Error);
  if (!_LogActive || !_logControl || !(_debugOn || Error)) return;
  // When the explorer's own log fails, the failure goes to the program log.
  UN_Guard(QStringLiteral("TQXTCFilesExplorer.WriteLog"), [&] { _logControl->Log(Line); });
}

// True means the caller is on the main thread and goes on. Otherwise Work is handed over and false
// tells the caller to return at once. Callers pass a lambda that calls the same method again with
// copied arguments, and that second call then gets true.
bool TQXTCFilesExplorer::OnMainThread(const std::function<void()>& Work) {
  if (IsMainThread()) return true;
  QPointer<TQXTCFilesExplorer> self(this);
  UN_RunOnMainThread(this, QStringLiteral("TQXTCFilesExplorer"), [self, Work] {
    // The explorer may have been deleted before the work's turn came.
    if (self) Work();
  });
  return false;
}

// The separator follows the path as well as the device: a PC path that starts with '/' is handled
// with slashes, others with backslashes. On the other kinds it is a slash.
QChar TQXTCFilesExplorer::SeparatorFor(const QString& Path) const {
  if (_KindDevice != TCKindDevice::PC || Path.startsWith(QLatin1Char('/'))) return QLatin1Char('/');
  return QLatin1Char('\\');
}

// Gives the folder with a trailing separator, so that it can be compared with the result of
// FolderPart, which keeps it too. Empty stays empty for the drive list.
QString TQXTCFilesExplorer::ShownFolder() const {
  if (_Directory.isEmpty() || _Directory.endsWith(Separator())) return _Directory;
  return _Directory + Separator();
}

QString TQXTCFilesExplorer::FolderPart(const QString& Path) const {
  if (SeparatorFor(Path) == QLatin1Char('/')) return SlashExtractFilePath(Path);
  // Everything up to the last backslash or colon, included: "C:\a\b.txt" gives "C:\a\" and
  // "C:b.txt" gives "C:". With neither in the path i is -1 and the result is empty.
  const qsizetype i = std::max(Path.lastIndexOf(QLatin1Char('\\')), Path.lastIndexOf(QLatin1Char(':')));
  return Path.left(i + 1);
}

QIcon TQXTCFilesExplorer::IconFor(const QString& Key) {
  if (Key.isEmpty()) return {};
  if (const auto it = _iconMap.constFind(Key); it != _iconMap.constEnd()) return *it;
  static QFileIconProvider provider;
  QIcon icon;
  // The exact "*", a file without extension, must be tested before the prefix test below, which
  // would take it for a drive with media number 0.
  if (Key == QLatin1String("*")) {
    icon = provider.icon(QFileIconProvider::File);
  } else if (Key == QLatin1String("File Folder") || Key == QLatin1String("Up")) {
    icon = provider.icon(QFileIconProvider::Folder);
  } else if (Key.startsWith(QLatin1Char('*'))) {
    const int media = Key.mid(1).toInt();
    icon = provider.icon(media == int(TQXTCMediaType::dtRemote) ? QFileIconProvider::Network : QFileIconProvider::Drive);
  } else {
    // A file type's picture from the desktop's icon theme, by its extension alone.
    static QMimeDatabase mimes;
    // Only a made-up name is looked up: ".PDF" becomes "x.pdf". The file itself lies on the host,
    // so its content cannot be examined here.
    const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("x") + Key.toLower(), QMimeDatabase::MatchExtension);
    icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = provider.icon(QFileIconProvider::File);
  }
  _iconMap.insert(Key, icon);
  return icon;
}

// ---- filling -------------------------------------------------------------------------------

void TQXTCFilesExplorer::UpdateFileList(const QString& Folder, const QStringList& FData) {
  if (!OnMainThread([this, Folder, FData] { UpdateFileList(Folder, FData); })) return;
  // The lines are kept because RefreshColumns builds the rows from _lFiles, and it can be called
  // again without a new answer.
  _lFiles = FData;
  _Directory = Folder;
  WriteLog(QStringLiteral("[UpdateFileList] ") + _Directory + QStringLiteral(": elements ") +
           QString::number(_lFiles.size()));
  RefreshColumns();
}

// Builds the row of a file or folder in the shown folder, both for a full listing and for a single
// addition. The path is made from _Directory, so that must already be the folder the entry belongs
// to. For a folder Size is ignored and the raw size is "0".
TQXTCFileRow TQXTCFilesExplorer::MakeEntryRow(const QString& Name, const QString& Date, int Attributes,
                                              std::int64_t Size) const {
  TQXTCFileRow r;
  r.Caption = Name;
  QString folder = _Directory;
  const QChar sep = Separator();
  if (!folder.endsWith(sep)) folder += sep;
  r.Sub[2] = DateText(Date);
  r.Sub[3] = AttributeLetters(Attributes);
  r.Sub[4] = folder + Name;
  if (Attributes & FB_ATTR_DIRECTORY) {
    r.Sub[0] = QStringLiteral(LF_TEXT("File Folder"));
    r.Sub[5] = kDir;
    r.Sub[6] = QStringLiteral("0");
    r.IconKey = QStringLiteral("File Folder");
  } else {
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start does not count: ".profile" has no extension and gets the type "
    // File" and the key "*". "a.tar.gz" gives ".GZ".
    const QString ext = dot > 0 ? Name.mid(dot).toUpper() : QString();
    r.Sub[0] = ext + QStringLiteral(" File");
    r.Sub[1] = FormatDiskSize(Size);
    r.Sub[5] = kFile;
    // The exact number is kept beside the formatted text, as sorting and SelectedSize need a value
    // they can read back.
    r.Sub[6] = QString::number(Size);
    r.IconKey = ext.isEmpty() ? QStringLiteral("*") : ext;
  }
  return r;
}

void TQXTCFilesExplorer::AddFolderRows(std::vector<TQXTCFileRow>& Rows) {
  TQXTCFileRow up;
  up.Caption = kUp;
  up.Sub[0] = QStringLiteral(LF_TEXT("Up"));
  up.Sub[4] = kUp;
  up.Sub[5] = kDir;
  up.Sub[6] = QStringLiteral("0");
  up.IconKey = QStringLiteral("File Folder");
  Rows.push_back(std::move(up));
  const int total = int(_lFiles.size());
  int n = 0;
  for (const QString& line : std::as_const(_lFiles)) {
    ++n;
    if (OnLoadingFolder) OnLoadingFolder(this, n, total);
    // Field 1 is the name, 2 the date, 3 the attributes and 4 the size; field 0 is not read.
    // value() gives an empty text for a missing field, so a short line does not run out of bounds.
    const QStringList f = line.split(QLatin1Char('|'));
    bool ok = false;
    const int attributes = f.value(3).toInt(&ok);
    // The first line without an integer here ends the filling. The rows added before it are still
    // shown, the lines after it are not read.
    if (!ok) {
      WriteLog(QStringLiteral("[AddFiles] Err To add file:") + QStringLiteral("'") + f.value(3) +
                   QStringLiteral("' is not a valid integer value"),
               true);
      return;
    }
    const std::int64_t size = number(f.value(4)).value_or(0);
    Rows.push_back(MakeEntryRow(f.value(1), f.value(2), attributes, size));
    // Only the sum is built here; RefreshColumns sets it to 0 first, so a refresh does not add to
    // the previous total.
    _DirectorySize += size;
  }
}

void TQXTCFilesExplorer::AddDriveRows(std::vector<TQXTCFileRow>& Rows) {
  for (const QString& line : std::as_const(_lFiles)) {
    // A drive line has another order than a file line: 1 the drive, 2 capacity, 3 free space, 4
    // the media number, 5 the caption.
    const QStringList f = line.split(QLatin1Char('|'));
    TQXTCFileRow r;
    const QString drive = f.value(1);
    const std::int64_t capacity = number(f.value(2)).value_or(0), free = number(f.value(3)).value_or(0);
    const int media = f.value(4).toInt();
    r.Caption = f.value(5);
    r.Sub[0] = MediaTypeText(media);
    r.Sub[1] = FormatDiskSize(capacity);
    r.Sub[2] = FormatDiskSize(free);
    const QChar sep = SeparatorFor(drive);
    r.Sub[4] = drive;
    // The path always ends with a separator here: on a PC "C:" becomes "C:\", which OneLevelUp
    // recognises as the top level.
    if (!drive.endsWith(sep)) r.Sub[4] += sep;
    r.Sub[5] = kDrv;
    r.Sub[6] = QString::number(capacity);
    // Only drive rows use Sub[7]; KeyOf reads it when the drive list is sorted by free space.
    r.Sub[7] = QString::number(free);
    r.IconKey = QLatin1Char('*') + QString::number(media);
    Rows.push_back(std::move(r));
  }
}

// Rebuilds the table from _lFiles and _Directory. The rows are collected aside and handed over in
// one step, so the view does not show a half-filled list, and after an exception those collected
// so far still appear.
void TQXTCFilesExplorer::RefreshColumns() {
  if (!OnMainThread([this] { RefreshColumns(); })) return;
  _DirectorySize = 0;
  std::vector<TQXTCFileRow> rows;
  try {
    if (!_Directory.isEmpty()) {
      _model->SetCaptions(FolderCaptions());
      WriteLog(QStringLiteral("[RefreshColumns] AddFiles"));
      AddFolderRows(rows);
    } else {
      _model->SetCaptions({QStringLiteral(LF_TEXT("Name")), QStringLiteral(LF_TEXT("Type")),
                           QStringLiteral(LF_TEXT("Capacity")), QStringLiteral(LF_TEXT("Free Space")),
                           QStringLiteral(LF_TEXT("Attr"))});
      WriteLog(QStringLiteral("[RefreshColumns] AddDrives"));
      AddDriveRows(rows);
    }
  } catch (const std::exception& e) {
    WriteLog((_Directory.isEmpty() ? QStringLiteral("[AddDrives] Ex:") : QStringLiteral("[AddFiles] Ex:")) + what(e),
             true);
  }
  _model->Reset(std::move(rows));
  FitColumnsToCaptions();
  // Column 0 set to descending, then "clicked", flips to ascending: a refresh therefore ends
  // sorted by name, whatever column was chosen before.
  _SortDir = TQXTCSortDirection::sdDescending;
  _SortColumn = 0;
  ColumnClick(0);
}

void TQXTCFilesExplorer::LanguageChanged() {
  _model->Retranslate();
  FitColumnsToCaptions();
}

void TQXTCFilesExplorer::FitColumnsToCaptions() { files_explorer::FitColumnsToCaptions(this); }

// ---- sorting -------------------------------------------------------------------------------

void TQXTCFilesExplorer::ColumnClick(int Column) {
  if (Column == _SortColumn) {
    _SortDir = _SortDir == TQXTCSortDirection::sdAscending ? TQXTCSortDirection::sdDescending
                                                            : TQXTCSortDirection::sdAscending;
  } else {
    _SortColumn = Column;
    _SortDir = TQXTCSortDirection::sdAscending;
  }
  Sort();
}

void TQXTCFilesExplorer::SetSortColumn(int Value) {
  _SortColumn = Value;
  Sort();
}

void TQXTCFilesExplorer::SetSortDirection(TQXTCSortDirection Value) {
  _SortDir = Value;
  Sort();
}

void TQXTCFilesExplorer::Sort() {
  // A negative column means unsorted: the rows keep the order they have.
  if (_SortColumn < 0) return;
  header()->setSortIndicator(_SortColumn,
                             _SortDir == TQXTCSortDirection::sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  // Each row's key is made once; the comparisons only compare keys.
  std::vector<TSortKey> keys;
  keys.reserve(size_t(_model->Count()));
  // Keys are stored by row position, the same numbers SortRows passes to the comparison while the
  // rows still stand in their old places.
  for (int i = 0; i < _model->Count(); ++i) keys.push_back(KeyOf(_model->Row(i)));
  _model->SortRows([&](int a, int b) { return CompareKeys(keys[size_t(a)], keys[size_t(b)]) < 0; });
}

// Turns a row into one comparable value for the current column and direction. Because CompareKeys
// reverses its result for descending order, the folder offsets change sign with the direction,
// which keeps ".." and folders ahead of ordinary files both ways.
TQXTCFilesExplorer::TSortKey TQXTCFilesExplorer::KeyOf(const TQXTCFileRow& r) const {
  const bool desc = _SortDir == TQXTCSortDirection::sdDescending;
  const bool drives = _Directory.isEmpty();
  const int col = _SortColumn;
  const bool dir = r.Sub[5].compare(kDir, Qt::CaseInsensitive) == 0;
  const bool up = r.Caption == kUp;
  TSortKey k;
  if (col == 2 || (col == 3 && drives)) {
    // Sub[6] holds bytes or capacity, Sub[7] the free space of a drive; the formatted texts would
    // sort wrongly, as "9" and "10" do.
    k.Number = number(r.Sub[col == 2 ? 6 : 7]).value_or(desc ? kMax64 : 0);
    if (dir) {
      const std::int64_t offset = up ? kMax64 : kMax64 - 1;
      // Descending by size, ".." gets kMax64, a folder kMax64 - 1 and a 500-byte file 500;
      // ascending they get -kMax64, -(kMax64 - 1) and 500. Either way the order is "..", folder,
      // file. The wide type keeps a sum beyond 64 bits from overflowing.
      k.Number += desc ? offset : -__int128(offset);
    }
  } else if (col == 3) {
    k.Days = days(r.Sub[2]).value_or(desc ? 2147483647.0 : 0.0);
    if (dir) {
      const double offset = up ? 131070.0 : 65535.0;
      // Shifts folders by 65535 days and ".." by twice that. Ascending, a folder dated 2451545
      // counts as 2386010 and so comes before a file of the same day.
      k.Days += desc ? offset : -offset;
    }
  } else {
    // Drives are ordered by path instead of caption. Other text columns use the stored text, not
    // the translated one, so the order does not depend on the language.
    k.Text = col <= 0 ? (drives ? r.Sub[4] : r.Caption) : r.Sub[size_t(col - 1)];
    // A leading character does for text what the offsets do for numbers: ascending ".." gets code
    // 0 and a folder 1, both below "A" (65); descending they get 255 and 254, both above it.
    if (dir) k.Text.prepend(QChar(char16_t(desc ? (up ? 255 : 254) : (up ? 0 : 1))));
  }
  return k;
}

// Both keys must come from KeyOf with the same column, direction and mode, since only the member
// chosen by these conditions is filled. A change of the conditions has to be made in both methods.
int TQXTCFilesExplorer::CompareKeys(const TSortKey& a, const TSortKey& b) const {
  const int col = _SortColumn;
  int result = 0;
  if (col == 2 || (col == 3 && _Directory.isEmpty()))
    result = a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0);
  else if (col == 3)
    result = sign(a.Days - b.Days);
  else
    result = compareText(a.Text, b.Text);
  return _SortDir == TQXTCSortDirection::sdDescending ? -result : result;
}

// Compares two single rows by the same rules as Sort(), but builds both keys on each call. An
// exception is logged and counts as equal.
int TQXTCFilesExplorer::CompareFiles(const TQXTCFileRow& Item1, const TQXTCFileRow& Item2) const {
  try {
    return CompareKeys(KeyOf(Item1), KeyOf(Item2));
  } catch (const std::exception& e) {
    const_cast<TQXTCFilesExplorer*>(this)->WriteLog(QStringLiteral("[CompareFiles] Ex:") + what(e), true);
    return 0;
  }
}

// ---- navigation ----------------------------------------------------------------------------

void TQXTCFilesExplorer::OpenRow(int Row) {
  WriteLog(QStringLiteral("[DblClick]"));
  if (Row < 0 || Row >= _model->Count()) {
    WriteLog(QStringLiteral("[DblClick]:Not Selected"));
    return;
  }
  // A copy, not a reference: the handlers called below may lead to a refill of the model, and the
  // path is still needed then.
  const TQXTCFileRow r = _model->Row(Row);
  if (r.Sub[5] == kFile) {
    if (OnFileOpen) OnFileOpen(this, r.Sub[4]);
    return;
  }
  if (r.Sub[5] != kDir && r.Sub[5] != kDrv) return;
  if (r.Sub[4] == kUp) {
    WriteLog(QStringLiteral("[DblClick]:OneLevelUp"));
    OneLevelUp();
    return;
  }
  QString path = r.Sub[4];
  const QChar sep = SeparatorFor(path);
  // Drives already end with a separator, folders from a listing do not; afterwards both have the
  // same form.
  if (!path.endsWith(sep)) path += sep;
  WriteLog((_KindDevice == TCKindDevice::PC ? QStringLiteral("[DblClick] PC ") : QStringLiteral("[DblClick] MAC ")) +
           _idHost + QStringLiteral(":NewDir - ") + path + QLatin1Char(' '));
  // Set before the answer arrives, so ShownFolder() already names the new folder while the old
  // rows are still visible.
  _Directory = path;
  GetDir(path);
}

// Only sends the request and reports the change; the rows stay until UpdateFileList brings the new
// list. An empty Dir asks for the drives.
void TQXTCFilesExplorer::GetDir(const QString& Dir) {
  if (!_requests) return;
  _requests->GetFileList(_idHost, Dir);
  if (OnDirectoryChange) OnDirectoryChange(this, Dir);
}

void TQXTCFilesExplorer::OneLevelUp() {
  const QString old = _Directory;
  QString next;
  if (!old.isEmpty()) {
    if (SeparatorFor(old) == QLatin1Char('\\')) {
      QString d = old;
      if (!d.endsWith(QLatin1Char('\\'))) d += QLatin1Char('\\');
      // With "C:\a\b\" the last backslash is cut off and FolderPart gives "C:\a\". In "C:\" a
      // colon stands before the backslash, so next stays empty and the drive list is requested.
      if (d.size() > 1 && d[d.size() - 2] != QLatin1Char(':')) {
        d.chop(1);
        next = FolderPart(d);
      }
    } else {
      const QString d = SlashExcludeTrailingPathDelimiter(SlashIncludeTrailingPathDelimiter(old));
      next = SlashExtractFilePath(d);
    }
  }
  WriteLog(QStringLiteral("[OneLevelUp]") + _idHost + QStringLiteral(":Dir - ") + old + QStringLiteral(" NewDir ") +
           next);
  _Directory = next;
  GetDir(next);
}

// ---- renaming ------------------------------------------------------------------------------

bool TQXTCFilesExplorer::CanEdit(int Row) const {
  if (_Directory.isEmpty() || Row < 0 || Row >= _model->Count()) return false;
  return _model->Row(Row).Sub[4] != kUp;
}

// The view's edit triggers are off, so F2 is the way into the editor here. It needs exactly one
// selected row; with several it would be unclear which one is meant.
void TQXTCFilesExplorer::keyReleaseEvent(QKeyEvent* e) {
  QTreeView::keyReleaseEvent(e);
  if (e->key() != Qt::Key_F2) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.size() != 1) return;
  const QModelIndex i = _model->index(rows.first().row(), 0);
  // AllEditTriggers makes the view open the editor although its own triggers are switched off.
  if (CanEdit(i.row())) edit(i, QAbstractItemView::AllEditTriggers, e);
}

void TQXTCFilesExplorer::Edit(int Row, QString S) {
  // The old path is read before SetFileName overwrites it, because the request needs both names.
  const QString old = GetFileName(Row);
  if (!_requests || old.isEmpty() || old == kUp || !CanEdit(Row)) return;  // the caption stays
  if (OnEdited) OnEdited(this, Row, S);
  SetFileName(Row, S);
  // The new name stays in the same folder: "C:\a\old.txt" with "new.txt" becomes "C:\a\new.txt".
  // Path and caption change at once, without waiting for the host's answer.
  const QString renamed = FolderPart(old) + S;
  _requests->RenameFileOrDir(_idHost, old, renamed);
  _model->SetCaption(Row, S);
}

// Gives the path of a file or folder, and an empty text for a drive or a row that does not exist.
// ".." is returned only below the top level: "C:\" has 3 characters, so there it gives empty as
// well.
QString TQXTCFilesExplorer::GetFileName(int Row) const {
  if (Row < 0 || Row >= _model->Count()) return QString();
  const TQXTCFileRow& r = _model->Row(Row);
  if (r.Sub[5] != kDir && r.Sub[5] != kFile) return QString();
  if (r.Sub[4] != kUp) return r.Sub[4];
  return _Directory.size() > 3 ? kUp : QString();
}

// Replaces the last part of the stored path only. It has to follow a rename, because RemoveFile
// and RemoveFiles find rows by this path. Edit turns ".." away before it gets here.
void TQXTCFilesExplorer::SetFileName(int Row, const QString& FileName) {
  try {
    if (GetFileName(Row).isEmpty()) return;
    TQXTCFileRow& r = _model->RowRef(Row);
    r.Sub[4] = FolderPart(r.Sub[4]) + FileName;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetFileName] Ex: ") + what(e), true);
  }
}

// ---- deleting and creating -----------------------------------------------------------------

int TQXTCFilesExplorer::SelectedCount() const {
  const int n = int(selectionModel()->selectedRows().size());
  // Without a selection the number of all rows is returned, with ".." counted as one.
  return n > 0 ? n : _model->Count();
}

std::int64_t TQXTCFilesExplorer::SelectedSize() const {
  std::int64_t sum = 0;
  // Folders and ".." add 0, as their raw size is "0"; with nothing selected the sum is 0.
  for (const QModelIndex& i : selectionModel()->selectedRows()) sum += number(_model->Row(i.row()).Sub[6]).value_or(0);
  return sum;
}

// Describes the selection as text lines: a file as path, '|' and bytes, such as "C:\a\x.txt|120",
// a folder as its path after a dot, such as ".C:\a\sub". Drives and ".." are left out, so the list
// can be empty although rows are selected.
QStringList TQXTCFilesExplorer::SelectedFiles() {
  _SelectedFiles.clear();
  QModelIndexList rows = selectionModel()->selectedRows();
  // The selection model does not promise any order, so the rows are put into the order shown on
  // screen.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& i : rows) {
    const TQXTCFileRow& r = _model->Row(i.row());
    if (r.Sub[4] == kUp) continue;
    if (r.Sub[5] == kFile)
      _SelectedFiles << r.Sub[4] + QLatin1Char('|') + r.Sub[6];
    else if (r.Sub[5] == kDir)
      _SelectedFiles << QLatin1Char('.') + r.Sub[4];
  }
  return _SelectedFiles;
}

void TQXTCFilesExplorer::DeleteSelectedFiles() {
  if (!_requests || SelectedCount() <= 0) return;
  QStringList entries;
  // Folders keep their leading dot, which marks them in the request, while files lose the size
  // after '|'.
  for (const QString& s : SelectedFiles()) entries << (s.startsWith(QLatin1Char('.')) ? s : s.section(QLatin1Char('|'), 0, 0));
  if (_KindDevice == TCKindDevice::PC) {
    WriteLog(QStringLiteral("[DeleteFilesOrDirectory] PC "));
    _requests->DeleteFilesOrDirectory(_idHost, entries);
  } else {
    WriteLog(QStringLiteral("[DeleteFilesOrDirectory] OO "));
    _requests->DeleteFilesOrDirectoryOO(_idHost, entries);
  }
}

// True means only that the request was sent. In the drive list there is no folder to create in, so
// it is refused.
bool TQXTCFilesExplorer::CreateNewDirectory(const QString& DirName) {
  if (_Directory.isEmpty() || !_requests) return false;
  const QChar sep = Separator();
  _requests->Makedir(_idHost, _Directory + (_Directory.endsWith(sep) ? QString() : QString(sep)) + DirName);
  return true;
}

bool TQXTCFilesExplorer::FileIsInActualFolder(const QString& nf) const {
  for (int i = 1; i < _model->Count(); ++i)
    if (_model->Row(i).Caption == nf) return true;
  return false;
}

// ---- rows from the answers -----------------------------------------------------------------

void TQXTCFilesExplorer::AddDirToFileBrowser(const QString& DirName) {
  if (!OnMainThread([this, DirName] { AddDirToFileBrowser(DirName); })) return;
  const QChar sep = SeparatorFor(DirName);
  QString d = DirName;
  // With its trailing backslash "C:\a\new\" would count as its own parent in FolderPart. Without
  // it the name is "new" and the parent "C:\a\".
  if (d.endsWith(sep)) d.chop(1);
  const QString name = d.mid(std::max(d.lastIndexOf(sep), sep == QLatin1Char('\\') ? d.lastIndexOf(QLatin1Char(':')) : -1) + 1);
  const QString parent = FolderPart(d);
  if (parent != ShownFolder()) {
    WriteLog(QStringLiteral("[AddDirToFileBrowser] not created ") + parent + QStringLiteral("<>") + _Directory);
    return;
  }
  for (int i = 0; i < _model->Count(); ++i)
    if (_model->Row(i).Caption == name) return;
  // The answer brings no date, so the local time of now is used, in the digit form DateText
  // expects.
  TQXTCFileRow r = MakeEntryRow(name, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")),
                                FB_ATTR_DIRECTORY, 0);
  r.Sub[3].clear();
  // Keeps the path as it was delivered, with or without a trailing separator; OpenRow accepts
  // both.
  r.Sub[4] = DirName;
  // The row goes to the end of the list and is not sorted in until the next Sort().
  _model->Append(std::move(r));
}

void TQXTCFilesExplorer::AddFile(const QString& FileName, std::int64_t FSize, const QString& FileDate,
                                 int Attributes) {
  if (!OnMainThread([=, this] { AddFile(FileName, FSize, FileDate, Attributes); })) return;
  const QString folder = FolderPart(FileName);
  // What follows the folder part is the name; it is empty for a path that ends with a separator,
  // and such an entry is dropped below.
  const QString name = FileName.mid(folder.size());
  WriteLog(QStringLiteral("[TQXTCFilesExplorer.AddFile]") + name +
           (SeparatorFor(FileName) == QLatin1Char('\\') ? QStringLiteral(" ExtractFileName ")
                                                         : QStringLiteral(" MAC_ExtractFileName ")) +
           _Directory + QStringLiteral(" -> ") + FileName);
  if (folder != ShownFolder() || name.isEmpty()) return;
  for (int i = 0; i < _model->Count(); ++i)
    if (_model->Row(i).Caption == name) return;
  _model->Append(MakeEntryRow(name, FileDate, Attributes, FSize));
}

void TQXTCFilesExplorer::RemoveFiles(const QStringList& FilesName) {
  if (!OnMainThread([this, FilesName] { RemoveFiles(FilesName); })) return;
  _deleting = true;
  for (const QString& raw : FilesName) {
    if (raw.isEmpty()) continue;
    // A leading dot marks a folder, as in the lines of SelectedFiles, and is not part of the path.
    const QString name = raw.startsWith(QLatin1Char('.')) ? raw.mid(1) : raw;
    const QString folder = FolderPart(name);
    WriteLog(QStringLiteral("[RemoveFiles] Directory ") + folder + QStringLiteral(" = ") + _Directory);
    // The user may have moved on to another folder since the deletion was asked for; entries from
    // elsewhere have no row here.
    if (folder != ShownFolder()) continue;
    // Goes from the end and stops at the first match, so no index is used after the removal has
    // shifted the rows.
    for (int i = _model->Count() - 1; i >= 0; --i) {
      if (_model->Row(i).Sub[4] == name) {
        _model->Remove(i);
        WriteLog(QStringLiteral("[RemoveFiles] file ") + name + QStringLiteral(" removed "));
        break;
      }
      WriteLog(QStringLiteral("[RemoveFiles] file ") + name + QStringLiteral("<> ") + _model->Row(i).Sub[4]);
    }
  }
  _deleting = false;
}

// Takes a plain path: unlike RemoveFiles it strips no leading dot, and the path must equal the
// stored one exactly.
void TQXTCFilesExplorer::RemoveFile(const QString& filename) {
  if (!OnMainThread([this, filename] { RemoveFile(filename); })) return;
  if (filename.isEmpty() || FolderPart(filename) != ShownFolder()) return;
  WriteLog(QStringLiteral("[RemoveFile] ") + filename);
  // On the main thread one removal follows the other: no wait for another is needed.
  _deletingFile = true;
  for (int i = _model->Count() - 1; i >= 0; --i) {
    if (_model->Row(i).Sub[4] == filename) {
      _model->Remove(i);
      WriteLog(QStringLiteral("[RemoveFile] file ") + filename + QStringLiteral(" removed "));
      break;
    }
  }
  _deletingFile = false;
}

void TQXTCFilesExplorer::startDrag(Qt::DropActions) {
  const QStringList rows = SelectedFiles();
  if (rows.isEmpty()) return;  // drives and ".." do not travel
  auto* drag = new QDrag(this);
  drag->setMimeData(_model->mimeData(selectionModel()->selectedRows()));
  // exec() returns only when the drag has ended, and events are handled meanwhile. The list was
  // taken before, so a refill during the drag does not change what is reported below.
  const Qt::DropAction done = drag->exec(Qt::CopyAction, Qt::CopyAction);
  // Reported only if no target took the data and no widget of this program lies under the pointer;
  // a refused drop inside the program is therefore not mistaken for one outside.
  if (done == Qt::IgnoreAction && !QApplication::widgetAt(QCursor::pos()) && OnDragEndedOutside) OnDragEndedOutside(rows);
}

// Without a handler, or in the drive list where no folder could receive the files, a drop is
// refused from the start. dropEvent relies on this test when it calls OnDropData unchecked.
bool TQXTCFilesExplorer::Droppable(const QMimeData* Data) const {
  return OnDropData && Data && (Data->hasFormat(kDragMime) || Data->hasUrls()) && !_Directory.isEmpty();
}

// A folder row under the pointer is the target; over a file, ".." or empty space it is the shown
// folder. The result may or may not end with a separator.
QString TQXTCFilesExplorer::DropFolderAt(const QPoint& Pos) const {
  const QModelIndex i = indexAt(Pos);
  if (i.isValid()) {
    const TQXTCFileRow& r = _model->Row(i.row());
    if (r.Sub[5] == kDir && r.Sub[4] != kUp) return r.Sub[4];
  }
  return _Directory;
}

void TQXTCFilesExplorer::dragEnterEvent(QDragEnterEvent* e) {
  if (!Droppable(e->mimeData())) return e->ignore();
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

// The base class is not called: the model's items do not carry the drop flag, so it would refuse
// the move.
void TQXTCFilesExplorer::dragMoveEvent(QDragMoveEvent* e) {
  if (!Droppable(e->mimeData())) return e->ignore();
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void TQXTCFilesExplorer::dropEvent(QDropEvent* e) {
  if (!Droppable(e->mimeData())) return e->ignore();
  const QString target = DropFolderAt(e->position().toPoint());
  WriteLog(QStringLiteral("[DropEvent] ") + target);
  // The handler decides: when it returns false the drag source is told that nothing was taken.
  if (OnDropData(e->mimeData(), target)) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

namespace {

// Lets other threads reach the explorer without owning it. The guarded pointer becomes null when
// the widget is deleted, so a later call has no effect on it.
class ViewerFileBrowser final : public IViewerFileBrowser {
 public:
  explicit ViewerFileBrowser(TQXTCFilesExplorer* e) : e_(e) {}
  // Each call hands itself to the main thread where the browser lives.
  void UpdateFileList(const QString& Folder, const QStringList& List) override {
    run([=](TQXTCFilesExplorer* e) { e->UpdateFileList(Folder, List); });
  }
  void RemoveFile(const QString& nf) override {
    run([=](TQXTCFilesExplorer* e) { e->RemoveFile(nf); });
  }
  void RemoveFiles(const QStringList& List) override {
    run([=](TQXTCFilesExplorer* e) { e->RemoveFiles(List); });
  }
  void AddDirToFileBrowser(const QString& nDir) override {
    run([=](TQXTCFilesExplorer* e) { e->AddDirToFileBrowser(nDir); });
  }

 private:
  void run(std::function<void(TQXTCFilesExplorer*)> work) {
    QPointer<TQXTCFilesExplorer> e = e_;
    UN_RunOnMainThread(e.data(), QStringLiteral("TQXTCFilesExplorer"), [e, work] {
      // Tested again when the work runs, as the widget can be deleted between the call and its
      // turn on the main thread.
      if (e) work(e);
    });
  }
  QPointer<TQXTCFilesExplorer> e_;
};

}  // namespace

// The returned object may outlive the explorer, whose lifetime it does not extend.
std::shared_ptr<IViewerFileBrowser> MakeViewerFileBrowser(TQXTCFilesExplorer* Explorer) {
  return std::make_shared<ViewerFileBrowser>(Explorer);
}
