#pragma once
// Answers the program's message boxes without a person: while an object lives, every box is
// recorded (kind, title, text, button captions) and answered at once with the next scripted
// result (MU_mrOk when the script is empty); an input box gets the scripted text typed in.
// Header only: link the test with corvane_foundation.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <deque>
#include <vector>

#include "MessageUnit.h"

namespace corvane::test {

class ScriptedMessageBoxes : public IMessageBoxPresenter {
 public:
  struct Box {
    int kind;
    QString title;
    QString text;
    QString okCaption;
    QString cancelCaption;  // empty when the box has one button
  };
  struct Answer {
    int result = MU_mrOk;
    QString typed;  // for input boxes
  };

  ScriptedMessageBoxes() { MU_SetPresenter(this); }
  ~ScriptedMessageBoxes() override { MU_SetPresenter(nullptr); }
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void answer(int result, const QString& typed = QString()) { script.push_back({result, typed}); }

  int Present(TMessageForm& form) override {
    boxes.push_back({form.Kind, form.Title(), form.MessageLabel->text(), form.OkButton->text(),
                     form.btnAnnulla->isHidden() ? QString() : form.btnAnnulla->text()});
    Answer a;
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    }
    form.scEdit_Input->setText(a.typed);
    return a.result;
  }

  std::vector<Box> boxes;
  std::deque<Answer> script;
};

}  // namespace corvane::test
