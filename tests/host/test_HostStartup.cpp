// The program starts in a machine root of its own, writes its forced start line with the
// version of its own version record and ends cleanly.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include "MachineRoot.h"
#include "TempRoot.h"

namespace {

QString programPath() {
  return QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/bin/CorvaneRemote");
}

TEST(HostStartup, WritesTheStartLineToTheDatedMainLogAndEnds) {
  corvane::test::TempRoot root;
  QProcess program;
  program.setEnvironment(corvane::test::environmentWithRoot(root.path()));
  // Started with umask 000: the log folder and files still keep other users out.
  const mode_t previousUmask = ::umask(0);
  program.start(programPath(), {QStringLiteral("-DEBUGMODE")});
  ::umask(previousUmask);
  ASSERT_TRUE(program.waitForStarted(60000));
  const qint64 pid = program.processId();
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  const QString logDir = corvane::platform::logDir();
  ASSERT_TRUE(logDir.startsWith(root.path()));
  const QStringList logs = QDir(logDir).entryList({QStringLiteral("Corvane_remote_*.log")}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Corvane_remote_\\d{8}\\.log$")).match(logs.first()).hasMatch());
  QFile file(QDir(logDir).filePath(logs.first()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  const QString content = QString::fromUtf8(bytes.mid(3));
  const QRegularExpression line(QStringLiteral(
      "^<PROGRAM> \\[(\\d+)\\|\\d+\\|%1\\|%1\\]4\\.8\\.0\\.1 - \\d\\d:\\d\\d\\.\\d\\d\\.\\d{3} - "
      "\\[Main\\] Program started\\r\\n$")
                                    .arg(QRegularExpression::escape(corvane::platform::currentUserName())));
  const auto match = line.match(content);
  ASSERT_TRUE(match.hasMatch()) << content.toStdString();
  EXPECT_EQ(match.captured(1).toLongLong(), pid);

  QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    if (!S_ISLNK(st.st_mode)) EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << path.toStdString();
  }
}

}  // namespace
