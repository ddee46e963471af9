// A drag of the remote browser's rows as another program sees it: the names the rows get in
// the work folder, the uri-list it is handed, and the wait of a drop for the fetch.

#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>
#include <QUrl>

#include "QXTCFilesExplorer.h"
#include "RemoteFilesDrag.h"

namespace {

TEST(RemoteFilesDrag, ARowIsNamedByTheLastPartOfItsPathInEitherSeparator) {
  const struct {
    QString row, name;
  } cases[] = {
      {QStringLiteral("/home/ann/report.pdf|1234"), QStringLiteral("report.pdf")},
      {QStringLiteral("C:\\Users\\ann\\Grüße 1.txt|5"), QStringLiteral("Grüße 1.txt")},
      {QStringLiteral("./home/ann/docs"), QStringLiteral("docs")},
      {QStringLiteral(".C:\\Users\\ann\\docs\\"), QStringLiteral("docs")},
      // Nothing that names an entry of a folder.
      {QStringLiteral(".C:"), QString()},
      {QStringLiteral("./"), QString()},
      {QStringLiteral("/home/ann/..|0"), QString()},
      {QString(), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteRowName(c.row), c.name) << c.row.toStdString();
}

TEST(RemoteFilesDrag, TheUriListNamesEachLocalPathEncodedOnALineOfItsOwn) {
  EXPECT_EQ(UriListOf({QStringLiteral("/tmp/w/Grüße 1.txt"), QStringLiteral("/tmp/w/docs")}),
            QByteArray("file:///tmp/w/Gr%C3%BC%C3%9Fe%201.txt\r\nfile:///tmp/w/docs\r\n"));
  EXPECT_EQ(UriListOf({}), QByteArray());
}

// A fetcher whose fetch ends after a number of looks; it counts its starts.
class SlowFetcher final : public IRemoteDropFetcher {
 public:
  QString Folder = QStringLiteral("/work/drop-1");
  int LooksUntilDone = 3;
  int Starts = 0, Looks = 0;
  QStringList Rows;
  std::function<void()> OnLook;
  QString StartDropFetch(const QStringList& R) override {
    ++Starts;
    Rows = R;
    return Folder;
  }
  std::optional<QStringList> DropFetchResult(const QString& F) override {
    EXPECT_EQ(F, Folder);
    ++Looks;
    if (OnLook) std::exchange(OnLook, nullptr)();
    if (Looks < LooksUntilDone) return std::nullopt;
    return QStringList{Folder + QStringLiteral("/a.txt")};
  }
};

TEST(RemoteFilesDrag, ADropIsAnsweredOnceItsFilesAreFetchedAndASecondAskFetchesNothingMore) {
  QObject owner;
  SlowFetcher fetcher;
  const QStringList rows{QStringLiteral("/home/ann/a.txt|5")};
  TRemoteFilesMime mime(QStringLiteral("123456789"), rows, &owner, &fetcher);
  EXPECT_TRUE(mime.hasUrls());
  EXPECT_TRUE(mime.hasFormat(TQXTCFilesExplorer::kDragMime));
  // The rows for this program's browsers come without a fetch.
  EXPECT_EQ(mime.data(TQXTCFilesExplorer::kDragMime), QByteArray("#123456789\n/home/ann/a.txt|5"));
  EXPECT_EQ(fetcher.Starts, 0);

  // A second ask while the first waits (the drop target asks again) waits for the same fetch.
  QByteArray nested;
  fetcher.OnLook = [&] { nested = mime.data(TRemoteFilesMime::kUriList); };
  EXPECT_EQ(mime.data(TRemoteFilesMime::kUriList), QByteArray("file:///work/drop-1/a.txt\r\n"));
  EXPECT_EQ(nested, QByteArray("file:///work/drop-1/a.txt\r\n"));
  EXPECT_EQ(fetcher.Rows, rows);
  EXPECT_EQ(fetcher.Looks, fetcher.LooksUntilDone);
  EXPECT_EQ(mime.urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/work/drop-1/a.txt"))});
  EXPECT_EQ(fetcher.Starts, 1);
}

TEST(RemoteFilesDrag, ADropThatCannotBeFetchedGetsAnEmptyListAndOneWithoutAWindowOffersNoList) {
  QObject owner;
  SlowFetcher fetcher;
  fetcher.Folder.clear();  // not connected: nothing fetched
  TRemoteFilesMime mime(QStringLiteral("123456789"), {QStringLiteral("/a|1")}, &owner, &fetcher);
  EXPECT_EQ(mime.data(TRemoteFilesMime::kUriList), QByteArray());
  EXPECT_EQ(fetcher.Looks, 0);

  TRemoteFilesMime alone(QStringLiteral("123456789"), {QStringLiteral("/a|1")}, nullptr, nullptr);
  EXPECT_FALSE(alone.hasUrls());
}

}  // namespace
