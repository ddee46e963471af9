// The work done for one received file-list packet.

#include "QXTCTTHReceiveFilesList.h"

#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include "QXTCFileListPackets.h"

namespace {

// Guards g_expect, which both expectation functions change. FL_DestInside is called while it is
// held, so it must not lock it again.
std::mutex g_expectLock;
// A multimap, because one peer can have several folder trees asked of it at the same time.
std::multimap<QString, QString> g_expect;  // peer -> destination asked for
constexpr std::size_t kMaxExpectations = 1000;

// Brings both separators to one form: "C:\Data\" becomes "C:/Data". A lone "/" stays as it is, so
// the root does not turn into an empty path.
QString Normalised(QString p) {
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

}  // namespace

void FL_ExpectFolderTree(const QString& idPeer, const QString& DestPath) {
  std::lock_guard<std::mutex> g(g_expectLock);
  // Keeps the map at 1000 entries at most. The entry dropped is the first in peer order, not the
  // oldest.
  if (g_expect.size() >= kMaxExpectations) g_expect.erase(g_expect.begin());
  g_expect.emplace(idPeer, DestPath);
}

// An expectation serves one answer: the first match among the peer's own entries is removed and
// returned.
QString FL_TakeFolderTreeExpectation(const QString& idPeer, const QString& Dest) {
  std::lock_guard<std::mutex> g(g_expectLock);
  auto [b, e] = g_expect.equal_range(idPeer);
  for (auto it = b; it != e; ++it) {
    if (FL_DestInside(Dest, it->second)) {
      // Copied before the erase, which destroys the string the iterator points to.
      QString d = it->second;
      g_expect.erase(it);
      return d;
    }
  }
  return QString();
}

bool FL_DestInside(const QString& Dest, const QString& DestPath) {
  const QString d = Normalised(Dest), root = Normalised(DestPath);
  if (root.isEmpty() || d.isEmpty()) return false;
  // Paths are compared as text and not resolved, so "C:/Data/../x" has to be refused here; it
  // would pass the prefix test below.
  for (const QString& seg : d.split(QLatin1Char('/')))
    if (seg == QLatin1String("..") || seg == QLatin1String(".")) return false;
  if (d == root) return true;
  // The added slash keeps siblings out: with root "C:/Data", "C:/Data/a" passes and "C:/Data2"
  // does not. Root "/" already ends in one; a second would make "//", which "/home" does not start
  // with.
  return d.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

void TTHReceiveFilesList::Log(const QString& msg, bool error) {
  if (_dc) _dc->WriteLog(msg, error, false);
}

// Nothing thrown by fn gets out, so a handler returns normally and Execute can still release _dc.
void TTHReceiveFilesList::Guard(const QString& origin, const QString& what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTHReceiveFilesList.") + origin + QLatin1Char(']') + what + QString::fromUtf8(e.what()), true);
  } catch (...) {
    Log(QStringLiteral("[TTHReceiveFilesList.") + origin + QLatin1Char(']') + what + QStringLiteral("unknown"), true);
  }
}

QStringList TTHReceiveFilesList::Entries(bool pc) const { return pc ? FL_Lines(Data) : FL_Entries00(Data); }

void TTHReceiveFilesList::Execute() {
  // The handlers use _dc without a check, so it is locked before any of them runs and held until
  // they are done.
  _dc = DesktopControl.lock();
  if (!_dc) return;
  bool pc;
  if (Device == QLatin1String("PC"))
    pc = true;
  else if (Device == QLatin1String("MAC") || Device == QLatin1String("LNX"))
    pc = false;
  else
    return;
  switch (TypeList.toLatin1()) {
    case 'L': ListFile(pc); break;
    case 'S': SendFile(pc); break;
    case 'R': DeleteFile(pc); break;
    case 'D': UpdateFile(pc); break;
    default: break;
  }
  _dc.reset();
}

void TTHReceiveFilesList::ListFile(bool pc) {
  const QString origin = pc ? QStringLiteral("ListFilePC") : QStringLiteral("ListFileMAC");
  Guard(origin, QStringLiteral(" EX: "), [&] {
    if (Data.isEmpty()) return;
    const QStringList list = Entries(pc);
    if (list.isEmpty()) return;
    // Without a viewer of this peer the list is dropped without a log entry.
    if (auto v = _dc->IViewer(IdPeer)) v->SetFileList(list);
  });
}

void TTHReceiveFilesList::UpdateFile(bool pc) {
  const QString origin = pc ? QStringLiteral("UpdateFilePC") : QStringLiteral("UpdateFileMAC");
  Guard(origin, QStringLiteral(" EX: "), [&] {
    auto v = _dc->IViewer(IdPeer);
    const QStringList list = Entries(pc);
    if (v && !list.isEmpty()) v->RemovedFiles(list);
  });
}

void TTHReceiveFilesList::SendFile(bool pc) {
  const QString origin = pc ? QStringLiteral("SendFilePC") : QStringLiteral("SendFileMAC");
  Guard(origin, QStringLiteral(" EX: "), [&] {
    if (Data.isEmpty()) return;
    const QStringList lines = Entries(pc);
    if (lines.isEmpty()) {
      if (pc) Log(QStringLiteral("[TTHReceiveFilesList.SendFilePC] 0 Files to send "), false);
      return;
    }
    const QStringList first = lines.first().split(QLatin1Char('|'));
    // The destination is the third field of an entry. The one in the first entry stands for the
    // whole list when the expectation is looked up.
    if (first.size() < 3 || first.at(2).isEmpty()) return;
    const QString dest = first.at(2);
    // Only the answer to a folder tree this side asked for, and only into that destination.
    const QString asked = FL_TakeFolderTreeExpectation(IdPeer, dest);
    // A successful take has used up the expectation, so a second list needs another matching one.
    if (asked.isEmpty()) {
      Log(QStringLiteral("[TTHReceiveFilesList.%1] refused: no folder tree was asked of %2 for %3")
              .arg(origin, IdPeer, dest), true);
      return;
    }
    QStringList accepted;
    for (const QString& line : lines) {
      const QStringList f = line.split(QLatin1Char('|'));
      // Each entry is tested against the destination asked for, not against dest, so entries may
      // lie beside the first one. The first entry passes, as the lookup ran the same test on it.
      if (f.size() >= 3 && FL_DestInside(f.at(2), asked))
        accepted.append(line);
      else
        Log(QStringLiteral("[TTHReceiveFilesList.%1] entry outside %2 dropped: %3").arg(origin, asked, line), true);
    }
    auto ft = _dc->getFileTransfer();
    if (ft && !accepted.isEmpty())
      ft->StartThreadPrepareToRequestRemoteFiles(accepted, IdPeer, dest, pc ? QStringLiteral("PC") : QStringLiteral("MAC"),
                                                 true, false);
  });
}

void TTHReceiveFilesList::DeleteFile(bool pc) {
  const QString origin = pc ? QStringLiteral("DeleteFilePC") : QStringLiteral("DeleteFileMAC");
  if (!AllowChanges) {
    Log(QStringLiteral("[TTHReceiveFilesList.%1] refused: %2 may not change files here").arg(origin, IdPeer), true);
    return;
  }
  // Filled under the first Guard and read under the second, so entries deleted before a failure
  // are still reported.
  QStringList deleted;
  Guard(origin, QStringLiteral(" EX: "), [&] {
    for (const QString& e : Entries(pc)) {
      if (e.isEmpty()) continue;
      // Caught per entry, so one that fails does not stop the rest.
      try {
        // A leading dot marks a folder. The path without it is only for the log; FB_DeleteEntries
        // gets the entry with its dot.
        const bool folder = e.startsWith(QLatin1Char('.'));
        const QString path = folder ? e.mid(1) : e;
        Log(QStringLiteral("[TTHReceiveFilesList.%1]: %2%3")
                .arg(origin, folder ? QStringLiteral("Delete Directory ") : QStringLiteral("Delete file "), path),
            false);
        QStringList folders;
        const QStringList files =
            FB_DeleteEntries({e}, [&](const QString& f) { folders.append(f); }, [&](const QString& m) { Log(m, true); });
        // Reached only when the call returned; an entry that throws adds nothing to the answer.
        deleted += folders;
        deleted += files;
      } catch (const std::exception& ex) {
        Log(QStringLiteral("[TTHReceiveFilesList.%1] delete EX :%2 %3").arg(origin, e, QString::fromUtf8(ex.what())), false);
      } catch (...) {
        Log(QStringLiteral("[TTHReceiveFilesList.%1] delete EX :%2").arg(origin, e), false);
      }
    }
  });
  Guard(origin, QStringLiteral(" SendFileListToPeer EX: "), [&] {
    // A PC peer is answered even when nothing was deleted, the others only with a non-empty list.
    if (!pc && deleted.isEmpty()) return;
    QString why;
    const auto pack = pc ? FL_MakePack(deleted, QLatin1Char('D'), &why) : FL_MakePack00(deleted, QLatin1Char('D'), &why);
    // Thrown so that the Guard around it logs the reason the pack could not be made.
    if (!pack) throw std::runtime_error(why.toStdString());
    const auto sender = Sender.lock();
    if (!sender) return;
    std::uint64_t channel = 0;
    sender->SecureSendPackToPeer(IdPeer, pc ? TPackType::PkT_FileList : TPackType::PkT_FileListOO, QString(), channel,
                              false, *pack, 3000);
  });
}
