#pragma once
// Runs one request thread without a nested event loop: the thread is started at once and
// Done runs on the calling (main) thread once it has ended. The run belongs to Context: when
// Context is destroyed first, the request is abandoned and Done never runs.

#include <QObject>

#include <functional>
#include <memory>

#include "UN_RestThread.h"

void RA_Run(QObject* Context, std::shared_ptr<TRestThread> Thread, std::function<void(TRestThread&)> Done);
