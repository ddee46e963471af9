#pragma once
// The clipboard between the person at this computer and the host shown in the viewer.
// This computer's copies reach the viewer from the main program (SECLTXT with the text,
// SECLFIL with the file list of the person's copy); each goes to the host, and the host is
// then asked to read it (its clipboard takes the text, its file-transfer window the list).
// The host's copies come back as the session's clipboard event and go to the main program as
// PREPARECLIPFILE lines.

#include <QString>

#include <nlohmann/json.hpp>

namespace desktopviewer {

// The "files" of a PREPARECLIPFILE line for the host's clipboard file list. The host sends
// its list as JSON ("numfiles" and one object per entry under "file" + its number from 0, the
// size under "fSize"); each entry keeps its file name, folder, relative path, size
// ("filesize"), time of last change and type. An older host sends its paths ended by NUL, a
// folder's path marked by a leading '.': those entries carry no size.
nlohmann::ordered_json HostClipboardFiles(const QString& Values);

}  // namespace desktopviewer
