// The address book with 1,000 computers in one group: one iteration asks the local REST
// service for the group's computers and draws every one of them, as cards or as list rows
// (the page is widened to all 1,000 positions), then paints the view.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cstdlib>

#include "CloudTestSupport.h"
#include "MainFormTestSupport.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookData.h"
#include "UN_EncryptionHashingNetComp.h"

namespace {

using namespace corvane::test;
using json = nlohmann::ordered_json;

constexpr int kComputers = 1000;

// Members are destroyed in reverse order, so root, declared first, outlives the service, the
// recorded services and the form.
struct World {
  std::unique_ptr<ProgramRoot> root = std::make_unique<ProgramRoot>();
  cloud::LocalServiceFixture service;
  RecordingServices svc;
  std::shared_ptr<TPrimaryForm> form;

  World() {
    localservice::AccountRecord a;
    a.username = "operator";
    a.password = "bench-operator-pass";
    service.AddAccount(a);
    json computers = json::array();
    // The ids run from 200000000 to 200000999. Every third computer, starting with 0, is offline,
    // which makes 334 of them, and every seventh has service_remote set, which makes 143, so the
    // drawing covers mixed states.
    for (int k = 0; k < kComputers; ++k) {
      const std::string n = std::to_string(k);
      computers.push_back(json{{"id_remote", std::to_string(200000000 + k)}, {"id_computer", "pc-" + n},
                               {"id_group", "g-all"}, {"name", "Desk-" + n}, {"pc_name", "WS" + n},
                               {"description", "Desk number " + n}, {"ipaddress_public", "203.0.113.1"},
                               {"is_host_connected", k % 3 ? 1 : 0}, {"service_remote", k % 7 == 0 ? 1 : 0},
                               {"password_remote", "bench-saved-digest"}});
    }
    // There must be exactly one group: idle() waits for a filtered list of size 1, and the list
    // benchmark waits for one group row.
    service.State().Seed(json{{"groups", json::array({json{{"id_group", "g-all"}, {"name_group", "All"},
                                                            {"computers", computers}}})}});
    // The saved login has to carry the same name and password as the account added above. It and
    // the operator role are in place before the form is created.
    GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"),
                              QStringLiteral("operator|") + EncryptWithMachineKey(QStringLiteral("bench-operator-pass")), 0);
    CT_TOperatorInfo op;
    op.sOperatorRole = QStringLiteral("ADMIN");
    GV_OperatorInfo.set(op);
    form = TPrimaryForm::Create(svc.make());
    service.Apply();
    form->resize(1100, 760);
    form->show();
    // A stacked widget shows just its current page, so the address book must be in front for
    // grab() to paint it.
    form->PGV_Main()->setCurrentWidget(form->findChild<QWidget*>(QStringLiteral("Page_Rubrica")));
    idle();
  }
  // The form goes first, while the service and the other members it was built on still exist.
  ~World() {
    form->hide();
    form.reset();
  }
  // Ready means three things at once: the group has arrived, no load is running and the search box
  // is enabled again.
  bool idle() {
    return pumpUntil([&] {
      return form->AddressBook()->FilteredGruppi2_0.size() == 1 && !form->AddressBook()->Busy() &&
             form->findChild<QWidget*>(QStringLiteral("SearchBox_Computers"))->isEnabled();
    });
  }
  void settle() {
    // processEvents() alone does not deliver deferred deletes, so they are sent explicitly.
    // Otherwise the widgets of earlier iterations would pile up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
};

// Benchmark functions receive nothing but the state, so main() passes the world through this
// pointer, which is valid only while the benchmarks run.
World* g_world = nullptr;

void BM_CardViewLoadAndDraw1000(benchmark::State& state) {
  TPrimaryForm& f = *g_world->form;
  f.findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_ListOrCard"))->setChecked(true);
  g_world->idle();
  QWidget* box = f.findChild<QWidget*>(QStringLiteral("scScrollBox_ComputerLIstContent"));
  for (auto _ : state) {
    f.SetComputerIndex(0);
    // The offset is the last position, not a count: 0 to 999 covers all 1,000 computers.
    f.SetComputerOffSet(kComputers - 1);
    f.SingleGroupFrameClick(nullptr);
    // The cards are counted right after the click with no event loop in between, so the load must
    // be complete when the click returns.
    const int cards = int(box->findChildren<TFormComputerItem*>(QString(), Qt::FindDirectChildrenOnly).size());
    if (cards != kComputers) {
      state.SkipWithError("not every card was drawn");
      break;
    }
    // grab() forces a real paint into a pixmap, which is part of the measured time.
    benchmark::DoNotOptimize(f.grab());
    state.PauseTiming();
    // Clearing up happens with the clock stopped, so the removal of old widgets queued for
    // deletion is not measured.
    g_world->settle();
    state.ResumeTiming();
  }
  state.counters["computers"] = kComputers;
}

void BM_ListViewLoadAndDraw1000(benchmark::State& state) {
  TPrimaryForm& f = *g_world->form;
  auto* groups = f.findChild<QTreeWidget*>(QStringLiteral("scListView_Groups"));
  auto* rows = f.findChild<QTreeWidget*>(QStringLiteral("scListView_Computers"));
  f.findChild<QCheckBox*>(QStringLiteral("scGPToggleSwitch_ListOrCard"))->setChecked(false);
  // The only group is selected by the fill and its computers are listed.
  pumpUntil([&] { return groups->topLevelItemCount() == 1 && rows->topLevelItemCount() == kComputers; });
  g_world->idle();
  for (auto _ : state) {
    // The selection of the group row loads its computers and fills the list.
    groups->clearSelection();
    // The same row is chosen in every iteration; without the cleared selection, nothing would
    // change and no load would start.
    groups->setCurrentItem(groups->topLevelItem(0));
    if (rows->topLevelItemCount() != kComputers) {
      state.SkipWithError("not every row was filled");
      break;
    }
    benchmark::DoNotOptimize(f.grab());
    state.PauseTiming();
    g_world->settle();
    state.ResumeTiming();
  }
  state.counters["computers"] = kComputers;
}

BENCHMARK(BM_ListViewLoadAndDraw1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CardViewLoadAndDraw1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is built. A value already set in the
  // environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  {
    // The block ends the world, and with it all its widgets, before QApplication is destroyed.
    World world;
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
