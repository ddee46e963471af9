// The session words: the text and JSON dispatchers, the receive handlers that route messages
// onward, the host's answers about itself and the controller's rights, clipboard and chat.

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringDecoder>

#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalConstants.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCMonitors.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "QXTCReceiveDataBytesEventThread.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinLogon.h"
#include "RTCGlobalFunctions.h"

namespace {

constexpr int kWordSendTimeoutMs = 3000;
constexpr int kClipboardPieceBytes = 63000;
constexpr int kClipboardRetryMs = 50;
// Peer versions that decide the clipboard's wire form.
constexpr int kVersionClipboardUtf8 = 40301001;
constexpr int kVersionClipboardOneByteTag = 40504004;

int toInt(const QString& Text, int Default) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  return ok ? v : Default;
}

// Monitor counts, indexes and sizes a host reports: a value outside [Min, Max] reads as
// Default, like text that is not a number.
constexpr int kMaxHostMonitors = 64;
constexpr int kMaxHostScreenSide = 1 << 16;
int boundedInt(const QString& Text, int Default, int Min, int Max) {
  const int v = toInt(Text, Default);
  return v < Min || v > Max ? Default : v;
}

// Host devices whose screen information carries the monitor's own size.
bool reportsMonitorSize(const QString& Device) {
  return Device == QLatin1String("MAC") || Device == QLatin1String("LNX");
}

// The states in which a heartbeat does not count as contact: the viewer is already waiting
// for the host to come back.
bool heartbeatKeepsLastContact(ViewerStatus Status) {
  switch (Status) {
    case ViewerStatus::Freezed:
    case ViewerStatus::TryToReconnect:
    case ViewerStatus::DisconnectedToUpdate:
    case ViewerStatus::DisconnectedToRestart:
    case ViewerStatus::DisconnectedToInstallService:
      return true;
    default:
      return false;
  }
}

// Strict UTF-8: nothing when Bytes is not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& Bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(Bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString fromFlag(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

// Moves a text that arrived on the main thread onto the dispatcher's own thread, in the order
// of arrival; there ClientWebRTCReceiveData takes it again and dispatches it.
class TTHReceiveDataThreadOLD {
 public:
  TTHReceiveDataThreadOLD(std::weak_ptr<TQXTCDesktopControl> AControl, TPeerRef ASender, QString AData)
      : FControl(std::move(AControl)), FSender(std::move(ASender)), FData(std::move(AData)) {}
  void operator()() const {
    if (const auto control = FControl.lock()) control->ClientWebRTCReceiveData(FSender, FData);
  }

 private:
  std::weak_ptr<TQXTCDesktopControl> FControl;
  TPeerRef FSender;
  QString FData;
};

// The same for a JSON text: read again on the dispatcher's thread and handed to
// ClientWebRTCReceiveDataJSON there.
class TTHReceiveDataThread {
 public:
  TTHReceiveDataThread(std::weak_ptr<TQXTCDesktopControl> AControl, TPeerRef ASender, QString JsonMSG)
      : FControl(std::move(AControl)), FSender(std::move(ASender)), FJsonMSG(std::move(JsonMSG)) {}
  void operator()() const {
    const auto control = FControl.lock();
    if (!control) return;
    if (const auto json = ParseProtocolJson(FJsonMSG)) control->ClientWebRTCReceiveDataJSON(FSender, *json);
  }

 private:
  std::weak_ptr<TQXTCDesktopControl> FControl;
  TPeerRef FSender;
  QString FJsonMSG;
};

}  // namespace

struct TQXTCProtocolParts {
  TOrderedTextQueue Texts{QStringLiteral("ClientWebRTCReceiveData")};
  TPeerLogLimit PeerLines;
  std::atomic<bool> ShareClipboard{true};
  std::mutex Lock;
  QString ClipboardOnLogon;
};

std::shared_ptr<TQXTCProtocolParts> TQXTCDesktopControl::Protocol() {
  std::lock_guard lock(FProtocolLock);
  if (!FProtocol) FProtocol = std::make_shared<TQXTCProtocolParts>();
  return FProtocol;
}

void TQXTCDesktopControl::SetShareClipboard(bool Value) { Protocol()->ShareClipboard = Value; }
bool TQXTCDesktopControl::ShareClipboard() { return Protocol()->ShareClipboard.load(); }

QString TQXTCDesktopControl::ClipboardOnLogon() {
  const auto p = Protocol();
  std::lock_guard lock(p->Lock);
  return p->ClipboardOnLogon;
}

// ---- Who sent a word -----------------------------------------------------------------------

TQXTCDesktopControl::TWordSender TQXTCDesktopControl::ClassifySender(const TPeerRef& Sender) {
  TWordSender s;
  if (!Sender) return s;
  s.Id = Sender->GetIdPeer();
  const TPeerType type = Sender->GetPeerType();
  s.Control = type == TPeerType::TPType_Control && FControls.IsControl(s.Id);
  s.Host = type == TPeerType::TPType_Host;
  s.MayControl = s.Control && !Sender->GetOnlyWieving();
  s.Files = s.MayControl && Sender->GetShareFiles();
  return s;
}

void TQXTCDesktopControl::LogRefused(const QString& id, const QString& Word, const char* Why) {
  LogFromPeer(id,
              QStringLiteral("[ClientWebRTCReceiveData] refused ") + Word + QStringLiteral(" from ") + id +
                  QStringLiteral(" (") + QLatin1String(Why) + QLatin1Char(')'),
              false);
}

void TQXTCDesktopControl::LogFromPeer(const QString& id, const QString& Line, bool Error) {
  const auto d = Protocol()->PeerLines.Admit(id, FClock->steadyMs());
  if (d.LeftOut > 0)
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] %1 lines caused by %2 left out in the last minute")
                 .arg(d.LeftOut)
                 .arg(id),
             false, true);
  if (d.Write) WriteLog(Line, Error, true);
}

// ---- Texts -----------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveData(const TPeerRef& Sender, const QString& Data) {
  if (!Sender) return;
  try {
    if (const auto json = ParseProtocolJson(Data)) {
      ClientWebRTCReceiveDataJSON(Sender, *json);
      return;
    }
    if (IsMainThread()) {
      // Off the main thread, in the order of arrival.
      if (!Protocol()->Texts.Post(TTHReceiveDataThreadOLD(weak_from_this(), Sender, Data)))
        LogFromPeer(Sender->GetIdPeer(),
                    QStringLiteral("[ClientWebRTCReceiveData] queue full, text of ") + Sender->GetIdPeer() +
                        QStringLiteral(" dropped"),
                    true);
      return;
    }
    DispatchText(Sender, Data);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveData] EX: "), e);
  } catch (...) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] EX unknown"), true, false);
  }
}

void TQXTCDesktopControl::DispatchText(const TPeerRef& Sender, const QString& Data) {
  if (!Sender) return;
  const TWordSender from = ClassifySender(Sender);
  const QString& id = from.Id;
  bool activity = true;
  QString word;
  try {
    AttachThreadToInputDesktop();
    if (!Data.startsWith(QLatin1Char('|'))) {
      LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData] not a word from ") + id, false);
    } else {
      const QStringList parts = Data.split(QLatin1Char('|'));
      word = parts.value(1);
      const TWordRule* rule = FindWordRule(parts);
      if (IsFileWord(word)) {
        activity = HandleFileWord(Sender, from, word, parts, Data, nullptr);
      } else if (!rule) {
        LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData] unknown word from ") + id, false);
        // "Exec" with a command this side does not know ends without the activity event.
        if (word == QLatin1String("Exec")) activity = false;
      } else {
        const bool direction = (rule->From == TWordFrom::Control && from.Control) ||
                               (rule->From == TWordFrom::Host && from.Host) ||
                               (rule->From == TWordFrom::Either && (from.Control || from.Host));
        if (!direction) {
          LogRefused(id, word, from.Control || from.Host ? "wrong direction" : "unknown sender");
          activity = false;
        } else if (rule->Right == TWordRight::Control && from.Control && !from.MayControl) {
          LogRefused(id, word, "view only");
          activity = false;
        } else if (rule->Right == TWordRight::Clipboard && !ShareClipboard()) {
          LogRefused(id, word, "clipboard not shared");
          activity = false;
        } else if (rule->Right == TWordRight::Files && !Sender->GetShareFiles()) {
          LogRefused(id, word, "no file sharing");
          activity = false;
        } else {
          activity = rule->Activity;
          HandleWord(Sender, from, parts, Data);
        }
      }
    }
  } catch (const std::exception& e) {
    // The word only: fields may carry what must not reach a log.
    LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData]: (") + word + QStringLiteral(") EX: ") +
                        QString::fromUtf8(e.what()),
                true);
  } catch (...) {
    LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData]: (") + word + QStringLiteral(") EX unknown"), true);
  }
  if (activity && (from.Control || from.Host)) {
    try {
      OnPeerEvent.Raise(id, TPerrEvent::TPE_Msg);
    } catch (const std::exception& e) {
      LogEx(QStringLiteral("[ClientWebRTCReceiveData] _OnPeerEvent: "), e);
    }
  }
}

void TQXTCDesktopControl::HandleWord(const TPeerRef& Sender, const TWordSender& From, const QStringList& f,
                                     const QString& Data) {
  const QString& id = From.Id;
  const QString word = f.value(1);

  if (HandlePrintWord(Sender, From, f)) return;
  // Host side.
  if (HandleScreenText(Sender, From.Control, From.Host, Data)) return;
  if (word == QLatin1String("ImAlive")) return SetControlAlive(id);
  if (word == GC_RERIGHTS) {
    const auto peer = GetPeer(id);
    if (!peer || peer->GetPeerType() != TPeerType::TPType_Control) return;
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] GC_RERIGHTS sending rights to control ") + id, false, false);
    if (!SendRigthsToControl(id, Sender->GetOnlyWieving(), Sender->GetShareFiles(), Sender->GetPrivateMode()))
      WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] SENDING FAILS "), true, false);
    return;
  }
  if (word == QLatin1String("QGUIS")) {
    if (const auto peer = GetPeer(id)) peer->SendDataToPeer(GUIStatusText());
    return;
  }
  if (word == QLatin1String("RHostInfo")) return SendHostInfo(id);
  if (word == QLatin1String("Exec")) {
    const QString what = f.value(2);
    if (what == QLatin1String("CCall")) return ReqCloseCall(id);
    if (what == QLatin1String("CInvCon")) return DoOnReceiveCMDAppMessage(id, QStringLiteral("CInvCon|") + f.value(3));
    return DoOnReceiveCMDAppMessage(id, what);  // the table admits only the words of the catalogue
  }
  if (word == QLatin1String("CRBlScr")) {
    const QString m = f.value(2);
    const auto client = Client();
    if (m == QLatin1String("0")) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData] DeActivateBlackScreen"), false, false);
      if (client) client->DeActivateBlackScreen();
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData] SetLockLocalInput(False)"), false, false);
      SetLockLocalInput(false);
    } else if (m == QLatin1String("1") && Sender->GetPrivateMode()) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData] ActivateBlackScreen"), false, false);
      if (client) client->ActivateBlackScreen(f.value(3), f.value(4));
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData] SetLockLocalInput(True)"), false, false);
      SetLockLocalInput(true);
    } else if (m == QLatin1String("2")) {
      SendPrivateModeStatus(id, fromFlag(PrivactMode()));
    }
    return;
  }
  if (word == QLatin1String("GetClip")) {
    if (!GetPeer(id)) return;
    const QByteArray text = GetClibBoard();
    if (!text.isEmpty()) SendClipboardText(id, QString::fromUtf8(text));
    return;
  }
  if (word == QLatin1String("GetClipHDROP")) {
    if (GetPeer(id)) WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: idPeer: ") + id, false, false);
    return;
  }
  if (word == QLatin1String("RECBR") || word == QLatin1String("ACSPEPASTE") || word == QLatin1String("DOSPEPASTE")) {
    const auto peer = GetPeer(id);
    if (!peer) {
      if (word == QLatin1String("DOSPEPASTE"))
        WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: (DOSPEPASTE) peer null: ") + id, true, false);
      return;
    }
    OnReceiveClipboard.Raise(peer, word == QLatin1String("RECBR") ? QStringLiteral("READ") : QStringLiteral("ACSPEPASTE"),
                             QString());
    return;
  }

  // Controller side.
  const auto viewer = getViewer(id);
  if (word == QLatin1String("ARUAL")) {
    ResponceContactToHost(id);
    return;
  }
  if (const auto reason = ReasonFromCloseWord(QLatin1Char('|') + word + QLatin1Char('|'))) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: ConnClose received"), false, false);
    return HostCloseConnection(id, *reason);
  }
  if (word == QLatin1String("CCloseCI")) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: ConnClose received"), false, false);
    return HostCloseConnection(id, TReasonsToDisconnect::toDisconnect);
  }
  if (word == GC_CHeartBeat) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_CHeartBeat  ") + f.value(2), false, false);
    try {
      const auto peer = GetPeer(id);
      if (!peer || !viewer) return;
      if (!viewer->GetPeer()) viewer->SetPeer(peer);
      if (f.value(2) == QLatin1String("GUI")) SetGUIState(id, true);
      if (f.value(2) == GC_CNoGUI) SetGUIState(id, false);
      if (!heartbeatKeepsLastContact(viewer->GetStatus())) viewer->SetLastContact();
      peer->SendDataToPeer(QStringLiteral("|ImAlive|"));
    } catch (...) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_CHeartBeat EX"), false, false);
    }
    return;
  }
  if (word == GC_CORIGHTS) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_CORIGHTS RECIVED "), false, false);
    if (!viewer) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_RIGHTS DView not found "), true, false);
      return;
    }
    const bool onlyView = f.value(2) == QLatin1String("1");
    const bool share = f.value(3) == QLatin1String("1");
    viewer->SetOnlyViewing(onlyView);
    Sender->SetOnlyWieving(onlyView);
    viewer->SetFileSharing(share);
    Sender->SetShareFiles(share);
    if (const auto hostPc = viewer->GetHostPC()) {
      hostPc->setOnlyVieving(onlyView);
      hostPc->setShareFiles(share);
    }
    if (f.size() >= 5) {
      const bool privateMode = f.value(4) == QLatin1String("1");
      viewer->SetPrivateMode(privateMode);
      Sender->SetPrivateMode(privateMode);
    }
    OnReceiveRigths.Raise(Sender, !Sender->GetOnlyWieving(), Sender->GetShareFiles());
    return;
  }
  if (word == QLatin1String("GUI") || word == GC_CNoGUI) return SetGUIState(id, word == QLatin1String("GUI"));
  if (word == QLatin1String("CHMon")) {
    if (!viewer) return;
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData ] ChangingScreen Received"), false, false);
    viewer->SetChangingScreen(true);
    viewer->SetStatus(ViewerStatus::ChangingScreen);
    viewer->ResetDesktop();
    return;
  }
  if (word == QLatin1String("Info")) {
    if (f.value(2) != QLatin1String("Screen") || !viewer) return;
    const int w = boundedInt(f.value(3), 0, 0, kMaxHostScreenSide);
    const int h = boundedInt(f.value(4), 0, 0, kMaxHostScreenSide);
    const int r = toInt(f.value(5), 1);
    const int a = boundedInt(f.value(6), 0, 0, kMaxHostMonitors - 1);
    const int c = boundedInt(f.value(7), 0, 0, kMaxHostMonitors);
    viewer->SetisRDPSession(r == 0);
    viewer->SetActiveMonitor(a);
    if (c >= 1) viewer->DoReceiveMonitorsInfo(c, a, w, h);
    if (const auto hostPc = viewer->GetHostPC(); hostPc && reportsMonitorSize(hostPc->getDevice())) {
      viewer->SetResolutionWidth(w);
      viewer->SetResolutionHeigth(h);
    }
    if (viewer->ISChanghingScreen()) {
      // The host switched monitors: the next frame shown at the new size completes it.
      FClock->sleepMs(150);
      viewer->SetChangingScreen(false);
      viewer->SetMonitorChanged(true);
    }
    return;
  }
  if (word == GC_MonRES) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_MonRES"), false, false);
    if (!viewer) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:DView null ") + id, true, false);
      return;
    }
    const auto list = TQXTCMonitorControl::ParseMonRes(f.value(2), [this](const QString& l, bool e) { WriteLog(l, e, false); });
    if (list.empty()) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:LSCRSett void "), true, false);
      return;
    }
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: SetScreenResolutions %1").arg(list.size()), false, false);
    SetScreenResolutions(id, list);
    return;
  }
  if (word == GC_MonCHA) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_MonCHA"), false, false);
    const int count = boundedInt(f.value(2), 0, 0, kMaxHostMonitors);
    const int active = boundedInt(f.value(3), 0, 0, kMaxHostMonitors - 1);
    if (!viewer || count < 1) return;
    if (const auto hostPc = viewer->GetHostPC()) hostPc->setNumMonitor(count);
    viewer->SetActiveMonitor(active);
    viewer->DoReceiveMonitorsInfo(count, active, 0, 0);
    if (!f.value(4).isEmpty()) {
      const auto list = TQXTCMonitorControl::ParseMonRes(f.value(4), [this](const QString& l, bool) { WriteLog(l, false, false); });
      if (!list.empty()) SetScreenResolutions(id, list);
    }
    return;
  }
  if (word == QLatin1String("ICHMonRes")) {
    const int w = toInt(f.value(2), 0), h = toInt(f.value(3), 0);
    if (w >= 1 && h >= 1 && viewer) ViewerOnChangeMonitorResolution(id, w, h);
    return;
  }
  if (word == GC_PrivateMode) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData] GC_PrivateMode ") + f.value(2), false, false);
    if (!viewer) return;
    if (f.value(2) == QLatin1String("0")) viewer->PrivateModeEvent(false);
    if (f.value(2) == QLatin1String("1")) viewer->PrivateModeEvent(true);
    return;
  }
  if (word == QLatin1String("CHQUALITY")) {
    if (!viewer) return;
    if (const auto quality = VideoQualityFromRequest(f.value(2))) viewer->DoChangeVideoQuality(*quality);
    return;
  }
  if (word == QLatin1String("CREMAB")) {
    const QString account = f.value(2);
    if (account.isEmpty() || !viewer || viewer->GetAccountId() != account) return;
    if (const auto hostPc = viewer->GetHostPC()) hostPc->setIsOnBook(false);
    return;
  }
  if (word == GC_CMouse) {
    if (!viewer || f.value(2) != QLatin1String("Position")) return;
    if (f.size() >= 11 && f.value(10) == QLatin1String("1")) viewer->SetAlpahScreenCursor(true);
    SetViewerPointer(*viewer, f.value(5), QPoint(toInt(f.value(3), 0), toInt(f.value(4), 0)));
    // While the host switches monitors its desktop state waits for the switch to complete.
    const QString gui = f.value(6);
    if (!gui.isEmpty() && !viewer->ISChanghingScreen()) {
      if (gui == GC_CNoGUI) {
        WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_CMouse GC_CNoGUI"), false, false);
        viewer->SetisRDPGUI(false);
      } else if (gui == QLatin1String("GUI")) {
        viewer->SetisRDPGUI(true);
      }
    }
    if (f.size() >= 8) viewer->SetAltKeyboard(f.value(7) == QLatin1String("1"));
    if (f.size() >= 9) viewer->SetCapsLockActive(f.value(8) == QLatin1String("1"));
    return;
  }
  // "IHostInfo": nothing of this side reads it.
}

// ---- JSON --------------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveDataJSON(const TPeerRef& Sender, const nlohmann::ordered_json& Data) {
  if (!Sender) return;
  if (IsMainThread()) {
    if (!Protocol()->Texts.Post(TTHReceiveDataThread(weak_from_this(), Sender, ProtocolJsonText(Data))))
      LogFromPeer(Sender->GetIdPeer(), QStringLiteral("[ClientWebRTCReceiveDataJSON] queue full"), true);
    return;
  }
  QString command;
  try {
    AttachThreadToInputDesktop();
    // Without a command, or with one this side does not know (below), the text is ignored
    // without a line.
    if (!Data.is_object() || !JsonHas(Data, "Command")) return;
    const TWordSender from = ClassifySender(Sender);
    command = JsonText(Data, "Command");
    if (command == QLatin1String("SimulateInput")) {
      if (!from.Control) return LogRefused(from.Id, command, from.Host ? "wrong direction" : "unknown sender");
      if (!from.MayControl) return LogRefused(from.Id, command, "view only");
      if (JsonText(Data, "Value").isEmpty()) return;
      {
        std::lock_guard lock(FTextLock);
        FIDControlLastAction = from.Id;
      }
      DesktopEventQueue().DoEvent(ProtocolJsonText(Data), from.Id, true);
      return;
    }
    if (command == QLatin1String("LogonActive")) {
      const QString text = JsonText(Data, "Text");
      if (JsonHas(Data, "Status")) {
        // The host's answer, at the controller.
        if (!from.Host) return LogRefused(from.Id, command, "wrong direction");
        if (text.isEmpty() || JsonText(Data, "Status") != QLatin1String("1")) return;
        const auto p = Protocol();
        std::lock_guard lock(p->Lock);
        p->ClipboardOnLogon = text;
        return;
      }
      if (!from.Control) return LogRefused(from.Id, command, "wrong direction");
      if (!from.MayControl) return LogRefused(from.Id, command, "view only");
      if (text.isEmpty()) return;
      QString state;
      if (GetLockScreenState(state)) {
        std::uint64_t dc = 0;
        SecureSendPackToPeer(from.Id, TPackType::PkT_TXT, JsonCmd_LogonActiveStatus(true, text), dc, false,
                             QByteArray(), kWordSendTimeoutMs);
      }
      return;
    }
    if (IsFileWord(command)) {
      HandleFileWord(Sender, from, command, QStringList(), ProtocolJsonText(Data), &Data);
      return;
    }
  } catch (const std::exception& e) {
    LogFromPeer(Sender->GetIdPeer(),
                QStringLiteral("[ClientWebRTCReceiveDataJSON]: (") + command + QStringLiteral(") EX: ") +
                    QString::fromUtf8(e.what()),
                true);
  } catch (...) {
    LogFromPeer(Sender->GetIdPeer(),
                QStringLiteral("[ClientWebRTCReceiveDataJSON]: (") + command + QStringLiteral(") EX unknown"), true);
  }
}

// ---- Messages routed onward ---------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveDesktopEvent(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Sender || Data.isEmpty()) return;
  try {
    const TWordSender from = ClassifySender(Sender);
    if (!from.Control) return LogRefused(from.Id, QStringLiteral("desktop event"), "unknown sender");
    if (from.MayControl) {
      const auto text = strictUtf8(Data);
      if (!text) {
        LogFromPeer(from.Id, QStringLiteral("[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: ") + from.Id, true);
        return;
      }
      {
        std::lock_guard lock(FTextLock);
        FIDControlLastAction = from.Id;
      }
      DesktopEventQueue().DoEvent(*text, from.Id, false);
    }
    try {
      OnPeerEvent.Raise(from.Id, TPerrEvent::TPE_DeskEvent);
    } catch (const std::exception& e) {
      LogEx(QStringLiteral("[ClientWebRTCReceiveDesktopEvent] _OnPeerEvent: "), e);
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveDesktopEvent] EX "), e);
  }
}

void TQXTCDesktopControl::ClientWebRTCReceiveDataByte(const TPeerRef& Sender, const QByteArray& Data) {
  if (!Sender) return;
  try {
    const bool newWay = (Sender->GetFullversionRemote() > kVersionClipboardUtf8 &&
                         Sender->GetDevice() == QLatin1String("PC")) ||
                        Sender->GetAllowJSONFileTransfer();
    FNewProcedure = newWay;
    if (newWay) {
      ReceiveDataBytesQueue().DoEvent(Data, Sender->GetIdPeer());
      return;
    }
    if (IsMainThread()) {
      const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
      FOneShots.Start(QStringLiteral("ClientWebRTCReceiveDataByte"), [weak, Sender, Data] {
        if (const auto self = weak.lock()) self->DoWriteChunkReceived(Sender, Data);
      });
      return;
    }
    DoWriteChunkReceived(Sender, Data);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveDataByte] EX "), e);
  }
}

// ---- The host describes itself ---------------------------------------------------------------

QString TQXTCDesktopControl::GUIStatusText() {
  bool shell = false;
  const bool gui = GetGUIStatus(shell);
  return (gui ? QStringLiteral("|GUI|") : QStringLiteral("|NoGUI|")) +
         (shell ? QStringLiteral("NoExp") : QStringLiteral("Exp")) + QLatin1Char('|');
}

void TQXTCDesktopControl::SendGUIStatus(const QString& idPeer) {
  try {
    std::uint64_t dc = 0;
    SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, GUIStatusText(), dc, false, QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendGUIStatus] EX "), e);
  }
}

void TQXTCDesktopControl::SendHostInfo(const QString& idPeer) {
  try {
    const QString text = QStringLiteral("|IHostInfo|");
    WriteLog(QStringLiteral("[SendHostInfo] : ") + text, false, false);
    std::uint64_t dc = 0;
    SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, dc, false, QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendHostInfo] EX "), e);
  }
}

QString RightsText(bool OnlyWieving, bool ShareFiles, bool PrivateMode) {
  return QStringLiteral("|CORIGHTS|") + fromFlag(OnlyWieving) + QLatin1Char('|') + fromFlag(ShareFiles) +
         QLatin1Char('|') + fromFlag(PrivateMode) + QLatin1Char('|');
}

bool TQXTCDesktopControl::SendRigthsToControl(const QString& id, bool OnlyWieving, bool ShareFiles, bool PrivateMode) {
  try {
    std::uint64_t dc = 0;
    return SecureSendPackToPeer(id, TPackType::PkT_TXT, RightsText(OnlyWieving, ShareFiles, PrivateMode), dc, false,
                                QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendRigthsToControl] :ex "), e);
    return false;
  }
}

bool TQXTCDesktopControl::SendPrivateModeStatus(const QString& idPeer, const QString& Value) {
  std::uint64_t dc = 0;
  return SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, QStringLiteral("|PRVMode|") + Value + QLatin1Char('|'), dc,
                              false, QByteArray(), kWordSendTimeoutMs);
}

void TQXTCDesktopControl::SendPrivateModeStatusToControls(const QString& Value) {
  try {
    const auto controls = FControls.ToArray();
    if (controls.empty()) {
      WriteLog(QStringLiteral("[SendPrivateModeStatusToControls] no control to send "), false, false);
      return;
    }
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) SendPrivateModeStatus((*it)->GetIdRemote(), Value);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendPrivateModeStatusToControls] EX "), e);
  }
}

bool TQXTCDesktopControl::SendLogonInfoStatusMessage(const QString& idPeer, const QString& Value) {
  try {
    if (!PeerAcceptJSON(idPeer)) return false;
    const QString text = JsonCmd_LogonActive(Value);
    if (text.isEmpty()) return false;
    std::uint64_t dc = 0;
    return SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, text, dc, false, QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendLogonInfoStatusMessage] EX "), e);
    return false;
  }
}

void TQXTCDesktopControl::SendLoginCMD(const QString& idHost, const QString& Username, const QString& Passwrod) {
  try {
    const auto peer = GetPeer(idHost);
    if (!peer) return;
    std::uint64_t dc = 0;
    SecureSendPackToPeer(idHost, TPackType::PkT_TXT,
                         QStringLiteral("|CLogin|") + Username + QLatin1Char('|') + Passwrod + QLatin1Char('|'), dc,
                         false, QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    // The message only: the fields are credentials.
    LogEx(QStringLiteral("[SendLoginCMD] EX: "), e);
  }
}

void TQXTCDesktopControl::SendDeviceWord(const TPeerRef& Peer, const char* Word, const char* LogOrigin) {
  if (!Peer) return;
  try {
    const QString text = QLatin1String(Word);
    if (LogOrigin) WriteLog(QLatin1String(LogOrigin) + QStringLiteral(" : ") + text, false, false);
    std::uint64_t dc = 0;
    SecureSendPackToPeer(Peer->GetIdPeer(), TPackType::PkT_TXT, text, dc, false, QByteArray(), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendDeviceWord] EX "), e);
  }
}

void TQXTCDesktopControl::SendRotateScreen(const TPeerRef& P) { SendDeviceWord(P, "|rotate|", "[SendRotateScreen]"); }
void TQXTCDesktopControl::SendLockToDevice(const TPeerRef& P) { SendDeviceWord(P, "|lockdc|", "[SendLockToDevice]"); }
void TQXTCDesktopControl::SendBackToDevice(const TPeerRef& P) { SendDeviceWord(P, "|backdc|", nullptr); }
void TQXTCDesktopControl::SendRecentsToDevice(const TPeerRef& P) { SendDeviceWord(P, "|recentsdc|", nullptr); }
void TQXTCDesktopControl::SendVolumeUpToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|volumeupdc|", "[SendVolumeUpToDevice]");
}
void TQXTCDesktopControl::SendVolumeDownToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|volumedowndc|", "[SendVolumeDownToDevice]");
}
void TQXTCDesktopControl::SendPowerToDevice(const TPeerRef& P) { SendDeviceWord(P, "|powerdc|", "[SendPowerToDevice]"); }
void TQXTCDesktopControl::SendSettingsToDevice(const TPeerRef& P) {
  SendDeviceWord(P, "|settingsdc|", "[SendSettingsToDevice]");
}
void TQXTCDesktopControl::SendHomeToDevice(const TPeerRef& P) { SendDeviceWord(P, "|homedc|", "[SendHomeToDevice]"); }

// ---- Clipboard -----------------------------------------------------------------------------------

QByteArray TQXTCDesktopControl::GetClibBoard() {
  QByteArray out;
  const auto read = [&] {
    try {
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
      const QClipboard* clipboard = QGuiApplication::clipboard();
      if (!clipboard) return;
      out = clipboard->text(QClipboard::Clipboard).toUtf8();
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[GetClibBoard] EX1: ") + QString::fromUtf8(e.what()), true, false);
    }
  };
  try {
    // The clipboard lives on the main thread.
    FMainThread.Call(read);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[GetClibBoard] EX2: ") + QString::fromUtf8(e.what()), true, false);
  }
  return out;
}

bool TQXTCDesktopControl::SendClipboardText(const QString& idPeer, const QString& Text) {
  try {
    const auto peer = GetPeer(idPeer);
    if (!peer || Text.isEmpty()) return false;
    const int version = peer->GetFullversionRemote();
    if (version <= kVersionClipboardUtf8) return peer->SendClipboard(Text.toUtf8());
    if (version <= kVersionClipboardOneByteTag) return peer->SendClipboard(TextToUtf16LE(Text));
    // Current peers read "4" with a two-byte tag as UTF-16LE: the pieced form serves them
    // for texts of any length.
    return SecureSendClipboardToPeer(idPeer, TextToUtf16LE(Text), kWordSendTimeoutMs);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendClipboard] EX: "), e);
    return false;
  }
}

void TQXTCDesktopControl::DoSendClipboard(const QString& idPeer) {
  try {
    if (!GetPeer(idPeer)) return;
    const QByteArray text = GetClibBoard();
    if (!text.isEmpty()) SendClipboardText(idPeer, QString::fromUtf8(text));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendClipboard] EX: "), e);
  }
}

void TQXTCDesktopControl::DoOnReceiveClipboard(const QString& idPeer, const QString& ClipboardFormat) {
  try {
    const auto peer = GetPeer(idPeer);
    if (peer) OnReceiveClipboard.Raise(peer, ClipboardFormat, QString());
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoOnReceiveClipboard] EX "), e);
  }
}

bool TQXTCDesktopControl::SecureSendClipboardToPeer(const QString& idPeer, const QByteArray& data, int MSTimeOut) {
  const auto peer = GetPeer(idPeer);
  if (!peer || data.isEmpty()) return false;
  const qsizetype total = data.size();
  for (qsizetype at = 0; at < total; at += kClipboardPieceBytes) {
    const QByteArray piece = data.mid(at, kClipboardPieceBytes);
    const bool last = at + kClipboardPieceBytes >= total;
    const std::int64_t start = FClock->steadyMs();
    for (;;) {
      const auto status = peer->GetConnectionStatus();
      if (status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED ||
          status == TPeerConnectionStatus::pcFAILED) {
        WriteLog(QStringLiteral("[TQXTCDesktopControl.SecureSendClipboardToPeer] peer disconnected "), true, false);
        return false;
      }
      bool sent = false;
      try {
        QString error;
        sent = peer->SednClipboardEX(piece, last, error);
        if (!error.isEmpty())
          WriteLog(QStringLiteral("[TQXTCDesktopControl.SecureSendClipboardToPeer] Err ") + error, true, false);
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[TQXTCDesktopControl.SecureSendClipboardToPeer] EX SednClipboardEX ") +
                     QString::fromUtf8(e.what()),
                 true, false);
      }
      if (sent) break;
      if (FClock->steadyMs() - start > MSTimeOut || GetStopAllThread()) return false;
      FClock->sleepMs(kClipboardRetryMs);
    }
  }
  return true;
}

void TQXTCDesktopControl::SendActiveSpecialPaste(const TPeerRef& Peer) {
  if (!Peer) return;
  std::uint64_t dc = 0;
  SecureSendPackToPeer(Peer->GetIdPeer(), TPackType::PkT_TXT, QStringLiteral("|ACSPEPASTE|"), dc, false,
                       QByteArray(), kWordSendTimeoutMs);
}

void TQXTCDesktopControl::ClientWebRTCReceiveClipBoard(const TPeerRef& Sender, const QByteArray& Data) {
  try {
    if (!Sender || !OnReceiveClipboard.Assigned()) return;
    const TWordSender from = ClassifySender(Sender);
    if (!from.Control && !from.Host) return LogRefused(from.Id, QStringLiteral("clipboard"), "unknown sender");
    if (!ShareClipboard()) return LogRefused(from.Id, QStringLiteral("clipboard"), "clipboard not shared");
    const QString text = Sender->GetFullversionRemote() > kVersionClipboardUtf8 ? Utf16LEToText(Data)
                                                                               : QString::fromUtf8(Data);
    if (!text.isEmpty()) OnReceiveClipboard.Raise(Sender, QString(GC_CLIPTXT), text);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveClipBoard] EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCDesktopControl::ClientWebRTCReceiveClipboardHDROP(const TPeerRef& Sender, const QByteArray& Data) {
  try {
    if (!Sender || !OnReceiveClipboard.Assigned()) return;
    const TWordSender from = ClassifySender(Sender);
    if (!from.Control && !from.Host) return LogRefused(from.Id, QStringLiteral("clipboard files"), "unknown sender");
    if (!ShareClipboard()) return LogRefused(from.Id, QStringLiteral("clipboard files"), "clipboard not shared");
    OnReceiveClipboard.Raise(Sender, QString(GC_CLIPFILE), Utf16LEToText(Data));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveClipboardHDROP] EX "), e);
  }
}

// ---- Chat -----------------------------------------------------------------------------------------

void TQXTCDesktopControl::ClientWebRTCReceiveChatMessage(const TPeerRef& Sender, const QByteArray& Data) {
  try {
    if (!Sender || !OnReceiveChatMessage.Assigned()) return;
    const TWordSender from = ClassifySender(Sender);
    if (!from.Control && !from.Host) return LogRefused(from.Id, QStringLiteral("chat"), "unknown sender");
    OnReceiveChatMessage.Raise(from.Id, QString::fromUtf8(Data));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveChatMessage] EX "), e);
  }
}

void TQXTCDesktopControl::SendChatMessage(const QString& idDest, const QString& Msg) {
  if (!Client() || idDest.isEmpty() || Msg.isEmpty()) return;
  const std::weak_ptr<TQXTCDesktopControl> weak = weak_from_this();
  FOneShots.Start(QStringLiteral("TTHSendChatMessage"), [weak, idDest, Msg] {
    const auto self = weak.lock();
    if (!self) return;
    std::uint64_t dc = 0;
    if (!self->SecureSendPackToPeer(idDest, TPackType::PkT_ChatMSG, QString(), dc, false, Msg.toUtf8(),
                                    kWordSendTimeoutMs))
      self->WriteLog(QStringLiteral("[TTHSendChatMessage] sending to ") + idDest + QStringLiteral(" failed"), true,
                     false);
  });
}
