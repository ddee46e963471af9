#include "QXTCProtocolWords.h"

#include "UN_GlobalFunctions.h"

namespace {

using F = TWordFrom;
using R = TWordRight;
constexpr QLatin1StringView kAny{};

// Host side: words from controllers. Controller side: words from hosts.
constexpr TWordRule kRules[] = {
    // Monitors, screen, quality, streaming.
    {QLatin1StringView("ChangeActiveMonitor"), kAny, F::Control, R::Control, false},
    // Monitor power changes what the host's user sees: it needs control.
    {QLatin1StringView("PowerOFFMon"), kAny, F::Control, R::Control, true},
    {QLatin1StringView("PowerONMon"), kAny, F::Control, R::Control, true},
    {QLatin1StringView("Req"), kAny, F::Control, R::None, false},
    {QLatin1StringView("RMonRes"), kAny, F::Control, R::None, true},
    {QLatin1StringView("CHSRes"), kAny, F::Control, R::Control, true},
    {QLatin1StringView("CVQuality"), kAny, F::Control, R::Control, true},
    {QLatin1StringView("UAreFreezed"), kAny, F::Control, R::Control, false},
    {QLatin1StringView("CHMon"), kAny, F::Host, R::None, false},
    {QLatin1StringView("Info"), kAny, F::Host, R::None, false},
    {QLatin1StringView("MonRes"), kAny, F::Host, R::None, false},
    {QLatin1StringView("MonCHA"), kAny, F::Host, R::None, false},
    {QLatin1StringView("ICHMonRes"), kAny, F::Host, R::None, true},
    {QLatin1StringView("CHQUALITY"), kAny, F::Host, R::None, true},
    // Rights, GUI state, liveness.
    {QLatin1StringView("HeartBeat"), kAny, F::Host, R::None, false},
    {QLatin1StringView("ImAlive"), kAny, F::Control, R::None, true},
    {QLatin1StringView("ARUAL"), kAny, F::Host, R::None, true},
    {QLatin1StringView("RERIGHTS"), kAny, F::Control, R::None, true},
    {QLatin1StringView("CORIGHTS"), kAny, F::Host, R::None, true},
    {QLatin1StringView("QGUIS"), kAny, F::Control, R::None, false},
    {QLatin1StringView("GUI"), kAny, F::Host, R::None, false},
    {QLatin1StringView("NoGUI"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CREMAB"), kAny, F::Host, R::None, true},
    // End of session and remote commands.
    {QLatin1StringView("CClose"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseTU"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseTR"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseIS"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseDS"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseRS"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CCloseCI"), kAny, F::Host, R::None, false},
    {QLatin1StringView("RHostInfo"), kAny, F::Control, R::None, false},
    {QLatin1StringView("IHostInfo"), kAny, F::Host, R::None, false},
    {QLatin1StringView("Exec"), QLatin1StringView("CCall"), F::Control, R::None, false},
    {QLatin1StringView("Exec"), QLatin1StringView("CAutoUpdate"), F::Control, R::Control, false},
    {QLatin1StringView("Exec"), QLatin1StringView("CReboot"), F::Control, R::Control, false},
    {QLatin1StringView("Exec"), QLatin1StringView("CRebPC"), F::Control, R::Control, false},
    {QLatin1StringView("Exec"), QLatin1StringView("CInvCon"), F::Control, R::None, false},
    // Privacy screen and input lock: setting or lifting them needs control, asking for their
    // state does not.
    {QLatin1StringView("CRBlScr"), QLatin1StringView("0"), F::Control, R::Control, true},
    {QLatin1StringView("CRBlScr"), QLatin1StringView("1"), F::Control, R::Control, true},
    {QLatin1StringView("CRBlScr"), kAny, F::Control, R::None, true},
    {QLatin1StringView("PRVMode"), kAny, F::Host, R::None, true},
    {QLatin1StringView("Mouse"), kAny, F::Host, R::None, false},
    // Clipboard.
    {QLatin1StringView("GetClip"), kAny, F::Control, R::Clipboard, false},
    {QLatin1StringView("GetClipHDROP"), kAny, F::Control, R::None, false},
    {QLatin1StringView("RECBR"), kAny, F::Control, R::Clipboard, false},
    // From a controller, the same paste on the host as DOSPEPASTE.
    {QLatin1StringView("ACSPEPASTE"), kAny, F::Either, R::Control, false},
    // Pasting on the host is input: a viewer sends it only when it may control.
    {QLatin1StringView("DOSPEPASTE"), kAny, F::Control, R::Control, false},
    // Remote printing: the host announces and withdraws, the controller pulls and ends.
    {QLatin1StringView("CRMFTP"), kAny, F::Host, R::None, false},
    {QLatin1StringView("AFTP"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CSMFTP"), kAny, F::Control, R::Files, false},
    {QLatin1StringView("ERFTP"), kAny, F::Control, R::Files, false},
};

// Word, from, files right, activity, transfer.
constexpr TFileWordRule kFileRules[] = {
    // The host's files for a controller's browser, and their answers.
    {QLatin1StringView("GListFile"), F::Control, true, false, false},
    {QLatin1StringView("GListFileOO"), F::Control, true, false, false},
    {QLatin1StringView("RFile"), F::Control, true, false, false},
    {QLatin1StringView("DFile"), F::Control, true, false, false},
    {QLatin1StringView("MkDir"), F::Control, true, false, false},
    {QLatin1StringView("SendMeDir"), F::Control, true, false, false},
    {QLatin1StringView("FDeleted"), F::Host, false, false, false},
    {QLatin1StringView("FsDeleted"), F::Host, false, false, false},
    {QLatin1StringView("DropPath"), F::Host, false, false, false},
    // Also from the receiving end of a file whose destination folder was made.
    {QLatin1StringView("DCreated"), F::Either, false, false, false},
    // File transfer: a controller starts transfers only with file sharing; a host never sends
    // a file to its controller unasked (the controller pulls what its user asked for).
    {QLatin1StringView("SendMeFile"), F::Either, true, false, true},
    {QLatin1StringView("ReceiveFile"), F::Control, true, false, true},
    {QLatin1StringView("FileLocked"), F::Either, false, true, true},
    {QLatin1StringView("InfoFile"), F::Either, false, false, true},
    {QLatin1StringView("SendMeChunk"), F::Either, false, false, true},
    {QLatin1StringView("Checkusum10OK"), F::Either, false, false, true},
    {QLatin1StringView("FileComplete"), F::Either, false, false, true},
    {QLatin1StringView("CheckingFile"), F::Either, false, false, true},
    {QLatin1StringView("VerFFailed"), F::Either, false, false, true},
    {QLatin1StringView("StopTransferFile"), F::Either, false, false, true},
    {QLatin1StringView("IsVerifyEnded"), F::Either, false, false, true},
    {QLatin1StringView("FileError"), F::Either, false, false, true},
    {QLatin1StringView("SendFile"), F::Either, false, false, true},
    {QLatin1StringView("ProgFile"), F::Either, false, true, true},
    {QLatin1StringView("STDDFI"), F::Either, false, true, true},
    {QLatin1StringView("STRECLI"), F::Either, false, true, true},
    {QLatin1StringView("STCLFI"), F::Host, false, true, true},
    {QLatin1StringView("RCPFILE"), F::Host, false, true, true},
};

}  // namespace

const TWordRule* FindWordRule(const QStringList& Parts) {
  if (Parts.size() < 2) return nullptr;
  const QString& word = Parts.at(1);
  const QString field = Parts.value(2);
  for (const TWordRule& r : kRules) {
    if (word != r.Word) continue;
    if (!r.Field.isEmpty() && field != r.Field) continue;
    return &r;
  }
  return nullptr;
}

const TFileWordRule* FindFileWordRule(QStringView Word) {
  for (const auto& r : kFileRules)
    if (Word == r.Word) return &r;
  return nullptr;
}

bool IsFileWord(QStringView Word) { return FindFileWordRule(Word) != nullptr; }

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
