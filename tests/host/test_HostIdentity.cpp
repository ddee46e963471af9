// The program's start asks logind of its own session: in multi-user mode (-MULTIUSER) in a
// remote session it takes its identity from the user database, in a console session from the
// system database. The real program, a logind on a private bus, the databases of its root.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "LogindMock.h"
#include "ProgramInstance.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "XvfbServer.h"

namespace {

using corvane::test::Instance;

// Every main log of the root, those of the sessions' folders (multi-user mode) included.
QString allLogs(const QString& root) {
  QString all;
  QDirIterator it(root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), {QStringLiteral("Corvane_remote_*.log")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The system database holds one ID, the user database another.
void storeIds() {
  QDir().mkpath(DB_SystemDBFolder());
  QDir().mkpath(DB_UserDBFolder());
  for (const auto& [folder, id] : {std::pair{DB_SystemDBFolder(), "111111111"}, std::pair{DB_UserDBFolder(), "222222222"}}) {
    TDBUser db(folder);
    ASSERT_EQ(db.ConnectDB(), QString());
    db.SetConfigValue(QStringLiteral("ID"), QString::fromLatin1(id), 0);
  }
}

TEST(HostIdentity, InMultiUserModeTheStartReadsTheIdentityWhereTheSessionKindSays) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir busDir;
  corvane::test::LogindMock logind(busDir.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus()) << logind.error().toStdString();
  const QString remote = logind.AddSession(QStringLiteral("r1"), x.display());
  ASSERT_TRUE(logind.SetSessionProperties(remote, {{QStringLiteral("Remote"), true}}));
  ASSERT_FALSE(logind.AddSession(QStringLiteral("c1"), x.display()).isEmpty());
  const QByteArray bus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), session = qgetenv("XDG_SESSION_ID");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().toUtf8());
  struct Case {
    const char* session;
    const char* id;
  } cases[] = {{"r1", "222222222"}, {"c1", "111111111"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    corvane::test::TempRoot root;
    storeIds();
    qputenv("XDG_SESSION_ID", c.session);
    Instance one(root.path(), x.display(), {QStringLiteral("-MULTIUSER")});
    EXPECT_TRUE(corvane::test::waitForCondition(
        [&] { return allLogs(root.path()).contains(QStringLiteral("[TPrimaryForm.FormCreate] ID ") + QLatin1String(c.id)); }, 60000))
        << allLogs(root.path()).toStdString();
    EXPECT_TRUE(one.terminate());
  }
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus);
  qputenv("XDG_SESSION_ID", session);
}

}  // namespace
