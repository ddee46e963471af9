// The local service reads no text nested deeper than any message is: a signalling text of
// 200,000 levels (400 KB) is dropped unread, whatever its "msg", and the computer's next text
// is handled; a REST body of as many levels is answered 400.

#include <gtest/gtest.h>

#include <httplib.h>

#include "SignallingTestSupport.h"

using namespace corvane::test::signalling;

TEST(LocalServiceDeepJson, TextsNestedTooDeepAreDroppedAndTheServiceGoesOn) {
  LocalService svc;
  const int restPort = svc.StartRest();
  ASSERT_GT(restPort, 0);
  RawPeer peer(svc.Endpoint());
  peer.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !peer.id.empty(); }, 20000, {peer.conn.get()}));

  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const char* msg : {"deep", "message"})
    peer.conn->SendToSocketServer(
        QString::fromStdString(std::string(R"({"msg":")") + msg + R"(","from":")" + peer.id +
                               R"(","to":"000000000","type":"offer","payload":)" + deep + "}"));
  // The message to nobody after them is answered, and it is the only one that is.
  peer.Send("000000000", QStringLiteral("init"));
  EXPECT_TRUE(WaitUntil([&] { return peer.idNotFound.load() > 0; }, 20000, {peer.conn.get()}));
  EXPECT_EQ(peer.idNotFound.load(), 1);
  EXPECT_TRUE(svc.signalling->Received("deep").empty());

  httplib::SSLClient c("127.0.0.1", restPort);
  c.enable_server_certificate_verification(false);
  const auto r = c.Post("/api/computers/whereisthehost", R"({"id_host":)" + deep + "}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("nested too deep"), std::string::npos) << r->body;
}
