/*
 * Fills in the whole viewer interface with fixed answers, so that a test class only has to write
 * the calls it watches. No data member exists: setters drop their argument and the matching
 * getters go on giving zero, false, null or an empty list, whatever was set before.
 */
#pragma once
// An IWinViewer that keeps nothing: each call a test does not override does nothing and
// answers empty. Tests derive from it to watch what reaches a viewer.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "QXTCInterfaces.h"

namespace session_test {

// With no state there is nothing to lock here; a derived class that records calls from several
// threads brings its own mutex.
class NullViewer : public IWinViewer {
 public:
  QString GetID() override { return QString(); }
  int GetDesktopHostHeight() override { return 0; }
  int GetDesktopHostWidth() override { return 0; }
  int GetStatsFrameWidth() override { return 0; }
  int GetStatsFrameHeight() override { return 0; }
  void SetStatsFrameWidth(int) override {}
  void SetStatsFrameHeight(int) override {}
  void SetReadingStats(bool) override {}
  bool GetReadingStats() override { return false; }
  std::shared_ptr<THostPC> GetHostPC() override { return nullptr; }
  // Null goes together with the zero widths and heights above: there are no pixels to read.
  const std::uint8_t* getImage() override { return nullptr; }
  bool ISChanghingScreen() override { return false; }
  // The peer is not retained, so GetPeer still answers null afterwards and the viewer does not
  // keep the peer alive.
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
  // GetFileList stays empty after this call.
  void SetFileList(const QStringList&) override {}
  QStringList GetFileList() override { return {}; }
  void RemovedFiles(const QStringList&) override {}
  std::shared_ptr<IDesktopControl> GetDesktopControl() override { return nullptr; }
  TNotifyEvent GetOnDblClick() override { return nullptr; }
};

}  // namespace session_test
