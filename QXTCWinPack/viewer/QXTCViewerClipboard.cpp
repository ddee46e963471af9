/*
 * Carries clipboard work from the viewer to the host: local text or files go out as packs
 * addressed to the peer, and short "|"-delimited commands ask the host for its clipboard or for a
 * paste. Peer, control, logging and command sending come from FHost, and the two SendClipBoard
 * overloads fetch peer and control anew per call and give up quietly when one is absent. File
 * lists from both pass through MarkFolders and MakeDoubleNullList before they are sent.
 */
#include "QXTCViewerClipboard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdint>
#include <exception>

#include "QXTCGlobalFunctions.h"
#include "QXTCInterfaces.h"
#include "RTCInterfaces.h"
#include "UN_ThreadKit.h"

namespace {
// A leading "." marks a folder, so "/home/a" goes out as "./home/a" when it is a directory on this
// machine. A path that does not exist here counts as a file and stays unmarked.
QStringList MarkFolders(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << (QFileInfo(p).isDir() ? QStringLiteral(".") + p : p);
  return out;
}
}  // namespace

TViewerClipboard::TViewerClipboard(std::unique_ptr<IViewerClipboardHost> Host) : FHost(std::move(Host)) {}

TViewerClipboard::~TViewerClipboard() = default;

void TViewerClipboard::SendClipBoard() {
  auto p = FHost->Peer();
  auto dc = FHost->DesktopControl();
  if (!p || !dc) return;
  if (!UN_IsMainThread()) {
    WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] EX not on the main thread"), true, false);
    return;
  }
  try {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return;
    std::uint64_t channel = 0;
    // Copied files often come with a text form of their paths; the URL test keeps that text from
    // being sent besides the file list.
    if (data->hasText() && !data->hasUrls()) {
      WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] send clipboard to ") + p->GetIdPeer(), false, false);
      dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_CLipTXT, QString(), channel, false,
                               data->text().toUtf8(), 3000);
    }
    if (data->hasUrls()) {
      QStringList paths;
      int i = 0;
      for (const QUrl& u : data->urls()) {
        if (!u.isLocalFile()) continue;
        const QString path = u.toLocalFile().left(260);
        WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] CF_HDROP - file %1. ").arg(i++) + path, false, true);
        paths << path;
      }
      // Empty when the URLs were all remote, such as a link copied in a browser; then nothing is
      // sent, not even the text.
      if (!paths.isEmpty()) {
        const QString list = MakeDoubleNullList(MarkFolders(paths));
        WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] data ") + list, false, false);
        dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, list.toUtf8(),
                                 3000);
      }
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

void TViewerClipboard::SendClipBoard(const QStringList& FileNames) {
  auto p = FHost->Peer();
  auto dc = FHost->DesktopControl();
  if (!p || !dc) return;
  const QString list = MakeDoubleNullList(MarkFolders(FileNames));
  WriteLog(QStringLiteral("[TQXTCWinViewer.SendClipBoard] data ") + list, false, true);
  std::uint64_t channel = 0;
  dc->SecureSendPackToPeer(p->GetIdPeer(), TPackType::PkT_ClipFile, QString(), channel, false, list.toUtf8(), 3000);
}

void TViewerClipboard::GetClipBoard() { FHost->SecureSendText(QStringLiteral("|GetClip|"), QString()); }

void TViewerClipboard::SendReadClipbrdSignal() {
  if (!FHost->Peer()) return;
  // Marked before the command leaves, so the viewer already expects the host's absence when the
  // command takes effect.
  FHost->MarkRunningAutoUpdate();
  try {
    FHost->SecureSendText(QStringLiteral("|RECBR|"), QString());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendReadClipbrdSignal]: EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

void TViewerClipboard::SendDoPaste() {
  if (FHost->OnlyViewing()) return;
  try {
    if (FHost->Peer()) FHost->SendPeerText(QStringLiteral("|DOSPEPASTE|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendDoPaste]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}
