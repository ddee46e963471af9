/*
 * Keeps the table of file transfers and draws their progress bars. Rows are keyed by transfer id
 * and fed from two sides: ApplyLine takes whole states from pipe lines, while Added, Bytes and
 * Ended follow a transfer engine's events. Both sides store the same status words, so captions,
 * the finished test and stopping work alike for either. StopRows only sorts rows into ids and pipe
 * lines; sending them is left to the caller.
 */
#include "TransferList.h"
#include "QXTCPipeCodec.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include "QXTCFilesExploreUtils.h"
#include "QXTCThreads.h"
#include "SiblingCommon.h"
#include "UN_LanguageFunction.h"

using nlohmann::ordered_json;
using corvane::sibling::text;

namespace {

// A row's state as a person reads it, in the current language (the row keeps the word the
// transfer reports).
QString statusCaption(const QString& Status) {
  static const std::pair<const char*, const char*> captions[] = {
      {"WAITING", LF_TEXT("Waiting")},     {"TRANSFERING", LF_TEXT("Transferring")}, {"COMPLETED", LF_TEXT("Completed")},
      {"VERIFING", LF_TEXT("Verifying")},  {"ERROR", LF_TEXT("Error")},              {"CANCELLED", LF_TEXT("Cancelled")},
      {"FILEINUSE", LF_TEXT("File in use")}};
  for (const auto& [word, english] : captions)
    if (Status == QLatin1String(word)) return LF_TradStr(QString::fromLatin1(english));
  // A word without a caption is shown as it came.
  return Status;
}

}  // namespace

// The four end states. Any other word, including WAITING, VERIFING or an unknown one, counts as
// unfinished, so such a row still takes byte counts and is still looked at by StopRows.
bool TTransferRow::Finished() const {
  return Status == QLatin1String("COMPLETED") || Status == QLatin1String("ERROR") ||
         Status == QLatin1String("CANCELLED") || Status == QLatin1String("FILEINUSE");
}

TTransferList::TTransferList(QObject* parent) : QAbstractTableModel(parent) {}

// A valid parent has no children, which keeps the table flat, as views expect of a table model.
int TTransferList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int TTransferList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QVariant TTransferList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const TTransferRow& r = Row(index.row());
  // The bare percentage is given for every column; TProgressDelegate reads it to fill the bar.
  if (role == Qt::UserRole) return r.Progress;
  if (role == Qt::ToolTipRole && index.column() == ColFile) return r.FileName;
  if (role == Qt::TextAlignmentRole && (index.column() == ColSize || index.column() == ColProgress))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case ColFile:  // the name; the whole path is its tip
      // Either separator may occur, so the later one wins: "docs/a.txt" has it at 4 and gives
      // "a.txt". With none, both searches yield -1 and the whole name is kept.
      return r.FileName.mid(std::max(r.FileName.lastIndexOf(QLatin1Char('/')), r.FileName.lastIndexOf(QLatin1Char('\\'))) + 1);
    case ColDirection: return r.Operation == QLatin1String("SEND") ? LF_TradStr(QStringLiteral("Send")) : LF_TradStr(QStringLiteral("Receive"));
    case ColComputer: return r.Peer;
    case ColDestination: return r.Destination;
    case ColSize: return FormatDiskSize(r.Size);
    case ColProgress: return QString::number(r.Progress) + QStringLiteral(" %");
    case ColStatus: return statusCaption(r.Status);
    default: return {};
  }
}

QVariant TTransferList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Indexed by column number, so the order here must follow the Col constants.
  static const char* const names[] = {LF_TEXT("File"),      LF_TEXT("Progress"), LF_TEXT("Status"),
                                      LF_TEXT("Size"),      LF_TEXT("Direction"), LF_TEXT("Computer"),
                                      LF_TEXT("Destination")};
  return section >= 0 && section < ColCount ? LF_TradStr(QString::fromLatin1(names[section])) : QVariant();
}

void TTransferList::LanguageChanged() {
  emit headerDataChanged(Qt::Horizontal, 0, ColCount - 1);
  // An empty table has no last row to name, so only the headers are announced.
  if (Count() > 0) emit dataChanged(index(0, 0), index(Count() - 1, ColCount - 1));
}

int TTransferList::Find(const QString& Id) const {
  for (int i = 0; i < Count(); ++i)
    if (FRows[size_t(i)].Id == Id) return i;
  return -1;
}

int TTransferList::Upsert(const QString& Id) {
  Q_ASSERT(IsMainThread());
  const int at = Find(Id);
  if (at >= 0) return at;
  // The new row goes at the end, so with three rows both bounds are 3. They must be announced
  // before the row is stored.
  beginInsertRows(QModelIndex(), Count(), Count());
  TTransferRow r;
  r.Id = Id;
  r.Status = QStringLiteral("WAITING");
  FRows.push_back(std::move(r));
  endInsertRows();
  return Count() - 1;
}

void TTransferList::Changed(int Row) { emit dataChanged(index(Row, 0), index(Row, ColCount - 1)); }

bool TTransferList::ApplyLine(const ordered_json& Line) {
  const QString id = text(Line, "idfile");
  // Without an id there is no key to find the row by, so the line is refused and no row is made.
  if (id.isEmpty()) return false;
  const int i = Upsert(id);
  TTransferRow& r = FRows[size_t(i)];
  r.FileName = text(Line, "FileName");
  r.Destination = text(Line, "destination");
  r.Peer = text(Line, "control");
  r.Operation = text(Line, "operation");
  r.Size = text(Line, "filesize").toLongLong();
  r.OnClipboard = text(Line, "OnClipboard") == QLatin1String("1");
  r.DragDrop = text(Line, "DragDropFile") == QLatin1String("1");
  const QString status = text(Line, "status");
  // A line without a status leaves the old one, which for a new row is WAITING.
  if (!status.isEmpty()) r.Status = status;
  // Text that is no number becomes 0, and "250" becomes 100, so the bar stays in its range.
  r.Progress = std::clamp(text(Line, "progress").toInt(), 0, 100);
  Changed(i);
  return true;
}

void TTransferList::Added(const QString& Id, const QString& Peer, std::int64_t Size, const QString& FileName,
                          const QString& Destination, TTRansferType Type) {
  const int i = Upsert(Id);
  TTransferRow& r = FRows[size_t(i)];
  // Marks the row as the engine's own, so StopRows returns its id instead of building a pipe line.
  // An id already listed keeps its status and progress.
  r.Own = true;
  r.Peer = Peer;
  r.Size = Size;
  r.FileName = FileName;
  r.Destination = Destination;
  r.Operation = Type == TTRansferType::TTReceive ? QStringLiteral("RECEIVE") : QStringLiteral("SEND");
  Changed(i);
}

void TTransferList::Bytes(const QString& Id, std::int64_t Done, std::int64_t Size) {
  const int i = Find(Id);
  if (i < 0) return;
  TTransferRow& r = FRows[size_t(i)];
  // A byte count that arrives after the end must not turn the row back to TRANSFERING.
  if (r.Finished()) return;
  if (Size > 0) r.Size = Size;
  // 50 of 200 bytes gives 5000 / 200 = 25. The division rounds down, so 199 of 200 shows 99. An
  // unknown or zero size shows 0 rather than dividing by it.
  r.Progress = r.Size > 0 ? int(std::clamp<std::int64_t>(Done * 100 / r.Size, 0, 100)) : 0;
  r.Status = QStringLiteral("TRANSFERING");
  Changed(i);
}

void TTransferList::Ended(const QString& Id, TQXTCFileTrasnferStatus Status) {
  const int i = Find(Id);
  if (i < 0) return;
  TTransferRow& r = FRows[size_t(i)];
  r.Status = StatusText(Status);
  // An empty file never gets above 0 through Bytes, so completion sets the full bar here. Other
  // states keep the last percentage reached.
  if (Status == TQXTCFileTrasnferStatus::FTS_Completed) r.Progress = 100;
  Changed(i);
}

// Gives the words that Finished and statusCaption compare with; a changed spelling has to be
// changed there too.
QString TTransferList::StatusText(TQXTCFileTrasnferStatus Status) {
  switch (Status) {
    case TQXTCFileTrasnferStatus::FTS_Transferring: return QStringLiteral("TRANSFERING");
    case TQXTCFileTrasnferStatus::FTS_Completed: return QStringLiteral("COMPLETED");
    case TQXTCFileTrasnferStatus::FTS_Verifying: return QStringLiteral("VERIFING");
    case TQXTCFileTrasnferStatus::FTS_FileError: return QStringLiteral("ERROR");
    case TQXTCFileTrasnferStatus::FTS_Cancelled: return QStringLiteral("CANCELLED");
    case TQXTCFileTrasnferStatus::FTS_FileInUse: return QStringLiteral("FILEINUSE");
  }
  return QString();
}

std::vector<int> TTransferList::UnfinishedRows() const {
  std::vector<int> out;
  for (int i = 0; i < Count(); ++i)
    if (!FRows[size_t(i)].Finished()) out.push_back(i);
  return out;
}

// Changes no row: a stopped transfer keeps its status until an event or line reports the end.
// Out-of-range and finished rows are skipped. Own is tested first, then the clipboard flag, then
// drag and drop, so a row is stopped by one way at most.
TTransferList::TStop TTransferList::StopRows(const std::vector<int>& Rows) const {
  TStop stop;
  ordered_json clip = ordered_json::array();
  for (const int i : Rows) {
    if (i < 0 || i >= Count()) continue;
    const TTransferRow& r = FRows[size_t(i)];
    if (r.Finished()) continue;
    if (r.Own)
      stop.OwnIds << r.Id;
    else if (r.OnClipboard)
      clip.push_back(ordered_json{{"id", r.Id.toStdString()}, {"peer", r.Peer.toStdString()}});
    else if (r.DragDrop)
      stop.Lines.push_back(ordered_json{{"command", PipeCmd::ABORTDDF}, {"idfile", r.Id.toStdString()}});
  }
  // Clipboard files share one line, while each drag and drop file has its own: two clipboard rows
  // and one dropped row give one ABORTDDF, then one ABORTCLIP with two files.
  if (!clip.empty()) stop.Lines.push_back(ordered_json{{"command", PipeCmd::ABORTCLIP}, {"files", clip}});
  return stop;
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(2, 2, -2, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = index.data(Qt::UserRole).toInt();
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  // The horizontal flag is added to the cell's own state so that the style lays the bar out from
  // side to side.
  bar.state = option.state | QStyle::State_Horizontal;
  QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}
