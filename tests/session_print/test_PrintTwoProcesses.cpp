// Two processes over 127.0.0.1 through the real engine library, each a print_peer with a
// machine root and an X display of its own: a host and its controller. A PDF that appears in
// the host's spool folder arrives byte-identical at the controller, saved under a name of the
// controller's own; the host deletes its job once the controller has it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "SessionTestSupport.h"

namespace {

using corvane::test::PeerProcess;

QByteArray pdfOfBytes(int Bytes) {
  QByteArray out("%PDF-1.4\n");
  QRandomGenerator gen(4242);
  while (out.size() < Bytes) out.append(static_cast<char>(gen.bounded(256)));
  out.truncate(Bytes);
  return out;
}

class PrintTwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(roots.isValid());
    hostRoot = roots.path() + "/host";
    controlRoot = roots.path() + "/control";
    ASSERT_TRUE(startWithRoot(host, hostRoot));
    ASSERT_TRUE(startWithRoot(control, controlRoot));
    std::string line;
    control.send("JOIN HOSTID");
    ASSERT_TRUE(control.waitLine("PEER", line, 60000));
    host.send("HOST CTRLID");
    ASSERT_TRUE(host.waitLine("PEER", line, 60000));
  }
  void TearDown() override {
    host.send("QUIT");
    control.send("QUIT");
    EXPECT_TRUE(control.stop(30000));
    EXPECT_TRUE(host.stop(30000));
  }
  static bool startWithRoot(PeerProcess& p, const QString& root) {
    const QByteArray previous = qgetenv("CORVANE_ROOT");
    QDir().mkpath(root);
    setenv("CORVANE_ROOT", root.toLocal8Bit().constData(), 1);
    const bool ok = p.start(PRINT_PEER, ENGINE_PATH);
    setenv("CORVANE_ROOT", previous.constData(), 1);
    return ok;
  }

  QTemporaryDir roots;
  QString hostRoot, controlRoot;
  PeerProcess host{[this](const std::string& l) { control.send(l); }};
  PeerProcess control{[this](const std::string& l) { host.send(l); }};
};

TEST_F(PrintTwoProcesses, APdfInTheSpoolFolderArrivesWholeAtTheController) {
  std::string line;
  host.send("SPOOL");
  ASSERT_TRUE(host.waitLine("SPOOLING", line, 10000));
  const QString spool = QString::fromUtf8(corvane::test::unhex(line.substr(9)));
  EXPECT_TRUE(spool.startsWith(hostRoot)) << spool.toStdString();
  EXPECT_EQ(QFileInfo(spool).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
            QFile::Permissions());

  // The data channel is open once a text reaches the controller.
  ASSERT_TRUE(session_test::WaitFor([&] {
    host.send("PING");
    return host.waitLine("PING", line, 10000) && line == "PING 1";
  }, 90));

  // The job is written under another name and renamed when whole, as the printer does.
  const QByteArray pdf = pdfOfBytes(1024 * 1024);
  const QString job = spool + "/job.pdf";
  {
    QFile part(spool + "/job.part");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    ASSERT_EQ(part.write(pdf), pdf.size());
  }
  ASSERT_TRUE(QFile::rename(spool + "/job.part", job));
  ASSERT_TRUE(host.waitLine("OFFERED", line, 30000));
  EXPECT_EQ(line, "OFFERED 1");

  ASSERT_TRUE(control.waitLine("SAVED", line, 60000));
  const QString saved = QString::fromUtf8(corvane::test::unhex(line.substr(6)));
  EXPECT_TRUE(saved.startsWith(controlRoot)) << saved.toStdString();
  EXPECT_TRUE(QFileInfo(saved).fileName().startsWith("Print_")) << saved.toStdString();
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == pdf) << "the saved file differs from the printed one";
  EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

  // The host's job is deleted and the last transfer reported complete.
  EXPECT_TRUE(session_test::WaitFor([&] { return !QFileInfo::exists(job); }, 30));
  EXPECT_TRUE(host.waitLine("SENDING 4", line, 30000));
  host.send("FILES?");
  ASSERT_TRUE(host.waitLine("FILES", line, 10000));
  EXPECT_EQ(line, "FILES 0");
}

}  // namespace
