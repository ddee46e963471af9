/*
 * Runs journalctl for a bounded time, parses its output as one JSON object a line and turns the
 * entries into an XML document shaped like a Windows event export. The log name picks the journal
 * matches, the process output is collected in memory, and writeDocument produces the file.
 * Failures before that point go through writeDocument too, with a note and no entries, and each
 * returns a non-zero code. The only shared state is the program name, kept under a mutex.
 */
#include "EventLog.h"

#include "MachineRoot.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QXmlStreamWriter>

#include <algorithm>

namespace corvane::platform {

namespace {

// Guards gProgram, which may be set on one thread while an export on another reads it; readers
// take a copy.
QMutex gProgramMutex;
QString gProgram;

QString journalProgram() {
  QMutexLocker lock(&gProgramMutex);
  return gProgram.isEmpty() ? QStringLiteral("journalctl") : gProgram;
}

// Matches of journalctl for a log name; empty for logs without an equivalent.
QStringList matchesFor(const QString& logName) {
  // journalctl joins matches on the same field with OR, so an entry from any one of these
  // transports is taken.
  if (logName.compare(QLatin1String("Application"), Qt::CaseInsensitive) == 0)
    return {QStringLiteral("_TRANSPORT=journal"), QStringLiteral("_TRANSPORT=syslog"),
            QStringLiteral("_TRANSPORT=stdout")};
  if (logName.compare(QLatin1String("System"), Qt::CaseInsensitive) == 0)
    return {QStringLiteral("_TRANSPORT=kernel"), QStringLiteral("_TRANSPORT=audit"),
            QStringLiteral("_TRANSPORT=driver")};
  return {};
}

// A journal field as text: journald gives a string, or an array of bytes for texts that
// are not valid UTF-8.
QString fieldText(const QJsonObject& entry, const char* name) {
  const QJsonValue v = entry.value(QLatin1String(name));
  if (v.isArray()) {
    QByteArray bytes;
    // Each array element is one byte as a number: 72, 105 becomes "Hi". Bytes that are not valid
    // UTF-8 turn into replacement characters.
    for (const QJsonValue& b : v.toArray()) bytes.append(char(b.toInt()));
    return QString::fromUtf8(bytes);
  }
  return v.toString();
}

// Journal priority (0 emerg .. 7 debug) to the event level of the Windows logs
// (1 critical, 2 error, 3 warning, 4 information, 5 verbose).
int levelOf(const QString& priority) {
  bool ok = false;
  const int p = priority.toInt(&ok);
  // An entry without a readable priority counts as information.
  if (!ok) return 4;
  if (p <= 2) return 1;
  if (p == 3) return 2;
  if (p == 4) return 3;
  if (p <= 6) return 4;
  return 5;
}

bool writeDocument(const QString& fileName, const QString& logName, const QString& note,
                   const QList<QJsonObject>& entries) {
  // Built in memory first, so an XML error is known before the target file is touched.
  QByteArray document;
  QXmlStreamWriter xml(&document);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("Events"));
  xml.writeAttribute(QStringLiteral("Log"), logName);
  xml.writeAttribute(QStringLiteral("Source"), QStringLiteral("journalctl"));
  if (!note.isEmpty()) xml.writeComment(QLatin1Char(' ') + note + QLatin1Char(' '));
  for (const QJsonObject& e : entries) {
    xml.writeStartElement(QStringLiteral("Event"));
    xml.writeStartElement(QStringLiteral("System"));
    QString provider = fieldText(e, "SYSLOG_IDENTIFIER");
    // Entries without a syslog identifier are named after the process's command name.
    if (provider.isEmpty()) provider = fieldText(e, "_COMM");
    xml.writeEmptyElement(QStringLiteral("Provider"));
    xml.writeAttribute(QStringLiteral("Name"), provider);
    xml.writeTextElement(QStringLiteral("Level"), QString::number(levelOf(fieldText(e, "PRIORITY"))));
    // The journal counts microseconds: 1500999 becomes 1500 ms, written as 1.500 seconds after the
    // epoch. A missing field reads as 0, the epoch itself.
    const qint64 micros = fieldText(e, "__REALTIME_TIMESTAMP").toLongLong();
    xml.writeEmptyElement(QStringLiteral("TimeCreated"));
    xml.writeAttribute(QStringLiteral("SystemTime"),
                       QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toString(Qt::ISODateWithMs));
    xml.writeTextElement(QStringLiteral("Computer"), fieldText(e, "_HOSTNAME"));
    xml.writeEndElement();
    // Control characters other than tab and line ends are not allowed in XML.
    QString message = fieldText(e, "MESSAGE");
    for (QChar& c : message)
      if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
        c = QLatin1Char(' ');
    xml.writeTextElement(QStringLiteral("Message"), message);
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return !xml.hasError() && writeFileAtomically(fileName, document, 0644);
}

}  // namespace

void setJournalProgram(const QString& program) {
  QMutexLocker lock(&gProgramMutex);
  gProgram = program;
}

int exportEventLog(const QString& logName, int count, bool onlyErrors, const QString& fileName, int timeoutMs) {
  const QStringList matches = matchesFor(logName);
  // An unknown log name ends here, before any process is started.
  if (matches.isEmpty()) {
    writeDocument(fileName, logName,
                  QStringLiteral("There is no event log \"%1\" on this system.").arg(logName), {});
    return 1;
  }
  QStringList args{QStringLiteral("--no-pager"), QStringLiteral("--quiet"), QStringLiteral("--output=json"),
                   QStringLiteral("--reverse"), QStringLiteral("--lines=%1").arg(count)};
  if (onlyErrors) args << QStringLiteral("--priority=0..3");
  args << matches;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(journalProgram(), args, QIODevice::ReadOnly);
  if (!process.waitForStarted(timeoutMs)) {
    writeDocument(fileName, logName,
                  QStringLiteral("The system journal cannot be read here (journalctl: %1).").arg(process.errorString()),
                  {});
    return 2;
  }
  QByteArray output;
  bool finished = false;
  QDeadlineTimer deadline(timeoutMs);
  // Waits in slices of at most a second and moves what has arrived into output after each one. The
  // deadline is counted from here, after the program has started.
  while (!finished && !deadline.hasExpired()) {
    finished = process.waitForFinished(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    output += process.readAllStandardOutput();
    // waitForFinished also returns false when the process is no longer running, so its state
    // decides; otherwise an ended process would be waited for until the deadline.
    if (!finished && process.state() == QProcess::NotRunning) finished = true;
  }
  if (!finished) {
    process.kill();
    // Gives the killed process up to a second to be reaped before the QProcess object is
    // destroyed. Output read so far is dropped.
    process.waitForFinished(1000);
    writeDocument(fileName, logName, QStringLiteral("journalctl did not answer in time."), {});
    return 3;
  }
  output += process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    const QString why = QString::fromUtf8(process.readAllStandardError()).trimmed();
    writeDocument(fileName, logName,
                  QStringLiteral("journalctl failed (exit code %1): %2").arg(process.exitCode()).arg(why), {});
    // journalctl's own exit code is passed on; 4 covers an abnormal end whose code reads 0.
    return process.exitCode() != 0 ? process.exitCode() : 4;
  }
  QList<QJsonObject> entries;
  for (const QByteArray& line : output.split('\n')) {
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
    // Blank or unparsable lines, such as the empty piece after the last line end, give no object
    // and are skipped.
    if (doc.isObject()) entries.append(doc.object());
    if (entries.size() >= count) break;
  }
  const QString note = entries.isEmpty() ? QStringLiteral("The system journal holds no such entries.") : QString();
  // An empty result is still a success: the file carries the note and 0 is returned. 5 means the
  // document could not be written.
  return writeDocument(fileName, logName, note, entries) ? 0 : 5;
}

}  // namespace corvane::platform
