#pragma once
// The viewer's keyboard and mouse: local input turned into the desktop-event texts the host
// reads, queued on the part's desktop-event sender and sent on the peer's desktop-event
// channel; the Android device buttons, typed text and chat; the key-state flags. What it needs
// of the viewer around it (the peer, the session engine, the host's desktop size, view-only)
// comes through IViewerInputHost.
//
// Threads: the sender's worker calls the host (peer, log); StopEvents joins it.

#include <QChar>
#include <QPoint>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Clock.h"
#include "KeyboardLayout.h"
#include "QXTCDesktopEventCodec.h"  // TSystemButton and the modifiers the events carry
#include "QXTCDesktopEventSender.h"
#include "QXTCInterfaces.h"
#include "RTCCustomTypes.h"

class IPeer;

enum class TActionMouseClick : std::uint8_t { MC_Down = 0, MC_Up = 1 };

// The viewer as its input sees it.
class IViewerInputHost {
 public:
  virtual ~IViewerInputHost() = default;
  virtual std::shared_ptr<IPeer> PeerObject() = 0;
  virtual TPeerRef GetPeer() = 0;
  // The peer's connection is up (connected or completed).
  virtual bool IsPeerConnected() = 0;
  virtual std::shared_ptr<IDesktopControl> GetDesktopControl() = 0;
  // The remote host's id and device kind ("PC", "ADR", ...).
  virtual QString GetID() = 0;
  virtual QString DeviceKind() = 0;
  // The host desktop's size in pixels (0 before the first frame).
  virtual int DesktopWidth() = 0;
  virtual int DesktopHeight() = 0;
  // The host granted viewing only: no input goes.
  virtual bool OnlyViewing() = 0;
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;
};

class TViewerInput {
 public:
  using TOnMouseClick = std::function<void(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y,
                                           TActionMouseClick ACtion)>;

  // KeyboardLayout: the XKB layout name ("us", "de", ...) of an XKB group, of the active one
  // for -1; the display's when empty.
  TViewerInput(std::unique_ptr<IViewerInputHost> Host, std::shared_ptr<corvane::platform::Clock> Clock,
               std::function<QString(int Group)> KeyboardLayout);
  ~TViewerInput();
  TViewerInput(const TViewerInput&) = delete;
  TViewerInput& operator=(const TViewerInput&) = delete;

  // ---- keys ----
  // Translated: the text the key typed with the whole keyboard state, as the system translated
  // it (Ctrl+C gives the control character); without it the character comes from the layout's
  // table.
  void KeyDown_(quint16& Key, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated = std::nullopt);
  void KeyUp_(quint16& Key, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated = std::nullopt);
  // A key of the viewer's window as the window system reported it: its X keycode and keysym,
  // the text it typed and the X state it came with (the modifiers and the XKB group it was
  // pressed in). Sent as the key of its place in the layout of that group with that text; AltGr
  // as Ctrl with Alt; a dead key as a key of its own with the accent it puts on the next
  // character, and the next key with the character the two make; a release sends the release
  // of what its press sent. False when the key goes nowhere (no virtual key and no character).
  bool KeyEvent(bool Down, quint32 Keycode, quint32 Keysym, const QString& Text, Qt::KeyboardModifiers Shift,
                quint32 State = 0);
  // Releases every key of the window that is still down (the window lost the keyboard).
  void LetGoOfKeys();
  void KeyPress(quint32& Key);
  void KeyPress(QChar& Key);
  void KeyUpEx(quint32 Key);
  // A key without a virtual key, by the character it types (never a bar).
  void CharKeyDown(QChar Ch);
  void CharKeyUp(QChar Ch);
  void KeySysDown(TSystemButton SKey);
  void KeySysUp(TSystemButton SKey);
  void KeyDownSTD(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyUpSTD(quint16& Key, Qt::KeyboardModifiers Shift);
  void KeyDownSYS(quint16& Key);
  void KeyUpSYS(quint16& Key);
  void SYS_Key_Action(TSystemButton SKey, bool Down);
  void Reset_SYS_Key();
  void ReleaseKeys(bool rCTRL, bool rALT, bool rShift);
  void AddCharToKeyPressedWithAlt(QChar Value);
  int CountKeyPressedWithAlt();
  void ResetKeyPressedWithAlt();
  void SendKeyCodePressed();
  bool ShiftDown() { return _ShiftDown.load(); }
  bool ALTDown() { return _ALTDown.load(); }
  bool CTRLDown() { return _CTRLDown.load(); }
  bool WINDown() { return _WINDown.load(); }
  bool AltKeyboard() { return _AltKeyboard.load(); }
  void SetAltKeyboard(bool Value) { _AltKeyboard.store(Value); }
  bool CapsLockActive() { return _CapsLockActive.load(); }
  void SetCapsLockActive(bool Value);
  bool StatusCapsLockChanged() { return _StatusCapsLockChanged.load(); }
  void SetStatusCapsLockChanged(bool Value) { _StatusCapsLockChanged.store(Value); }

  // ---- mouse ----
  void SendMouseMove(int X, int Y);
  void SendMouseWheel(int X, int Y, int Delta);
  void SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void SendDoubleClick();
  void TrapMouseClickPath(QPoint pt);

  // ---- key combinations, device buttons, text ----
  void SendCtrlAltCanc();
  void SendLockDesktop();
  void SendViewDesktop();
  void SendWinTab();
  void SendReleaseAllSpecialKey();
  void SendRotateScreenToDevice();
  void SendLockToDevice();
  void SendBackToDevice();
  void SendRecentsToDevice();
  void SendVolumeUpToDevice();
  void SendVolumeDownToDevice();
  void SendPowerToDevice();
  void SendSettingsToDevice();
  void SendHomeToDevice();
  bool SendSimulateInput(const QString& value);
  void SendChatMessage(const QString& msg);

  // ---- the desktop-event sender ----
  // One event with its retries, on the calling thread; the part's own events go through
  // the sender's worker (PostDesktopEvent).
  bool SendDesktopEvent(QByteArray& pack);
  // Waits until the events queued so far are sent or dropped; false when TimeoutMs pass first.
  bool FlushDesktopEvents(int TimeoutMs = 10000);
  // Drops what is queued and joins the sender (the viewer's way down); later events are dropped.
  void StopEvents();

  // Event.
  TOnMouseClick OnMouseClick;

 private:
  bool InputGateOpen();
  // The layout of an XKB group, of the active one when Group is negative.
  QString KeyboardLayoutName(int Group = -1);
  QString LayoutCode();
  QString LayoutKlid();
  QString CharForKey(quint16 vk, Qt::KeyboardModifiers Shift, bool RequireRoundTrip, const QString& Layout);
  QString KeyChar(quint16 vk, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated,
                  const QString& Layout);
  // A key event of the layout Layout.
  void SendKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated,
               const QString& Layout);
  // What a press of a key of the window sent, for its release.
  struct TSentKey {
    std::vector<quint16> Keys;  // keys sent down (AltGr: Ctrl and Alt), released in reverse
    QString Text;               // the text of the key's events
    QString Layout;             // the layout it was pressed in
    QChar Char;                 // sent as a character of its own (WCDown)
    bool Typed = false;         // typed whole at the press: nothing to release
  };
  void KeyPressEvent(quint32 Keycode, quint32 Keysym, const QString& Text, Qt::KeyboardModifiers Shift,
                     const QString& Layout);
  void TypeChar(QChar Ch);
  void SendKeyText(const QString& Text);
  void PostDesktopEvent(const QString& Text, const QString& FailLine = QString());
  // A peer in one of these states takes no more desktop events.
  static bool PeerHasFailed(TPeerConnectionStatus s) {
    return s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
           s == TPeerConnectionStatus::pcFAILED;
  }
  void SendMouseButton(bool Down, Qt::MouseButton Button, int X, int Y);
  void SendLayoutKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift);
  corvane::protocol::TEventModifiers Modifiers() const;
  void AndroidButton(void (IDesktopControl::*Op)(const TPeerRef&));

  std::unique_ptr<IViewerInputHost> FHost;
  std::shared_ptr<corvane::platform::Clock> FClock;
  std::function<QString(int Group)> FKeyboardLayout;
  std::shared_ptr<corvane::platform::KeyboardLayoutWatch> FLayouts;  // the display's, without FKeyboardLayout
  std::mutex FLock;  // guards _KeysPressedWithAlt
  std::atomic<bool> _AltKeyboard{false};
  std::atomic<bool> _ShiftDown{false}, _ALTDown{false}, _CTRLDown{false}, _WINDown{false};
  QString _KeysPressedWithAlt;
  std::atomic<bool> _CapsLockActive{false}, _StatusCapsLockChanged{false};
  // The keys of the window (main thread): a dead key waiting for the next, and each held key.
  quint32 _DeadKey = 0;
  std::map<quint32, TSentKey> _SentKeys;
  // Last: its worker calls into the members above and is joined first.
  std::unique_ptr<TDesktopEventSender> _EventSender;
};
