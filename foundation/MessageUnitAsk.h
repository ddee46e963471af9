#pragma once
// Boxes of MessageUnit.h without a wait: the guarded question (MU_ShowGuardedConfirm), the form of
// the questions another computer's message raises, and any box a server's or another computer's
// message shows; the message's handling returns while the box stands.

#include <QString>
#include <QStringList>

#include <functional>

// The box shows and the call returns; OnAnswer(true for Yes) runs later on the main thread, after
// the box has closed. Until OnAnswer has returned the question counts as open: the same question
// (by its title) asked meanwhile, here or through MU_ShowGuardedConfirm, is answered No at once
// (OnAnswer with false before the call returns) and logged, without a box. Yes is guarded as in
// MU_ShowGuardedConfirm. A test's presenter (MU_SetPresenter) answers the box before the call
// returns.
void MU_AskGuardedConfirm(const QString& Title, const QString& Text, const QStringList& Values, int YesAfterMs,
                          std::function<void(bool Yes)> OnAnswer, bool StayOnTop = false);

// MU_ShowMessageForm without a wait: the box shows and the call returns; OnResult(the modal
// result) runs later on the main thread, after the box has closed (by a button, its close
// button or, with IntervalMs above 0, by itself). A test's presenter answers the box before
// the call returns.
void MU_ShowMessageFormLater(int Kind, const QString& Title, const QString& Text, const QStringList& Values,
                             int IntervalMs, std::function<void(int Result)> OnResult, bool StayOnTop = false,
                             bool LongMessage = false, bool OkOnAutoClose = false);
