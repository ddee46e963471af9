// A document that a person who is not root prints on the host reaches the supporter byte for
// byte. The host's program runs as uid 65534 with a machine root and a home of its own; its
// person installs the virtual printer with an administrator's credentials (the real, setuid
// pkexec answered through the program's own polkit agent, polkit's real helper checking them
// with pam_matrix: ctest runs this test through private-system-bus and test-accounts, with
// /etc/cups and lpadmin of the test's own, AdminPrinterInstall.h), the supporter connects, and
// the person prints a PDF file with lp. A job that root prints beside it stays in root's job
// folder, and jobs under a name that is not their sender's (root's as a user the system does not
// know, another user's of this computer as the person) are refused by the scheduler, which knows
// each user on its local socket by the peer's credentials: none of them reaches the person's
// program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <map>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AdminPrinterInstall.h"
#include "CupsServer.h"
#include "Elevation.h"
#include "PrintingTestSupport.h"
#include "RoadFiles.h"
#include "RoadSupport.h"
#include "UN_PrinterJobMonitor.h"
// X last: its macros clash with Qt headers.
#include "CredentialPrompt.h"
#include "ProgramPages.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

constexpr uid_t kPerson = 65534;
constexpr uid_t kOtherUser = 64011;  // "corvuser" of test-accounts

// lp to the virtual printer through the local socket of the test's scheduler, as Uid (no groups)
// or as root, while the road's service runs; its output when it failed. lp runs without a
// terminal: a password the scheduler asks for is not given.
bool print(Road& road, const CupsServer& Cups, uid_t Uid, const QStringList& Arguments, QString& Output) {
  const QStringList lp = QStringList{QStringLiteral("/usr/bin/lp"), QStringLiteral("-h"), Cups.socket(), QStringLiteral("-d"),
                                     QString::fromLatin1(kRemotePrinterQueue)} + Arguments;
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setChildProcessModifier([] { ::setsid(); });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  p.setProcessEnvironment(environment);
  if (Uid == 0)
    p.start(lp.first(), lp.mid(1));
  else
    p.start(QStringLiteral("/usr/bin/setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(Uid), QStringLiteral("--regid=%1").arg(Uid),
                                                            QStringLiteral("--clear-groups")} + lp);
  const bool ended = road.Wait([&] { return p.state() == QProcess::NotRunning; }, 60000);
  if (!ended) p.kill();
  p.waitForFinished(10000);
  Output = QString::fromLocal8Bit(p.readAll());
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The jobs the host's program sent to its controller, in order.
QStringList sentJobs(const QString& Log) {
  QStringList sent;
  static const QRegularExpression line(QStringLiteral("\\[TPrimaryForm\\.PrintSpool\\] SendFileToControlPrinter ([^\\r\\n]+)"));
  for (auto it = line.globalMatch(Log); it.hasNext();) sent << it.next().captured(1);
  return sent;
}

// Job files held open from the moment they show in a folder: the host removes a job once it
// is sent, and an open file stays readable.
class HeldJobs {
 public:
  ~HeldJobs() {
    for (const auto& [name, fd] : fds_) ::close(fd);
  }
  void holdNew(const QString& Folder) {
    for (const QString& name : QDir(Folder).entryList({QStringLiteral("*.pdf")}, QDir::Files)) {
      if (fds_.count(name)) continue;
      const int fd = ::open(QFile::encodeName(Folder + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) fds_[name] = fd;
    }
  }
  int of(const QString& Name) const {
    const auto it = fds_.find(Name);
    return it == fds_.end() ? -1 : it->second;
  }
  static QByteArray readWhole(int Fd) {
    QByteArray all;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(Fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      all.append(buffer, n);
      at += n;
    }
    return all;
  }

 private:
  std::map<QString, int> fds_;
};

}  // namespace

TEST(ProgramPrintingAsPerson, ThePersonsDocumentReachesTheSupporterByteForByte) {
  AdministratorsPrinterRoad printer;
  ASSERT_TRUE(printer.Set());
  CupsServer& cups = *printer.cups;
  Road road;
  road.Host.Person = PersonAccount{kPerson, {}, {}};
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const QString display = road.Host.Display();

  // The host's person opens the settings page and installs the printer with an administrator's
  // credentials.
  ProgramPages pages(nullptr, road.Host.Root, display);
  ASSERT_TRUE(road.Wait([&] { return pages.FindTopBar(); }, kStepMs));
  clickAt(display, pages.barX[3], pages.barY);
  QRect install;
  ASSERT_TRUE(road.Wait([&] {
    return road.Host.LogHas(ProgramPages::pageShown(QStringLiteral("Page_Opzioni"))) &&
           (install = placeInLog(road.Host.Log(), QStringLiteral("scGPButton_DownloadAndIstallPrinterSetup"))).isValid();
  }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  const qsizetype mark = road.Host.Log().size();
  clickAt(display, install.center().x(), install.center().y());
  ASSERT_TRUE(road.Wait([&] {
    const QRect prompt = credentialPromptPlace(display, pages.main);
    return road.Host.Log().mid(mark).contains(QStringLiteral("[WF_LogonUser] prompt")) && prompt.isValid() &&
           focusedWindow(display).Rect == prompt;
  }, kStepMs)) << road.Host.Log().mid(mark).toStdString();
  ASSERT_TRUE(answerCredentialPrompt(display, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"), pages.main));
  ASSERT_TRUE(road.Wait([&] {
    return road.Host.Log().mid(mark).contains(QStringLiteral("[TPrinterSettingsPanel.Refresh] The Remote printer is installed"));
  }, road::kStartMs)) << road.Host.Log().mid(mark).toStdString() << "\nroot's copy:\n"
                << programLog(road.Host.Person->AdminRoot).toStdString() << cups.errorLog().right(2000).toStdString();

  // The supporter connects and sees the host.
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  // Root prints; root and another user of this computer print under a name not theirs; then the
  // person prints (the queue takes them in this order).
  const passwd* person = ::getpwuid(kPerson);
  ASSERT_NE(person, nullptr);
  const QString personName = QString::fromLocal8Bit(person->pw_name);
  QTemporaryDir work;
  ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
  const QString document = work.filePath(QStringLiteral("letter.pdf"));
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(smallPdf("Printed by the person"));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(document).constData(), 0644), 0);
  QString out;
  ASSERT_TRUE(print(road, cups, 0, {QStringLiteral("-t"), QStringLiteral("Roots"), document}, out)) << out.toStdString();
  const struct {
    uid_t sender;
    QString claimed;
  } claims[] = {{0, QStringLiteral("corvstranger")}, {kOtherUser, personName}};
  for (const auto& claim : claims) {
    SCOPED_TRACE(claim.claimed.toStdString());
    EXPECT_FALSE(print(road, cups, claim.sender, {QStringLiteral("-U"), claim.claimed, QStringLiteral("-t"), QStringLiteral("Claimed"), document}, out))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Unauthorized"))) << out.toStdString();
  }
  ASSERT_TRUE(print(road, cups, kPerson, {QStringLiteral("-t"), QStringLiteral("Persons"), document}, out)) << out.toStdString();

  // The person's program sends the person's job, which the backend wrote as the person into the
  // person's job folder, and the supporter holds it byte for byte. The host removes a job once
  // the supporter has pulled it: each job is held open from the moment it shows in the folder,
  // so its owner and bytes can still be read after that.
  const QString jobs = road.Host.Person->AdminRoot + QStringLiteral("/spool/printjobs");
  const QString own = jobs + QLatin1Char('/') + personName;
  HeldJobs held;
  QStringList sent;
  QElapsedTimer waited;
  waited.start();
  qint64 logLooked = -1000;
  while (waited.elapsed() < kStepMs) {
    held.holdNew(own);
    if (waited.elapsed() - logLooked >= 200) {
      logLooked = waited.elapsed();
      if (!(sent = sentJobs(road.Host.Log())).isEmpty()) break;
    }
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  ASSERT_FALSE(sent.isEmpty()) << road.Host.Log().right(4000).toStdString() << cups.errorLog().right(3000).toStdString();
  EXPECT_EQ(QFileInfo(sent.first()).absolutePath(), own);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, kPerson);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const int fd = held.of(QFileInfo(sent.first()).fileName());
  ASSERT_GE(fd, 0) << "the job was gone before it could be held";
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_uid, kPerson);
  const QByteArray job = HeldJobs::readWhole(fd);
  ASSERT_TRUE(job.startsWith("%PDF-"));
  QStringList arrived;
  EXPECT_TRUE(road.Wait([&] { return !(arrived = filesHolding(road.Supporter.Root, job)).isEmpty(); }, kStepMs))
      << road.Host.Log().right(4000).toStdString() << road.Supporter.Log().right(4000).toStdString();

  // Root's job was kept in root's job folder and the claimed ones refused: only the person's went.
  EXPECT_EQ(sentJobs(road.Host.Log()), QStringList({sent.first()}));
  EXPECT_FALSE(sent.first().contains(QStringLiteral("Claimed"))) << sent.first().toStdString();
  EXPECT_EQ(QDir(jobs + QStringLiteral("/root")).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(jobs + QStringLiteral("/corvstranger")));
}
