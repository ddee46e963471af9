#pragma once
// Protocol words of the session engine that the dispatcher and its log lines name.

#include <QChar>
#include <QLatin1StringView>

inline constexpr QLatin1StringView GC_CHeartBeat{"HeartBeat"};
inline constexpr QLatin1StringView GC_CMouse{"Mouse"};
inline constexpr QLatin1StringView GC_CNoGUI{"NoGUI"};
inline constexpr QLatin1StringView GC_RERIGHTS{"RERIGHTS"};
inline constexpr QLatin1StringView GC_CORIGHTS{"CORIGHTS"};
inline constexpr QLatin1StringView GC_ConnCloseDS{"CCloseDS"};
inline constexpr QLatin1StringView GC_MonRES{"MonRes"};
inline constexpr QLatin1StringView GC_MonCHA{"MonCHA"};
inline constexpr QLatin1StringView GC_FileLocked{"FileLocked"};
inline constexpr QLatin1StringView GC_Checkusum10OK{"Checkusum10OK"};
inline constexpr QLatin1StringView GC_RCPFILE{"RCPFILE"};
inline constexpr QLatin1StringView GC_PrivateMode{"PRVMode"};
// Clipboard format words of OnReceiveClipboard.
inline constexpr QLatin1StringView GC_CLIPTXT{"CLIPTXT"};
inline constexpr QLatin1StringView GC_CLIPFILE{"CLIPFILE"};
// Caller types of the file-transfer messages: the side that started the transfer.
inline constexpr QChar GC_IsHost{u'H'};
inline constexpr QChar GC_Control{u'C'};
