/*
 * Holds the desktop control, the file transfer and the WebRTC client behind the main window, wires
 * them together and tears them down in a set order. Create builds the first two and, given a
 * factory, the client; EngineUsable later reports whether the client can connect and makes a new
 * one after a failure. The remaining methods pass calls on: those for the client tolerate its
 * absence, while those for the two engines need an object that Create made.
 */
#include "UN_MainFormEngines.h"

#include <QFileInfo>

#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "QXTCVideoRecorder.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "WebrtcClientVcl.h"

namespace {

// The recorder library: where the start puts it (the program's data folder, from the
// program's resources), else where it is installed, next to the program. The folder, or
// empty when neither has it.
QString recorderFolder() {
  static const QString file = QStringLiteral("libKOLTVideoRec.so");
  // The data folder wins when both have the library. Each folder must end with a separator, as the
  // file name is appended directly.
  for (const QString& folder : {GV_ProgramDataPath, GV_AppPath})
    if (!folder.isEmpty() && QFileInfo::exists(folder + file)) return folder;
  return QString();
}

}  // namespace

std::unique_ptr<TMainFormEngines> TMainFormEngines::Create(TClientFactory MakeClient) {
  auto e = std::make_unique<TMainFormEngines>();
  e->makeClient_ = std::move(MakeClient);
  e->RTCDesktopControl = TQXTCDesktopControl::Create();
  auto& dc = *e->RTCDesktopControl;
  dc.SetLogPath(GV_ProgramLogPath);
  dc.SetLogActive(true);
  dc.SetDebugOn(GV_DebugMode.load());
  dc.SetDesktopPath(GV_DesktopPath.get());
  const QString recorder = recorderFolder();
  // Set in every case, even when no library file was found and the path below stays unset.
  dc.SetRecorderBinding({&TVideoRecClass::InitializeWrapper, &TVideoRecClass::FinalizeWrapper});
  if (!recorder.isEmpty())
    dc.SetVideoRecorderDLLPath(recorder);
  else
    GF_WriteLog(QStringLiteral("[TPrimaryForm.FormCreate] SetVideoRecorderDLLPath ") + GV_AppPath +
                QStringLiteral("libKOLTVideoRec.so  not found "));
  e->QXTCFileTrans = TQXTCFileTransfer::Create();
  auto& ft = *e->QXTCFileTrans;
  ft.SetLogPath(GV_ProgramLogPath);
  ft.SetLogActive(true);
  ft.SetDebugOn(GV_DebugMode.load());
  ft.SetTempPath(GV_TempWorkPath);
  // The two engines are told about each other; the destructor takes the file transfer out of the
  // desktop control again before it releases either.
  dc.SetFileTransfer(e->QXTCFileTrans);
  ft.SetDesktopControl(e->RTCDesktopControl);
  if (e->makeClient_) {
    e->rtcClient = e->makeClient_();
    if (e->rtcClient) dc.SetClientWebRTC(e->rtcClient);
  }
  return e;
}

TMainFormEngines::~TMainFormEngines() {
  if (RTCDesktopControl) {
    // Detached first, so the desktop control no longer refers to the file transfer or the client
    // while they are released.
    RTCDesktopControl->SetFileTransfer(nullptr);
    RTCDesktopControl->SetClientWebRTC(nullptr);
  }
  QXTCFileTrans.reset();
  RTCDesktopControl.reset();
  // Last: releasing the client releases the engine library.
  if (rtcClient && rtcClient->Active()) rtcClient->SetActive(false);
  rtcClient.reset();
}

bool TMainFormEngines::EngineUsable(QString& Why) {
  // Why stays empty whenever the answer is true.
  Why.clear();
  if (rtcClient && rtcClient->ReadyForConnection()) return true;
  if (!makeClient_) {
    Why = QStringLiteral("no WebRTC client");
    return false;
  }
  // The client binds the library when it is made. The first check reads the client of the
  // start; every later one replaces a client that failed by a new one, which tries again.
  if (!rtcClient || clientChecked_) {
    // The failed client is detached and released before its successor is made, since its release
    // also lets go of the engine library.
    if (RTCDesktopControl) RTCDesktopControl->SetClientWebRTC(nullptr);
    rtcClient.reset();
    rtcClient = makeClient_();
    if (!rtcClient) {
      Why = QStringLiteral("no WebRTC client");
      return false;
    }
    if (RTCDesktopControl) RTCDesktopControl->SetClientWebRTC(rtcClient);
  }
  // Marks the present client as examined: if it fails now, the next call replaces it. With a
  // client from Create, the first call only checks and the second makes a new one.
  clientChecked_ = true;
  if (rtcClient->ReadyForConnection()) return true;
  Why = rtcClient->BindError().trimmed();
  // Another component of this process holds the library: nothing was loaded for this one.
  if (Why.isEmpty()) Why = QStringLiteral("the engine library is bound by another component");
  return false;
}

void TMainFormEngines::DeactivateClient() {
  if (rtcClient && rtcClient->Active()) rtcClient->SetActive(false);
}

void TMainFormEngines::SetClientLogFile(const QString& FileName) {
  // Only the present client gets the name; EngineUsable does not pass it to one it makes later.
  if (rtcClient) rtcClient->SetLogFileName(FileName);
}

void TMainFormEngines::SetClientSessionNumber(int Session) {
  if (rtcClient) rtcClient->SessionNumber(Session);
}

void TMainFormEngines::SetIdentity(const QString& Id, const QString& Password) {
  RTCDesktopControl->SetID(Id);
  RTCDesktopControl->SetPassword(Password);
}

int TMainFormEngines::PeerCount() const { return RTCDesktopControl->GetCountPeers(); }
bool TMainFormEngines::SessionConnected() const { return RTCDesktopControl->Connected(); }
void TMainFormEngines::ConnectSession() { RTCDesktopControl->Connect(); }
void TMainFormEngines::DisconnectSession() { RTCDesktopControl->Disconnect(); }
int TMainFormEngines::ControllerCount() const { return RTCDesktopControl->GetControls().Count(); }

void TMainFormEngines::StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) {
  QXTCFileTrans->StopTransferFile(idFile, ListType, Caller);
}
void TMainFormEngines::StopTransferDragAndDropFile(const QString& idFile) {
  QXTCFileTrans->StopTransferDragAndDropFile(idFile);
}
void TMainFormEngines::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                              const QString& DestPath, const QString& DeviceType,
                                                              bool OnFileTransfer, bool Clipboard) {
  QXTCFileTrans->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer,
                                                        Clipboard);
}
