// Catching at a boundary: the one log line for every kind of failure, nothing escaping, and
// the program log as the place of last resort.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

#include "LogFiles.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_TxtFileLog.h"

namespace {

// Each test runs a callable through UN_Guard and looks at two results: the returned bool, true
// when the callable raised, and the text handed to the log callback. The last test passes no
// callback, so the text has to travel through the global GV_MainLog into a file instead.
struct NotAnException {};

TEST(UN_Guard, WritesOneLineForEachKindOfFailure) {
  struct Case {
    const char* name;
    std::function<void()> body;
    bool raised;
    QString line;
  };
  // A standard exception contributes its what() text, read as UTF-8: the bytes C3 A9 must arrive
  // as the single character U+00E9. Other thrown types carry no text and give "unknown".
  const Case cases[] = {
      {"nothing raised", [] {}, false, QString()},
      {"std::exception", [] { throw std::runtime_error("disk full"); }, true,
       QStringLiteral("[Owner.Run] EX disk full")},
      {"derived, UTF-8 text", [] { throw std::invalid_argument("caf\xc3\xa9"); }, true,
       QStringLiteral("[Owner.Run] EX caf\u00e9")},
      {"not an exception", [] { throw NotAnException{}; }, true, QStringLiteral("[Owner.Run] EX unknown")},
      {"a number", [] { throw 7; }, true, QStringLiteral("[Owner.Run] EX unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList lines;
    const bool raised = UN_Guard(QStringLiteral("Owner.Run"), c.body, [&](const QString& l) { lines << l; });
    EXPECT_EQ(raised, c.raised);
    // An empty expected line means the log must not be called at all; otherwise the list
    // comparison also catches a second line.
    if (c.line.isEmpty())
      EXPECT_TRUE(lines.isEmpty());
    else
      EXPECT_EQ(lines, QStringList{c.line});
  }
}

TEST(UN_Guard, AFailingLogDoesNotLetTheFailureEscape) {
  bool raised = false;
  EXPECT_NO_THROW(raised = UN_Guard(
                      QStringLiteral("Owner.Run"), [] { throw std::runtime_error("first"); },
                      [](const QString&) { throw std::runtime_error("log gone"); }));
  EXPECT_TRUE(raised);
}

TEST(UN_Guard, WithoutALogTheLineGoesToTheProgramLogEvenWhenTracingIsOff) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  GV_DebugMode = false;
  auto log = std::make_shared<TTxtFileLog>(dir.filePath(QStringLiteral("Corvane_remote")), QStringLiteral(".log"),
                                           false);
  GV_MainLog.set(log);
  EXPECT_TRUE(UN_Guard(QStringLiteral("Cursor.Pack"), [] { throw std::runtime_error("no memory"); }));
  const QString path = dir.filePath(QStringLiteral("Corvane_remote.log"));
  EXPECT_TRUE(corvane::test::waitForContent(path, "[Cursor.Pack] EX no memory"));
  // The log is global, so it is unset before the temporary folder goes; later tests must not write
  // there.
  GV_MainLog.set(nullptr);
}

}  // namespace
