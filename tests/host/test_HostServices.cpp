// The exception handler, the clipboard holder, the tray balloon and the rebranding flag;
// the service table; the registration of the program and its link scheme; the download and
// unpack worker against a server of the test's own on 127.0.0.1.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <httplib.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "HostTestSupport.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "Services.h"
#include "UN_CommandLine.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostServices.h"
#include "UN_HostVars.h"
#include "UN_PipeServer.h"
#include "UN_ProgramState.h"
#include "UN_WindowsFunctions.h"
#include "UN_ServiceControl.h"
#include "UN_THSetRegistryKeyForHookExecution.h"
#include "UN_ThreadExecUtility.h"
#include "UN_ZIP_CLASS.h"

using corvane::test::FakeSibling;
using corvane::test::waitFor;

namespace {

// ---------------------------------------------------------------------------------------
// Exception handler

class ExceptionHandler : public ::testing::Test {
 protected:
  // GF_AppExceptionActions() gives access to the stored actions themselves, so the two assignments
  // replace what the handler calls to end or restart the process. Here they just record the call,
  // and the test process goes on to check the result.
  void SetUp() override {
    saved_ = GF_AppExceptionActions();
    GF_AppExceptionActions().EndProcess = [this](int code) { ended_ = code; };
    GF_AppExceptionActions().Restart = [this] { ++restarts_; };
  }
  void TearDown() override {
    GF_AppExceptionActions() = saved_;
    // The flag is global and outlives the fixture. Left at true, it would send the next test's
    // handler down the service branch.
    GV_bStartedByService = false;
  }
  corvane::test::LoggedRoot root_;
  TAppExceptionActions saved_;
  // Starts at -1 because 0 is a code the handler really passes: -1 afterwards means EndProcess was
  // not called.
  int ended_ = -1;
  int restarts_ = 0;
};

// With a null sender the log line has NIL in place of the class name and "NoName Object" in place
// of the object name. Outside the service the handler chooses the restart.
TEST_F(ExceptionHandler, WithoutSenderLogsNilAndRestarts) {
  AppExceptionHandler(nullptr, QStringLiteral("boom"));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("(#E) NIL NoName Object boom")));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(ended_, -1);
}

// The service flag turns the choice round: the process ends with code 0 and Restart stays
// uncalled. The log names the sender by its Qt class and its objectName.
TEST_F(ExceptionHandler, NamedSenderUnderTheServiceEndsWithCodeZero) {
  GV_bStartedByService = true;
  QTimer timer;
  timer.setObjectName(QStringLiteral("THPoll"));
  AppExceptionHandler(&timer, QStringLiteral("bad"));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("(#E) QTimer THPoll bad")));
  EXPECT_EQ(ended_, 0);
  EXPECT_EQ(restarts_, 0);
}

TEST_F(ExceptionHandler, AnExceptionOfAnEventHandlerReachesIt) {
  QObject thrower;
  thrower.setObjectName(QStringLiteral("Thrower"));
  bool handled = true;
  try {
    // GF_RunEventHandler catches what the callable throws, hands the sender and the exception's
    // text to the handler and returns false. The surrounding try is there to turn an escaping
    // exception into a test failure.
    handled = GF_RunEventHandler(&thrower, []() -> bool { throw std::runtime_error("from a handler"); });
  } catch (...) {
    FAIL() << "the exception escaped";
  }
  EXPECT_FALSE(handled);
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("(#E) QObject Thrower from a handler")));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(ExceptionHandler, OnceTheEndBeganItNeitherRestartsNorEnds) {
  // Each case in a process of its own: the end, once begun, stays begun.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the recorders change in the child's copy of the
  // fixture and the parent can't read them. The child therefore folds both checks into its exit
  // code, 0 for "neither action was called".
  EXPECT_EXIT(
      {
        GF_BeginOrderlyEnd();
        for (bool service : {false, true}) {
          // Both branches are tried after the end began: false would normally restart, true would
          // normally end the process.
          GV_bStartedByService = service;
          AppExceptionHandler(nullptr, QStringLiteral("late"));
        }
        std::_Exit(restarts_ == 0 && ended_ == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------
// Fatal signals: what the handler writes and how the process ends, each case in a process of
// its own. The restart runs /bin/true (with "-REBOOT"): only the way the process ends shows
// whether the handler went that way.

TEST(FatalSignalHandler, RestartsOrEndsUntilTheEndBeganThenEndsByTheSignal) {
  // The threadsafe style starts the test program anew for an EXPECT_EXIT and runs this test up to
  // that statement, so everything above it is executed in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case's process runs this test again from its start: it writes to the log of the
  // process that checks (named in the environment it inherits).
  corvane::test::TempRoot root;
  const char* const kLogVariable = "CORVANE_TEST_FATAL_SIGNAL_LOG";
  // The checking process finds the variable empty and sets it to a path in its own root. A child
  // inherits the value, skips this step and so writes to the file that lastLine reads in the
  // parent.
  if (qEnvironmentVariableIsEmpty(kLogVariable))
    qputenv(kLogVariable, QFile::encodeName(root.path() + QStringLiteral("/LastErrorInfo.log")));
  const QString errorLog = qEnvironmentVariable(kLogVariable);
  // Runs in the child: installs the handlers, begins the end if asked, then raises the signal.
  // Exit code 99 would show that the handler had returned, and it matches none of the expected
  // results.
  const auto raiseIn = [&](bool service, bool endBegun, int sig) {
    // A core limit of zero keeps the cases that die by the signal from leaving core files behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    GF_InstallFatalSignalHandlers(errorLog, QStringLiteral("/bin/true"), {}, service);
    if (endBegun) GF_BeginOrderlyEnd();
    std::raise(sig);
    std::_Exit(99);  // not reached
  };
  // The cases share one log file, so the last line belongs to the case that has just run. A file
  // that can't be opened gives an empty string, which fails the comparison instead of reading from
  // an empty list.
  const auto lastLine = [&] {
    QFile f(errorLog);
    const QList<QByteArray> lines =
        f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split('\n') : QList<QByteArray>();
    return lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
  };
  // Not a service and not ending: the restart branch leaves with 128 plus the signal number. On
  // Linux SIGSEGV is 11, so the code is 139, which can't be confused with the 0 of the service
  // branch below.
  EXPECT_EXIT(raiseIn(false, false, SIGSEGV), ::testing::ExitedWithCode(128 + SIGSEGV), "");
  EXPECT_EQ(lastLine(), "(#E) fatal signal SIGSEGV: restart");
  // Under the service the process leaves with code 0 and starts nothing itself.
  EXPECT_EXIT(raiseIn(true, false, SIGBUS), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(lastLine(), "(#E) fatal signal SIGBUS: end");
  // Once the end has begun the process dies by the signal itself, so the parent sees a killing
  // signal instead of an exit code. The service flag makes no difference here, as the SIGABRT case
  // shows.
  EXPECT_EXIT(raiseIn(false, true, SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(lastLine(), "(#E) fatal signal SIGSEGV: while ending, no restart");
  EXPECT_EXIT(raiseIn(true, true, SIGABRT), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(lastLine(), "(#E) fatal signal SIGABRT: while ending, no restart");
  // Without this, a repeat of the test in the same process would take itself for a child and keep
  // the old path.
  qunsetenv(kLogVariable);
}

// Once the event loop has ended: a first SIGTERM or SIGINT lets the end go on, a second ends
// the process by the signal.
TEST(CloseSignalsWhileEnding, TheFirstIsHeldASecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // raise() returns after the handler has run, so the signals are dealt with strictly in the order
  // given. Exit code 7 means the process lived through them and reached its own end.
  const auto end = [](std::initializer_list<int> sent) {
    GF_HoldCloseSignalsToTheEnd();
    for (int sig : sent) std::raise(sig);
    std::_Exit(7);  // the rest of the end
  };
  EXPECT_EXIT(end({SIGTERM}), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(end({SIGINT}), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(end({SIGTERM, SIGTERM}), ::testing::KilledBySignal(SIGTERM), "");
  // The two signals share one count: after a held SIGTERM, a first SIGINT is already the second
  // request, and it is the SIGINT that ends the process.
  EXPECT_EXIT(end({SIGTERM, SIGINT}), ::testing::KilledBySignal(SIGINT), "");
}

// ---------------------------------------------------------------------------------------
// Clipboard holder, balloon and flag, with a file-transfer viewer and a bridge on the pipe

class SmallServices : public ::testing::Test {
 protected:
  // The pipe is named after this process's pid, and sibling() connects to the same name. The
  // server is also put in the global PipeServer, through which the functions under test reach
  // their clients.
  void SetUp() override {
    server_ = std::make_shared<TPipeServer>();
    ASSERT_TRUE(server_->Listen(GF_InstancePipeName(::getpid())));
    PipeServer.set(server_);
  }
  void TearDown() override {
    PipeServer.set(nullptr);
    GV_bWindowsNotifications = false;
    GV_PipeBridgeStarted = 0;
  }
  // Connects a client of the given kind and returns it once the server knows it. Any kind other
  // than "CLIREW" is waited for as a bridge.
  std::unique_ptr<FakeSibling> sibling(const char* kind) {
    auto s = std::make_unique<FakeSibling>();
    EXPECT_TRUE(s->connect(GF_InstancePipeName(::getpid())));
    EXPECT_TRUE(s->announce(kind));
    // Announcing is asynchronous: the server files the client under its type a little later, and
    // until then the id lookup gives a negative number. Without the wait, a message sent right
    // afterwards could find no receiver.
    EXPECT_TRUE(waitFor([&] { return server_->GetIdClientType(kind == std::string("CLIREW") ? CT_ClientType::TCT_CLIREW
                                                                                            : CT_ClientType::TCT_CLIPIPE) >= 0; }));
    return s;
  }
  corvane::test::LoggedRoot root_;
  std::shared_ptr<TPipeServer> server_;
};

TEST_F(SmallServices, TheHeldClipboardTextIsReplayedOnceThenTheHolderIsEmpty) {
  auto viewer = sibling("CLIREW");
  GF_SetClipboardFromCache(QStringLiteral("PC"));  // empty holder: nothing
  GV_ClipBoardReceived.update([](TClipBoardReceived& c) { c.setClip(QStringLiteral("100"), QStringLiteral("CLIPTXT"), QStringLiteral("hello")); });
  GF_SetClipboardFromCache(QStringLiteral("PC"));
  ASSERT_TRUE(viewer->waitForLines(1));
  EXPECT_EQ(viewer->lines().first(), QStringLiteral("{\"command\":\"SETCLIP\",\"txt\":\"hello\"}"));
  // Sending the text also empties the holder, which is why the next call has nothing to replay.
  EXPECT_TRUE(GV_ClipBoardReceived.get()._Format.isEmpty());
  GF_SetClipboardFromCache(QStringLiteral("PC"));
  QThread::msleep(100);
  EXPECT_EQ(viewer->lines().size(), 1);
}

TEST_F(SmallServices, TheBalloonNeedsNotificationsAndARunningBridge) {
  auto bridge = sibling("CLIPIPE");
  // Three calls, one condition at a time: notifications off, then on without a started bridge,
  // then both present. The bridge client is connected throughout, so it is GV_PipeBridgeStarted
  // that decides and not the connection.
  GF_ShowTrayIconBalloon(QStringLiteral("T"), QStringLiteral("off"), -1, QStringLiteral("bi_none"));
  GV_bWindowsNotifications = true;
  GF_ShowTrayIconBalloon(QStringLiteral("T"), QStringLiteral("nobridge"), -1, QStringLiteral("bi_none"));
  EXPECT_TRUE(root_.waitForLog(QStringLiteral("[GF_ShowTrayIconBalloon] - GV_PipeBridgeStarted false ")));
  GV_PipeBridgeStarted = 1234;
  GF_ShowTrayIconBalloon(QStringLiteral("T"), QStringLiteral("shown"), 2, QStringLiteral("bi_info"));
  ASSERT_TRUE(bridge->waitForLines(1));
  // The extra time lets a balloon from one of the first two calls show up too; the count must
  // still be exactly one.
  QThread::msleep(100);
  ASSERT_EQ(bridge->lines().size(), 1);
  EXPECT_EQ(bridge->lines().first(),
            QStringLiteral("{\"command\":\"REQTISHOW\",\"title\":\"T\",\"text\":\"shown\",\"icon\":\"bi_info\",\"iconindex\":\"2\"}"));
}

// The value is split at "|" and the second part decides. "|1|0" has the parts "", "1" and "0", so
// it is on, while "x" has no second part and is off.
TEST(RebrandingFlag, LcIsOnOnlyWithASecondPartOfOne) {
  const std::pair<const char*, bool> table[] = {{"x|1", true}, {"x|0", false}, {"x", false}, {"", false}, {"|1|0", true}};
  for (auto [value, on] : table) EXPECT_EQ(GF_RebrandingFlagLCFromValue(QString::fromLatin1(value)), on) << value;
}

// ---------------------------------------------------------------------------------------
// Service table

class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the pauses of the installation with nothing, so the tests don't sit through them.
    GF_ServiceInstallSleep() = [](int) {};
    GF_ReadCommandLine({QCoreApplication::applicationFilePath()});
    GF_InitializeGlobalVariables();
    // The service runs a small program of the test's own instead of the test itself.
    program_ = root_.path() + QStringLiteral("/service-program");
    QFile f(program_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes its arguments to a file beside itself, named after its own path. exec then
    // turns the shell into sleep under the same pid, so the service stays up as one process until
    // it is stopped.
    f.write("#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec sleep 60\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void TearDown() override {
    // Stops the service first, also when a test broke off half-way and left it running. The
    // databases and logs are released next, while root_ and its folder still exist.
    corvane::platform::services::stop(QStringLiteral("CorvaneService"), 5000);
    GV_UserDB.reset();
    GV_SystemDB.reset();
    GV_ErrorLog.set(nullptr);
    GV_MainLog.set(nullptr);
  }
  // The installer's command line: program, -INSTALLSERVICE, password, console, installer value.
  void installerArgs(const QString& password, const QString& console, const QString& installer) {
    GF_ReadCommandLine({program_, QStringLiteral("-INSTALLSERVICE"), password, console, installer});
    // Set in addition to the command line, so that the program to be installed is the script and
    // not the test binary.
    GV_AppFileName = program_;
  }
  corvane::test::TempRoot root_;
  QString program_;
};

TEST_F(ServiceInstall, WrongControlValuesChangeNothing) {
  // The password is the same one that succeeds in the full installation below, so the refusal
  // comes from the two control values.
  installerArgs(QStringLiteral("secret1"), QStringLiteral("bad"), QStringLiteral("bad"));
  EXPECT_FALSE(GF_IstallCorvaneService());
  EXPECT_FALSE(ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")));
}

TEST_F(ServiceInstall, AShortPasswordInstallsNothing) {
  // The installer value is the real control digest, here in lower case, together with a password
  // of three characters.
  installerArgs(QStringLiteral("abc"), QString(), GF_InstallerControlDigest().toLower());
  EXPECT_FALSE(GF_IstallCorvaneService());
  EXPECT_FALSE(ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")));
}

TEST_F(ServiceInstall, InstallStartStopRemoveAndReinstallOverARunningService) {
  installerArgs(QStringLiteral("secret1"), QString(), GF_InstallerControlDigest());
  ASSERT_TRUE(GF_IstallCorvaneService());
  // A successful installation marks the installing copy as terminating: its work is done once the
  // service runs.
  EXPECT_TRUE(GV_bAppTerminating);
  EXPECT_TRUE(ServiceIsRunning(QString(), QStringLiteral("CorvaneService")));
  // The service runs the program's copy in the program folder.
  const QString installed = GV_ProgramFilesPath + GV_AppExeName;
  // The service table keeps the path in double quotes, so the expected value has them as well.
  EXPECT_EQ(ServiceGetBinaryPath(QString(), QStringLiteral("CorvaneService")), QLatin1Char('"') + installed + QLatin1Char('"'));
  bool running = false;
  QString path;
  GetCorvaneServicePathIfRunning(running, path);
  EXPECT_TRUE(running);
  // Kept to tell the first service process from the one that the second installation starts.
  const qint64 firstPid = corvane::platform::services::runningPid(QStringLiteral("CorvaneService"));
  // The service's program was started with its switch.
  QFile args(installed + QStringLiteral(".args"));
  ASSERT_TRUE(waitFor([&] { return args.exists(); }));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll().trimmed(), QByteArray("-SERVICE"));
  // A second install replaces the running service.
  ASSERT_TRUE(GF_IstallCorvaneService());
  // A different pid proves that the old process was replaced and not merely left running.
  EXPECT_NE(corvane::platform::services::runningPid(QStringLiteral("CorvaneService")), firstPid);
  EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("CorvaneService")));
  // 1 is the status of a service that is installed but stopped; after the removal below the status
  // is 0.
  EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("CorvaneService")), 1);
  EXPECT_TRUE(ServiceStart(QString(), QStringLiteral("CorvaneService")));
  EXPECT_TRUE(ServiceStop(QString(), QStringLiteral("CorvaneService")));
  EXPECT_TRUE(ServiceUninstall(QStringLiteral("CorvaneService")));
  EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("CorvaneService")), 0);
  EXPECT_FALSE(ServiceIsInstalled(QString(), QStringLiteral("CorvaneService")));
  // Removing a service that is no longer there fails and leaves the reason in
  // GV_LastServiceErrorText.
  EXPECT_FALSE(ServiceUninstall(QStringLiteral("CorvaneService")));
  EXPECT_FALSE(GV_LastServiceErrorText.get().isEmpty());
  // The installer's file with the pid of the installing process.
  QFile killbill(GV_ProgramDataPath + QStringLiteral("killbill.ini"));
  ASSERT_TRUE(killbill.open(QIODevice::ReadOnly));
  EXPECT_EQ(killbill.readAll().trimmed(), QByteArray::number(GV_OwnPid.load()));
}

// ---------------------------------------------------------------------------------------
// Registration

TEST(Registration, WritesTheMachineKeyAndTheLinkSchemeInTheRoot) {
  corvane::test::TempRoot root;
  // The writer takes path, version and service flag from these globals, so they are set before it
  // is created. Its block ends before the flag is reset and the registry is read, and the checks
  // rely on the writing being finished by then.
  GV_AppFileName = QStringLiteral("/opt/corvane/CorvaneRemote");
  GV_ProgramVersion.Major = 4;
  GV_ProgramVersion.Minor = 7;
  GV_ProgramVersion.Release = 3;
  GV_ProgramVersion.Build = 3;
  GV_bStartedByService = true;
  { TTHSetRegistryKeyForHookExecution writer; }
  GV_bStartedByService = false;
  using corvane::platform::RegHive;
  namespace reg = corvane::platform::registry;
  const QString key = QStringLiteral("SOFTWARE\\Corvane Remote");
  EXPECT_EQ(reg::readString(RegHive::LocalMachine, key, QStringLiteral("Path")), GV_AppFileName);
  EXPECT_EQ(reg::readString(RegHive::LocalMachine, key, QStringLiteral("Version")), QStringLiteral("4.7.3.3"));
  EXPECT_EQ(reg::readString(RegHive::LocalMachine, key, QStringLiteral("Service")), QStringLiteral("1"));
  // The scheme's machine-wide class keys are checked for an administrator only. For another user
  // the test goes straight on to the desktop entry in the user's own folder.
  if (WF_IsUserAdmin()) {
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\corvaneremote");
    // An empty value name reads the default value of the key.
    EXPECT_EQ(reg::readString(RegHive::LocalMachine, classes, QString()), QStringLiteral("URL:CorvaneRemote Protocol"));
    EXPECT_EQ(reg::readString(RegHive::LocalMachine, classes + QStringLiteral("\\DefaultIcon"), QString()),
              QStringLiteral("CorvaneRemote,0"));
    EXPECT_EQ(reg::readString(RegHive::LocalMachine, classes + QStringLiteral("\\shell\\open\\command"), QString()),
              QStringLiteral("\"/opt/corvane/CorvaneRemote\" \"%1\""));
  }
  const QString desktop = corvane::platform::userDataDir() + QStringLiteral("/applications/corvaneremote-handler.desktop");
  // Makes sure that the entry went below the test's root and not into the real user's folder.
  EXPECT_TRUE(desktop.startsWith(root.path()));
  QFile entry(desktop);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  // %u is the desktop entry's placeholder for the link that was opened; it stays outside the
  // quotes around the program path.
  EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/corvane/CorvaneRemote\" %u\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/corvaneremote;")));
  QFile mime(corvane::platform::userConfigDir() + QStringLiteral("/mimeapps.list"));
  ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mime.readAll().contains("x-scheme-handler/corvaneremote=corvaneremote-handler.desktop"));
}

// In the quoted path a double quote and a dollar sign get a backslash and a percent sign is
// doubled, so $c%d becomes \$c%%d. The final %u stays single because it is a real field code.
TEST(Registration, ADesktopEntryEscapesWhatTheExecKeyReserves) {
  EXPECT_TRUE(GF_SchemeDesktopEntry(QStringLiteral("/opt/a \"b\" $c%d/prog"))
                  .contains(QStringLiteral("Exec=\"/opt/a \\\"b\\\" \\$c%%d/prog\" %u")));
}

TEST(ManagementService, NoneConfiguredMeansNoCallAndALoggedFailure) {
  corvane::test::LoggedRoot root;
  TWEB_CONSOLE_HTTP_THREAD call(true, QString());
  // With an empty address the call returns false and puts a text in _sResultMessage.
  EXPECT_FALSE(call.QueryConsoleAgent());
  EXPECT_FALSE(call._sResultMessage.get().isEmpty());
}

TEST(ManagementService, PostRemoteIsAnswered) {
  httplib::Server server;
  std::string body, action;
  // The handler runs on the server's thread and keeps the request's body and SOAPAction header for
  // the checks after the call.
  server.Post("/CorvaneHS/service/", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body;
    action = req.get_header_value("SOAPAction");
    res.set_content("<Envelope><Body><PostRemoteResponse><PostRemoteResult>OK</PostRemoteResult></PostRemoteResponse></Body></Envelope>",
                    "text/xml");
  });
  // The system picks a free port, so parallel runs don't collide. Binding comes before the
  // listening thread starts because the address below needs the port number.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  corvane::test::LoggedRoot root;
  {
    // Creating the object is enough to start the request; the test then waits for _Terminated
    // before it reads the answer. The block destroys the caller while the server is still up.
    TWEB_CONSOLE_HTTP_THREAD call(false, QStringLiteral("http://127.0.0.1:%1/CorvaneHS/service/").arg(port));
    ASSERT_TRUE(waitFor([&] { return call._Terminated.load(); }));
    EXPECT_EQ(call._ResultTXT.get(), QStringLiteral("OK"));
  }
  EXPECT_NE(body.find("<corvane_call>PostRemote</corvane_call>"), std::string::npos);
  EXPECT_NE(action.find("/CHS_Interface/PostRemote"), std::string::npos);
  // listen_after_bind() returns once the server is stopped, so the stop must come before the join,
  // which would otherwise wait forever.
  server.stop();
  t.join();
}

// ---------------------------------------------------------------------------------------
// Download and unpack

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_ProgramDataPath = root_.path() + QStringLiteral("/");
    // Serves what a test has put in files_, looked up by the part of the address after
    // /public/update/. A name that isn't there gets a 404. Tests fill the map before they start a
    // download, since the handler reads it on the server's thread without a lock.
    server_.Get(R"(/public/update/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/zip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  QString url(const char* name) const { return QStringLiteral("http://127.0.0.1:%1/public/update/%2").arg(port_).arg(QString::fromLatin1(name)); }
  // An archive with the given files, packed with the program's archive password.
  std::string archive(const std::map<QString, QByteArray>& files) {
    const QString src = root_.path() + QStringLiteral("/src");
    // Clears what an earlier call packed; otherwise those files would end up in the new archive
    // too.
    QDir(src).removeRecursively();
    QDir().mkpath(src);
    for (const auto& [name, data] : files) {
      QFile f(src + QLatin1Char('/') + name);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(data);
    }
    QString error;
    const QString zip = root_.path() + QStringLiteral("/made.zip");
    TZIP_CLASS z;
    EXPECT_TRUE(z.ZipFolder(src, zip, error, QStringLiteral("*.*"), 0, GF_ArchivePassword())) << error.toStdString();
    QFile f(zip);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
  }
  corvane::test::TempRoot root_;
  httplib::Server server_;
  std::map<std::string, std::string> files_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Download, TheArchiveIsFetchedUnpackedAndDeleted) {
  files_["KOLT_M128.Zip"] = archive({{QStringLiteral("libCorvaneKOLT.so"), QByteArray("engine")}});
  const QString folder = root_.path() + QStringLiteral("/user/");
  // An empty string means success; a failure comes back as its error text.
  EXPECT_EQ(GF_DownloadKOLTZip(url("KOLT_M128.Zip"), QStringLiteral("KOLT_M128.Zip"), folder), QString());
  QFile lib(folder + QStringLiteral("libCorvaneKOLT.so"));
  ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
  EXPECT_EQ(lib.readAll(), QByteArray("engine"));
  // The archive is removed once it is unpacked, so the folder keeps just the library.
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("KOLT_M128.Zip")));
}

TEST_F(Download, AMissingFileAndAForeignAddressAreErrors) {
  const QString folder = root_.path() + QStringLiteral("/user/");
  EXPECT_FALSE(GF_DownloadKOLTZip(url("none.zip"), QStringLiteral("none.zip"), folder).isEmpty());
  // The 404 must not leave a file behind that could later be taken for the archive.
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("none.zip")));
  // Plain http is taken from the loopback address only.
  TExecUtilityThread w(CT_TThreadOperation::oDownloadUpdate);
  // The worker reads its fields on its own thread, so they are filled before Start(), and the
  // results are read after WaitFor().
  w._sRemoteFileUrl = QStringLiteral("http://example.org/x.zip");
  w._sLocalFileFullPath = folder + QStringLiteral("x.zip");
  w.Start();
  w.WaitFor();
  EXPECT_FALSE(w._bResult);
  EXPECT_TRUE(w._sReturnedError.get().contains(QStringLiteral("only https")));
}

TEST_F(Download, ADownloadAboveItsBoundIsRefused) {
  // 64 * 1024 is 65536 bytes, 64 times the bound of 1024 set below, so the transfer is refused for
  // its size.
  files_["big.zip"] = std::string(64 * 1024, 'x');
  TExecUtilityThread w(CT_TThreadOperation::oDownloadUpdate);
  w._sRemoteFileUrl = url("big.zip");
  w._sLocalFileFullPath = root_.path() + QStringLiteral("/big.zip");
  w._MaxBytes = 1024;
  w.Start();
  w.WaitFor();
  EXPECT_FALSE(w._bResult);
  EXPECT_TRUE(w._sReturnedError.get().contains(QStringLiteral("size bound")));
  // After the refusal no partly written file remains at the target path.
  EXPECT_FALSE(QFileInfo::exists(w._sLocalFileFullPath));
}

}  // namespace
