// Two processes over 127.0.0.1 through the real engine library, each a protocol_peer with an
// X display of its own: a host and its controller. Clipboard texts travel both ways (the
// controller asks the host's clipboard with "|GetClip|"; the controller sends its own) and
// land exactly in the other side's X clipboard; chat lines arrive unchanged.

#include <gtest/gtest.h>

#include <csignal>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "SessionTestSupport.h"

namespace {

using corvane::test::hex;
using corvane::test::PeerProcess;

// A UTF-8 text of exactly Bytes bytes with characters of two and four bytes in it.
QString textOfBytes(int Bytes) {
  QByteArray out;
  const QByteArray pieces[] = {"a", "\xc3\xa9", "\xf0\x9f\x98\x80", "z"};  // a, é, 😀, z
  int i = 0;
  while (out.size() < Bytes) {
    const QByteArray& p = pieces[i++ % 4];
    if (out.size() + p.size() <= Bytes)
      out += p;
    else
      out += 'x';
  }
  return QString::fromUtf8(out);
}

class ClipboardAndChat : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signalling relayed to a process that has already quit must not end this one.
    ::signal(SIGPIPE, SIG_IGN);
    // Each start waits for its process's "READY".
    ASSERT_TRUE(host.start(PROTOCOL_PEER, ENGINE_PATH));
    ASSERT_TRUE(control.start(PROTOCOL_PEER, ENGINE_PATH));
    std::string line;
    control.send("JOIN HOSTID");
    ASSERT_TRUE(control.waitLine("PEER", line, 60000));
    host.send("HOST CTRLID");
    ASSERT_TRUE(host.waitLine("PEER", line, 60000));
  }
  void TearDown() override {
    host.send("QUIT");
    control.send("QUIT");
    EXPECT_TRUE(control.stop(30000));
    EXPECT_TRUE(host.stop(30000));
  }
  std::string clipboardOf(PeerProcess& p) {
    p.send("GETCLIP?");
    std::string line;
    return p.waitLine("CLIP", line, 10000) ? line.substr(line.size() > 5 ? 5 : 4) : "<none>";
  }
  bool clipboardBecomes(PeerProcess& p, const QString& text) {
    return session_test::WaitFor([&] { return clipboardOf(p) == hex(text); }, 60);
  }

  PeerProcess host{[this](const std::string& l) { control.send(l); }};
  PeerProcess control{[this](const std::string& l) { host.send(l); }};
};

TEST_F(ClipboardAndChat, TextsLandInTheOtherSidesClipboardAndChatArrives) {
  std::string line;
  for (const int bytes : {1, 63000, 63001, 200000}) {
    // Host to controller: the controller asks for the host's clipboard.
    const QString toControl = textOfBytes(bytes);
    host.send("SETCLIP " + hex(toControl));
    ASSERT_TRUE(host.waitLine("SET", line, 10000));
    ASSERT_TRUE(session_test::WaitFor([&] {
      control.send("ASKCLIP");
      control.waitLine("ASKED", line, 10000);
      return session_test::WaitFor([&] { return clipboardOf(control) == hex(toControl); }, 5);
    }, 90)) << bytes << " bytes to the controller";

    // Controller to host.
    const QString toHost = textOfBytes(bytes) + QStringLiteral("!");
    control.send("SETCLIP " + hex(toHost));
    ASSERT_TRUE(control.waitLine("SET", line, 10000));
    control.send("SENDCLIP");
    ASSERT_TRUE(control.waitLine("SENT", line, 30000));
    EXPECT_EQ(line, "SENT 1");
    EXPECT_TRUE(clipboardBecomes(host, toHost)) << bytes << " bytes to the host";
  }

  const QString chat = QString::fromUtf8("ciao, è già l'ora 😀");
  control.send("CHAT " + hex(chat));
  EXPECT_TRUE(session_test::WaitFor([&] {
    host.send("CHATS?");
    return host.waitLine("CHATS", line, 10000) && line == "CHATS " + hex(chat);
  }, 60));
  host.send("CHAT " + hex(chat));
  EXPECT_TRUE(session_test::WaitFor([&] {
    control.send("CHATS?");
    return control.waitLine("CHATS", line, 10000) && line == "CHATS " + hex(chat);
  }, 60));
}

}  // namespace
