#include "RemoteFilesDrag.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDrag>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

const QString TRemoteFilesMime::kUriList = QStringLiteral("text/uri-list");

QString RemoteRowName(const QString& Row) {
  QString path = Row.startsWith(QLatin1Char('.')) ? Row.mid(1) : Row.section(QLatin1Char('|'), 0, 0);
  while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) path.chop(1);
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const QString name = path.mid(cut + 1);
  // A drive ("C:") or nothing names no entry of a folder.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.endsWith(QLatin1Char(':')))
    return {};
  return name;
}

QByteArray UriListOf(const QStringList& Paths) {
  QByteArray out;
  for (const QString& p : Paths) out += QUrl::fromLocalFile(p).toEncoded() + "\r\n";
  return out;
}

TRemoteFilesMime::TRemoteFilesMime(const QString& IdHost, const QStringList& Rows, QPointer<QObject> Owner,
                                   IRemoteDropFetcher* Fetcher)
    : FRows(Rows), FOwner(std::move(Owner)), FFetcher(Fetcher) {
  QStringList lines{QLatin1Char('#') + IdHost};
  lines += Rows;
  setData(TQXTCFilesExplorer::kDragMime, lines.join(QLatin1Char('\n')).toUtf8());
}

QStringList TRemoteFilesMime::formats() const {
  QStringList out = QMimeData::formats();
  if (FFetcher && !out.contains(kUriList)) out << kUriList;
  return out;
}

QStringList TRemoteFilesMime::LocalPaths() const { return FPaths; }

QVariant TRemoteFilesMime::retrieveData(const QString& MimeType, QMetaType Type) const {
  if (MimeType != kUriList || !FFetcher) return QMimeData::retrieveData(MimeType, Type);
  Fetch();
  return UriListOf(FPaths);
}

void TRemoteFilesMime::Fetch() const {
  if (FState == TState::Done) return;
  if (FState == TState::Idle) {
    FState = TState::Fetching;
    FFolder = FOwner ? FFetcher->StartDropFetch(FRows) : QString();
    if (FFolder.isEmpty()) {
      FState = TState::Done;
      return;
    }
  }
  // The program goes on while the files come (the drop target waits for its answer); a second
  // request meanwhile waits for the same fetch.
  QEventLoop loop;
  QTimer tick;
  const QDeadlineTimer deadline(kFetchWaitMs);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (FState == TState::Fetching && FOwner && !deadline.hasExpired())
      if (auto paths = FFetcher->DropFetchResult(FFolder)) {
        FPaths = *paths;
        FState = TState::Done;
      }
    if (FState == TState::Done || !FOwner || deadline.hasExpired()) loop.quit();
  });
  tick.start(100);
  loop.exec();
  if (FState != TState::Done) {
    // Given up (the window went or the time is over): whatever arrived.
    if (FOwner)
      if (auto paths = FFetcher->DropFetchResult(FFolder)) FPaths = *paths;
    FState = TState::Done;
  }
}

void TRemoteFilesBrowser::startDrag(Qt::DropActions) {
  const QStringList rows = SelectedFiles();
  if (rows.isEmpty()) return;  // drives and ".." do not travel
  auto* drag = new QDrag(this);
  drag->setMimeData(new TRemoteFilesMime(IdHost(), rows, FetcherOwner, FetcherOwner ? Fetcher : nullptr));
  const Qt::DropAction done = drag->exec(Qt::CopyAction, Qt::CopyAction);
  // Not taken by a program: the desktop or a terminal may still name a folder.
  if (done == Qt::IgnoreAction && !QApplication::widgetAt(QCursor::pos()) && OnDragEndedOutside) OnDragEndedOutside(rows);
}
