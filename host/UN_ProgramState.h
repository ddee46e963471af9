#pragma once
// The program-wide state of start-up: identity of the process and the machine, the folder
// layout below the machine root, the two logs, the two local databases, the session's user
// and folders, and the server endpoints ("SConf.ini" next to the program, else the server
// chosen in the settings).
//
// Folders are never world-writable: the machine folders get mode 0755, the user's 0700.

#include <QString>

// The whole start-up step, in order.
void GF_InitializeGlobalVariables();
// False when a folder could not be created.
bool GF_CreateProgramFolders();
// The program folder (with a trailing slash) of the machine root.
QString GF_ProgramFilesPathOf(const QString& Root);
// True when a file can be made in each folder the program writes at start (data, logs, the
// user's data); otherwise Folder names the first that failed and Reason says why.
bool GF_ProgramFoldersWritable(QString& Folder, QString& Reason);
// True when the user database is connected.
bool GF_ConnectToDatabases();
void GF_GetSessionInfo(bool OnLogon);
// Runs on the main thread (a call from another thread waits for it there).
void GF_SetUserInfo(const QString& Username, const QString& Desktop_path, const QString& Temp_path,
                    const QString& UserLocalAppdata);
void GF_InitializeGlobalVariablesFromDB();

// The host of the default relay server.
QString GF_DefaultRelayHost();
// Endpoints from "SConf.ini" in the program's folder, else from the setting "FQDNServer4".
void GF_GetWebSocketPort();
void GF_GetWebSocketPortFrom(const QString& ProgramFolder);
void GF_SetConnectionParamsGV(const QString& Server);
// When "SConf.ini" is damaged or incomplete: one line saying what is wrong with it and which
// signalling server is used for that ("SConf.ini: [ServerWebSocket] port missing; using ...").
// Set by each reading of the endpoints (and written to the log then); empty when the file is
// complete or absent. The window shows it in its status line.
QString GF_ServerConfigNote();
