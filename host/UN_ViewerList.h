#pragma once
// The desktop viewers of the remote hosts this computer controls, one TPipeViewer per host
// ID, and the relay that hands a remote host's peer messages to its viewer (starting the
// viewer first when this computer is connecting to that host). The list is guarded; its
// entries are held by shared reference, so a caller keeps the entry it took while another
// thread removes it. Also the session thumbnails a viewer hands over in shared memory.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "UN_PipeViewer.h"
#include "UN_HostVars.h"
#include "UN_SiblingPrograms.h"

namespace corvane::platform {
class SharedMemory;
}

// What GF_CreateViewer gives every new entry: the main window, its handle, the user
// database's folder, the viewer's seams, and how a viewer is started.
struct TViewerListContext {
  IRemoteMainFormWeak PrimaryForm;
  uint64_t MHandle = 0;
  QString DBPath;
  TViewerSeams Seams = GF_DefaultViewerSeams();
  // Starts a desktop viewer for the host; its process id, 0 when it could not be started.
  std::function<uint32_t(const QString& IdHost, const QString& Device)> StartViewer =
      [](const QString& IdHost, const QString& Device) {
        return GF_StartQXDesktopViewer(IdHost, Device, GV_bIsSystemUser.load());
      };
};

class TViewerList {
 public:
  void SetContext(TViewerListContext Context);
  TViewerListContext Context() const;
  // The entry of ID (exact comparison) and its index; null and -1 when there is none.
  std::shared_ptr<TPipeViewer> Get(const QString& ID, int* Index = nullptr) const;
  // A new entry at the end; null when ID has one already.
  std::shared_ptr<TPipeViewer> Create(const QString& ID);
  // Takes the entry out, keeping the order of the others; the list's reference goes with it.
  bool Remove(const QString& ID);
  // The same for an entry that is gone (TPipeViewer::Gone); true also when ID has none, false
  // when its entry is a viewer still there. A gone viewer of ID that was retired goes too.
  bool RemoveGone(const QString& ID);
  // Takes the entry of ID out and tells its viewer to close: a new viewer of the host can be
  // listed at once, while the old one is kept aside until its program has ended (RemoveGone).
  bool Retire(const QString& ID);
  // The viewer whose request to reach its host again (within WithinMs before NowMs, the oldest
  // first) a refusal of the server answers, taken once; null when none asked.
  std::shared_ptr<TPipeViewer> TakeRefusedReconnection(int64_t NowMs, int64_t WithinMs);
  std::vector<std::shared_ptr<TPipeViewer>> Entries() const;
  int Count() const;
  // The entries whose session is open (TPipeViewer::SessionOpen).
  int OpenCount() const;
  void Clear();

 private:
  mutable std::mutex _lock;
  TViewerListContext _context;
  std::vector<std::shared_ptr<TPipeViewer>> _entries;
  std::vector<std::shared_ptr<TPipeViewer>> _retired;
};

extern TViewerList GV_ViewerList;

// The signalling server answers a peer message it does not pass on with "IDNOTFOUND", which
// names no computer: a viewer's request to reach its host again waits this long for it.
inline constexpr int64_t kReconnectionRefusalMs = 10000;

std::shared_ptr<TPipeViewer> GF_GetViewer(const QString& ID, int& Index);
std::shared_ptr<TPipeViewer> GF_CreateViewer(const QString& ID);
bool GF_RemoveViewer(const QString& ID);
bool GF_RemoveGoneViewer(const QString& ID);

// What the main window read from a remote host's peer message besides its sender.
struct TRelayFacts {
  bool IsNotElevated = false;
  bool SystemAudioEnabled = false;
  QString GuidHost;
};
// Hands a remote host's peer message to its desktop viewer. A viewer is started only for the
// host of the connection attempt under way (GV_NewConnectionParam) when it has none yet; a
// message of any other sender, or a sender that is not a nine-digit ID, is dropped and
// logged. True when the message was written or waits for the viewer's connection.
bool GF_RelayPeerMessageToViewer(const QString& FromId, const QString& PeerMessage, const TRelayFacts& Facts = {});


// Opens the thumbnail mapping Name of at least Size bytes; null when it does not exist or is
// smaller. The view is released when the result goes.
std::unique_ptr<corvane::platform::SharedMemory> GF_LoadIMGFromMappedFile(const QString& Name, int64_t Size);
// Stores a session's duration and thumbnail in the host's history row (database in DBPath).
// Answers through Answer ("ACTDONE" for "UPDSST") after a thumbnail store. A thumbnail whose
// mapping is missing, or whose announced size is smaller than the picture, is refused.
void DoUpdateHostHistory(const QString& DBPath, const QString& ID, int time_passed, const QString& imgName,
                         int64_t buff_size, int width, int height, const std::function<void(const QString&)>& Answer);
