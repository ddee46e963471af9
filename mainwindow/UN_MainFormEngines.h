#pragma once
// The session engine and the file-transfer engine that the main window owns, configured
// at its start. Kept apart from the window's interface declarations.

#include <QString>
#include <QStringList>

#include <memory>

class TQXTCDesktopControl;
class TQXTCFileTransfer;

struct TMainFormEngines {
  std::shared_ptr<TQXTCDesktopControl> RTCDesktopControl;
  std::shared_ptr<TQXTCFileTransfer> QXTCFileTrans;

  // Creates and configures both (folders, logs, debug flag, recorder library).
  static std::unique_ptr<TMainFormEngines> Create();
  ~TMainFormEngines();
  void SetIdentity(const QString& Id, const QString& Password);
  int PeerCount() const;
  // The session engine's link to the signalling side.
  bool SessionConnected() const;
  void ConnectSession();
  void DisconnectSession();
  int ControllerCount() const;
  void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller);
  void StopTransferDragAndDropFile(const QString& idFile);
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType,
                                              bool OnFileTransfer, bool Clipboard);
};
