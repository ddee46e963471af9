/*
 * Keeps the desktop viewers in two vectors under one mutex: listed entries, at most one per host
 * ID, and retired ones kept until their program has ended. GF_RelayPeerMessageToViewer looks the
 * sender up, starts and lists a viewer when the connection attempt under way is for that host, and
 * passes the message on. The mutex is not recursive, so nothing called while it is held may call
 * back into the list. The thumbnail functions at the end use none of this state.
 */
#include "UN_ViewerList.h"
#include "QXTCPipeCodec.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "Processes.h"
#include "SharedMemory.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_LanguageFunction.h"
#include "UN_PipeServer.h"
#include "UN_RemoteScurityOptions.h"

TViewerList GV_ViewerList;

// ---------------------------------------------------------------------------------------
// The list

void TViewerList::SetContext(TViewerListContext Context) {
  std::lock_guard<std::mutex> lock(_lock);
  _context = std::move(Context);
}

// Returns a copy, so the relay can run StartViewer, which launches a program, without holding the
// lock.
TViewerListContext TViewerList::Context() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _context;
}

std::shared_ptr<TPipeViewer> TViewerList::Get(const QString& ID, int* Index) const {
  std::lock_guard<std::mutex> lock(_lock);
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i]->_IDHost == ID) {
      // The index holds only until the lock is released: a removal shifts the entries behind it.
      // The returned pointer stays valid.
      if (Index) *Index = int(i);
      return _entries[i];
    }
  }
  if (Index) *Index = -1;
  return nullptr;
}

std::shared_ptr<TPipeViewer> TViewerList::Create(const QString& ID) {
  std::lock_guard<std::mutex> lock(_lock);
  // The check and the push share one lock, so when two threads create the same ID at once, one
  // gets the new entry and the other null.
  for (const auto& e : _entries)
    if (e->_IDHost == ID) return nullptr;
  auto viewer = std::make_shared<TPipeViewer>(ID, _context.DBPath, _context.PrimaryForm, _context.MHandle, _context.Seams);
  _entries.push_back(viewer);
  return viewer;
}

bool TViewerList::Remove(const QString& ID) {
  std::shared_ptr<TPipeViewer> removed;
  {
    std::lock_guard<std::mutex> lock(_lock);
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
      if ((*it)->_IDHost == ID) {
        removed = std::move(*it);
        _entries.erase(it);
        break;
      }
    }
  }
  // The object (its pipe and worker) goes outside the lock, with the last holder.
  return removed != nullptr;
}

bool TViewerList::RemoveGone(const QString& ID) {
  std::shared_ptr<TPipeViewer> removed;
  std::vector<std::shared_ptr<TPipeViewer>> retired;
  {
    std::lock_guard<std::mutex> lock(_lock);
    // Runs before the listed entry is examined, so gone retired viewers of ID leave the list even
    // when the result is false. They are moved to a local vector, which is destroyed after the
    // unlock.
    for (auto r = _retired.begin(); r != _retired.end();) {
      if ((*r)->_IDHost == ID && (*r)->Gone()) {
        retired.push_back(std::move(*r));
        r = _retired.erase(r);
      } else {
        ++r;
      }
    }
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const auto& v) { return v->_IDHost == ID; });
    if (it == _entries.end()) return true;
    if (!(*it)->Gone()) return false;
    removed = std::move(*it);
    _entries.erase(it);
  }
  return true;
}

bool TViewerList::Retire(const QString& ID) {
  std::shared_ptr<TPipeViewer> retired;
  {
    std::lock_guard<std::mutex> lock(_lock);
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const auto& v) { return v->_IDHost == ID; });
    if (it == _entries.end()) return false;
    retired = *it;
    _entries.erase(it);
    // Moved within one lock, so the viewer is never missing from both lists. Create checks only
    // _entries and can therefore list ID again while this one is still closing.
    _retired.push_back(retired);
  }
  retired->SendDiscconectAndClose();
  return true;
}

std::shared_ptr<TPipeViewer> TViewerList::TakeRefusedReconnection(int64_t NowMs, int64_t WithinMs) {
  std::lock_guard<std::mutex> lock(_lock);
  std::shared_ptr<TPipeViewer> oldest;
  int64_t oldestAsked = 0;
  for (const auto& v : _entries) {
    const int64_t asked = v->ReconnectionAskedMs();
    // 0 means that nothing was asked. The limit itself still counts: with NowMs 20000 and WithinMs
    // 10000, a request made at 10000 is kept and one made at 9999 is skipped.
    if (asked == 0 || NowMs - asked > WithinMs) continue;
    if (!oldest || asked < oldestAsked) {
      oldest = v;
      oldestAsked = asked;
    }
  }
  // If the oldest request can no longer be taken, the result is null; the next oldest is not
  // tried.
  return oldest && oldest->TakeReconnectionAsked(oldestAsked) ? oldest : nullptr;
}

std::vector<std::shared_ptr<TPipeViewer>> TViewerList::Entries() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _entries;
}

int TViewerList::Count() const {
  std::lock_guard<std::mutex> lock(_lock);
  return int(_entries.size());
}

int TViewerList::OpenCount() const {
  std::lock_guard<std::mutex> lock(_lock);
  return int(std::count_if(_entries.begin(), _entries.end(), [](const auto& v) { return v->SessionOpen(); }));
}

void TViewerList::Clear() {
  std::vector<std::shared_ptr<TPipeViewer>> all, retired;
  {
    // Both lists are emptied in one step; the entries are released after the unlock, except those
    // a caller still holds.
    std::lock_guard<std::mutex> lock(_lock);
    all.swap(_entries);
    retired.swap(_retired);
  }
}

std::shared_ptr<TPipeViewer> GF_GetViewer(const QString& ID, int& Index) { return GV_ViewerList.Get(ID, &Index); }
std::shared_ptr<TPipeViewer> GF_CreateViewer(const QString& ID) { return GV_ViewerList.Create(ID); }
bool GF_RemoveViewer(const QString& ID) { return GV_ViewerList.Remove(ID); }
bool GF_RemoveGoneViewer(const QString& ID) { return GV_ViewerList.RemoveGone(ID); }

// ---------------------------------------------------------------------------------------
// The relay

bool GF_RelayPeerMessageToViewer(const QString& FromId, const QString& PeerMessage, const TRelayFacts& Facts) {
  if (!GF_IsNineDigitID(FromId)) {
    GF_WriteLog(QStringLiteral("[GF_RelayPeerMessageToViewer] dropped: sender is not an ID"), true);
    return false;
  }
  int index = -1;
  auto viewer = GF_GetViewer(FromId, index);
  if (!viewer) {
    // A local copy, so the device and video quality used below belong to the same attempt as the
    // ID compared here.
    const TNewConnectionParam conn = GV_NewConnectionParam.get();
    if (conn.IdTHost != FromId) {
      GF_WriteLog(QStringLiteral("[GF_RelayPeerMessageToViewer] dropped: no connection to ") + FromId, true);
      return false;
    }
    const TViewerListContext ctx = GV_ViewerList.Context();
    uint32_t pid = GV_PID_DebugViewer.load();
    // A nonzero GV_PID_DebugViewer stands in for a started viewer, and StartViewer is then not
    // called.
    if (pid == 0 && ctx.StartViewer) pid = ctx.StartViewer(FromId, conn.Device);
    if (pid == 0) {
      GF_WriteLog(QStringLiteral("[GF_RelayPeerMessageToViewer] no viewer for ") + FromId, true);
      return false;
    }
    viewer = GF_CreateViewer(FromId);
    if (!viewer) viewer = GF_GetViewer(FromId, index);  // made meanwhile by another thread
    else {
      // Only the thread that created the entry fills it in, and it does so before StartConnecting.
      viewer->_pid = pid;
      viewer->_device = conn.Device;
      viewer->_VideoQuality = conn.VideoQuality;
      viewer->_IsNotElevated = Facts.IsNotElevated;
      viewer->_SystemAudioEnabled = Facts.SystemAudioEnabled;
      if (!Facts.GuidHost.isEmpty()) viewer->SetGuidHost(Facts.GuidHost);
      viewer->StartConnecting();
    }
    // Still null when the other thread's entry was removed again before the second lookup.
    if (!viewer) return false;
  }
  return viewer->Relay(PeerMessage);
}

// ---------------------------------------------------------------------------------------
// Starting a viewer

// ---------------------------------------------------------------------------------------
// Session thumbnails

std::unique_ptr<corvane::platform::SharedMemory> GF_LoadIMGFromMappedFile(const QString& Name, int64_t Size) {
  return UN_Attempt(
      [&]() -> std::unique_ptr<corvane::platform::SharedMemory> {
        // Checked before the cast, because a negative Size would become a huge size_t.
        if (Name.isEmpty() || Size <= 0) return nullptr;
        return corvane::platform::SharedMemory::open(Name, size_t(Size));
      },
      [&](const std::exception& e) {
        GF_WriteLog(QStringLiteral("[GF_LoadIMGFromMappedFile] EX ") + QString::fromUtf8(e.what()));
        return nullptr;
      });
}

void DoUpdateHostHistory(const QString& DBPath, const QString& ID, int time_passed, const QString& imgName,
                         int64_t buff_size, int width, int height, const std::function<void(const QString&)>& Answer) {
  if (!imgName.isEmpty() && width > 0 && height > 0) {
    // Three bytes per pixel, so 320 x 180 needs 172800. Widening width first keeps the product in
    // 64 bits: 40000 x 40000 x 3 is 4800000000, too large for a 32-bit int.
    const int64_t picture = int64_t(width) * height * 3;
    if (buff_size < picture) {
      GF_WriteLog(QStringLiteral("[DoUpdateHostHistory] thumbnail refused: %1 bytes announced for %2").arg(buff_size).arg(picture),
                  true);
      return;
    }
    const auto view = GF_LoadIMGFromMappedFile(imgName, buff_size);
    if (!view) {
      GF_WriteLog(QStringLiteral("[DoUpdateHostHistory] no mapping ") + imgName, true);
      return;
    }
    TDBUser db(DBPath);
    if (const QString err = db.ConnectDBNoCreate(); !err.isEmpty() || !db.Connected()) {
      GF_WriteLog(QStringLiteral("[DoUpdateHostHistory] ") + err, true);
      return;
    }
    // Reads straight from the mapping, so view must outlive this call.
    db.UpdateHystory(ID, time_passed, view->data(), buff_size, width, height);
    if (Answer) Answer(GF_PipeJson({{"command", PipeCmd::ACTDONE}, {"OP", PipeCmd::UPDSST}}));
    return;  // the view is released here
  }
  // Reached without a picture name or with a width or height that is not positive: only the
  // duration is stored, and Answer is not called.
  TDBUser db(DBPath);
  if (db.ConnectDBNoCreate().isEmpty() && db.Connected()) db.UpdateConnectionDuration(ID, time_passed);
}
