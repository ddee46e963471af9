/*
 * Looks up processes by name and compares each one's session id with the wanted one, stopping at
 * the first match.
 */
#include "QXTCProcessFunctions.h"

#include "Processes.h"
#include "Sessions.h"

bool IsProcessRunningInSession(const QString& name, quint32 session) {
  namespace pf = corvane::platform;
  for (const pf::ProcessInfo& p : pf::findProcessesByName(name))
    if (pf::processSessionId(p.pid) == session) return true;
  return false;
}
