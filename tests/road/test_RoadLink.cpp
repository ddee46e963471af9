// A "corvaneremote://" link handed to the supporter's running program (a second start with
// the link on its command line, as a browser starts it): the program asks its person first and
// connects only on a yes. What reaches the host is read on the host: its log of the "init" it
// received. The link carries the host's password plain or as its digest; both connect.
// A web page can hand links over while the person types: Return answers the question no, a
// Yes pressed before the question has shown for a moment does not count, and a second link
// while the question is open is dropped rather than stacked.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include "RoadSupport.h"
#include "UN_GlobalVars.h"
#include "UN_LinkArgument.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kQuestionTitle = QStringLiteral("Connection from a link");
const QString kAsked = QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] question shown for ");
// The question's Yes: pressed before it counts, and counting from now on.
const QString kYesEarly = QStringLiteral("[TMessageForm.GuardYes] Connection from a link: Yes pressed ");
const QString kYesNow = QStringLiteral("[TMessageForm.GuardYes] Connection from a link: Yes takes effect now");

// The "init" requests the host received.
int initsAtHost(const Road& road) { return road.Host.LogCount(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:init connection with")); }

class RoadLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(road.Start()) << road.Failure.toStdString(); }

  // A second start on the supporter's computer with the link: it hands the link over and ends.
  void HandOver(const QString& Password) {
    StartHandOver(Password);
    EndOfHandOver();
  }
  // The second start, without waiting for its end: its question may show, and its moment pass,
  // before the second program has ended.
  void StartHandOver(const QString& Password) {
    ASSERT_TRUE(road.Wait([&] { return road.BothOnline(); }, kStepMs));
    // The link key of the supporter's program (its data folder holds no key file of its own).
    GV_ProgramDataPath = road.Supporter.Root + QStringLiteral("/ProgramData/CorvaneRemote/");
    const QString link = GF_MakeLinkArgument(QDateTime::currentDateTimeUtc().addSecs(600), road.Host.Id, Password);
    second_ = std::make_unique<ProgramOnDisplay>(road.Supporter.Root + QStringLiteral("/program"), road.Supporter.Root,
                                                 road.Supporter.Display(), QStringLiteral("C.UTF-8"), QStringList{link});
  }
  // The second start has ended, well.
  void EndOfHandOver() {
    ASSERT_TRUE(second_);
    ASSERT_TRUE(road.Wait([&] { return second_->process_.state() == QProcess::NotRunning; }, kStartMs))
        << road.Supporter.Log().right(3000).toStdString();
    EXPECT_EQ(second_->process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_->process_.exitCode(), 0);
    second_.reset();
  }

  // The question the supporter's program shows: the centres of its Yes and No buttons. Fails
  // as soon as the host hears of the supporter before the question is there.
  void WaitForQuestion(int Nth, QPoint& Yes, QPoint& No) {
    static const QRegularExpression shown(QRegularExpression::escape(kAsked) +
                                          QStringLiteral("(\\d+) Yes (\\d+),(\\d+) No (\\d+),(\\d+)"));
    const int initsBefore = initsAtHost(road);
    QRegularExpressionMatch m;
    road.Wait([&] {
      QList<QRegularExpressionMatch> all;
      for (auto it = shown.globalMatch(road.Supporter.Log()); it.hasNext();) all << it.next();
      if (all.size() >= Nth) m = all[Nth - 1];
      return (m.hasMatch() && raiseWindow(road.Supporter.Display(), kQuestionTitle)) || initsAtHost(road) > initsBefore;
    }, kStepMs);
    ASSERT_EQ(initsAtHost(road), initsBefore) << "the host got an init before the supporter was asked";
    ASSERT_TRUE(m.hasMatch()) << road.Supporter.Log().right(4000).toStdString();
    EXPECT_EQ(m.captured(1), road.Host.Id);
    Yes = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
    No = QPoint(m.captured(4).toInt(), m.captured(5).toInt());
  }

  // Presses a button of the question (again while the press is lost) until it is gone.
  bool Press(const QPoint& At) {
    return road.Wait([&] {
      if (!raiseWindow(road.Supporter.Display(), kQuestionTitle)) return true;
      clickAt(road.Supporter.Display(), At.x(), At.y());
      return road.Wait([&] { return !raiseWindow(road.Supporter.Display(), kQuestionTitle); }, 2000);
    }, 30000);
  }

  // The question was answered no: one line says so, and the host heard nothing.
  void ExpectRefused(int Nth) {
    const QString said = QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] link to ") + road.Host.Id +
                         QStringLiteral(" not connected: the person said no");
    ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogCount(said) == Nth; }, kStepMs))
        << road.Supporter.Log().right(3000).toStdString();
    EXPECT_EQ(initsAtHost(road), 0);
    EXPECT_FALSE(road.Supporter.LogHas(QStringLiteral("[TPrimaryForm.BT_connettiClick] im connectiog to HOST")));
  }

  // The host took the supporter as its controller for the Nth time, and the supporter never
  // heard HNOTF.
  void ExpectConnected(int Nth) {
    const QString added = QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList");
    ASSERT_TRUE(road.Wait([&] { return road.Host.LogCount(added) == Nth; }, kStepMs))
        << road.Supporter.Log().right(4000).toStdString() << "\n---- host:\n" << road.Host.Log().right(3000).toStdString();
    EXPECT_FALSE(road.Supporter.LogHas(QStringLiteral("HNOTF")));
    ASSERT_TRUE(road.Wait([&] { return road.ViewerShown(); }, kStepMs)) << road.Supporter.Log().right(4000).toStdString();
  }

  void CloseSession() {
    ASSERT_TRUE(road.CloseViewer());
    ASSERT_TRUE(road.Wait([&] { return !road.ViewerShown(); }, 60000));
    ASSERT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  }

  Road road;
  std::unique_ptr<ProgramOnDisplay> second_;
};

TEST_F(RoadLink, AHandedOverLinkReachesTheHostOnlyAfterTheSupportersYesWithAPlainOrHashedPassword) {
  QPoint yes, no;
  const QString asking = QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] link to ") + road.Host.Id +
                         QStringLiteral(": asking");
  // Return, as typed by a person busy elsewhere when the question comes: no.
  HandOver(road.Host.Password);
  WaitForQuestion(1, yes, no);
  pressKey(road.Supporter.Display(), XK_Return);
  ExpectRefused(1);

  // A second link while the question is open is dropped: one question, answered with No.
  HandOver(road.Host.Password);
  WaitForQuestion(2, yes, no);
  HandOver(road.Host.Password);
  const QString dropped = QStringLiteral("[TPrimaryForm.CheckAndGetAutomaticConnect] link to ") + road.Host.Id +
                          QStringLiteral(" dropped: a link question is open");
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogHas(dropped) || road.Supporter.LogCount(asking) > 2; }, kStepMs))
      << road.Supporter.Log().right(3000).toStdString();
  EXPECT_EQ(road.Supporter.LogCount(dropped), 1);
  EXPECT_EQ(road.Supporter.LogCount(asking), 2);
  ASSERT_TRUE(Press(no));
  ExpectRefused(2);

  // The question closed without an answer: the same.
  HandOver(road.Host.Password);
  WaitForQuestion(3, yes, no);
  ASSERT_TRUE(road.Wait([&] { return closeWindow(road.Supporter.Display(), kQuestionTitle); }, 30000));
  ExpectRefused(3);

  // Yes pressed as soon as the question shows does not count; once the question has shown for
  // its moment, Yes with the plain password in the link connects as CONNECT does. The press is
  // to come within the question's first second: on a busy machine it can come later, and the
  // Yes then counts, as it should after the moment. That session is closed, and a new link
  // tries again.
  int question = 3, sessions = 0;
  bool early = false;
  for (int round = 0; round < 3 && !early; ++round) {
    const int earlyBefore = road.Supporter.LogCount(kYesEarly), nowBefore = road.Supporter.LogCount(kYesNow);
    StartHandOver(road.Host.Password);
    WaitForQuestion(++question, yes, no);
    clickAt(road.Supporter.Display(), yes.x(), yes.y());
    ASSERT_TRUE(road.Wait([&] {
      return road.Supporter.LogCount(kYesEarly) > earlyBefore || road.Supporter.LogCount(kYesNow) > nowBefore;
    }, kStepMs)) << road.Supporter.Log().right(4000).toStdString();
    early = road.Supporter.LogCount(kYesEarly) > earlyBefore;
    if (!early) {
      // The moment had passed: the press was a Yes.
      ASSERT_TRUE(road.Wait([&] { return !raiseWindow(road.Supporter.Display(), kQuestionTitle); }, kStepMs));
      ExpectConnected(++sessions);
      CloseSession();
      EndOfHandOver();
      continue;
    }
    EXPECT_EQ(road.Supporter.LogCount(kYesEarly), earlyBefore + 1);
    ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogCount(kYesNow) > nowBefore; }, kStepMs))
        << road.Supporter.Log().right(3000).toStdString();
    EXPECT_TRUE(raiseWindow(road.Supporter.Display(), kQuestionTitle));
    EXPECT_EQ(initsAtHost(road), sessions);
    ASSERT_TRUE(Press(yes));
    ExpectConnected(++sessions);
    CloseSession();
    EndOfHandOver();
  }
  ASSERT_TRUE(early) << "no press came within the question's first second in three rounds";

  // Yes, with the password's digest in the link.
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(road.Host.Password.toUtf8(), QCryptographicHash::Sha256).toHex());
  HandOver(digest);
  WaitForQuestion(++question, yes, no);
  ASSERT_TRUE(Press(yes));
  ExpectConnected(++sessions);
  EXPECT_EQ(initsAtHost(road), sessions);
}

}  // namespace
