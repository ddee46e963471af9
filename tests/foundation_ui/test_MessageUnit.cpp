// The message boxes: modal results of every kind and button, automatic closing, filled
// placeholders, the long-message size and the password prompt.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "MessageUnit.h"
#include "MessageUnitAsk.h"
#include "ScriptedMessageBoxes.h"
#include "EventPump.h"
#include "TempRoot.h"
#include "UN_LanguageFunction.h"

namespace {

// Runs each box modally for real and does `act` once it is shown; records what it showed.
class ActingPresenter : public IMessageBoxPresenter {
 public:
  std::function<void(TMessageForm&)> act;
  QString title, text, okText, cancelText;
  bool cancelVisible = false;
  int kind = -1, imageIndex = -1;
  uint32_t imageColor = 0;
  QSize shownSize;

  int Present(TMessageForm& form) override {
    QTimer::singleShot(0, &form, [this, &form] {
      title = form.Title();
      text = form.MessageLabel->text();
      okText = form.OkButton->text();
      cancelText = form.btnAnnulla->text();
      cancelVisible = !form.btnAnnulla->isHidden();
      kind = form.Kind;
      imageIndex = form.ImageIndex;
      imageColor = form.ImageColor;
      shownSize = form.size();
      if (act) act(form);
    });
    return form.exec();
  }
};

class MessageBoxTest : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  ActingPresenter presenter;
  void SetUp() override {
    GV_LangIni.set(nullptr);
    MU_SetPresenter(&presenter);
  }
  void TearDown() override {
    MU_SetPresenter(nullptr);
    TTHCloseForm::Clock = nullptr;
    GV_LangIni.set(nullptr);
  }
};

TEST_F(MessageBoxTest, ButtonsGiveTheirResultsInEveryKind) {
  struct Case {
    int kind;
    const char* ok;
    bool twoButtons;
    int image;
  };
  const Case cases[] = {{MK_Information, "Ok", false, 90}, {MK_Confirmation, "Yes", true, 89},
                        {MK_Error, "Close", false, 87},    {MK_Warning, "Ok", false, 113},
                        {MK_WarningEx, "OK", false, 113}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
    EXPECT_EQ(MU_ShowMessageForm(c.kind, QStringLiteral("T"), QStringLiteral("x"), {}), MU_mrOk);
    EXPECT_EQ(presenter.okText, QString::fromLatin1(c.ok));
    EXPECT_EQ(presenter.cancelVisible, c.twoButtons);
    EXPECT_EQ(presenter.imageIndex, c.image);
    presenter.act = [](TMessageForm& f) { f.CloseButton_MU->click(); };
    EXPECT_EQ(MU_ShowMessageForm(c.kind, QStringLiteral("T"), QStringLiteral("x"), {}), MU_mrAbort);
  }
  EXPECT_EQ(presenter.imageColor, 0xF0D50Fu);
  presenter.act = [](TMessageForm& f) { f.btnAnnulla->click(); };
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("Sure?")), MU_mrAbort);
  EXPECT_EQ(presenter.cancelText, QStringLiteral("No"));
  presenter.act = [](TMessageForm& f) { f.reject(); };  // Escape
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("Sure?")), MU_mrAbort);
  MU_ShowMessageForm(MK_Error, QStringLiteral("T"), QStringLiteral("x"), {});
  EXPECT_EQ(presenter.imageColor, 0xFF4040u);
}

TEST_F(MessageBoxTest, TitleAndTextAreTranslatedAndFilled) {
  auto table = std::make_shared<TMemIniFile>();
  table->SetStrings({QStringLiteral("[MESSAGES_STRINGS]"),
                          QStringLiteral("Close connection of @1 ?=Chiudere la connessione di @1 ?"),
                          QStringLiteral("Computer @1=Computer @1 (@2)"), QStringLiteral("Yes=Sì")});
  GV_LangIni.set(table);
  presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("Computer @1"), QStringLiteral("Close connection of @1 ?"),
                           {QStringLiteral("123 456 789"), QStringLiteral("office")}),
            MU_mrOk);
  EXPECT_EQ(presenter.title, QStringLiteral("Computer 123 456 789 (office)"));
  EXPECT_EQ(presenter.text, QStringLiteral("Chiudere la connessione di 123 456 789 ?"));
  EXPECT_EQ(presenter.okText, QStringLiteral("Sì"));
}

TEST_F(MessageBoxTest, TheBoxIsTranslatedFromTheItalianTable) {
  GF_ApplyLanguage(QStringLiteral("Italian"));
  TMessageForm form(nullptr, 0);
  EXPECT_EQ(form.CloseButton_MU->toolTip(), QStringLiteral("Chiudi"));
  EXPECT_EQ(form.OkButton->text(), QStringLiteral("Conferma"));
  presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
  MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("x"));
  EXPECT_EQ(presenter.okText, QStringLiteral("Sì"));
  EXPECT_EQ(presenter.cancelText, QStringLiteral("No"));
  MU_ShowError(QStringLiteral("T"), QStringLiteral("x"));
  EXPECT_EQ(presenter.okText, QStringLiteral("Chiudi"));
  // Without a title the box carries the standard caption of its kind.
  MU_ShowError(QString(), QStringLiteral("x"));
  EXPECT_EQ(presenter.title, QStringLiteral("Errore"));
  MU_ShowWarning(QString(), QStringLiteral("x"));
  EXPECT_EQ(presenter.title, QStringLiteral("Attenzione"));
  GF_ApplyLanguage(QStringLiteral("English"));
  MU_ShowConfirm(QString(), QStringLiteral("x"));
  EXPECT_EQ(presenter.title, QStringLiteral("Confirm"));
}

TEST_F(MessageBoxTest, UnansweredBoxesCloseThemselvesAfterTheirInterval) {
  presenter.act = nullptr;
  QElapsedTimer watch;
  watch.start();
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, true, 200), MU_mrAbort);
  EXPECT_GE(watch.elapsed(), 200);
  EXPECT_EQ(MU_ShowWarningEx(QStringLiteral("T"), QStringLiteral("x"), {}, true, 100, false, false, true), MU_mrOk);
  EXPECT_EQ(MU_ShowWarningEx(QStringLiteral("T"), QStringLiteral("x"), {}, true, 100, false, false, false), MU_mrAbort);
}

TEST_F(MessageBoxTest, TheCloserFollowsItsClock) {
  // A clock that runs a second per reading: a 10 s box closes after ten readings.
  std::atomic<int64_t> now{0};
  std::atomic<int> readings{0};
  TTHCloseForm::Clock = [&] {
    ++readings;
    return now += 1000;
  };
  presenter.act = nullptr;
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, true, 10000), MU_mrAbort);
  EXPECT_GE(readings.load(), 11);
}

TEST_F(MessageBoxTest, AnAnswerBeforeTheIntervalStopsTheCloser) {
  presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, true, 150), MU_mrOk);
  // The closer must not act on anything after the box is gone.
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < 300) QApplication::processEvents();
  presenter.act = [](TMessageForm& f) { f.btnAnnulla->click(); };
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, true, 5000), MU_mrAbort);
}

// A guarded question: No has the focus and is the default, so Return, Enter and Escape answer
// no; Yes is off, and a press of it is not taken, until the box has shown for its moment on the
// boxes' clock; then Yes answers yes.
TEST_F(MessageBoxTest, AGuardedQuestionAnswersKeysNoAndTakesYesOnlyAfterItsMoment) {
  std::atomic<int64_t> now{5000};
  TTHCloseForm::Clock = [&] { return now.load(); };
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
    SCOPED_TRACE(key);
    bool focusOnNo = false;
    presenter.act = [&, key](TMessageForm& f) {
      focusOnNo = f.focusWidget() == f.btnAnnulla;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(f.focusWidget() ? f.focusWidget() : &f, &press);
    };
    EXPECT_EQ(MU_ShowGuardedConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, 1000), MU_mrAbort);
    EXPECT_TRUE(focusOnNo);
  }

  bool offAtFirst = false, stillOpen = false;
  QTimer look;
  presenter.act = [&](TMessageForm& f) {
    offAtFirst = !f.OkButton->isEnabled();
    // A press of Yes as the box shows.
    const QPointF at = QPointF(f.OkButton->rect().center());
    QMouseEvent down(QEvent::MouseButtonPress, at, f.OkButton->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, f.OkButton->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(f.OkButton, &down);
    QApplication::sendEvent(f.OkButton, &up);
    stillOpen = f.isVisible();
    // The moment passes on the clock: Yes is taken once it is on.
    now += 1000;
    QObject::connect(&look, &QTimer::timeout, &f, [&f, ticks = 0]() mutable {
      if (f.OkButton->isEnabled()) f.OkButton->click();
      else if (++ticks > 2000) f.reject();  // never on: the answer is no, and the test fails
    });
    look.start(5);
  };
  EXPECT_EQ(MU_ShowGuardedConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, 1000), MU_mrOk);
  EXPECT_TRUE(offAtFirst);
  EXPECT_TRUE(stillOpen);
}

// One at a time: the same guarded question asked while it is open is answered no without a
// box of its own; another question still shows, and the first one can be asked again after.
TEST_F(MessageBoxTest, AGuardedQuestionAskedAgainWhileOpenIsAnsweredNoWithoutABox) {
  int boxes = 0, again = -1, other = -1;
  presenter.act = [&](TMessageForm& f) {
    ++boxes;
    if (f.Title() == QLatin1String("T") && again < 0) {
      again = MU_ShowGuardedConfirm(QStringLiteral("T"), QStringLiteral("y"), {}, 1000);
      other = MU_ShowGuardedConfirm(QStringLiteral("U"), QStringLiteral("y"), {}, 1000);
    }
    f.btnAnnulla->click();
  };
  EXPECT_EQ(MU_ShowGuardedConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, 1000), MU_mrAbort);
  EXPECT_EQ(again, MU_mrAbort);
  EXPECT_EQ(other, MU_mrAbort);
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(MU_ShowGuardedConfirm(QStringLiteral("T"), QStringLiteral("x"), {}, 1000), MU_mrAbort);
  EXPECT_EQ(boxes, 3);
}

// The same question without a wait: the call returns while the box stands, and the answer is
// acted on when the person gives it. Until that work has returned, the same question is
// answered No at once without a box; another question still shows.
TEST_F(MessageBoxTest, AGuardedQuestionWithoutAWaitIsAnsweredLaterAndOneAtATime) {
  MU_SetPresenter(nullptr);
  std::atomic<int64_t> now{5000};
  TTHCloseForm::Clock = [&] { return now.load(); };
  const auto shown = [](const QString& Title) {
    TMessageForm* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TMessageForm*>(w); f && f->isVisible() && f->Title() == Title) found = f;
    return found;
  };
  std::vector<int> answers;  // 1 yes, 0 no
  const auto ask = [&](const QString& Title, std::function<void()> During = nullptr) {
    MU_AskGuardedConfirm(Title, QStringLiteral("x"), {}, 1000, [&answers, During](bool Yes) {
      answers.push_back(Yes ? 1 : 0);
      if (During) During();
    });
  };

  // While it is being answered, the same question again is No at once.
  std::vector<int> duringAnswer;
  ask(QStringLiteral("T"), [&] {
    const size_t before = answers.size();
    ask(QStringLiteral("T"));
    duringAnswer.assign(answers.begin() + std::ptrdiff_t(before), answers.end());
  });
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return shown(QStringLiteral("T")) != nullptr; }));
  TMessageForm* box = shown(QStringLiteral("T"));
  EXPECT_FALSE(box->isModal());
  EXPECT_FALSE(box->OkButton->isEnabled());
  // Asked again while it stands: No at once, no second box; another question shows.
  ask(QStringLiteral("T"));
  EXPECT_EQ(answers, std::vector<int>{0});
  ask(QStringLiteral("U"));
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return shown(QStringLiteral("U")) != nullptr; }));
  shown(QStringLiteral("U"))->btnAnnulla->click();
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<int>{0, 0}));
  // Yes, once its moment has passed on the boxes' clock.
  now += 1000;
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return box->OkButton->isEnabled(); }));
  box->OkButton->click();
  EXPECT_EQ(answers.size(), 2u);  // acted on once the box's own events are over
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(duringAnswer, std::vector<int>{0});
  EXPECT_EQ(shown(QStringLiteral("T")), nullptr);

  // Answered, the question can be asked again.
  ask(QStringLiteral("T"));
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return shown(QStringLiteral("T")) != nullptr; }));
  shown(QStringLiteral("T"))->btnAnnulla->click();
  ASSERT_TRUE(corvane::test::pumpUntil([&] { return answers.size() == 5; }));
  EXPECT_EQ(answers.back(), 0);
}

TEST_F(MessageBoxTest, LongMessagesGrowByFifteenPercent) {
  presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
  MU_ShowMessageForm(MK_Information, QStringLiteral("T"), QStringLiteral("x"), {}, false, 0, false, false);
  EXPECT_EQ(presenter.shownSize, QSize(450, 180));
  MU_ShowMessageForm(MK_Information, QStringLiteral("T"), QStringLiteral("x"), {}, false, 0, true, true);
  EXPECT_EQ(presenter.shownSize, QSize(518, 207));
}

// A text longer than the box's three lines: the box grows until the whole text shows; a short
// text keeps the box's own size.
TEST_F(MessageBoxTest, ALongTextIsShownWholeNeverCutOff) {
  int need = 0, shown = 0;
  presenter.act = [&](TMessageForm& f) {
    need = f.MessageLabel->heightForWidth(f.MessageLabel->width());
    shown = f.MessageLabel->height();
    f.OkButton->click();
  };
  const QString text = QStringLiteral(
      "@1 cannot write its data folder \"@2\" (@3). Set CORVANE_ROOT to a folder this user may write, or give "
      "this user the right to write it, and start @1 again.");
  MU_ShowError(QString(), text,
               {QStringLiteral("CorvaneRemote"), QStringLiteral("/var/lib/corvane/root/ProgramData/CorvaneRemote"),
                QStringLiteral("Permission denied")},
               false, 0);
  EXPECT_GT(presenter.shownSize.height(), 180);
  EXPECT_GE(shown, need);
  MU_ShowError(QString(), QStringLiteral("short"), {}, false, 0);
  EXPECT_EQ(presenter.shownSize, QSize(450, 180));
}

TEST_F(MessageBoxTest, PasswordPrompt) {
  presenter.act = [](TMessageForm& f) {
    f.scEdit_Input->setText(QStringLiteral("s3cret"));
    f.OkButton->click();
  };
  EXPECT_EQ(MU_InputBox(QStringLiteral("Unlock @1"), QStringLiteral("ignored"), {QStringLiteral("options")}),
            QStringLiteral("s3cret"));
  EXPECT_EQ(presenter.title, QStringLiteral("Unlock options"));
  EXPECT_EQ(presenter.okText, QStringLiteral("Unlock"));
  EXPECT_EQ(presenter.cancelText, QStringLiteral("Abort"));
  presenter.act = [](TMessageForm& f) { f.OkButton->click(); };
  EXPECT_EQ(MU_InputBox(QStringLiteral("T"), QString()), QString());
  presenter.act = [](TMessageForm& f) {
    f.scEdit_Input->setText(QStringLiteral("typed"));
    f.btnAnnulla->click();
  };
  EXPECT_EQ(MU_InputBox(QStringLiteral("T"), QString()), QStringLiteral("Abort"));
  presenter.act = [](TMessageForm& f) { f.CloseButton_MU->click(); };
  EXPECT_EQ(MU_InputBox(QStringLiteral("T"), QString()), QStringLiteral("Abort"));
}

// The scripted presenter that later tests use: boxes are answered in order, recorded, and
// input boxes receive their text.
TEST(ScriptedMessageBoxes, AnswersBoxesInOrderWithoutShowingThem) {
  corvane::test::TempRoot root;
  GV_LangIni.set(nullptr);
  corvane::test::ScriptedMessageBoxes boxes;
  boxes.answer(MU_mrAbort);
  boxes.answer(MU_mrOk, QStringLiteral("pw"));
  EXPECT_EQ(MU_ShowConfirm(QStringLiteral("Close @1"), QStringLiteral("Really close @1?"), {QStringLiteral("42")}),
            MU_mrAbort);
  EXPECT_EQ(MU_InputBox(QStringLiteral("Password"), QString()), QStringLiteral("pw"));
  MU_ShowInfo(QStringLiteral("Done"), QStringLiteral("All done"));
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[0].kind, MK_Confirmation);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Close 42"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Really close 42?"));
  EXPECT_EQ(boxes.boxes[0].cancelCaption, QStringLiteral("No"));
  EXPECT_EQ(boxes.boxes[1].kind, MK_Input);
  EXPECT_EQ(boxes.boxes[2].kind, MK_Information);
  EXPECT_EQ(boxes.boxes[2].cancelCaption, QString());
}

}  // namespace
