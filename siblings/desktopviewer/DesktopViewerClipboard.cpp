/*
 * Converts the host's clipboard file list into one JSON form and sends this computer's clipboard
 * to the host. HostClipboardFiles tries the JSON list first and falls back to NUL-separated paths.
 * The two sending methods check the session and viewer, send the content, and ask the host to read
 * it only after a successful send.
 */
#include "DesktopViewerClipboard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

#include <algorithm>
#include <optional>

#include "DesktopViewerHostLines.h"
#include "DesktopViewerText.h"
#include "QXTCJsonRead.h"

using nlohmann::ordered_json;

namespace desktopviewer {

namespace {

// The entries of the JSON list, or nothing when Values is no such list.
std::optional<ordered_json> jsonListFiles(const QString& Values) {
  const ordered_json list = corvane::protocol::ReadJson<ordered_json>(Values.toStdString());
  // No value means "not this format" and leads to the path parser. A list with an unreadable count
  // is still this format and gives an empty array.
  if (!list.is_object() || !list.contains("numfiles")) return std::nullopt;
  bool ok = false;
  const long long count = text(list, "numfiles").toLongLong(&ok);
  ordered_json files = ordered_json::array();
  // The count comes from the host: never more entries than the list holds.
  const long long bounded = ok ? std::min<long long>(count, static_cast<long long>(list.size())) : 0;
  for (long long i = 0; i < bounded; ++i) {
    const auto entry = list.find("file" + std::to_string(i));
    if (entry == list.end() || !entry->is_object()) continue;
    files.push_back(ordered_json{{"filename", u8(text(*entry, "filename"))},
                                 {"relativepath", u8(text(*entry, "relativepath"))},
                                 {"folder", u8(text(*entry, "folder"))},
                                 {"filesize", u8(text(*entry, "fSize"))},
                                 {"lastWrite", u8(text(*entry, "lastWrite"))},
                                 {"type", u8(text(*entry, "type"))}});
  }
  return files;
}

}  // namespace

ordered_json HostClipboardFiles(const QString& Values) {
  if (auto files = jsonListFiles(Values)) return std::move(*files);
  ordered_json files = ordered_json::array();
  // "/home/a/b.txt" becomes file "b.txt" in folder "/home/a", type F. "./home/a/docs" loses its
  // first character and becomes "docs" with folder "/home/a/docs", type D: a directory's folder is
  // its own path, not its parent.
  for (const QString& entry : Values.split(QChar(0), Qt::SkipEmptyParts)) {
    const bool folder = entry.startsWith(QLatin1Char('.'));
    const QString path = folder ? entry.mid(1) : entry;
    const QFileInfo info(path);
    files.push_back(ordered_json{{"filename", u8(info.fileName())},
                                 {"relativepath", ""},
                                 {"folder", u8(folder ? path : info.path())},
                                 {"filesize", ""},
                                 {"lastWrite", ""},
                                 {"type", folder ? "D" : "F"}});
  }
  return files;
}

}  // namespace desktopviewer

void TViewerHostLines::SendClipboardToHost(const ordered_json& Line, bool isText) {
  using namespace desktopviewer;
  // This path runs on a line from the main program and obeys ShareClipboard; SendClipboardButton
  // does not consult that setting.
  if (!_host.HasSession() || !_host.HasViewer() || !_args.ShareClipboard) return;
  const QString content = text(Line, isText ? "txt" : "values");
  if (content.isEmpty()) return;
  bool sent = false;
  if (isText) {
    // Encoded as the host's version reads it.
    sent = _host.SendClipboardText(content);
  } else {
    sent = _host.SendClipboardFiles(content);
  }
  // Returning here keeps the host from being asked to read a clipboard that did not arrive.
  if (!sent) {
    log(QStringLiteral("this computer's clipboard could not be sent to the host"));
    return;
  }
  // The host keeps what it received until it is asked to read it: now.
  _host.AskHostToReadClipboard();
}

void TViewerHostLines::SendClipboardButton() {
  using namespace desktopviewer;
  if (!_host.HasSession() || !_host.HasViewer()) return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return;
  // Addresses are tested first because hasText is true for them too, and copied files would
  // otherwise go out as text. Content with neither, such as a bare image, also takes the file
  // path.
  if (data->hasUrls() || !data->hasText()) {
    _host.SendCopiedFiles();
    return;
  }
  const QString content = data->text();
  if (content.isEmpty()) return;
  if (!_host.SendClipboardText(content)) {
    log(QStringLiteral("this computer's clipboard could not be sent to the host"));
    return;
  }
  // Logs the length only, counted in UTF-16 units, and not the text.
  log(QStringLiteral("Send clipboard: %1 characters to the host").arg(content.size()));
  _host.AskHostToReadClipboard();
}
