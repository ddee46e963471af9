#pragma once
// What passes between the person at this computer and the host besides the picture: the chat
// (the room with the host is asked for once), the clipboard both ways (DesktopViewerClipboard.cpp)
// and the host's print jobs. The host's side arrives as the session's events and goes to the
// main program as lines; this computer's side comes from the main program or a person's button
// and goes to the host through the session. No widgets.
//
// Threads: the main thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

#include "QXTCInterfaces.h"
#include "QXTCPipeCodec.h"

// What the host's lines need from the window that runs the session.
struct TViewerHostLinesHost {
  // A line to the main program.
  std::function<bool(const TPipeJson& Line)> Send;
  // Whether the session component exists, and whether the viewer does.
  std::function<bool()> HasSession;
  std::function<bool()> HasViewer;
  // A chat message to the host (its JSON text).
  std::function<void(const QString& Message)> SendChat;
  // This computer's copied text or file list to the host; false when it did not leave.
  std::function<bool(const QString& Text)> SendClipboardText;
  std::function<bool(const QString& Files)> SendClipboardFiles;
  // The viewer sends its own copy of files, and asks the host to read what it received.
  std::function<void()> SendCopiedFiles;
  std::function<void()> AskHostToReadClipboard;
};

struct TViewerHostLinesArgs {
  QString Id, IdHost, Device;
  bool ShareClipboard = false;
};

class TViewerHostLines {
 public:
  TViewerHostLines(TViewerHostLinesArgs Args, TViewerHostLinesHost Host);

  // Print files of the host are kept beside the user's database (HELLO's), in a folder of its own.
  void OnHello(const TPipeHello& Hello);
  // The Chat button: the room with the host first, then the chat window.
  void OpenChat();
  void OnHostChatMessage(const QString& Msg);
  // The chat window's line (SENDCHATMSG) to the host.
  void SendChatToHost(const TPipeJson& Line);
  void OnHostClipboard(const QString& Format, const QString& Values);
  void OnPrintFile(const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data);
  void OnPrintProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending);
  // This computer's copy (SECLTXT, SECLFIL) to the host (DesktopViewerClipboard.cpp).
  void SendClipboardToHost(const TPipeJson& Line, bool isText);
  // The person's "Send clipboard": the text on this computer's clipboard goes to the host the
  // way a copy does (in the form the host's version reads, then the host reads it onto its
  // clipboard); copied files go as the viewer sends them.
  void SendClipboardButton();

 private:
  const TViewerHostLinesArgs _args;
  const TViewerHostLinesHost _host;
  QString _printFolder;
  bool _chatRoomAsked = false;
};
