#pragma once
// The one logging class of the system. A caller builds its line on its own thread and
// queues it; one writer thread shared by every log of the process ("LogWriter") appends the
// queued lines to each file in batches. It runs while at least one log exists.
// Logging never waits for the disk and never raises (except on an object whose destruction
// has begun).

#include <QDateTime>
#include <QString>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UN_GlobalVars.h"
#include "UN_ThreadKit.h"
#include "UN_ThreadPool.h"

// Source of the current local time. Tests replace it to move the log to another day.
using TLogClock = std::function<QDateTime()>;

class TLogWriterHub;

class TTxtFileLog {
 public:
  // Bytes of lines (UTF-8, with their line breaks) that may wait for the writer. A line that
  // does not fit is not kept: the writer counts such lines in a line of their own.
  static constexpr size_t kMaxQueuedBytes = 4u * 1024u * 1024u;
  // A longer line is taken only when the queue is empty, and never one above this.
  static constexpr size_t kMaxLineBytes = 256u * 1024u * 1024u;
  // Of a bounded file (SetMaxFileBytes), the bytes kept for the line that says it is full.
  static constexpr size_t kBoundNoticeRoom = 1024;

  // FileName: full path without date part and extension; Ext with its dot (".log").
  // Creates no file and no folder. A null clock means the system clock.
  TTxtFileLog(const QString& FileName, const QString& Ext, bool AddDateTimeToName,
              TLogClock Clock = nullptr);
  // Completes the lines being written, then writes the lines still queued, in their order.
  ~TTxtFileLog();
  TTxtFileLog(const TTxtFileLog&) = delete;
  TTxtFileLog& operator=(const TTxtFileLog&) = delete;

  // Program style: written only when WriteHovewer or GV_DebugMode is set.
  void Log(const QString& Text, bool WriteHovewer);
  // Component style: numbered lines, always written.
  void Log(const QString& Text);
  // Error style: "id|description|yyyy-mm-dd hh:nn:ss.000", always written.
  void LogError(uint32_t Error_id, const QString& error_description);

  // The most bytes a file of this log may hold, whoever wrote them (0, the default: no bound).
  // Lines are written while they leave kBoundNoticeRoom of it free; the first that does not
  // fit is replaced by one line in the log's style saying that the file is full, and neither
  // it nor any later line is written to that file. A dated log starts each day afresh.
  void SetMaxFileBytes(uint64_t Bytes) { _maxFileBytes.store(Bytes, std::memory_order_relaxed); }

  // Program style only: the word between "<" and ">"; set by the creator after construction.
  TGuarded<QString> _prefix;

 private:
  enum class Style : uint8_t { Program, Component, Error };

  // Builds a complete line (with its line break) into out.
  void BuildProgramLine(std::string& out, QStringView Text);
  void BuildComponentLine(std::string& out, QStringView Text);
  void BuildErrorLine(std::string& out, uint32_t Error_id, QStringView Text);
  void Queue(Style style, const std::string& Line);

  // Writer thread.
  friend class TLogWriterHub;
  // Something for the writer: queued lines, lost lines to count, or the log's end.
  bool HasWork() const;
  // Writes what is queued (batch and ends are the writer's scratch). True when the log is
  // being destroyed and this was its last take: its file is closed.
  bool WriteQueued(std::string& batch, std::vector<uint32_t>& ends);
  // Takes every shard's lines; true when the log is being destroyed (this take is the last).
  bool TakeQueued(uint64_t& lost, Style& lostStyle);
  // Joins the taken lines of all shards into batch/ends in the order they were queued.
  void MergeTaken(std::string& batch, std::vector<uint32_t>& ends);
  void WriteBatch(const std::string& batch, const std::vector<uint32_t>& ends);
  // Appends whole lines to the file, as many as its bound lets in.
  void WriteRange(const std::string& path, const char* data, size_t length);
  // Appends to the open file, after the byte-order mark when bom is set.
  void Append(const char* data, size_t length, bool bom);
  std::string NoticeLine(Style style, const QString& text);
  void WriteLostNotice(uint64_t lost, Style style);
  std::string CurrentPath();
  void CloseFile();

  std::atomic<int32_t> _rowNumber{0};
  const QString _FileName;
  const QString _Ext;
  const bool _AddDateTime;
  const std::string _plainPath;   // FileName + Ext, UTF-8
  const std::string _datedStem;   // FileName + "_", UTF-8
  const std::string _extBytes;    // Ext, UTF-8
  const std::shared_ptr<const TLogClock> _Clock;

  // The queue's locks are held for one append: a thread that finds one taken spins a little
  // before it sleeps.
  class SpinThenSleepMutex {
   public:
    SpinThenSleepMutex();
    ~SpinThenSleepMutex();
    SpinThenSleepMutex(const SpinThenSleepMutex&) = delete;
    SpinThenSleepMutex& operator=(const SpinThenSleepMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

   private:
    pthread_mutex_t _m;
  };

  // One queued line: its place in the order of all queued lines and where it ends.
  struct QueuedLine {
    uint64_t seq;
    uint32_t end;
  };

  // The queue is spread over shards so that callers on many threads rarely meet on one lock;
  // a thread keeps its shard. Each line takes its number from one counter under its shard's
  // lock, and the writer, holding every shard's lock at once, takes them all and merges the
  // lines by that number: the file keeps the order in which lines were queued.
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    SpinThenSleepMutex mutex;
    std::string lines;
    std::vector<QueuedLine> ends;
    uint64_t lost = 0;       // lines that found the queue full
    uint64_t lostSeq = 0;    // where the first of them came in the order
    Style lostStyle = Style::Component;
  };
  Shard _shards[kShards];
  std::atomic<uint64_t> _nextSeq{0};
  std::atomic<size_t> _queuedBytes{0};  // of all shards; bounded by kMaxQueuedBytes
  std::atomic<bool> _lostPending{false};
  std::atomic<bool> _stopping{false};   // set with every shard's lock held
  std::atomic<uint64_t> _maxFileBytes{0};
  std::atomic<Style> _lastStyle{Style::Program};  // of the last line queued

  // The writer shared by every log; it sleeps when no log has work, a caller that finds it
  // asleep wakes it, and the destruction waits until it has written this log's last lines.
  TLogWriterHub& _hub;
  bool _retired = false;  // the writer is done with this log (under the hub's lock)

  // Writer thread state.
  int _fd = -1;
  std::string _openPath;
  uint64_t _openDev = 0, _openIno = 0;
  bool _checkedThisBatch = false;
  int64_t _dayStart = 0, _dayEnd = 0;  // seconds of the day of _dayName (system clock)
  std::string _dayName;                // "yyyymmdd"

  std::string _takenLines[kShards];
  std::vector<QueuedLine> _takenEnds[kShards];
};
