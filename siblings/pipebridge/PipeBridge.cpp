/*
 * Does desktop work for the main program: tray menu, balloons, clipboard, web addresses, wallpaper
 * and proxy lookup. Each line received goes through HandleLine to the handler FillCommands
 * registered for its command, and answers and user actions return through Send. Clipboard changes
 * travel the other way without being asked for, and much of the state here serves to keep text set
 * by SetClipboardText from being reported back. A second pipe, opened by ServeOwnPipe, tells other
 * instances which main program is served.
 */
#include "PipeBridge.h"
#include "QXTCPipeCodec.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>

#include <unistd.h>

#include <cstring>

#include "DesktopNotifications.h"
#include "LocalPipe.h"
#include "MachineRoot.h"
#include "SharedMemory.h"
#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "XWindows.h"

using nlohmann::ordered_json;

namespace corvane::sibling {

namespace {

const QString kTag = QStringLiteral("[PipeBridge] ");

std::string u8(const QString& s) { return s.toStdString(); }

// The wallpaper setting of a GNOME-style desktop: "gsettings" with an argument list.
QString gsettings(const QStringList& args) {
  // Runs the tool directly with separate arguments, without a shell. A missing tool, a failed
  // start, more than 3 seconds or a non-zero exit code all give an empty string. The call blocks
  // the caller meanwhile.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (tool.isEmpty()) return {};
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(3000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

TPipeBridge::TPipeBridge(MainPipe* Pipe, QString CommandLine) : pipe_(Pipe), commandLine_(std::move(CommandLine)) {
  FillCommands();
  QClipboard* clipboard = QApplication::clipboard();
  connect(clipboard, &QClipboard::dataChanged, this, [this] { ClipboardChanged(); });
  // Where no tray exists tray_ stays unset, so every use of it must test it first; ShowBalloon
  // then takes another way.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon), this);
    tray_->show();
  }
}

// The pipe's handler uses this object, so the pipe is stopped before the members go away. It is
// null when ServeOwnPipe was never called.
TPipeBridge::~TPipeBridge() {
  if (ownPipe_) ownPipe_->stop();
}

// Publishes the process number in shared memory and listens on a pipe whose name ends in the same
// number, so whoever reads the number can build the name: 4321 gives "QXFGPBpipeipworks4321". The
// result tells only whether listening worked; without the mapping the pipe is still opened.
bool TPipeBridge::ServeOwnPipe() {
  const qint64 self = ::getpid();
  pidMapping_ = platform::SharedMemory::create(QStringLiteral("Local\\RemotePipeBridgePid"), 4);
  if (pidMapping_ && pidMapping_->data()) {
    // Exactly 4 bytes, the size of the mapping, so readers must take it as a 32-bit number.
    const int32_t pid = int32_t(self);
    std::memcpy(pidMapping_->data(), &pid, sizeof pid);
  }
  ownPipe_ = std::make_unique<platform::PipeServer>();
  platform::PipeServer::Handlers h;
  h.onLine = [this](int conn, const QString& line) {
    // A starting instance asks which main program this bridge serves.
    TPipeCommandTable asks;
    // The table lives for this one line, so capturing conn by reference holds while Dispatch runs,
    // and the answer goes to the connection that asked. Only COMMANDLINE is registered on this
    // pipe.
    asks.On(PipeCmd::COMMANDLINE, [&](const ordered_json&) {
      ownPipe_->sendLine(conn, pipeLine({{"command", PipeCmd::COMMANDLINE}, {"cmdln", u8(commandLine_)}}));
    });
    asks.Dispatch(corvane::protocol::ReadJson<ordered_json>(line.toStdString()));
  };
  return ownPipe_->listen(QStringLiteral("QXFGPBpipeipworks") + QString::number(self), std::move(h));
}

// A line that cannot be sent is logged by its command name and dropped; nothing is queued or tried
// again.
void TPipeBridge::Send(const ordered_json& Line) {
  if (!pipe_ || !pipe_->send(Line)) GF_WriteLog(kTag + QStringLiteral("could not send ") + text(Line, "command"), true);
}

void TPipeBridge::HandleLine(const ordered_json& Line) { commands_.Dispatch(Line); }

void TPipeBridge::FillCommands() {
  commands_.On(PipeCmd::RESTICHICON, [this](const ordered_json& l) { SetTrayMenu(l); });
  commands_.On(PipeCmd::REQTISHOW,
               [this](const ordered_json& l) { ShowBalloon(text(l, "title"), text(l, "text"), text(l, "icon")); });
  commands_.On(PipeCmd::OPENURL, [this](const ordered_json& l) { OpenUrl(text(l, "url")); });
  commands_.On(PipeCmd::SETCLIP, [this](const ordered_json& l) { SetClipboardText(text(l, "txt")); });
  commands_.On(PipeCmd::HIDEWALPAPER, [this](const ordered_json&) { Wallpaper(true); });
  commands_.On(PipeCmd::SHOWWALPAPER, [this](const ordered_json&) { Wallpaper(false); });
  commands_.On(PipeCmd::PROXYINFO, [this](const ordered_json&) { AnswerProxy(); });
  commands_.On(PipeCmd::REQMOTCB, [this](const ordered_json& l) { AnswerDropPath(l); });
  commands_.On(PipeCmd::WAKEUPME, [](const ordered_json& l) {
    bool ok = false;
    // The handle arrives as decimal text. Text that is no number, or zero, is ignored without a
    // log entry.
    const qulonglong handle = text(l, "handle").toULongLong(&ok);
    if (ok && handle != 0 && !platform::activateForeignWindow(quintptr(handle)))
      GF_WriteLog(kTag + QStringLiteral("WAKEUPME: the window could not be brought to the front"));
  });
  // Only "1" turns debugging on; any other or missing state turns it off.
  commands_.On(PipeCmd::DEBUGMODE, [](const ordered_json& l) { GV_DebugMode = text(l, "state") == QLatin1String("1"); });
  commands_.On(PipeCmd::CHANGELANG,
               [](const ordered_json& l) { GF_WriteLog(kTag + QStringLiteral("language ") + text(l, "language")); });
  commands_.On(PipeCmd::REQCPIPE, [](const ordered_json&) {
    GF_WriteLog(kTag + QStringLiteral("REQCPIPE: ending"), true);
    QCoreApplication::quit();
  });
}

void TPipeBridge::AnswerDropPath(const ordered_json& Line) {
  {
    const QString peer = text(Line, "peer");
    if (!isPeerId(peer)) {
      GF_WriteLog(kTag + QStringLiteral("REQMOTCB refused: the peer is not a nine-digit ID"), true);
      return;
    }
    // The desktop is where a drop from a peer lands in this session.
    const QString path = QDir::toNativeSeparators(platform::userDesktopDir());
    Send({{"command", PipeCmd::REQMOTCB}, {"peer", u8(peer)}, {"droppath", u8(path)}});
  }
}

void TPipeBridge::SetTrayMenu(const ordered_json& Line) {
  // Menu items are tied to commands by position alone: label0 sends WAKEUP, label1 REQDISERVICE,
  // label2 REQLOGOUT, label3 REQQUIT. A change of order here must be matched by the sender of the
  // labels.
  static const char* const kOrders[] = {PipeCmd::WAKEUP, PipeCmd::REQDISERVICE, PipeCmd::REQLOGOUT, PipeCmd::REQQUIT};
  menu_ = std::make_unique<QMenu>();
  // The upper bound is the length of kOrders, so the index below stays inside it: "7" becomes 4,
  // and a missing or unreadable number becomes 0 and gives an empty menu.
  const int labels = qBound(0, text(Line, "labels").toInt(), 4);
  for (int i = 0; i < labels; ++i) {
    const std::string n = std::to_string(i);
    QAction* action = menu_->addAction(text(Line, ("label" + n).c_str()));
    action->setEnabled(text(Line, ("status" + n).c_str()) == QLatin1String("1"));
    const char* order = kOrders[i];
    connect(action, &QAction::triggered, this, [this, order] { Send({{"command", order}}); });
  }
  if (tray_) tray_->setContextMenu(menu_.get());
  GF_WriteLog(kTag + QStringLiteral("tray menu with %1 items").arg(labels), true);
}

// Tries three ways in turn: the tray icon, a desktop notification, and last the program's own
// window, by sending REQTISHOW back with the unchanged text.
void TPipeBridge::ShowBalloon(const QString& Title, const QString& Text, const QString& Icon) {
  const QString line = kTag + QStringLiteral("balloon ") + Title + QStringLiteral(" | ") + Text;
  // The text itself goes back to the program when nothing here can show it.
  const QString shown = PipeBalloonShown(Text);
  if (tray_ && QSystemTrayIcon::supportsMessages()) {
    // An icon name other than these three leaves the balloon without an icon.
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    if (Icon == QLatin1String("bi_info")) icon = QSystemTrayIcon::Information;
    if (Icon == QLatin1String("bi_warning")) icon = QSystemTrayIcon::Warning;
    if (Icon == QLatin1String("bi_error")) icon = QSystemTrayIcon::Critical;
    tray_->showMessage(Title, shown, icon);
    GF_WriteLog(line, true);
    return;
  }
  // The outcome arrives in the callback, which therefore holds its own copies of the texts.
  platform::showDesktopNotification(GF_GetProgramName(), Title, shown, this, [this, line, Title, Text](bool Shown) {
    if (Shown) {
      GF_WriteLog(line + QStringLiteral(" (no tray here: a desktop notification)"), true);
      return;
    }
    Send({{"command", PipeCmd::REQTISHOW}, {"title", u8(Title)}, {"text", u8(Text)}});
    GF_WriteLog(line + QStringLiteral(" (no tray or notification service here: to the program's window)"), true);
  });
}

void TPipeBridge::OpenUrl(const QString& Url) {
  // Strict parsing rejects malformed addresses instead of repairing them. The scheme test keeps
  // file paths and other programs' schemes from reaching the desktop's opener, and an address
  // without a host is refused too.
  const QUrl url(Url, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    GF_WriteLog(kTag + QStringLiteral("OPENURL refused: only http and https addresses are opened"), true);
    return;
  }
  const bool opened = QDesktopServices::openUrl(url);
  GF_WriteLog(kTag + QStringLiteral("OPENURL ") + url.toString() + (opened ? QString() : QStringLiteral(" failed")), true);
}

void TPipeBridge::SetClipboardText(const QString& Text) {
  ownClipboardText_ = Text;
  // Setting the clipboard can raise dataChanged during the call itself; the flag makes
  // ClipboardChanged ignore that signal. For later signals it checks ownership and the remembered
  // text.
  settingClipboard_ = true;
  QApplication::clipboard()->setMimeData(clipboardTextFromPeer(Text));
  settingClipboard_ = false;
  GF_WriteLog(kTag + QStringLiteral("SETCLIP: %1 characters on the clipboard").arg(Text.size()), true);
}

// Reports what the user copied: local files first, otherwise text. One change leads to at most one
// message, since a sent file list ends the method; links that are not existing local files fall
// through to the text part.
void TPipeBridge::ClipboardChanged() {
  QClipboard* clipboard = QApplication::clipboard();
  // What this bridge put there came from a peer: it is not reported back.
  if (settingClipboard_ || clipboard->ownsClipboard()) return;
  const QMimeData* data = clipboard->mimeData();
  const ClipboardFormats formats = clipboardFormats(data);
  if (formats.Empty) return;
  // Nor what another of the program's windows put there from a peer.
  if (formats.FromPeer) {
    GF_WriteLog(kTag + QStringLiteral("clipboard from a peer: not reported back"), true);
    return;
  }
  if (formats.Urls) {
    ordered_json files = ordered_json::array();
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      const QFileInfo info(url.toLocalFile());
      if (!info.exists()) continue;
      const bool dir = info.isDir();
      // Files and folders fill the fields differently. The file /home/a/x.txt has its full path in
      // "filename" and an empty "Folder"; the folder /home/a/docs has "docs" in "filename", its
      // full path in "Folder" and size 0. Sizes are sent as text.
      ordered_json f = {{"filename", u8(dir ? info.fileName() : info.absoluteFilePath())},
                        {"relativepath", ""},
                        {"Folder", u8(dir ? info.absoluteFilePath() : QString())},
                        {"type", dir ? "D" : "F"},
                        {"fSize", std::to_string(dir ? 0 : info.size())},
                        {"lastWrite", u8(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))}};
      files.push_back(f);
    }
    if (!files.empty()) {
      Send({{"command", PipeCmd::CLIPCHANGE}, {"files", files}});
      GF_WriteLog(kTag + QStringLiteral("CLIPCHANGE %1 entries").arg(files.size()), true);
      return;
    }
  }
  if (formats.Text) {
    const QString txt = data->text();
    // Catches the peer's text when another program has taken over the clipboard with the same
    // content, where the ownership test no longer helps.
    if (txt.isEmpty() || txt == ownClipboardText_) return;
    // The user has copied something else, so the peer's old text is forgotten and would be
    // reported if copied again later.
    ownClipboardText_.clear();
    Send({{"command", PipeCmd::CLIPCHANGETXT}, {"txt", u8(txt)}});
    GF_WriteLog(kTag + QStringLiteral("CLIPCHANGETXT %1 characters").arg(txt.size()), true);
  }
}

// Hiding sets the picture option to none and remembers the former value; showing puts it back.
// Without a value remembered by this object, showing changes nothing.
void TPipeBridge::Wallpaper(bool Hide) {
  const QString word = QLatin1String(Hide ? PipeCmd::HIDEWALPAPER : PipeCmd::SHOWWALPAPER);
  const QStringList key = {QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-options")};
  // Reading the setting first also tells whether the desktop has it: an empty answer stops both
  // directions before anything is written.
  const QString current = qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP") ? QString() : gsettings(QStringList{QStringLiteral("get")} + key);
  if (current.isEmpty()) {
    GF_WriteLog(kTag + word + QStringLiteral(" recorded: this desktop has no wallpaper setting"), true);
    return;
  }
  if (Hide) {
    // The tool prints text values in single quotes, hence the quotes in the comparison. A second
    // hide reads 'none' and must not overwrite the value saved by the first.
    if (current != QLatin1String("'none'")) savedWallpaperOptions_ = current;
    gsettings(QStringList{QStringLiteral("set")} + key + QStringList{QStringLiteral("none")});
  } else if (!savedWallpaperOptions_.isEmpty()) {
    QString value = savedWallpaperOptions_;
    // The saved value still has the quotes it was printed with: 'zoom' is written back as zoom.
    value.remove(QLatin1Char('\''));
    gsettings(QStringList{QStringLiteral("set")} + key + QStringList{value});
    savedWallpaperOptions_.clear();
  }
  GF_WriteLog(kTag + word, true);
}

// Looks at https_proxy, then at http_proxy if the first is empty or unset. No value, or one
// without a host, is answered with found "0", so the request gets a reply either way.
void TPipeBridge::AnswerProxy() {
  QString proxy = qEnvironmentVariable("https_proxy");
  if (proxy.isEmpty()) proxy = qEnvironmentVariable("http_proxy");
  // Accepts values without a scheme, as these variables often hold: proxy:3128 gives host proxy
  // and port 3128. A value without a port is answered with 8080.
  const QUrl url = QUrl::fromUserInput(proxy);
  if (proxy.isEmpty() || url.host().isEmpty()) {
    Send({{"command", PipeCmd::PROXYINFO}, {"found", "0"}});
    return;
  }
  Send({{"command", PipeCmd::PROXYINFO},
        {"found", "1"},
        {"proxy_host", u8(url.host())},
        {"proxy_port", std::to_string(url.port(8080))}});
}

}  // namespace corvane::sibling
