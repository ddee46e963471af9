/*
 * Keeps a list of the host's monitors and their display modes, tracks which monitor is active, and
 * trades short bar-delimited text messages with the controllers about both. A load builds a whole
 * new list and swaps it in under _Lock; readers take a shared snapshot and work on that without
 * holding the lock. Monitor and mode numbers in the messages are positions in that list, so each
 * one is range-checked against a snapshot before it indexes anything. Platform work goes through
 * _Provider, while switching, sending, logging and notifications go through optional _Host
 * callbacks.
 */
#include "QXTCMonitors.h"

#include <algorithm>
#include <stdexcept>

#include "QXTCGlobalFunctions.h"

using corvane::platform::DisplaySetting;

// The two atomics may belong to the caller, in which case they must outlive this object; a null
// pointer selects the object's own member instead. _MonitorsInfo starts as an empty list rather
// than null, so snapshots can be dereferenced before the first load.
TQXTCMonitorControl::TQXTCMonitorControl(std::shared_ptr<corvane::platform::MonitorProvider> Provider,
                                         TMonitorHost Host, std::atomic<int>* ActiveMonitor,
                                         std::atomic<bool>* AllowChangeResolution)
    : _Provider(std::move(Provider)),
      _Host(std::move(Host)),
      _MonitorsInfo(std::make_shared<QXTCMonitors>()),
      _ActiveMonitor(ActiveMonitor ? ActiveMonitor : &_OwnActiveMonitor),
      _AllowChangeResolution(AllowChangeResolution ? AllowChangeResolution : &_OwnAllowChangeResolution) {}

void TQXTCMonitorControl::Log(const QString& msg, bool Error) const {
  if (_Host.WriteLog) _Host.WriteLog(msg, Error);
}

void TQXTCMonitorControl::Send(const QString& id, const QString& text) const {
  if (_Host.SendText) _Host.SendText(id, text);
}

// Builds the new list aside and publishes it in one step, so a concurrent reader sees either the
// old list or the new one, never a half-filled one. Without a provider the result is an empty
// list.
void TQXTCMonitorControl::LoadMonitorsInfo() {
  auto list = std::make_shared<QXTCMonitors>();
  const auto devices = _Provider ? _Provider->monitors() : std::vector<corvane::platform::MonitorDevice>{};
  Log(QStringLiteral("[TQXTCDesktopControl.LoadMonitorsInfo] num monitors : %1").arg(devices.size()));
  for (const auto& d : devices) {
    QXTCMonitor m;
    // The id equals the position in the list, which is the number used to select a monitor
    // elsewhere.
    m.id = static_cast<int>(list->size());
    m.name = d.name;
    m.Primary = d.primary;
    m.wdith = d.rect.width();
    m.height = d.rect.height();
    m.Rect = d.rect;
    for (const DisplaySetting& s : _Provider->settings(d.name)) {
      // Modes are merged by size. For example 1920x1080 at 60, 1920x1080 at 75 and 1280x720 at 60
      // become two modes, the first holding frequencies 60 and 75.
      auto same = std::find_if(m.DisplayModes.begin(), m.DisplayModes.end(),
                               [&](const QXTCTDisplayMode& x) { return x.Width == s.width && x.Height == s.height; });
      if (same != m.DisplayModes.end()) {
        if (std::find(same->Frequences.begin(), same->Frequences.end(), s.refreshHz) == same->Frequences.end())
          same->Frequences.push_back(s.refreshHz);
        continue;
      }
      // Only a size not yet in the list is tested. If the test fails nothing is stored, so a later
      // setting of the same size gets its own chance.
      if (!_Provider->testSetting(d.name, s)) continue;
      m.DisplayModes.push_back({s.width, s.height, {s.refreshHz}, {s.bitsPerPixel}});
    }
    list->push_back(std::move(m));
  }
  // Taken only for the pointer swap, so the provider queries above never block readers.
  std::lock_guard lock(_Lock);
  _MonitorsInfo = std::move(list);
}

QXTCMonitors TQXTCMonitorControl::GetMonitorInfo() {
  LoadMonitorsInfo();
  return *MonitorsSnapshot();
}

// The returned pointer keeps its list alive even if a reload replaces _MonitorsInfo meanwhile, so
// references into it stay valid for as long as the caller holds it.
std::shared_ptr<const QXTCMonitors> TQXTCMonitorControl::MonitorsSnapshot() const {
  std::lock_guard lock(_Lock);
  return _MonitorsInfo;
}

// Call after SetActiveMonitor: the resolutions and the notification below both read the active
// index. FromRequest only decides whether a failed send is logged.
void TQXTCMonitorControl::AnnounceActiveMonitor(bool FromRequest) {
  const QStringList ids = _Host.ControllerIds ? _Host.ControllerIds() : QStringList();
  for (qsizetype i = ids.size() - 1; i >= 0; --i) {
    const bool sent = _Host.SendText && _Host.SendText(ids[i], QStringLiteral("|CHMon|"));
    // A controller that did not get the change message is not sent the resolutions either.
    if (!sent) {
      if (FromRequest) Log(QStringLiteral("[ClientWebRTCReceiveData ] ChangingMonitor to %1 Failed").arg(ids[i]));
      continue;
    }
    if (AllowChangeResolution()) SendMonitorResolutions(ids[i]);
  }
  if (_Host.OnActiveMonitorChange) _Host.OnActiveMonitorChange(GetActiveMonitor());
}

// Force skips the "already active" shortcut, so the host switch and the announcement are repeated
// for the same index.
void TQXTCMonitorControl::ChangeActiveMonitor(int NumMonitor, bool Force) {
  try {
    if (!Force && NumMonitor == GetActiveMonitor()) return;
    if (MonitorsSnapshot()->empty()) LoadMonitorsInfo();
    const auto list = MonitorsSnapshot();
    if (NumMonitor < 0 || NumMonitor >= static_cast<int>(list->size())) {
      Log(QStringLiteral("[ChangeActiveMonitor] refused monitor %1 of %2").arg(NumMonitor).arg(list->size()), true);
      return;
    }
    // The host switches first and the index is stored only on success, so a refusal leaves the
    // active monitor as it was. A missing callback counts as a refusal.
    if (!_Host.ChangeMonitor || !_Host.ChangeMonitor(NumMonitor)) return;
    SetActiveMonitor(NumMonitor);
    AnnounceActiveMonitor(false);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[ChangeActiveMonitor] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TQXTCMonitorControl::HandleChangeActiveMonitor(const QString& IndexField) {
  bool ok = false;
  int index = IndexField.toInt(&ok);
  // toInt returns 0 on failure, which would otherwise pass for a request for the first monitor.
  if (!ok) index = -1;
  if (index < 0 || index == GetActiveMonitor()) return;
  if (MonitorsSnapshot()->empty()) LoadMonitorsInfo();
  const auto list = MonitorsSnapshot();
  if (list->empty() || index >= static_cast<int>(list->size())) {
    Log(QStringLiteral("[ClientWebRTCReceiveData ] refused monitor %1 of %2").arg(index).arg(list->size()), true);
    return;
  }
  if (!_Host.ChangeMonitor || !_Host.ChangeMonitor(index)) {
    Log(QStringLiteral("[ClientWebRTCReceiveData ] change active monitor failed "), true);
    return;
  }
  SetActiveMonitor(index);
  Log(QStringLiteral("[ClientWebRTCReceiveData ] Set active monitor to %1").arg(index));
  AnnounceActiveMonitor(true);
}

// Two monitors with the second active give "|MonCHA|2|1|".
QString TQXTCMonitorControl::MakeMonCHA(int Count, int Active) {
  return QStringLiteral("|MonCHA|%1|%2|").arg(Count).arg(Active);
}

QString TQXTCMonitorControl::MakeICHMonRes(int Width, int Height) {
  return QStringLiteral("|ICHMonRes|%1|%2").arg(Width).arg(Height);
}

void TQXTCMonitorControl::SendMonitorsUpdate(int ActiveMonitor) {
  const auto list = MonitorsSnapshot();
  if (list->empty()) {
    Log(QStringLiteral("[SendMonitorsUpdate] SendMonitorResolutions: void"));
    return;
  }
  const QString text = MakeMonCHA(static_cast<int>(list->size()), ActiveMonitor);
  const QStringList ids = _Host.ControllerIds ? _Host.ControllerIds() : QStringList();
  for (const QString& id : ids) Send(id, text);
  // Forced, because controllers must get the change message even when the index is the one already
  // active.
  ChangeActiveMonitor(ActiveMonitor, true);
}

void TQXTCMonitorControl::SendChangeResolution(int width, int heigth) {
  const QString text = MakeICHMonRes(width, heigth);
  const QStringList ids = _Host.ControllerIds ? _Host.ControllerIds() : QStringList();
  // Without a HasPeer callback, every listed id is sent the text.
  for (const QString& id : ids)
    if (!_Host.HasPeer || _Host.HasPeer(id)) Send(id, text);
}

// Lists the active monitor's modes as number:size, for example "|MonRes|0:1920x1080<1:1280x720<|".
// The number is the position in DisplayModes, and HandleCHSRes takes it back as the mode to apply.
// An empty result means there is no such monitor or it has no modes.
QString TQXTCMonitorControl::MonResText() const {
  const auto list = MonitorsSnapshot();
  const int active = GetActiveMonitor();
  if (active < 0 || active >= static_cast<int>(list->size())) return QString();
  const auto& modes = (*list)[static_cast<size_t>(active)].DisplayModes;
  if (modes.empty()) return QString();
  QString text = QStringLiteral("|MonRes|");
  for (size_t p = 0; p < modes.size(); ++p)
    text += QStringLiteral("%1:%2x%3<").arg(p).arg(modes[p].Width).arg(modes[p].Height);
  return text + QLatin1Char('|');
}

void TQXTCMonitorControl::SendMonitorResolutions(const QString& idPeer) {
  try {
    if (!AllowChangeResolution()) {
      Log(QStringLiteral("[SendMonitorResolutions] : not allow"));
      return;
    }
    QString text = MonResText();
    // An empty text may just mean that nothing has been loaded yet, so the list is reloaded once
    // before giving up.
    if (text.isEmpty()) {
      LoadMonitorsInfo();
      text = MonResText();
    }
    if (text.isEmpty()) {
      Log(QStringLiteral("[SendMonitorResolutions] : _MonitorsInfo void"));
      return;
    }
    Send(idPeer, text);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[SendMonitorResolutions] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TQXTCMonitorControl::HandleRMonRes(const QString& idPeer) {
  if (AllowChangeResolution()) SendMonitorResolutions(idPeer);
}

void TQXTCMonitorControl::HandleCHSRes(const QStringList& Fields) {
  // Missing trailing fields read as empty strings, so a short message ends at the check below
  // instead of indexing out of range.
  auto field = [&](qsizetype i) { return i < Fields.size() ? Fields[i] : QString(); };
  bool ok = false;
  const int monitor = field(4).toInt(&ok);
  if (field(2).isEmpty() || !ok || monitor == -1) return;
  bool idOk = false;
  const int idSetting = field(2).toInt(&idOk);
  // Raised to the dispatcher, which logs it as the word's exception. The quoted id is cut
  // short: it is the peer's text.
  if (!idOk) throw std::invalid_argument("'" + field(2).left(32).toStdString() + "' is not a valid integer value");
  TQXTCScreenResolution res{field(2), field(3)};
  // Field 4 only gates the request; the mode is applied to the active monitor.
  ChangeDisplayMode(GetActiveMonitor(), idSetting, res);
}

bool TQXTCMonitorControl::ChangeDisplayMode(int numon, int idSetting, TQXTCScreenResolution& ScreenResolution) {
  try {
    if (!AllowChangeResolution()) {
      Log(QStringLiteral("[ChangeDisplayMode] : not allow"));
      return false;
    }
    const auto list = MonitorsSnapshot();
    if (numon < 0 || numon >= static_cast<int>(list->size())) {
      Log(QStringLiteral("[ChangeDisplayMode] : refused monitor %1 of %2").arg(numon).arg(list->size()), true);
      return false;
    }
    // Refers into the snapshot, which list keeps alive until the function returns.
    const QXTCMonitor& mon = (*list)[static_cast<size_t>(numon)];
    Log(QStringLiteral("[ChangeDisplayMode] : %1 %2").arg(mon.name).arg(idSetting));
    if (idSetting < 0 || idSetting >= static_cast<int>(mon.DisplayModes.size())) {
      Log(QStringLiteral("[ChangeDisplayMode] : refused mode %1 of %2").arg(idSetting).arg(mon.DisplayModes.size()),
          true);
      return false;
    }
    const QXTCTDisplayMode& mode = mon.DisplayModes[static_cast<size_t>(idSetting)];
    bool result = false;
    // A stored mode identifies only a size, so the provider's settings are walked again and the
    // first one of that size that passes the test is applied. Among several refresh rates, the
    // provider's order therefore decides.
    for (const DisplaySetting& s : _Provider ? _Provider->settings(mon.name) : std::vector<DisplaySetting>{}) {
      if (s.width != mode.Width || s.height != mode.Height) continue;
      Log(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST %1x%2").arg(s.width).arg(s.height));
      if (!_Provider->testSetting(mon.name, s)) continue;
      Log(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST DONE%1x%2").arg(s.width).arg(s.height));
      result = _Provider->applySetting(mon.name, s);
      break;
    }
    if (_Host.OnScreenResolutionChange) _Host.OnScreenResolutionChange(GetActiveMonitor(), ScreenResolution);
    return result;
  } catch (const std::exception& e) {
    Log(QStringLiteral("[GF_ChangeDisplayMode] : EX") + QString::fromUtf8(e.what()));
    return false;
  }
}

// Shifts a point relative to the active monitor by that monitor's origin: with its left edge at
// 1920 and top at 0, (100, 50) becomes (2020, 50). If the active index is not in the list, the
// point comes back unchanged.
QPoint TQXTCMonitorControl::TranslateCoordinatesOnActiveMonitor(int X, int Y) const {
  const auto list = MonitorsSnapshot();
  const int active = GetActiveMonitor();
  if (active < 0 || active >= static_cast<int>(list->size())) return QPoint(X, Y);
  const QRect& r = (*list)[static_cast<size_t>(active)].Rect;
  return QPoint(X + r.left(), Y + r.top());
}

void TQXTCMonitorControl::SetLocalMonitorPower(bool Off) {
  if (_Provider) _Provider->setPower(!Off);
}

// Uses the current snapshot without loading one; an active index outside it reports a size of 0 by
// 0.
QString TQXTCMonitorControl::InfoScreenText(bool RemoteSession) const {
  const auto list = MonitorsSnapshot();
  const int active = GetActiveMonitor();
  int w = 0, h = 0;
  if (active >= 0 && active < static_cast<int>(list->size())) {
    w = (*list)[static_cast<size_t>(active)].wdith;
    h = (*list)[static_cast<size_t>(active)].height;
  }
  return MakeInfoScreenCmd(active, static_cast<int>(list->size()), w, h, RemoteSession);
}

// Reads the list part of the text made by MonResText. "0:1920x1080<1:1280x720<" splits into three
// pieces: two become entries, and the empty one after the last "<" is only logged.
TQXTCScreenResolutions TQXTCMonitorControl::ParseMonRes(const QString& Field,
                                                        const std::function<void(const QString&, bool)>& WriteLog) {
  TQXTCScreenResolutions out;
  for (const QString& piece : Field.split(QLatin1Char('<'))) {
    const QStringList parts = piece.split(QLatin1Char(':'));
    // The id is kept as text and not checked here; only a missing size or a wrong number of parts
    // drops the piece.
    if (parts.size() == 2 && !parts[1].isEmpty()) {
      out.push_back({parts[0], parts[1]});
    } else if (WriteLog) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: detMonREs l %1").arg(parts.size()), false);
    }
  }
  if (WriteLog) {
    if (out.empty())
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]:LSCRSett void "), true);
    else
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: SetScreenResolutions %1").arg(out.size()), false);
  }
  return out;
}
