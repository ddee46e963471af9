#pragma once
// The executor of desktop events: turns the text a controller sends for every key and mouse
// action into injected input. The desktop-event queue runs it on its one worker, one event at
// a time in arrival order.

#include <QPoint>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "QXTCDesktopEventCodec.h"
#include "QXTCDesktopEvents.h"

// What the executor needs of the desktop control. Each member may be empty.
struct TDesktopEventHost {
  // Coordinates relative to the streamed monitor -> pixels of the virtual desktop.
  std::function<QPoint(int X, int Y)> TranslateCoordinatesOnActiveMonitor;
  // Whether the peer is known, shares files and is not view-only.
  std::function<bool(const QString& PeerId)> PeerMayDropFiles;
  std::function<void(const QString& PeerId)> DropPath;  // DoOnPeerEvent(id, TPE_DropPath)
  std::function<void(const QString& msg, bool Error, bool WriteHowever)> WriteLog;
  // The layout id (KLID) and layout code of this computer's keyboard.
  std::function<void(QString& KLID, QString& LayoutCode)> HostKeyboardLayout;
  // Makes the input desktop the calling thread's desktop.
  std::function<void()> AttachThreadToInputDesktop;
};

// The layout of this computer's keyboard as GetKeyboardLayoutCode gives it (the XKB layout
// name, "us"), with the DOS keyboard code of the layout table when the code map has none.
void HostKeyboardLayoutFromDisplay(QString& KLID, QString& LayoutCode);
// Whether two layout ids name one layout: equal texts, or a Windows layout id ("00000407")
// and the XKB layout name ("de") that the layout table gives for it.
bool SameKeyboardLayout(const QString& A, const QString& B);

class TDesktopEventExecutor {
 public:
  TDesktopEventExecutor(std::shared_ptr<InputInjector> Injector, TDesktopEventHost Host);
  TDesktopEventExecutor(const TDesktopEventExecutor&) = delete;
  TDesktopEventExecutor& operator=(const TDesktopEventExecutor&) = delete;

  // One pipe-form event, one JSON SimulateInput event.
  void DoDesktopEvent(const QString& cmdline, const QString& PeerId);
  void DoDesktopEventJSON(const QString& cmdline);
  // Types a text (of a "SimulateInput", or a slice of one) as it stands; Upcoming is what the
  // text types after the slice.
  void TypeText(const QString& Text, const QString& Upcoming = QString());
  // Lets go of every key and button that injection holds (the stream stopped).
  void ReleaseHeldInput();
  // Lets go of what the controller's events hold (its control ended, it has gone).
  void ReleaseHeldInput(const QString& PeerId);

  bool SpecialKeyTranslation() const { return _SpecialKeyTranslation; }
  std::int64_t Counter() const { return _counter; }
  InputInjector* Injector() const { return _Injector.get(); }

 private:
  using TEvent = corvane::protocol::TDesktopEvent;
  // One handler per event kind, indexed by corvane::protocol::TDesktopEventKind.
  using THandler = void (TDesktopEventExecutor::*)(InputInjector&, const TEvent&, const QString& Text,
                                                   const QString& PeerId);
  static const THandler kHandlers[corvane::protocol::kDesktopEventKinds];

  void Log(const QString& msg, bool Error = false);
  // Lets go of what the controller holds, or of everything held for none.
  void Release(const QString* PeerId);
  void HostLayout(QString& KLID, QString& LayoutCode);
  QString HostKlid();
  // Presses (or releases) the key, or types the character the key gave on the controller.
  void KeyOrTranslated(InputInjector& in, bool Down, bool Translate, int Code, QChar Ch);

  void OnMouseTrap(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnMouse(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKeySTD(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKeySPE(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKeyLNG(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKeySYS(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnPipe(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKey(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnKeyPress(InputInjector& in, const TEvent& e);
  void OnRelSpecialKey(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnSpecialKey(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);
  void OnResetKey(InputInjector& in, const TEvent& e, const QString& Text, const QString& PeerId);

  std::atomic<std::int64_t> _counter{0};
  std::atomic<bool> _SpecialKeyTranslation{false};
  // The controller's system keys as "KeySYS" events report them (worker thread only).
  bool _AltDown = false;
  bool _ShiftDown = false;
  bool _CTRLDown = false;

  std::shared_ptr<InputInjector> _Injector;
  TDesktopEventHost _Host;
};
