#pragma once
// The pipe a viewer serves for its session ("<name>" + its process id): the main program
// connects to it, hands over HELLO and relays the host's signalling; the viewer's lines go back
// on it. One main program at a time; its lines and its going reach the receiver on the main
// thread, and nothing reaches a receiver that is gone.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

#include "LocalPipe.h"
#include "QXTCPipeCodec.h"

class TSessionPipe {
 public:
  struct THandlers {
    std::function<void(const QString& Line)> OnLine;
    // The main program went (the session ends with it).
    std::function<void()> OnGone;
  };
  ~TSessionPipe() { Stop(); }
  bool Listen(const QString& Name, const QPointer<QObject>& Receiver, THandlers Handlers);
  // Any thread; false while no main program is connected.
  bool Send(const TPipeJson& Line);
  bool Connected() const { return _connection.load() != 0; }
  // Every line sent so far has been handed to the system (or no main program is connected):
  // it reaches the main program even when this process ends now.
  bool Sent() const { return _pipe.queuedBytes(_connection.load()) == 0; }
  void Stop() { _pipe.stop(); }

 private:
  corvane::platform::PipeServer _pipe;
  std::atomic<int> _connection{0};
};
