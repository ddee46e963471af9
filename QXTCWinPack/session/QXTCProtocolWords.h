#pragma once
// The table of the session words: who may send each word, the right it needs and whether its
// handling ends with the activity event. The dispatcher checks sender, direction and right
// once, before any handler runs.

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "UN_ThreadKit.h"

enum class TWordFrom : std::uint8_t {
  Control,  // a controller registered on this host
  Host,     // a host this computer controls
  Either,   // either of the two
};

enum class TWordRight : std::uint8_t {
  None,       // being the right kind of sender is enough
  Control,    // from a controller: one that is not view-only (a host needs nothing more)
  Clipboard,  // the clipboard is shared
  Files,      // a controller with file sharing
};

struct TWordRule {
  QLatin1StringView Word;
  QLatin1StringView Field;  // when not empty: field 2 must be this text
  TWordFrom From;
  TWordRight Right;
  bool Activity;  // the handling ends with the activity event
};

// The rule of a split message (parts as the wire has them); nullptr for a word that has none.
const TWordRule* FindWordRule(const QStringList& Parts);
// The words of files and file transfer.
bool IsFileWord(QStringView Word);

// Who may send a file word. FilesRight: from a controller, the word needs a registered
// controller with file sharing that is not view-only (a host needs nothing more).
struct TFileWordRule {
  QLatin1StringView Word;
  TWordFrom From;
  bool FilesRight;
  bool Activity;  // the handling ends with the activity event
  bool Transfer;  // handed to the file transfer as it stands
};
const TFileWordRule* FindFileWordRule(QStringView Word);

// Bounds the log lines that one peer's messages can cause: within a minute (from the first
// line of that minute) the first PerMinute lines are written and the rest are counted; the
// first line after the minute first reports that count. A peer therefore adds at most
// PerMinute + 1 lines a minute, whatever it sends.
class TPeerLogLimit {
 public:
  explicit TPeerLogLimit(int PerMinute = kPerMinute) : FPerMinute(PerMinute) {}
  struct TDecision {
    std::int64_t LeftOut = 0;  // lines of the peer's last minute that were not written
    bool Write = false;        // whether this line is written
  };
  TDecision Admit(const QString& IdPeer, std::int64_t NowMs);

  static constexpr int kPerMinute = 10;
  static constexpr std::int64_t kMinuteMs = 60000;
  // Peers whose minute has ended are forgotten once this many are kept.
  static constexpr std::size_t kMaxPeers = 256;

 private:
  struct TWindow {
    std::int64_t Start = 0;
    int Written = 0;
    std::int64_t LeftOut = 0;
  };
  const int FPerMinute;
  std::mutex FLock;
  std::map<QString, TWindow> FPeers;
};

// Runs texts one after another on one thread of its own, in the order they were queued.
// Its thread keeps the state it needs itself, so the queue may go from any thread, also
// from its own (the thread then ends after the current text; the thread kit joins it).
class TOrderedTextQueue {
 public:
  using TWork = std::function<void()>;
  explicit TOrderedTextQueue(QString Origin);
  ~TOrderedTextQueue();
  TOrderedTextQueue(const TOrderedTextQueue&) = delete;
  TOrderedTextQueue& operator=(const TOrderedTextQueue&) = delete;
  // Queues Work; false once the queue stops, or when its bound of pending works is reached.
  bool Post(TWork Work);

  static constexpr std::size_t kMaxPending = 100000;

 private:
  TOrderedQueue FQueue;
};
