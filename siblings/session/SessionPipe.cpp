/*
 * Serves the pipe and moves its events to the receiver's main thread, while _connection keeps the
 * id that Send writes to, 0 for none.
 */
#include "SessionPipe.h"

#include "UN_ThreadKit.h"

bool TSessionPipe::Listen(const QString& Name, const QPointer<QObject>& Receiver, THandlers Handlers) {
  corvane::platform::PipeServer::Handlers h;
  h.onConnected = [this](int id) { _connection = id; };
  h.onLine = [Receiver, onLine = Handlers.OnLine](int, const QString& line) {
    UN_RunOnMainThread(Receiver, QStringLiteral("[SessionPipe.Line]"), [onLine, line] { onLine(line); });
  };
  h.onDisconnected = [this, Receiver, onGone = Handlers.OnGone](int id) {
    // Only the current connection's end counts: if 2 has replaced 1, the end of 1 changes nothing
    // and OnGone stays uncalled.
    int expected = id;
    if (!_connection.compare_exchange_strong(expected, 0)) return;
    UN_RunOnMainThread(Receiver, QStringLiteral("[SessionPipe.Gone]"), onGone);
  };
  return _pipe.listen(Name, h);
}

bool TSessionPipe::Send(const TPipeJson& Line) {
  const int id = _connection.load();
  if (id == 0) return false;
  return _pipe.sendLine(id, PipeLine(Line));
}
