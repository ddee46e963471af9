#pragma once
// The interactive desktop of this computer: the local-input lock flag, attaching a thread to
// the input desktop and the lock-screen state.
//
// X has one desktop per display: attaching a thread to the input desktop has nothing to do.

#include <QString>

#include <atomic>

// Local input is blocked while set.
extern std::atomic<bool> LocalInputLocked;

void AttachThreadToInputDesktop();

// True when the session is locked ("Session_Locked") or a lock-screen window shows
// ("LockScreen_Found"); otherwise false with State "Default" (the display's one desktop).
// State is "NONE" when even that cannot be said (no display).
bool GetLockScreenState(QString& State);
