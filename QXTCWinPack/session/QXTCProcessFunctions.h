#pragma once
// Process tests of the session engine.

#include <QString>

// True when a process whose program file name, or whole program path, equals name
// (ignoring case) runs in the given session.
bool IsProcessRunningInSession(const QString& name, quint32 session);
