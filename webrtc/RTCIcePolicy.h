#pragma once
// Whether the WebRTC client uses relay (TURN) candidates only: key "RelayOnly" of the section
// "Video" of "sConf.ini" next to the program, beside the stream's overrides. "1" = relay only;
// a missing file or key, or any other value, keeps every kind of candidate.

#include <QString>

// The file the key is read from in ProgramFolder (the main program's or a sibling's own).
QString RelayOnlySettingsFile(const QString& ProgramFolder);
bool RelayOnlySetting(const QString& SettingsFile);
