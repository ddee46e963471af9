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
    {QLatin1StringView("PowerOFFMon"), kAny, F::Control, R::None, true},
    {QLatin1StringView("PowerONMon"), kAny, F::Control, R::None, true},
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
    // Privacy screen and input lock: lifting them needs control.
    {QLatin1StringView("CRBlScr"), QLatin1StringView("0"), F::Control, R::Control, true},
    {QLatin1StringView("CRBlScr"), kAny, F::Control, R::None, true},
    {QLatin1StringView("PRVMode"), kAny, F::Host, R::None, true},
    {QLatin1StringView("Mouse"), kAny, F::Host, R::None, false},
    // Clipboard.
    {QLatin1StringView("GetClip"), kAny, F::Control, R::Clipboard, false},
    {QLatin1StringView("GetClipHDROP"), kAny, F::Control, R::None, false},
    {QLatin1StringView("RECBR"), kAny, F::Control, R::Clipboard, false},
    {QLatin1StringView("ACSPEPASTE"), kAny, F::Either, R::None, false},
    {QLatin1StringView("DOSPEPASTE"), kAny, F::Control, R::None, false},
    // Remote printing: the host announces and withdraws, the controller pulls and ends.
    {QLatin1StringView("CRMFTP"), kAny, F::Host, R::None, false},
    {QLatin1StringView("AFTP"), kAny, F::Host, R::None, false},
    {QLatin1StringView("CSMFTP"), kAny, F::Control, R::Files, false},
    {QLatin1StringView("ERFTP"), kAny, F::Control, R::Files, false},
};

constexpr QLatin1StringView kFileWords[] = {
    QLatin1StringView("CheckingFile"),  QLatin1StringView("Checkusum10OK"), QLatin1StringView("DCreated"),
    QLatin1StringView("DFile"),         QLatin1StringView("DropPath"),
    QLatin1StringView("FDeleted"),      QLatin1StringView("FileComplete"), QLatin1StringView("FileError"),
    QLatin1StringView("FileLocked"),    QLatin1StringView("FsDeleted"),    QLatin1StringView("GListFile"),
    QLatin1StringView("GListFileOO"),   QLatin1StringView("InfoFile"),     QLatin1StringView("IsVerifyEnded"),
    QLatin1StringView("MkDir"),         QLatin1StringView("ProgFile"),     QLatin1StringView("RCPFILE"),
    QLatin1StringView("RFile"),         QLatin1StringView("ReceiveFile"),  QLatin1StringView("STCLFI"),
    QLatin1StringView("STDDFI"),        QLatin1StringView("STRECLI"),      QLatin1StringView("SendFile"),
    QLatin1StringView("SendMeChunk"),   QLatin1StringView("SendMeDir"),    QLatin1StringView("SendMeFile"),
    QLatin1StringView("StopTransferFile"), QLatin1StringView("VerFFailed"),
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

bool IsFileWord(QStringView Word) {
  for (const auto& w : kFileWords)
    if (Word == w) return true;
  return false;
}

TOrderedTextQueue::TOrderedTextQueue(QString Origin) : FState(std::make_shared<TState>()) {
  FThread = std::thread([state = FState, Origin = std::move(Origin)] {
    for (;;) {
      TWork work;
      {
        std::unique_lock lock(state->Lock);
        state->Wake.wait(lock, [&] { return state->Stop || !state->Pending.empty(); });
        if (state->Stop) return;
        work = std::move(state->Pending.front());
        state->Pending.pop_front();
      }
      try {
        work();
      } catch (...) {
        GF_WriteLog(QStringLiteral("[") + Origin + QStringLiteral("] EX unknown"));
      }
    }
  });
}

TOrderedTextQueue::~TOrderedTextQueue() {
  {
    std::lock_guard lock(FState->Lock);
    FState->Stop = true;
    FState->Pending.clear();
  }
  FState->Wake.notify_all();
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();
  else if (FThread.joinable())
    FThread.join();
}

bool TOrderedTextQueue::Post(TWork Work) {
  {
    std::lock_guard lock(FState->Lock);
    if (FState->Stop || FState->Pending.size() >= kMaxPending) return false;
    FState->Pending.push_back(std::move(Work));
  }
  FState->Wake.notify_one();
  return true;
}
