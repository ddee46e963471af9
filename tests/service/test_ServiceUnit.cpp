// The system unit the program writes for its service, checked by systemd's own verifier; what
// it and the service program refuse to run; the service routines on a computer where no systemd
// runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "MachineRoot.h"
#include "ServiceProcess.h"
#include "Services.h"
#include "TempRoot.h"

namespace pf = corvane::platform;
using namespace corvane::test;

namespace {

// With the variable unset this gives "/bin", so the tests depend on the runner setting it.
QString builtBin() { return qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/bin"); }

// The service program and the program, linked into a folder of the given name.
QString programFolder(const QString& root, const QString& name) {
  // Symbolic links put the chosen folder name into the unit's paths while the files behind them
  // stay the built ones.
  const QString folder = root + QLatin1Char('/') + name;
  QDir().mkpath(folder);
  for (const char* file : {"CorvaneRemoteService", "CorvaneRemote"})
    QFile::link(builtBin() + QLatin1Char('/') + QLatin1String(file), folder + QLatin1Char('/') + QLatin1String(file));
  return folder;
}

// Lifts the tests' choice of the emulated table for one test.
class SystemServices {
 public:
  // The value is saved in the initializer, before the body removes the variable. The destructor
  // restores it even when a failed ASSERT leaves the test early.
  SystemServices() : previous_(qgetenv("CORVANE_SERVICE_TABLE")) { qunsetenv("CORVANE_SERVICE_TABLE"); }
  ~SystemServices() { qputenv("CORVANE_SERVICE_TABLE", previous_); }

 private:
  QByteArray previous_;
};

// Stands for a user other than root. Giving files to it needs the right to change owners, so these
// tests have to run with root's privileges.
constexpr uid_t kOther = 65534;

// The content is no real executable; the tests using it look at path, owner and mode. The mode is
// set explicitly after writing, so the umask has no say in it.
void writeFile(const QString& path, QFileDevice::Permissions mode) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("a program");
  f.close();
  ASSERT_TRUE(f.setPermissions(mode));
}

const QFileDevice::Permissions k0755 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// chmod applies the mode exactly, including the sticky bit in 01777, whatever the umask is.
void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }
// lchown changes a symbolic link itself and not its target, which the case with the foreign link
// depends on.
void giveTo(const QString& path, uid_t uid) { ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0); }

}  // namespace

// Each case starts from a sound tree, top/bin with both programs, and spoils one thing, so a
// refusal can be traced to that change. In the sticky case, mode 01777 lets everyone create
// entries in top, but others cannot rename or delete root's folder there, so the unit is still
// written.
TEST(ServiceUnit, NoUnitRunsWhatAnotherUserCouldChange) {
  struct Case {
    const char* name;
    std::function<void(const QString& top, const QString& folder)> spoil;  // the folder holds both programs
    bool written;
  } cases[] = {
      {"root's folders", [](const QString&, const QString&) {}, true},
      {"below a sticky folder open to all", [](const QString& top, const QString&) { setMode(top, 01777); }, true},
      {"the folder of another user", [](const QString&, const QString& folder) { giveTo(folder, kOther); }, false},
      {"a folder above, of another user", [](const QString& top, const QString&) { giveTo(top, kOther); }, false},
      {"a folder open to all", [](const QString&, const QString& folder) { setMode(folder, 0777); }, false},
      {"a folder its group may write", [](const QString&, const QString& folder) { setMode(folder, 0775); }, false},
      {"the program open to all", [](const QString&, const QString& folder) { setMode(folder + QStringLiteral("/CorvaneRemote"), 0777); }, false},
      {"the service program of another user",
       [](const QString&, const QString& folder) { giveTo(folder + QStringLiteral("/CorvaneRemoteService"), kOther); }, false},
      {"a link of another user on the way",
       [](const QString& top, const QString& folder) {
         // The real folder keeps its owner and mode 0755; only the link standing in its place
         // changes hands. A check of the resolved path alone would find nothing wrong, yet the
         // link's owner could point it elsewhere.
         ASSERT_TRUE(QDir().rename(folder, top + QStringLiteral("/real")));
         ASSERT_TRUE(QFile::link(top + QStringLiteral("/real"), folder));
         giveTo(folder, kOther);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // The reset follows the new root and precedes the first use of the services, so the unit's
    // path belongs to this case.
    pf::resetForTests();
    const QString top = root.path() + QStringLiteral("/top"), folder = top + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath is subject to the umask: under 002 the folders would come out as 0775, which is
    // itself a refused case.
    setMode(top, 0755);
    setMode(folder, 0755);
    for (const char* file : {"CorvaneRemoteService", "CorvaneRemote"}) writeFile(folder + QLatin1Char('/') + QLatin1String(file), k0755);
    c.spoil(top, folder);
    pf::ServiceConfig config;
    config.name = QStringLiteral("CorvaneService");
    // Two quoted paths in one string: the service program, then the program it is given as
    // argument. The quotes keep a path with spaces whole.
    config.binaryPath = QLatin1Char('"') + folder + QStringLiteral("/CorvaneRemoteService\" \"") + folder + QStringLiteral("/CorvaneRemote\"");
    QString error;
    EXPECT_EQ(pf::services::writeUnit(config, &error), c.written) << error.toStdString();
    EXPECT_EQ(QFileInfo::exists(pf::services::unitFile(config.name)), c.written);
    // The reason is checked too, so a refusal for some other cause does not pass.
    if (!c.written) {
      EXPECT_TRUE(error.contains(QStringLiteral("another user could change it"))) << error.toStdString();
    }
  }
  pf::resetForTests();
}

// Under umask 000 the folders made for the unit in a machine root are root's, readable by all
// and writable by nobody else.
TEST(ServiceUnit, TheUnitsFoldersAreWritableByNobodyElseWhateverTheUmask) {
  TempRoot root;
  pf::resetForTests();
  pf::ServiceConfig config;
  config.name = QStringLiteral("CorvaneService");
  config.binaryPath = QLatin1Char('"') + builtBin() + QStringLiteral("/CorvaneRemote\"");
  // With umask 0 a folder created with mode 0777 would really be open to all. The umask belongs to
  // the whole process, so it is put back before the first ASSERT that could leave the test.
  const mode_t umask = ::umask(0);
  QString error;
  const bool written = pf::services::writeUnit(config, &error);
  ::umask(umask);
  ASSERT_TRUE(written) << error.toStdString();
  // Every level counts: whoever can write to a parent can replace the folder below it.
  for (const QString& folder : {QStringLiteral("/etc"), QStringLiteral("/etc/systemd"), QStringLiteral("/etc/systemd/system")}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root.path() + folder).constData(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those fails as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder.toStdString();
  }
  pf::resetForTests();
}

// A unit file is read line by line, so a raw break in a path would turn the rest,
// "ExecStartPre=/bin/sh", into a directive of its own. The first round puts the break in the
// program's path, the second in the root.
TEST(ServiceUnit, ALineBreakInTheProgramOrTheRootWritesNoUnit) {
  TempRoot base;
  for (const bool inRoot : {false, true}) {
    SCOPED_TRACE(inRoot);
    const QString broken = base.path() + QStringLiteral("/a\nExecStartPre=/bin/sh");
    ASSERT_TRUE(QDir().mkpath(broken));
    // The program really exists at the broken path, so a missing file cannot be the cause of the
    // refusal.
    writeFile(broken + QStringLiteral("/CorvaneRemote"), k0755);
    qputenv(pf::kRootEnvVar, QFile::encodeName(inRoot ? broken : base.path()));
    pf::resetForTests();
    pf::ServiceConfig config;
    config.name = QStringLiteral("CorvaneService");
    config.binaryPath = QLatin1Char('"') + (inRoot ? builtBin() : broken) + QStringLiteral("/CorvaneRemote\"");
    QString error;
    EXPECT_FALSE(pf::services::writeUnit(config, &error));
    EXPECT_FALSE(error.isEmpty());
    // Even the unit's folder must be absent: the refusal comes before anything is created.
    EXPECT_FALSE(QFileInfo::exists(pf::services::unitDirectory()));
  }
  // The last round left the variable on the broken root.
  qputenv(pf::kRootEnvVar, QFile::encodeName(base.path()));
  pf::resetForTests();
}

// One round takes the service program from the other user's folder, the next takes the program;
// the other path comes from the build folder.
TEST(ServiceUnit, TheServiceProgramRefusesToRunWhatAnotherUserCouldChange) {
  for (const bool serviceInTheirs : {true, false}) {
    SCOPED_TRACE(serviceInTheirs);
    TempRoot root;
    // The other user's folder, with root's own files in it.
    const QString theirs = root.path() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    for (const char* file : {"CorvaneRemoteService", "CorvaneRemote"}) {
      const QString from = builtBin() + QLatin1Char('/') + QLatin1String(file), to = theirs + QLatin1Char('/') + QLatin1String(file);
      // A hard link keeps the built file's owner and mode, leaving the folder as the only thing
      // that is not root's. Hard links cannot cross file systems, hence the copy as fallback.
      if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(from, to));
      }
    }
    giveTo(theirs, kOther);
    const QString service = (serviceInTheirs ? theirs : builtBin()) + QStringLiteral("/CorvaneRemoteService");
    const QString program = (serviceInTheirs ? builtBin() : theirs) + QStringLiteral("/CorvaneRemote");
    QProcess p;
    QStringList env = environmentWithRoot(root.path());
    // Keeps the child off the computer's real system bus.
    env << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-bus");
    p.setEnvironment(env);
    p.start(service, {program});
    // False when the process has not ended within 60 seconds, and also when it could not be
    // started.
    ASSERT_TRUE(p.waitForFinished(60000)) << "it runs";
    EXPECT_EQ(p.exitCode(), 2);
    const QString said = serviceLog(root.path());
    // The exit code does not tell which path was refused; the log line must name the one in the
    // other user's folder.
    EXPECT_TRUE(said.contains(QStringLiteral("refuses to run ") + (serviceInTheirs ? service : program))) << said.toStdString();
  }
}

// In a unit a space separates arguments, % begins a specifier and $ a variable, so "100% $HOME"
// needs all three handled.
TEST(ServiceUnit, TheWrittenUnitPassesSystemdAnalyzeVerify) {
  // Folders with what a unit file would otherwise read as quotes, specifiers or variables.
  for (const QString& folderName : {QStringLiteral("bin"), QStringLiteral("Corvane Remote"), QStringLiteral("100% $HOME")}) {
    SCOPED_TRACE(folderName.toStdString());
    TempRoot root;
    pf::resetForTests();
    const QString folder = programFolder(root.path(), folderName);
    pf::ServiceConfig c;
    c.name = QStringLiteral("CorvaneService");
    c.displayName = QStringLiteral("CorvaneRemoteService");
    c.binaryPath = QLatin1Char('"') + folder + QStringLiteral("/CorvaneRemoteService\" \"") + folder + QStringLiteral("/CorvaneRemote\"");
    QString error;
    ASSERT_TRUE(pf::services::writeUnit(c, &error)) << error.toStdString();
    const QString file = pf::services::unitFile(c.name);
    // Makes sure the verifier is given the file under the test's root and not one of the machine's
    // own.
    ASSERT_TRUE(file.startsWith(root.path())) << file.toStdString();
    QProcess verify;
    verify.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), file});
    // Without systemd-analyze installed the start fails and so does this line; the test is not
    // skipped.
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString said = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    // The verifier can print warnings and still exit with 0, so its output must not mention this
    // unit either.
    EXPECT_FALSE(said.contains(QStringLiteral("CorvaneService"))) << said.toStdString();
    // The unit starts the service program with the program as its argument, each whole.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("WantedBy=multi-user.target"))) << text.toStdString();
    // Each % of the root must appear doubled. replace changes a string in place, so it works on a
    // copy.
    EXPECT_TRUE(text.contains(QStringLiteral("CORVANE_ROOT=") + QString(root.path()).replace(QLatin1Char('%'), QStringLiteral("%%"))))
        << text.toStdString();
  }
  pf::resetForTests();
}

TEST(ServiceUnit, WithoutSystemdTheRoutinesSaySoAndChangeNothing) {
  if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) GTEST_SKIP() << "systemd runs on this computer";
  // Without this the routines would use the emulated table and find a manager.
  SystemServices system;
  TempRoot root;
  pf::resetForTests();
  QString why;
  EXPECT_FALSE(pf::services::managerAvailable(&why));
  EXPECT_EQ(why, pf::services::noServiceManagerText());
  EXPECT_FALSE(why.contains(QLatin1Char('\n')));
  pf::ServiceConfig c;
  c.name = QStringLiteral("CorvaneService");
  c.binaryPath = QStringLiteral("\"") + builtBin() + QStringLiteral("/CorvaneRemoteService\"");
  QString error;
  EXPECT_FALSE(pf::services::install(c, &error));
  EXPECT_EQ(error, pf::services::noServiceManagerText());
  EXPECT_FALSE(QFileInfo::exists(pf::services::unitFile(c.name)));
  // Cleared so that the next comparison sees the text from start and not the one left by install.
  error.clear();
  EXPECT_FALSE(pf::services::start(c.name, &error));
  EXPECT_EQ(error, pf::services::noServiceManagerText());
  EXPECT_FALSE(pf::services::stop(c.name, 1000, &error));
  EXPECT_FALSE(pf::services::remove(c.name, &error));
  // status has no error argument, so the missing manager shows as the unknown state.
  EXPECT_EQ(pf::services::status(c.name), pf::kServiceUnknown);
  EXPECT_FALSE(pf::services::isInstalled(c.name));
  // The emulated table was not touched either.
  EXPECT_FALSE(QFileInfo::exists(pf::serviceDir()));
  pf::resetForTests();
}
