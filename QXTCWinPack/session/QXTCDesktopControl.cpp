#include "QXTCDesktopControl.h"

#include "QXTCChatPart.h"
#include "QXTCClipboardPart.h"

#include "QXTCDesktopEvents.h"
#include "QXTCDesktopControlScreen.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringDecoder>
#include <QStringEncoder>

#include <chrono>
#include <thread>

#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCHostFiles.h"
#include "QXTCHostPrinting.h"
#include "QXTCReceiveDataBytesEventThread.h"
#include "QXTCSecureSender.h"
#include "QXTCUtils.h"
#include "UN_GlobalFunctions.h"

namespace {

constexpr int kSecureSendRetryMs = 50;
constexpr int kDefaultSendTimeOutMs = 3000;

struct TCloseWord {
  CT_TReasonsToDisconnect Program;
  TReasonsToDisconnect Engine;
  const char* Word;
};
constexpr TCloseWord kCloseWords[] = {
    {CT_TReasonsToDisconnect::toUpdate, TReasonsToDisconnect::toUpdate, "|CCloseTU|"},
    {CT_TReasonsToDisconnect::toRestart, TReasonsToDisconnect::toRestart, "|CCloseTR|"},
    {CT_TReasonsToDisconnect::toDisconnect, TReasonsToDisconnect::toDisconnect, "|CClose|"},
    {CT_TReasonsToDisconnect::toIstallService, TReasonsToDisconnect::toIstallService, "|CCloseIS|"},
    {CT_TReasonsToDisconnect::toChangeDisplaySettings, TReasonsToDisconnect::toChangeDisplaySettings, "|CCloseDS|"},
    {CT_TReasonsToDisconnect::toRestartSystem, TReasonsToDisconnect::toRestartSystem, "|CCloseRS|"},
};

const QString kCloseCall = QStringLiteral("|Exec|CCall|");

QString BoolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

QString CloseWordForReason(CT_TReasonsToDisconnect Reason) {
  for (const auto& w : kCloseWords)
    if (w.Program == Reason) return QString::fromLatin1(w.Word);
  return QString();
}

std::optional<TReasonsToDisconnect> ReasonFromCloseWord(const QString& Text) {
  for (const auto& w : kCloseWords)
    if (Text == QLatin1String(w.Word)) return w.Engine;
  return std::nullopt;
}

// ---- Construction ------------------------------------------------------------------------

std::shared_ptr<TQXTCDesktopControl> TQXTCDesktopControl::Create(std::shared_ptr<corvane::platform::Clock> Clock) {
  auto self = std::make_shared<TQXTCDesktopControl>(TPrivate{}, std::move(Clock));
  const std::weak_ptr<IDesktopControl> weak = self;
  self->FTDesktopEvent = std::make_unique<TTDesktopEvent>(weak);
  self->FTReceiveDataBytesEvent = std::make_unique<TTReceiveDataBytesEvent>(weak);
  self->InitScreen();
  self->InitProtocol();
  return self;
}

bool TQXTCDesktopControl::Release(std::shared_ptr<TQXTCDesktopControl>& Component, int TimeoutMs) {
  if (!Component) return true;
  const auto ended = Component->FEnd.Ended;
  // Its threads stop at their next look and wait for the main thread no more.
  Component->FStopAllThread.store(true);
  Component->FMainThread.Abandon();
  Component.reset();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!ended->load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (IsMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TQXTCDesktopControl::TQXTCDesktopControl(TPrivate, std::shared_ptr<corvane::platform::Clock> Clock)
    : FClock(Clock ? std::move(Clock) : corvane::platform::systemClock()), FVersion(UT_GetAppVersion()) {
  FSecureSender = std::make_unique<TQXTCSecureSender>(
      *this, FClock, [this] { return Client(); },
      [this](const QString& idPeer, const QByteArray& List) { RememberSharedClipboardFiles(idPeer, List); });
  FHostFiles = MakeHostFiles();
  FHostPrinting = MakeHostPrinting();
}

TQXTCDesktopControl::~TQXTCDesktopControl() {
  FStopAllThread.store(true);
  // Nothing waits for the main thread from here on.
  FMainThread.Abandon();
  std::shared_ptr<IFileTransfer> transfer;
  std::shared_ptr<TWebRtcClientVcl> client;
  {
    std::lock_guard lock(FClientLock);
    transfer = std::move(FFileTransfer);
    client = std::move(FClientWebRTC);
  }
  if (transfer) transfer->SetDesktopControl({});
  if (client) UnbindClient(client);
  // No new item can arrive: stop the queues and the one-shot threads.
  FTDesktopEvent.reset();
  FTReceiveDataBytesEvent.reset();
  FOneShots.JoinAll();
  FHostPrinting->Join();
  for (const auto& c : FControls.ToArray()) c->SetDisconnected(true);
  {
    std::lock_guard lock(FViewersLock);
    FDesktopViewers.clear();
  }
  std::lock_guard lock(FLogLock);
  FLogControl.reset();
}

// ---- Settings ----------------------------------------------------------------------------

std::shared_ptr<TWebRtcClientVcl> TQXTCDesktopControl::Client() const {
  std::lock_guard lock(FClientLock);
  return FClientWebRTC;
}

void TQXTCDesktopControl::SetClientWebRTC(const std::shared_ptr<TWebRtcClientVcl>& Value) {
  try {
    std::shared_ptr<TWebRtcClientVcl> previous;
    {
      std::lock_guard lock(FClientLock);
      previous = FClientWebRTC;
      FClientWebRTC = Value;
    }
    if (previous && previous != Value) UnbindClient(previous);
    if (Value) BindClient(Value);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SetClientWebRTC] EX: ") + QString::fromUtf8(e.what()), true, false);
  }
}

void TQXTCDesktopControl::BindClient(const std::shared_ptr<TWebRtcClientVcl>& c) {
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  c->OnReceiveData.Set([weak](const TPeerSender& s, const QString& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveData(s, d);
  });
  c->OnRenderFrame.Set([weak](TWebRtcClientVcl* s, bool l, bool y, int r, const QString& id, int w, int h) {
    if (const auto self = weak.lock()) self->ClientWebRTCRenderFrame(s, l, y, r, id, w, h);
  });
  c->OnReceiveDataByte.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveDataByte(s, d);
  });
  c->OnReceiveFilesList.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFilesList(s, d);
  });
  c->OnStatusChanged.Set([weak](const TPeerSender& s, TWebrtcState st) {
    if (const auto self = weak.lock()) self->ClientWebRTCOnStatusChanged(s, st);
  });
  c->OnReceiveCustomScreenIcon.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveCustomScreenIcon(s, d);
  });
  c->OnReceiveDesktopEvent.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveDesktopEvent(s, d);
  });
  c->OnReceiveCliBoard.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveClipBoard(s, d);
  });
  c->OnReceiveCliBoardHDROP.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveClipboardHDROP(s, d);
  });
  c->OnReceiveChatMessage.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveChatMessage(s, d);
  });
  c->OnReceiveFilesToDelete.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFilesToDelete(s, d);
  });
  c->OnReceiveFilesDeleted.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFilesDeleted(s, d);
  });
  c->OnReceiveFilesToSend.Set([weak](const TPeerSender& s, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFilesToSend(s, d);
  });
  c->OnReceiveFilesListFOO.Set([weak](const TPeerSender& s, QChar t, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFilesListFOO(s, t, d);
  });
  c->OnReceiveFileToPrint.Set([weak](const TPeerSender& s, const QString& id, int chunk, int count, int size,
                                     const QString& checksum, const QByteArray& d) {
    if (const auto self = weak.lock()) self->ClientWebRTCReceiveFileToPrint(s, id, chunk, count, size, checksum, d);
  });
}

void TQXTCDesktopControl::UnbindClient(const std::shared_ptr<TWebRtcClientVcl>& c) {
  c->OnReceiveData.Set(nullptr);
  c->OnRenderFrame.Set(nullptr);
  c->OnReceiveDataByte.Set(nullptr);
  c->OnReceiveFilesList.Set(nullptr);
  c->OnReceiveDesktopEvent.Set(nullptr);
  c->OnReceiveCliBoard.Set(nullptr);
  c->OnReceiveCliBoardHDROP.Set(nullptr);
  c->OnReceiveChatMessage.Set(nullptr);
  c->OnReceiveCustomScreenIcon.Set(nullptr);
  c->OnStatusChanged.Set(nullptr);
  c->OnReceiveFilesToDelete.Set(nullptr);
  c->OnReceiveFilesDeleted.Set(nullptr);
  c->OnReceiveFilesToSend.Set(nullptr);
  c->OnReceiveFilesListFOO.Set(nullptr);
  c->OnReceiveFileToPrint.Set(nullptr);
  c->OnGetStats.Set(nullptr);
}

void TQXTCDesktopControl::SetFileTransfer(const std::shared_ptr<IFileTransfer>& Value) {
  if (!Value) return;
  try {
    {
      std::lock_guard lock(FClientLock);
      FFileTransfer = Value;
    }
    Value->SetDesktopControl(weak_from_this());
    Value->SetSecureSender(std::weak_ptr<ISecureSender>(weak_from_this()));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SetFileTransfer] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[SetFileTransfer] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::SetLogPath(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FLogPath = Value;
}

QString TQXTCDesktopControl::LogPath() const {
  std::lock_guard lock(FTextLock);
  return FLogPath;
}

void TQXTCDesktopControl::SetLogActive(bool Value) {
  FLogActive.store(Value);
  const QString path = LogPath();
  if (!path.isEmpty()) {
    std::lock_guard lock(FLogLock);
    if (!FLogControl)
      FLogControl =
          std::make_unique<TTxtFileLog>(path + QStringLiteral("QXTC_DControl"), QStringLiteral(".log"), true);
  }
  if (const auto transfer = getFileTransfer()) {
    transfer->SetLogPath(path);
    transfer->SetLogActive(Value);
    transfer->SetDebugOn(FDebugOn.load());
  }
}

void TQXTCDesktopControl::WriteLog(const QString& msg, bool Error, bool WriteHovewer) {
  try {
    if (!FLogActive.load() || !(FDebugOn.load() || Error || WriteHovewer)) return;
    std::lock_guard lock(FLogLock);
    if (FLogControl) FLogControl->Log(msg);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TQXTCDesktopControl.WriteLog] EX unknown"), true);
  }
}

void TQXTCDesktopControl::LogEx(const QString& Origin, const std::exception& e) {
  WriteLog(Origin + QString::fromUtf8(e.what()), true, false);
}

void TQXTCDesktopControl::SetID(const QString& idRemote) {
  std::lock_guard lock(FTextLock);
  FID = idRemote;
}

QString TQXTCDesktopControl::GetID() {
  std::lock_guard lock(FTextLock);
  return FID;
}

void TQXTCDesktopControl::SetPassword(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FPassword = Value;
}

QString TQXTCDesktopControl::GetPassword() {
  std::lock_guard lock(FTextLock);
  return FPassword;
}

void TQXTCDesktopControl::SetDesktopPath(const QString& Value) {
  std::lock_guard lock(FTextLock);
  FDesktopPath = Value;
}

QString TQXTCDesktopControl::DesktopPath() const {
  std::lock_guard lock(FTextLock);
  return FDesktopPath;
}

QString TQXTCDesktopControl::IDControlLastAction() const {
  std::lock_guard lock(FTextLock);
  return FIDControlLastAction;
}

void TQXTCDesktopControl::SetVideoRecorderDLLPath(const QString& Path) {
  // The recorder library is loaded by the viewer side, which this program does not run.
  WriteLog(QStringLiteral("[TQXTCDesktopControl.SetVideoRecorderDLLPath] Error InitializeWrapper in ") + Path +
               QStringLiteral(" : no recorder binding"),
           true, false);
}

bool TQXTCDesktopControl::InStreaming() const {
  const auto c = Client();
  return c && c->InStreaming();
}

// ---- Accessors ---------------------------------------------------------------------------

std::shared_ptr<TWebRtcClientVcl> TQXTCDesktopControl::GetClientWebRTC() { return Client(); }

std::shared_ptr<IFileTransfer> TQXTCDesktopControl::getFileTransfer() {
  std::lock_guard lock(FClientLock);
  return FFileTransfer;
}

int TQXTCDesktopControl::GetCountPeers() {
  try {
    const auto c = Client();
    return c ? c->CountPeer() : 0;
  } catch (...) {
    WriteLog(QStringLiteral("[GetCountPeers] EX unknown"), true, false);
    return 0;
  }
}

TPeerRef TQXTCDesktopControl::GetPeer(const QString& id) {
  const auto c = Client();
  if (!c) return nullptr;
  std::shared_ptr<IPeer> peer;
  if (!c->GetPeer(id, peer)) return nullptr;
  return std::dynamic_pointer_cast<TPeer>(peer);
}

bool TQXTCDesktopControl::PeerAcceptJSON(const QString& idPeer) {
  const auto p = GetPeer(idPeer);
  return p && p->GetAllowJSONFileTransfer();
}

void TQXTCDesktopControl::GetStats(const QString& id) {
  if (const auto c = Client()) c->GetStats(id);
}

// ---- Sessions and peers ------------------------------------------------------------------

void TQXTCDesktopControl::Connect() {
  WriteLog(QStringLiteral("[TQXTCDesktopControl.Connect] "), false, false);
  FConnected.store(true);
  std::lock_guard lock(FViewersLock);
  FDesktopViewers.clear();
}

void TQXTCDesktopControl::Disconnect() {
  FConnected.store(false);
  RemoveAllControls();
  RemoveAllViewers(false);
}

TPeerRef TQXTCDesktopControl::AddPeer(const QString& id, int endpoint, bool isControl, int AtiveMonitor,
                                      const TPeerValues& PeerValues, bool ForceCGICapture) {
  TPeerRef result;
  try {
    WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer]  ClientWebRTC.AddPeer id: %1 endpoint: %2 isControl:%3 ")
                 .arg(id)
                 .arg(endpoint)
                 .arg(BoolText(isControl)),
             false, false);
    const auto c = Client();
    if (!c) {
      WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] ClientWebRTC NILL"), false, false);
      return nullptr;
    }
    if (isControl) {
      WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] TControlPC.create "), false, false);
      const auto control = std::make_shared<TControlPC>(
          id, PeerValues.Ipaddress_public, PeerValues.Ipaddress_lan, PeerValues.Computer_name,
          PeerValues.Computer_descr, PeerValues.Organization_name, PeerValues.VersionRemote, PeerValues.Device,
          PeerValues.FullRemoteVersion);
      WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] AddControl ") + id, false, false);
      if (ForceCGICapture) WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] ForceGDI Active "), false, false);
      c->SetForceCGICapture(ForceCGICapture);
      FActiveMonitor.store(AtiveMonitor);
      // Registered and streaming before the transport's peer exists, which takes the local
      // tracks when it is made; the event itself never runs on the main thread.
      if (RegisterControl(control)) {
        if (IsMainThread()) {
          const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
          FOneShots.Start(QStringLiteral("AddControl"), [weak, control] {
            if (const auto self = weak.lock()) self->OnAddControl.Raise(control);
          });
        } else {
          OnAddControl.Raise(control);
        }
      }
    } else {
      WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] ") + id, false, false);
    }
    result = c->AddPeer(id, endpoint, isControl, PeerValues);
    WriteLog(QStringLiteral(" [TQXTCDesktopControl.AddPeer] AddPeer done"), false, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[AddPeer] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[AddPeer] EX unknown"), true, false);
  }
  return result;
}

void TQXTCDesktopControl::AddControl(const TControlRef& ControlConnected) {
  if (!Client() || !ControlConnected) return;
  if (IsMainThread()) {
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    FOneShots.Start(QStringLiteral("AddControl"), [weak, ControlConnected] {
      if (const auto self = weak.lock()) self->AddControl(ControlConnected);
    });
    return;
  }
  if (RegisterControl(ControlConnected)) OnAddControl.Raise(ControlConnected);
}

bool TQXTCDesktopControl::RegisterControl(const TControlRef& ControlConnected) {
  std::lock_guard lock(FStreamLock);
  bool added = false;
  try {
    added = FControls.AddOrReplaceCounted(ControlConnected);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[AddControl]: EX"), e);
  } catch (...) {
    WriteLog(QStringLiteral("[AddControl] EX unknown"), true, false);
  }
  SyncStreamingWithControls();
  return added;
}

void TQXTCDesktopControl::SyncStreamingWithControls() {
  std::lock_guard lock(FStreamLock);
  if (FControls.Count() == 0) return;
  if (InStreaming()) {
    WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] InStreaming "), false, false);
    return;
  }
  WriteLog(QStringLiteral("[TQXTCDesktopControl.AddPeer] Start streaming "), false, false);
  StartStreaming(FActiveMonitor.load());
}

void TQXTCDesktopControl::DoOnRemoveControl(const std::shared_ptr<IControlPC>& ControlRemoved) {
  try {
    {
      std::lock_guard lock(FStreamLock);
      if (FControls.Count() == 0) {
        WriteLog(QStringLiteral("[DoOnRemoveControl]: StopStreaming "), false, false);
        StopStreaming();
      }
    }
    ScreenControlRemoved();
    // An event always names the controller that left.
    if (!ControlRemoved || !OnDeleteControl.Assigned()) return;
    if (IsMainThread()) {
      OnDeleteControl.Raise(ControlRemoved);
      return;
    }
    // The handler is taken when the call runs: none once the component has gone or the
    // handler was cleared meanwhile.
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    FMainThread.Call([weak, ControlRemoved] {
      if (const auto self = weak.lock()) self->OnDeleteControl.Raise(ControlRemoved);
    });
    FClock->sleepMs(kSecureSendRetryMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoOnRemoveControl] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[DoOnRemoveControl] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::RemoveAllControls() {
  if (IsMainThread()) {
    const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
    FOneShots.Start(QStringLiteral("RemoveAllControls"), [weak] {
      if (const auto self = weak.lock()) self->RemoveAllControls();
    });
    return;
  }
  const auto all = FControls.ToArray();
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->SetDisconnected(true);
}

void TQXTCDesktopControl::ReqCloseCall(const QString& id) {
  try {
    const auto c = Client();
    if (!c || id.isEmpty()) return;
    if (IsMainThread()) {
      // TTHCloseCall: closes the call off the main thread.
      const std::weak_ptr<IDesktopControl> weak = weak_from_this();
      FOneShots.Start(QStringLiteral("TTHCloseCall"), [weak, id] {
        if (const auto self = weak.lock()) self->ReqCloseCall(id);
      });
      return;
    }
    const bool last = FControls.Count() == 1;
    // The close word sent just before must leave before the connection goes.
    WaitUntilSent(*c, id);
    if (c->CloseCall(id, last)) {
      FControls.WithControl(id, [](const TControlRef& control) { control->SetDisconnected(true); });
      return;
    }
    WriteLog(QStringLiteral("[ReqCloseCall] peer not found "), false, false);
    const TControlRef removed = FControls.RemoveById(id);
    WriteLog(QStringLiteral("[ReqCloseCall] DoOnRemoveControl"), false, false);
    DoOnRemoveControl(removed);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ReqCloseCall] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ReqCloseCall] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::WaitUntilSent(TWebRtcClientVcl& Client, const QString& id) {
  FSecureSender->WaitUntilSent(Client, id);
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::CloseViewerCall(const QString& id, bool SendCloseMSG) {
  try {
    const auto c = Client();
    if (!c) return nullptr;
    if (c->ContainPeer(id)) {
      try {
        if (SendCloseMSG) {
          std::uint64_t channel = 0;
          SecureSendPackToPeer(id, TPackType::PkT_TXT, kCloseCall, channel, false, QByteArray(),
                               kDefaultSendTimeOutMs);
        }
        WriteLog(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" removed"), false, false);
        if (!c->CloseCall(id, false)) WriteLog(QStringLiteral("[CloseCall]: not done ") + id, false, false);
      } catch (...) {
        WriteLog(QStringLiteral("[CloseCall]: EX closing ") + id, false, false);
      }
    } else {
      WriteLog(QStringLiteral("[CloseCall]: Perr ") + id + QStringLiteral(" not found"), false, false);
    }
    return RemoveViewer(id);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[CloseCall] EX: "), e);
    return nullptr;
  } catch (...) {
    WriteLog(QStringLiteral("[CloseCall] EX unknown"), true, false);
    return nullptr;
  }
}

bool TQXTCDesktopControl::ResetCalltoReconnect(const QString& id, bool SendClosingMSG) {
  bool closed = false;
  try {
    const auto c = Client();
    if (!c) return false;
    const auto peer = GetPeer(id);
    if (!peer) {
      WriteLog(QStringLiteral("[ResetCalltoReconnect]: Perr ") + id + QStringLiteral(" not found"), false, false);
    } else {
      try {
        if (SendClosingMSG) peer->SendDataToPeer(kCloseCall);
        closed = c->CloseCall(id, false);
      } catch (...) {
        WriteLog(QStringLiteral("[ResetCalltoReconnect]: EX closing ") + id, false, false);
      }
    }
    if (const auto viewer = getViewer(id); viewer && viewer->GetPeer()) viewer->SetPeer(nullptr);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ResetCalltoReconnect] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ResetCalltoReconnect] EX unknown"), true, false);
  }
  return closed;
}

void TQXTCDesktopControl::HostCloseConnection(const QString& idPeer, TReasonsToDisconnect Reason) {
  try {
    if (const auto viewer = getViewer(idPeer)) {
      viewer->DisconnectedByTheHost(Reason);
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: DView ") + idPeer + QStringLiteral(" set HostCloseConnection"),
               false, false);
    } else {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: DView not found ") + idPeer, false, false);
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveData] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::ClientWebRTCOnStatusChanged(const TPeerRef& Sender, TWebrtcState state) {
  try {
    if (!Sender) return;
    const QString id = Sender->GetIdPeer();
    const auto viewer = getViewer(id);
    if (viewer && !viewer->GetPeer()) viewer->SetPeer(Sender);
    struct TRow {
      TWebrtcState State;
      TPeerConnectionStatus Status;
      const char* Log;
      bool CloseViewer;
      bool Failed;
    };
    static constexpr TRow kRows[] = {
        {TWebrtcState::CHECKING, TPeerConnectionStatus::pcCHECKING, "CHECKING", false, false},
        {TWebrtcState::CLOSED, TPeerConnectionStatus::pcCLOSED, "CLOSED", true, false},
        {TWebrtcState::COMPLETED, TPeerConnectionStatus::pcCOMPLETED, "COMPLETED", false, false},
        {TWebrtcState::CONNECTING, TPeerConnectionStatus::pcCONNECTING, "CONNECTING", false, false},
        {TWebrtcState::CONNECTED, TPeerConnectionStatus::pcCONNECTED, "CONNECTED", false, false},
        {TWebrtcState::DISCONNECTED, TPeerConnectionStatus::pcDISCONNECTED, "DISCONNECTED", true, false},
        {TWebrtcState::FAILED, TPeerConnectionStatus::pcFAILED, "FAILED", false, true},
        {TWebrtcState::RNEW, TPeerConnectionStatus::pcNEW, "NEW", false, false},
    };
    const TRow* row = nullptr;
    for (const auto& r : kRows)
      if (r.State == state) row = &r;
    if (!row) return;
    Sender->SetConnectionStatus(row->Status);
    QString line = QStringLiteral("[ClientWebRTCOnStatusChanged] ") + QLatin1String(row->Log) + QLatin1Char(' ') + id;
    if (state == TWebrtcState::DISCONNECTED) line += QStringLiteral(" : ") + Sender->GetDevice();
    WriteLog(line, false, false);
    OnPeerConnectionStatusChange.Raise(id, row->Status);
    bool closeViewer = row->CloseViewer;
    if (row->Failed) {
      if (viewer && viewer->GetPeer() && viewer->GetPeer()->GetIsSession0()) {
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] IsSession0 ") + id, false, false);
        closeViewer = true;
      } else {
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] Peer is null"), false, false);
      }
    }
    const QString device = Sender->GetDevice();
    if (closeViewer && (device == QLatin1String("IOS") || device == QLatin1String("AND"))) {
      if (viewer) {
        viewer->DisconnectedByTheHost(TReasonsToDisconnect::toDisconnect);
        if (viewer->GetStatus() == ViewerStatus::Disconnected)
          WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView set Disconnected"), false, false);
      } else {
        WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged]: DView not found ") + id, false, false);
      }
    }
    if (row->Failed && viewer) viewer->SetStatus(ViewerStatus::ConnectionFailed);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCOnStatusChanged] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] EX unknown"), true, false);
  }
}

// ---- Secure sending and liveness ---------------------------------------------------------

bool TQXTCDesktopControl::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                               std::uint64_t& datachannel, bool CreateDataChannel,
                                               const QByteArray& msg_data, int MSTimeOut) {
  return FSecureSender->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                             MSTimeOut);
}

bool TQXTCDesktopControl::DataChannelQueueLimit(std::uint64_t DataChannel, std::int64_t& Limit) {
  return FSecureSender->DataChannelQueueLimit(DataChannel, Limit);
}

std::int64_t TQXTCDesktopControl::DataChannelBufferedAmount(std::uint64_t DataChannel) {
  return FSecureSender->DataChannelBufferedAmount(DataChannel);
}

bool TQXTCDesktopControl::SendContactToControl(const QString& idControl) {
  try {
    std::uint64_t channel = 0;
    return SecureSendPackToPeer(idControl, TPackType::PkT_TXT, QStringLiteral("|ARUAL|"), channel, false, QByteArray(),
                                kDefaultSendTimeOutMs);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendContactToControl] EX ") + QString::fromUtf8(e.what()), false, false);
    return false;
  }
}

bool TQXTCDesktopControl::ResponceContactToHost(const QString& idHost) {
  try {
    std::uint64_t channel = 0;
    return SecureSendPackToPeer(idHost, TPackType::PkT_TXT, QStringLiteral("|IAMAL|"), channel, false, QByteArray(),
                                kDefaultSendTimeOutMs);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ResponceContactToHost] EX ") + QString::fromUtf8(e.what()), false, false);
    return false;
  }
}

void TQXTCDesktopControl::SetControlAlive(const QString& idPeer) {
  FControls.WithControl(idPeer, [](const TControlRef& c) { c->SetAlive(); });
}

void TQXTCDesktopControl::SetGUIState(const QString& idPeer, bool isOn) {
  try {
    if (const auto viewer = getViewer(idPeer); viewer && viewer->GetisRDPGUI() != isOn) viewer->SetisRDPGUI(isOn);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SetGUIState] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[SetGUIState] EX unknown"), true, false);
  }
}

// ---- Receiving: the connection words -----------------------------------------------------

// ---- Events raised for others ------------------------------------------------------------

void TQXTCDesktopControl::DoOnPeerEvent(const QString& idPerr, TPerrEvent PeerEvent) {
  try {
    if (!OnPeerEvent.Assigned()) return;
    // One left click where the pointer stands, then the event.
    if (const auto injector = ScreenInjector()) DE_MouseClick(*injector, 0, 0, 0);
    OnPeerEvent.Raise(idPerr, PeerEvent);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoOnPeerEvent] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[DoOnPeerEvent] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::DoOnReceiveCMDAppMessage(const QString& idPeer, const QString& MSG) {
  try {
    OnReceiveCMDAppMessage.Raise(idPeer, MSG);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoOnReceiveCMDAppMessage] EX "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[DoOnReceiveCMDAppMessage] EX unknown"), true, false);
  }
}

// ---- Viewers -----------------------------------------------------------------------------

bool TQXTCDesktopControl::AddDViewer(const QString& id, const std::shared_ptr<IWinViewer>& DViewer) {
  try {
    if (!Client() || !DViewer) return false;
    DViewer->SetDesktopControl(weak_from_this());
    std::lock_guard lock(FViewersLock);
    if (FDesktopViewers.contains(id)) return false;
    FDesktopViewers.insert(id, DViewer);
    return true;
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[AddDViewer] EX "), e);
    return false;
  } catch (...) {
    WriteLog(QStringLiteral("[AddDViewer] EX unknown"), true, false);
    return false;
  }
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::getViewer(const QString& id) {
  if (!Client()) return nullptr;
  std::lock_guard lock(FViewersLock);
  return FDesktopViewers.value(id);
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::IViewer(const QString& id) { return getViewer(id); }

int TQXTCDesktopControl::getViewersCount() {
  if (!Client()) return 0;
  std::lock_guard lock(FViewersLock);
  return static_cast<int>(FDesktopViewers.size());
}

std::shared_ptr<IWinViewer> TQXTCDesktopControl::RemoveViewer(const QString& id) {
  WriteLog(QStringLiteral("[RemoveViewer] try to remove viewer: ") + id, false, false);
  std::shared_ptr<IWinViewer> viewer;
  {
    std::lock_guard lock(FViewersLock);
    viewer = FDesktopViewers.take(id);
  }
  if (viewer) WriteLog(QStringLiteral("[RemoveViewer] viewer removed: ") + id, false, false);
  return viewer;
}

void TQXTCDesktopControl::RemoveAllViewers(bool FreeViewers) {
  try {
    QHash<QString, std::shared_ptr<IWinViewer>> viewers;
    {
      std::lock_guard lock(FViewersLock);
      if (FreeViewers)
        viewers.swap(FDesktopViewers);
      else
        viewers = FDesktopViewers;
    }
    for (auto it = viewers.begin(); it != viewers.end(); ++it) {
      if (FreeViewers)
        WriteLog(QStringLiteral("[RemoveAllViewers] Removed ") + it.key(), false, false);
      else
        it.value()->SetStatus(ViewerStatus::AutoConnectionFailed);
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RemoveAllViewers] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[RemoveAllViewers] EX unknown"), true, false);
  }
}

