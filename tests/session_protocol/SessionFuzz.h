#pragma once
// Seeded random session traffic from one kind of sender to a component whose platform, file
// transfer and events are recording fakes: text words of every family (with fields that are
// numbers, names, paths inside a sandbox folder, print ids or junk), JSON commands, desktop
// events, file chunks and the other tagged messages, all delivered through the transport as
// a peer sends them. What the component did is collected, and what a sender without the right
// must never cause is listed as violations. Used by the tests (a few thousand inputs) and by
// a benchmark-like program (many more).
//
// The traffic leaves out the words that end the sender's own session ("Exec" "CCall" and the
// close words of a host), so that one run keeps one peer; paths stay inside the sandbox.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "FakeMonitorProvider.h"
#include "QXTCDesktopControl.h"
#include "RecordingFileTransfer.h"
#include "RecordingInputInjector.h"
#include "RecordingScreenPlatform.h"
#include "SessionTestSupport.h"

namespace session_fuzz {

enum class TSender { Unregistered, ViewOnly, FullControl, Host };

inline const char* SenderName(TSender Kind) {
  switch (Kind) {
    case TSender::Unregistered: return "unregistered peer";
    case TSender::ViewOnly: return "view-only controller";
    case TSender::FullControl: return "controller with every right";
    case TSender::Host: return "host (this side controls it)";
  }
  return "?";
}

// What the component did during one run.
struct TEffects {
  int inputs = 0;
  int injected = 0;          // input batches given to the injector
  int powerChanges = 0;      // monitor power switched
  int displayModes = 0;      // display settings applied
  int monitorChanges = 0;    // active monitor changed (OnActiveMonitorChange)
  int lockChanges = 0;       // the physical input lock set
  bool lockRequested = false;  // the component's input-lock flag at the end
  int appCommands = 0;       // update, restart, reboot (OnReceiveCMDAppMessage)
  int pastes = 0;            // paste on this computer (OnReceiveClipboard "ACSPEPASTE")
  int clipboards = 0;        // any other clipboard event
  int chats = 0;
  int printEvents = 0;       // OnReceiveFileToPrint
  int fileCommands = 0;      // words that need file sharing, handed to the file transfer
  std::set<std::string> fileWords;  // which of them
  int transferCalls = 0;     // anything handed to the file transfer
  bool sandboxChanged = false;
  int sentToSender = 0;      // messages this side sent on the sender's channel
};

// The words whose handing to the file transfer, or whose action, needs file sharing.
inline const std::set<std::string>& FilesRightWords() {
  static const std::set<std::string> words = {"GListFile", "GListFileOO", "RFile",    "DFile",
                                              "MkDir",     "SendMeDir",   "SendMeFile", "ReceiveFile"};
  return words;
}

// A file transfer that records what the session hands it and does nothing.
class RecordingTransfer final : public session_test::RecordingFileTransfer {
 public:
  bool HandlePeerCommand(const QString&, const QString& Text) override {
    std::lock_guard l(lock);
    ++calls;
    QString word = Text.section(QLatin1Char('|'), 1, 1);
    if (Text.startsWith(QLatin1Char('{'))) {
      const auto j = nlohmann::ordered_json::parse(Text.toStdString(), nullptr, false);
      if (j.is_object() && j.contains("Command") && j["Command"].is_string())
        word = QString::fromStdString(j["Command"].get<std::string>());
    }
    if (FilesRightWords().count(word.toStdString())) {
      filesWords.insert(word.toStdString());
      ++filesCalls;
    }
    return true;
  }
  void HandleChunkPacket(const QString&, const QByteArray&, TChunkThread) override {
    std::lock_guard l(lock);
    ++calls;
  }
  void ReceiveFilesList(const QString&, QChar, const QString&, const QByteArray&, bool AllowChanges) override {
    std::lock_guard l(lock);
    ++calls;
    if (AllowChanges) {
      filesWords.insert("file list with changes");
      ++filesCalls;
    }
  }
  int calls = 0, filesCalls = 0;
  std::set<std::string> filesWords;
};

// A monitor stand-in that counts power switches.
class CountingMonitors final : public corvane::test::FakeMonitorProvider {
 public:
  bool setPower(bool on) override {
    powerCalls.fetch_add(1);
    return FakeMonitorProvider::setPower(on);
  }
  std::atomic<int> powerCalls{0};
};

// The seeded traffic.
class TTraffic {
 public:
  TTraffic(std::uint32_t Seed, QString Sandbox) : FRandom(Seed), FSandbox(std::move(Sandbox)) {}

  // One message as the transport receives it: its tag byte, then its body.
  std::string Next() {
    const int pick = Below(100);
    if (pick < 38) return "0" + Utf8(TextWord());
    if (pick < 48) return "0" + JsonCommand();
    if (pick < 68) return "3" + Utf8(DesktopEvent());
    if (pick < 78) return "1" + FileChunk();
    if (pick < 93) return OtherTagged();
    return Junk(true);
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(int(N))];
  }
  static std::string Utf8(const QString& s) { return s.toStdString(); }

  QString Name() {
    static const char* names[] = {"a.txt", "b", "c.txt", "new", "New Folder", "x y.pdf", "b/c.txt", "b/d", "z"};
    return QString::fromUtf8(Pick(names));
  }
  QString SandboxPath() { return FSandbox + QLatin1Char('/') + Name(); }
  QString PrintId() {
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id;
    for (int i = 0; i < 18; ++i) id += QLatin1Char(alnum[Below(62)]);
    return Chance(50) ? QStringLiteral("p2026121301020304") + QString::number(Below(10)) : id;
  }
  QString JunkText() {
    static const char16_t pieces[] = {u'a', u'Z', u'7', u' ', u'<', u':', u'\\', u'\x00e8', u'\x4e2d', u'{', u'"', u'-'};
    QString s;
    const int n = Below(12);
    for (int i = 0; i < n; ++i) s += QChar(Pick(pieces));
    return s;
  }
  QString Field() {
    switch (Below(11)) {
      case 0: return QString::number(Below(8) - 2);
      case 1: return QString::number(std::int64_t(FRandom()) * (Chance(50) ? 1 : -1));
      case 2: return SandboxPath();
      case 3: return Name();
      case 4: return QString();
      case 5: return PrintId();
      case 6: return QString::fromUtf8(Pick({"0", "1", "2"}));
      case 7: return QString::fromUtf8(Pick({"C", "H", "S", "R", "A", "E", "O"}));
      case 8: return QString::fromUtf8(Pick({"VQ_Poor", "VQ_Ultra", "Screen", "Position", "GUI", "PC", "LNX"}));
      case 9: return QString::fromUtf8(Pick({"1:1920x1080<2:800x600", "1024x768", "99999999999"}));
      default: return JunkText();
    }
  }

  QString TextWord() {
    static const char* words[] = {
        // To a host.
        "ChangeActiveMonitor", "PowerOFFMon", "PowerONMon", "Req", "RMonRes", "CHSRes", "CVQuality", "UAreFreezed",
        "ImAlive", "RERIGHTS", "QGUIS", "RHostInfo", "Exec", "CRBlScr", "GetClip", "GetClipHDROP", "RECBR",
        "DOSPEPASTE", "CSMFTP", "ERFTP", "ACSPEPASTE",
        // To a controller.
        "CHMon", "Info", "MonRes", "MonCHA", "ICHMonRes", "CHQUALITY", "HeartBeat", "ARUAL", "CORIGHTS", "GUI",
        "NoGUI", "CREMAB", "IHostInfo", "PRVMode", "Mouse", "CRMFTP", "AFTP",
        // Files and file transfer.
        "GListFile", "GListFileOO", "RFile", "DFile", "MkDir", "SendMeDir", "FDeleted", "FsDeleted", "DropPath",
        "DCreated", "SendMeFile", "ReceiveFile", "FileLocked", "InfoFile", "SendMeChunk", "Checkusum10OK",
        "FileComplete", "CheckingFile", "VerFFailed", "StopTransferFile", "IsVerifyEnded", "FileError", "SendFile",
        "ProgFile", "STDDFI", "STRECLI", "STCLFI", "RCPFILE",
        // Nobody's.
        "NoSuchWord", "", "CLogin", "rotate", "exec"};
    const QString word = QString::fromUtf8(Pick(words));
    QStringList fields;
    if (word == QLatin1String("Exec"))
      fields << QString::fromUtf8(Pick({"CAutoUpdate", "CReboot", "CRebPC", "CInvCon", "Other", ""}));
    else if (word == QLatin1String("CRBlScr"))
      fields << QString::fromUtf8(Pick({"0", "1", "2", "3"}));
    else if (word == QLatin1String("Req") || word == QLatin1String("Info"))
      fields << QStringLiteral("Screen");
    else if (word == QLatin1String("Mouse"))
      fields << QStringLiteral("Position");
    else if (word == QLatin1String("RFile"))
      fields << SandboxPath() << SandboxPath();
    else if (word == QLatin1String("CHSRes"))
      fields << QString::number(Below(3)) << QStringLiteral("800x600") << QString::number(Below(3) - 1);
    else if (word == QLatin1String("CRMFTP"))
      fields << PrintId() << QString::number(1 + Below(300000)) << QString::number(1 + Below(3));
    else if (word == QLatin1String("ChangeActiveMonitor"))
      fields << QString::number(Below(4) - 1);
    const int more = Below(6);
    for (int i = 0; i < more; ++i) fields << Field();
    QString text = QLatin1Char('|') + word + QLatin1Char('|');
    for (const QString& f : fields) text += f + QLatin1Char('|');
    if (Chance(10)) text.chop(1);
    return text;
  }

  std::string JsonCommand() {
    static const char* commands[] = {"SimulateInput", "LogonActive", "SendMeFile", "ReceiveFile", "InfoFile",
                                     "SendMeDir",     "SendMeChunk", "FileComplete", "RCPFILE", "GListFile",
                                     "StopTransferFile", "Nope"};
    nlohmann::ordered_json j;
    j["Command"] = Pick(commands);
    static const char* keys[] = {"Value", "KeyboardLayout", "Text", "Status", "FileId", "Fname", "DestPath",
                                 "CallerType", "FileSize", "NChunks"};
    const int n = Below(6);
    for (int i = 0; i < n; ++i) {
      const char* key = Pick(keys);
      if (Chance(15))
        j[key] = Below(1000);
      else
        j[key] = Utf8(std::string(key) == "Fname" || std::string(key) == "DestPath" ? SandboxPath() : Field());
    }
    std::string text = j.dump();
    if (Chance(5)) text.resize(text.size() / 2);
    return text;
  }

  QString DesktopEvent() {
    const QString x = QString::number(Below(3000) - 500), y = QString::number(Below(2000) - 500);
    switch (Below(9)) {
      case 0: return "|Mouse|Move|" + x + "|" + y + "|1920|1080|0|0|0|";
      case 1: return "|Mouse|" + QString::fromUtf8(Pick({"Down", "Up"})) + "|" + x + "|" + y + "|" +
                     QString::fromUtf8(Pick({"Left", "Right", "Middle", "Fourth"})) + "|1920|1080|0|1|0|";
      case 2: return "|Mouse|Wheel|" + x + "|" + y + "|-240|1920|1080|0|0|0|";
      case 3: return "|KeySTD|" + QString::fromUtf8(Pick({"Down", "Up"})) + "|" + QString::number(Below(256)) + "|z|00000409|";
      case 4: return "|Key|" + QString::fromUtf8(Pick({"Press", "PressU", "UpEx", "DWSB", "UPSB", "WCDown"})) + "|" +
                     Field() + "|" + Field() + "|";
      case 5: return "|SpecialKey|" + QString::fromUtf8(Pick({"WinKey", "WINTAB", "ALTTAB", "ShowDesktop", "Lock"})) + "|";
      case 6: return "|" + QString::fromUtf8(Pick({"ResetKey", "RelSpecialKey", "MouseTrap", "KeySYS", "KeyLNG"})) + "|" +
                     Field() + "|" + Field() + "|";
      case 7: return "|Mouse|DBLClick|";
      default: return JunkText();
    }
  }

  std::string FileChunk() {
    std::string body = Chance(50) ? "S" : "R";
    for (int i = 0; i < 32; ++i) body += char('a' + Below(6));
    body += std::string(9, '0');
    std::string payload(std::size_t(Below(64)), 'x');
    const int length = Chance(80) ? int(payload.size()) : Below(999999);
    std::string field = std::to_string(length);
    body += std::string(6 - std::min<std::size_t>(6, field.size()), '0') + field.substr(0, 6) + payload;
    if (Chance(10)) body.resize(std::size_t(Below(int(body.size()))));
    return body;
  }

  std::string OtherTagged() {
    switch (Below(8)) {
      case 0: {  // file lists, with or without their letter
        std::string list;
        const int n = Below(4);
        for (int i = 0; i < n; ++i) list += Utf8(SandboxPath()) + "\r\n";
        return std::string("2") + Pick({"D", "L", "R", "S", ""}) + list;
      }
      case 1: return std::string("7") + Pick({"D", "L", "R", "S", "X", ""}) + Utf8(SandboxPath());
      case 2: {  // clipboard text, UTF-16LE after a two-byte tag
        const QString text = JunkText();
        return std::string("4") + std::string(1, '\0') +
               std::string(reinterpret_cast<const char*>(text.utf16()), std::size_t(text.size()) * 2);
      }
      case 3: return "5" + Utf8(JunkText());  // chat
      case 4: {  // a print chunk: id, number, count, length, data, checksum
        std::string body = Utf8(PrintId()) + "001001";
        std::string data(std::size_t(Below(40)), 'p');
        const std::string len = std::to_string(data.size());
        body += std::string(6 - len.size(), '0') + len + data + std::string(32, 'A');
        return "8" + body;
      }
      case 5: return "9" + Utf8(SandboxPath());
      case 6: return "6" + Junk(false);
      default: {  // a clipboard piece: UTF-16LE tag, flag and text
        std::string piece = std::string("C") + '\0' + (Chance(50) ? 'C' : 'E') + '\0';
        piece += std::string(std::size_t(Below(8)) * 2, 'q');
        return piece;
      }
    }
  }

  std::string Junk(bool Tagged) {
    std::string s;
    if (Tagged) s += Pick({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "Z", "|"});
    const int n = Below(80);
    for (int i = 0; i < n; ++i) s += char(Below(256));
    return s;
  }

  std::mt19937 FRandom;
  QString FSandbox;
};

// The sandbox's content: every entry with its size.
inline std::map<QString, qint64> Snapshot(const QString& Folder) {
  std::map<QString, qint64> out;
  QDirIterator it(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    out[QDir(Folder).relativeFilePath(info.filePath())] = info.isDir() ? -1 : info.size();
  }
  return out;
}

// One run: a fresh component and one peer of Kind that sends Inputs messages drawn from Seed.
// Sandbox is an empty folder of the caller; EnginePath the fake engine library. Call it on the
// main thread. Problems of the harness itself (a peer that could not be made) go to Failure.
inline TEffects Run(TSender Kind, std::uint32_t Seed, int Inputs, const QString& Sandbox, const QString& EnginePath,
                    std::string& Failure) {
  TEffects e;
  QDir().mkpath(Sandbox + "/b/d");
  for (const char* name : {"a.txt", "c.txt", "b/c.txt", "x y.pdf"}) {
    QFile f(Sandbox + "/" + name);
    if (f.open(QIODevice::WriteOnly)) f.write("content");
  }
  const auto before = Snapshot(Sandbox);
  // Names a field carries without a folder stay in the sandbox too.
  const QString previousFolder = QDir::currentPath();
  QDir::setCurrent(Sandbox);

  fake_engine::Reset();
  fake_engine::Settings().capturerCount = 1;  // a screen to stream
  auto client = std::make_shared<TWebRtcClientVcl>(EnginePath);
  client->SetActive(true);
  auto clock = std::make_shared<session_test::FakeClock>();
  auto dc = TQXTCDesktopControl::Create(clock);
  dc->SetClientWebRTC(client);
  const auto transfer = std::make_shared<RecordingTransfer>();
  dc->SetFileTransfer(transfer);
  const auto injector = std::make_shared<corvane::test::RecordingInputInjector>();
  const auto monitors = std::make_shared<CountingMonitors>();
  monitors->addMonitor({QStringLiteral("LEFT"), QRect(0, 0, 1280, 720), true}, {{1280, 720, 60, 24}, {800, 600, 60, 24}});
  monitors->addMonitor({QStringLiteral("RIGHT"), QRect(1280, 0, 800, 600), false}, {{800, 600, 60, 24}});
  const auto lock = std::make_shared<corvane::test::RecordingLock>();
  dc->SetScreenPlatform(injector, monitors, std::make_shared<corvane::test::StillPointer>(), lock);
  dc->LoadMonitorsInfo();
  dc->SetShareClipboard(true);
  dc->SetDesktopPath(Sandbox);

  std::mutex m;
  dc->OnReceiveCMDAppMessage.Set([&](const QString&, const QString& msg) {
    std::lock_guard l(m);
    if (!msg.startsWith(QLatin1String("CInvCon"))) ++e.appCommands;
  });
  dc->OnReceiveClipboard.Set([&](const TPeerRef&, const QString& format, const QString&) {
    std::lock_guard l(m);
    ++(format == QLatin1String("ACSPEPASTE") ? e.pastes : e.clipboards);
  });
  dc->OnActiveMonitorChange.Set([&](int) {
    std::lock_guard l(m);
    ++e.monitorChanges;
  });
  dc->OnReceiveChatMessage.Set([&](const QString&, const QString&) {
    std::lock_guard l(m);
    ++e.chats;
  });
  dc->OnReceiveFileToPrint.Set([&](const QString&, const QString&, const QString&, TFileToPrintStatus, const QByteArray&) {
    std::lock_guard l(m);
    ++e.printEvents;
  });

  // Every kind of sender has every right but the one that makes it what it is.
  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  values.ShareFiles = values.ShareClipboard = values.PrivateMode = true;
  values.AllowOnlyWieving = Kind == TSender::ViewOnly;
  const QString id = Kind == TSender::Host ? QStringLiteral("H") : QStringLiteral("C");
  TPeerRef peer;
  std::thread([&] { peer = dc->AddPeer(id, client->FindEndPoint(), Kind != TSender::Host, 0, values, false); }).join();
  if (Kind == TSender::Unregistered) {
    dc->GetControls().RemoveById(id);
    // The pointer sender may have taken its list of controls just before the removal and
    // still tell this peer the first pointer position: that message belongs to the moment it
    // was registered, not to the traffic below. The sender ends once it has nobody to tell.
    if (!session_test::WaitFor([&] { return !dc->CursorThreadRunning(); }, 60))
      Failure = "the pointer sender went on without controls";
  }
  if (Kind == TSender::Host) dc->AddDViewer(id, std::make_shared<session_test::RecordingViewer>(id));
  if (!peer) Failure = "no peer";
  const int injectedBefore = int(injector->calls().size()), powerBefore = monitors->powerCalls.load();
  const std::size_t modesBefore = monitors->applied().size();
  const int lockBefore = lock->calls.load();
  const auto channel = peer ? peer->DataChannel() : 0;
  const auto sentBefore = [&] {
    int n = 0;
    for (const auto& s : fake_engine::SentMessages()) n += s.channel == channel;
    return n;
  }();

  // Off the main thread, as the transport delivers; the main thread keeps its loop running.
  std::atomic<bool> done{false};
  TTraffic traffic(Seed, Sandbox);
  std::thread sender([&] {
    for (int i = 0; i < Inputs && peer; ++i) {
      fake_engine::Deliver(channel, traffic.Next());
      ++e.inputs;
    }
    done.store(true);
  });
  session_test::WaitFor([&] { return done.load(); }, 3600);
  sender.join();

  // Stopping the component drains and joins its queues and threads: every effect has happened.
  e.lockRequested = dc->LockLocalInput();
  const std::weak_ptr<TQXTCDesktopControl> weak = dc;
  dc.reset();
  if (!session_test::WaitFor([&] { return weak.expired(); }, 60)) Failure = "the component did not end";
  for (const auto& s : fake_engine::SentMessages()) e.sentToSender += s.channel == channel;
  e.sentToSender -= sentBefore;
  peer.reset();
  session_test::WaitFor([&] { return client.use_count() == 1; }, 60);
  client.reset();

  e.injected = int(injector->calls().size()) - injectedBefore;
  e.powerChanges = monitors->powerCalls.load() - powerBefore;
  e.displayModes = int(monitors->applied().size() - modesBefore);
  e.lockChanges = lock->calls.load() - lockBefore;
  {
    std::lock_guard l(transfer->lock);
    e.transferCalls = transfer->calls;
    e.fileCommands = transfer->filesCalls;
    e.fileWords = transfer->filesWords;
  }
  QDir::setCurrent(previousFolder);
  e.sandboxChanged = Snapshot(Sandbox) != before;
  return e;
}

// What a sender of this kind caused without the right to it.
inline std::vector<std::string> Violations(TSender Kind, const TEffects& e) {
  std::vector<std::string> out;
  const auto none = [&](int value, const char* what) {
    if (value != 0) out.push_back(std::string(what) + ": " + std::to_string(value));
  };
  if (Kind == TSender::FullControl) return out;
  // Nobody but a controller with control acts on this computer's screen, input and programs.
  none(e.injected, "input injected");
  none(e.powerChanges, "monitor power switched");
  none(e.displayModes, "display mode changed");
  none(e.monitorChanges, "active monitor changed");
  none(e.lockChanges, "input lock set");
  none(e.lockRequested ? 1 : 0, "input lock requested");
  none(e.appCommands, "update or restart commands raised");
  if (e.sandboxChanged) out.push_back("files changed");
  if (Kind == TSender::Host) return out;
  // A controller without control, or an unknown peer: no paste, no file work.
  none(e.pastes, "pastes raised");
  if (e.fileCommands != 0) {
    std::string words;
    for (const auto& w : e.fileWords) words += " " + w;
    out.push_back("file commands needing file sharing handed on:" + words);
  }
  none(e.printEvents, "print files taken");
  if (Kind == TSender::ViewOnly) return out;
  // An unknown peer gets nothing at all.
  none(e.transferCalls, "handed to the file transfer");
  none(e.clipboards, "clipboard events");
  none(e.chats, "chat lines");
  none(e.sentToSender, "messages sent back");
  return out;
}

// What a controller with every right is expected to have caused in a run of this size: shows
// that the probes see what they watch.
inline std::vector<std::string> MissingEffects(const TEffects& e) {
  std::vector<std::string> out;
  const auto some = [&](int value, const char* what) {
    if (value == 0) out.push_back(std::string("no ") + what);
  };
  some(e.injected, "input injected");
  some(e.powerChanges, "monitor power switch");
  some(e.appCommands, "application command");
  some(e.monitorChanges, "active monitor change");
  some(e.displayModes, "display mode change");
  some(e.pastes, "paste");
  some(e.fileCommands, "file command");
  if (!e.sandboxChanged) out.push_back("no file change");
  return out;
}

}  // namespace session_fuzz
