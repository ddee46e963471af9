// The peer envelope in its two forms: the one this computer sends itself (general writer:
// "/" and non-ASCII escaped) and the one it relays for its viewers (protocol writer, identity
// first). Both come from one writer; their bytes are the peers' contract.

#include <gtest/gtest.h>

#include "QXTCSignallingCodec.h"

TEST(SignallingEnvelope, AViewersDescriptionIsRelayedWithTheIdentityFirstAndNothingEscaped) {
  TSignalRelayIdentity own;
  own.computer_descr = QStringLiteral("Front desk");
  own.computer_name = QStringLiteral("d\u00e9sk");
  own.ipaddress_lan = QStringLiteral("10.0.0.5");
  own.ipaddress_public = QStringLiteral("203.0.113.7");
  own.organization_name = QStringLiteral("Acme");
  own.remoteversion = QStringLiteral("4.8.0.1");
  own.fullremoteversion = 4080001;
  own.onDefaultRelay = false;
  const QString sdp = SP_SdpPayload(QStringLiteral("answer"), QStringLiteral("a=rtpmap:96 VP8/90000\r\n"),
                                    TJsonWriter::Protocol);
  EXPECT_EQ(sdp.toStdString(), R"({"type":"answer","sdp":"a=rtpmap:96 VP8/90000\r\n"})");
  EXPECT_EQ(SP_RelayedPeerMessage(own, QStringLiteral("987654321"), QStringLiteral("123456789"),
                                  QStringLiteral("answer"), sdp)
                .toStdString(),
            "{\"computer_descr\":\"Front desk\",\"computer_name\":\"d\xc3\xa9sk\",\"ipaddress_lan\":\"10.0.0.5\","
            "\"ipaddress_public\":\"203.0.113.7\",\"organization_name\":\"Acme\",\"remoteversion\":\"4.8.0.1\","
            "\"fullremoteversion\":\"4080001\",\"device\":\"PC\",\"UseDefaultICE\":\"1\",\"msg\":\"message\","
            "\"from\":\"987654321\",\"to\":\"123456789\",\"type\":\"answer\","
            "\"payload\":\"{\\\"type\\\":\\\"answer\\\",\\\"sdp\\\":\\\"a=rtpmap:96 VP8/90000\\\\r\\\\n\\\"}\"}");
  // The form this computer sends itself escapes what the general writer escapes.
  EXPECT_EQ(SP_SdpPayload(QStringLiteral("offer"), QStringLiteral("VP8/90000")).toStdString(),
            R"({"type":"offer","sdp":"VP8\/90000"})");
  EXPECT_EQ(SP_CandidatePayload(1, QStringLiteral("0"), QStringLiteral("c/1"), TJsonWriter::Protocol).toStdString(),
            R"({"label":1,"id":"0","candidate":"c/1"})");
}
