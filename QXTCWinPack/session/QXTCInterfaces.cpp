/*
 * Translates a disconnect reason between the program-wide enumeration and the engine's own, and
 * turns the engine's into text. The functions are plain switches without shared state, so they may
 * run on any thread and in any order. No switch has a default label, which lets a compiler that
 * warns about unhandled enumerators point out a member added later.
 */
#include "QXTCInterfaces.h"

std::optional<TReasonsToDisconnect> EngineReasonFromProgram(CT_TReasonsToDisconnect Reason) {
  switch (Reason) {
    case CT_TReasonsToDisconnect::toUpdate: return TReasonsToDisconnect::toUpdate;
    case CT_TReasonsToDisconnect::toRestart: return TReasonsToDisconnect::toRestart;
    case CT_TReasonsToDisconnect::toDisconnect: return TReasonsToDisconnect::toDisconnect;
    case CT_TReasonsToDisconnect::toIstallService: return TReasonsToDisconnect::toIstallService;
    case CT_TReasonsToDisconnect::toChangeDisplaySettings: return TReasonsToDisconnect::toChangeDisplaySettings;
    case CT_TReasonsToDisconnect::toRestartSystem: return TReasonsToDisconnect::toRestartSystem;
    case CT_TReasonsToDisconnect::toRefreshConnection:
    case CT_TReasonsToDisconnect::toChangeServer: break;
  }
  // Also reached by a value that names no member, so callers must test the result before reading
  // it.
  return std::nullopt;
}

CT_TReasonsToDisconnect ProgramReasonFromEngine(TReasonsToDisconnect Reason) {
  switch (Reason) {
    case TReasonsToDisconnect::toUpdate: return CT_TReasonsToDisconnect::toUpdate;
    case TReasonsToDisconnect::toRestart: return CT_TReasonsToDisconnect::toRestart;
    case TReasonsToDisconnect::toDisconnect: return CT_TReasonsToDisconnect::toDisconnect;
    case TReasonsToDisconnect::toIstallService: return CT_TReasonsToDisconnect::toIstallService;
    case TReasonsToDisconnect::toChangeDisplaySettings: return CT_TReasonsToDisconnect::toChangeDisplaySettings;
    case TReasonsToDisconnect::toRestartSystem: return CT_TReasonsToDisconnect::toRestartSystem;
  }
  // Only a value outside the enumeration gets here, such as 6 cast to the type; it counts as a
  // plain disconnect, because this return type cannot express "none".
  return CT_TReasonsToDisconnect::toDisconnect;
}

QString ReasonName(TReasonsToDisconnect Reason) {
  switch (Reason) {
    case TReasonsToDisconnect::toUpdate: return QStringLiteral("toUpdate");
    case TReasonsToDisconnect::toRestart: return QStringLiteral("toRestart");
    case TReasonsToDisconnect::toDisconnect: return QStringLiteral("toDisconnect");
    case TReasonsToDisconnect::toIstallService: return QStringLiteral("toIstallService");
    case TReasonsToDisconnect::toChangeDisplaySettings: return QStringLiteral("toChangeDisplaySettings");
    case TReasonsToDisconnect::toRestartSystem: return QStringLiteral("toRestartSystem");
  }
  // The same stray 6 gives a null string here, so isEmpty() tells it from a real name.
  return QString();
}
