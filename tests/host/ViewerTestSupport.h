/*
 * Puts a test on both sides of the viewer pipe: it writes as the viewer through FakeViewerProgram,
 * then reads back what the code in between asked of the window and of REST. The recorders append
 * under a mutex of their own and hand out copies, so a test can poll while another thread still
 * records. The function from runner() keeps a pointer to its FakeViewerRest, which has to outlive
 * it. Answers is read without the lock, so fill it before operations start.
 */
#pragma once
// Pieces of the desktop-viewer pipe tests: a window that records what a viewer's commands
// ask of it, a REST stand-in that records each operation with its inputs and fills its
// results, and a viewer program's end of the pipe.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "HostTestSupport.h"
#include "LocalPipe.h"
#include "UN_PipeViewer.h"
#include "UN_RestThread.h"

namespace corvane::test {

// None of the overrides calls its base version: a call leaves one line, the operation's name and
// its arguments parted by blanks, and does nothing else. Tests compare that text, so a changed
// format breaks them.
class ViewerRecordingForm : public TStandInMainForm {
 public:
  void SetAppInForeground(uint64_t h) override { record(QStringLiteral("SetAppInForeground %1").arg(h)); }
  void disablePromptFotNoteAtTheEndOfsession() override { record(QStringLiteral("disablePromptFotNoteAtTheEndOfsession")); }
  bool AddNoteToSession(const QString& s, const QString& n) override {
    // Both values go in with one arg call, so a percent sign in them stays as it is: "a%2" and "b"
    // give "AddNoteToSession a%2 b".
    record(QStringLiteral("AddNoteToSession %1 %2").arg(s, n));
    // The call is recorded even when it is answered with false.
    return noteOk;
  }
  // The quality is recorded as its enum number: ID 123 with value 2 gives "Answer 123 2".
  void Answer(const QString& id, TQXTCVideoQualty q) override { record(QStringLiteral("Answer %1 %2").arg(id).arg(int(q))); }
  void SendToSocketServer(const QString& msg) override { record(QStringLiteral("SendToSocketServer ") + msg); }
  void SendDisconnectHostToServer(const QString& t, const QString& s, const QString& e) override {
    record(QStringLiteral("SendDisconnectHostToServer %1 %2 %3").arg(t, s, e));
  }
  void RemovePipeViewer(const QString& id) override { record(QStringLiteral("RemovePipeViewer ") + id); }
  bool AddHostToAddressBook2(const QString& h, const QString& p, const QString& g) override {
    record(QStringLiteral("AddHostToAddressBook2 %1 %2 %3").arg(h, p, g));
    return true;
  }
  void SendInviteToConnect2(const QString& id) override { record(QStringLiteral("SendInviteToConnect2 ") + id); }
  void BringAppToFront(bool first) override { record(QStringLiteral("BringAppToFront %1").arg(first)); }
  void PrintRecivedFile(const QString& t, const QString& f) override { record(QStringLiteral("PrintRecivedFile %1 %2").arg(t, f)); }
  void SendingfileToPrint(const QString& op, int32_t p, int32_t s, int32_t t) override {
    record(QStringLiteral("SendingfileToPrint %1 %2 %3 %4").arg(op).arg(p).arg(s).arg(t));
  }
  void SendAutoElevateCommand(const QString& id, const QString& u, const QString& p, const QString& d) override {
    record(QStringLiteral("SendAutoElevateCommand %1 %2 %3 %4").arg(id, u, p, d));
  }
  QStringList calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Read outside the mutex, so set it before a command can reach the form; clear() leaves it
  // alone.
  bool noteOk = true;

 private:
  void record(const QString& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ << c;
  }
  mutable std::mutex mutex_;
  QStringList calls_;
};

// The REST API as a viewer's commands see it: one answer per operation.
class FakeViewerRest {
 public:
  struct Call {
    CT_TThreadOperation Op;
    std::map<QString, QString> Inputs;
  };
  // Fills the thread's results; the operation's success.
  std::map<CT_TThreadOperation, std::function<bool(TRestThread&)>> Answers;

  std::function<bool(TRestThread&)> runner() {
    return [this](TRestThread& t) {
      // The inputs are copied before the answer runs, because an answer may write to the same
      // thread object.
      Call c{t.Operation(), {}};
      c.Inputs[QStringLiteral("id_stats")] = t._id_stats;
      c.Inputs[QStringLiteral("id_target_remote")] = t._id_target_remote;
      c.Inputs[QStringLiteral("id_remote_host")] = t._id_remote_host;
      c.Inputs[QStringLiteral("guid_remote_host")] = t._guid_remote_host;
      c.Inputs[QStringLiteral("candidate_type_host")] = t._candidate_type_host;
      c.Inputs[QStringLiteral("candidate_ip_control")] = t._candidate_ip_control;
      c.Inputs[QStringLiteral("password_remote")] = t._password_remote;
      c.Inputs[QStringLiteral("username")] = t._username;
      c.Inputs[QStringLiteral("operator_token")] = t._OperatorInfo.sToken;
      {
        // Held for the append only: an answer may call calls() without a deadlock and finds its
        // own call there.
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(c);
      }
      const auto it = Answers.find(t.Operation());
      // An operation without an answer fails with E1, yet stays in the record.
      if (it == Answers.end()) {
        t._errID = QStringLiteral("E1");
        t._errDes = QStringLiteral("no answer");
        return false;
      }
      return it->second(t);
    };
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The viewer program's end: serves "desktopviewerpipe" + a number and keeps each line.
class FakeViewerProgram {
 public:
  // The server's thread ends before the lines it writes to go.
  ~FakeViewerProgram() { server_.stop(); }
  bool listen(uint32_t pid) {
    platform::PipeServer::Handlers h;
    // A later connection replaces the number of an earlier one, so send() goes to the newest.
    h.onConnected = [this](int id) {
      std::lock_guard<std::mutex> lock(mutex_);
      connection_ = id;
    };
    h.onLine = [this](int, const QString& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_ << line;
    };
    return server_.listen(TPipeViewer::PipeNameOf(pid), h);
  }
  bool send(const QString& text) {
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = connection_;
    }
    // Sends after the lock is released, so the handlers are not held up by the write. Before the
    // first connection it returns false.
    return id != 0 && server_.sendLine(id, text);
  }
  void closeConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ != 0) server_.disconnect(connection_);
  }
  QStringList lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  platform::PipeServer& server() { return server_; }

 private:
  platform::PipeServer server_;
  mutable std::mutex mutex_;
  // 0 means that nobody has connected yet; closing does not set it back.
  int connection_ = 0;
  QStringList lines_;
};

}  // namespace corvane::test
