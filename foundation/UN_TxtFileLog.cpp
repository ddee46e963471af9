#include "UN_TxtFileLog.h"

#include <QStringEncoder>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <exception>

namespace {

// The fields of one local time; building QDateTime values is too slow for a log call.
struct Moment {
  int year, month, day, hour, minute, second, msec;
};

Moment systemMoment() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // localtime_r takes a process-wide lock: each thread converts a second only once.
  thread_local time_t lastSecond = -1;
  thread_local tm local{};
  if (ts.tv_sec != lastSecond) {
    ::localtime_r(&ts.tv_sec, &local);
    lastSecond = ts.tv_sec;
  }
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

Moment clockNow(const std::shared_ptr<const TLogClock>& clock) {
  if (clock && *clock) {
    const QDateTime now = (*clock)();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
  }
  return systemMoment();
}

// Appends value as exactly `width` decimal digits.
char* digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Appends the moment formatted by a pattern of the letters Y (4-digit year), M, D, h, m, s
// (two digits each) and z (three digits); every other character is copied.
void appendMoment(std::string& out, const Moment& m, const char* pattern) {
  char buffer[48];
  char* o = buffer;
  for (const char* p = pattern; *p != 0 && o < buffer + sizeof(buffer) - 4; ++p) {
    switch (*p) {
      case 'Y': o = digits(o, m.year, 4); break;
      case 'M': o = digits(o, m.month, 2); break;
      case 'D': o = digits(o, m.day, 2); break;
      case 'h': o = digits(o, m.hour, 2); break;
      case 'm': o = digits(o, m.minute, 2); break;
      case 's': o = digits(o, m.second, 2); break;
      case 'z': o = digits(o, m.msec, 3); break;
      default: *o++ = *p;
    }
  }
  out.append(buffer, size_t(o - buffer));
}

template <class Int>
void appendNumber(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, size_t(result.ptr - buffer));
}

// Appends text as UTF-8: plain ASCII directly, anything else through the encoder.
void appendUtf8(std::string& out, QStringView text) {
  const qsizetype n = text.size();
  const char16_t* p = text.utf16();
  const size_t start = out.size();
  out.resize(start + size_t(n));
  char* o = out.data() + start;
  qsizetype i = 0;
  for (; i < n && p[i] < 0x80; ++i) o[i] = static_cast<char>(p[i]);
  if (i == n) return;
  out.resize(start + size_t(i));
  QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  const QStringView rest = text.mid(i);
  const size_t at = out.size();
  out.resize(at + size_t(encoder.requiredSpace(rest.size())));
  char* end = encoder.appendToBuffer(out.data() + at, rest);
  out.resize(size_t(end - out.data()));
}

// The start of a program-style line up to the time, kept by each thread for the log it used
// last and built again when any value in it changes. Versions of guarded values are unique
// across all of them, so a new log object at the address of an old one is never taken for it.
struct ProgramHeader {
  const void* owner = nullptr;
  uint64_t prefix = 0, processUser = 0, sessionUser = 0;
  int32_t processId = 0, sessionId = 0;
  int32_t version[4] = {};
  bool valid = false;
  std::string text;
};

bool sameVersion(const int32_t (&a)[4], const CT_ProgramVersionInfo& b) {
  return a[0] == b.Major && a[1] == b.Minor && a[2] == b.Release && a[3] == b.Build;
}

std::string utf8(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// Scratch of the calling thread for one line; keeps its capacity between calls.
std::string& scratch() {
  thread_local std::string line;
  line.clear();
  return line;
}

const char kBom[] = "\xEF\xBB\xBF";

}  // namespace


// The one writer thread of every log of the process: the worker of a pool of one ("LogWriter"),
// whose one item is the writing itself. It sleeps while no log has work; a round writes, for
// each log that has some, what that log queued. A log's lines are written by this one thread
// in their order; a log being destroyed is written out, its file closed, and only then let
// go. The pool is made with the first log and ends with the last one (which joins its
// worker); the next log makes another.
class TLogWriterHub {
 public:
  static TLogWriterHub& Get() {
    static TLogWriterHub* const hub = new TLogWriterHub;  // kept to the process's end
    return *hub;
  }

  void Add(TTxtFileLog* log) {
    std::unique_ptr<TThreadPool> ended;
    {
      std::lock_guard lock(_lock);
      _logs.push_back(log);
      if (!_running) {
        // One that ended with the last log is joined outside the lock it leaves through.
        ended = std::move(_writer);
        _writer = std::make_unique<TThreadPool>([this](void*, TSimpleThread*) { Loop(); }, 1, nullptr,
                                                QStringLiteral("LogWriter"),
                                                [](const QString& Line) { qWarning("%s", qPrintable(Line)); });
        _writer->Add(nullptr);
        _running = true;
      }
    }
    ended.reset();
  }

  // The log's end is set: waits until the writer has written its last lines.
  void Remove(TTxtFileLog* log) {
    std::unique_ptr<TThreadPool> ended;
    {
      std::unique_lock lock(_lock);
      _changed.notify_all();
      _changed.wait(lock, [log] { return log->_retired; });
      if (!_running) ended = std::move(_writer);
    }
    ended.reset();  // the last log joins the writer
  }

  // From a caller that queued a line: wakes the writer when it sleeps.
  void Wake() {
    if (_waiting.load() && _waiting.exchange(false)) {
      { std::lock_guard lock(_lock); }
      _changed.notify_all();
    }
  }

 private:
  void Loop() {
    std::string batch;
    std::vector<uint32_t> ends;
    std::vector<TTxtFileLog*> round, done;
    std::unique_lock lock(_lock);
    for (;;) {
      // The sleep is announced again before every look, under the lock a waking caller takes
      // too: no wake is lost.
      _changed.wait(lock, [this] {
        _waiting.store(true);
        return std::any_of(_logs.begin(), _logs.end(), [](const TTxtFileLog* log) { return log->HasWork(); });
      });
      _waiting.store(false);
      round.clear();
      for (TTxtFileLog* log : _logs)
        if (log->HasWork()) round.push_back(log);
      lock.unlock();
      // Only this thread lets a log go: those of the round stay alive until then.
      done.clear();
      for (TTxtFileLog* log : round)
        if (log->WriteQueued(batch, ends)) done.push_back(log);
      lock.lock();
      for (TTxtFileLog* log : done) {
        _logs.erase(std::find(_logs.begin(), _logs.end(), log));
        log->_retired = true;
      }
      if (!done.empty()) _changed.notify_all();
      if (_logs.empty()) {
        _running = false;
        return;
      }
    }
  }

  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<TTxtFileLog*> _logs;
  std::atomic<bool> _waiting{false};
  bool _running = false;
  std::unique_ptr<TThreadPool> _writer;
};

TTxtFileLog::TTxtFileLog(const QString& FileName, const QString& Ext, bool AddDateTimeToName,
                         TLogClock Clock)
    : _FileName(FileName),
      _Ext(Ext),
      _AddDateTime(AddDateTimeToName),
      _plainPath(utf8(FileName + Ext)),
      _datedStem(utf8(FileName + QLatin1Char('_'))),
      _extBytes(utf8(Ext)),
      _Clock(Clock ? std::make_shared<const TLogClock>(std::move(Clock)) : nullptr),
      _hub(TLogWriterHub::Get()) {
  // The writer's own failures cannot go into a log: they go to the standard error output.
  _hub.Add(this);
}

TTxtFileLog::~TTxtFileLog() {
  {
    // With every shard's lock held no caller is between its check and its append.
    for (Shard& shard : _shards) shard.mutex.lock();
    _stopping.store(true);
    for (Shard& shard : _shards) shard.mutex.unlock();
  }
  // The writer writes every line still queued and closes the file before it lets go.
  _hub.Remove(this);
}

// ---- The caller's side ---------------------------------------------------------------------

void TTxtFileLog::BuildProgramLine(std::string& out, QStringView Text) {
  thread_local ProgramHeader cache;
  const CT_ProgramVersionInfo& v = GV_ProgramVersion;
  const uint64_t prefix = _prefix.version(), processUser = GV_ProcessUserName.version(),
                 sessionUser = GV_SessionUserName.version();
  const int32_t processId = GV_ProcessId.load(), sessionId = GV_SessionId.load();
  if (!cache.valid || cache.owner != this || cache.prefix != prefix || cache.processUser != processUser ||
      cache.sessionUser != sessionUser || cache.processId != processId || cache.sessionId != sessionId ||
      !sameVersion(cache.version, v)) {
    std::string& h = cache.text;
    h.clear();
    h += '<';
    appendUtf8(h, _prefix.get());
    h += "> [";
    appendNumber(h, processId);
    h += '|';
    appendNumber(h, sessionId);
    h += '|';
    appendUtf8(h, GV_ProcessUserName.get());
    h += '|';
    appendUtf8(h, GV_SessionUserName.get());
    h += ']';
    appendNumber(h, v.Major);
    h += '.';
    appendNumber(h, v.Minor);
    h += '.';
    appendNumber(h, v.Release);
    h += '.';
    appendNumber(h, v.Build);
    h += " - ";
    cache.owner = this;
    cache.prefix = prefix;
    cache.processUser = processUser;
    cache.sessionUser = sessionUser;
    cache.processId = processId;
    cache.sessionId = sessionId;
    cache.version[0] = v.Major;
    cache.version[1] = v.Minor;
    cache.version[2] = v.Release;
    cache.version[3] = v.Build;
    cache.valid = true;
  }
  out += cache.text;
  appendMoment(out, clockNow(_Clock), "h:m.s.z");
  out += " - ";
  appendUtf8(out, Text);
  out += "\r\n";
}

void TTxtFileLog::BuildComponentLine(std::string& out, QStringView Text) {
  const int32_t row = _rowNumber.fetch_add(1) + 1;
  out += '[';
  appendNumber(out, row);
  out += "] ";
  appendMoment(out, clockNow(_Clock), "D/M/Y h:m.s.z");
  out += " - ";
  appendUtf8(out, Text);
  out += "\r\n";
}

void TTxtFileLog::BuildErrorLine(std::string& out, uint32_t Error_id, QStringView Text) {
  appendNumber(out, Error_id);
  out += '|';
  appendUtf8(out, Text);
  out += '|';
  appendMoment(out, clockNow(_Clock), "Y-M-D h:m:s.000");
  out += "\r\n";
}

void TTxtFileLog::Log(const QString& Text, bool WriteHovewer) {
  if (!WriteHovewer && !GV_DebugMode.load()) return;
  std::string& line = scratch();
  BuildProgramLine(line, Text);
  Queue(Style::Program, line);
}

void TTxtFileLog::Log(const QString& Text) {
  std::string& line = scratch();
  BuildComponentLine(line, Text);
  Queue(Style::Component, line);
}

void TTxtFileLog::LogError(uint32_t Error_id, const QString& error_description) {
  std::string& line = scratch();
  BuildErrorLine(line, Error_id, error_description);
  Queue(Style::Error, line);
}

TTxtFileLog::SpinThenSleepMutex::SpinThenSleepMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&_m, &attr);
  pthread_mutexattr_destroy(&attr);
}
TTxtFileLog::SpinThenSleepMutex::~SpinThenSleepMutex() { pthread_mutex_destroy(&_m); }
void TTxtFileLog::SpinThenSleepMutex::lock() { pthread_mutex_lock(&_m); }
void TTxtFileLog::SpinThenSleepMutex::unlock() { pthread_mutex_unlock(&_m); }
bool TTxtFileLog::SpinThenSleepMutex::try_lock() { return pthread_mutex_trylock(&_m) == 0; }

namespace {
// The shard of the calling thread: threads take them in turn.
size_t threadShard(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}
}  // namespace

void TTxtFileLog::Queue(Style style, const std::string& Line) {
  if (_lastStyle.load(std::memory_order_relaxed) != style) _lastStyle.store(style, std::memory_order_relaxed);
  Shard& shard = _shards[threadShard(kShards)];
  {
    std::lock_guard<SpinThenSleepMutex> lock(shard.mutex);
    if (_stopping.load(std::memory_order_relaxed)) throw EThreadStackFinalized();
    // A single line longer than the bound still goes when nothing else waits.
    size_t queued = _queuedBytes.load();
    bool fits = false;
    for (;;) {
      fits = queued + Line.size() <= kMaxQueuedBytes || (queued == 0 && Line.size() <= kMaxLineBytes);
      if (!fits || _queuedBytes.compare_exchange_weak(queued, queued + Line.size())) break;
    }
    if (!fits) {
      // The writer is far behind (a stalled disk): the line is counted, the caller goes on.
      if (shard.lost++ == 0) {
        shard.lostStyle = style;
        shard.lostSeq = _nextSeq.load();
      }
      _lostPending.store(true);
    } else {
      const uint64_t seq = _nextSeq.fetch_add(1);
      shard.lines.append(Line);
      shard.ends.push_back({seq, static_cast<uint32_t>(shard.lines.size())});
    }
  }
  // Only a caller that finds the writer asleep wakes it. The writer announces its sleep before
  // it looks at the queue a last time, and this caller changed the queue before it looks
  // here: one of the two sees the other.
  _hub.Wake();
}

// ---- The writer ----------------------------------------------------------------------------

bool TTxtFileLog::HasWork() const {
  return _queuedBytes.load() > 0 || _lostPending.load() || _stopping.load();
}

bool TTxtFileLog::TakeQueued(uint64_t& lost, Style& lostStyle) {
  lost = 0;
  uint64_t firstLostSeq = UINT64_MAX;
  size_t taken = 0;
  for (Shard& shard : _shards) shard.mutex.lock();
  for (size_t i = 0; i < kShards; ++i) {
    Shard& shard = _shards[i];
    _takenLines[i].swap(shard.lines);
    _takenEnds[i].swap(shard.ends);
    taken += _takenLines[i].size();
    if (shard.lost) {
      lost += shard.lost;
      if (shard.lostSeq < firstLostSeq) {
        firstLostSeq = shard.lostSeq;
        lostStyle = shard.lostStyle;
      }
      shard.lost = 0;
    }
  }
  _queuedBytes.fetch_sub(taken);
  _lostPending.store(false);
  const bool stop = _stopping.load();  // nothing is queued after this: this take is the last
  for (Shard& shard : _shards) shard.mutex.unlock();
  return stop;
}

void TTxtFileLog::MergeTaken(std::string& batch, std::vector<uint32_t>& ends) {
  // Each shard's lines are in order; the next line is always the lowest number at the head
  // of a shard.
  size_t active[kShards];
  size_t next[kShards] = {};
  size_t count = 0, bytes = 0, lines = 0;
  for (size_t i = 0; i < kShards; ++i) {
    if (_takenEnds[i].empty()) continue;
    active[count++] = i;
    bytes += _takenLines[i].size();
    lines += _takenEnds[i].size();
  }
  batch.reserve(batch.size() + bytes);
  ends.reserve(ends.size() + lines);
  while (count > 0) {
    size_t best = 0;
    uint64_t bestSeq = _takenEnds[active[0]][next[active[0]]].seq;
    for (size_t a = 1; a < count; ++a) {
      const uint64_t seq = _takenEnds[active[a]][next[active[a]]].seq;
      if (seq < bestSeq) {
        bestSeq = seq;
        best = a;
      }
    }
    const size_t i = active[best];
    const std::vector<QueuedLine>& shardEnds = _takenEnds[i];
    // Take the run of this shard's lines that come before every other shard's head.
    uint64_t limit = UINT64_MAX;
    for (size_t a = 0; a < count; ++a)
      if (a != best) limit = std::min(limit, _takenEnds[active[a]][next[active[a]]].seq);
    const size_t first = next[i];
    size_t last = first;
    while (last < shardEnds.size() && shardEnds[last].seq < limit) {
      ends.push_back(uint32_t(batch.size() + shardEnds[last].end - (first ? shardEnds[first - 1].end : 0)));
      ++last;
    }
    const size_t from = first ? shardEnds[first - 1].end : 0;
    batch.append(_takenLines[i], from, shardEnds[last - 1].end - from);
    next[i] = last;
    if (last == shardEnds.size()) active[best] = active[--count];
  }
}

bool TTxtFileLog::WriteQueued(std::string& batch, std::vector<uint32_t>& ends) {
  uint64_t lost = 0;
  Style lostStyle = Style::Component;
  const bool stop = TakeQueued(lost, lostStyle);
  try {
    // One shard alone is written from its own buffer; several are merged first.
    size_t only = kShards, shardsWithLines = 0;
    for (size_t i = 0; i < kShards; ++i)
      if (!_takenEnds[i].empty()) {
        only = i;
        ++shardsWithLines;
      }
    if (shardsWithLines == 1) {
      for (const QueuedLine& line : _takenEnds[only]) ends.push_back(line.end);
      WriteBatch(_takenLines[only], ends);
    } else if (shardsWithLines > 1) {
      MergeTaken(batch, ends);
      WriteBatch(batch, ends);
    }
    // The lines that found the queue full were logged after every line of this batch.
    if (lost) WriteLostNotice(lost, lostStyle);
  } catch (const std::exception& e) {
    qWarning("[TTxtFileLog.WriterLoop] %s", e.what());
  } catch (...) {
    qWarning("[TTxtFileLog.WriterLoop] unknown exception");
  }
  batch.clear();
  ends.clear();
  constexpr size_t kKeep = 1024 * 1024;  // give a burst's memory back
  if (batch.capacity() > kKeep) {
    std::string().swap(batch);
    std::vector<uint32_t>().swap(ends);
  }
  for (size_t i = 0; i < kShards; ++i) {
    _takenLines[i].clear();
    _takenEnds[i].clear();
    if (_takenLines[i].capacity() > kKeep) {
      std::string().swap(_takenLines[i]);
      std::vector<QueuedLine>().swap(_takenEnds[i]);
    }
  }
  if (stop) CloseFile();
  return stop;
}

void TTxtFileLog::WriteBatch(const std::string& batch, const std::vector<uint32_t>& ends) {
  _checkedThisBatch = false;
  if (!_AddDateTime) {
    WriteRange(_plainPath, batch.data(), batch.size());
    return;
  }
  // The day is that of the moment each line is written: a batch that spans midnight is split.
  std::string runPath = CurrentPath();
  size_t runStart = 0, lineStart = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    if (i > 0) {
      std::string path = CurrentPath();
      if (path != runPath) {
        WriteRange(runPath, batch.data() + runStart, lineStart - runStart);
        runPath.swap(path);
        runStart = lineStart;
      }
    }
    lineStart = ends[i];
  }
  WriteRange(runPath, batch.data() + runStart, batch.size() - runStart);
}

std::string TTxtFileLog::CurrentPath() {
  if (!_AddDateTime) return _plainPath;
  std::string path;
  path.reserve(_datedStem.size() + 8 + _extBytes.size());
  path += _datedStem;
  if (_Clock && *_Clock) {
    appendMoment(path, clockNow(_Clock), "YMD");
  } else {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < _dayStart || ts.tv_sec >= _dayEnd || _dayName.empty()) {
      tm local{};
      ::localtime_r(&ts.tv_sec, &local);
      _dayName.clear();
      appendMoment(_dayName, {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0, 0}, "YMD");
      tm start = local;
      start.tm_hour = start.tm_min = start.tm_sec = 0;
      start.tm_isdst = -1;
      tm next = start;
      next.tm_mday += 1;
      _dayStart = ::mktime(&start);
      _dayEnd = ::mktime(&next);
      if (_dayEnd <= ts.tv_sec) _dayEnd = ts.tv_sec + 1;  // odd time zone data: ask again next second
    }
    path += _dayName;
  }
  path += _extBytes;
  return path;
}

void TTxtFileLog::WriteRange(const std::string& path, const char* data, size_t length) {
  if (length == 0) return;
  if (_fd >= 0 && _openPath != path) CloseFile();
  if (_fd >= 0 && !_checkedThisBatch) {
    // Once a batch: the file may have been moved or deleted since; then a new one is made.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_dev) != _openDev || uint64_t(st.st_ino) != _openIno)
      CloseFile();
  }
  bool fresh = false;
  if (_fd < 0) {
    // Folder missing, no permission, a folder in the file's place: these lines are lost.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return;
    }
    _fd = fd;
    _openPath = path;
    _openDev = uint64_t(st.st_dev);
    _openIno = uint64_t(st.st_ino);
    fresh = st.st_size == 0;  // a new (empty) file starts with the byte-order mark
  }
  _checkedThisBatch = true;
  const uint64_t bound = _maxFileBytes.load(std::memory_order_relaxed);
  if (bound == 0) {
    Append(data, length, fresh);
    return;
  }
  // Bounded: the size is that of the file now, whoever else wrote to it. Only the notice
  // takes a file past the room for lines: a file past it is full already.
  struct stat st {};
  if (::fstat(_fd, &st) != 0) return;
  const uint64_t size = uint64_t(st.st_size) + (fresh ? sizeof kBom - 1 : 0);
  const uint64_t forLines = bound > kBoundNoticeRoom ? bound - kBoundNoticeRoom : 0;
  if (size > forLines) return;
  size_t fits = length;
  if (size + length > forLines) {
    const void* lastEnd = ::memrchr(data, '\n', size_t(forLines - size));
    fits = lastEnd ? size_t(static_cast<const char*>(lastEnd) - data) + 1 : 0;
  }
  if (fits > 0) Append(data, fits, fresh);
  if (fits == length) return;
  const std::string notice =
      NoticeLine(_lastStyle.load(std::memory_order_relaxed),
                 QStringLiteral("[TTxtFileLog] the file reached its bound of %1 bytes: the lines after this one are not written").arg(bound));
  if (_fd >= 0 && size + fits + notice.size() <= bound) Append(notice.data(), notice.size(), fresh && fits == 0);
}

void TTxtFileLog::Append(const char* data, size_t length, bool bom) {
  iovec parts[2];
  int count = 0;
  if (bom) parts[count++] = {const_cast<char*>(kBom), 3};
  parts[count++] = {const_cast<char*>(data), length};
  while (count > 0) {
    const ssize_t written = ::writev(_fd, parts, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      CloseFile();  // disk full or gone: the rest of this range is lost
      return;
    }
    size_t done = size_t(written);
    while (count > 0 && done >= parts[0].iov_len) {
      done -= parts[0].iov_len;
      parts[0] = parts[1];
      --count;
    }
    if (count > 0) {
      parts[0].iov_base = static_cast<char*>(parts[0].iov_base) + done;
      parts[0].iov_len -= done;
    }
  }
}

std::string TTxtFileLog::NoticeLine(Style style, const QString& text) {
  std::string line;
  switch (style) {
    case Style::Program: BuildProgramLine(line, text); break;
    case Style::Component: BuildComponentLine(line, text); break;
    case Style::Error: BuildErrorLine(line, 0, text); break;
  }
  return line;
}

void TTxtFileLog::WriteLostNotice(uint64_t lost, Style style) {
  const std::string line = NoticeLine(style, QStringLiteral("[TTxtFileLog] %1 lines were not written: the log queue was full").arg(lost));
  _checkedThisBatch = false;
  WriteRange(CurrentPath(), line.data(), line.size());
}

void TTxtFileLog::CloseFile() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  _openPath.clear();
}
