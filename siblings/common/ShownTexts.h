#pragma once
// What a sibling's window draws, for the checks of each language: the texts of its visible
// labels, buttons and column captions, and those among them that have less room than the text
// needs (a person would see them cut).

#include <QString>
#include <QStringList>

class QWidget;

namespace corvane::sibling {

struct TShownTexts {
  QStringList Shown;
  QStringList Cut;
};
TShownTexts shownTexts(const QWidget* Window);

// In debug mode, writes "[Tag] texts shown: a | b | ..." and "[Tag] texts cut: ..." (empty
// when every text has its room) to the log.
void logShownTexts(const QString& Tag, const QWidget* Window);

}  // namespace corvane::sibling
