#pragma once
// The chat window: a tab per chat room, one room per peer. A room is opened by the main
// program (OPENCHATROOM: "C" a controller connected to this computer, "H" a remote host this
// computer controls), shown (VIEWCHATROOM), closed (CLOSECHATROOM), and fed with the messages
// the main program passes on (RECEIVECHATMSG). A line typed in a room is sent to its peer as
// SENDCHATMSG. Peer IDs are nine digits or the line is dropped and logged. The own ID, the
// sender of this side's lines, comes with the command line, or from the main program (WHOIAM
// with "id") once the server has given this computer its ID.

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "QXTCPipeCodec.h"

class QLineEdit;
class QTabWidget;
class QTextEdit;

namespace corvane::sibling {

class MainPipe;

class TChatWindow : public QWidget {
 public:
  TChatWindow(const QString& OwnId, MainPipe* Pipe);

  // The program's name, before "Chat" in the window's title.
  void SetProgramName(const QString& Name);
  void HandleLine(const nlohmann::ordered_json& Line);
  // The room of the peer, made when missing; shown and brought to the front when Show.
  void OpenRoom(const QString& Peer, const QString& Type, bool Show);
  void CloseRoom(const QString& Peer);
  int RoomCount() const { return int(rooms_.size()); }
  // This computer's ID (nine digits; anything else is ignored).
  void SetOwnId(const QString& Id);

 private:
  void FillCommands();
  TPipeCommandTable commands_;
  struct TRoom {
    QString Type;
    QString StartTime;
    QTextEdit* View = nullptr;
    QLineEdit* Input = nullptr;
  };
  void ShowMessage(const nlohmann::ordered_json& Msg);
  void SendTyped(const QString& Peer);
  void Append(TRoom& Room, const QString& Peer, const QString& Who, const QString& Text);
  void Raise(const QString& Peer);

  void ShowTitle();
  QString ownId_;
  QString programName_;
  MainPipe* pipe_;
  QTabWidget* tabs_;
  QMap<QString, TRoom> rooms_;
};

}  // namespace corvane::sibling
