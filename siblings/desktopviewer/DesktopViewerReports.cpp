/*
 * Gathers two reports for the main program: thumbnails of the host's picture and one line on the
 * connection's candidates. OnConnected starts the minute timer and the polling of statistics; the
 * answers come one value at a time through OnStatsValue, which shares _stats with the main thread
 * under a lock. The candidates line leaves once, when both the host's GUID from OnConToHost and a
 * remote candidate type are known, so either of them may arrive last. Each thumbnail that leaves
 * raises a pending count which OnActionDone lowers, and the window reads it before the program
 * ends.
 */
#include "DesktopViewerReports.h"

#include <QImage>
#include <QTimer>

#include <unistd.h>

#include <cstring>

#include "DesktopViewerText.h"
#include "SharedMemory.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::log;
using desktopviewer::text;
using desktopviewer::u8;

// The first of several spellings of a statistics key.
QString statValue(const QHash<QString, QString>& values, std::initializer_list<const char*> keys) {
  // An empty value counts as missing: with "address" present but empty, the "ip" spelling is still
  // tried.
  for (const char* k : keys) {
    const auto it = values.find(QString::fromLatin1(k));
    if (it != values.end() && !it.value().isEmpty()) return it.value();
  }
  return QString();
}

constexpr int kThumbnailEveryMs = 60000;
constexpr int kStatsTries = 20;

}  // namespace

TViewerReports::TViewerReports(QString IdHost, TViewerReportsHost Host)
    : _idHost(std::move(IdHost)), _host(std::move(Host)) {}

TViewerReports::~TViewerReports() = default;

void TViewerReports::SetThumbnailSize(int Width, int Height) {
  _thumbWidth = Width;
  _thumbHeight = Height;
}

void TViewerReports::OnConToHost(const TPipeConToHost& Host) {
  _sessionId = Host.SessionId;
  // The session id follows each answer, but the first GUID that is not empty stays.
  if (_guidHost.isEmpty()) _guidHost = Host.GuidHost;
  // The host's history row exists now: its first thumbnail goes there.
  if (const auto seconds = _host.ConnectedSeconds()) ReportThumbnail(*seconds);
  // Statistics gathered before the GUID was known were held back; this sends them even when the
  // polling has already given up.
  SendConnectionStatsWhenKnown();
}

void TViewerReports::OnActionDone(const TPipeJson& Line) {
  if (text(Line, "OP") == QLatin1String(PipeCmd::UPDSST) && _thumbnailsPending > 0) --_thumbnailsPending;
}

void TViewerReports::OnConnected() {
  // One timer serves the whole session, so a second call does not double the reports. Its first
  // tick comes a minute later.
  if (!_thumbTimer) {
    _thumbTimer = new QTimer(this);
    connect(_thumbTimer, &QTimer::timeout, this, [this] {
      if (const auto seconds = _host.ConnectedSeconds()) ReportThumbnail(*seconds);
    });
    _thumbTimer->start(kThumbnailEveryMs);
  }
  if (!_statsSent) {
    _statsTries = 0;
    RequestStats();
  }
}

void TViewerReports::Stop() {
  // A one-second shot already queued still fires after this; the flag is what keeps RequestStats
  // from asking again.
  _stopped = true;
  if (_thumbTimer) _thumbTimer->stop();
}

void TViewerReports::ReportThumbnail(int64_t Seconds) {
  // Without a viewer nothing is sent; a viewer that has no frame yet still reports the duration
  // below.
  const std::optional<TFrameData> picture = _host.Picture();
  if (!picture || !_host.MainProgramConnected()) return;
  TPipeThumbnail line;
  line.Id = _idHost;
  line.Seconds = Seconds;
  line.HasImage = true;
  TFrameData frame = *picture;
  // The QImage below reads the frame's memory in place and trusts its dimensions, so the buffer
  // must really hold them: 1920 by 1080 needs 8294400 bytes. The product is widened first so that
  // it does not overflow an int.
  if (!frame || frame->Width <= 0 || frame->Height <= 0 || _thumbWidth <= 0 || _thumbHeight <= 0 ||
      frame->Pixels.size() < qsizetype(frame->Width) * frame->Height * 4) {
    // No picture yet: the duration alone.
    _host.Send(line.Encode());
    return;
  }
  const size_t size = size_t(_thumbWidth) * size_t(_thumbHeight) * 3;
  const QString name = QStringLiteral("CorvaneViewerThumbnail") + QString::number(::getpid());
  // The process id keeps two viewers apart. The mapping is made once and each picture overwrites
  // the one before.
  if (!_thumbnail) _thumbnail = corvane::platform::SharedMemory::create(name, size);
  if (!_thumbnail || _thumbnail->size() < size) {
    log(QStringLiteral("the thumbnail mapping could not be made"));
    return;
  }
  // The frame is B, G, R and a fourth byte per pixel: RGB32 on this byte order.
  const QImage source(reinterpret_cast<const uchar*>(frame->Pixels.constData()), frame->Width, frame->Height,
                      frame->Width * 4, QImage::Format_RGB32);
  const QImage small = source.scaled(_thumbWidth, _thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB888);
  auto* out = static_cast<uchar*>(_thumbnail->data());
  // Rows are copied singly because QImage pads each to a multiple of four bytes while the mapping
  // is packed: at width 101 a row has 303 bytes but takes 304 in the image.
  for (int y = 0; y < _thumbHeight; ++y)
    std::memcpy(out + size_t(y) * size_t(_thumbWidth) * 3, small.constScanLine(y), size_t(_thumbWidth) * 3);
  line.ImageName = name;
  line.Width = _thumbWidth;
  line.Height = _thumbHeight;
  line.BufferSize = std::int64_t(size);
  // Only a line that left is counted, since no answer would ever lower the count for another.
  if (_host.Send(line.Encode())) ++_thumbnailsPending;
}

void TViewerReports::RequestStats() {
  if (_statsSent || !_host.CanAskStats() || _stopped) return;
  // Twenty requests go out, about a second apart; the next call logs and ends the polling.
  if (++_statsTries > kStatsTries) {
    log(QStringLiteral("no candidates in the connection's statistics"));
    return;
  }
  _host.AskStats();
  QTimer::singleShot(1000, this, [this] {
    SendConnectionStatsWhenKnown();
    if (!_statsSent) RequestStats();
  });
}

void TViewerReports::OnStatsValue(const QString& Id, const QString& Type, const QString& Key, const QString& Value) {
  if (Type != QLatin1String("local-candidate") && Type != QLatin1String("remote-candidate") &&
      Type != QLatin1String("candidate-pair"))
    return;
  std::lock_guard lock(_statsLock);
  // The type is part of the key so that a pair's reference can be looked up: a pair naming local
  // candidate "L1" leads to "local-candidate/L1".
  auto& values = _stats[Type + QLatin1Char('/') + Id];
  values.insert(Key, Value);
  values.insert(QStringLiteral("__type"), Type);
  values.insert(QStringLiteral("__id"), Id);
}

void TViewerReports::SendConnectionStatsWhenKnown() {
  if (_statsSent || _guidHost.isEmpty()) return;
  QHash<QString, QString> local, remote;
  {
    std::lock_guard lock(_statsLock);
    const auto find = [this](const char* type, const QString& id) {
      return _stats.value(QString::fromLatin1(type) + QLatin1Char('/') + id);
    };
    // The pair in use names its two candidates; without one, the first candidates reported.
    for (auto it = _stats.cbegin(); it != _stats.cend() && local.isEmpty(); ++it) {
      const auto& v = it.value();
      if (v.value(QStringLiteral("__type")) != QLatin1String("candidate-pair")) continue;
      const QString state = statValue(v, {"state"});
      // The first spelling with a value decides: "selected" as "false" hides a "nominated" of
      // "true", and then only the state "succeeded" makes the pair count.
      const bool inUse = statValue(v, {"selected", "nominated"}) == QLatin1String("true") ||
                         state == QLatin1String("succeeded");
      if (!inUse) continue;
      local = find("local-candidate", statValue(v, {"local-candidate-id", "localCandidateId"}));
      remote = find("remote-candidate", statValue(v, {"remote-candidate-id", "remoteCandidateId"}));
    }
    for (auto it = _stats.cbegin(); it != _stats.cend(); ++it) {
      const auto& v = it.value();
      if (statValue(v, {"candidate-type", "candidateType"}).isEmpty()) continue;
      if (local.isEmpty() && v.value(QStringLiteral("__type")) == QLatin1String("local-candidate")) local = v;
      if (remote.isEmpty() && v.value(QStringLiteral("__type")) == QLatin1String("remote-candidate")) remote = v;
    }
  }
  const QString remoteType = statValue(remote, {"candidate-type", "candidateType"});
  // _statsSent stays false here, so a later poll can try again with more values.
  if (remoteType.isEmpty()) return;
  _statsSent = true;
  const QString remoteIp = statValue(remote, {"address", "ip"});
  _host.Send(ordered_json{{"command", PipeCmd::CONSTAT},
                          {"RemoteHost", u8(_idHost)},
                          {"RemoteIP", u8(remoteIp)},
                          {"RemoteCandidateType", u8(remoteType)},
                          {"RemoteCandidateIp", u8(remoteIp)},
                          {"RemoteCandidateProtocol", u8(statValue(remote, {"protocol"}))},
                          {"LocalCandidateType", u8(statValue(local, {"candidate-type", "candidateType"}))},
                          {"LocalCandidateIp", u8(statValue(local, {"address", "ip"}))},
                          {"LocalCandidateProtocol", u8(statValue(local, {"protocol"}))},
                          {"GuidHost", u8(_guidHost)}});
}
