#include "QXTCTHSendMouseCursorInfo.h"

#include <QSet>

#include <chrono>
#include <vector>

#include "QXTCCursor.h"
#include "UN_Guard.h"

namespace {

// A controller whose peer has not arrived this long after it was added is given up.
constexpr std::int64_t kPeerGraceMs = 5000;

}  // namespace

TTHSendMouseCursorInfo::TTHSendMouseCursorInfo(std::shared_ptr<corvane::platform::CursorSource> Source,
                                               TCursorThreadHost Host, std::uint64_t Generation, int PeriodMs,
                                               int OpeningTimeOutMs)
    : _State(std::make_shared<TState>()) {
  _State->_Source = std::move(Source);
  _State->_Host = std::move(Host);
  _State->_Generation = Generation;
  _State->_PeriodMs = PeriodMs;
  _State->_OpeningTimeOutMs = OpeningTimeOutMs;
  _thread.Start(QStringLiteral("TTHSendMouseCursorInfo.execute"), [state = _State] { state->Execute(); });
}

TTHSendMouseCursorInfo::~TTHSendMouseCursorInfo() {
  _State->_stop.Stop();
  _thread.Release();  // waits, or on its own thread lets the kit join it once it has ended
}

void TTHSendMouseCursorInfo::Join() {
  _thread.Join();
}

void TTHSendMouseCursorInfo::TState::Log(const QString& msg, bool Error) {
  if (_Host.WriteLog) _Host.WriteLog(msg, Error);
}

void TTHSendMouseCursorInfo::TState::Execute() {
  Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: START "));
  auto sleepFor = [this](int ms) { _stop.WaitFor(std::chrono::milliseconds(ms)); };
  auto caps = [this] { return _Host.CapsLockState && _Host.CapsLockState() > 0; };
  TControls* controls = nullptr;
  TScreenInfoIcon info = UT_FindOEMCursor(QStringLiteral("OCR_NORMAL"));
  std::vector<QString> removal;
  // Controllers told the pointer at least once: one that joins later (or whose peer arrives
  // later) is told the pointer as it is, not only at its next change.
  QSet<QString> informed;
  try {
    while (!_stop.Stopped()) {
      std::shared_ptr<void> keep;
      if (_Host.Keep && !(keep = _Host.Keep())) break;
      controls = _Host.Controls ? _Host.Controls() : nullptr;
      if (controls && _Host.HasClient && _Host.HasClient()) {
        if (controls->Count() > 0) {
          if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
          QString err;
          if (_Source && !UT_GetMouseCursorInfo2(*_Source, info, err))
            Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: UT_GetMouseCursorInfo2 failed ") + err, true);
          bool capsSample = caps();
          try {
            const auto snapshot = controls->ToArray();
            for (auto it = snapshot.rbegin(); it != snapshot.rend() && !_stop.Stopped(); ++it) {
              const TControlRef& c = *it;
              if (!c) continue;
              const QString id = c->GetIdRemote();
              if (c->GetDisconnected()) {
                removal.push_back(id);
                continue;
              }
              // Without a pointer source (no display) there is nothing to tell.
              if (!_Source) continue;
              const bool fresh = !informed.contains(id);
              if (!fresh && !info.Changed && caps() == capsSample) continue;
              if (!_Host.HasPeer || !_Host.HasPeer(id)) {
                if (c->GetConnectionTime() <= kPeerGraceMs) continue;
                c->SetDisconnected(true);
                removal.push_back(id);
                continue;
              }
              const bool opening = _Host.IsOpening && _Host.IsOpening(id);
              QString name = info.Name;
              if (info.Custom || (fresh && info.Name == QLatin1String("CUSTOM"))) {
                name = QStringLiteral("CUSTOM");
                const QByteArray pack = UT_MakeCursorPack(info);
                if (pack.isEmpty())
                  name = QStringLiteral("OCR_NORMAL");
                else if (_Host.Send)
                  _Host.Send(id, TPackType::PkT_Icon, QString(), pack);
              }
              const QPoint p = _Host.PointOnActiveMonitor ? _Host.PointOnActiveMonitor(info.Position) : info.Position;
              bool shell = false;
              const bool gui = _Host.GetGUIStatus ? _Host.GetGUIStatus(shell) : true;
              capsSample = caps();
              const QString msg = UT_MakeMousePositionMsg(p, name, gui, capsSample, shell);
              c->SetIsGUIActive(gui);
              if (_Host.Send && _Host.Send(id, TPackType::PkT_TXT, msg, QByteArray())) {
                informed.insert(id);
              } else if (opening && c->GetConnectionTime() <= _OpeningTimeOutMs) {
                // Its channel is not open yet: told on a later pass, once it is.
              } else {
                c->SetDisconnected(true);
                Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: close connection with control ") + id +
                    QStringLiteral(" because fail to send msg "));
                if (_Host.ReqCloseCall) _Host.ReqCloseCall(id);
                removal.push_back(id);
              }
            }
          } catch (const std::exception& e) {
            Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: while Ex ") + QString::fromUtf8(e.what()));
          }
          for (const QString& id : removal) {
            if (_stop.Stopped()) break;
            informed.remove(id);
            const TControlRef removed = controls->RemoveById(id);
            if (removed && _Host.DoOnRemoveControl) _Host.DoOnRemoveControl(removed);
            sleepFor(100);
          }
          removal.clear();
        }
        if (controls->Count() == 0) {
          Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: all controls disconnected "));
          break;
        }
      }
      if (_stop.Stopped() || (_Host.GetStopAllThread && _Host.GetStopAllThread())) break;
      keep.reset();
      controls = nullptr;
      sleepFor(_PeriodMs);
    }
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: EX ") + QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: EX unknown"));
  }
  // A thread that streaming has replaced or stopped leaves the registry and the stream alone.
  try {
    std::shared_ptr<void> keep;
    if (_Host.Keep) keep = _Host.Keep();
    if (_Host.Keep && !keep) {
      controls = nullptr;
    } else if (!controls && _Host.Controls) {
      if (UN_Guard(QStringLiteral("TTHSendMouseCursorInfo.execute"), [&] { controls = _Host.Controls(); },
                   [this](const QString& line) { Log(line, true); }))
        controls = nullptr;
    }
    const bool current = !_stop.Stopped() && _Host.IsCurrentGeneration && _Host.IsCurrentGeneration(_Generation);
    if (current && controls && controls->Count() > 0) {
      Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: Controls.Clear"));
      controls->Clear();
      if (_Host.StopStreaming) _Host.StopStreaming();
    }
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: EX ") + QString::fromUtf8(e.what()));
  }
  Log(QStringLiteral("[TTHSendMouseCursorInfo.execute]: Termninated "));
  _terminated = true;
}
