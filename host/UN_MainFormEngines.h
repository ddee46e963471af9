#pragma once
// The session engine, the file-transfer engine and the WebRTC client that the main window
// owns, configured at its start. Kept apart from the window's interface declarations.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TQXTCDesktopControl;
class TQXTCFileTransfer;
class TWebRtcClientVcl;

struct TMainFormEngines {
  using TClientFactory = std::function<std::shared_ptr<TWebRtcClientVcl>()>;

  std::shared_ptr<TQXTCDesktopControl> RTCDesktopControl;
  std::shared_ptr<TQXTCFileTransfer> QXTCFileTrans;
  // The WebRTC client; the session engine shares it. None when no factory was given.
  std::shared_ptr<TWebRtcClientVcl> rtcClient;

  // Creates and configures the engines (folders, logs, debug flag, recorder library) and,
  // with a factory, the WebRTC client, which binds the engine library as it is made.
  static std::unique_ptr<TMainFormEngines> Create(TClientFactory MakeClient = nullptr);
  ~TMainFormEngines();
  // The client's engine library is bound. Otherwise, with a factory, the client is made
  // again (the library is loaded again) and handed to the session engine; Why then tells
  // why the library is not usable.
  bool EngineUsable(QString& Why);
  // Switches the client off when it is active.
  void DeactivateClient();
  // The client's own log file (no client: nothing).
  void SetClientLogFile(const QString& FileName);
  void SetClientSessionNumber(int Session);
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
 private:
  TClientFactory makeClient_;
  bool clientChecked_ = false;
};
