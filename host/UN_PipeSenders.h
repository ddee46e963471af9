#pragma once
// Every line the program sends to its sibling programs over its pipe server. Each routine
// builds one line and queues it for the oldest sibling of its kind; the result is true when
// the line was queued, false when no such sibling is registered or nothing was built.
// Callable from any thread. Two routines ask the pipe bridge a question and wait for its
// answer with a bound.

#include <QString>

// To the chat window.
bool GF_CreateNewChatRoom(const QString& Peer, bool HostSide);
bool GF_CloseChatRoom(const QString& Peer);
bool GF_CHangeLanguageChat(const QString& Language);
bool GF_OpenChat(const QString& IdClient);
// This computer's ID, the sender of the chat window's own lines: {"command":"WHOIAM","id":Id}.
// Nothing is sent for an ID that is not nine digits.
bool GF_SendOwnIdToChat(const QString& Id);

// Chat relays: written at once on the desktop-viewer pipe of the host ID; handed to the
// session engine as a chat message to the peer. Both through the pipe server's routes.
bool GF_SendChatMSGByDeskViewer(const QString& Id, const QString& Line);
bool GF_SendChatMSGToPeer(const QString& Id, const QString& Text);

// To the inbox viewer.
bool GF_SendChangeLangToInboxViewer(const QString& Language);

// To the pipe bridge.
bool GF_ShowHideWallpaper(bool Hide);
// Only http and https addresses are handed on; anything else is refused and logged.
bool GF_OpenURL(const QString& Url);
bool GF_ClosePipeApp();
bool GF_PipeDebugMODE(bool On);
bool GF_ShowMessageIcon(const QString& Title, const QString& Text, const QString& Icon, int IconIndex);
bool GF_CHangeLanguagePipeApp(const QString& Language);
bool GF_SendMakeMeForeground(uint64_t Handle);
bool GF_SetPipeAppTrayIconMenu();
// Waits up to about 1000 ms for the bridge's answer; true with Host when it found a proxy.
bool GF_GetProxyInfo(QString& Host);
// Waits up to about 2000 ms for the bridge's answer; true with DropPath when it answered one.
bool GF_GetMouseTrap(const QString& Peer, QString& DropPath);

// To the file-transfer viewer.
bool GF_SendChangeLangToFileViewer(const QString& Language);
bool GF_SendDebugModeToFileViewer(bool On);
bool GF_SendStopReceiveClipboardToFileViewer();
bool GF_SendShareClipboardToFileViewer(bool Share);
bool GF_SendControlDisconnectToFileViewer(const QString& Control);
bool GF_SendClipToFileViewer(const QString& Txt);
bool GF_SendInfoFileToViewer(const QString& FileId, const QString& FileName, const QString& Destination,
                             int Progress, const QString& Control, const QString& Operation, const QString& Status,
                             int64_t FileSize, bool OnClipboard, bool DragDropFile);
bool GF_SendPrepareClipFileToFileViewer(const QString& Json, const QString& Peer, const QString& Device);

// The id of a clipboard file: upper-case MD5 hex of the file name, the destination path
// with its separator ("\" for device "PC", "/" otherwise) and the decimal sum of the IDs.
QString GF_ClipFileId(const QString& FileName, const QString& IdA, const QString& IdB, const QString& DestPath,
                      const QString& Device);

// Hands the address to the process host's GF_OpenURL; its result.
bool GF_TryOpenURL(const QString& Url);
