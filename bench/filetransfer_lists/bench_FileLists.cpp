// Host side to controller side of a folder listing in one process: ListFolderEntries of a folder
// of 10,000 files, the current-form and old-form packets, and the controller's reading of them
// (time to the last entry). Then a local tree of 1,000 small files in 10 folders prepared into
// the waiting list, in files per second (without the pause per entry, and the pause it costs).
// Aim: the listing well under a second; the preparation bound only by its pause.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "DesktopControlStub.h"
#include "QXTCFileListPackets.h"
#include "QXTCFileTransfer.h"
#include "QXTCFilesExploreUtils.h"

namespace {
using Clock = std::chrono::steady_clock;
class OwnId final : public TDesktopControlStub {
 public:
  QString GetID() override { return QStringLiteral("111111111"); }
};
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }
}  // namespace

int main() {
  QTemporaryDir tmp;
  const QString big = tmp.path() + "/big";
  QDir().mkpath(big);
  for (int i = 0; i < 10000; ++i) {
    QFile f(big + QStringLiteral("/file_%1.dat").arg(i, 5, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write("x");
  }
  for (int form = 0; form < 2; ++form) {
    const auto t0 = Clock::now();
    QStringList list;
    ListFolderEntries(big, QString(), list);
    const double listed = Ms(t0);
    const auto pack = form == 0 ? FL_MakePack(list, 'L') : FL_MakePack00(list, 'L');
    const auto read = FL_ReadPack(*pack);
    const QStringList back = read->Old ? FL_Entries00(read->Data) : FL_Lines(read->Data);
    std::printf("listing of %lld entries, %s form: listed %.1f ms, to the last entry %.1f ms (%lld bytes)\n",
                static_cast<long long>(back.size() - 1), form == 0 ? "current" : "old", listed, Ms(t0),
                static_cast<long long>(pack->size()));
  }

  const QString tree = tmp.path() + "/tree";
  for (int d = 0; d < 10; ++d) {
    const QString sub = tree + QStringLiteral("/d%1").arg(d);
    QDir().mkpath(sub);
    for (int i = 0; i < 100; ++i) {
      QFile f(sub + QStringLiteral("/f%1").arg(i));
      if (!f.open(QIODevice::WriteOnly)) return 1;
      f.write("small");
    }
  }
  FT_PrepareEntryPauseMs.store(0);
  auto dc = std::make_shared<OwnId>();
  auto ft = TQXTCFileTransfer::Create(false);
  ft->SetDesktopControl(dc);
  ft->SetSecureSender(dc);
  const auto t1 = Clock::now();
  ft->PrepareToTransferLocalFiles({tree}, QStringLiteral("222222222"), QStringLiteral("/in/"), "LNX", "LNX", true,
                                  false, 1);
  const double ms = Ms(t1);
  std::printf("prepared %d files of a 10-folder tree in %.1f ms: %.0f files/s (plus 50 ms per entry when paced)\n",
              ft->WaitingList().Count(), ms, ft->WaitingList().Count() / (ms / 1000.0));
  ft->Shutdown();
  return 0;
}
