// Joining a multi-piece clipboard text (tag "C") in the client component: time per text of
// `pieces` pieces of 63000 bytes, delivered through the in-process fake engine library. The
// pieces are joined in place and the text is raised once, so the time grows with the text's
// length, not with its square.

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>

#include "FakeEngine.h"
#include "QXTCChannelReceivers.h"
#include "TempRoot.h"
#include "WebrtcClientVcl.h"

namespace {

QByteArray piece(char flag, int bytes) {
  QByteArray out("C\0", 2);
  out.append(flag).append('\0');
  for (int i = 0; i < bytes / 2; ++i) out.append('x').append('\0');
  return out;
}

void BM_ClipboardText(benchmark::State& state) {
  corvane::test::TempRoot root;
  fake_engine::Reset();
  auto client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
  if (!client->ReadyForConnection()) {
    state.SkipWithError("the fake engine does not bind");
    return;
  }
  std::atomic<long long> raised{0};
  client->SetReceiver('C', corvane::session::ClipboardPieceReceiver(
                              [&](const TPeerSender&, const QByteArray& text) { raised += text.size(); }));
  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  client->AddPeer(QStringLiteral("P1"), 0, true, values);
  rtc_handle channel = 0;
  for (const auto& c : fake_engine::Channels())
    if (c.label == "DataChannel_P1") channel = c.handle;
  const int pieces = int(state.range(0));
  const std::string more = piece('C', 63000).toStdString();
  const std::string last = piece('E', 63000).toStdString();
  for (auto _ : state) {
    for (int i = 1; i < pieces; ++i) fake_engine::Deliver(channel, more);
    fake_engine::Deliver(channel, last);
  }
  state.SetBytesProcessed(state.iterations() * pieces * 63000LL);
  state.counters["raised_bytes_per_text"] = double(raised.load()) / double(state.iterations());
  client.reset();
}
BENCHMARK(BM_ClipboardText)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
