/*
 * Creates the session engine and the file-transfer engine, configures them from the program-wide
 * folders and flags, and links them to each other. Create is the way to a usable object: the
 * forwarding methods below use both pointers without a check. The destructor undoes the link
 * before it releases the engines.
 */
#include "UN_MainFormEngines.h"

#include <QFileInfo>

#include "QXTCDesktopControl.h"
#include "QXTCFileTransfer.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"

std::unique_ptr<TMainFormEngines> TMainFormEngines::Create() {
  auto e = std::make_unique<TMainFormEngines>();
  e->RTCDesktopControl = TQXTCDesktopControl::Create();
  auto& dc = *e->RTCDesktopControl;
  dc.SetLogPath(GV_ProgramLogPath);
  dc.SetLogActive(true);
  dc.SetDebugOn(GV_DebugMode.load());
  dc.SetDesktopPath(GV_DesktopPath.get());
  // The file is looked for by its full name, but the engine is given the folder. A missing file is
  // logged and the start goes on without a recorder path.
  const QString recorder = GV_ProgramDataPath + QStringLiteral("KOLTVideoRec.dll");
  if (QFileInfo::exists(recorder))
    dc.SetVideoRecorderDLLPath(GV_ProgramDataPath);
  else
    GF_WriteLog(QStringLiteral("[TPrimaryForm.FormCreate] SetVideoRecorderDLLPath ") + recorder +
                QStringLiteral("  not found "));
  e->QXTCFileTrans = TQXTCFileTransfer::Create();
  auto& ft = *e->QXTCFileTrans;
  ft.SetLogPath(GV_ProgramLogPath);
  ft.SetLogActive(true);
  ft.SetDebugOn(GV_DebugMode.load());
  ft.SetTempPath(GV_TempWorkPath);
  // Each engine learns of the other, so both must exist before this point.
  dc.SetFileTransfer(e->QXTCFileTrans);
  ft.SetDesktopControl(e->RTCDesktopControl);
  return e;
}

TMainFormEngines::~TMainFormEngines() {
  // The session engine gives up its file-transfer engine first, so it does not go on using one
  // that is being released. The check covers an object that was constructed without Create.
  if (RTCDesktopControl) RTCDesktopControl->SetFileTransfer(nullptr);
  QXTCFileTrans.reset();
  RTCDesktopControl.reset();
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
