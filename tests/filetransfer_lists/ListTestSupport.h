#pragma once
// A viewer that records the lists it gets and a session engine that records what is sent and
// hands out a transfer engine.

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

#include "../filetransfer/DesktopControlStub.h"
#include "QXTCInterfaces.h"

class ListViewer final : public IWinViewer {
 public:
  std::mutex lock;
  std::vector<QStringList> fileLists, removed;

  QString GetID() override { return QStringLiteral("222222222"); }
  int GetDesktopHostHeight() override { return 0; }
  int GetDesktopHostWidth() override { return 0; }
  int GetStatsFrameWidth() override { return 0; }
  int GetStatsFrameHeight() override { return 0; }
  void SetStatsFrameWidth(int) override {}
  void SetStatsFrameHeight(int) override {}
  void SetReadingStats(bool) override {}
  bool GetReadingStats() override { return false; }
  std::shared_ptr<THostPC> GetHostPC() override { return nullptr; }
  const std::uint8_t* getImage() override { return nullptr; }
  bool ISChanghingScreen() override { return false; }
  void SetPeer(const TPeerRef&) override {}
  TPeerRef GetPeer() override { return nullptr; }
  void SetDesktopUnlocked() override {}
  void DisconnectedByTheHost(TReasonsToDisconnect) override {}
  bool SetDesktop(int, int) override { return false; }
  void SetStatus(ViewerStatus) override {}
  void SendMouseMove(int, int) override {}
  void SendMouseWheel(int, int, int) override {}
  void SendMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) override {}
  void SendMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) override {}
  void SendDoubleClick() override {}
  std::int64_t GetRecordingTime() override { return 0; }
  int GetConnectionAttempt() override { return 0; }
  void WriteLog(const QString&, bool, bool) override {}
  void TryToReconnetHost(std::int64_t) override {}
  bool ControlConnectionStatus() override { return false; }
  bool ClosingConnection() override { return false; }
  void SetFileList(const QStringList& v) override {
    std::lock_guard l(lock);
    fileLists.push_back(v);
  }
  QStringList GetFileList() override { return {}; }
  void RemovedFiles(const QStringList& v) override {
    std::lock_guard l(lock);
    removed.push_back(v);
  }
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return nullptr; }
  TNotifyEvent GetOnDblClick() override { return nullptr; }
  void SetDesktopControl(const std::weak_ptr<IDesktopControl>&) override {}
  ViewerStatus GetStatus() override { return ViewerStatus{}; }
  bool GetisRDPGUI() override { return false; }
  void SetisRDPGUI(bool) override {}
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
  std::vector<SentPack> takeSent() {
    std::lock_guard l(lock);
    return std::exchange(sent, {});
  }
};
