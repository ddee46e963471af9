#pragma once
// What the two-process tests share: the messages that exercise every tag, the text form of
// the events they raise, and the signalling lines ("SDP <type> <hex>", "ICE <mline> <hex mid>
// <hex candidate>") that carry descriptions and candidates between the processes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QXTCChannelReceivers.h"
#include "QXTCPrintCodec.h"
#include "WebrtcClientVcl.h"

namespace corvane::test {

inline std::string hex(const QByteArray& b) { return b.toHex().toStdString(); }
inline std::string hex(const QString& s) { return hex(s.toUtf8()); }
inline QByteArray unhex(const std::string& h) { return QByteArray::fromHex(QByteArray::fromStdString(h)); }

// One message kind: how it is sent and the event line it raises on the other side.
struct TagMessage {
  const char* name;
  std::function<bool(TPeer& peer, TRtcHandle fileChannel)> send;
  std::string event;
};

inline std::string eventLine(const char* event, const QString& peer, const QByteArray& payload) {
  return std::string("EVENT ") + event + " " + peer.toStdString() + " " + hex(payload);
}

// Every tag once, with payloads that include bytes a text path would mangle.
inline std::vector<TagMessage> tagMessages(const QString& senderId) {
  const QByteArray binary("\x00\x01\xFE\xFF|x", 6);
  std::vector<TagMessage> m;
  auto add = [&](const char* name, std::function<bool(TPeer&, TRtcHandle)> send, const char* event,
                 const QByteArray& payload) { m.push_back({name, std::move(send), eventLine(event, senderId, payload)}); };
  add("text", [](TPeer& p, TRtcHandle) { return p.SendDataToPeer(QStringLiteral("|JSON|{\"a\":\"\u00e8\"}|")); },
      "Data", QStringLiteral("|JSON|{\"a\":\"\u00e8\"}|").toUtf8());
  add("chunk", [=](TPeer& p, TRtcHandle file) { return p.SendDataToPeer(binary, file); }, "DataByte", binary);
  add("list", [](TPeer& p, TRtcHandle) { return p.SendFileListToPeer(QStringList{QStringLiteral("a.txt")}, QLatin1Char('L')); },
      "FilesList", "a.txt\r\n");
  add("listDelete", [](TPeer& p, TRtcHandle) { return p.SendFileListToPeer(QStringList{QStringLiteral("b")}, QLatin1Char('R')); },
      "FilesToDelete", "b\r\n");
  add("listDeleted", [](TPeer& p, TRtcHandle) { return p.SendFileListToPeer(QByteArray("2Dgone")); }, "FilesDeleted",
      "gone");
  add("listSend", [](TPeer& p, TRtcHandle) { return p.SendFileListToPeer(QStringList{QStringLiteral("c")}, QLatin1Char('S')); },
      "FilesToSend", "c\r\n");
  add("listOO",
      [](TPeer& p, TRtcHandle) {
        return p.SendFileListToPeerOO(QStringList{QStringLiteral("x"), QStringLiteral("y")}, QLatin1Char('L'));
      },
      "FilesListFOO", "L|x#y");
  add("desktop", [=](TPeer& p, TRtcHandle) { return p.SendDesktopEvent(binary); }, "DesktopEvent", binary);
  add("clipboard", [=](TPeer& p, TRtcHandle) { return p.SendClipboard(binary); }, "CliBoard", binary);
  add("chat", [=](TPeer& p, TRtcHandle) { return p.SendChatMessage(binary); }, "Chat", binary);
  add("icon", [=](TPeer& p, TRtcHandle) { return p.SendIconToPeer(binary); }, "Icon", binary);
  add("print",
      [](TPeer& p, TRtcHandle) { return p.SendFileToPrinter(QByteArray("abcdefghijklmnopqr001002000003xyzsum")); },
      "FileToPrint", "abcdefghijklmnopqr|1|2|3|sum|xyz");
  add("hdrop", [=](TPeer& p, TRtcHandle) { return p.SendClipboardHDROP(binary); }, "CliBoardHDROP", binary);
  add("clipboardPiece",
      [](TPeer& p, TRtcHandle) {
        QString error;
        return p.SednClipboardEX(QByteArray("h\0i\0", 4), true, error);
      },
      "CliBoard", QByteArray("h\0i\0", 4));
  return m;
}

// Sends one message, retrying while the channel is not open yet (bounded).
inline bool sendWithRetry(const std::function<bool()>& send, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!send()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Registers a receiver for every tag of a component, each the session's reader of its family,
// and reports what they read: the family's name, the sending peer and its payload (text as
// UTF-8; the list letter and the print-chunk fields joined by "|" in front).
using EventSink = std::function<void(const char* name, const TPeerSender& sender, const QByteArray& payload)>;

inline void reportEvents(TWebRtcClientVcl& c, const EventSink& Out) {
  using namespace corvane::session;
  auto bytes = [Out](const char* name) {
    return [Out, name](const TPeerSender& s, const QByteArray& d) { Out(name, s, d); };
  };
  c.SetReceiver('0', TextReceiver([Out](const TPeerSender& s, const QString& t) { Out("Data", s, t.toUtf8()); }));
  c.SetReceiver('1', bytes("DataByte"));
  c.SetReceiver('2', FileListReceiver({bytes("FilesList"), bytes("FilesDeleted"), bytes("FilesToDelete"),
                                       bytes("FilesToSend")}));
  c.SetReceiver('3', bytes("DesktopEvent"));
  c.SetReceiver('4', ClipboardReceiver(bytes("CliBoard")));
  c.SetReceiver('C', ClipboardPieceReceiver(bytes("CliBoard")));
  c.SetReceiver('9', bytes("CliBoardHDROP"));
  c.SetReceiver('5', bytes("Chat"));
  c.SetReceiver('6', bytes("Icon"));
  c.SetReceiver('7', FileListOOReceiver([Out](const TPeerSender& s, QChar l, const QByteArray& d) {
    Out("FilesListFOO", s, QByteArray(1, char(l.unicode())) + "|" + d);
  }));
  c.SetReceiver('8', PrintChunkReceiver([Out](const TPeerSender& s, const QString& id, int chunk, int count, int size,
                                              const QString& sum, const QByteArray& d) {
    Out("FileToPrint", s,
        (id + QStringLiteral("|%1|%2|%3|").arg(chunk).arg(count).arg(size) + sum + QLatin1Char('|')).toUtf8() + d);
  }));
  c.SetLengthReader('8', &corvane::protocol::PrintChunkMessageLength);
}

// The same as event lines for Out.
inline void reportEventLines(TWebRtcClientVcl& c, const std::function<void(const std::string&)>& Out) {
  reportEvents(c, [Out](const char* name, const TPeerSender& s, const QByteArray& d) {
    Out(eventLine(name, s->GetIdPeer(), d));
  });
}

// Wires the signalling events of a component to Out; with tagSender each line names the
// connection it comes from as an extra last word (see tagSignal).
inline void signalOut(const std::shared_ptr<TWebRtcClientVcl>& c, const std::function<void(const std::string&)>& Out,
                      bool tagSender = false) {
  const auto tag = [tagSender](const TPeerSender& s, std::string line) {
    return tagSender && s ? line + " " + s->GetIdPeer().toStdString() : line;
  };
  c->OnSdpCreateSuccess.Set([Out, tag](const TPeerSender& s, const QString& type, const QString& sdp) {
    Out(tag(s, "SDP " + type.toStdString() + " " + hex(sdp)));
  });
  c->OnIceCandidate.Set([Out, tag](const TPeerSender& s, int mline, const QString& mid, const QString& cand) {
    Out(tag(s, "ICE " + std::to_string(mline) + " " + (mid.isEmpty() ? std::string("-") : hex(mid)) + " " + hex(cand)));
  });
}

// The handler of incoming signalling lines for the peer `remoteId` of a component.
inline std::function<void(const std::string&)> signalIn(const std::shared_ptr<TWebRtcClientVcl>& c,
                                                        const QString& remoteId) {
  std::weak_ptr<TWebRtcClientVcl> weak = c;
  return [weak, remoteId](const std::string& line) {
    const auto client = weak.lock();
    if (!client) return;
    std::istringstream in(line);
    std::string word, a, b, d;
    in >> word >> a >> b >> d;
    if (word == "SDP") {
      const QString sdp = QString::fromUtf8(unhex(b));
      if (a == "offer")
        client->CreateAnswer(remoteId, QStringLiteral("offer"), sdp);
      else
        client->SetAndReorderRemoteSDP(remoteId, QString::fromStdString(a), sdp);
    } else if (word == "ICE") {
      client->AddIceCandidate(remoteId, b == "-" ? QString() : QString::fromUtf8(unhex(b)), QString::fromStdString(a),
                              QString::fromUtf8(unhex(d)));
    }
  };
}

// Wires the signalling events of a component to Out and returns the handler of incoming
// signalling lines for the peer `remoteId`.
inline std::function<void(const std::string&)> signalling(const std::shared_ptr<TWebRtcClientVcl>& c,
                                                          const QString& remoteId,
                                                          const std::function<void(const std::string&)>& Out) {
  signalOut(c, Out);
  return signalIn(c, remoteId);
}

// Several connections over one line stream: a signalling line ("SDP" three words, "ICE" four)
// names its connection as one more word at its end.
inline std::string tagSignal(const std::string& line, const std::string& peer) { return line + " " + peer; }

// The connection a tagged line names, the tag taken off the line; empty for an untagged line.
inline std::string untagSignal(std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  const std::size_t plain = !words.empty() && words.front() == "SDP" ? 3 : 4;
  if (words.size() != plain + 1) return {};
  line.resize(line.find_last_not_of(' ', line.rfind(' ')) + 1);
  return words.back();
}

}  // namespace corvane::test
