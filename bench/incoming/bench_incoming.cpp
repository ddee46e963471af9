// Time from a request ("init") arriving to the offer being asked of the WebRTC client, with
// and without the approval dialog (the dialog answered at once), on a fake engine: the cost
// of the road itself (envelope reading, routing, options, restricted list, rights).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "UN_IncomingConnection.h"
#include "UN_PeerMessageRouter.h"
#include "UN_RemoteScurityOptions.h"

namespace {

// Feeds one fixed init text again and again into a message router on which an incoming connection
// is registered, and counts the offers which that connection asks of its engine. The fake engine
// and the fake dialog both call back before they return, so a message can travel from the router
// to CreateOffer within one OnPeerMessage call, with no event loop running. The offer count is
// compared with the number of messages at the end, which shows whether the whole way was measured.
class CountingEngine final : public IIncomingEngine {
 public:
  int offers = 0;
  QStringList peers;
  int CountPeer() override { return 1; }
  bool ContainPeer(const QString& Id) override { return peers.contains(Id); }
  void CloseCall(const QString&) override {}
  int FindEndPoint() override { return 0; }
  void InitializeClient(bool, TVideoCodec, std::function<void(bool)> Done) override { Done(true); }
  void AddPeer(const QString&, int, const TPeerValues&, bool) override {}
  void CreateOffer(const QString&) override { ++offers; }
  void CreateAnswer(const QString&, const QString&, const QString&) override {}
  void SetRemoteSdp(const QString&, const QString&, const QString&) override {}
  void AddIceCandidate(const QString&, const QString&, const QString&, const QString&) override {}
};

// The local user answers as soon as the dialog shows.
class AnsweringHooks final : public IIncomingHooks {
 public:
  std::shared_ptr<const ST_SecurityOptions> options;
  // Set after construction, because the connection itself takes the hooks as an argument. It must
  // point to the connection before the first message, since ShowApproval dereferences it.
  TIncomingConnection* road = nullptr;
  std::shared_ptr<const ST_SecurityOptions> Security() override { return options; }
  QString KnownAddress(const QString&) override { return {}; }
  void SendText(const QString&) override {}
  TSignalOwnValues OwnValues() override { return {}; }
  void CloseViewerOf(const QString&) override {}
  // Answer runs while ShowApproval is still on the stack, so the connection is re-entered here.
  void ShowApproval(const TApprovalRequest& r) override { road->Answer(r.Id, TApprovalAnswer{true, true, true, true}); }
  void CloseApproval(const QString&) override {}
  void BringToFront() override {}
  bool OwnRelayServer() override { return false; }
  bool ForceGdiCapture() override { return false; }
  bool IsController(const QString&) override { return false; }
  void DisconnectControl(const QString&) override {}
};

const QString kInit = QStringLiteral(
    R"({"msg":"message","from":"123456789","to":"555000111","type":"init","payload":"","VideoSetting":"VQ_Medium",)"
    R"("computer_name":"desk","computer_descr":"Front desk","ipaddress_lan":"10.0.0.5","ipaddress_public":"198.51.100.7",)"
    R"("organization_name":"Org","device":"PC","remoteversion":"4.7.3.4","fullremoteversion":"40703004","JSONVer":"100",)"
    R"("UseDefaultICE":"0","remoteguid":"g","VideoCodec":"VP8","IsNotElevated":"1","SystemAudioEnabled":"0"})");

void InitToOffer(benchmark::State& state) {
  const bool dialog = state.range(0) != 0;
  CountingEngine engine;
  auto options = std::make_shared<ST_SecurityOptions>();
  options->NeedAuthToConn = dialog;
  options->RestrictedArea = true;
  // The "from" of kInit is the second entry; keep the two in step when either changes.
  options->RestrictIpOrIDArea = {"111222333", "123456789"};
  AnsweringHooks h;
  h.options = options;
  TIncomingConnection incoming(nullptr, engine, h);
  h.road = &incoming;
  TPeerMessageRouter router;
  incoming.Register(router);
  for (auto _ : state) router.OnPeerMessage(kInit);
  // The engine is new for each run of this function, so its count starts at zero: 1000 iterations
  // must give exactly 1000 offers. Fewer would mean that the time covers messages that stopped on
  // the way.
  if (engine.offers != int(state.iterations())) state.SkipWithError("an offer was not asked for");
  state.SetLabel(dialog ? "with dialog" : "without dialog");
}
BENCHMARK(InitToOffer)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
