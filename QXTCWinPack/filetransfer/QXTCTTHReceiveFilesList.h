#pragma once
// The work done for one received file-list packet: a listing or the deleted entries go to the
// viewer of the peer, a folder tree starts its reception, a delete list is carried out and
// answered.
//
// One object per packet; Execute runs it once on the caller's thread (the session engine runs
// it on a worker it owns). Exceptions are caught and logged here.
//
// Directions: L and D lists are taken only where this side has a viewer of the peer; an S list
// only when this side asked that peer for a folder tree with the same destination (see
// FL_ExpectFolderTree); an R list only when AllowChanges is set by the creator (the peer is a
// registered controller with file-sharing rights).

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "QXTCInterfaces.h"
#include "QXTCSessionPart.h"

// Records that a folder tree was asked of idPeer with DestPath as destination; the answer's
// destinations must lie in DestPath.
void FL_ExpectFolderTree(const QString& idPeer, const QString& DestPath);
// Takes the expectation of idPeer whose destination holds Dest; the destination asked for,
// or empty when there is none.
QString FL_TakeFolderTreeExpectation(const QString& idPeer, const QString& Dest);
// True when Dest is DestPath itself or a folder inside it (either separator, no ".." part).
bool FL_DestInside(const QString& Dest, const QString& DestPath);

class TTHReceiveFilesList {
 public:
  std::weak_ptr<IDesktopControl> DesktopControl;
  std::weak_ptr<ISecureSender> Sender;  // the answer to a delete list goes out through it
  QString IdPeer;
  QChar TypeList;
  QString Device;  // "PC", "MAC" or "LNX"
  QByteArray Data;
  bool AllowChanges = false;

  void Execute();

 private:
  void Log(const QString& msg, bool error);
  // Runs fn; an exception is logged as "[TTHReceiveFilesList." origin "]" what and its message.
  void Guard(const QString& origin, const QString& what, const std::function<void()>& fn);
  void ListFile(bool pc);
  void UpdateFile(bool pc);
  void SendFile(bool pc);
  void DeleteFile(bool pc);
  QStringList Entries(bool pc) const;
  std::shared_ptr<IDesktopControl> _dc;
};
