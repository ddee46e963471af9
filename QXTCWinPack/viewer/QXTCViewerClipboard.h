#pragma once
// The viewer's clipboard: the local clipboard (text or files) sent to the host, and the
// commands that ask the host for its clipboard and to paste. What it needs of the viewer
// around it comes through IViewerClipboardHost.

#include <QString>
#include <QStringList>

#include <memory>

class IDesktopControl;
class IPeer;

// The viewer as its clipboard sees it.
class IViewerClipboardHost {
 public:
  virtual ~IViewerClipboardHost() = default;
  virtual void WriteLog(const QString& text, bool isError, bool force) = 0;
  virtual std::shared_ptr<IPeer> Peer() = 0;
  virtual std::shared_ptr<IDesktopControl> DesktopControl() = 0;
  // A command to the host on the secure channel; FailLine (when not empty) is logged as an
  // error when it does not go.
  virtual bool SecureSendText(const QString& Text, const QString& FailLine) = 0;
  // A text straight on the peer's data channel.
  virtual bool SendPeerText(const QString& Text) = 0;
  virtual bool OnlyViewing() = 0;
  // The host is asked for work after which it may go away for a while (its clipboard read).
  virtual void MarkRunningAutoUpdate() = 0;
};

class TViewerClipboard {
 public:
  explicit TViewerClipboard(std::unique_ptr<IViewerClipboardHost> Host);
  ~TViewerClipboard();
  TViewerClipboard(const TViewerClipboard&) = delete;
  TViewerClipboard& operator=(const TViewerClipboard&) = delete;

  // The local clipboard's text or files to the host (main thread only).
  void SendClipBoard();
  // These files and folders as the host's clipboard files.
  void SendClipBoard(const QStringList& FileNames);
  void GetClipBoard();
  void SendReadClipbrdSignal();
  void SendDoPaste();

 private:
  void WriteLog(const QString& text, bool isError, bool force) { FHost->WriteLog(text, isError, force); }

  std::unique_ptr<IViewerClipboardHost> FHost;
};
