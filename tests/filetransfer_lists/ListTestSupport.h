#pragma once
// A viewer that records the lists it gets and a session engine that records what is sent and
// hands out a transfer engine.

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

#include "../filetransfer/DesktopControlStub.h"
#include "NullViewer.h"
#include "QXTCInterfaces.h"

class ListViewer final : public session_test::NullViewer {
 public:
  std::mutex lock;
  std::vector<QStringList> fileLists, removed;

  QString GetID() override { return QStringLiteral("222222222"); }
  void SetFileList(const QStringList& v) override {
    std::lock_guard l(lock);
    fileLists.push_back(v);
  }
  void RemovedFiles(const QStringList& v) override {
    std::lock_guard l(lock);
    removed.push_back(v);
  }
  ViewerStatus GetStatus() override { return ViewerStatus{}; }
};

struct SentPack {
  QString peer;
  TPackType type;
  QString text;
  QByteArray data;
};

class ListDesktopControl final : public TDesktopControlStub {
 public:
  std::mutex lock;
  std::vector<SentPack> sent;
  std::vector<QString> logs;
  std::shared_ptr<IWinViewer> viewer;
  std::shared_ptr<IFileTransfer> transfer;
  bool json = false;

  QString GetID() override { return QStringLiteral("111111111"); }
  // Only the ID that ListViewer reports finds the viewer; another ID gets null, as an unknown peer
  // would.
  std::shared_ptr<IWinViewer> IViewer(const QString& id) override {
    return id == QLatin1String("222222222") ? viewer : nullptr;
  }
  std::shared_ptr<IFileTransfer> getFileTransfer() override { return transfer; }
  bool PeerAcceptJSON(const QString&) override { return json; }
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, std::uint64_t&, bool,
                            const QByteArray& msg_data, int) override {
    std::lock_guard l(lock);
    sent.push_back({idPeer, SendType, msg_txt, msg_data});
    return true;
  }
  void WriteLog(const QString& msg, bool, bool) override {
    std::lock_guard l(lock);
    logs.push_back(msg);
  }
  // Swaps in an empty list under the lock, so a pack is handed out once and the next call returns
  // only what was sent since.
  std::vector<SentPack> takeSent() {
    std::lock_guard l(lock);
    return std::exchange(sent, {});
  }
};
