/*
 * Keeps one tab per chat peer and carries lines between those tabs and the main program's pipe.
 * HandleLine passes an incoming line to a command table filled in the constructor, whose handlers
 * open, show, close or feed a room, change the language or set the own ID. Received messages and
 * typed lines both end in Append, which writes to the view and the log. rooms_, keyed by peer ID,
 * holds plain pointers to widgets that the tab's page owns, so a room's entry and its page have to
 * go together.
 */
#include "ChatWindow.h"
#include "QXTCPipeCodec.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

using nlohmann::ordered_json;

namespace corvane::sibling {

namespace {
QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
}  // namespace

// FillCommands can run before tabs_ exists because its handlers only store this; they reach tabs_
// when a line is dispatched, after construction. The title starts as the translated "Chat" alone,
// since programName_ is still empty.
TChatWindow::TChatWindow(const QString& OwnId, MainPipe* Pipe) : ownId_(OwnId), pipe_(Pipe) {
  FillCommands();
  ShowTitle();
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  resize(420, 320);
}

void TChatWindow::SetProgramName(const QString& Name) {
  programName_ = Name;
  ShowTitle();
}

void TChatWindow::ShowTitle() {
  const QString chat = LF_TradStr(QStringLiteral("Chat"));
  setWindowTitle(programName_.isEmpty() ? chat : programName_ + QLatin1Char(' ') + chat);
}

void TChatWindow::HandleLine(const ordered_json& Line) {
  commands_.Dispatch(Line);
}

void TChatWindow::FillCommands() {
  commands_
      .On(PipeCmd::OPENCHATROOM, [this](const ordered_json& l) { OpenRoom(text(l, "peer"), text(l, "Ctype"), false); })
      .On(PipeCmd::VIEWCHATROOM, [this](const ordered_json& l) { OpenRoom(text(l, "idclient"), QStringLiteral("C"), true); })
      .On(PipeCmd::CLOSECHATROOM, [this](const ordered_json& l) { CloseRoom(text(l, "peer")); })
      .On(PipeCmd::RECEIVECHATMSG,
          [this](const ordered_json& l) {
            // The message is a nested object; a line where it is absent or of another type is
            // ignored and opens no room.
            auto it = l.find("msgtopeer");
            if (it != l.end() && it->is_object()) ShowMessage(*it);
          })
      .On(PipeCmd::CHANGELANG, [this](const ordered_json& l) {
        // The title is joined from the program name and a translated word, so it is built again
        // once the new table is loaded.
        if (changeLanguage(l, this)) ShowTitle();
      })
      .On(PipeCmd::WHOIAM, [this](const ordered_json& l) { SetOwnId(text(l, "id")); });
}

void TChatWindow::SetOwnId(const QString& Id) {
  // A malformed ID leaves the current one in place. ShowMessage compares senders with this value
  // to pick the room.
  if (!isPeerId(Id) || Id == ownId_) return;
  ownId_ = Id;
  GF_WriteLog(QStringLiteral("[Chat] own ID ") + ownId_, true);
}

void TChatWindow::OpenRoom(const QString& Peer, const QString& Type, bool Show) {
  if (!isPeerId(Peer)) {
    GF_WriteLog(QStringLiteral("[Chat] refused a room for a peer that is not a nine-digit ID"), true);
    return;
  }
  // A room that already exists keeps its Type, StartTime and text; opening it again can only raise
  // it.
  if (!rooms_.contains(Peer)) {
    TRoom room;
    room.Type = Type == QLatin1String("H") ? QStringLiteral("H") : QStringLiteral("C");
    room.StartTime = now();
    auto* page = new QWidget(tabs_);
    auto* v = new QVBoxLayout(page);
    room.View = new QTextEdit(page);
    room.View->setReadOnly(true);
    auto* row = new QHBoxLayout();
    room.Input = new QLineEdit(page);
    auto* send = new QPushButton(page);
    LF_SetText(send, QStringLiteral("Send"));
    row->addWidget(room.Input);
    row->addWidget(send);
    v->addWidget(room.View);
    v->addLayout(row);
    tabs_->addTab(page, Peer);
    // Peer is captured by value because the reference may end with this call; SendTyped looks the
    // room up again each time.
    QObject::connect(room.Input, &QLineEdit::returnPressed, this, [this, Peer] { SendTyped(Peer); });
    QObject::connect(send, &QPushButton::clicked, this, [this, Peer] { SendTyped(Peer); });
    rooms_.insert(Peer, room);
    GF_WriteLog(QStringLiteral("[Chat] room ") + Peer + QStringLiteral(" opened ") + room.Type, true);
  }
  if (Show) Raise(Peer);
}

void TChatWindow::CloseRoom(const QString& Peer) {
  auto it = rooms_.find(Peer);
  if (it == rooms_.end()) return;
  // The tab is found through its page, the parent of View, because tab positions shift and do not
  // follow the map's order. removeTab leaves the page alive; deleteLater destroys it together with
  // View and Input, so the entry holding those pointers is erased in the same call.
  const int index = tabs_->indexOf(it->View->parentWidget());
  if (index >= 0) {
    QWidget* page = tabs_->widget(index);
    tabs_->removeTab(index);
    page->deleteLater();
  }
  rooms_.erase(it);
  GF_WriteLog(QStringLiteral("[Chat] room ") + Peer + QStringLiteral(" closed"), true);
  if (rooms_.isEmpty()) hide();
}

void TChatWindow::Raise(const QString& Peer) {
  auto it = rooms_.find(Peer);
  if (it == rooms_.end()) return;
  tabs_->setCurrentWidget(it->View->parentWidget());
  show();
  raise();
  activateWindow();
  it->Input->setFocus();
}

// With own ID 111222333, a message from 444555666 to 111222333 and one from 111222333 to 444555666
// both land in room 444555666.
void TChatWindow::ShowMessage(const ordered_json& Msg) {
  const QString sender = text(Msg, "SenderPeer");
  const QString receiver = text(Msg, "receiverPeer");
  // The room is the other side's: the sender's, or the receiver's for a line of our own.
  const QString peer = sender == ownId_ ? receiver : sender;
  if (!isPeerId(peer)) {
    GF_WriteLog(QStringLiteral("[Chat] dropped a message whose peer is not a nine-digit ID"), true);
    return;
  }
  QString type = QStringLiteral("C");
  auto info = Msg.find("chatRoomInfo");
  if (info != Msg.end() && text(*info, "type") == QLatin1String("H")) type = QStringLiteral("H");
  // Opening first guarantees the entry; otherwise rooms_[peer] would insert an empty TRoom whose
  // View is null. The type matters only when the room is new.
  OpenRoom(peer, type, true);
  Append(rooms_[peer], peer, sender, text(Msg, "text"));
}

void TChatWindow::Append(TRoom& Room, const QString& Peer, const QString& Who, const QString& Text) {
  Room.View->append(Who + QStringLiteral(": ") + Text.toHtmlEscaped());
  // The debug log records what the window shows, so a run can be followed.
  GF_WriteLog(QStringLiteral("[Chat] shown in ") + Peer + QStringLiteral(" from ") + Who + QStringLiteral(": ") + Text);
}

void TChatWindow::SendTyped(const QString& Peer) {
  auto it = rooms_.find(Peer);
  if (it == rooms_.end()) return;
  const QString typed = it->Input->text();
  // Trimming serves this test only: " hi " is sent with its spaces.
  if (typed.trimmed().isEmpty()) return;
  it->Input->clear();
  ordered_json msg = {{"time", now().toStdString()},
                      {"text", typed.toStdString()},
                      {"SenderPeer", ownId_.toStdString()},
                      {"direction", "OUT"},
                      {"receiverPeer", Peer.toStdString()},
                      {"forwardMsg", "0"},
                      {"chatRoomInfo",
                       {{"type", it->Type.toStdString()},
                        {"ownerAdmin", ownId_.toStdString()},
                        {"startTime", it->StartTime.toStdString()},
                        {"peers", ordered_json::array({ownId_.toStdString(), Peer.toStdString()})}}}};
  // The line is shown in the room only after send reports success; a null pipe_ counts as a failed
  // send.
  if (!pipe_ || !pipe_->send({{"command", PipeCmd::SENDCHATMSG}, {"msgtopeer", msg}})) {
    GF_WriteLog(QStringLiteral("[Chat] could not send to ") + Peer, true);
    return;
  }
  Append(*it, Peer, ownId_, typed);
}

}  // namespace corvane::sibling
