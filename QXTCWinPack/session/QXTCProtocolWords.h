#pragma once
// The table of the session words: for each word (and field 2, where that decides) the form
// it is read in, the right it needs, who may send it, whether its handling ends with the
// activity event, and its handler. The dispatcher checks sender, direction and right once,
// then calls the row's handler.

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "QXTCSessionPart.h"
#include "QXTCTextWordCodec.h"
#include "UN_ThreadKit.h"

class TQXTCDesktopControl;

enum class TWordFrom : std::uint8_t {
  Control,  // a controller registered on this host
  Host,     // a host this computer controls
  Either,   // either of the two
};

enum class TWordRight : std::uint8_t {
  None,       // being the right kind of sender is enough
  Control,    // from a controller: one that is not view-only (a host needs nothing more)
  Clipboard,  // the clipboard is shared
  Files,      // a sender with file sharing
  // From a controller: one with file sharing that is not view-only (a host needs nothing more).
  ControlFiles,
  // ControlFiles, or a controller that is not view-only sending back a file for this side's
  // clipboard while the clipboard is shared.
  ControlFilesOrClipboard,
};

// The form a word is read in.
enum class TWordParser : std::uint8_t {
  Pipe,  // fields between bars
  Json,  // one JSON object, the word its "Command"
  Either,  // either of the two (the file words): the handler reads the form it gets
};

// The file transfer's handler of a file-transfer word: the file transfer keeps one for each
// value and finds it through the word's row.
enum class TFileCommand : std::uint8_t {
  None,  // not a file-transfer word
  ReceiveFile,
  SendMeFile,
  FileLocked,
  InfoFile,
  SendMeChunk,
  GroupHeld,  // "Checkusum10OK"
  SendFile,
  ProgFile,
  CheckingFile,
  FileComplete,
  FileError,
  VerFFailed,
  IsVerifyEnded,
  StopTransferFile,
  StopSending,  // "STDDFI", "STCLFI"
  StopReceiveClipboard,
  SendClipboardFile,  // "RCPFILE"
  Count,
};

// What a handler gets: the component, the sender as the dispatcher found it, and the word in
// the form its row reads (Json set for the JSON form).
struct TWordCall {
  TQXTCDesktopControl& Session;
  const TPeerRef& Sender;
  const TQXTCWordSender& From;
  const corvane::protocol::TTextWord& Text;
  const QString& Data;
  const nlohmann::ordered_json* Json = nullptr;
  // Set by a handler whose own checks refused the word: no activity event follows.
  mutable bool Refused = false;
  QString Field(qsizetype Index) const { return Text.Field(Index); }
  // The word: field 1 of the pipe form, the "Command" of the JSON form.
  QString Word() const;
};
using TWordHandler = void (*)(const TWordCall& Call);

struct TWordRule {
  QLatin1StringView Word;
  QLatin1StringView Field;  // when not empty: field 2 must be this text
  TWordParser Parser;
  TWordRight Right;
  TWordFrom From;
  bool Activity;  // the handling ends with the activity event
  TWordHandler Handler;
  TFileCommand Command = TFileCommand::None;
};

// The rule of a pipe word; nullptr for a word that has none.
const TWordRule* FindWordRule(const corvane::protocol::TTextWord& Word);
const TWordRule* FindWordRule(const QStringList& Parts);
// The rule of a JSON command; nullptr for a command that has none.
const TWordRule* FindJsonRule(QStringView Command);
// The row of a file-transfer word (either form); nullptr for any other word.
const TWordRule* FindFileTransferRule(QStringView Word);

// Why Rule refuses a word from From; nullptr when it is admitted. SharesFiles: the sender's
// file sharing; Parts, or Json for the JSON form: the word (a file offered for this side's
// clipboard is told by its flags).
const char* WordRefusal(const TWordRule& Rule, const TQXTCWordSender& From, bool SharesFiles, bool ShareClipboard,
                        const QStringList& Parts, const nlohmann::ordered_json* Json);

// The handlers of the rows, and the dispatchers that call them (QXTCSessionWords.cpp). They
// reach the component's members: the component names this its friend.
struct TQXTCSessionWords {
  static void DispatchText(TQXTCDesktopControl& Session, const TPeerRef& Sender, const QString& Data);
  static void DispatchJson(TQXTCDesktopControl& Session, const TPeerRef& Sender, const nlohmann::ordered_json& Data);
  // Words of other parts of the session.
  static void Screen(const TWordCall& C);
  static void Print(const TWordCall& C);
  // The host.
  static void ImAlive(const TWordCall& C);
  static void ReRights(const TWordCall& C);
  static void QueryGUI(const TWordCall& C);
  static void HostInfo(const TWordCall& C);
  static void ExecCall(const TWordCall& C);
  static void ExecInvite(const TWordCall& C);
  static void ExecCommand(const TWordCall& C);
  static void PrivacyScreenOff(const TWordCall& C);
  static void PrivacyScreenOn(const TWordCall& C);
  static void PrivacyScreenState(const TWordCall& C);
  static void GetClip(const TWordCall& C);
  static void GetClipFiles(const TWordCall& C);
  static void ClipboardSignal(const TWordCall& C);
  static void SimulateInput(const TWordCall& C);
  static void LogonActive(const TWordCall& C);
  // The controller.
  static void AreYouAlive(const TWordCall& C);
  static void Close(const TWordCall& C);
  static void HeartBeat(const TWordCall& C);
  static void Rights(const TWordCall& C);
  static void GUIState(const TWordCall& C);
  static void ChangingMonitor(const TWordCall& C);
  static void ScreenInfo(const TWordCall& C);
  static void MonitorResolutions(const TWordCall& C);
  static void MonitorsChanged(const TWordCall& C);
  static void ResolutionChanged(const TWordCall& C);
  static void PrivateMode(const TWordCall& C);
  static void Quality(const TWordCall& C);
  static void RemovedFromBook(const TWordCall& C);
  static void Pointer(const TWordCall& C);
  static void Nothing(const TWordCall& C);
  // Files: the host's files for a controller's browser and their answers, and the words of
  // the file transfer.
  static void FileBrowse(const TWordCall& C);
  static void FileTransfer(const TWordCall& C);
};
// The words of files and file transfer.
bool IsFileWord(QStringView Word);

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
