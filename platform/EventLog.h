#pragma once
// What Linux keeps in place of the Windows event logs: the systemd journal, read with
// journalctl. "Application" stands for the messages of user-space programs, "System" for
// those of the kernel (kernel, audit and driver transports); other logs do not exist here.

#include <QString>

namespace corvane::platform {

// Writes the count newest entries of the log (newest first; onlyErrors: priorities emerg to
// err, that is critical and error) to fileName as an XML document in UTF-8 with one root
// element. Returns 0 when the journal was read and the file written. A log without an
// equivalent, a missing journalctl or a failing one still leaves a file whose root element
// carries a comment saying why, and gives a non-zero result. The reader is bounded by
// timeoutMs and killed after it.
int exportEventLog(const QString& logName, int count, bool onlyErrors, const QString& fileName,
                   int timeoutMs = 60000);

// The journalctl program used (tests point it at a stand-in); empty = "journalctl".
void setJournalProgram(const QString& program);

}  // namespace corvane::platform
