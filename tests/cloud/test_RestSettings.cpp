// The REST settings from "SConf.ini": endpoint values with their defaults, the CA file, the
// bounded time-out and the direct port; a missing file changes nothing.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "UN_GlobalVars.h"
#include "UN_RestSettings.h"

namespace {

// WriteOnly truncates, so each call replaces the whole file, and the QFile destructor closes it
// and so flushes the text before a loader reads it. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

TEST(RestSettings, ReadsTheSectionsWithTheirDefaults) {
  QTemporaryDir dir;
  const QString ini = dir.path() + "/SConf.ini";
  // A null apiUrl stands for the built-in default. Out-of-range time-outs are clamped, 20000 to
  // 600 and 0 to 1, while an unreadable port falls back to 443 and a DirectPort of 70000, above
  // the highest port 65535, to 0.
  struct Case {
    const char* name;
    QByteArray text;
    const char* apiUrl;
    int apiPort;
    const char* authPath;
    int timeout;
    int directPort;
    const char* caFile;
  } cases[] = {
      {"all given",
       "[RestAPI]\nURL=https://api.example.test\nport=8443\npath=/v2\nCAFile=/etc/ca.pem\nTimeoutSeconds=12\n"
       "DirectPort=9443\n[RestAPIAuth]\nURL=https://auth.example.test\nport=9443\npath=/auth\n",
       "https://api.example.test", 8443, "/auth", 12, 9443, "/etc/ca.pem"},
      {"time-out bounded above", "[RestAPI]\nTimeoutSeconds=20000\n", nullptr, 443, "/rest", 600, 0, ""},
      {"time-out bounded below, bad port", "[RestAPI]\nTimeoutSeconds=0\nport=x\nDirectPort=70000\n", nullptr, 443,
       "/rest", 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(ini, c.text));
    // The globals carry over between rows, so the second row also proves that a key absent from
    // the file returns to its default instead of keeping the first row's value.
    ASSERT_TRUE(RS_LoadFromSConf(ini));
    EXPECT_EQ(GV_RestApiURL.get(), c.apiUrl ? QString(c.apiUrl) : RS_DefaultRestURL());
    EXPECT_EQ(GV_RestApiPort.load(), c.apiPort);
    EXPECT_EQ(GV_RestAPIAuthPath.get(), c.authPath);
    const auto s = RS_Current();
    EXPECT_EQ(s->TimeoutSeconds, c.timeout);
    EXPECT_EQ(s->DirectPort, c.directPort);
    EXPECT_EQ(s->CaFile, c.caFile);
  }
  EXPECT_TRUE(RS_DefaultRestURL().startsWith("https://"));
}

TEST(RestSettings, MissingFileChangesNothing) {
  // The URL lives in a global and the time-out in the shared settings, so both are filled before
  // the load that must fail.
  GV_RestApiURL.set("https://kept.example.test");
  TRestSettings s;
  s.TimeoutSeconds = 42;
  RS_Set(s);
  EXPECT_FALSE(RS_LoadFromSConf("/nonexistent/SConf.ini"));
  EXPECT_EQ(GV_RestApiURL.get(), "https://kept.example.test");
  EXPECT_EQ(RS_Current()->TimeoutSeconds, 42);
}

}  // namespace
