/*
 * Runs a CUPS scheduler of the test's own on a local port and a socket, with its configuration,
 * spool and logs in a temporary folder. The constructor checks what it needs, writes the
 * configuration, starts cupsd, waits until it answers and only then points CUPS_SERVER at it. A
 * step that fails leaves its reason in skip_ and ends the constructor, so callers look there
 * before using the server. The destructor stops the process and puts the environment back.
 */
#include "CupsServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include "Processes.h"
#include "UN_RemotePrinterQueue.h"

namespace corvane::test {

namespace {

// True only if the file opened and the write took every byte.
bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Listening on port 0 lets the system pick a free port, which is released on return so that cupsd
// can take it. Gives 0 if listening fails.
int freePort() {
  QTcpServer s;
  return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

}  // namespace

// A Port of 0 means any free one. Limits is put as it stands at the head of the default policy,
// before its Limit All, so it must be whole lines of cupsd.conf syntax.
CupsServer::CupsServer(int Port, const QByteArray& Limits) {
  const QString cupsd = QStringLiteral("/usr/sbin/cupsd");
  if (!QFileInfo(cupsd).isExecutable()) {
    skip_ = QStringLiteral("cupsd is not installed");
    return;
  }
  if (::geteuid() != 0) {
    skip_ = QStringLiteral(
        "not root: the PDF backend (mode 0700) is run by CUPS only as root, which needs a scheduler running as root, "
        "and it reads its settings only from /etc/cups");
    return;
  }
  if (::access("/etc/cups", W_OK) != 0) {
    skip_ = QStringLiteral("/etc/cups is not writable: the PDF backend reads its settings only from there");
    return;
  }
  // The scheduler's filters run as "lp": the folders they pass through must be reachable.
  const QString root = dir_.path();
  ::chmod(QFile::encodeName(root).constData(), 0755);
  for (const char* sub : {"etc", "spool", "cache", "state", "logs"}) QDir(root).mkpath(QString::fromLatin1(sub));
  // The mode is set by chmod afterwards because the umask doesn't affect it there: filters running
  // as lp must be able to write in this folder.
  QDir(root).mkpath(QStringLiteral("spool/tmp"));
  ::chmod(QFile::encodeName(root + "/spool/tmp").constData(), 01777);
  port_ = Port ? Port : freePort();
  const QByteArray r = QFile::encodeName(root);
  socket_ = root + QStringLiteral("/cups.sock");
  // Besides the default policy, the one of CUPS's own configuration that takes jobs only from
  // users the scheduler authenticated (on the local socket by the peer's credentials), with the
  // default authentication of the distributions' configurations.
  const bool written =
      writeFile(root + "/etc/cupsd.conf",
                "Listen 127.0.0.1:" + QByteArray::number(port_) + "\nListen " + QFile::encodeName(socket_) +
                    "\nLogLevel info\nWebInterface No\nBrowsing Off\nDefaultAuthType Basic\n"
                    "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                    "<Policy default>\n" + Limits + "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                    "<Policy authenticated>\n"
                    "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n    AuthType Default\n    Order deny,allow\n"
                    "  </Limit>\n"
                    "  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Set-Job-Attributes Cancel-Job "
                    "CUPS-Move-Job CUPS-Get-Document>\n"
                    "    AuthType Default\n    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
                    "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n") &&
      writeFile(root + "/etc/cups-files.conf",
                "ServerRoot " + r + "/etc\nRequestRoot " + r + "/spool\nCacheDir " + r + "/cache\nStateDir " + r +
                    "/state\nTempDir " + r + "/spool/tmp\nErrorLog " + r + "/logs/error_log\nAccessLog " + r +
                    "/logs/access_log\nPageLog " + r +
                    "/logs/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\n"
                    "SystemGroup root\n");
  // A port of 0 from freePort is caught here too, before cupsd is started with it.
  if (!written || port_ == 0) {
    skip_ = QStringLiteral("the scheduler's configuration could not be written");
    return;
  }
  platform::LaunchOptions o;
  o.program = cupsd;
  // With -f cupsd stays in the foreground, so pid_ remains the process that the destructor has to
  // end.
  o.arguments = {QStringLiteral("-f"), QStringLiteral("-c"), root + "/etc/cupsd.conf", QStringLiteral("-s"),
                 root + "/etc/cups-files.conf"};
  o.jobName = QStringLiteral("CorvaneCupsTest");
  QString error;
  if (!platform::startProcess(o, &pid_, &error)) {
    skip_ = QStringLiteral("cupsd did not start: ") + error;
    pid_ = 0;
    return;
  }
  // Ready when it answers on its port.
  QElapsedTimer t;
  t.start();
  bool up = false;
  // Tries for about 20 seconds. A refused connection returns at once, so the pause keeps the loop
  // from spinning.
  while (!up && t.elapsed() < 20000) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port_));
    up = s.waitForConnected(500);
    if (!up) QThread::msleep(50);
  }
  // pid_ stays set here, so the destructor still ends a scheduler that runs but never answered.
  if (!up) {
    skip_ = QStringLiteral("cupsd did not answer: ") + errorLog().right(2000);
    return;
  }
  // Whether the variable was set is kept apart from its value, since qgetenv gives an empty array
  // both for an unset and for an empty one. Programs started from now on inherit the new value.
  hadPrevious_ = qEnvironmentVariableIsSet("CUPS_SERVER");
  previousServer_ = qgetenv("CUPS_SERVER");
  qputenv("CUPS_SERVER", "127.0.0.1:" + QByteArray::number(port_));
}

CupsServer::~CupsServer() {
  // The wait lets the scheduler finish while dir_ still exists, as members are destroyed after
  // this body.
  if (pid_ > 0) {
    platform::terminateProcess(pid_);
    int code = 0;
    platform::waitForChild(pid_, 10000, &code);
  }
  // An empty skip_ means the constructor got to its end and changed CUPS_SERVER; otherwise there
  // is nothing to restore.
  if (port_ && skip_.isEmpty()) {
    if (hadPrevious_)
      qputenv("CUPS_SERVER", previousServer_);
    else
      qunsetenv("CUPS_SERVER");
  }
}

// Empty when the log can't be opened, for instance before cupsd has written one.
QString CupsServer::errorLog() const {
  QFile f(dir_.path() + "/logs/error_log");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Gives the program's exit code with both output streams merged into Output, which may be null. If
// the program can't start or runs longer than 60 seconds the result is -1 and Output is left
// untouched.
int runTool(const QString& Program, const QStringList& Args, QString* Output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Program, Args);
  if (!p.waitForFinished(60000)) return -1;
  if (Output) *Output = QString::fromLocal8Bit(p.readAll());
  return p.exitCode();
}

// Takes the backend's settings file out of the shared /etc/cups at the end of the scope, also when
// a failed assertion leaves the test early. A file that was never written does no harm, as the
// result is ignored.
BackendSettingsGuard::~BackendSettingsGuard() {
  QFile::remove(QStringLiteral("/etc/cups/cups-pdf-") + RP_BackendName() + QStringLiteral(".conf"));
}

}  // namespace corvane::test
