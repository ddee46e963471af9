// The session words: the dispatchers that check sender, direction and right once and then
// call the handler of the word's row, and the handlers of the rows.

#include "QXTCClass.h"
#include "QXTCClipboardPart.h"
#include "QXTCControllerLink.h"
#include "QXTCDesktopControl.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCGlobalConstants.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCHostFiles.h"
#include "QXTCHostScreen.h"
#include "QXTCMonitors.h"
#include "QXTCPointerCodec.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "QXTCTextWordCodec.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinLogon.h"

namespace cp = corvane::protocol;

namespace {

// The time-out LogonActive gives the secure sender for its answer.
constexpr int kWordSendTimeoutMs = 3000;

// Surrounding blanks are ignored. Empty text, "4.5" or a number too large for an int gives
// Default.
int toInt(const QString& Text, int Default) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  return ok ? v : Default;
}

// Monitor counts, indexes and sizes a host reports: a value outside [Min, Max] reads as
// Default, like text that is not a number.
constexpr int kMaxHostMonitors = 64;
// The limit itself is still accepted: a side of 65536 passes, 65537 does not.
constexpr int kMaxHostScreenSide = 1 << 16;
// Values are not clamped: a monitor count of "70" with the range 0 to 64 and Default 0 gives 0,
// not 64, and callers then treat it as no count at all.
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
  // A status not listed here counts as contact, so a new waiting state has to be added to the
  // list.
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

// Why a row refuses this sender; nullptr when it is admitted.
const char* refusal(TQXTCDesktopControl& S, const TWordRule& Rule, const TQXTCWordSender& From, const TPeerRef& Sender,
                    const QStringList& Parts, const nlohmann::ordered_json* Json) {
  // File sharing is read from the peer at this moment, while the rest of the sender's rights come
  // from the classification made earlier in the dispatch. A null Sender counts as not sharing.
  return WordRefusal(Rule, From, Sender && Sender->GetShareFiles(), S.ShareClipboard(), Parts, Json);
}

}  // namespace

// ---- Dispatchers -------------------------------------------------------------------------------

void TQXTCSessionWords::DispatchText(TQXTCDesktopControl& S, const TPeerRef& Sender, const QString& Data) {
  // The word passes parsing, row lookup and refusal before its handler runs, and the first step
  // that fails logs a line and skips the rest. The activity flag starts as true, so malformed text
  // and unknown words other than "Exec" still raise the event for a known controller or host,
  // while a refused word does not.
  if (!Sender) return;
  const TQXTCWordSender from = S.ClassifySender(Sender);
  // A reference into from, which lives to the end of the function, so the catch blocks and the
  // event below can use it.
  const QString& id = from.Id;
  bool activity = true;
  // What an exception's line shows of the text: all of it, as a log may show it.
  QString shown = Data;
  try {
    AttachThreadToInputDesktop();
    const auto text = cp::ParseTextWord(Data);
    // From here on a log line shows the form TextWordForLog gives; the raw text is shown just when
    // parsing itself threw.
    if (text) shown = cp::TextWordForLog(*text);
    if (!text) {
      S.LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData] not a word from ") + id, false);
    } else if (const TWordRule* rule = FindWordRule(*text); !rule) {
      S.LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData] unknown word from ") + id, false);
      // "Exec" with a command this side does not know ends without the activity event.
      activity = text->Word() != QLatin1String("Exec");
    } else if (const char* why = refusal(S, *rule, from, Sender, text->Parts, nullptr)) {
      S.LogRefused(id, text->Word(), why);
      activity = false;
    } else {
      // Set before the handler runs, so a handler that throws leaves the row's value in force. The
      // handler can turn the event off through Refused but cannot turn it on.
      activity = rule->Activity;
      // The call holds references to locals of this function, so a handler must not keep it for
      // later work. Json stays null here: a handler that dereferences C.Json may stand only in
      // rows read in the JSON form.
      const TWordCall call{S, Sender, from, *text, Data};
      rule->Handler(call);
      if (call.Refused) activity = false;
    }
  } catch (const std::exception& e) {
    S.LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData]: (") + shown + QStringLiteral(") EX: ") +
                          QString::fromUtf8(e.what()),
                  true);
  } catch (...) {
    S.LogFromPeer(id, QStringLiteral("[ClientWebRTCReceiveData]: (") + shown + QStringLiteral(") EX unknown"), true);
  }
  // Raised after the handler, so listeners find its changes in place. A sender that is neither
  // controller nor host causes no event, whatever the flag says.
  if (activity && (from.Control || from.Host)) {
    try {
      // Has its own try block because a listener's exception would otherwise leave the dispatcher.
      S.OnPeerEvent.Raise(id, TPerrEvent::TPE_Msg);
    } catch (const std::exception& e) {
      S.LogEx(QStringLiteral("[ClientWebRTCReceiveData] _OnPeerEvent: "), e);
    }
  }
}

// Follows the same path as DispatchText with two differences: unknown commands leave no log line,
// and no activity event is raised, so the row's Activity and a handler's Refused have no effect
// here. Sender must not be null, since the exception lines ask it for its id.
void TQXTCSessionWords::DispatchJson(TQXTCDesktopControl& S, const TPeerRef& Sender,
                                     const nlohmann::ordered_json& Data) {
  // Declared outside the try block so the catch blocks can name the command; it is empty if the
  // failure came before it was read.
  QString command;
  try {
    AttachThreadToInputDesktop();
    // Without a command, or with one this side does not know, the text is ignored without a
    // line.
    if (!Data.is_object() || !JsonHas(Data, "Command")) return;
    const TQXTCWordSender from = S.ClassifySender(Sender);
    command = JsonText(Data, "Command");
    const TWordRule* rule = FindJsonRule(command);
    if (!rule) return;
    if (const char* why = refusal(S, *rule, from, Sender, QStringList(), &Data))
      return S.LogRefused(from.Id, command, why);
    // JSON handlers get an empty text word and read C.Json instead. C.Data carries the object as
    // text for handlers that pass the whole word on, as SimulateInput does.
    const cp::TTextWord none;
    const QString text = ProtocolJsonText(Data);
    rule->Handler(TWordCall{S, Sender, from, none, text, &Data});
  } catch (const std::exception& e) {
    S.LogFromPeer(Sender->GetIdPeer(),
                  QStringLiteral("[ClientWebRTCReceiveDataJSON]: (") + command + QStringLiteral(") EX: ") +
                      QString::fromUtf8(e.what()),
                  true);
  } catch (...) {
    S.LogFromPeer(Sender->GetIdPeer(),
                  QStringLiteral("[ClientWebRTCReceiveDataJSON]: (") + command + QStringLiteral(") EX unknown"), true);
  }
}

// ---- Words of other parts ------------------------------------------------------------------------

void TQXTCSessionWords::Screen(const TWordCall& C) {
  C.Session.HandleScreenText(C.Sender, C.From.Control, C.From.Host, C.Data);
}

void TQXTCSessionWords::Print(const TWordCall& C) { C.Session.HandlePrintWord(C.Sender, C.From, C.Text.Parts); }

void TQXTCSessionWords::FileBrowse(const TWordCall& C) {
  // Both forms are handed over: C.Json is null for a pipe word, and the parts are empty for a JSON
  // one.
  C.Session.FHostFiles->HandleBrowseWord(C.From.Id, C.Word(), C.Text.Parts, C.Data, C.Json);
}

void TQXTCSessionWords::FileTransfer(const TWordCall& C) {
  // A false answer means the file transfer refused the word; through Refused it keeps DispatchText
  // from raising the activity event.
  C.Refused = !C.Session.FHostFiles->HandleTransferWord(C.From, C.Word(), C.Text.Parts, C.Data, C.Json);
}

// ---- The host ---------------------------------------------------------------------------------

void TQXTCSessionWords::ImAlive(const TWordCall& C) { C.Session.SetControlAlive(C.From.Id); }

void TQXTCSessionWords::ReRights(const TWordCall& C) {
  auto& s = C.Session;
  const auto peer = s.GetPeer(C.From.Id);
  // The peer registered under this id now must be a controller; otherwise no rights are sent.
  if (!peer || peer->GetPeerType() != TPeerType::TPType_Control) return;
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData] GC_RERIGHTS sending rights to control ") + C.From.Id, false,
             false);
  // Repeats the rights currently held on the sender and changes none of them. A failed send is
  // logged and not tried again here.
  if (!s.SendRigthsToControl(C.From.Id, C.Sender->GetOnlyWieving(), C.Sender->GetShareFiles(),
                             C.Sender->GetPrivateMode()))
    s.WriteLog(QStringLiteral("[ClientWebRTCOnStatusChanged] SENDING FAILS "), true, false);
}

void TQXTCSessionWords::QueryGUI(const TWordCall& C) {
  // Sent directly to the peer, not through the secure sender, so an answer the peer refuses is not
  // repeated.
  if (const auto peer = C.Session.GetPeer(C.From.Id)) peer->SendDataToPeer(C.Session.GUIStatusText());
}

void TQXTCSessionWords::HostInfo(const TWordCall& C) { C.Session.SendHostInfo(C.From.Id); }

void TQXTCSessionWords::ExecCall(const TWordCall& C) { C.Session.ReqCloseCall(C.From.Id); }

void TQXTCSessionWords::ExecInvite(const TWordCall& C) {
  // Rebuilt as an application command with field 3 behind the bar: a field 3 of "abc" becomes
  // "CInvCon|abc".
  C.Session.DoOnReceiveCMDAppMessage(C.From.Id, QStringLiteral("CInvCon|") + C.Field(3));
}

// The table admits only the commands of the catalogue.
void TQXTCSessionWords::ExecCommand(const TWordCall& C) { C.Session.DoOnReceiveCMDAppMessage(C.From.Id, C.Field(2)); }

void TQXTCSessionWords::PrivacyScreenOff(const TWordCall& C) { C.Session.FHostScreen->PrivacyOff(); }

// Only a controller given private mode may darken the host's screen; the black screen and the
// held input are then that controller's.
void TQXTCSessionWords::PrivacyScreenOn(const TWordCall& C) {
  if (!C.Sender->GetPrivateMode()) return;
  C.Session.FHostScreen->PrivacyOn(C.From.Id, C.Field(3), C.Field(4));
}

// "2" asks for the state; other values do nothing.
void TQXTCSessionWords::PrivacyScreenState(const TWordCall& C) {
  if (C.Field(2) != QLatin1String("2")) return;
  C.Session.SendPrivateModeStatus(C.From.Id, C.Session.PrivactMode() ? QStringLiteral("1") : QStringLiteral("0"));
}

void TQXTCSessionWords::GetClip(const TWordCall& C) { C.Session.FClipboard->OnGetClip(C.From.Id); }
void TQXTCSessionWords::GetClipFiles(const TWordCall& C) { C.Session.FClipboard->OnGetClipFiles(C.From.Id); }
void TQXTCSessionWords::ClipboardSignal(const TWordCall& C) {
  C.Session.FClipboard->OnSignal(C.From.Id, C.Text.Word());
}

void TQXTCSessionWords::SimulateInput(const TWordCall& C) {
  auto& s = C.Session;
  // A command without a value is dropped before it can mark its sender as the last one to act.
  if (JsonText(*C.Json, "Value").isEmpty()) return;
  {
    // The lock covers the id alone and is released before the event is queued, so the queue is not
    // entered with FTextLock held.
    std::lock_guard lock(s.FTextLock);
    s.FIDControlLastAction = C.From.Id;
  }
  // C.Data is the whole JSON object as text, so the event queue gets the command together with its
  // value.
  s.DesktopEventQueue().DoEvent(C.Data, C.From.Id, true);
}

// One command serves both directions: with "Status" it is a host's answer, without it a
// controller's question. The direction therefore depends on the content, and the handler checks it
// here, along with the view-only right for the question.
void TQXTCSessionWords::LogonActive(const TWordCall& C) {
  auto& s = C.Session;
  const QString text = JsonText(*C.Json, "Text");
  const QString command = QStringLiteral("LogonActive");
  if (JsonHas(*C.Json, "Status")) {
    // The host's answer, at the controller.
    if (!C.From.Host) return s.LogRefused(C.From.Id, command, "wrong direction");
    // Any status other than "1", or an empty text, leaves the clipboard part untouched.
    if (!text.isEmpty() && JsonText(*C.Json, "Status") == QLatin1String("1")) s.FClipboard->SetClipboardOnLogon(text);
    return;
  }
  // Direction is checked before the right, so a question from a host is logged as "wrong
  // direction" and not as "view only".
  if (!C.From.Control) return s.LogRefused(C.From.Id, command, "wrong direction");
  if (!C.From.MayControl) return s.LogRefused(C.From.Id, command, "view only");
  QString state;
  // There is no negative answer: when GetLockScreenState returns false, the controller hears
  // nothing.
  if (text.isEmpty() || !GetLockScreenState(state)) return;
  // The secure sender takes the channel by reference, so a variable is needed even though a text
  // packet neither uses nor creates one.
  std::uint64_t dc = 0;
  s.SecureSendPackToPeer(C.From.Id, TPackType::PkT_TXT, cp::EncodeLogonActiveStatus(true, text), dc, false,
                         QByteArray(), kWordSendTimeoutMs);
}

// ---- The controller ----------------------------------------------------------------------------

void TQXTCSessionWords::AreYouAlive(const TWordCall& C) { C.Session.ResponceContactToHost(C.From.Id); }

void TQXTCSessionWords::Close(const TWordCall& C) {
  C.Session.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: ConnClose received"), false, false);
  // The word is wrapped in bars again for the lookup, giving "|word|". A word with no known reason
  // still closes the connection, as toDisconnect.
  const auto reason = ReasonFromCloseWord(QLatin1Char('|') + C.Text.Word() + QLatin1Char('|'));
  C.Session.HostCloseConnection(C.From.Id, reason.value_or(TReasonsToDisconnect::toDisconnect));
}

void TQXTCSessionWords::HeartBeat(const TWordCall& C) {
  auto& s = C.Session;
  const QString state = C.Field(2);
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_CHeartBeat  ") + state, false, false);
  const auto peer = s.GetPeer(C.From.Id);
  const auto viewer = s.getViewer(C.From.Id);
  // Without both a peer and a viewer the heartbeat is not even answered.
  if (!peer || !viewer) return;
  // A viewer that has no peer yet is tied to the one the heartbeat came from.
  if (!viewer->GetPeer()) viewer->SetPeer(peer);
  // Any state other than these two leaves the GUI state as it was.
  if (state == QLatin1String("GUI")) s.SetGUIState(C.From.Id, true);
  if (state == GC_CNoGUI) s.SetGUIState(C.From.Id, false);
  // In a waiting state the contact time stays old, but the host still gets its answer below.
  if (!heartbeatKeepsLastContact(viewer->GetStatus())) viewer->SetLastContact();
  peer->SendDataToPeer(cp::EncodeAlive());
}

void TQXTCSessionWords::Rights(const TWordCall& C) {
  auto& s = C.Session;
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_CORIGHTS RECIVED "), false, false);
  const auto viewer = s.getViewer(C.From.Id);
  if (!viewer) {
    s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_RIGHTS DView not found "), true, false);
    return;
  }
  // Only "1" grants or sets a flag; a missing field or other text reads as false. Fields 2 to 4 of
  // "1", "0", "1" mean view-only, no file sharing, private mode on.
  const bool onlyView = C.Field(2) == QLatin1String("1");
  const bool share = C.Field(3) == QLatin1String("1");
  // The same rights are kept on the viewer, on the peer and, if there is one, on the host's entry.
  // A new right has to be written to each of them, or they will disagree.
  viewer->SetOnlyViewing(onlyView);
  C.Sender->SetOnlyWieving(onlyView);
  viewer->SetFileSharing(share);
  C.Sender->SetShareFiles(share);
  if (const auto hostPc = viewer->GetHostPC()) {
    hostPc->setOnlyVieving(onlyView);
    hostPc->setShareFiles(share);
  }
  // A shorter word does not carry private mode; the earlier value is then kept, not switched off.
  if (C.Text.Count() >= 5) {
    const bool privateMode = C.Field(4) == QLatin1String("1");
    viewer->SetPrivateMode(privateMode);
    C.Sender->SetPrivateMode(privateMode);
  }
  // Raised last, so listeners see the new rights. The second argument is the inverse of view-only:
  // a field 2 of "1" gives false.
  s.OnReceiveRigths.Raise(C.Sender, !C.Sender->GetOnlyWieving(), C.Sender->GetShareFiles());
}

void TQXTCSessionWords::GUIState(const TWordCall& C) {
  // Serves more than one word: "GUI" gives true, and whichever other word the table sends here
  // gives false.
  C.Session.SetGUIState(C.From.Id, C.Text.Word() == QLatin1String("GUI"));
}

void TQXTCSessionWords::ChangingMonitor(const TWordCall& C) {
  const auto viewer = C.Session.getViewer(C.From.Id);
  if (!viewer) return;
  C.Session.WriteLog(QStringLiteral("[ClientWebRTCReceiveData ] ChangingScreen Received"), false, false);
  // Begins a monitor switch that ScreenInfo ends. While the flag is set, Pointer holds back the
  // host's desktop state.
  viewer->SetChangingScreen(true);
  viewer->SetStatus(ViewerStatus::ChangingScreen);
  viewer->ResetDesktop();
}

void TQXTCSessionWords::ScreenInfo(const TWordCall& C) {
  const auto viewer = C.Session.getViewer(C.From.Id);
  if (C.Field(2) != QLatin1String("Screen") || !viewer) return;
  // Fields 2 to 7 of "Screen", "1920", "1080", "1", "0", "2" mean a 1920 by 1080 screen, no RDP
  // session, monitor 0 active and two monitors.
  const int w = boundedInt(C.Field(3), 0, 0, kMaxHostScreenSide);
  const int h = boundedInt(C.Field(4), 0, 0, kMaxHostScreenSide);
  // Only 0 marks an RDP session, so a missing or unreadable field falls back to 1, which means
  // none.
  const int r = toInt(C.Field(5), 1);
  // The index counts from zero, so with at most 64 monitors the highest one accepted is 63.
  const int a = boundedInt(C.Field(6), 0, 0, kMaxHostMonitors - 1);
  const int c = boundedInt(C.Field(7), 0, 0, kMaxHostMonitors);
  viewer->SetisRDPSession(r == 0);
  viewer->SetActiveMonitor(a);
  // A count of 0, which also stands for a missing or out-of-range one, leaves the viewer's monitor
  // information alone.
  if (c >= 1) viewer->DoReceiveMonitorsInfo(c, a, w, h);
  if (const auto hostPc = viewer->GetHostPC(); hostPc && reportsMonitorSize(hostPc->getDevice())) {
    viewer->SetResolutionWidth(w);
    viewer->SetResolutionHeigth(h);
  }
  if (viewer->ISChanghingScreen()) {
    // The host switched monitors: the next frame shown at the new size completes it.
    C.Session.FClock->sleepMs(150);
    // Ends what ChangingMonitor began, so Pointer may apply the host's desktop state again. This
    // runs after the pause above, which holds up the calling thread.
    viewer->SetChangingScreen(false);
    viewer->SetMonitorChanged(true);
  }
}

void TQXTCSessionWords::MonitorResolutions(const TWordCall& C) {
  auto& s = C.Session;
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_MonRES"), false, false);
  if (!s.getViewer(C.From.Id)) {
    s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:DView null ") + C.From.Id, true, false);
    return;
  }
  // The parser's messages keep their error flag here because the list is the whole content of this
  // word; MonitorsChanged, where it is optional, logs them as plain lines.
  const auto list =
      TQXTCMonitorControl::ParseMonRes(C.Field(2), [&s](const QString& l, bool e) { s.WriteLog(l, e, false); });
  if (list.empty()) {
    s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:LSCRSett void "), true, false);
    return;
  }
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: SetScreenResolutions %1").arg(list.size()), false, false);
  s.SetScreenResolutions(C.From.Id, list);
}

void TQXTCSessionWords::MonitorsChanged(const TWordCall& C) {
  auto& s = C.Session;
  s.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GC_MonCHA"), false, false);
  const int count = boundedInt(C.Field(2), 0, 0, kMaxHostMonitors);
  const int active = boundedInt(C.Field(3), 0, 0, kMaxHostMonitors - 1);
  const auto viewer = s.getViewer(C.From.Id);
  // A missing, unreadable or out-of-range count has become 0 by now: "65" drops the whole word, so
  // neither the host's entry nor the viewer changes.
  if (!viewer || count < 1) return;
  if (const auto hostPc = viewer->GetHostPC()) hostPc->setNumMonitor(count);
  viewer->SetActiveMonitor(active);
  // This word carries no screen size, so 0 by 0 is passed.
  viewer->DoReceiveMonitorsInfo(count, active, 0, 0);
  // The resolutions are optional; the count and active monitor already set above stay valid
  // without them.
  if (C.Field(4).isEmpty()) return;
  const auto list =
      TQXTCMonitorControl::ParseMonRes(C.Field(4), [&s](const QString& l, bool) { s.WriteLog(l, false, false); });
  if (!list.empty()) s.SetScreenResolutions(C.From.Id, list);
}

void TQXTCSessionWords::ResolutionChanged(const TWordCall& C) {
  const int w = toInt(C.Field(2), 0), h = toInt(C.Field(3), 0);
  // Text that is not a number reads as 0, so a size with either side missing or unreadable is
  // ignored.
  if (w >= 1 && h >= 1 && C.Session.getViewer(C.From.Id)) C.Session.ViewerOnChangeMonitorResolution(C.From.Id, w, h);
}

void TQXTCSessionWords::PrivateMode(const TWordCall& C) {
  C.Session.WriteLog(QStringLiteral("[ClientWebRTCReceiveData] GC_PrivateMode ") + C.Field(2), false, false);
  const auto viewer = C.Session.getViewer(C.From.Id);
  if (!viewer) return;
  // Any value other than "0" or "1" raises no event on the viewer.
  if (C.Field(2) == QLatin1String("0")) viewer->PrivateModeEvent(false);
  if (C.Field(2) == QLatin1String("1")) viewer->PrivateModeEvent(true);
}

void TQXTCSessionWords::Quality(const TWordCall& C) {
  const auto viewer = C.Session.getViewer(C.From.Id);
  if (!viewer) return;
  // A request that VideoQualityFromRequest does not recognise leaves the current quality in place.
  if (const auto quality = VideoQualityFromRequest(C.Field(2))) viewer->DoChangeVideoQuality(*quality);
}

void TQXTCSessionWords::RemovedFromBook(const TWordCall& C) {
  const QString account = C.Field(2);
  const auto viewer = C.Session.getViewer(C.From.Id);
  // The account must match the viewer's own: removal from another account's book says nothing
  // about this one. An empty account is refused first, since it would match a viewer whose account
  // id is empty.
  if (account.isEmpty() || !viewer || viewer->GetAccountId() != account) return;
  if (const auto hostPc = viewer->GetHostPC()) hostPc->setIsOnBook(false);
}

void TQXTCSessionWords::Pointer(const TWordCall& C) {
  const auto viewer = C.Session.getViewer(C.From.Id);
  const auto pointer = corvane::protocol::ParsePointerPosition(C.Text.Parts);
  // Nothing is applied from a word that does not parse, not even the fields that could be read.
  if (!viewer || !pointer) return;
  // The flag is only switched on here; a word without it does not switch it off.
  if (pointer->AlphaCursor) viewer->SetAlpahScreenCursor(true);
  TQXTCControllerLink::SetViewerPointer(*viewer, pointer->Name, pointer->Position);
  // While the host switches monitors its desktop state waits for the switch to complete.
  if (pointer->Gui && !viewer->ISChanghingScreen()) {
    if (!*pointer->Gui)
      C.Session.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:GC_CMouse GC_CNoGUI"), false, false);
    // Gui is optional: the outer test asks whether the word carried it, and the dereference gives
    // its value, so a reported false is applied too.
    viewer->SetisRDPGUI(*pointer->Gui);
  }
  // These two are optional in the same way: when the word leaves one out, the viewer keeps its
  // earlier state.
  if (pointer->AltKeyboard) viewer->SetAltKeyboard(*pointer->AltKeyboard);
  if (pointer->CapsLock) viewer->SetCapsLockActive(*pointer->CapsLock);
}

// "IHostInfo": nothing of this side reads it.
void TQXTCSessionWords::Nothing(const TWordCall&) {}
