// Remote printing: the host offers its print files to a controller, which pulls them chunk by
// chunk, checks every chunk and hands the rebuilt file on.
//
// Every print file is served only to the peer it was offered to, and a controller takes
// chunks only from the host that announced the file. Ids, sizes and chunk numbers from a peer
// are checked before use; the controller never names a file on disk after a peer's id.

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <limits>

#include "QXTCClass.h"
#include "QXTCDesktopControl.h"

namespace {

constexpr int kPrintSendTimeOutMs = 3000;
constexpr int kChunkWaitMs = 1500;
constexpr int kChunkPollMs = 10;

int toIntOr(const QString& Text, int Default) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  return ok ? v : Default;
}

std::int64_t toInt64Or(const QString& Text, std::int64_t Default) {
  bool ok = false;
  const qlonglong v = Text.trimmed().toLongLong(&ok);
  return ok ? v : Default;
}

QString digits(int Value, int Width) { return QStringLiteral("%1").arg(Value, Width, 10, QLatin1Char('0')); }

}  // namespace

// ---- The list of print files -----------------------------------------------------------------

std::shared_ptr<TTFileToPrint> TQXTCDesktopControl::GetFileToPrint(const QString& idFile) {
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.constFind(idFile);
  return it == FPrintById.constEnd() ? nullptr : **it;
}

TQXTCDesktopControl::TPrintListAdd TQXTCDesktopControl::ListFileToPrint(
    const std::shared_ptr<TTFileToPrint>& FileToPrint, int MaxOfPeer) {
  std::lock_guard lock(FPrintLock);
  // One entry per id: a second announcement cannot take over a file already listed.
  if (FPrintById.contains(FileToPrint->Id())) return TPrintListAdd::Listed;
  TPrintPeer& peer = FPrintPeers[FileToPrint->Sender()];
  if (peer.Listed >= MaxOfPeer)
    return std::exchange(peer.BoundLogged, true) ? TPrintListAdd::FullAgain : TPrintListAdd::Full;
  FPrintById.insert(FileToPrint->Id(), FListFileToPrint.insert(FListFileToPrint.end(), FileToPrint));
  ++peer.Listed;
  return TPrintListAdd::Added;
}

void TQXTCDesktopControl::UnlistFileToPrint(TPrintList::iterator It) {
  const auto peer = FPrintPeers.find((*It)->Sender());
  if (peer != FPrintPeers.end()) {
    peer->BoundLogged = false;
    if (--peer->Listed <= 0) FPrintPeers.erase(peer);
  }
  FPrintById.remove((*It)->Id());
  FListFileToPrint.erase(It);
}

bool TQXTCDesktopControl::AddFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  if (!FileToPrint) return false;
  return ListFileToPrint(FileToPrint, std::numeric_limits<int>::max()) == TPrintListAdd::Added;
}

bool TQXTCDesktopControl::EditFileToPrint(const std::shared_ptr<TTFileToPrint>& FileToPrint) {
  if (!FileToPrint) return false;
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.find(FileToPrint->Id());
  if (it == FPrintById.end()) return false;
  if ((**it)->Sender() != FileToPrint->Sender()) {
    // The entry now counts for the peer of its new object.
    if (const auto old = FPrintPeers.find((**it)->Sender()); old != FPrintPeers.end() && --old->Listed <= 0)
      FPrintPeers.erase(old);
    ++FPrintPeers[FileToPrint->Sender()].Listed;
  }
  **it = FileToPrint;
  return true;
}

bool TQXTCDesktopControl::DeleteFileToPrintID(const QString& idFile, QString& FileName) {
  std::lock_guard lock(FPrintLock);
  const auto it = FPrintById.constFind(idFile);
  if (it == FPrintById.constEnd()) return false;
  FileName = (**it)->FileName();
  UnlistFileToPrint(*it);
  return true;
}

bool TQXTCDesktopControl::RemoveAllFileToPrint() {
  std::lock_guard lock(FPrintLock);
  FListFileToPrint.clear();
  FPrintById.clear();
  FPrintPeers.clear();
  return true;
}

bool TQXTCDesktopControl::RemoveAllFileToPrintToPeer(const QString& idPeer) {
  std::lock_guard lock(FPrintLock);
  if (!FPrintPeers.contains(idPeer)) return false;
  for (auto it = FListFileToPrint.begin(); it != FListFileToPrint.end();) {
    const auto next = std::next(it);
    if ((*it)->Sender() == idPeer) UnlistFileToPrint(it);
    it = next;
  }
  return true;
}

void TQXTCDesktopControl::DoAbortFilteToPrint(const QString& idPeer) {
  try {
    RemoveAllFileToPrintToPeer(idPeer);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoAbortFilteToPrint] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[DoAbortFilteToPrint] EX unknown"), true, false);
  }
}

int TQXTCDesktopControl::FilesToPrintCount() {
  std::lock_guard lock(FPrintLock);
  return static_cast<int>(FListFileToPrint.size());
}

// ---- Events ------------------------------------------------------------------------------------

void TQXTCDesktopControl::RaiseSendingFileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                                  int Progress, int ToSend, int Sending) {
  if (!OnSendingfileToPrint.Assigned()) return;
  if (IsMainThread()) {
    OnSendingfileToPrint.Raise(id, idFile, Status, Progress, ToSend, Sending);
    return;
  }
  // The main window's handler works on windows: queued to the main thread, not waited for,
  // so a chunk request is answered without waiting on the window.
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  FMainThread.Post([=] {
    if (const auto self = weak.lock()) self->OnSendingfileToPrint.Raise(id, idFile, Status, Progress, ToSend, Sending);
  });
}

void TQXTCDesktopControl::DoOnReceiveFileToPrint(const QString& PeerId, const QString& IDFile, const QString& TitleDoc,
                                                 TFileToPrintStatus Status, const QByteArray& Data) {
  OnReceiveFileToPrint.Raise(PeerId, IDFile, TitleDoc, Status, Data);
}

// ---- Host: announcing and sending --------------------------------------------------------------

bool TQXTCDesktopControl::SendFileToControlPrinter(const QString& idControl, const QString& filename) {
  try {
    if (FStopSendFileControlPrinter.load()) return false;
    if (filename.isEmpty() || !QFileInfo::exists(filename)) {
      WriteLog(QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : ") + filename +
                   QStringLiteral(" not Exist"),
               true, false);
      return false;
    }
    if (!FControls.IsControl(idControl)) {
      WriteLog(QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : not a controller"),
               true, false);
      return false;
    }
    if (const auto peer = GetPeer(idControl); peer && !peer->GetShareFiles()) {
      LogRefused(idControl, QStringLiteral("CRMFTP"), "no file sharing");
      return false;
    }
    WriteLog(QStringLiteral("[SendFileToControlPrinter] ") + idControl + QStringLiteral(" : start TH "), false, false);
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    FOneShots.Start(QStringLiteral("SendFileToControlPrinter"), [weak, idControl, filename] {
      const auto self = weak.lock();
      if (!self) return;
      const QString th = QStringLiteral("[SendFileToControlPrinter] TH: ") + idControl;
      try {
        self->WriteLog(th + QStringLiteral(" : started "), false, false);
        const auto peer = self->GetPeer(idControl);
        if (!peer) {
          self->WriteLog(QStringLiteral("[SendFileToControlPrinter] TH: peer not found "), false, false);
          return;
        }
        if (!peer->GetShareFiles()) {
          self->LogRefused(idControl, QStringLiteral("CRMFTP"), "no file sharing");
          return;
        }
        self->WriteLog(th + QStringLiteral(" : create stream from ") + filename, false, false);
        auto file = std::make_shared<TTFileToPrint>(peer, QString(), filename, 0, 0);
        if (!file->GetError().isEmpty()) {
          self->WriteLog(th + QStringLiteral(" : File to print error - ") + file->GetError(), false, false);
          return;
        }
        if (file->FileSize() == 0) {
          self->WriteLog(th + QStringLiteral(" : FileR size 0"), false, false);
          return;
        }
        if (file->FileSize() > TTFileToPrint::kMaxFileSize) {
          // The packet's chunk fields cannot number it.
          self->WriteLog(th + QStringLiteral(" : File to print error - too large ") + QString::number(file->FileSize()),
                         true, false);
          return;
        }
        if (!self->AddFileToPrint(file)) {
          self->WriteLog(QStringLiteral("[SendFileToControlPrinter] TH :") + file->Id() +
                             QStringLiteral(" not added to send list"),
                         true, false);
          return;
        }
        const int total = self->FFileToPrintTotalToSend.fetch_add(1) + 1;
        const QString message = QStringLiteral("|CRMFTP|") + file->Id() + QLatin1Char('|') +
                                QString::number(file->FileSize()) + QLatin1Char('|') +
                                QString::number(file->ChunkTot()) + QLatin1Char('|');
        std::uint64_t channel = 0;
        if (self->SecureSendPackToPeer(idControl, TPackType::PkT_TXT, message, channel, false, QByteArray(),
                                       kPrintSendTimeOutMs)) {
          self->WriteLog(th + QLatin1Char(' ') + QString::number(self->FFileToPrintActualSending.load()) +
                             QLatin1Char('/') + QString::number(total) + QStringLiteral(" send cmd ") + message,
                         false, false);
          self->RaiseSendingFileToPrint(idControl, file->Id(), TFileToPrintStatus::Queded, 0, total,
                                        self->FFileToPrintActualSending.load());
        } else {
          self->WriteLog(QStringLiteral("[SendFileToControlPrinter] TH: ERROR Message not sended "), true, false);
        }
      } catch (const std::exception& e) {
        self->WriteLog(th + QStringLiteral(" EX: ") + QString::fromUtf8(e.what()), true, false);
      }
    });
    return true;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendFileToControlPrinter] : ") + idControl + QStringLiteral(" : ") + filename +
                 QStringLiteral(" Ex:") + QString::fromUtf8(e.what()),
             true, false);
    return false;
  }
}

void TQXTCDesktopControl::StartSendFileToControlPrinter() { FStopSendFileControlPrinter.store(false); }

void TQXTCDesktopControl::StopSendFileToControlPrinter() {
  try {
    FFileToPrintTotalToSend.store(0);
    FFileToPrintActualSending.store(0);
    FStopSendFileControlPrinter.store(true);
    std::vector<std::shared_ptr<TTFileToPrint>> files;
    {
      std::lock_guard lock(FPrintLock);
      files.assign(FListFileToPrint.begin(), FListFileToPrint.end());
    }
    QSet<QString> told;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      const auto& file = *it;
      if (file->FileName().isEmpty()) continue;  // a file this side receives
      if (const auto peer = file->Peer(); peer && !told.contains(peer->GetIdPeer())) {
        told.insert(peer->GetIdPeer());
        WriteLog(QStringLiteral("[StopSendFileToControlPrinter] Send |AFTP| to") + peer->GetIdPeer(), false, false);
        peer->SendDataToPeer(QStringLiteral("|AFTP|"));
      }
      QString name;
      if (DeleteFileToPrintID(file->Id(), name) && !name.isEmpty()) {
        WriteLog(QStringLiteral("[StopSendFileToControlPrinter] DEstroy ") + file->Id() + QLatin1Char(' ') + name,
                 false, false);
        if (QFileInfo::exists(name)) QFile::remove(name);
      }
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[StopSendFileToControlPrinter] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[StopSendFileToControlPrinter] EX unknown"), true, false);
  }
}

bool TQXTCDesktopControl::SendChunkOfFileToPrint(const QString& idFile, int NumChunk, const QString& idPeer) {
  try {
    const auto file = GetFileToPrint(idFile);
    // A file is served only to the peer it was offered to.
    if (file && (file->FileName().isEmpty() || file->Sender() != idPeer)) {
      LogRefused(idPeer, QStringLiteral("CSMFTP"), "not offered to it");
      return false;
    }
    if (!file) {
      WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                   QStringLiteral("] not found "),
               true, false);
      return false;
    }
    int size = 0, perc = 0;
    QString checksum;
    const QByteArray data = file->GetChunk(NumChunk, size, checksum, perc);
    if (data.isEmpty()) {
      WriteLog(QStringLiteral("[SendChunkOfFileToPrint] :") + idPeer + QStringLiteral(" [") + idFile +
                   QStringLiteral("] : send chunk ") + QString::number(NumChunk) + QStringLiteral(" / ") +
                   QString::number(file->ChunkTot()) + QStringLiteral(" ERR: READ FILE"),
               true, false);
      return false;
    }
    QByteArray packet = file->Id().toUtf8();
    packet += digits(NumChunk, 3).toLatin1();
    packet += digits(file->ChunkTot(), 3).toLatin1();
    packet += digits(size, 6).toLatin1();
    packet += data;
    packet += checksum.toLatin1();
    std::uint64_t channel = 0;
    const bool sent = SecureSendPackToPeer(idPeer, TPackType::PkT_FileToPrintChunk, QString(), channel, false, packet,
                                           kPrintSendTimeOutMs);
    if (sent) {
      if (NumChunk == 1) FFileToPrintActualSending.fetch_add(1);
      RaiseSendingFileToPrint(idPeer, idFile, TFileToPrintStatus::Sending, perc, FFileToPrintTotalToSend.load(),
                              FFileToPrintActualSending.load());
    } else {
      WriteLog(QStringLiteral("[SendChunkOfFileToPrint] not sended "), true, false);
    }
    return sent;
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendChunkOfFileToPrint] EX "), e);
    return false;
  }
}

void TQXTCDesktopControl::DoSendChunkOfFileToPrint(const QString& idPeer, const QString& idFile, int ActChunk) {
  try {
    if (!FStopSendFileControlPrinter.load() && GetFileToPrint(idFile)) SendChunkOfFileToPrint(idFile, ActChunk, idPeer);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendChunkOfFileToPrint] EX: "), e);
  }
}

void TQXTCDesktopControl::EndFileToPrint(const QString& idPeer, const QString& idFile, QChar Opt,
                                         const QString& Origin) {
  try {
    const auto file = GetFileToPrint(idFile);
    if (file && file->Sender() != idPeer) return LogRefused(idPeer, QStringLiteral("ERFTP"), "not offered to it");
    if (Opt == QLatin1Char('A'))
      WriteLog(Origin + QStringLiteral(": Aborted ") + idFile, true, false);
    else if (Opt == QLatin1Char('E'))
      WriteLog(Origin + QStringLiteral(": Error ") + idFile, true, false);
    QString name;
    if (file && DeleteFileToPrintID(idFile, name) && !name.isEmpty()) {
      WriteLog(Origin + (Origin.startsWith(QLatin1String("[DoOn")) ? QStringLiteral(": Delete FileToPrint ")
                                                                    : QStringLiteral(": delete FileToPrint ")) +
                   idFile + QLatin1Char(' ') + name,
               false, false);
      QFile::remove(name);
    }
    if (FilesToPrintCount() == 0) {
      WriteLog(Origin + QStringLiteral(": GV_ListFileToPrint void"), false, false);
      FFileToPrintTotalToSend.store(0);
      FFileToPrintActualSending.store(0);
      RaiseSendingFileToPrint(idPeer, idFile, TFileToPrintStatus::Complete, 0, 0, 0);
    }
  } catch (const std::exception& e) {
    LogEx(Origin + QStringLiteral(" EX "), e);
  }
}

void TQXTCDesktopControl::DoOnSendFileToPrint(const QString& idPeer, const QString& idFile, bool Aborted,
                                              bool Error) {
  const QChar opt = Aborted ? QLatin1Char('A') : Error ? QLatin1Char('E') : QLatin1Char('O');
  EndFileToPrint(idPeer, idFile, opt, QStringLiteral("[DoOnSendFileToPrint]"));
}

// ---- Controller: accepting, pulling and receiving ---------------------------------------------

void TQXTCDesktopControl::AcceptFileToPrint(const TPeerRef& Peer, const QString& idFile, std::int64_t FileSize,
                                            int NChunks, const QString& Origin) {
  try {
    if (!Peer) return;
    const QString id = Peer->GetIdPeer();
    if (Peer->GetPeerType() != TPeerType::TPType_Host) return LogRefused(id, QStringLiteral("CRMFTP"), "wrong direction");
    // The id travels in an 18-byte field and names the file in events: letters and digits only.
    if (!TTFileToPrint::IsValidId(idFile)) return LogRefused(id, QStringLiteral("CRMFTP"), "bad id");
    if (FileSize < 1 || FileSize > TTFileToPrint::kMaxFileSize || NChunks != TTFileToPrint::ChunkCount(FileSize))
      return LogRefused(id, QStringLiteral("CRMFTP"), "bad size");
    auto file = std::make_shared<TTFileToPrint>(Peer, idFile, QString(), FileSize, NChunks);
    switch (ListFileToPrint(file, kMaxFilesToPrintPerHost)) {
      case TPrintListAdd::Added:
        break;
      case TPrintListAdd::Listed:
        return LogRefused(id, QStringLiteral("CRMFTP"), "already listed");
      case TPrintListAdd::Full:
        // Logged when the host reaches the bound, not for every file refused after that.
        return LogRefused(id, QStringLiteral("CRMFTP"), "too many print files");
      case TPrintListAdd::FullAgain:
        return;
    }
    WriteLog(Origin + QStringLiteral(": Receive info file to print  ") + idFile + QStringLiteral(" chuks :") +
                 QString::number(NChunks) + QStringLiteral(" Size: ") + QString::number(FileSize) +
                 QStringLiteral(" File to print ") + QString::number(FilesToPrintCount()),
             false, false);
    bool start = false;
    {
      std::lock_guard lock(FPrintLock);
      start = !FPrintPulling;
      FPrintPulling = true;
    }
    if (start) {
      WriteLog(Origin + QStringLiteral(": Start to receive file to print ") + idFile, false, false);
      StartPullFilesToPrint(Peer, idFile, 1, Origin);
      DoOnReceiveFileToPrint(id, idFile, QString(), TFileToPrintStatus::Sending, QByteArray());
    } else {
      WriteLog(Origin + QStringLiteral(": File in queue ") + idFile, false, false);
      DoOnReceiveFileToPrint(id, idFile, QString(), TFileToPrintStatus::Queded, QByteArray());
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RequestChunkFileToPrint] EX : "), e);
  }
}

void TQXTCDesktopControl::DoRequestFileToPrint(const QString& idPeer, const QString& idFile, std::int64_t FileSize,
                                               int NChunks) {
  AcceptFileToPrint(GetPeer(idPeer), idFile, FileSize, NChunks, QStringLiteral("[DoRequestFileToPrint]"));
}

void TQXTCDesktopControl::DoRequestChunkFileToPrint(const QString& idPeer, const QString& idFile,
                                                    std::int64_t FileSize, int NChunks) {
  AcceptFileToPrint(GetPeer(idPeer), idFile, FileSize, NChunks, QStringLiteral("[RequestChunkFileToPrint]"));
}

void TQXTCDesktopControl::RequestChunkFileToPrint(const TPeerRef& peer, const QString& idFile, int NumChunk) {
  if (!peer || NumChunk < 1) return;
  {
    std::lock_guard lock(FPrintLock);
    if (FPrintPulling) return;  // the running pull takes the listed files in turn
    FPrintPulling = true;
  }
  StartPullFilesToPrint(peer, idFile, NumChunk, QStringLiteral("[RequestChunkFileToPrint]"));
}

void TQXTCDesktopControl::StartPullFilesToPrint(const TPeerRef& Peer, const QString& idFile, int FirstChunk,
                                                const QString& Origin) {
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  const std::weak_ptr<TPeer> peer = Peer;
  FOneShots.Start(QStringLiteral("TTHRequestFilesToPrint"),
                  [weak, peer, idFile, FirstChunk, Origin] { PullFilesToPrint(weak, peer, idFile, FirstChunk, Origin); });
}

void TQXTCDesktopControl::PullFilesToPrint(const std::weak_ptr<TQXTCDesktopControl>& Weak, std::weak_ptr<TPeer> Peer,
                                           QString idFile, int FirstChunk, QString Origin) {
  const QString th = QStringLiteral("[TTHRequestFileToPrint.Execute] ");
  auto stopped = [&Weak] {
    const auto self = Weak.lock();
    return !self || self->FStopAllThread.load();
  };
  try {
    int chunk = FirstChunk;
    for (;;) {
      if (stopped()) return;
      auto self = Weak.lock();
      if (!self) return;
      const auto file = self->GetFileToPrint(idFile);
      const auto peer = Peer.lock();
      bool finished = !file || !peer;
      if (!finished) {
        bool arrived = false;
        const QString request = QStringLiteral("|CSMFTP|") + idFile + QLatin1Char('|') + QString::number(chunk) +
                                QLatin1Char('|');
        std::uint64_t channel = 0;
        const bool sent = self->SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_TXT, request, channel, false,
                                                     QByteArray(), kPrintSendTimeOutMs);
        if (sent) {
          const auto clock = self->FClock;
          const std::int64_t start = clock->steadyMs();
          self.reset();  // only weakly while waiting
          for (;;) {
            if (stopped()) return;
            const auto s = Weak.lock();
            if (!s) return;
            const auto entry = s->GetFileToPrint(idFile);
            if (!entry || entry->Failed()) break;
            if (entry->GetPosition() == chunk) {
              arrived = true;
              break;
            }
            if (clock->steadyMs() - start > kChunkWaitMs) {
              s->WriteLog(th + QLatin1Char(':') + idFile + QStringLiteral(" time to receive chunk [") +
                              QString::number(chunk) + QStringLiteral("] exceded"),
                          true, false);
              break;
            }
            clock->sleepMs(kChunkPollMs);
          }
          self = Weak.lock();
          if (!self) return;
        }
        if (!arrived) {
          const auto entry = self->GetFileToPrint(idFile);
          self->WriteLog(th + QStringLiteral(": request ") + idFile + QStringLiteral(" no received chunk [") +
                             QString::number(chunk) + QStringLiteral("]") +
                             (entry ? QStringLiteral(", position ") + QString::number(entry->GetPosition()) : QString()),
                         true, false);
          self->SendEndFileToPrint(idFile, peer, QLatin1Char('E'));
          finished = true;
        } else if (chunk >= file->ChunkTot()) {
          try {
            self->DoOnReceiveFileToPrint(peer->GetIdPeer(), idFile, file->Title(), TFileToPrintStatus::Complete,
                                         file->Data());
          } catch (...) {
            self->WriteLog(th + QStringLiteral(": Error to read data "), true, false);
          }
          self->SendEndFileToPrint(idFile, peer, QLatin1Char('O'));
          finished = true;
        } else {
          ++chunk;
        }
      }
      if (!finished) continue;
      QString name;
      if (self->DeleteFileToPrintID(idFile, name) && !name.isEmpty() && QFileInfo::exists(name)) {
        self->WriteLog(th + QStringLiteral(":  delete ") + idFile + QLatin1Char(' ') + name, false, false);
        QFile::remove(name);
      }
      // The next file received and waiting, if any.
      std::shared_ptr<TTFileToPrint> next;
      {
        std::lock_guard lock(self->FPrintLock);
        for (const auto& f : self->FListFileToPrint)
          if (f->FileName().isEmpty()) {
            next = f;
            break;
          }
        if (!next) {
          self->FPrintPulling = false;
          return;
        }
      }
      idFile = next->Id();
      Peer = next->Peer();
      chunk = 1;
      self->WriteLog(Origin + QStringLiteral(": Start to receive file to print ") + idFile, false, false);
      self->DoOnReceiveFileToPrint(next->Sender(), idFile, QString(), TFileToPrintStatus::Sending, QByteArray());
    }
  } catch (const std::exception& e) {
    if (const auto self = Weak.lock()) {
      self->WriteLog(th + QStringLiteral("EX : ") + QString::fromUtf8(e.what()), true, false);
      std::lock_guard lock(self->FPrintLock);
      self->FPrintPulling = false;
    }
  }
}

void TQXTCDesktopControl::SendEndFileToPrint(const QString& idFile, const TPeerRef& peer, QChar Opt) {
  if (!peer) return;
  std::uint64_t channel = 0;
  SecureSendPackToPeer(peer->GetIdPeer(), TPackType::PkT_TXT,
                       QStringLiteral("|ERFTP|") + idFile + QLatin1Char('|') + Opt + QLatin1Char('|'), channel, false,
                       QByteArray(), kPrintSendTimeOutMs);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFileToPrint(const TPeerRef& Sender, const QString& idfile, int chunk,
                                                         int numchunk, int ChunkSize, const QString& Checksum,
                                                         const QByteArray& data) {
  Q_UNUSED(numchunk);  // the packet's chunk count is not needed: the announcement gave it
  if (!Sender) return;
  if (IsMainThread()) {
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    FOneShots.Start(QStringLiteral("ClientWebRTCReceiveFileToPrint"), [=] {
      if (const auto self = weak.lock()) self->ClientWebRTCReceiveFileToPrint(Sender, idfile, chunk, numchunk, ChunkSize,
                                                                              Checksum, data);
    });
    return;
  }
  try {
    const QString id = Sender->GetIdPeer();
    if (Sender->GetPeerType() != TPeerType::TPType_Host)
      return LogRefused(id, QStringLiteral("print chunk"), "wrong direction");
    if (!TTFileToPrint::IsValidId(idfile)) return LogRefused(id, QStringLiteral("print chunk"), "bad id");
    const auto file = GetFileToPrint(idfile);
    if (!file || !file->FileName().isEmpty()) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint]  ") + idfile + QStringLiteral(" not found "), true,
               false);
      return;
    }
    if (file->Sender() != id) return LogRefused(id, QStringLiteral("print chunk"), "not announced by it");
    if (!file->WriteChunk(chunk, Checksum, ChunkSize, data))
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] Receive : ") + idfile + QStringLiteral(" not check "),
               true, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveFileToPrint] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveFileToPrint] EX unknown"), true, false);
  }
}

// ---- The print words -----------------------------------------------------------------------------

bool TQXTCDesktopControl::HandlePrintWord(const TPeerRef& Sender, const TWordSender& From, const QStringList& f) {
  const QString word = f.value(1);
  const QString origin = QStringLiteral("[ClientWebRTCReceiveData]");
  // The ids of print files are this program's own: anything else is refused before it is
  // looked up or logged.
  if ((word == QLatin1String("CSMFTP") || word == QLatin1String("ERFTP")) && !TTFileToPrint::IsValidId(f.value(2))) {
    LogRefused(From.Id, word, "bad id");
    return true;
  }
  if (word == QLatin1String("CRMFTP")) {
    AcceptFileToPrint(GetPeer(From.Id), f.value(2), toInt64Or(f.value(3), 0), toIntOr(f.value(4), 0), origin);
    return true;
  }
  if (word == QLatin1String("CSMFTP")) {
    if (GetPeer(From.Id) && !FStopSendFileControlPrinter.load())
      SendChunkOfFileToPrint(f.value(2), toIntOr(f.value(3), 0), From.Id);
    return true;
  }
  if (word == QLatin1String("AFTP")) {
    RemoveAllFileToPrintToPeer(From.Id);
    return true;
  }
  if (word == QLatin1String("ERFTP")) {
    EndFileToPrint(From.Id, f.value(2), f.value(3).isEmpty() ? QChar() : f.value(3).at(0), origin);
    return true;
  }
  Q_UNUSED(Sender);
  return false;
}
