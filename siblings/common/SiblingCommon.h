#pragma once
// What every sibling program shares: reading its command line ("-name=value" arguments), its
// log file in the program's log folder, and its connection to the main program's pipe server
// ("clientremotepipeipworks" + the main program's process id), on which it announces itself
// and exchanges one JSON object per line. Received lines are handed to the Qt main thread.
// The program ends when the main program's pipe closes.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "LocalPipe.h"
// Each sibling program places its version record (CORVANE_VERSION_RECORD) beside its main.
#include "VersionRecord.h"

class QMimeData;
class QSocketNotifier;

namespace corvane::sibling {

class Args {
 public:
  explicit Args(const QStringList& arguments);
  QString value(const QString& name) const { return values_.value(name.toLower()); }
  bool flag(const QString& name) const { return value(name) == QLatin1String("1"); }
  qint64 pid() const { return value(QStringLiteral("pid")).toLongLong(); }

 private:
  QHash<QString, QString> values_;
};

// Opens "<log folder>/<name>.log" as the program's log; every line is written with debug on.
// Dated: "<name>_yyyymmdd.log", a new file each day, as the main program's log. Its lines carry
// what the main program's carry: this process's id, session and user, and the version record
// of the program file (every sibling program carries one).
void openLog(const QString& name, bool debug, bool dated = false);

// Loads the language table Name (from "-language=" or a language line) when it is one of the
// program's; true when it did.
bool applyLanguage(const QString& Name);
// A language line (CHANGELANG): its table is loaded and Window's texts shown in it; true when
// the line named a language of the program.
bool changeLanguage(const nlohmann::ordered_json& Line, QObject* Window);

// Exactly nine digits: the only form of a peer ID that may name a room or go into a line.
bool isPeerId(const QString& id);

// A text value of a JSON object ("" when absent; other values as their JSON).
QString text(const nlohmann::ordered_json& object, const char* key);
// One pipe line: the object, UTF-8, forward slashes not escaped.
QString pipeLine(const nlohmann::ordered_json& object);

// A text that came from a peer, for the clipboard: it carries the private format
// "CorvaneRemote_DataObject", by which the clipboard watcher knows the program's own writes and
// does not report them back to the peers (they would go round between the two computers).
QMimeData* clipboardTextFromPeer(const QString& text);
// What a clipboard watcher finds in clipboard content (null reads as empty), from one look at
// its formats. An X11 clipboard without an owner answers every question anew, and an owner that
// takes it meanwhile answers the next one: asked one by one, the questions could find no mark on
// the empty clipboard and then the text of a peer's write, which would go back to the peers.
struct ClipboardFormats {
  bool Empty = true;     // no format at all (no owner, or one that names none)
  bool FromPeer = false; // carries the mark above
  bool Urls = false;     // a list of addresses (files)
  bool Text = false;     // a text, or addresses read as text
};
ClipboardFormats clipboardFormats(const QMimeData* data);

// SIGTERM and SIGINT (log-out, shutdown, the main program's end, Ctrl+C) while the object lives:
// the handler only wakes the main thread, where OnSignal runs, in the event loop, so that the
// program ends in order (its destructors run: what it keeps in the runtime folder goes). One
// at a time in a process; at its end both signals end the process again as they do by default.
class CloseSignals {
 public:
  explicit CloseSignals(std::function<void()> OnSignal);
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;
  bool installed() const { return notifier_ != nullptr; }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

class MainPipe : public QObject {
  Q_OBJECT
 public:
  ~MainPipe() override;
  // Connects to the main program's pipe and announces clientType ("WHOIAM").
  bool connectTo(qint64 mainPid, const QString& clientType, int timeoutMs);
  bool send(const nlohmann::ordered_json& line);

 signals:
  // A line of the main program (a JSON object with "command"), on the main thread.
  void lineReceived(const nlohmann::ordered_json& line);
  void disconnected();

 private:
  platform::PipeClient client_;
};

}  // namespace corvane::sibling
