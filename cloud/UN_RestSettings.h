#pragma once
// Settings of the REST client that are not endpoint addresses: the CA file trusted besides
// the system store, the time-out of one request, and the port of the direct URL form.
// They come from "SConf.ini" next to the program (section "RestAPI", keys "CAFile",
// "TimeoutSeconds", "DirectPort") and reach each REST client as an immutable snapshot.

#include <QString>

#include <memory>

struct TRestSettings {
  QString CaFile;            // PEM file of further trusted certificates; empty: system store only
  int TimeoutSeconds = 30;   // bounded to 1..600
  int DirectPort = 0;        // port of the URL form without port (0: the scheme's own)
};

inline constexpr int kRestTimeoutMin = 1;
inline constexpr int kRestTimeoutMax = 600;

// The current snapshot (defaults before any load).
std::shared_ptr<const TRestSettings> RS_Current();
// Replaces the snapshot; the time-out is bounded.
void RS_Set(TRestSettings Settings);

// Reads "SConf.ini" (full path) when it exists: sets GV_RestApiURL, GV_RestApiPort,
// GV_RestApiPath, GV_RestAPIAuthURL, GV_RestAPIAuthPort, GV_RestAPIAuthPath from sections
// "RestAPI" and "RestAPIAuth" (keys "URL", "port", "path") and the snapshot above. Returns
// whether the file exists; without it nothing changes.
bool RS_LoadFromSConf(const QString& IniFile);

// "https://" + the default relay host.
QString RS_DefaultRestURL();
