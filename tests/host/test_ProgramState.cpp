// Program-wide state: the folders and databases of a fresh root, and the server endpoints
// from "SConf.ini" or the stored server.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "HostTestSupport.h"
#include "MachineRoot.h"
#include "UN_CommandLine.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_ProgramState.h"

namespace {

// Opening with WriteOnly cuts an existing file to nothing, so a second call on the same path
// replaces the text. The QFile closes on return, so whoever reads the path next finds the whole
// text. A failed ASSERT here leaves only this helper: the failure is recorded, but the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// The temporary root has to exist before the two start-up calls, since every folder they choose is
// expected below it.
TEST(ProgramState, AFreshRootGetsEveryFolderAndBothDatabasesAndNothingWorldWritable) {
  corvane::test::TempRoot root;
  // The list holds the program's own path and nothing else, so no switch takes part in the
  // start-up.
  GF_ReadCommandLine({QCoreApplication::applicationFilePath()});
  GF_InitializeGlobalVariables();
  for (const QString& folder : {GV_ProgramDataPath, GV_ProgramLogPath, GV_LangPath, GV_UserDataPath, GV_TempWorkPath,
                                GV_ClipboardPath, GV_SnapshotsPath, GV_VideoPath}) {
    // Two separate failures are told apart for each folder: a path that points outside the root,
    // and a path that was set but never created.
    EXPECT_TRUE(folder.startsWith(root.path())) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  }
  // The pointer is tested first, so a database that was never made fails the expectation instead
  // of crashing the test.
  EXPECT_TRUE(GV_SystemDB && GV_SystemDB->Connected());
  EXPECT_TRUE(GV_UserDB && GV_UserDB->Connected());
  EXPECT_TRUE(QFileInfo::exists(GV_ProgramDataPath + QStringLiteral("ini_pid.ini")));
  EXPECT_TRUE(GV_UserInfoSet);
  EXPECT_EQ(GV_SiblingFolders.get().Chat, GV_UserDataPath + QStringLiteral("CorvaneChat/"));
  // Without "SConf.ini" the default server.
  EXPECT_EQ(GV_WEBSocketHost.get(), GF_DefaultRelayHost());
  // These globals outlive the test, while the root ends with it, so they are released here. Doing
  // it before the walk also matters: an entry that vanished between it.next() and lstat would stop
  // the test at the ASSERT.
  GV_UserDB.reset();
  GV_SystemDB.reset();
  GV_ErrorLog.set(nullptr);
  GV_MainLog.set(nullptr);
  // Without Hidden the dot files would be skipped, and without System so would broken links and
  // sockets. Links to folders are listed but not entered.
  QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    // lstat looks at the entry itself, where stat would follow a link and report its target.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // Links are left out because Linux shows them with mode 0777, whatever they point to. For the
    // rest the bit for writing by others must be clear: 0644 & 0002 gives 0, while 0666 & 0002
    // gives 2 and fails.
    if (!S_ISLNK(st.st_mode)) { EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << path.toStdString(); }
  }
}

// Another local user made the temporary folder first, open to all: part files and helpers go
// to a fresh private folder, never into theirs.
TEST(ProgramState, AWorkFolderAnotherUserMadeGivesWayToAFreshPrivateOne) {
  corvane::test::TempRoot root;
  const QString temp = root.path() + QStringLiteral("/corvane-squatted");
  const QByteArray native = QFile::encodeName(temp);
  ASSERT_EQ(::mkdir(native.constData(), 0777), 0);
  // Giving a folder away needs root rights, so an ordinary account stops at this ASSERT. The new
  // owner is the own user id plus 4321, hence somebody else; a group of -1 leaves the group as it
  // is.
  ASSERT_EQ(::chown(native.constData(), ::geteuid() + 4321, static_cast<gid_t>(-1)), 0);
  // mkdir's mode is reduced by the umask (0777 becomes 0755 under 022), so the open mode is set
  // again explicitly.
  ASSERT_EQ(::chmod(native.constData(), 0777), 0);
  GF_SetUserInfo(QStringLiteral("someone"), root.path() + QStringLiteral("/Desktop"), temp,
                 root.path() + QStringLiteral("/data"));
  for (const QString& folder : {GV_TempWorkPath, GV_ClipboardPath}) {
    // An empty path would pass the next check, as it does not start with the foreign folder
    // either.
    EXPECT_FALSE(folder.isEmpty());
    EXPECT_FALSE(folder.startsWith(temp)) << folder.toStdString();
    EXPECT_TRUE(corvane::platform::isPrivateFolder(folder)) << folder.toStdString();
  }
  EXPECT_NE(GV_TempWorkPath, GV_ClipboardPath);
  // Nothing may have been written into the foreign folder before it was given up.
  EXPECT_TRUE(QDir(temp).isEmpty());
  // The replacement folders are only known not to lie in the given one, so the test removes them
  // itself instead of relying on the root.
  QDir(GV_TempWorkPath).removeRecursively();
  QDir(GV_ClipboardPath).removeRecursively();
  GV_UserDB.reset();
}

// The user's database follows the user's folder: a second call for the same folder keeps the
// database it opened, another user's folder opens that user's own.
TEST(ProgramState, TheUserDatabaseFollowsTheUsersFolder) {
  corvane::test::TempRoot root;
  const QString temp = root.path() + QStringLiteral("/tmp");
  const QString desktop = root.path() + QStringLiteral("/Desktop");
  GF_SetUserInfo(QStringLiteral("one"), desktop, temp, root.path() + QStringLiteral("/one"));
  ASSERT_TRUE(GV_UserDB && GV_UserDB->Connected());
  // This text marks the first user's database; the checks below use it to tell which database the
  // settings came from.
  GV_UserDB->SetConfigValue(QStringLiteral("ComputerDescr"), QStringLiteral("desk of one"), 0);
  // Kept for comparing addresses only. It is not dereferenced later, since the object may be gone
  // once another user's database is opened.
  const TDBUser* first = GV_UserDB.get();

  GF_SetUserInfo(QStringLiteral("one"), desktop, temp, root.path() + QStringLiteral("/one"));
  EXPECT_EQ(GV_UserDB.get(), first);
  EXPECT_EQ(GV_ComputerDescr.get(), QStringLiteral("desk of one"));

  GF_SetUserInfo(QStringLiteral("two"), desktop, temp, root.path() + QStringLiteral("/two"));
  ASSERT_TRUE(GV_UserDB && GV_UserDB->Connected());
  // The slash after "two" keeps a folder such as "/two2" from passing.
  EXPECT_TRUE(GV_UserDB->_pathDB.startsWith(root.path() + QStringLiteral("/two/"))) << GV_UserDB->_pathDB.toStdString();
  // The first user's text must not stay in the global when the second user has none.
  EXPECT_TRUE(GV_ComputerDescr.get().isEmpty()) << GV_ComputerDescr.get().toStdString();

  // By now the second user's database has taken the place of the first, so the text can only come
  // back from what was stored in the first user's folder.
  GF_SetUserInfo(QStringLiteral("one"), desktop, temp, root.path() + QStringLiteral("/one"));
  EXPECT_EQ(GV_ComputerDescr.get(), QStringLiteral("desk of one"));
  GV_UserDB.reset();
}

// The session number becomes a folder name of three digits: 2 gives "/002/". The multi-user flag
// is put back right after the call, because later tests share the same global.
TEST(ProgramState, MultiUserLogsGoToTheSessionsFolder) {
  corvane::test::TempRoot root;
  GV_MultiUser = true;
  GV_SessionId = 2;
  GF_CreateProgramFolders();
  GV_MultiUser = false;
  EXPECT_TRUE(GV_ProgramLogPath.endsWith(QStringLiteral("/002/"))) << GV_ProgramLogPath.toStdString();
  EXPECT_TRUE(QFileInfo(GV_ProgramLogPath).isDir());
}

// One row: the stored server text, and the host expected from it. A null host stands for the
// default relay host, which is asked for at run time.
struct ServerCase {
  const char* stored;
  const char* host;
};

// The host is the trimmed text before " (": "  relay.example.org (Europe) " gives
// "relay.example.org", while " (Europe)" leaves nothing and falls back to the default. The rows
// share the globals, so the fallback rows after the named server also show that its host does not
// linger.
TEST(ServerEndpoints, StoredServerTable) {
  const ServerCase cases[] = {
      {"", nullptr},
      {"Automatic", nullptr},
      {"  relay.example.org (Europe) ", "relay.example.org"},
      {"relay.example.org", nullptr},  // without " (" the text becomes empty
      {" (Europe)", nullptr},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.stored);
    GF_SetConnectionParamsGV(QString::fromLatin1(c.stored));
    const QString host = c.host ? QString::fromLatin1(c.host) : GF_DefaultRelayHost();
    EXPECT_EQ(GV_WEBSocketHost.get(), host);
    EXPECT_EQ(GV_WEBSocketPort.load(), 443);
    EXPECT_EQ(GV_WEBSocketPath.get(), QStringLiteral("/socket/websocket"));
    EXPECT_EQ(GV_RestApiURL.get(), QStringLiteral("https://") + host);
    EXPECT_EQ(GV_RestApiPath.get(), QString());
    EXPECT_EQ(GV_RestAPIAuthURL.get(), QStringLiteral("https://") + host);
    EXPECT_EQ(GV_RestAPIAuthPath.get(), QStringLiteral("/rest"));
  }
}

TEST(ServerEndpoints, SConfIniPointsTheProgramAtALocalServer) {
  corvane::test::LoggedRoot root;
  // The file has no [RestAPIAuth] section, a REST port that is no number, and an ICE entry with
  // two fields instead of five. Each must fall back or drop out without disturbing its neighbours.
  writeFile(root.path() + QStringLiteral("/SConf.ini"),
            "[ServerWebSocket]\r\nURL=127.0.0.1\r\nport=8443\r\npath=/ws\r\n"
            "[RestAPI]\r\nURL=http://127.0.0.1\r\nport=notanumber\r\n"
            "[IceServers]\r\nfirst=turn:127.0.0.1|udp|3478|user|pass\r\nbad=stun:x|udp\r\nsecond=stun:127.0.0.1|tcp|x|u|p\r\n");
  GF_GetWebSocketPortFrom(root.path());
  EXPECT_EQ(GV_WEBSocketHost.get(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(GV_WEBSocketPort.load(), 8443);
  EXPECT_EQ(GV_WEBSocketPath.get(), QStringLiteral("/ws"));
  EXPECT_EQ(GV_RestApiURL.get(), QStringLiteral("http://127.0.0.1"));
  // "notanumber" gives the default port, yet the URL of the same section is kept: values fall back
  // one by one.
  EXPECT_EQ(GV_RestApiPort.load(), 443);
  EXPECT_EQ(GV_RestAPIAuthURL.get(), QStringLiteral("https://") + GF_DefaultRelayHost());
  EXPECT_EQ(GV_RestAPIAuthPath.get(), QStringLiteral("/rest"));
  EXPECT_TRUE(GV_bCustomIceServers);
  const auto servers = GV_IceServers.get();
  // The short entry "bad" is dropped. The remaining two are keyed "0" and "1" without a gap, not
  // by their names in the file.
  ASSERT_EQ(servers.size(), 2);
  EXPECT_EQ(servers.value(QStringLiteral("0")).URL, QStringLiteral("turn:127.0.0.1"));
  EXPECT_EQ(servers.value(QStringLiteral("0")).port, 3478);
  EXPECT_EQ(servers.value(QStringLiteral("0")).password, QStringLiteral("pass"));
  EXPECT_EQ(servers.value(QStringLiteral("1")).Trasport, QStringLiteral("tcp"));
  // A port that is no number becomes 0, but the entry stays, because it has all five fields.
  EXPECT_EQ(servers.value(QStringLiteral("1")).port, 0);
  // Read again: the list is the file's, not doubled.
  GF_GetWebSocketPortFrom(root.path());
  EXPECT_EQ(GV_IceServers.get().size(), 2);
  // "pass" is the first entry's password. The search also matches parts of words, so a log line
  // with the word "password" would fail here too.
  EXPECT_FALSE(root.log().contains(QStringLiteral("pass")));
}

TEST(ServerEndpoints, SConfIniWithOnlyIceServersKeepsTheDefaults) {
  corvane::test::LoggedRoot root;
  writeFile(root.path() + QStringLiteral("/SConf.ini"), "[IceServers]\r\na=stun:127.0.0.1|udp|3478||\r\n");
  GF_GetWebSocketPortFrom(root.path());
  EXPECT_EQ(GV_WEBSocketHost.get(), GF_DefaultRelayHost());
  EXPECT_EQ(GV_WEBSocketPort.load(), 443);
  EXPECT_EQ(GV_IceServers.get().size(), 1);
}

// A damaged or incomplete "SConf.ini" is said in the log and kept for the status line: what is
// wrong and which signalling server that leaves; a complete file or none says nothing.
TEST(ServerEndpoints, ADamagedSConfIniIsSaidWithTheServerItLeaves) {
  // Both REST sections in full, so that in the rows using them only [ServerWebSocket] can be at
  // fault.
  const QByteArray rest = "[RestAPI]\nURL=https://127.0.0.1\nport=8443\n[RestAPIAuth]\nURL=https://127.0.0.1\nport=8443\npath=/rest\n";
  const QString builtIn = QStringLiteral("using the built-in server ") + GF_DefaultRelayHost() + QStringLiteral(":443");
  struct Case {
    const char* name;
    QByteArray text;  // empty: no file
    QStringList said;  // parts of the note; none: no note
    QString host;
    int port;
  };
  const Case cases[] = {
      {"complete", "[ServerWebSocket]\nURL=127.0.0.1\nport=9000\npath=/\n" + rest, {}, QStringLiteral("127.0.0.1"), 9000},
      {"no file", QByteArray(), {}, GF_DefaultRelayHost(), 443},
      {"garbage", QByteArray("\x01\xff\xfe garbage\n=\n[[\n", 16),
       {QStringLiteral("SConf.ini: no [ServerWebSocket], [RestAPI] or [RestAPIAuth] section"), builtIn},
       GF_DefaultRelayHost(), 443},
      {"port missing", "[ServerWebSocket]\nURL=127.0.0.1\npath=/\n" + rest,
       {QStringLiteral("SConf.ini: [ServerWebSocket] port missing; using 127.0.0.1:443/")}, QStringLiteral("127.0.0.1"), 443},
      {"port not a number", "[ServerWebSocket]\nURL=127.0.0.1\nport=web\npath=/\n" + rest,
       {QStringLiteral("[ServerWebSocket] port \"web\" is not a port number; using 127.0.0.1:443/")}, QStringLiteral("127.0.0.1"), 443},
      {"URL missing", "[ServerWebSocket]\nport=9000\npath=/\n" + rest,
       {QStringLiteral("SConf.ini: [ServerWebSocket] URL missing; using the built-in server ") + GF_DefaultRelayHost() +
        QStringLiteral(":9000")},
       GF_DefaultRelayHost(), 9000},
      {"path missing", "[ServerWebSocket]\nURL=127.0.0.1\nport=9000\n" + rest,
       {QStringLiteral("SConf.ini: [ServerWebSocket] path missing; using 127.0.0.1:9000/socket/websocket")},
       QStringLiteral("127.0.0.1"), 9000},
      {"authentication section missing", "[ServerWebSocket]\nurl=127.0.0.1\nPORT=9000\npath=/\n[RestAPI]\nURL=https://127.0.0.1\nport=8443\n",
       {QStringLiteral("SConf.ini: [RestAPIAuth] missing; using 127.0.0.1:9000/")}, QStringLiteral("127.0.0.1"), 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row, so that "no file" cannot find the file of an earlier row.
    corvane::test::LoggedRoot root;
    if (!c.text.isEmpty()) writeFile(root.path() + QStringLiteral("/SConf.ini"), c.text);
    GF_GetWebSocketPortFrom(root.path());
    EXPECT_EQ(GV_WEBSocketHost.get(), c.host);
    EXPECT_EQ(GV_WEBSocketPort.load(), c.port);
    const QString note = GF_ServerConfigNote();
    // The log is written behind the caller: a line after the reading marks its end.
    GF_WriteLog(QStringLiteral("[test] read"), true);
    // Without this wait the check that the log holds no note could pass merely because the line
    // was not written yet.
    ASSERT_TRUE(root.waitForLog(QStringLiteral("[test] read")));
    if (c.said.isEmpty()) {
      EXPECT_TRUE(note.isEmpty()) << note.toStdString();
      // The colon belongs to the search: it matches the start of a note, not a mere mention of the
      // file.
      EXPECT_FALSE(root.log().contains(QStringLiteral("SConf.ini:")));
      continue;
    }
    for (const QString& part : c.said) EXPECT_TRUE(note.contains(part)) << note.toStdString();
    EXPECT_TRUE(root.log().contains(QStringLiteral("[GF_GetWebSocketPort]: ") + note)) << root.log().toStdString();
  }
  // A later reading of a complete file clears the note.
  corvane::test::LoggedRoot root;
  writeFile(root.path() + QStringLiteral("/SConf.ini"), "[ServerWebSocket]\nport=1\n");
  GF_GetWebSocketPortFrom(root.path());
  // Makes sure there is a note to clear; otherwise the last check would prove nothing.
  EXPECT_FALSE(GF_ServerConfigNote().isEmpty());
  writeFile(root.path() + QStringLiteral("/SConf.ini"), "[ServerWebSocket]\nURL=127.0.0.1\nport=9000\npath=/\n" + rest);
  GF_GetWebSocketPortFrom(root.path());
  EXPECT_TRUE(GF_ServerConfigNote().isEmpty());
}

}  // namespace
