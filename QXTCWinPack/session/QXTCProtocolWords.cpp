#include "QXTCProtocolWords.h"

#include "QXTCProtocolJson.h"
#include "UN_GlobalFunctions.h"

namespace {

using F = TWordFrom;
using R = TWordRight;
using P = TWordParser;
using W = TQXTCSessionWords;
using C = TFileCommand;
constexpr QLatin1StringView kAny{};

// Whether a "ReceiveFile" offers the file for the receiver's clipboard, not for its file
// transfer: both flags inverted in the pipe form ("0" for true), plain in the JSON form.
bool IsClipboardFileOffer(const QStringList& Parts, const nlohmann::ordered_json* Json) {
  if (Json) return !JsonFlag(*Json, "OnFileTransfer", true) && JsonFlag(*Json, "OnClipboard", false);
  return Parts.size() > 7 && Parts.at(7) != QLatin1String("0") && Parts.value(8) == QLatin1String("0");
}

// Host side: words from controllers. Controller side: words from hosts. Word, field, parser,
// right, from, activity, handler, and for a file-transfer word its handler in the file transfer.
constexpr TWordRule kRules[] = {
    // Monitors, screen, quality, streaming.
    {QLatin1StringView("ChangeActiveMonitor"), kAny, P::Pipe, R::Control, F::Control, false, &W::Screen},
    // Monitor power changes what the host's user sees: it needs control.
    {QLatin1StringView("PowerOFFMon"), kAny, P::Pipe, R::Control, F::Control, true, &W::Screen},
    {QLatin1StringView("PowerONMon"), kAny, P::Pipe, R::Control, F::Control, true, &W::Screen},
    {QLatin1StringView("Req"), kAny, P::Pipe, R::None, F::Control, false, &W::Screen},
    {QLatin1StringView("RMonRes"), kAny, P::Pipe, R::None, F::Control, true, &W::Screen},
    {QLatin1StringView("CHSRes"), kAny, P::Pipe, R::Control, F::Control, true, &W::Screen},
    {QLatin1StringView("CVQuality"), kAny, P::Pipe, R::Control, F::Control, true, &W::Screen},
    {QLatin1StringView("UAreFreezed"), kAny, P::Pipe, R::Control, F::Control, false, &W::Screen},
    {QLatin1StringView("CHMon"), kAny, P::Pipe, R::None, F::Host, false, &W::ChangingMonitor},
    {QLatin1StringView("Info"), kAny, P::Pipe, R::None, F::Host, false, &W::ScreenInfo},
    {QLatin1StringView("MonRes"), kAny, P::Pipe, R::None, F::Host, false, &W::MonitorResolutions},
    {QLatin1StringView("MonCHA"), kAny, P::Pipe, R::None, F::Host, false, &W::MonitorsChanged},
    {QLatin1StringView("ICHMonRes"), kAny, P::Pipe, R::None, F::Host, true, &W::ResolutionChanged},
    {QLatin1StringView("CHQUALITY"), kAny, P::Pipe, R::None, F::Host, true, &W::Quality},
    // Rights, GUI state, liveness.
    {QLatin1StringView("HeartBeat"), kAny, P::Pipe, R::None, F::Host, false, &W::HeartBeat},
    {QLatin1StringView("ImAlive"), kAny, P::Pipe, R::None, F::Control, true, &W::ImAlive},
    {QLatin1StringView("ARUAL"), kAny, P::Pipe, R::None, F::Host, true, &W::AreYouAlive},
    // The controller's answer to "ARUAL": it does nothing but count as the controller's
    // activity, which gives the watchdog its last contact.
    {QLatin1StringView("IAMAL"), kAny, P::Pipe, R::None, F::Control, true, &W::Nothing},
    {QLatin1StringView("RERIGHTS"), kAny, P::Pipe, R::None, F::Control, true, &W::ReRights},
    {QLatin1StringView("CORIGHTS"), kAny, P::Pipe, R::None, F::Host, true, &W::Rights},
    {QLatin1StringView("QGUIS"), kAny, P::Pipe, R::None, F::Control, false, &W::QueryGUI},
    {QLatin1StringView("GUI"), kAny, P::Pipe, R::None, F::Host, false, &W::GUIState},
    {QLatin1StringView("NoGUI"), kAny, P::Pipe, R::None, F::Host, false, &W::GUIState},
    {QLatin1StringView("CREMAB"), kAny, P::Pipe, R::None, F::Host, true, &W::RemovedFromBook},
    // End of session and remote commands.
    {QLatin1StringView("CClose"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseTU"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseTR"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseIS"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseDS"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseRS"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("CCloseCI"), kAny, P::Pipe, R::None, F::Host, false, &W::Close},
    {QLatin1StringView("RHostInfo"), kAny, P::Pipe, R::None, F::Control, false, &W::HostInfo},
    {QLatin1StringView("IHostInfo"), kAny, P::Pipe, R::None, F::Host, false, &W::Nothing},
    {QLatin1StringView("Exec"), QLatin1StringView("CCall"), P::Pipe, R::None, F::Control, false, &W::ExecCall},
    {QLatin1StringView("Exec"), QLatin1StringView("CAutoUpdate"), P::Pipe, R::Control, F::Control, false, &W::ExecCommand},
    {QLatin1StringView("Exec"), QLatin1StringView("CReboot"), P::Pipe, R::Control, F::Control, false, &W::ExecCommand},
    {QLatin1StringView("Exec"), QLatin1StringView("CRebPC"), P::Pipe, R::Control, F::Control, false, &W::ExecCommand},
    {QLatin1StringView("Exec"), QLatin1StringView("CInvCon"), P::Pipe, R::None, F::Control, false, &W::ExecInvite},
    // Privacy screen and input lock: setting or lifting them needs control, asking for their
    // state does not.
    {QLatin1StringView("CRBlScr"), QLatin1StringView("0"), P::Pipe, R::Control, F::Control, true, &W::PrivacyScreenOff},
    {QLatin1StringView("CRBlScr"), QLatin1StringView("1"), P::Pipe, R::Control, F::Control, true, &W::PrivacyScreenOn},
    {QLatin1StringView("CRBlScr"), kAny, P::Pipe, R::None, F::Control, true, &W::PrivacyScreenState},
    {QLatin1StringView("PRVMode"), kAny, P::Pipe, R::None, F::Host, true, &W::PrivateMode},
    {QLatin1StringView("Mouse"), kAny, P::Pipe, R::None, F::Host, false, &W::Pointer},
    // Clipboard.
    {QLatin1StringView("GetClip"), kAny, P::Pipe, R::Clipboard, F::Control, false, &W::GetClip},
    {QLatin1StringView("GetClipHDROP"), kAny, P::Pipe, R::None, F::Control, false, &W::GetClipFiles},
    {QLatin1StringView("RECBR"), kAny, P::Pipe, R::Clipboard, F::Control, false, &W::ClipboardSignal},
    // From a controller, the same paste on the host as DOSPEPASTE.
    {QLatin1StringView("ACSPEPASTE"), kAny, P::Pipe, R::Control, F::Either, false, &W::ClipboardSignal},
    // Pasting on the host is input: a viewer sends it only when it may control.
    {QLatin1StringView("DOSPEPASTE"), kAny, P::Pipe, R::Control, F::Control, false, &W::ClipboardSignal},
    // Remote printing: the host announces and withdraws, the controller pulls and ends.
    {QLatin1StringView("CRMFTP"), kAny, P::Pipe, R::None, F::Host, false, &W::Print},
    {QLatin1StringView("AFTP"), kAny, P::Pipe, R::None, F::Host, false, &W::Print},
    {QLatin1StringView("CSMFTP"), kAny, P::Pipe, R::Files, F::Control, false, &W::Print},
    {QLatin1StringView("ERFTP"), kAny, P::Pipe, R::Files, F::Control, false, &W::Print},
    // JSON commands: a controller types on the host, or hands a text to its log-on screen
    // (the handler tells the request from the host's answer, which goes the other way).
    {QLatin1StringView("SimulateInput"), kAny, P::Json, R::Control, F::Control, false, &W::SimulateInput},
    {QLatin1StringView("LogonActive"), kAny, P::Json, R::None, F::Either, false, &W::LogonActive},
    // Files, in either form. The host's files for a controller's browser, and their answers.
    {QLatin1StringView("GListFile"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("GListFileOO"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("RFile"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("DFile"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("MkDir"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("SendMeDir"), kAny, P::Either, R::ControlFiles, F::Control, false, &W::FileBrowse},
    {QLatin1StringView("FDeleted"), kAny, P::Either, R::None, F::Host, false, &W::FileBrowse},
    {QLatin1StringView("FsDeleted"), kAny, P::Either, R::None, F::Host, false, &W::FileBrowse},
    {QLatin1StringView("DropPath"), kAny, P::Either, R::None, F::Host, false, &W::FileBrowse},
    // Also from the receiving end of a file whose destination folder was made.
    {QLatin1StringView("DCreated"), kAny, P::Either, R::None, F::Either, false, &W::FileBrowse},
    // File transfer: a controller starts transfers only with file sharing (a file it sends back
    // for this side's clipboard goes with the clipboard's sharing); a host never sends a file to
    // its controller unasked (the controller pulls what its user asked for).
    {QLatin1StringView("SendMeFile"), kAny, P::Either, R::ControlFiles, F::Either, false, &W::FileTransfer, C::SendMeFile},
    {QLatin1StringView("ReceiveFile"), kAny, P::Either, R::ControlFilesOrClipboard, F::Control, false, &W::FileTransfer, C::ReceiveFile},
    {QLatin1StringView("FileLocked"), kAny, P::Either, R::None, F::Either, true, &W::FileTransfer, C::FileLocked},
    {QLatin1StringView("InfoFile"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::InfoFile},
    {QLatin1StringView("SendMeChunk"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::SendMeChunk},
    {QLatin1StringView("Checkusum10OK"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::GroupHeld},
    {QLatin1StringView("FileComplete"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::FileComplete},
    {QLatin1StringView("CheckingFile"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::CheckingFile},
    {QLatin1StringView("VerFFailed"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::VerFFailed},
    {QLatin1StringView("StopTransferFile"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::StopTransferFile},
    {QLatin1StringView("IsVerifyEnded"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::IsVerifyEnded},
    {QLatin1StringView("FileError"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::FileError},
    {QLatin1StringView("SendFile"), kAny, P::Either, R::None, F::Either, false, &W::FileTransfer, C::SendFile},
    {QLatin1StringView("ProgFile"), kAny, P::Either, R::None, F::Either, true, &W::FileTransfer, C::ProgFile},
    {QLatin1StringView("STDDFI"), kAny, P::Either, R::None, F::Either, true, &W::FileTransfer, C::StopSending},
    {QLatin1StringView("STRECLI"), kAny, P::Either, R::None, F::Either, true, &W::FileTransfer, C::StopReceiveClipboard},
    {QLatin1StringView("STCLFI"), kAny, P::Either, R::None, F::Host, true, &W::FileTransfer, C::StopSending},
    {QLatin1StringView("RCPFILE"), kAny, P::Either, R::None, F::Host, true, &W::FileTransfer, C::SendClipboardFile},
};

}  // namespace

const TWordRule* FindWordRule(const corvane::protocol::TTextWord& Word) {
  if (Word.Count() < 2) return nullptr;
  for (const TWordRule& r : kRules)
    if (r.Parser != P::Json && corvane::protocol::TextWordMatches(Word, r.Word, r.Field)) return &r;
  return nullptr;
}

QString TWordCall::Word() const { return Json ? JsonText(*Json, "Command") : Text.Word(); }

const TWordRule* FindWordRule(const QStringList& Parts) {
  return FindWordRule(corvane::protocol::TTextWord{Parts});
}

const TWordRule* FindJsonRule(QStringView Command) {
  for (const TWordRule& r : kRules)
    if (r.Parser != P::Pipe && Command == r.Word) return &r;
  return nullptr;
}

const TWordRule* FindFileTransferRule(QStringView Word) {
  for (const TWordRule& r : kRules)
    if (r.Command != C::None && Word == r.Word) return &r;
  return nullptr;
}

bool IsFileWord(QStringView Word) {
  for (const TWordRule& r : kRules)
    if (r.Parser == P::Either && Word == r.Word) return true;
  return false;
}

const char* WordRefusal(const TWordRule& Rule, const TQXTCWordSender& From, bool SharesFiles, bool ShareClipboard,
                        const QStringList& Parts, const nlohmann::ordered_json* Json) {
  const bool direction = (Rule.From == F::Control && From.Control) || (Rule.From == F::Host && From.Host) ||
                         (Rule.From == F::Either && (From.Control || From.Host));
  if (!direction) return From.Control || From.Host ? "wrong direction" : "unknown sender";
  switch (Rule.Right) {
    case R::None:
      return nullptr;
    case R::Control:
      return From.Control && !From.MayControl ? "view only" : nullptr;
    case R::Clipboard:
      return ShareClipboard ? nullptr : "clipboard not shared";
    case R::Files:
      return SharesFiles ? nullptr : "no file sharing";
    case R::ControlFilesOrClipboard:
      if (From.MayControl && ShareClipboard && IsClipboardFileOffer(Parts, Json)) return nullptr;
      [[fallthrough]];
    case R::ControlFiles:
      if (!From.Control || From.Files) return nullptr;
      return !From.MayControl ? "view only" : "no file sharing";
  }
  return nullptr;
}

TOrderedTextQueue::TOrderedTextQueue(QString Origin)
    : FQueue(Origin, [](const QString& Line) { GF_WriteLog(Line); }, kMaxPending) {}

// What is still queued is dropped.
TOrderedTextQueue::~TOrderedTextQueue() { FQueue.Close(TOrderedQueue::TClose::Drop); }

bool TOrderedTextQueue::Post(TWork Work) { return FQueue.Post(std::move(Work)); }

TPeerLogLimit::TDecision TPeerLogLimit::Admit(const QString& IdPeer, std::int64_t NowMs) {
  std::lock_guard lock(FLock);
  TDecision d;
  auto it = FPeers.find(IdPeer);
  if (it == FPeers.end()) {
    if (FPeers.size() >= kMaxPeers) {
      // Forget the peers whose minute is over and that have nothing left to report.
      std::erase_if(FPeers, [&](const auto& p) {
        return NowMs - p.second.Start >= kMinuteMs && p.second.LeftOut == 0;
      });
    }
    it = FPeers.emplace(IdPeer, TWindow{NowMs, 0, 0}).first;
  } else if (NowMs - it->second.Start >= kMinuteMs) {
    d.LeftOut = it->second.LeftOut;
    it->second = TWindow{NowMs, 0, 0};
  }
  TWindow& w = it->second;
  if (w.Written < FPerMinute) {
    ++w.Written;
    d.Write = true;
  } else {
    ++w.LeftOut;
  }
  return d;
}
