#include "DesktopViewerHostLines.h"

#include <QDir>
#include <QFileInfo>

#include "DesktopViewerClipboard.h"
#include "DesktopViewerText.h"
#include "QXTCClass.h"
#include "QXTCGlobalConstants.h"
#include "QXTCJsonRead.h"
#include "UN_GlobalFunctions.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::text;
using desktopviewer::u8;

}  // namespace

TViewerHostLines::TViewerHostLines(TViewerHostLinesArgs Args, TViewerHostLinesHost Host)
    : _args(std::move(Args)), _host(std::move(Host)) {}

void TViewerHostLines::OnHello(const TPipeHello& Hello) {
  // Print files of the host are kept beside the user's database, in a folder of this user's.
  _printFolder = (Hello.DbUserPath.isEmpty() ? QDir::tempPath() : QFileInfo(Hello.DbUserPath).absolutePath()) +
                 QStringLiteral("/Remote Printer");
}

void TViewerHostLines::OpenChat() {
  // The room with the host is made on the host's side first: its lines then come here.
  if (!_chatRoomAsked) {
    _chatRoomAsked = true;
    _host.Send(ordered_json{{"command", PipeCmd::CRECHAT}, {"id", u8(_args.IdHost)}});
  }
  _host.Send(ordered_json{{"command", PipeCmd::OPENCHAT}, {"id", u8(_args.IdHost)}});
}

void TViewerHostLines::OnHostChatMessage(const QString& Msg) {
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  ordered_json received = corvane::protocol::ReadJson<ordered_json>(Msg.toStdString(), &why);
  if (why == corvane::protocol::TJsonRefusal::TooDeep) {
    GF_WriteLog(QStringLiteral("[TDesktopViewerWindow.OnHostChatMessage] dropped: ") +
                    QString::fromStdString(corvane::protocol::JsonRefusalText(why)),
                true);
    return;
  }
  // A line that is no JSON object is the text itself.
  if (!received.is_object()) received = ordered_json{{"text", u8(Msg)}};
  // A line of the host's: its sender is the host when it does not say.
  if (text(received, "SenderPeer").isEmpty()) received["SenderPeer"] = u8(_args.IdHost);
  if (!_chatRoomAsked) {
    // The room with the host, this computer on the host's side of it.
    _chatRoomAsked = true;
    _host.Send(ordered_json{{"command", PipeCmd::CRECHAT}, {"id", u8(_args.IdHost)}});
  }
  ordered_json message = ordered_json::object();
  for (const char* key : {"time", "text", "SenderPeer", "direction", "forwardMsg", "receiverPeer", "chatRoomInfo"})
    if (const auto it = received.find(key); it != received.end()) message[key] = *it;
  _host.Send(ordered_json{{"command", PipeCmd::RECEIVECHATMSG}, {"msgtopeer", message}});
}

void TViewerHostLines::SendChatToHost(const ordered_json& Line) {
  if (!_host.HasSession()) return;
  ordered_json message = Line;
  message.erase("command");
  // It leaves this computer: its sender is this computer whatever the chat window knew.
  if (!_args.Id.isEmpty()) message["SenderPeer"] = u8(_args.Id);
  _host.SendChat(QString::fromStdString(message.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

void TViewerHostLines::OnHostClipboard(const QString& Format, const QString& Values) {
  const std::string device = u8(_args.Device.isEmpty() ? QStringLiteral("PC") : _args.Device);
  if (Format == GC_CLIPTXT) {
    _host.Send(ordered_json{{"command", PipeCmd::PREPARECLIPFILE},
                            {"peer", u8(_args.IdHost)},
                            {"device", device},
                            {"clipboardtype", "CLIPTXT"},
                            {"txt", u8(Values)}});
  } else if (Format == GC_CLIPFILE) {
    const ordered_json files = desktopviewer::HostClipboardFiles(Values);
    _host.Send(ordered_json{{"command", PipeCmd::PREPARECLIPFILE},
                            {"peer", u8(_args.IdHost)},
                            {"device", device},
                            {"clipboardtype", "CLIPFILE"},
                            {"files", files}});
  }
}

void TViewerHostLines::OnPrintFile(const QString& TitleDoc, TFileToPrintStatus Status, const QByteArray& Data) {
  if (Status != TFileToPrintStatus::Complete) return;
  QString error;
  const QString path = TTFileToPrint::SaveToFolder(_printFolder, Data, error);
  if (path.isEmpty()) {
    log(QStringLiteral("a print file of the host could not be saved: ") + error);
    return;
  }
  _host.Send(ordered_json{{"command", PipeCmd::REFTOP}, {"FileName", u8(path)}, {"TitleDoc", u8(TitleDoc)}});
}

void TViewerHostLines::OnPrintProgress(TFileToPrintStatus Status, int Progress, int ToSend, int Sending) {
  const char* op = Status == TFileToPrintStatus::Queded    ? "OPSHOW"
                   : Status == TFileToPrintStatus::Sending ? "OPSHOWP"
                                                           : "OPCLOSE";
  _host.Send(ordered_json{{"command", PipeCmd::REPREV},
                          {"op", op},
                          {"Progress", std::to_string(Progress)},
                          {"Sendign", std::to_string(Sending)},
                          {"ToSend", std::to_string(ToSend)}});
}
