#pragma once
// The guarded question of MessageUnit.h (MU_ShowGuardedConfirm) without a wait: the form of the
// questions another computer's message raises, whose handling returns while the question stands.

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
