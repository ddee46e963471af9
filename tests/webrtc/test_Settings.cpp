/*
 * Checks the plain settings objects of the WebRTC layer: their defaults, copying through Assign,
 * the address text of ICE servers and the relay-only switch read from an ini file. Each test
 * builds its own objects, so no test depends on another having run. The ini test works on real
 * files in a temporary folder, which goes away with the test.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "RTCIcePolicy.h"
#include "RTCTIceServers.h"
#include "RTCTPeerConnectionConstraints.h"
#include "RTCTVideoConstraints.h"

namespace {

TEST(Settings, DefaultsAfterConstruction) {
  const TPeerConnectionConstraints pc;
  EXPECT_TRUE(pc.ReceiveAudio && pc.ReceiveVideo && pc.DtlsSrtpKeyAgreement);
  const TVideoConstraints v;
  // The values are compared without their names, so a failure shows the wrong number but not which
  // field held it.
  for (int value : {v.MaxWidth, v.MaxFramerate, v.MinFramerate, v.MaxHeight, v.MinBitRate, v.MaxBitRate, v.StartBitRate})
    EXPECT_EQ(value, 0);
  EXPECT_EQ(TIceServers().Count(), 0);
}

TEST(Settings, AssignCopiesEveryFieldOfTheSameClass) {
  TVideoConstraints src;
  // Seven different values, so a field that is skipped or copied from its neighbour shows in the
  // comparison below.
  src.MaxWidth = 1;
  src.MaxFramerate = 2;
  src.MinFramerate = 3;
  src.MaxHeight = 4;
  src.MinBitRate = 5;
  src.MaxBitRate = 6;
  src.StartBitRate = 7;
  TVideoConstraints dst;
  EXPECT_NO_THROW(dst.Assign(src));
  EXPECT_EQ((std::vector<int>{dst.MaxWidth, dst.MaxFramerate, dst.MinFramerate, dst.MaxHeight, dst.MinBitRate,
                              dst.MaxBitRate, dst.StartBitRate}),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  TPeerConnectionConstraints pcSrc;
  // Only two flags leave their default of true; ReceiveVideo stays, which proves that flags are
  // copied one by one.
  pcSrc.ReceiveAudio = false;
  pcSrc.DtlsSrtpKeyAgreement = false;
  TPeerConnectionConstraints pcDst;
  pcDst.Assign(pcSrc);
  EXPECT_FALSE(pcDst.ReceiveAudio);
  EXPECT_TRUE(pcDst.ReceiveVideo);
  EXPECT_FALSE(pcDst.DtlsSrtpKeyAgreement);

  TIceServers servers;
  TIceServer& one = servers.Add();
  one.Url = "stun:127.0.0.1:3478";
  one.UserName = "u";
  one.Password = "p";
  TIceServers copy;
  // An older entry in the target: Assign has to replace the list, giving a count of 1, where
  // appending would give 2.
  copy.Add().Url = "old";
  copy.Assign(servers);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0).Url, "stun:127.0.0.1:3478");
  EXPECT_EQ(copy.Items(0).UserName, "u");
  EXPECT_EQ(copy.Items(0).Password, "p");
  EXPECT_EQ(copy.Items(0).GetDisplayName(), "stun:127.0.0.1:3478");
  one.Url = "changed";
  EXPECT_EQ(copy.Items(0).Url, "stun:127.0.0.1:3478");  // items are copies
  // Assigning a list to itself must keep its item; clearing the target before reading the source
  // would leave 0.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_THROW(copy.Items(1), std::out_of_range);
  EXPECT_THROW(copy.Items(-1), std::out_of_range);
}

TEST(Settings, AssignAcrossClassesRaisesTheAssignmentError) {
  TVideoConstraints v;
  v.MaxWidth = 9;
  const TIceServer server;
  try {
    v.Assign(server);
    // FAIL returns from the test, so the checks below run only after the expected exception.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TIceServer to a TVideoConstraints");
  }
  // A refused Assign leaves the target's fields as they were.
  EXPECT_EQ(v.MaxWidth, 9);
  TPeerConnectionConstraints pc;
  EXPECT_THROW(pc.Assign(v), EConvertError);
  TIceServers list;
  EXPECT_THROW(list.Assign(server), EConvertError);
}

struct UrlCase {
  const char* ttype;
  const char* url;
  int port;
  const char* transport;
  const char* expected;
};

TEST(Settings, IceServerTextForms) {
  // Port 0 drops the ":port" part and an empty transport drops "?transport=". Only 0 counts as no
  // port: -1 is written out as ":-1", and an empty type still leaves its colon.
  const UrlCase cases[] = {
      {"turn", "127.0.0.1", 3478, "udp", "turn:127.0.0.1:3478?transport=udp"},
      {"stun", "127.0.0.1", 0, "", "stun:127.0.0.1"},
      {"turns", "relay.local", 5349, "", "turns:relay.local:5349"},
      {"turn", "127.0.0.1", 0, "tcp", "turn:127.0.0.1?transport=tcp"},
      {"", "127.0.0.1", -1, "", ":127.0.0.1:-1"},
  };
  TIceServers list;
  for (const UrlCase& c : cases) {
    CT_IceServer s;
    s.id = "7";
    s.TType = c.ttype;
    s.URL = c.url;
    s.port = c.port;
    s.Trasport = c.transport;
    s.username = "user";
    s.password = "secret";
    EXPECT_EQ(IceServerUrl(s), c.expected);
    const TIceServer& item = list.AddIceServer(s);
    EXPECT_EQ(item.Url, c.expected);
    EXPECT_EQ(item.UserName, "user");
    EXPECT_EQ(item.Password, "secret");
  }
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Items(4).Url, ":127.0.0.1:-1");
}

TEST(Settings, RelayOnlyComesFromTheVideoSectionBesideTheProgram) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = RelayOnlySettingsFile(dir.path());
  EXPECT_EQ(file, dir.path() + QStringLiteral("/sConf.ini"));
  EXPECT_FALSE(RelayOnlySetting(file)) << "no file: every kind of candidate";
  const struct {
    const char* text;
    bool relayOnly;
  } cases[] = {
      {"[Video]\nMaxFramerate=20\nRelayOnly=1\n", true},
      {"[video]\nrelayonly = 1 \n", true},
      {"[Video]\nRelayOnly=0\n", false},
      {"[Video]\nRelayOnly=yes\n", false},
      {"[Video]\nMaxFramerate=20\n", false},
      {"[RestAPI]\nRelayOnly=1\n", false},
  };
  // Every round rewrites the same path, so the answer must come from the file's present content:
  // the second case gives true, the third false. Section and key match in any letter case, blanks
  // around the value are ignored, "yes" does not count as on, and the key under another section
  // has no effect.
  for (const auto& c : cases) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    // Closing flushes the text to disk before the setting is read back.
    f.close();
    EXPECT_EQ(RelayOnlySetting(file), c.relayOnly) << c.text;
  }
}

}  // namespace
