#pragma once
// A drag out of the remote browser as other programs see it. Beside the rows (which the
// browsers of this program take) it offers "text/uri-list": the same files on this computer.
// A program that asks for that list at its drop (a file manager, the desktop) is answered
// once the files are fetched into a work folder of their own; the fetch starts with the first
// such request, so a drag that ends in one of this program's browsers fetches nothing here.

#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "QXTCFilesExplorer.h"

// What the window does for a drop outside: starts the fetch of Rows into a new work folder
// (its name, empty when nothing can be fetched) and tells, while it runs, whether it has
// ended (the local paths that arrived, top-level entries only) or not yet (nullopt).
class IRemoteDropFetcher {
 public:
  virtual ~IRemoteDropFetcher() = default;
  virtual QString StartDropFetch(const QStringList& Rows) = 0;
  virtual std::optional<QStringList> DropFetchResult(const QString& Folder) = 0;
};

class TRemoteFilesMime final : public QMimeData {
  Q_OBJECT
 public:
  static const QString kUriList;
  // How long a drop waits for its files at most.
  static constexpr int kFetchWaitMs = 10 * 60 * 1000;

  TRemoteFilesMime(const QString& IdHost, const QStringList& Rows, QPointer<QObject> Owner,
                   IRemoteDropFetcher* Fetcher);

  QStringList formats() const override;
  // The local paths once fetched (empty when the fetch could not be made).
  QStringList LocalPaths() const;

 protected:
  QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

 private:
  enum class TState { Idle, Fetching, Done };
  void Fetch() const;

  QStringList FRows;
  QPointer<QObject> FOwner;  // the fetcher lives as long as it
  IRemoteDropFetcher* FFetcher;
  mutable TState FState = TState::Idle;
  mutable QString FFolder;  // the work folder of the fetch
  mutable QStringList FPaths;
};

// The remote computer's browser: its drags carry a TRemoteFilesMime.
class TRemoteFilesBrowser final : public TQXTCFilesExplorer {
  Q_OBJECT
 public:
  using TQXTCFilesExplorer::TQXTCFilesExplorer;
  // Set by the window that owns both.
  QPointer<QObject> FetcherOwner;
  IRemoteDropFetcher* Fetcher = nullptr;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
};

// The work folder's name of a row ("path|size" or ".folder", in the remote computer's
// separators): the last part of its path; empty for none.
QString RemoteRowName(const QString& Row);
// The uri-list of local paths ("file://" URLs, each line ended by CR LF).
QByteArray UriListOf(const QStringList& Paths);
