#pragma once
// Where the platform layer's log lines go. The program installs its main log as the sink at
// start-up; until then forced lines go to the standard error output and the others are
// dropped. Texts begin with the writing routine in square brackets.

#include <QString>

#include <functional>

namespace corvane::platform {

using LogSink = std::function<void(const QString& text, bool forced)>;

void setLogSink(LogSink sink);
void platformLog(const QString& text, bool forced = false);

}  // namespace corvane::platform
