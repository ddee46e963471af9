#pragma once
// The display the program captures and injects input on. On X11 the "window station" is
// the X display: the process keeps the display of DISPLAY (tried a few times when it does not
// open at once) and never moves to a display of another session or user; when its own does
// not open, none is selected. The display is chosen once, at start; there is no per-thread
// input desktop, so attaching a thread to it does nothing.
//
// Start-up calls WinLogonInitialize() before any other thread runs (the choice may change
// DISPLAY), the end of the program WinLogonFinalize().

#include <QString>

#include <cstdint>

void WinLogonInitialize();
void WinLogonFinalize();

// Remembers the process's display when it opens (empty otherwise). Later calls keep the
// choice.
void SelectInteractiveWindowStation();
// Makes sure the display is chosen; the calling thread needs no attach here.
void SwitchToInputDesktop();
// Puts back the display the process started on when it moved away from it.
void RestoreWindowStation();
// Tries one display of the enumeration: true = go on with the next one, false = this one
// was taken (DISPLAY now names it).
bool WindowStationEnumProc(const QString& Name, intptr_t Param);

// The display remembered by the selection; empty when no display could be selected.
QString SavedWindowStation();
// The display the process had when the selection first ran.
QString StartWindowStation();
// Forgets the choice (tests only).
void WinLogonResetForTests();
